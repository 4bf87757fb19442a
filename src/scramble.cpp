// Password scrambling (method 'A'): a byte-for-byte substitution that both
// ends of the password dialogue share.

#include "scramble.h"
#include "error.h"

#include <cstring>

// Printable characters other than the blank are reflected within '!'..'~',
// bytes from 128 up within 128..255; everything else stands for itself.
// clang-format off
constexpr unsigned char shifts[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32, 126, 125, 124, 123, 122, 121, 120, 119, 118, 117, 116, 115, 114, 113, 112,
    111, 110, 109, 108, 107, 106, 105, 104, 103, 102, 101, 100,  99,  98,  97,  96,
     95,  94,  93,  92,  91,  90,  89,  88,  87,  86,  85,  84,  83,  82,  81,  80,
     79,  78,  77,  76,  75,  74,  73,  72,  71,  70,  69,  68,  67,  66,  65,  64,
     63,  62,  61,  60,  59,  58,  57,  56,  55,  54,  53,  52,  51,  50,  49,  48,
     47,  46,  45,  44,  43,  42,  41,  40,  39,  38,  37,  36,  35,  34,  33, 127,
    255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240,
    239, 238, 237, 236, 235, 234, 233, 232, 231, 230, 229, 228, 227, 226, 225, 224,
    223, 222, 221, 220, 219, 218, 217, 216, 215, 214, 213, 212, 211, 210, 209, 208,
    207, 206, 205, 204, 203, 202, 201, 200, 199, 198, 197, 196, 195, 194, 193, 192,
    191, 190, 189, 188, 187, 186, 185, 184, 183, 182, 181, 180, 179, 178, 177, 176,
    175, 174, 173, 172, 171, 170, 169, 168, 167, 166, 165, 164, 163, 162, 161, 160,
    159, 158, 157, 156, 155, 154, 153, 152, 151, 150, 149, 148, 147, 146, 145, 144,
    143, 142, 141, 140, 139, 138, 137, 136, 135, 134, 133, 132, 131, 130, 129, 128,
};
// clang-format on

static constexpr bool shifts_is_involution()
{
    // Each entry is looked up through itself, so '!' (33) gives 126 and 126 gives 33 again;
    // passing for all 256 values also proves that no two bytes share a substitute.
    for (int i = 0; i < 256; ++i)
        if (shifts[shifts[i]] != i)
            return false;
    return true;
}
static_assert(shifts_is_involution(), "scrambling twice must give every byte back");
// A byte turned into NUL would cut the text short for strlen, and a newline would end the line
// early, so an edit to the table that moves either stops the build.
static_assert(shifts[0] == 0 && shifts[0x0a] == 0x0a && shifts[0x20] == 0x20,
              "a scrambled text must stay one line of the same length");

// n bytes of from through the table into to, then a NUL.
static void substitute(char *to, const char *from, size_t n)
{
    // Plain char may be signed: without the inner cast a byte such as 0xE9 could index before the
    // table instead of reaching entry 233, which holds 150.
    for (size_t i = 0; i < n; ++i)
        to[i] = static_cast<char>(shifts[static_cast<unsigned char>(from[i])]);
    // The terminator is written here rather than copied, so to needs room for n + 1 bytes.
    to[n] = '\0';
}

char *scramble(const char *str)
{
    size_t n = strlen(str);
    // Two bytes beyond the text: the method letter and the NUL. "ab" becomes "A>=", and an empty
    // password becomes "A".
    char *s = static_cast<char *>(xmalloc(n + 2));
    s[0] = 'A';
    substitute(s + 1, str, n);
    return s;
}

char *descramble(const char *str)
{
    // An empty string fails this test too, so str + 1 below stays within the string.
    if (str[0] != 'A')
        error(1, 0, "descramble: unknown scrambling method");
    size_t n = strlen(str + 1);
    char *s = static_cast<char *>(xmalloc(n + 1));
    substitute(s, str + 1, n);
    return s;
}
