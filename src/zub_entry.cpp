// The program's entry: everything else lives in the libraries, so that tests
// link the same code.
#include "zub.h"

int main(int argc, char **argv)
{
    zub_main(argc, argv);
}
