// Any bytes as a gzip member: checked and unpacked into /dev/null. Damage
// must end in a message and result 1, never a loop or an overrun.

#include "zlib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int out = open("/dev/null", O_WRONLY);
    std::vector<unsigned char> member(data, data + size);
    gunzip_and_write(out, "fuzz", member.data(), member.size());
    return 0;
}
