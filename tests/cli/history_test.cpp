// The history command as a user meets it: a repository whose history file
// was written by hand, and the reports, selections, sorts and time zones
// over it, with the messages for bad options and bad files.

#include "harness.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using zubtest::Result;
using zubtest::Sandbox;

namespace {

// One day of a small project, an hour apart from 2024-01-10 00:00 UTC:
// alice checks mod out twice and commits in it, bob checks lib out, commits,
// tags mod and releases lib, carol merges and exports.
const std::string day =
    "O659dde00|alice|~/w|proj/mod||mod\n"
    "O659dec10|bob|/home/bob|proj/lib|REL1|lib\n"
    "M659dfa20|alice|~/w*4|proj/mod|1.2|f.c\n"
    "A659e0830|alice|~/w*4|proj/mod|1.1|g.c\n"
    "M659e1640|bob|/home/bob*4|proj/lib|1.5|util.c\n"
    "T659e2450|bob|~|A|REL2|mod\n"
    "M659e3260|alice|~/w*4|proj/mod|1.3|f.c\n"
    "F659e4070|bob|/home/bob|||lib\n"
    "O659e4e80|alice|~/x/mod|proj/mod||mod\n"
    "G659e5c90|carol|/c*4|proj/lib|1.5|util.c\n"
    "R659e6aa0|alice|~/w*4|proj/mod|1.4|g.c\n"
    "E659e78b0|carol|/c|proj/lib|REL1|lib\n";

// One run of the history command and what it must print. A case that leaves out err expects
// silence on standard error, and one that leaves remote_out null expects the same report locally
// and through a server.
struct Case {
    const char *name;
    // These go after the word "history", so they are the command's own options; the global -d is
    // put in front by the test body.
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
    // Through a server -r looks for the archive in the server's own tree,
    // where the story's one is not: nothing is dropped by it.
    const char *remote_out = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure, in
// place of a dump of the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Needs no state of its own: the parameter comes from GetParam, and the sandbox is local to the
// test body, so one case cannot see the files of another.
class Reports : public ::testing::TestWithParam<Case> {};

TEST_P(Reports, OverOneDay)
{
    // A reference suffices, because GoogleTest keeps the parameter alive for the length of the
    // test.
    const Case &c = GetParam();
    Sandbox sb;
    sb.write("repo/ZUBROOT/history", day);
    // The archive that -r looks into, by the records' repository field.
    sb.write("work/proj/mod/f.c,v",
             "head\t1.2;\naccess;\nsymbols\n\tSNAP:1.2;\nlocks; strict;\ncomment\t@# @;\n\n\n"
             "1.2\ndate\t2024.01.10.05.30.00;\tauthor alice;\tstate Exp;\nbranches;\nnext\t1.1;\n\n"
             "1.1\ndate\t2024.01.10.01.00.00;\tauthor alice;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
             "desc\n@@\n\n\n1.2\nlog\n@two\n@\ntext\n@b\n@\n\n\n1.1\nlog\n@one\n@\ntext\n@d1 1\na1 1\na\n@\n");
    // The order matters: -d before the command name is the global option that names the
    // repository, and whatever comes after "history" is parsed by the command itself.
    std::vector<std::string> args = {"-d", sb.top() + "/repo", "history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = sb.run(args);
    // Status 0 holds for the whole table. "No records selected.", an unknown tag, an unknown zone
    // and an overridden option are reports or warnings here, not failures.
    EXPECT_EQ(r.status, 0);
    // The whole text is compared, so the padding of the columns and the order of the lines are
    // tested along with the choice of records. The second text comes into play just for cases that
    // set remote_out.
    EXPECT_EQ(r.out, c.remote_out != nullptr ? zubtest::local_or_remote(c.out, c.remote_out) : c.out);
    EXPECT_EQ(r.err, c.err);
}

const std::string every_record =
    "O 2024-01-10 00:00 +0000 alice proj/*   =mod= ~/w\n"
    "M 2024-01-10 02:00 +0000 alice 1.2  f.c    proj/mod == ~/w/mod\n"
    "A 2024-01-10 03:00 +0000 alice 1.1  g.c    proj/mod == ~/w/mod\n"
    "M 2024-01-10 06:00 +0000 alice 1.3  f.c    proj/mod == ~/w/mod\n"
    "O 2024-01-10 08:00 +0000 alice proj/*   =mod= ~/x/*\n"
    "R 2024-01-10 10:00 +0000 alice 1.4  g.c    proj/mod == ~/w/mod\n"
    "O 2024-01-10 01:00 +0000 bob   [REL1] proj/*   =lib= /home/bob\n"
    "M 2024-01-10 04:00 +0000 bob   1.5  util.c proj/lib == /home/bob/lib\n"
    "T 2024-01-10 05:00 +0000 bob   mod [REL2:A]\n"
    "F 2024-01-10 07:00 +0000 bob            =lib= /home/bob\n"
    "G 2024-01-10 09:00 +0000 carol 1.5  util.c proj/lib == /c/lib\n"
    "E 2024-01-10 11:00 +0000 carol [REL1] proj/*   =lib= /c\n";

// The cases share one history, so a changed record in it can alter many expected texts at once.
// Three rules are easy to miss. Without -w a checkout is hidden by a later one of the same user
// and module even from another directory, so alice's 00:00 record appears just with -w. Plain -c
// orders by user and file before time, which puts the 06:00 commit of f.c ahead of the 03:00 one
// of g.c. Adding -l drops the grouping by user, and bob's proj/lib then precedes alice's proj/mod.
INSTANTIATE_TEST_SUITE_P(
    History, Reports,
    ::testing::Values(
        // Sorted by user, then time; every column as wide as its widest entry.
        Case{"everything", {"-e", "-a"}, every_record},
        // A later checkout hides the earlier one, a release hides bob's.
        Case{"checkouts", {"-a"}, "O 2024-01-10 08:00 +0000 alice proj/* =mod= ~/x/*\n"},
        Case{"checkouts by working directory", {"-o", "-a", "-w"},
             "O 2024-01-10 00:00 +0000 alice proj/* =mod= ~/w\n"
             "O 2024-01-10 08:00 +0000 alice proj/* =mod= ~/x/*\n"},
        Case{"checkouts of one user", {"-u", "carol"}, "No records selected.\n"},
        Case{"commits", {"-c", "-a"},
             "M 2024-01-10 02:00 +0000 alice 1.2 f.c    proj/mod == ~/w/mod\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c    proj/mod == ~/w/mod\n"
             "A 2024-01-10 03:00 +0000 alice 1.1 g.c    proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c    proj/mod == ~/w/mod\n"
             "M 2024-01-10 04:00 +0000 bob   1.5 util.c proj/lib == /home/bob/lib\n"},
        Case{"last commit of each file", {"-c", "-a", "-l"},
             "M 2024-01-10 04:00 +0000 bob   1.5 util.c proj/lib == /home/bob/lib\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c    proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c    proj/mod == ~/w/mod\n"},
        Case{"commits of one user", {"-c", "-u", "bob"},
             "M 2024-01-10 04:00 +0000 bob 1.5 util.c proj/lib == /home/bob/lib\n"},
        Case{"commits of a file", {"-c", "-a", "-f", "f.c"},
             "M 2024-01-10 02:00 +0000 alice 1.2 f.c proj/mod == ~/w/mod\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n"},
        Case{"a pattern with a slash matches the repository path", {"-c", "-a", "mod/g"},
             "A 2024-01-10 03:00 +0000 alice 1.1 g.c proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c proj/mod == ~/w/mod\n"},
        Case{"commits in a repository", {"-c", "-a", "-p", "proj/l"},
             "M 2024-01-10 04:00 +0000 bob 1.5 util.c proj/lib == /home/bob/lib\n"},
        // Sorted by module, repository field ("A" first), file and time.
        Case{"module report", {"-m", "mod", "-a"},
             "T 2024-01-10 05:00 +0000 bob   mod [REL2:A]\n"
             "O 2024-01-10 00:00 +0000 alice proj/* =mod= ~/w\n"
             "O 2024-01-10 08:00 +0000 alice proj/* =mod= ~/x/*\n"},
        Case{"module report, last entries", {"-m", "mod", "-a", "-l"},
             "O 2024-01-10 08:00 +0000 alice proj/* =mod= ~/x/*\n"},
        Case{"module report without records", {"-m", "nomod", "-a"}, "No records selected.\n"},
        Case{"records of a module", {"-e", "-a", "-n", "lib"},
             "O 2024-01-10 01:00 +0000 bob   [REL1] proj/* =lib= /home/bob\n"
             "F 2024-01-10 07:00 +0000 bob          =lib= /home/bob\n"
             "E 2024-01-10 11:00 +0000 carol [REL1] proj/* =lib= /c\n"},
        Case{"tags", {"-T", "-a"}, "T 2024-01-10 05:00 +0000 bob mod [REL2:A]\n"},
        Case{"tags with working directories", {"-T", "-a", "-w"},
             "T 2024-01-10 05:00 +0000 bob mod [REL2:A] {~}\n"},
        Case{"record types", {"-x", "MA", "-a"},
             "M 2024-01-10 02:00 +0000 alice 1.2 f.c    proj/mod == ~/w/mod\n"
             "A 2024-01-10 03:00 +0000 alice 1.1 g.c    proj/mod == ~/w/mod\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c    proj/mod == ~/w/mod\n"
             "M 2024-01-10 04:00 +0000 bob   1.5 util.c proj/lib == /home/bob/lib\n"},
        // With a time criterion the commits come in time order.
        Case{"since a date", {"-c", "-a", "-D", "2024-01-10 05:00"},
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c proj/mod == ~/w/mod\n"},
        Case{"since a date exactly on a record", {"-x", "M", "-a", "-D", "2024-01-10 06:00"},
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n"},
        // SNAP is revision 1.2 of proj/mod/f.c, 05:30; other files have no archive.
        Case{"since a revision", {"-c", "-a", "-r", "SNAP"},
             "A 2024-01-10 03:00 +0000 alice 1.1 g.c    proj/mod == ~/w/mod\n"
             "M 2024-01-10 04:00 +0000 bob   1.5 util.c proj/lib == /home/bob/lib\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c    proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c    proj/mod == ~/w/mod\n",
             "",
             "M 2024-01-10 02:00 +0000 alice 1.2 f.c    proj/mod == ~/w/mod\n"
             "A 2024-01-10 03:00 +0000 alice 1.1 g.c    proj/mod == ~/w/mod\n"
             "M 2024-01-10 04:00 +0000 bob   1.5 util.c proj/lib == /home/bob/lib\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c    proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c    proj/mod == ~/w/mod\n"},
        // The tag record and what follows it.
        Case{"since a tag", {"-c", "-a", "-t", "REL2"},
             "T 2024-01-10 05:00 +0000 bob   mod [REL2:A]\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c proj/mod == ~/w/mod\n"},
        Case{"no such tag", {"-c", "-a", "-t", "REL9"}, "No tag found: REL9\n"},
        Case{"back to the last record naming util", {"-e", "-a", "-b", "util"},
             "G 2024-01-10 09:00 +0000 carol 1.5 util.c proj/lib == /c/lib\n"},
        Case{"back to nothing", {"-e", "-a", "-b", "nothing"},
             "No module, file or repository with: nothing\n"},
        Case{"date overrides revision", {"-x", "R", "-a", "-r", "SNAP", "-D", "2024-01-10 09:00"},
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c proj/mod == ~/w/mod\n",
             "zub history: date overriding rev/tag/backto\n"},
        Case{"tag overrides date", {"-c", "-a", "-D", "2024-01-10 09:00", "-t", "REL2"},
             "T 2024-01-10 05:00 +0000 bob   mod [REL2:A]\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n"
             "R 2024-01-10 10:00 +0000 alice 1.4 g.c proj/mod == ~/w/mod\n",
             "zub history: tag overriding date/marker/file/repos\n"},
        Case{"back-to overrides tag", {"-e", "-a", "-t", "REL2", "-b", "util"},
             "G 2024-01-10 09:00 +0000 carol 1.5 util.c proj/lib == /c/lib\n",
             "zub history: backto overriding date/rev/tag\n"},
        Case{"revision overrides back-to", {"-x", "M", "-u", "alice", "-b", "x", "-r", "SNAP"},
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n",
             "zub history: rev overriding date/tag/backto\n",
             "M 2024-01-10 02:00 +0000 alice 1.2 f.c proj/mod == ~/w/mod\n"
             "M 2024-01-10 06:00 +0000 alice 1.3 f.c proj/mod == ~/w/mod\n"},
        // Times seven hours behind UTC, the day before.
        Case{"zone -0700", {"-T", "-a", "-z", "-0700"},
             "T 2024-01-09 22:00 -0700 bob mod [REL2:A]\n"},
        Case{"zone +0130", {"-T", "-a", "-z", "+0130"},
             "T 2024-01-10 06:30 +0130 bob mod [REL2:A]\n"},
        // The harness runs zub in UTC, so local time is UTC here.
        Case{"zone LT", {"-T", "-a", "-z", "LT"}, "T 2024-01-10 05:00 LT bob mod [REL2:A]\n"},
        Case{"unknown zone", {"-T", "-a", "-z", "Mars"}, "T 2024-01-10 05:00 +0000 bob mod [REL2:A]\n",
             "zub history: Mars is not a known time zone\n"}),
    [](const ::testing::TestParamInfo<Case> &i) {
        // GoogleTest accepts letters, digits and underscores in a test name and wants each name
        // once in the suite. The characters outside letters and digits become underscores, so
        // "zone -0700" turns into "zone__0700"; two case names that differ in punctuation alone
        // would collide.
        std::string name;
        // The cast keeps a char with a negative value away from isalnum, for which it would be
        // undefined behaviour.
        for (const char *p = i.param.name; *p; ++p)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The order of the file does not matter to the reports: the same day with
// its lines reversed gives the same lines.
TEST(History, LinesOutOfTimeOrder)
{
    // Each piece keeps its newline, so the pieces can be joined in another order and still be
    // whole lines. The loop stops when no further newline is found; text after the last one would
    // be dropped, which is why day has to end with a newline.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = day.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(day.substr(at, nl + 1 - at));
    // The 11:00 export now comes first and the 00:00 checkout last.
    std::string reversed;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        reversed += *line;
    // These reports depend on which record is the later one. Read backwards, bob's release at
    // 07:00 comes before the 01:00 checkout it ends, and the 06:00 commit of f.c, which -l must
    // keep, comes before the one of 02:00. A report that took the position in the file for the age
    // of a record would differ here.
    for (const std::vector<std::string> &report :
         {std::vector<std::string>{"-e", "-a"}, {"-c", "-a"}, {"-c", "-a", "-l"}, {"-o", "-a", "-w"},
          {"-m", "mod", "-a"}}) {
        SCOPED_TRACE(report[0]);
        // Two repositories with the same layout, one for each order. The sandbox paths differ, but
        // the reports print no repository root, so the outputs can be compared directly.
        Sandbox in_order, backwards;
        in_order.write("repo/ZUBROOT/history", day);
        backwards.write("repo/ZUBROOT/history", reversed);
        std::vector<std::string> a = {"-d", in_order.top() + "/repo", "history"};
        std::vector<std::string> b = {"-d", backwards.top() + "/repo", "history"};
        // Both commands get the same report options; the repository after -d is their one
        // difference.
        a.insert(a.end(), report.begin(), report.end());
        b.insert(b.end(), report.begin(), report.end());
        Result ra = in_order.run(a), rb = backwards.run(b);
        EXPECT_EQ(ra.status, 0);
        // Without this check two runs that both printed nothing would count as equal and the
        // comparison below would prove nothing.
        EXPECT_NE(ra.out, "");
        EXPECT_EQ(rb.out, ra.out);
    }
}

// Time 0 shifted by seven hours is -25200 seconds, so the conversion has to cope with a negative
// time: 1970-01-01 00:00 becomes 1969-12-31 17:00. An unsigned sum would wrap round to a far later
// date.
TEST(History, ZoneOffsetBeforeTheEpoch)
{
    Sandbox sb;
    // The module m is also the last component of both paths, so both end in a star in the expected
    // line.
    sb.write("repo/ZUBROOT/history", "O00000000|u|~/m|p/m||m\n");
    Result r = sb.run({"-d", sb.top() + "/repo", "history", "-e", "-a", "-z", "-0700"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "O 1969-12-31 17:00 -0700 u p/* =m= ~/*\n");
}

// The name zub knows the invoking user by.
std::string invoking_user()
{
    // Root is told by the effective user id, and the test build's ZUB_TEST_USER then stands for
    // the user. For anybody else the name is looked up by the real user id.
    if (geteuid() == 0)
        return ZUB_TEST_USER;
    struct passwd *pw = getpwuid(getuid());
    // The entry lies in storage owned by the C library that a later lookup may overwrite, so the
    // name is copied into the returned string at once. A user id without an entry gives an empty
    // name.
    return pw ? pw->pw_name : "";
}

// With no options at all the command reports the caller's checkouts that are still open, as -o
// would for that one user.
TEST(History, DefaultIsOwnCheckoutsNotReleased)
{
    Sandbox sb;
    std::string me = invoking_user();
    // Four records are left out, each for a reason. The 00:00 checkout of mod is replaced by the
    // 03:00 one although the directories differ, the 01:00 checkout of lib is ended by the release
    // at 02:00 together with that release record, and the 04:00 one belongs to somebody else.
    sb.write("repo/ZUBROOT/history", "O659dde00|" + me + "|~/a|proj/mod||mod\n" +
                                         "O659dec10|" + me + "|~/b|proj/lib||lib\n" +
                                         "F659dfa20|" + me + "|~/b|||lib\n" +
                                         "O659e0830|" + me + "|~/c|proj/mod|REL1|mod\n" +
                                         "O659e1640|someone|~/d|proj/x||x\n");
    Result r = sb.run({"-d", sb.top() + "/repo", "history"});
    EXPECT_EQ(r.status, 0);
    // A single record sets the column widths, so nothing is padded whatever the length of the
    // user's name.
    EXPECT_EQ(r.out, "O 2024-01-10 03:00 +0000 " + me + " [REL1] proj/* =mod= ~/c\n");
    EXPECT_EQ(r.err, "");
}

// The whole content of a history file and the outcome of -e -a over it. Unlike Case it carries a
// status, because an empty file ends the command with 1.
struct FileCase {
    const char *name;
    std::string history;
    int status;
    std::string out, err; // REPO stands for the repository's directory
};

TEST(History, HistoryFilesOfEveryShape)
{
    // The literal is split after \x01 because c and e are hexadecimal digits and would otherwise
    // be taken into the escape. \xff ends by itself at the dot, and \0 ends at the x. The bytes
    // put a control character, a tab, DEL, a byte above ASCII and a NUL into the fields.
    const char odd[] = "M659dde00|al\x01" "ce|~/w|pr\toj|1.2|f\x7f\xff.c\0x\n";
    // The length is given explicitly because the text holds a NUL: built from the pointer alone,
    // the string would end in the middle of the file name. The 1 taken off is the literal's own
    // terminator.
    const std::string with_nul(odd, sizeof odd - 1);
    // A bad line costs a warning with its number, counted from 1, and the run goes on with status
    // 0. In the first case four of five lines are dropped; "*4" survives because 4 is the length
    // of "proj", so nothing is appended to "~/w", while 9 lies past the end. Each unprintable byte
    // becomes one blank, which gives two blanks after the f for \x7f and \xff. A last line without
    // its newline is still reported.
    const FileCase cases[] = {
        {"invalid lines are skipped",
         "M659dde00|alice|~/w|proj|1.2\n"            // five fields
         "M659dde00 alice|~/w|proj|1.2|f.c\n"        // no "|" after the time
         "M659dde00|alice|~/w*zz|proj|1.2|f.c\n"     // offset not hexadecimal
         "M659dde00|alice|~/w*9|proj|1.2|f.c\n"      // offset beyond "proj"
         "M659dde00|alice|~/w*4|proj|1.2|f.c\n",     // offset at its end: valid
         0, "M 2024-01-10 00:00 +0000 alice 1.2 f.c proj == ~/w\n",
         "zub history: warning: history line 1 invalid\n"
         "zub history: warning: history line 2 invalid\n"
         "zub history: warning: history line 3 invalid\n"
         "zub history: warning: history line 4 invalid\n"},
        {"non-printable characters are blanks",
         with_nul, 0,
         "M 2024-01-10 00:00 +0000 al ce 1.2 f  .c x pr oj == ~/w\n", ""},
        {"no newline at the end", "M659dde00|alice|~/w|proj|1.2|f.c", 0,
         "M 2024-01-10 00:00 +0000 alice 1.2 f.c proj == ~/w\n",
         "zub history: warning: no newline at end of history file\n"},
        {"empty file", "", 1, "", "zub [history aborted]: history file is empty\n"},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew inside the loop, so each shape of file meets a repository holding nothing
        // else.
        Sandbox sb;
        sb.write("repo/ZUBROOT/history", c.history);
        Result r = sb.run({"-d", sb.top() + "/repo", "history", "-e", "-a"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The administrative directory is there and just the history file in it is missing, so the message
// is about opening that file and ends with the system's own error text.
TEST(History, MissingFile)
{
    Sandbox sb;
    sb.mkdir("repo/ZUBROOT");
    Result r = sb.run({"-d", sb.top() + "/repo", "history"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [history aborted]: cannot open history file: " + sb.top() +
                         "/repo/ZUBROOT/history: No such file or directory\n");
}

TEST(History, LineLimitIsTheFilesBlockSize)
{
    Sandbox sb;
    // Any content will do here: the file has to exist before stat can tell the block size of the
    // file system it lies on. The limit is taken from there, since it can differ from one machine
    // to the next.
    sb.write("repo/ZUBROOT/history", "x\n");
    struct stat st;
    ASSERT_EQ(stat((sb.top() + "/repo/ZUBROOT/history").c_str(), &st), 0);
    size_t block = static_cast<size_t>(st.st_blksize);
    // A record of block - 1 characters and its newline fill one block exactly.
    std::string head = "M659dde00|alice|~/w|proj|1.2|";
    // With a block of 4096 and a head of 29 characters this adds 4066 f's: 4095 characters, and
    // the newline makes 4096.
    std::string fits = head + std::string(block - 1 - head.size(), 'f');
    // One character more than fits, 4096 in the example, so the newline no longer has room in the
    // block.
    std::string too_long = head + std::string(block - head.size(), 'g');
    // Two such lines end exactly on a block boundary each, the second at the very end of the file.
    // A reader that mishandled a newline in the last byte of a block would lose or join records
    // here.
    sb.write("repo/ZUBROOT/history", fits + "\n" + fits + "\n");
    Result r = sb.run({"-d", sb.top() + "/repo", "history", "-e", "-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Sizes are compared instead of texts, which keeps a failure from printing thousands of f's.
    // Each expected line is the text before the file name, the f's, and the text after them.
    EXPECT_EQ(r.out.size(), 2 * (std::string("M 2024-01-10 00:00 +0000 alice 1.2 ").size() +
                                 block - 1 - head.size() + std::string(" proj == ~/w\n").size()));

    // One block's worth of characters is too many, whether the line ends
    // in the block after it or does not end there.
    for (const std::string &first : {head + "f.c", fits}) {
        sb.write("repo/ZUBROOT/history", first + "\n" + too_long + "\n" + fits + "\n");
        r = sb.run({"-d", sb.top() + "/repo", "history", "-e", "-a"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The message gives the block size as the limit for a line with its newline: 4096
        // characters and the newline are 4097, which is more than 4096.
        EXPECT_EQ(r.err, "zub [history aborted]: history line 2 too long (> " +
                             std::to_string(block) + ")\n");
    }
}

TEST(History, OptionErrors)
{
    // Shared by two cases: it follows the complaint about an unknown option, and it stands alone
    // when help is asked for.
    const std::string usage =
        "Usage: zub history [-report] [-flags] [-options args] [files...]\n\n"
        "   Reports:\n"
        "        -T              Produce report on all TAGs\n"
        "        -c              Committed (Modified) files\n"
        "        -o              Checked out modules\n"
        "        -m <module>     Look for specified module (repeatable)\n"
        "        -x [TOEFWUPCGMAR] Extract by record type\n"
        "        -e              Everything (same as -x, but all record types)\n"
        "   Flags:\n"
        "        -a              All users (Default is self)\n"
        "        -l              Last modified (committed or modified report)\n"
        "        -w              Working directory must match\n"
        "   Options:\n"
        "        -D <date>       Since date (Many formats)\n"
        "        -b <str>        Back to record with str in module/file/repos field\n"
        "        -f <file>       Specified file (same as command line) (repeatable)\n"
        "        -n <modulename> In module (repeatable)\n"
        "        -p <repos>      In repository (repeatable)\n"
        "        -r <rev/tag>    Since rev or tag (looks inside RCS files!)\n"
        "        -t <tag>        Since tag record placed in history file (by anyone).\n"
        "        -u <user>       For user name (repeatable)\n"
        "        -z <tz>         Output for time zone <tz> (e.g. -z -0700)\n";
    // Here the arguments include the command name, because -H is a global option and has to stand
    // before it. "-x M -x A" counts as two reports although the option is the same, and "MZ" is
    // refused for the Z alone, M being a valid type.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"history", "-c", "-o"},
         "zub [history aborted]: Only one report type allowed from: \"-Tcomxe\".\n"},
        {{"history", "-x", "M", "-x", "A"},
         "zub [history aborted]: Only one report type allowed from: \"-Tcomxe\".\n"},
        {{"history", "-x", "MZ"}, "zub [history aborted]: Z is not a valid report type\n"},
        {{"history", "-D", "not a date"},
         "zub [history aborted]: Can't parse date/time: not a date\n"},
        {{"history", "-k"}, "history: invalid option -- 'k'\n" + usage},
        {{"-H", "history"}, usage},
    };
    for (const auto &c : cases) {
        // Element 1 is the first option after the command, or the command itself in the -H case;
        // an entry needs at least two arguments for this.
        SCOPED_TRACE(c.args[1]);
        Sandbox sb;
        // A good history file is in place, so what stops the command can be nothing but its
        // options.
        sb.write("repo/ZUBROOT/history", day);
        std::vector<std::string> args = {"-d", sb.top() + "/repo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = sb.run(args);
        // Asking for help ends with 1 as well, and its text goes to standard error, so standard
        // output stays empty in the whole table.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Reporting changes nothing in the repository, so the global no-execute option must not suppress
// it.
TEST(History, NoexecStillReports)
{
    Sandbox sb;
    sb.write("repo/ZUBROOT/history", day);
    // The place of -n decides its meaning: before the command it is the global option and takes no
    // argument, after "history" it would take a module name.
    Result r = sb.run({"-n", "-d", sb.top() + "/repo", "history", "-T", "-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "T 2024-01-10 05:00 +0000 bob mod [REL2:A]\n");
}

} // namespace
