// The archive tokenizer: keys, values, @-strings and revision numbers, read
// through a mapping and through the read buffer alike.

#include "rcs_int.h"
#include "error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file in /tmp that holds exactly the given bytes and is unlinked when the object goes, so the
// object must outlive every open by path.
class TempFile {
public:
    explicit TempFile(const std::string &content)
    {
        // mkstemp writes the chosen name over the X characters, so the template is a local array
        // and not a literal.
        char tmpl[] = "/tmp/rcstokXXXXXX";
        int fd = mkstemp(tmpl);
        path_ = tmpl;
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// One item as the tokenizer reports it.
struct Item {
    std::string key;
    // Set when the tokenizer returned a non-null value pointer. It separates a key without a value
    // from the text fields, which are blank in that case.
    bool has_value;
    std::string value; // the raw value (vlen bytes)
    int at_string;
    int embedded_at;
    std::string copy;   // rcsbuf_valcopy with polish
    int compound;
};

// Reads every item of text in the given mode.
std::vector<Item> read_items(const std::string &text, bool read_mode)
{
    TempFile f(text);
    // Both switches are set before rcsbuf_open, which is where the mode is chosen. The minimum of
    // 0 lets even a file of a few bytes be mapped.
    rcsbuf_mmap_disabled = read_mode;
    rcsbuf_map_min = 0;
    FILE *fp = fopen(f.path(), "r");
    struct rcsbuffer rb;
    rcsbuf_open(&rb, fp, f.path(), 0);
    // Confirms that the requested mode took effect; otherwise both parameter values could exercise
    // the same path unnoticed.
    EXPECT_EQ(rb.mmapped, read_mode ? 0 : 1);
    std::vector<Item> items;
    char *key, *val;
    // key and val belong to the cursor, not to the caller, so each item is copied into strings
    // before the next call can move or reuse the buffer.
    while (rcsbuf_getkey(&rb, &key, &val)) {
        Item it;
        it.key = key;
        it.has_value = val != nullptr;
        // The length comes from the cursor and not from a terminator, because a value may contain
        // a zero byte.
        if (val != nullptr)
            it.value.assign(val, rb.vlen);
        it.at_string = rb.at_string;
        it.embedded_at = rb.embedded_at;
        // Despite its name this gives a yes or no about the value just read: 1 when an @-string is
        // mixed with other text, as in a @x;y@ b, and 0 otherwise.
        it.compound = rcsbuf_valcmp(&rb);
        size_t len;
        // Polishing turns a run of white space into one blank, so joe, newline, tab, jane becomes
        // "joe jane". In an @-string each @@ becomes a single @. The copy is the caller's to free.
        char *c = rcsbuf_valcopy(&rb, val, 1, &len);
        if (c != nullptr)
            it.copy.assign(c, len);
        free(c);
        items.push_back(it);
    }
    rcsbuf_close(&rb);
    fclose(fp);
    // These are process-wide settings, put back so that the next test does not run in this one's
    // mode.
    rcsbuf_mmap_disabled = 0;
    rcsbuf_map_min = 0;
    return items;
}

// Expected first item of a text. embedded_at is the number of doubled @ in a string, 1 for a@@b,
// or -1 for a compound value, which is copied without undoubling.
struct Snippet {
    std::string text;
    const char *key;
    bool has_value;
    std::string value;
    int embedded_at;
    std::string copy;
    int compound;
};

// The parameter is the read mode: false maps the file, true goes through the read buffer.
class Tokenizer : public ::testing::TestWithParam<bool> {};

TEST_P(Tokenizer, SnippetsGiveTheirItems)
{
    using namespace std::string_literals;
    // desc, log and text take one @-string and need no semicolon; the other keys run to a
    // semicolon, which does not count inside a string. An empty string @@ is reported as no value.
    // The s suffix on the rows with \0 keeps the bytes after it.
    const Snippet cases[] = {
        {"strict;", "strict", false, "", 0, "", 0},
        {";", "", false, "", 0, "", 0},
        {"head\t1.4;", "head", true, "1.4", 0, "1.4", 0},
        {"desc @@", "desc", false, "", 0, "", 0},
        {"comment @@;", "comment", false, "", 0, "", 0},
        {"log @a@@b@", "log", true, "a@@b", 1, "a@b", 0},
        {"comment @# @;", "comment", true, "# ", 0, "# ", 0},
        {"access joe\n\tjane ;", "access", true, "joe\n\tjane", 0, "joe jane", 0},
        {"ext a @x;y@ b;", "ext", true, "a @x;y@ b", -1, "a @x;y@ b", 1},
        {"ext @x@ b;", "ext", true, "@x@ b", -1, "@x@ b", 1},
        {"text @nul\0in@"s, "text", true, "nul\0in"s, 0, "nul\0in"s, 0},
        {"text @end@", "text", true, "end", 0, "end", 0},
        {"locks; strict;", "locks", false, "", 0, "", 0},
    };
    for (const Snippet &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Item> items = read_items(c.text, GetParam());
        // Stops the test before items[0] is touched if nothing was read.
        ASSERT_FALSE(items.empty());
        const Item &it = items[0];
        EXPECT_EQ(it.key, c.key);
        EXPECT_EQ(it.has_value, c.has_value);
        if (c.has_value) {
            EXPECT_EQ(it.value, c.value);
            EXPECT_EQ(it.embedded_at, c.embedded_at);
            EXPECT_EQ(it.copy, c.copy);
        }
        EXPECT_EQ(it.compound, c.compound);
    }
}

// text accepts only an @-string as its value. The bare word is not consumed, so the following call
// returns it as a key.
TEST_P(Tokenizer, PlainValueAfterStringKeyIsLeftForTheNextItem)
{
    std::vector<Item> items = read_items("text plain;", GetParam());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].has_value);
    EXPECT_EQ(items[1].key, "plain");
}

