// status as a user meets it: one block per file with its state word and
// warning for every state a working copy can be in, sticky tags, dates and
// keyword options, the tag listing of -v, the quiet form and the
// directory messages.

#include "inspect_fixture.h"

#include <string>
#include <vector>

using namespace inspect;
using archives::archive;
using archives::Rev;

namespace {

// Opens each expected block and ends in its own newline, so strlen(SEP) is the offset of the
// "File: " line. The directory walk test below uses that offset to swap a name.
const char SEP[] = "===================================================================\n";

// Fills short names with blanks to 17 columns, so "up.c" gets 13 of them. The size test must come
// first: 17 minus a longer size would wrap around, as size_t is unsigned, and ask for a huge
// string.
std::string padded(const std::string &name)
{
    return name.size() < 17 ? name + std::string(17 - name.size(), ' ') : name;
}

// The block status prints; repo_rev "" for a file without archive, sticky
// lines left out when quiet or when the file has no entry.
// What a status expected locally shows through a server: the server shows no
// entry timestamp after the working revision.
std::string as_shown(std::string text)
{
    // Erasing three characters takes the tab and "TS" but leaves the newline, so "1.1\tTS\n"
    // becomes "1.1\n". Each pass removes the match it found, which ends the loop. In a local run
    // the text is returned unchanged.
    if (zubtest::remote())
        for (size_t at; (at = text.find("\tTS\n")) != std::string::npos;)
            text.erase(at, 3);
    return text;
}

// The working text is inserted as given, so callers pass "1.1\tTS" and must run the real output
// through mask_entry_times before comparing. The file is a path below proj, because it also forms
// the archive path. A file that is not present gets the "no file" form, with two tabs and no
// padding.
std::string block(const Project &p, const std::string &file, const std::string &word,
                  const std::string &working, const std::string &repo_rev, bool present = true,
                  bool sticky = true)
{
    std::string b = SEP;
    b += present ? "File: " + padded(file) + "\tStatus: " + word + "\n\n"
                 : "File: no file " + file + "\t\tStatus: " + word + "\n\n";
    b += "   Working revision:\t" + working + "\n";
    b += repo_rev.empty() ? "   Repository revision:\tNo revision control file\n"
                          : "   Repository revision:\t" + repo_rev + "\t" + p.repo + "/proj/" +
                                file + ",v\n";
    if (sticky)
        b += "   Sticky Tag:\t\t(none)\n   Sticky Date:\t\t(none)\n   Sticky Options:\t(none)\n";
    return b + "\n";
}

// One file of w2 with the parts of its expected block and the exact stderr. The strings turn into
// std::string on use, so an absent revision or warning has to be "" and not a null pointer.
struct StateCase {
    const char *file;
    const char *word;
    const char *working;
    const char *repo_rev;
    bool present;
    bool sticky;
    const char *warning;
};

TEST(Status, EveryStateWordWithItsBlockAndWarning)
{
    Project p;
    // Each archive starts with the single revision 1.1, whose text is the file's own name.
    for (const char *f : {"up.c", "mod.c", "marks.c", "patch.c", "merge.c", "lost.c", "gone.c"})
        p.archive(f, archive({{std::string(f) + "\n"}}));
    p.co("w1");
    // Both copies are taken before anything changes, so the entries of w2 stay at 1.1 when w1
    // commits 1.2 below.
    p.co("w2");
    // Newer revisions from the other working copy, and a file added there.
    p.sb.write("w1/patch.c", "patch.c\nmore\n");
    // merge.c is changed in w1 and later in w2 as well, which makes it "Needs Merge". patch.c
    // changes only in w1 and so ends as "Needs Patch".
    p.sb.write("w1/merge.c", "merge.c\nmore\n");
    p.sb.write("w1/way.c", "way\n");
    ASSERT_EQ(p.in("w1", {"add", "way.c"}).status, 0);
    ASSERT_EQ(zubtest::commit(p.sb, "w1", "newer").status, 0);

    p.sb.write("w2/mod.c", "mod.c\nlocal\n");
    // No merge runs here. The marker lines alone separate this case from mod.c, which is also
    // edited locally on an unchanged 1.1.
    p.sb.write("w2/marks.c", "<<<<<<< marks.c\nmine\n=======\ntheirs\n>>>>>>> 1.1\n");
    p.sb.write("w2/merge.c", "merge.c\nlocal\n");
    // w2 never got an entry for way.c, so this file of its own collides with the one that w1
    // committed.
    p.sb.write("w2/way.c", "mine\n");
    p.sb.write("w2/new.c", "new\n");
    p.sb.write("w2/born.c", "born\n");
    ASSERT_EQ(p.in("w2", {"add", "new.c", "born.c"}).status, 0);
    // born.c has to be deleted after the add: the entry stays while the file is gone, which gives
    // "Entry Invalid". lost.c is only deleted, while gone.c is deleted and then removed, and that
    // turns its working revision into "-1.1".
    unlink((p.sb.top() + "/w2/born.c").c_str());
    unlink((p.sb.top() + "/w2/lost.c").c_str());
    unlink((p.sb.top() + "/w2/gone.c").c_str());
    ASSERT_EQ(p.in("w2", {"remove", "gone.c"}).status, 0);
    p.sb.write("w2/unknown.c", "?\n");

    // way.c and unknown.c have no entry in w2, hence their missing sticky lines. new.c and born.c
    // have an entry but no archive, so they keep the sticky lines and pass an empty repository
    // revision.
    const StateCase cases[] = {
        {"up.c", "Up-to-date", "1.1\tTS", "1.1", true, true, ""},
        {"mod.c", "Locally Modified", "1.1\tTS", "1.1", true, true, ""},
        {"marks.c", "File had conflicts on merge", "1.1\tTS", "1.1", true, true, ""},
        {"new.c", "Locally Added", "New file!", "", true, true, ""},
        {"gone.c", "Locally Removed", "-1.1\tTS", "1.1", false, true, ""},
        {"lost.c", "Needs Checkout", "1.1\tTS", "1.1", false, true, ""},
        {"patch.c", "Needs Patch", "1.1\tTS", "1.2", true, true, ""},
        {"merge.c", "Needs Merge", "1.1\tTS", "1.2", true, true, ""},
        {"way.c", "Unresolved Conflict", "No entry for way.c", "1.1", true, false,
         "zub status: move away way.c; it is in the way\n"},
        {"born.c", "Entry Invalid", "New file!", "", false, true,
         "zub status: warning: new-born born.c has disappeared\n"},
        {"unknown.c", "Unknown", "No entry for unknown.c", "", true, false,
         "zub status: use `zub add' to create an entry for unknown.c\n"},
    };
    // Running status once per file ties the warning on stderr to that file. The exit status stays
    // 0 even for conflicts and invalid entries.
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = p.in("w2", {"status", c.file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mask_entry_times(r.out),
                  as_shown(block(p, c.file, c.word, c.working, c.repo_rev, c.present, c.sticky)));
        EXPECT_EQ(r.err, c.warning);
    }
}

TEST(Status, LongNamesPushTheStatusColumn)
{
    Project p;
    p.archive("a_name_of_twenty.c", archive({{"x\n"}}));
    p.archive("seventeen_chars.c", archive({{"x\n"}}));
    p.co("w");
    // seventeen_chars.c is exactly 17 characters long, the limit of the padding, and the other
    // name is longer. Neither gets a blank, so the tab follows the name at once.
    Result r = p.in("w", {"-Q", "status", "a_name_of_twenty.c", "seventeen_chars.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.out, {"File: a_name_of_twenty.c\tStatus: Up-to-date",
                                  "File: seventeen_chars.c\tStatus: Up-to-date"});
}

TEST(Status, StickyTagsDatesAndOptions)
{
    Project p;
    p.archive("s.c", archive({{"one\n"}, {"two\n"}}, "\n\tbr:1.2.0.2\n\trel:1.1"));
    struct Sticky {
        std::vector<std::string> checkout;
        std::string working, repo_rev, lines;
    } cases[] = {
        {{"-r", "rel"}, "1.1", "1.1",
         "   Sticky Tag:\t\trel (revision: 1.1)\n   Sticky Date:\t\t(none)\n"
         "   Sticky Options:\t(none)\n"},
        {{"-r", "br"}, "1.2", "1.2",
         "   Sticky Tag:\t\tbr (branch: 1.2.2)\n   Sticky Date:\t\t(none)\n"
         "   Sticky Options:\t(none)\n"},
        {{"-r", "1.1"}, "1.1", "1.1",
         "   Sticky Tag:\t\t1.1\n   Sticky Date:\t\t(none)\n   Sticky Options:\t(none)\n"},
        {{"-D", "2024-01-10 12:00 UTC"}, "1.1", "1.1",
         "   Sticky Tag:\t\t(none)\n   Sticky Date:\t\t2024.01.10.12.00.00\n"
         "   Sticky Options:\t(none)\n"},
        {{"-kb"}, "1.2", "1.2",
         "   Sticky Tag:\t\t(none)\n   Sticky Date:\t\t(none)\n   Sticky Options:\t-kb\n"},
    };
    // A working copy per case, w0 to w4, keeps the sticky values of one checkout out of the next.
    int n = 0;
    for (const Sticky &c : cases) {
        std::string wc = "w" + std::to_string(n++);
        SCOPED_TRACE(wc);
        p.co(wc, c.checkout);
        Result r = p.in(wc, {"status", "s.c"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mask_entry_times(r.out),
                  as_shown(std::string(SEP) + "File: s.c              \tStatus: Up-to-date\n\n" +
                           "   Working revision:\t" + c.working + "\tTS\n" +
                           "   Repository revision:\t" + c.repo_rev + "\t" + p.repo +
                           "/proj/s.c,v\n" + c.lines + "\n"));
    }
}

TEST(Status, VerboseListsTagsInArchiveOrder)
{
    Project p;
    p.archive("t.c", archive({{"one\n"}, {"two\n"}}, "\n\trel2:1.2\n\tbr:1.1.0.2\n\trel1:1.1"));
    p.archive("u.c", archive({{"one\n"}}));
    p.co("w");
    Result r = p.in("w", {"-Q", "status", "-v", "t.c", "u.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Under -Q the sticky lines are dropped, so the tag list follows the repository revision after
    // one blank line. A file without tags still gets the heading, with "No Tags Exist" below it.
    EXPECT_EQ(mask_entry_times(r.out),
              as_shown(std::string(SEP) + "File: t.c              \tStatus: Up-to-date\n\n" +
                  "   Working revision:\t1.2\tTS\n" + "   Repository revision:\t1.2\t" + p.repo +
                  "/proj/t.c,v\n\n   Existing Tags:\n" +
                  "\trel2                     \t(revision: 1.2)\n" +
                  "\tbr                       \t(branch: 1.1.2)\n" +
                  "\trel1                     \t(revision: 1.1)\n\n" + SEP +
                  "File: u.c              \tStatus: Up-to-date\n\n" +
                  "   Working revision:\t1.1\tTS\n" + "   Repository revision:\t1.1\t" + p.repo +
                  "/proj/u.c,v\n\n   Existing Tags:\n\tNo Tags Exist\n\n"));
    EXPECT_EQ(r.err, "");
}

TEST(Status, VerboseOnAFileWithoutArchiveListsNothing)
{
    Project p;
    p.archive("a.c", archive({{"one\n"}}));
    p.co("w");
    p.sb.write("w/n.c", "n\n");
    ASSERT_EQ(p.in("w", {"add", "n.c"}).status, 0);
    Result r = p.in("w", {"status", "-v", "n.c"});
    // The comparison covers the whole output, so even an empty "Existing Tags:" heading would fail
    // it.
    EXPECT_EQ(r.out, block(p, "n.c", "Locally Added", "New file!", ""));
}

TEST(Status, WalksDirectoriesWithMessagesAndHonoursLocal)
{
    Project p;
    p.archive("a.c", archive({{"one\n"}}));
    p.archive("sub/b.c", archive({{"one\n"}}));
    p.co("w");
    Result r = p.in("w", {"status"});
    EXPECT_EQ(r.status, 0);
    // The File line shows only the base name, but block puts the path it is given both there and
    // in the archive path. The replacement starts after "File: " and swaps the 7 characters of
    // "sub/b.c" for "b.c" and four blanks, which keeps the name column at 17.
    EXPECT_EQ(mask_entry_times(r.out),
              as_shown(block(p, "a.c", "Up-to-date", "1.1\tTS", "1.1") +
                       block(p, "sub/b.c", "Up-to-date", "1.1\tTS", "1.1")
                           .replace(strlen(SEP) + 6, 7, "b.c    ")));
    EXPECT_EQ(r.err, "zub status: Examining .\nzub status: Examining sub\n");

    r = p.in("w", {"status", "-l"});
    EXPECT_EQ(mask_entry_times(r.out), as_shown(block(p, "a.c", "Up-to-date", "1.1\tTS", "1.1")));
    EXPECT_EQ(r.err, "zub status: Examining .\n");
    // The later -R overrides -l, so b.c in sub shows up again, and -q silences the "Examining"
    // lines.
    r = p.in("w", {"-q", "status", "-l", "-R"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("File: b.c"), std::string::npos);
}

TEST(Status, UsageAndUnknownOption)
{
    Project p;
    // The option is refused with exit status 1, and the usage text goes to stderr.
    Result r = p.top({"status", "-x"});
    EXPECT_EQ(r.status, 1);
    zubtest::expect_lines(r.err, {"Usage: zub status [-vlR] [files...]",
                                  "\t-v\tVerbose format; includes tag information for the file",
                                  "(Specify the --help global option for a list of other help "
                                  "options)"});
}

} // namespace
