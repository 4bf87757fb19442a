// Checking revisions out: every revision of every fixture against its known
// text (through the mapping and the read buffer), keyword expansion per mode
// and keyword, and the four destinations.

#include "rcs_test.h"
#include "rcs_int.h"
#include "error.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace rcstest;

namespace {

// The callback that co and the damage tests hand to RCS_checkout; callerdat is the std::string
// being built. It appends rather than assigns, so the text may arrive in several pieces, and it
// goes by len, so NUL bytes inside a text are kept.
void append_text(void *callerdat, const char *text, size_t len)
{
    auto *s = static_cast<std::string *>(callerdat);
    // A piece of length zero would be an error: a revision without text must lead to no call at
    // all, which EmptyRevisionCallsNoCallback checks from the other side.
    EXPECT_GT(len, 0u);
    s->append(text, len);
}

// The text of rev checked out to a callback.
std::string co(RCSNode *rcs, const char *rev, const char *options = "-ko",
               const char *nametag = nullptr)
{
    // Work file and sout are both null, so the text can go to the callback alone. The default
    // "-ko" leaves keywords as stored, so results compare with the raw text; passing null for
    // options instead hands the choice of mode to the archive.
    std::string s;
    EXPECT_EQ(RCS_checkout(rcs, nullptr, rev, nametag, options, nullptr, append_text, &s), 0);
    return s;
}

// One expected result: the fixture, a revision number in it, and the complete text that checkout
// must give, final newline included.
struct Revision {
    const char *file, *rev, *text;
};

// Trunk revisions are stored as scripts back from the newer one and branch revisions as scripts
// forward from the branch point. So 1.2.2.1.2.1 of branches.c,v starts at head 1.3 (a, b2, c, d),
// loses d to become 1.2, then gains x1 and after that y1. A fixture that is changed needs its rows
// here changed too, as InterleavedRevisionsOfOneNode also reads them.
const Revision all_revisions[] = {
    {"trunk.c,v", "1.4", "line one\nline two changed in 1.4\nline three\nmail: a@b\nline five added in 1.3\n"},
    {"trunk.c,v", "1.3", "line one\nline two\nline three\nmail: a@b\nline five added in 1.3\n"},
    {"trunk.c,v", "1.2", "line one\nline two\nline three\nmail: a@b\n"},
    {"trunk.c,v", "1.1", "line one\nline two\nline three\n"},
    {"branches.c,v", "1.3", "a\nb2\nc\nd\n"},
    {"branches.c,v", "1.2", "a\nb2\nc\n"},
    {"branches.c,v", "1.1", "a\nb\nc\n"},
    {"branches.c,v", "1.2.2.1", "a\nb2\nc\nx1\n"},
    {"branches.c,v", "1.2.2.2", "a\nb2\nx2\nx1\n"},
    {"branches.c,v", "1.2.2.1.2.1", "a\nb2\nc\nx1\ny1\n"},
    {"branches.c,v", "1.2.4.1", "z\na\nb2\nc\n"},
    {"vendor.c,v", "1.1", "v1 line\n"},
    {"vendor.c,v", "1.1.1.1", "v1 line\n"},
    {"vendor.c,v", "1.1.1.2", "v2 line\n"},
    {"vendor_trunk.c,v", "1.2", "local line\n"},
    {"vendor_trunk.c,v", "1.1", "v1 line\n"},
    {"vendor_trunk.c,v", "1.1.1.1", "v1 line\n"},
    {"vendor_trunk.c,v", "1.1.1.2", "v2 line\n"},
    {"added.c,v", "1.1", "own line\n"},
    {"added.c,v", "1.1.1.1", "vendor line\n"},
    {"y2k.c,v", "1.3", "2000\n"},
    {"y2k.c,v", "1.2", "1999b\n"},
    {"y2k.c,v", "1.1", "1999a\n"},
    {"ext.c,v", "1.2", "two\n"},
    {"ext.c,v", "1.1", "one\n"},
    {"repo/both.c,v", "1.1", "directory copy\n"},
    {"repo/Attic/both.c,v", "1.1", "attic copy\n"},
    {"repo/Attic/gone.c,v", "1.3", ""},
    {"repo/Attic/gone.c,v", "1.2", "gone one\ngone two\n"},
    {"repo/Attic/gone.c,v", "1.1", "gone one\n"},
};

// Runs each of its tests once per way of reading an archive. The bool parameter is true for plain
// reads and false for the mapping, and the expected texts are the same for both.
class Checkout : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        program_name = prog;
        // Set before the test body opens its first archive, since the choice of mapping or reading
        // has to stand when the file is read.
        rcsbuf_mmap_disabled = GetParam();
        rcsbuf_map_min = 0;
    }
    void TearDown() override
    {
        // The cache goes first, while this run's setting is still in force, so that no archive
        // buffer from a mapped run is left for a read run or the other way round. The globals are
        // then put back for tests outside this class.
        rcsbuf_cache_close();
        rcsbuf_mmap_disabled = 0;
        rcsbuf_map_min = 0;
    }
};

