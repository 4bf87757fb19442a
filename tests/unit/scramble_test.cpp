// The password scrambling: one table that undoes itself, a method letter in
// front, and texts that stay single lines of the same length.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scramble.h"

namespace {

std::string take(char *s)
{
    std::string text = s;
    free(s);
    return text;
}

TEST(Scramble, TableGivesEveryByteBackWhenAppliedTwice)
{
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(shifts[shifts[b]], b) << "byte " << b;
}

TEST(Scramble, NoByteBecomesANewlineOrABlankOrNul)
{
    // The scrambled password travels as one line of the dialogue and one
    // field of a password-file line.
    for (int b = 1; b < 256; ++b) {
        if (b != '\n') {
            EXPECT_NE(shifts[b], '\n') << "byte " << b;
        }
        if (b != ' ') {
            EXPECT_NE(shifts[b], ' ') << "byte " << b;
        }
        EXPECT_NE(shifts[b], 0) << "byte " << b;
    }
}

TEST(Scramble, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::string scrambled = take(scramble(all.c_str()));
    ASSERT_EQ(scrambled.size(), all.size() + 1);
    EXPECT_EQ(scrambled[0], 'A');
    EXPECT_EQ(take(descramble(scrambled.c_str())), all);
}

TEST(Scramble, MethodLetterAndStoredForm)
{
    EXPECT_EQ(take(scramble("")), "A");
    EXPECT_EQ(take(descramble("A")), "");
    // Stored password files and the server depend on these exact bytes.
    EXPECT_EQ(take(scramble("Ab1 z")), "A^=n %");
    EXPECT_EQ(take(descramble("A^=n %")), "Ab1 z");
    EXPECT_NE(take(scramble("secret")), "Asecret");
}

// Password files and servers in the field hold texts scrambled with this
// table: every one of its 256 values is fixed for good.
TEST(Scramble, TableIsFrozen)
{
    for (int b = 0; b < 256; ++b) {
        int expected = b >= 33 && b <= 126 ? 159 - b : b >= 128 ? 383 - b : b;
        EXPECT_EQ(shifts[b], expected) << "byte " << b;
    }
}

TEST(Scramble, DescrambleRefusesAnotherMethod)
{
    EXPECT_EXIT(descramble("Bsecret"), ::testing::ExitedWithCode(1),
                "descramble: unknown scrambling method");
    EXPECT_EXIT(descramble(""), ::testing::ExitedWithCode(1),
                "descramble: unknown scrambling method");
}

} // namespace