TEST_P(Tokenizer, SequenceOfItemsAndRevisionNumbers)
{
    // Keys and revision numbers are read in turn from one cursor, as when walking the deltas of an
    // archive. Each call must leave the position exactly where the next one starts.
    TempFile f("head 1.2;\n\n1.2\nlog\n@x@\ntext\n@y@\n");
    rcsbuf_mmap_disabled = GetParam();
    rcsbuf_map_min = 0;
    FILE *fp = fopen(f.path(), "r");
    struct rcsbuffer rb;
    rcsbuf_open(&rb, fp, f.path(), 0);
    char *key, *val, *rev;
    ASSERT_TRUE(rcsbuf_getkey(&rb, &key, &val));
    EXPECT_STREQ(key, "head");
    ASSERT_TRUE(rcsbuf_getrevnum(&rb, &rev));
    EXPECT_STREQ(rev, "1.2");
    ASSERT_TRUE(rcsbuf_getkey(&rb, &key, &val));
    EXPECT_STREQ(key, "log");
    ASSERT_TRUE(rcsbuf_getkey(&rb, &key, &val));
    EXPECT_STREQ(key, "text");
    EXPECT_STREQ(val, "y");
    // The closing @ of @y@ is byte 30, so the cursor stands at 31 with only the final newline
    // left. That is why the next read finds no number and reports a clean end instead of an error.
    EXPECT_EQ(rcsbuf_ftell(&rb), 31ul);
    EXPECT_FALSE(rcsbuf_getrevnum(&rb, &rev));
    EXPECT_EQ(rev, nullptr);
    rcsbuf_close(&rb);
    fclose(fp);
    rcsbuf_mmap_disabled = 0;
    rcsbuf_map_min = 0;
}

TEST_P(Tokenizer, StringSpanningManyChunksIsWhole)
{
    // The body is about 74,000 bytes with one doubled @ on each of its 3000 lines, so the count
    // must survive every refill of the buffer.
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body += "line " + std::to_string(i) + " with @@ inside\n";
    std::vector<Item> items = read_items("head 1.1;\ntext\n@" + body + "@\nnext;", GetParam());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].embedded_at, 3000);
    std::string undoubled;
    for (int i = 0; i < 3000; ++i)
        undoubled += "line " + std::to_string(i) + " with @ inside\n";
    EXPECT_EQ(items[1].copy, undoubled);
    EXPECT_EQ(items[2].key, "next");
}

TEST_P(Tokenizer, ManySmallItemsAcrossChunks)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "k" + std::to_string(i) + " v" + std::to_string(i) + ";\n";
    std::vector<Item> items = read_items(text, GetParam());
    ASSERT_EQ(items.size(), 5000u);
    EXPECT_EQ(items[4321].key, "k4321");
    EXPECT_EQ(items[4321].value, "v4321");
}

// Keys, whitespace runs, plain and compound values of every length land on
// the chunk boundaries of read mode somewhere in here.
TEST_P(Tokenizer, EveryItemAcrossChunksIsWhole)
{
    std::string text;
    // Every third value is compound. For i = 3 it is v3xxx @s;3@@@ tail: the semicolon lies inside
    // the string, @@ is a literal @, and the third @ closes the string.
    auto value = [](int i) {
        std::string v = "v" + std::to_string(i) + std::string(i % 7, 'x');
        return i % 3 == 0 ? v + " @s;" + std::to_string(i) + "@@@ tail" : v;
    };
    // The padding lengths repeat with different periods, so the boundaries shift against the
    // items. Odd items have a newline before the semicolon, which must not become part of the
    // value.
    for (int i = 0; i < 4000; ++i)
        text += "key" + std::string(i % 5, 'y') + std::to_string(i) + std::string(1 + i % 4, ' ') +
                "\t" + value(i) + std::string(i % 2, '\n') + ";\n";
    std::vector<Item> items = read_items(text, GetParam());
    ASSERT_EQ(items.size(), 4000u);
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].key, "key" + std::string(i % 5, 'y') + std::to_string(i));
        EXPECT_EQ(items[i].value, value(i));
        EXPECT_EQ(items[i].compound, i % 3 == 0 ? 1 : 0);
    }
}