TEST_P(Checkout, EveryRevisionOfEveryFixture)
{
    for (const Revision &r : all_revisions) {
        SCOPED_TRACE(std::string(r.file) + " " + r.rev);
        // Fresh header-only node, and a node already fully parsed.
        RCSNode *rcs = RCS_parsercsfile(fixture(r.file).c_str());
        ASSERT_NE(rcs, nullptr);
        EXPECT_EQ(co(rcs, r.rev), r.text);
        EXPECT_EQ(co(rcs, r.rev), r.text);
        freercsnode(&rcs);
    }
}

TEST_P(Checkout, InterleavedRevisionsOfOneNode)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("branches.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    for (int round = 0; round < 2; ++round)
        for (const Revision &r : all_revisions)
            if (std::string(r.file) == "branches.c,v") {
                SCOPED_TRACE(r.rev);
                EXPECT_EQ(co(rcs, r.rev), r.text);
            }
    freercsnode(&rcs);
}

TEST_P(Checkout, NullAndBranchRevisions)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("branches.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    // Null means the head, here 1.3.
    EXPECT_EQ(co(rcs, nullptr), "a\nb2\nc\nd\n");
    EXPECT_EQ(co(rcs, "1.2.2"), "a\nb2\nx2\nx1\n");
    EXPECT_EQ(co(rcs, "1.2.2.1.2"), "a\nb2\nc\nx1\ny1\n");
    freercsnode(&rcs);

    // A default branch does not change what NULL means to checkout.
    rcs = RCS_parsercsfile(fixture("vendor.c,v").c_str());
    EXPECT_EQ(co(rcs, nullptr), "v1 line\n");
    freercsnode(&rcs);
}

