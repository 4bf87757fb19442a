// Any bytes as the peer's compressed stream: lines are read through the
// inflating buffer until the stream ends or fails. The reader must neither
// loop nor read outside its blocks.

#include "zlib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (fp == nullptr)
        return 0;
    buffer *raw = stdio_buffer_initialize(fp, 0, 1, nullptr);
    buffer *in = compress_buffer_initialize(raw, 1, 0, nullptr);
    for (;;) {
        char *line = nullptr;
        int len = 0;
        if (buf_read_line(in, &line, &len) != 0)
            break;
        free(line);
    }
    buf_shutdown(in);
    buf_free(in);
    buf_free(raw);
    // The stdio kind closes only streams with a descriptor; a memory
    // stream has none, so it is this harness's to close.
    fclose(fp);
    return 0;
}
