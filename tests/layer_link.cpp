// Linked with the whole of one layer library and only the layers below it:
// the link fails when any object of the layer calls upwards.
int main()
{
    return 0;
}
