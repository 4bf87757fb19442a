// The history log in-process: the records the writer appends, the lines the
// reader parses, and writers racing on one file. The writer keeps per-process
// state (the working-directory prefix, logoff), so each writing case runs in
// a child process of its own.

#include "history.h"
#include "parseinfo.h"
#include "records.h"
#include "zub.h"
#include "testutil.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testutil::ChildResult;
using testutil::in_child;

// A writable array, assigned to program_name, which supplies the "zub:" at the start of the
// expected messages.
char prog[] = "zub";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;


// A final newline adds no empty element: "a\nb\n" gives two lines. Text after the last newline
// still counts as a line.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that itself contains the
    // pattern cannot loop. The pattern must not be empty.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// A scratch tree: TOP/repo/ZUBROOT/history (empty), TOP/home/u/w, TOP/other,
// TOP/home/user2 and the link TOP/link -> home/u.
class HistoryWriter : public ::testing::Test {
protected:
    testutil::TempDir scratch{"history_dir"};
    std::string top, repo, hist;

    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        // The path is resolved first, so the link made below is the only one in play. realpath
        // allocates its result when given a null buffer, hence the free.
        char *real = realpath(scratch.path().c_str(), nullptr);
        top = real;
        free(real);
        repo = top + "/repo";
        hist = repo + "/ZUBROOT/history";
        // Parents come before their children, since mkdir creates a single level.
        for (const char *d : {"/repo", "/repo/ZUBROOT", "/home", "/home/u", "/home/u/w", "/other",
                              "/home/user2"})
            ASSERT_EQ(mkdir((top + d).c_str(), 0755), 0) << d;
        ASSERT_EQ(symlink((top + "/home/u").c_str(), (top + "/link").c_str()), 0);
        // The file has to exist beforehand: the writer does not create a missing one but turns
        // logging off for the run.
        write_file(hist, "", 0666);
    }

    // In a child: the process state of a command run from cwd with home as
    // $HOME against the scratch repository.
    void become_command(const std::string &home, const std::string &cwd)
    {
        // Changes the environment, the working directory and globals, so it must run in a child
        // and not in the test process itself.
        program_name = prog;
        zub_cmd_name = nullptr;
        setenv("HOME", (top + "/" + home).c_str(), 1);
        // The child cannot report a failure through the test framework's assertions, so it leaves
        // with a status of its own, which the parent's check for 0 catches.
        if (chdir((top + "/" + cwd).c_str()) != 0)
            _exit(120);
        // Read after chdir, because the writer derives the directory field of its records from
        // this state.
        CurDir = xgetwd();
        current_parsed_root = local_zubroot(repo.c_str());
        // The flags are cleared here, so a case that wants noexec, logoff or really_quiet must set
        // it after calling this.
        logoff = noexec = trace = quiet = really_quiet = 0;
        // A null logHistory means no choice of letters, so each valid record type is written.
        logHistory = nullptr;
    }

    // The records of the history file without their time fields, checking
    // that each time lies in [from, to].
    std::vector<std::string> records(time_t from, time_t to)
    {
        std::vector<std::string> out;
        for (const std::string &line : lines_of(read_file(hist))) {
            // EXPECT and not ASSERT, as a fatal assertion cannot return from a function with a
            // result. The test below then skips short lines, so the substr calls stay in range.
            EXPECT_GE(line.size(), 10u) << line;
            if (line.size() < 10)
                continue;
            // A record opens with its type letter, then eight hexadecimal digits of time, then the
            // first bar at index 9. "M659dde00|u|~/w" therefore comes back as "M|u|~/w".
            std::string hex = line.substr(1, 8);
            EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
            time_t t = static_cast<time_t>(strtoul(hex.c_str(), nullptr, 16));
            EXPECT_GE(t, from);
            EXPECT_LE(t, to);
            out.push_back(line.substr(0, 1) + line.substr(9));
        }
        return out;
    }
};

struct WriteCase {
    const char *name;
    const char *home, *cwd; // relative to TOP
    char type;
    const char *update_dir, *revs, *file;
    const char *repository; // relative to the root, or NULL
    const char *expected;   // the record without its time; TOP and USER stand for themselves
};