TEST_P(Checkout, BinaryTextWithNulBytes)
{
    using namespace std::string_literals;
    // The s suffix is needed: a std::string made from a plain literal would stop at the first NUL
    // and hold only "bin". The text also has an @, bytes above 0x7f and no final newline.
    std::string head = "bin\0ary@\0\n\xff\xfe tail"s;
    std::string old = "bin\0ary@\0\nold\0line\n"s;
    // Inside an @-string of an archive an @ is written twice, so each text has to pass through
    // here before it is put between the enclosing @ signs.
    auto dbl = [](std::string s) {
        std::string out;
        for (char c : s) {
            out += c;
            if (c == '@')
                out += '@';
        }
        return out;
    };
    // Revision 1.1 is a script against the two lines of 1.2. "d2 1" drops the second line, the one
    // without newline, and "a2 1" puts "old\0line" in its place, which gives the value of old. The
    // field "expand @b@" makes binary the mode when no option is passed.
    std::string archive = "head 1.2;\naccess;\nsymbols;\nlocks; strict;\ncomment @# @;\nexpand @b@;\n\n\n"
                          "1.2\ndate 2005.01.02.00.00.00; author joe; state Exp;\nbranches;\nnext 1.1;\n\n"
                          "1.1\ndate 2005.01.01.00.00.00; author joe; state Exp;\nbranches;\nnext ;\n\n\n"
                          "desc\n@@\n\n\n1.2\nlog\n@b@\ntext\n@" +
                          dbl(head) + "@\n\n\n1.1\nlog\n@a@\ntext\n@d2 1\na2 1\n" +
                          dbl("old\0line\n"s) + "@\n";
    // Checks the helper itself: old holds a single @, so doubling adds exactly one byte.
    EXPECT_EQ(dbl(old).size(), old.size() + 1);
    TempDir d;
    std::string p = d.write("bin,v", archive);
    RCSNode *rcs = RCS_parsercsfile(p.c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_EQ(co(rcs, "1.2", nullptr), head);
    EXPECT_EQ(co(rcs, "1.1", nullptr), old);
    std::string out = d.path() + "/out";
    // The same bytes must come through the work file path too, where a NUL or a missing final
    // newline could be lost separately from the callback path.
    EXPECT_EQ(RCS_checkout(rcs, out.c_str(), "1.2", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(read_file(out), head);
    freercsnode(&rcs);
}

TEST_P(Checkout, WorkFileSoutAndStdout)
{
    TempDir d;
    RCSNode *rcs = RCS_parsercsfile(fixture("trunk.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    std::string work = d.path() + "/work";
    // A read-only work file is replaced; a symbolic link is not written through.
    d.write("work", "old");
    // Without write permission the old file cannot simply be opened and overwritten by an ordinary
    // user, so the checkout has to replace it.
    chmod(work.c_str(), 0444);
    std::string target = d.write("target", "keep");
    std::string link = d.path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    EXPECT_EQ(RCS_checkout(rcs, work.c_str(), "1.1", nullptr, "-ko", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(read_file(work), "line one\nline two\nline three\n");
    struct stat st;
    ASSERT_EQ(stat(work.c_str(), &st), 0);
    // No write bit may be set for owner, group or others on the file that was checked out.
    EXPECT_EQ(st.st_mode & 0222, 0u);

    // With no work file and no callback, the sout argument names the file to write.
    EXPECT_EQ(RCS_checkout(rcs, nullptr, "1.2", nullptr, "-ko", link.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(read_file(link), "line one\nline two\nline three\nmail: a@b\n");
    EXPECT_EQ(read_file(target), "keep");
    // lstat looks at the name itself. stat would follow a link and report a regular file even if
    // the link were still there; together with the unchanged target this shows that the link was
    // replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_FALSE(S_ISLNK(st.st_mode));

    // With all three destinations null the text goes to standard output, and the null revision
    // picks head 1.4.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_checkout(rcs, nullptr, nullptr, nullptr, "-ko", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line one\nline two changed in 1.4\nline three\nmail: a@b\nline five added in 1.3\n");

    // Under -n a work file is left alone; standard output still gets the text.
    noexec = 1;
    // The call still reports success, yet the file must keep the text of 1.1 from the first
    // checkout and not that of 1.4.
    EXPECT_EQ(RCS_checkout(rcs, work.c_str(), "1.4", nullptr, "-ko", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(read_file(work), "line one\nline two\nline three\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_checkout(rcs, nullptr, "1.1", nullptr, "-ko", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line one\nline two\nline three\n");
    // noexec is a global that later tests share. Only EXPECT checks stand between setting and
    // clearing it, because a failed ASSERT would leave the function with it still set.
    noexec = 0;

    testing::internal::CaptureStderr();
    std::string nodir = d.path() + "/no/such/file";
    // A work file that cannot be opened makes the call return 1 after a message; it does not end
    // the program.
    EXPECT_EQ(RCS_checkout(rcs, nodir.c_str(), "1.1", nullptr, "-ko", nullptr, nullptr, nullptr), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open " + nodir), std::string::npos);
    freercsnode(&rcs);
}

// Revision 1.3 of gone.c is a dead one with an empty text. Success with no output has to look the
// same at the callback and on standard output.
TEST_P(Checkout, EmptyRevisionCallsNoCallback)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("repo/Attic/gone.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    bool called = false;
    // A lambda without captures converts to the plain function pointer that RCS_checkout takes, so
    // the flag has to travel through callerdat.
    auto cb = [](void *c, const char *, size_t) { *static_cast<bool *>(c) = true; };
    EXPECT_EQ(RCS_checkout(rcs, nullptr, "1.3", nullptr, nullptr, nullptr, cb, &called), 0);
    EXPECT_FALSE(called);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_checkout(rcs, nullptr, "1.3", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    freercsnode(&rcs);
}

TEST_P(Checkout, TraceLine)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("trunk.c,v").c_str());
    // Tracing is on only around the checkout, so that the parse before it adds nothing to the
    // captured text. The line gives archive, revision, tag and options, and "(function)" stands
    // for a callback as destination.
    trace = 1;
    testing::internal::CaptureStderr();
    co(rcs, "1.2", "-kk", "rel-1");
    trace = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " -> RCS_checkout (" + fixture("trunk.c,v") + ", 1.2, rel-1, -kk, (function))\n");
    freercsnode(&rcs);
}

// The lambda turns the parameter into the end of the test name, so a failure shows whether it came
// from the mapped or the read run.
INSTANTIATE_TEST_SUITE_P(MappedAndRead, Checkout, ::testing::Values(false, true),
                         [](const auto &param) { return param.param ? "read" : "mapped"; });

// ---- Keyword expansion ----

class Keywords : public ::testing::Test {
protected:
    // Builds a small archive whose two revisions differ in what expansion has to handle: 1.3 is
    // locked and tagged and has a log with an empty line, while 1.2 has a two-digit year and the
    // log text that suppresses a log block. The delta texts are empty because expand brings its
    // own text.
    void SetUp() override
    {
        program_name = prog;
        std::string archive =
            "head 1.3;\naccess;\nsymbols REL_1:1.3;\nlocks ann:1.3; strict;\ncomment @ * @;\n\n\n"
            "1.3\ndate 2005.01.02.10.00.00; author joe; state Exp;\nbranches;\nnext 1.2;\n\n"
            "1.2\ndate 99.12.31.23.59.59; author bob; state Stab;\nbranches;\nnext ;\n\n\n"
            "desc\n@@\n\n\n1.3\nlog\n@fix\n\nmore\n@\ntext\n@@\n\n\n1.2\nlog\n@checked in with -k by @\ntext\n@@\n";
        // The blank and the dollar sign in the directory name are there for Header and Source,
        // which must write them as \040 and \044.
        dir_ = d_.path() + "/r/m d$";
        // The single quotes keep the shell from splitting the path at the blank or reading the
        // dollar sign as a variable.
        ASSERT_EQ(system(("mkdir -p '" + dir_ + "'").c_str()), 0);
        path_ = dir_ + "/f.c,v";
        write_file(path_, archive);
        rcs_ = RCS_parsercsfile(path_.c_str());
        ASSERT_NE(rcs_, nullptr);
        // After the first parse the node has only the header and versions is null; expand looks
        // its revision up there, so the full parse must come first.
        RCS_reparsercsfile(rcs_, nullptr, nullptr);
    }
    void TearDown() override
    {
        freercsnode(&rcs_);
        rcsbuf_cache_close();
    }
    // Expands in as if it were the text of rev. The revision must exist in the archive, since the
    // result of findnode is used without a check.
    std::string expand(const std::string &in, enum kflag mode, const char *rev = "1.3",
                       const char *name = nullptr, const char *log = nullptr)
    {
        RCSVers *v = static_cast<RCSVers *>(findnode(rcs_->versions, rev)->data);
        // A private copy, as expand_keywords may write its result into the buffer it is given.
        std::string buf = in;
        char *ret;
        size_t len;
        expand_keywords(rcs_, v, name, log, log ? strlen(log) : 0, mode, buf.data(), buf.size(),
                        &ret, &len);
        // Copied out before the free below. ret is either buf's own memory, when the expansion
        // fitted in place, or a separate allocation that belongs to the caller; only the second
        // may be freed.
        std::string out(ret, len);
        if (ret != buf.data())
            free(ret);
        return out;
    }
    TempDir d_;
    std::string dir_, path_;
    RCSNode *rcs_ = nullptr;
};

TEST_F(Keywords, EachKeywordInEachMode)
{
    // The form Header and Source give the path: blank as \040, dollar sign as \044, everything
    // else unchanged.
    const std::string esc = d_.path() + "/r/m\\040d\\044/f.c,v";
    // Besides the plain forms, the rows fix what counts as a keyword: a newline before the closing
    // dollar, a blank after the name, lower case or an unknown name leave the text alone. In
    // "$Id$Revision$" the middle dollar closes Id and also opens Revision. An empty value leaves
    // two blanks, as in "$Locker:  $", and the locker shows only in mode kvl.
    struct Case {
        const char *in;
        enum kflag mode;
        std::string out;
    } cases[] = {
        {"$Id$", KFLAG_KV, "$Id: f.c,v 1.3 2005/01/02 10:00:00 joe Exp $"},
        {"$Id$", KFLAG_KVL, "$Id: f.c,v 1.3 2005/01/02 10:00:00 joe Exp ann $"},
        {"$Header$", KFLAG_KV, "$Header: " + esc + " 1.3 2005/01/02 10:00:00 joe Exp $"},
        {"$Author$", KFLAG_KV, "$Author: joe $"},
        {"$Date$", KFLAG_KV, "$Date: 2005/01/02 10:00:00 $"},
        {"$Locker$", KFLAG_KV, "$Locker:  $"},
        {"$Locker$", KFLAG_KVL, "$Locker: ann $"},
        {"$Name$", KFLAG_KV, "$Name:  $"},
        {"$RCSfile$", KFLAG_KV, "$RCSfile: f.c,v $"},
        {"$Revision$", KFLAG_KV, "$Revision: 1.3 $"},
        {"$Source$", KFLAG_KV, "$Source: " + esc + " $"},
        {"$State$", KFLAG_KV, "$State: Exp $"},
        {"$Revision: anything$", KFLAG_KV, "$Revision: 1.3 $"},
        {"$Id: x $", KFLAG_K, "$Id$"},
        {"$Revision: 1.1 $", KFLAG_K, "$Revision$"},
        {"$Revision$", KFLAG_V, "1.3"},
        {"$Locker$", KFLAG_V, ""},
        {"[$Id$]", KFLAG_V, "[f.c,v 1.3 2005/01/02 10:00:00 joe Exp]"},
        {"$Revision: 1.1 $", KFLAG_O, "$Revision: 1.1 $"},
        {"$Revision: 1.1 $", KFLAG_B, "$Revision: 1.1 $"},
        {"$Revision: 1.1\n$", KFLAG_KV, "$Revision: 1.1\n$"},
        {"$Revision $", KFLAG_KV, "$Revision $"},
        {"$revision$", KFLAG_KV, "$revision$"},
        {"text $Author", KFLAG_KV, "text $Author"},
        {"$Id$Revision$", KFLAG_KV, "$Id: f.c,v 1.3 2005/01/02 10:00:00 joe Exp $Revision: 1.3 $"},
        {"$$Id$", KFLAG_KV, "$$Id: f.c,v 1.3 2005/01/02 10:00:00 joe Exp $"},
        {"$Nope$ $State$", KFLAG_KV, "$Nope$ $State: Exp $"},
        {"$Revision$ $Author$", KFLAG_K, "$Revision$ $Author$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " mode " + kflags[c.mode]);
        EXPECT_EQ(expand(c.in, c.mode), c.out);
    }
}

// Crosses all ten keywords with all the modes, where the test above picks single cases. Log is
// left out, since it adds lines and has a test of its own.
TEST_F(Keywords, EveryKeywordInEveryMode)
{
    const std::string esc = d_.path() + "/r/m\\040d\\044/f.c,v";
    const std::string id_value = "f.c,v 1.3 2005/01/02 10:00:00 joe Exp";
    struct Value {
        const char *keyword;
        std::string kv, kvl; // the value in modes kv and kvl ("" for none)
    } values[] = {
        {"Author", "joe", "joe"},
        {"Date", "2005/01/02 10:00:00", "2005/01/02 10:00:00"},
        {"Header", esc + " 1.3 2005/01/02 10:00:00 joe Exp",
         esc + " 1.3 2005/01/02 10:00:00 joe Exp ann"},
        {"Id", id_value, id_value + " ann"},
        {"Locker", "", "ann"},
        {"Name", "REL_1", "REL_1"},
        {"RCSfile", "f.c,v", "f.c,v"},
        {"Revision", "1.3", "1.3"},
        {"Source", esc, esc},
        {"State", "Exp", "Exp"},
    };
    for (const Value &v : values)
        for (int m = KFLAG_KV; m <= KFLAG_B; ++m) {
            // The loop counts through the enum, so KFLAG_KV must stay its lowest value and KFLAG_B
            // its highest, without gaps, and kflags must keep the same order.
            enum kflag mode = static_cast<enum kflag>(m);
            SCOPED_TRACE(std::string(v.keyword) + " mode " + kflags[m]);
            const std::string kw = v.keyword;
            const std::string &value = mode == KFLAG_KVL ? v.kvl : v.kv;
            // The angle brackets show that the text right next to a keyword survives. In mode v
            // with an empty value, such as Locker in revision 1.3, only "<>" remains.
            std::string want;
            switch (mode) {
            case KFLAG_KV:
            case KFLAG_KVL: want = "<$" + kw + ": " + value + " $>"; break;
            case KFLAG_K: want = "<$" + kw + "$>"; break;
            case KFLAG_V: want = "<" + value + ">"; break;
            // Modes o and b expand nothing, so the old value stays.
            default: want = "<$" + kw + ": old $>";
            }
            EXPECT_EQ(expand("<$" + kw + ": old $>", mode, "1.3", "REL_1"), want);
            // A bare keyword and one with an old value expand alike, except in modes o and b.
            // There the input comes back as it was, and the bare form would not match want.
            if (mode != KFLAG_O && mode != KFLAG_B) {
                EXPECT_EQ(expand("<$" + kw + "$>", mode, "1.3", "REL_1"), want);
            }
        }
}

TEST_F(Keywords, OldRevisionDateAndName)
{
    // The archive has this date as 99.12.31.23.59.59; a two-digit year is read as 19xx.
    EXPECT_EQ(expand("$Date$ $State$ $Author$", KFLAG_KV, "1.2"),
              "$Date: 1999/12/31 23:59:59 $ $State: Stab $ $Author: bob $");
    EXPECT_EQ(expand("$Name$", KFLAG_KV, "1.3", "REL_1"), "$Name: REL_1 $");
    // Name reports a symbolic tag only: a checkout by the number 1.3 leaves the value empty.
    EXPECT_EQ(expand("$Name$", KFLAG_KV, "1.3", "1.3"), "$Name:  $");
}

TEST_F(Keywords, LogWithCommentLeader)
{
    // The text before the keyword, here " * ", becomes the leader of each line added. On an empty
    // line its trailing blank is dropped, giving " *", and whatever followed the closing dollar
    // moves to a last line after the log.
    EXPECT_EQ(expand(" * $Log$\n * after\n", KFLAG_KV, "1.3", nullptr, "fix\n\nmore\n"),
              " * $Log: f.c,v $\n"
              " * Revision 1.3  2005/01/02 10:00:00  joe\n"
              " * fix\n"
              " *\n"
              " * more\n"
              " *\n"
              " * after\n");
    // A log without a final newline gets one; mode v has no dollar signs.
    EXPECT_EQ(expand("# $Log: old $ tail\n", KFLAG_V, "1.3", nullptr, "one"),
              "# f.c,v\n# Revision 1.3  2005/01/02 10:00:00  joe\n# one\n# tail\n");
    // A log of exactly the -k check-in text gives no log block.
    EXPECT_EQ(expand("$Log$\n", KFLAG_KV, "1.2", nullptr, "checked in with -k by "),
              "$Log: f.c,v $\n");
    // A null log differs from the -k text: the header line with revision, date and author is still
    // written, with no message under it. The leader is empty because the keyword starts the line.
    EXPECT_EQ(expand("$Log$\n", KFLAG_KV, "1.2", nullptr, nullptr),
              "$Log: f.c,v $\nRevision 1.2  1999/12/31 23:59:59  bob\n\n");
}

TEST_F(Keywords, SameLengthIsInPlaceAndModesThroughCheckout)
{
    RCSVers *v = static_cast<RCSVers *>(findnode(rcs_->versions, "1.3")->data);
    // "x.y" and "1.3" are both three bytes long, so the new text fits exactly over the old one.
    // Then the caller's buffer is changed and its own address returned, and the caller must not
    // free it.
    std::string buf = "$Revision: x.y $";
    char *ret;
    size_t len;
    expand_keywords(rcs_, v, nullptr, nullptr, 0, KFLAG_KV, buf.data(), buf.size(), &ret, &len);
    EXPECT_EQ(ret, buf.data());
    EXPECT_EQ(buf, "$Revision: 1.3 $");

    char *p = printable_date("2005.01.02.03.04.05");
    EXPECT_STREQ(p, "2005/01/02 03:04:05");
    free(p);
    p = printable_date("99.01.02.03.04.05");
    EXPECT_STREQ(p, "1999/01/02 03:04:05");
    free(p);
    int f;
    // The flag tells who owns the result. It is 1 when something had to be escaped and the string
    // is a new allocation, and 0 when the argument itself came back, hence the comparison of
    // addresses for "plain".
    char *e = escape_keyword_value("a\tb\nc d$e\\f", &f);
    EXPECT_EQ(f, 1);
    EXPECT_STREQ(e, "a\\tb\\nc\\040d\\044e\\\\f");
    free(e);
    const char plain[] = "plain";
    EXPECT_EQ(escape_keyword_value(plain, &f), plain);
    EXPECT_EQ(f, 0);
}

TEST(CheckoutModes, OptionsAndArchiveDefault)
{
    program_name = prog;
    TempDir d;
    std::string archive = "head 1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment @# @;\nexpand @o@;\n\n\n"
                          "1.1\ndate 2005.01.02.10.00.00; author joe; state Exp;\nbranches;\nnext ;\n\n\n"
                          "desc\n@@\n\n\n1.1\nlog\n@x@\ntext\n@$Revision$ $Author$\n@\n";
    std::string p = d.write("m,v", archive);
    RCSNode *rcs = RCS_parsercsfile(p.c_str());
    // Null and the empty string both leave the mode to the archive's expand field, here o; a -k
    // option takes precedence over it. The letters after "-k" are the mode, so "-kkv" is kv and
    // "-kv" is v.
    EXPECT_EQ(co(rcs, nullptr, nullptr), "$Revision$ $Author$\n");
    EXPECT_EQ(co(rcs, nullptr, ""), "$Revision$ $Author$\n");
    EXPECT_EQ(co(rcs, nullptr, "-kkv"), "$Revision: 1.1 $ $Author: joe $\n");
    EXPECT_EQ(co(rcs, "1.1", "-kv"), "1.1 joe\n");
    // Without an expand field the default is kv.
    RCS_setexpand(rcs, nullptr);
    EXPECT_EQ(co(rcs, nullptr, nullptr), "$Revision: 1.1 $ $Author: joe $\n");
    testing::internal::CaptureStderr();
    // An unknown mode is reported, but the checkout goes on with kv and returns 0, as co checks.
    EXPECT_EQ(co(rcs, nullptr, "-kzz"), "$Revision: 1.1 $ $Author: joe $\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: internal error: unsupported substitution string -kzz\n");
    freercsnode(&rcs);
    rcsbuf_cache_close();
}

// Damaged delta texts: fatal errors naming the archive, never wrong text.
void checkout_rev(const std::string &path, const char *rev)
{
    RCSNode *rcs = RCS_parsercsfile(path.c_str());
    std::string s;
    if (rcs != nullptr)
        RCS_checkout(rcs, nullptr, rev, nullptr, "-ko", nullptr, append_text, &s);
    // Runs in the child process of EXPECT_EXIT. Getting here means that no fatal error occurred,
    // and status 0 then fails the test, which wants 1.
    exit(0);
}

TEST(CheckoutDamaged, ScriptsThatDoNotFitAreFatal)
{
    program_name = prog;
    const std::string good = read_file(fixture("trunk.c,v"));
    // Swaps the first occurrence of from in the intact archive. If the fixture no longer contains
    // it, the EXPECT names the missing piece before s.replace throws for the bad position.
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // The script "d5 1" makes 1.2 out of the five lines of 1.3, so "d9 1" starts past the end and
    // "d5 2" runs over it. Other rows go backwards, overlap, overflow or break the syntax. The
    // last ones damage the chain of revisions or the delta headers instead, and so ask for a
    // revision that the walk reaches only through the damage.
    struct Case {
        std::string text;
        const char *rev;
        std::string message;
    } cases[] = {
        {replace("@d5 1\n@", "@d9 1\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@d5 2\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@d0 1\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@a9 1\nx\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@d3 1\nd2 1\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@d2 2\nd3 1\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@d99999999999999999999999 1\n@"), "1.2", "invalid change text in.*damaged,v"},
        {replace("@d5 1\n@", "@d5 1@"), "1.2", "linefeed expected in.*damaged,v"},
        {replace("@d5 1\n@", "@dx 1\n@"), "1.2", "number expected in.*damaged,v"},
        {replace("@d5 1\n@", "@a5 2\nx\n@"), "1.2", "premature end of change in.*damaged,v"},
        {replace("@d5 1\n@", "@q5 1\n@"), "1.2", "unrecognized operation '\\\\x71' in.*damaged,v"},
        {replace("next\t1.2;", "next\t1.9;"), "1.1", "unexpected EOF reading RCS file.*damaged,v"},
        {replace("\n\n\n1.4\nlog", "\n\n\n1.3\nlog"), "1.1", "damaged,v does not appear to be a valid rcs file"},
        {replace("\n\n\n1.4\nlog", "\n\n\n1.3\nlog"), "1.4", "Expected head revision 1.4, found 1.3."},
        {good.substr(0, good.rfind("\n\n\n1.1\nlog")), "1.1", "unexpected EOF reading RCS file.*damaged,v"},
        {replace("@add the mail line\n@\ntext\n@d5 1\n@", "@add the mail line\n@\ntext;"),
         "1.1", "damaged,v does not appear to be a valid rcs file"},
    };
    TempDir d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string p = d.write("damaged,v", c.text);
        // The message is a regular expression matched against the child's standard error. Four
        // backslashes in the source therefore stand for one in the output: 'q' is reported as
        // \x71.
        EXPECT_EXIT(checkout_rev(p, c.rev), ::testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