// Runs every Tokenizer test twice, with the mode as the suffix of its name.
INSTANTIATE_TEST_SUITE_P(MappedAndRead, Tokenizer, ::testing::Values(false, true),
                         [](const auto &param) { return param.param ? "read" : "mapped"; });

// Each malformed text ends the process with the message naming the file.
struct Bad {
    const char *text;
    bool revnum; // read a revision number instead of an item
    const char *message;
};

// Opens a cursor on path and reads one item or revision number.
void read_one(const char *path, bool revnum)
{
    // Runs inside a death test's child process, so it leaves the cursor and the stream open. Exit
    // status 0 means the text was accepted, which fails the expected status 1.
    FILE *fp = fopen(path, "r");
    struct rcsbuffer rb;
    rcsbuf_open(&rb, fp, path, 0);
    char *a, *b;
    if (revnum)
        rcsbuf_getrevnum(&rb, &a);
    else
        rcsbuf_getkey(&rb, &a, &b);
    exit(0);
}

// Only one cursor may be open at a time. The second open should end the process with status 1, so
// reaching exit(0) fails the test.
void open_twice(const char *path)
{
    FILE *fp = fopen(path, "r");
    struct rcsbuffer a, b;
    rcsbuf_open(&a, fp, path, 0);
    rcsbuf_open(&b, fp, path, 0);
    exit(0);
}

class TokenizerErrors : public ::testing::TestWithParam<bool> {};

TEST_P(TokenizerErrors, MalformedTextIsFatal)
{
    // The messages are regular expressions: the backslashes match one literal backslash, and x3b
    // and x78 are the codes of ; and x. The texts break off at different points: in a key, before
    // a value, inside a string, or before the semicolon.
    const Bad cases[] = {
        {"head", false, "EOF in key in RCS file"},
        {"head ", false, "EOF while looking for value in RCS file"},
        {"comment @abc", false, "EOF while looking for end of string in RCS file"},
        {"comment @abc@ ", false, "EOF in value in RCS file"},
        {"symbols a:1.1", false, "EOF in value in RCS file"},
        {"ext a @x", false, "EOF while looking for end of string in RCS file"},
        {"1.1;", true, "unexpected '\\\\x3b' reading revision number in RCS file"},
        {"1.1", true, "unexpected EOF reading revision number in RCS file"},
        {"x1.1 ", true, "unexpected '\\\\x78' reading revision number"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.text);
        TempFile f(c.text);
        // Set in the parent before the child starts, so that the child opens the file in the mode
        // under test.
        rcsbuf_mmap_disabled = GetParam();
        rcsbuf_map_min = 0;
        EXPECT_EXIT(read_one(f.path(), c.revnum), ::testing::ExitedWithCode(1),
                    std::string(c.message) + ".*" + f.path());
        rcsbuf_mmap_disabled = 0;
        rcsbuf_map_min = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(MappedAndRead, TokenizerErrors, ::testing::Values(false, true),
                         [](const auto &param) { return param.param ? "read" : "mapped"; });

TEST(TokenizerCursor, SecondOpenIsAnInternalError)
{
    TempFile f("head 1.1;");
    EXPECT_EXIT(open_twice(f.path()), ::testing::ExitedWithCode(1), "rcsbuf_open: internal error");
}

TEST(TokenizerCursor, OpenAtAnOffsetPastAPage)
{
    std::string text(5000, ' ');
    text += "key value;";
    TempFile f(text);
    FILE *fp = fopen(f.path(), "r");
    // The stream is moved to the same place that rcsbuf_open is told about, so the two agree
    // whether the data is mapped or read.
    fseek(fp, 4990, SEEK_SET);
    struct rcsbuffer rb;
    rcsbuf_open(&rb, fp, f.path(), 4990);
    // A mapping can only start at a multiple of the page size, and with 4096-byte pages 4990 is
    // not one. The position must still be reported relative to the file, not to the mapping.
    EXPECT_EQ(rcsbuf_ftell(&rb), 4990ul);
    char *key, *val;
    ASSERT_TRUE(rcsbuf_getkey(&rb, &key, &val));
    EXPECT_STREQ(key, "key");
    EXPECT_STREQ(val, "value");
    char *data;
    size_t len;
    // The item ends with the last byte of the file, so nothing may remain buffered.
    rcsbuf_get_buffered(&rb, &data, &len);
    EXPECT_EQ(len, 0u);
    rcsbuf_close(&rb);
    fclose(fp);
}

// mmap refuses a length of zero, so an empty file is a case of its own. Reading it gives a plain
// end, not one of the fatal EOF messages.
TEST(TokenizerCursor, EmptyFileReadsAsEnd)
{
    TempFile f("");
    FILE *fp = fopen(f.path(), "r");
    struct rcsbuffer rb;
    rcsbuf_open(&rb, fp, f.path(), 0);
    char *key, *val;
    EXPECT_FALSE(rcsbuf_getkey(&rb, &key, &val));
    rcsbuf_close(&rb);
    fclose(fp);
}

} // namespace