TEST_F(HistoryWriter, RecordsAsStored)
{
    // The directory field is shortened when it ends like the repository field. "~/w/src" and
    // "proj/src" share "/src", which starts at offset 4 of the repository, so "~/w*4" is stored.
    // "~/w/sa" and "q/sa" share three characters and become "~/w*1". The two characters "/a" are
    // kept as they are, since a star and a digit would take just as much room.
    const WriteCase cases[] = {
        // ~/w/src shares "/src" with proj/src: the tail starts at offset 4.
        {"tail of four", "home/u", "home/u/w", 'M', "src", "1.2", "f.c", "proj/src",
         "M|USER|~/w*4|proj/src|1.2|f.c"},
        {"tail of one kept", "home/u", "home/u/w", 'U', "a", "1.1", "f.c", "proj/xa",
         "U|USER|~/w/a|proj/xa|1.1|f.c"},
        {"tail of two kept", "home/u", "home/u/w", 'P', "a", "1.1", "f.c", "p/a",
         "P|USER|~/w/a|p/a|1.1|f.c"},
        {"tail of three", "home/u", "home/u/w", 'G', "sa", "1.4", "f.c", "q/sa",
         "G|USER|~/w*1|q/sa|1.4|f.c"},
        {"whole repository is the tail", "home/u", "home/u/w", 'C', "proj/src", "1.3", "f.c",
         "proj/src", "C|USER|~/w/*0|proj/src|1.3|f.c"},
        {"tag: update_dir is the repository field", "home/u", "home/u/w", 'T', "A", "REL1", "mod",
         nullptr, "T|USER|~/w|A|REL1|mod"},
        {"release: no repository, no revisions", "home/u", "home/u/w", 'F', nullptr, nullptr, "w",
         nullptr, "F|USER|~/w|||w"},
        {"top of the root", "home/u", "home/u/w", 'O', "", "", "mod", "",
         "O|USER|~/w|||mod"},
        {"outside the home directory", "home/u", "other", 'O', "", "REL1", "mod", "proj/mod",
         "O|USER|TOP/other|proj/mod|REL1|mod"},
        {"home reached through a link", "link", "home/u/w", 'A', "", "1.1", "f.c", "proj",
         "A|USER|~/w|proj|1.1|f.c"},
        {"home is a prefix of another directory", "home/u", "home/user2", 'R', "", "1.2", "f.c",
         "proj", "R|USER|TOP/home/user2|proj|1.2|f.c"},
        // The blanks replace newlines before the tails are compared.
        {"newlines become blanks", "home/u", "home/u/w", 'M', "a\nb", "1.2\n", "f\n.c",
         "proj/a\nb", "M|USER|~/w*4|proj/a b|1.2 |f .c"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the comparison below can expect exactly one record.
        write_file(hist, "", 0666);
        // Taken before the child starts and again after it ends; the stored time must lie between
        // the two.
        time_t from = time(nullptr);
        ChildResult r = in_child([&] {
            become_command(c.home, c.cwd);
            std::string repository = c.repository ? repo + "/" + c.repository : "";
            // An empty repository stands for the root itself, passed without a trailing slash. It
            // is distinct from a null one, which is passed on as a null pointer.
            if (c.repository && !*c.repository)
                repository = repo;
            history_write(c.type, c.update_dir, c.revs, c.file,
                          c.repository ? repository.c_str() : nullptr);
        });
        time_t to = time(nullptr);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string expected = c.expected;
        replace_all(expected, "TOP", top);
        // The user name depends on who runs the tests, so it is filled in from the same call at
        // run time.
        replace_all(expected, "USER", getcaller());
        EXPECT_EQ(records(from, to), std::vector<std::string>{expected});
    }
}

TEST_F(HistoryWriter, ReaderRebuildsTheWorkingDirectory)
{
    write_file(hist, "M659dde00|u|~/w*4|proj/src|1.2|f.c\n", 0666);
    std::string line = lines_of(read_file(hist))[0];
    hrec hr;
    fill_hrec(line.data(), &hr);
    // dir holds what precedes the star and end the repository field from offset 4, so "~/w" and
    // "/src" join to the full directory.
    EXPECT_EQ(std::string(hr.dir) + hr.end, "~/w/src");
}

TEST_F(HistoryWriter, LogHistoryLettersChooseTheRecords)
{
    time_t from = time(nullptr);
    ChildResult r = in_child([&] {
        become_command("home/u", "home/u/w");
        // Of the eight types tried below, M and A alone appear in this string, so two records are
        // expected, in the order written.
        logHistory = xstrdup("TMAR");
        for (char type : {'U', 'P', 'G', 'C', 'W', 'O', 'M', 'A'})
            history_write(type, "", "1.1", "f.c", repo.c_str());
        // With the choice of letters lifted, the next two calls can be refused only because they
        // name no record type.
        logHistory = nullptr;
        history_write('X', "", "1.1", "f.c", repo.c_str()); // not a record type
        // The null character deserves its own check: strchr finds a string's terminator, so a
        // lookup done that way would take it for a valid letter.
        history_write('\0', "", "1.1", "f.c", repo.c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(from, time(nullptr)),
              (std::vector<std::string>{"M|" + std::string(getcaller()) + "|~/w||1.1|f.c",
                                        "A|" + std::string(getcaller()) + "|~/w||1.1|f.c"}));
}

TEST_F(HistoryWriter, MissingFileSilencesLoggingForTheRun)
{
    ASSERT_EQ(unlink(hist.c_str()), 0);
    ChildResult r = in_child([&] {
        become_command("home/u", "home/u/w");
        history_write('M', "", "1.1", "f.c", repo.c_str());
        // Finding no file must have set logoff; the exit status carries a failure to the parent.
        if (logoff != 1)
            _exit(3);
        // Even once the file is back, this run stays silent.
        write_file(hist, "", 0666);
        history_write('M', "", "1.2", "f.c", repo.c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Still empty, so the second call did not try the file again.
    EXPECT_EQ(read_file(hist), "");
}

TEST_F(HistoryWriter, NoexecAndLogoffWriteNothing)
{
    ChildResult r = in_child([&] {
        become_command("home/u", "home/u/w");
        noexec = trace = 1;
        history_write('M', "", "1.1", "f.c", repo.c_str());
    });
    EXPECT_EQ(r.status, 0);
    // With noexec the trace still names the file that would have been opened, while nothing is
    // written.
    EXPECT_EQ(r.err, " -> fopen(" + hist + ",a)\n");
    r = in_child([&] {
        become_command("home/u", "home/u/w");
        // logoff ends the call earlier than noexec does: even with trace on, no line about opening
        // the file appears.
        logoff = trace = 1; // the global -n
        history_write('M', "", "1.1", "f.c", repo.c_str());
    });
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(hist), "");
}

TEST_F(HistoryWriter, UnopenableFileWarnsUnlessVeryQuiet)
{
    ASSERT_EQ(unlink(hist.c_str()), 0);
    // A directory in the file's place makes the open fail even for root, whom permission bits
    // would not stop.
    ASSERT_EQ(mkdir(hist.c_str(), 0755), 0);
    for (int q : {0, 1}) {
        ChildResult r = in_child([&] {
            become_command("home/u", "home/u/w");
            really_quiet = q;
            history_write('M', "", "1.1", "f.c", repo.c_str());
        });
        // An unopenable file costs just a warning and the command goes on, unlike a failed write,
        // which ends it.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, q ? "" : "zub: warning: cannot write to history file " + hist +
                                      ": Is a directory\n");
    }
}

TEST_F(HistoryWriter, ShortWriteIsFatalAndLeavesWholeLines)
{
    // The limit holds for the child's captured stderr too, which stays far below it.
    std::string old;
    // Each line is 28 bytes long, so the file starts at 2800 bytes.
    for (int i = 0; i < 100; ++i)
        old += "M659dde00|u|~/w|proj|1.1|f" + std::to_string(i % 10) + "\n";
    write_file(hist, old, 0666);
    ChildResult r = in_child([&] {
        become_command("home/u", "home/u/w");
        // By default SIGXFSZ kills the process. Ignored, it lets the write come back short or
        // fail, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // Room for 11 more bytes, 2811 in all. The type, time and first bar alone take 10, so the
        // new record cannot fit whole.
        rlim_t room = old.size() + 11;
        struct rlimit rl = {room, room};
        setrlimit(RLIMIT_FSIZE, &rl);
        history_write('M', "", "1.1", "f.c", repo.c_str());
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: cannot write to history file: " + hist + "\n");
    // The file must match byte for byte, so no fragment of the new record may stay behind for the
    // next writer to append to.
    EXPECT_EQ(read_file(hist), old);
}

TEST_F(HistoryWriter, ConcurrentWritersLeaveWholeLines)
{
    constexpr int writers = 8, each = 100;
    // Flushed before forking, so that no child inherits buffered output that could come out a
    // second time.
    fflush(stdout);
    fflush(stderr);
    std::vector<pid_t> pids;
    for (int k = 0; k < writers; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            become_command("home/u", "home/u/w");
            for (int i = 0; i < each; ++i) {
                // Each name is unique across writers, as in "p3-17", so a lost, doubled or mixed
                // record can be told from the rest.
                std::string name = "p" + std::to_string(k) + "-" + std::to_string(i);
                history_write('M', "src", "1.1", name.c_str(), (repo + "/proj/src").c_str());
            }
            // _exit keeps the child from running on into the parent's checks and the remaining
            // tests.
            _exit(0);
        }
        pids.push_back(pid);
    }
    // The file is read only after the last writer has ended, and each one must have succeeded.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string text = read_file(hist);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::map<std::string, int> seen;
    std::vector<std::string> lines = lines_of(text);
    // 8 writers with 100 records each make 800 lines; a torn or merged record would usually change
    // this count.
    EXPECT_EQ(lines.size(), static_cast<size_t>(writers * each));
    for (std::string &line : lines) {
        hrec hr;
        fill_hrec(line.data(), &hr);
        // Checked before use, because building a string from a null pointer is undefined.
        ASSERT_TRUE(hr.file && hr.end) << line;
        EXPECT_EQ(std::string(hr.dir) + hr.end, "~/w/src");
        ++seen[hr.file];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(writers * each));
    // Together with the count of distinct names, this shows that each record arrived exactly once.
    for (auto &[name, n] : seen)
        EXPECT_EQ(n, 1) << name;
}

// ---- Parsing ----

std::string shown(const char *field)
{
    // Keeps a missing field apart from an empty one, and lets null pointers be compared as
    // strings.
    return field ? field : "<null>";
}

struct ParseCase {
    const char *name;
    const char *line;
    char type;
    const char *user, *dir, *repos, *rev, *file, *end, *mod;
    time_t date;
};

TEST(HistoryParse, Fields)
{
    const char *N = nullptr;
    // N marks a field the parser leaves null, "" one that is present but empty. A bad time leaves
    // the date at -1 and the later fields null. A bad offset costs only end. With "proj", four
    // characters long, offset 4 gives an empty end, while 5 lies beyond the field and gives null.
    // Records of types O and T also set mod from the file field.
    const ParseCase cases[] = {
        {"abbreviated", "M659dde00|alice|~/w*4|proj/src|1.2|f.c", 'M', "alice", "~/w", "proj/src",
         "1.2", "f.c", "/src", N, 0x659dde00},
        {"checkout names a module", "O659dde00|bob|~/w|proj/mod||mod", 'O', "bob", "~/w",
         "proj/mod", "", "mod", "", "mod", 0x659dde00},
        {"blanks skipped, extra field cut", "  T1| bob|~| A|REL2|mod|extra", 'T', "bob", "~", "A",
         "REL2", "mod", "", "mod", 1},
        {"five fields", "M659dde00|alice|~/w|proj|1.2", 'M', "alice", "~/w", "proj", "1.2", N, "",
         N, 0x659dde00},
        {"no bar after the time", "M659dde00 alice|~/w|proj|1.2|f.c", 'M', N, N, N, N, N, N, N, -1},
        {"no time", "M|alice|~/w|proj|1.2|f.c", 'M', N, N, N, N, N, N, N, -1},
        {"time too large", "M10000000000000000|alice|~/w|proj|1.2|f.c", 'M', N, N, N, N, N, N, N,
         -1},
        {"offset not hexadecimal", "M659dde00|alice|~/w*zz|proj|1.2|f.c", 'M', "alice", "~/w",
         "proj", "1.2", "f.c", N, N, 0x659dde00},
        {"offset with trailing text", "M659dde00|alice|~/w*2x|proj|1.2|f.c", 'M', "alice", "~/w",
         "proj", "1.2", "f.c", N, N, 0x659dde00},
        {"offset missing", "M659dde00|alice|~/w*|proj|1.2|f.c", 'M', "alice", "~/w", "proj", "1.2",
         "f.c", N, N, 0x659dde00},
        {"offset beyond the field", "M659dde00|alice|~/w*5|proj|1.2|f.c", 'M', "alice", "~/w",
         "proj", "1.2", "f.c", N, N, 0x659dde00},
        {"huge offset", "M659dde00|alice|~/w*ffffffffffffff|proj|1.2|f.c", 'M', "alice", "~/w",
         "proj", "1.2", "f.c", N, N, 0x659dde00},
        {"offset at the field's end", "M659dde00|alice|~/w*4|proj|1.2|f.c", 'M', "alice", "~/w",
         "proj", "1.2", "f.c", "", N, 0x659dde00},
        {"line ends after the starred directory", "M659dde00|alice|~/w*0", 'M', "alice", "~/w", N,
         N, N, N, N, 0x659dde00},
        {"empty line", "", '\0', N, N, N, N, N, N, N, -1},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past the line shows under the sanitizers.
        size_t len = strlen(c.line);
        auto line = std::make_unique<char[]>(len + 1);
        memcpy(line.get(), c.line, len + 1);
        hrec hr;
        fill_hrec(line.get(), &hr);
        ASSERT_NE(hr.type, nullptr);
        // The type is readable even for an empty line, where it is the terminator itself.
        EXPECT_EQ(hr.type[0], c.type);
        EXPECT_EQ(shown(hr.user), shown(c.user));
        EXPECT_EQ(shown(hr.dir), shown(c.dir));
        EXPECT_EQ(shown(hr.repos), shown(c.repos));
        EXPECT_EQ(shown(hr.rev), shown(c.rev));
        EXPECT_EQ(shown(hr.file), shown(c.file));
        EXPECT_EQ(shown(hr.end), shown(c.end));
        EXPECT_EQ(shown(hr.mod), shown(c.mod));
        EXPECT_EQ(hr.date, c.date);
    }
}

TEST(HistoryParse, LinesAreNumberedInOrder)
{
    char a[] = "M1|u|d|r|1.1|f", b[] = "garbage";
    hrec first, second;
    fill_hrec(a, &first);
    fill_hrec(b, &second);
    // The counter runs through the whole process, so only the difference is checked. The
    // unparsable second line takes a number too.
    EXPECT_EQ(second.idx, first.idx + 1);
}

TEST(HistoryParse, InvalidRecordIsReportedByLineNumber)
{
    program_name = prog;
    zub_cmd_name = nullptr;
    // Five fields parse, but the file name is missing, and that makes the record invalid for
    // selection.
    char line[] = "M659dde00|alice|~/w|proj|1.2";
    hrec hr;
    fill_hrec(line, &hr);
    // Starts at 1, so that the 0 expected below must come from select_hrec.
    int kept = 1;
    std::string err = err_of([&] { kept = select_hrec(&hr); });
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(err, "zub: warning: history line " + std::to_string(hr.idx) + " invalid\n");
}

TEST(HistoryParse, Within)
{
    EXPECT_EQ(within("b", "abc"), 1);
    EXPECT_EQ(within("abc", "abc"), 1);
    // The first argument is sought in the second. An empty string is found in any text, while a
    // null on either side counts as not found.
    EXPECT_EQ(within("", "abc"), 1);
    EXPECT_EQ(within("abd", "abc"), 0);
    EXPECT_EQ(within("abcd", "abc"), 0);
    EXPECT_EQ(within(nullptr, "abc"), 0);
    EXPECT_EQ(within("a", nullptr), 0);
}

TEST(HistoryParse, SaveFileNeedsADirectoryOrAName)
{
    program_name = prog;
    zub_cmd_name = nullptr;
    // Empty strings and null pointers are treated alike: with neither a directory nor a file name
    // there is nothing to save.
    EXPECT_EQ(err_of([] { save_file("", "", nullptr); }), "zub: save_file: null dir and file name\n");
    EXPECT_EQ(err_of([] { save_file(nullptr, nullptr, nullptr); }),
              "zub: save_file: null dir and file name\n");
}

// Local time is the process's zone, which the command-line harness keeps at
// UTC; here the child sets its own.
TEST_F(HistoryWriter, LocalTimeZoneReport)
{
    // 2024-01-10 05:00 UTC
    write_file(hist, "T659e2450|bob|~|A|REL2|mod\n", 0666);
    // A child again, since the time zone and the options that history sets would otherwise carry
    // over into later tests.
    ChildResult r = in_child([&] {
        become_command("home/u", "home/u/w");
        // In this POSIX form the number counts hours west of UTC, so XST is five hours behind and
        // the record's 05:00 is shown as 00:00 on the same day.
        setenv("TZ", "XST5", 1);
        // Makes the C library take up the changed TZ.
        tzset();
        std::vector<std::string> words = {"history", "-T", "-a", "-z", "lT"};
        std::vector<char *> argv = testutil::argv_of(words);
        history(static_cast<int>(words.size()), argv.data());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "T 2024-01-10 00:00 lT bob mod [REL2:A]\n");
}

} // namespace
