// What the client tells a server of its working copy, byte for byte, as a
// scripted server records it: arguments, the Directory of each directory
// walked with its Sticky and Static-directory companions, each file's
// Entry with Unchanged, Is-modified or its contents, unknown files, import's
// uploads and stored edit notifications, and the names that can't be sent.
//
// The working copy is checked out from a local repository and then pointed
// at the scripted server, whose repository directory is the same.

#include "fake_server.h"
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using zubtest::FakeServer;
using zubtest::Result;
using zubtest::Sandbox;

namespace {

namespace fs = std::filesystem;

// The number and the text below are the same instant and must change together: the conflict tests
// write the text into Entries and give the number to the file, and the two have to compare equal.
constexpr time_t JAN10 = 1704844800; // 2024-01-10 00:00:00 UTC
const char JAN10_TEXT[] = "Wed Jan 10 00:00:00 2024";

// One connection's script: wait for a request, then answer it. "!valid-requests" alone offers the
// full list; a "-Name" after it takes that request out, which is how the tests play a server that
// lacks it.
const char SERVE_UPDATE[] = "> valid-requests\n!valid-requests\n> update\nok\n";

// Fixture with a working copy "wc" of module proj: a.txt and b.txt at the top and c.txt in sub. A
// test changes the copy, scripts the server, runs one command and compares sent() with a text
// built from the small request builders below. Order matters in these texts, because a file's
// requests apply to the Directory sent last.
class ClientRequests : public ::testing::Test {
protected:
    Sandbox sb;
    FakeServer server{sb};
    // Computed from sb, so it has to stay below it. The scripted server's root uses the same path,
    // so the repository paths stored in the copy also fit the requests.
    std::string repo = sb.top() + "/repo";

    void SetUp() override
    {
        sb.chdir(".");
        // init, import and checkout all run on the plain path, without a server. The copy is
        // redirected only at the end, so none of this set-up reaches the server's log.
        Result r = sb.run({"-d", repo, "init"});
        ASSERT_EQ(r.status, 0) << r.err;
        sb.write("src/a.txt", "alpha\n");
        sb.write("src/b.txt", "beta\n");
        sb.write("src/sub/c.txt", "gamma\n");
        r = zubtest::import_tree(sb, repo, "src", "proj");
        ASSERT_EQ(r.status, 0) << r.err;
        r = zubtest::checkout(sb, repo, "proj", "wc");
        ASSERT_EQ(r.status, 0) << r.err;
        point_at_server("wc");
    }

    // Every ZUB/Root below dir names the scripted server.
    void point_at_server(const std::string &dir)
    {
        // Matches on the parent directory too, so a user's file called Root is left alone. It
        // rewrites each nested directory, including one that belongs to another repository.
        for (const auto &e : fs::recursive_directory_iterator(sb.top() + "/" + dir))
            if (e.path().filename() == "Root" && e.path().parent_path().filename() == "ZUB")
                sb.write(e.path().string(), server.root(repo) + "\n");
    }

    // A working file with new text, mode 0644 and a time its entry does not have.
    void modify(const std::string &rel, const std::string &text, time_t t = JAN10)
    {
        // The order counts: writing sets the modification time to now, so the time has to be set
        // last. The fixed mode keeps the mode line of a Modified request the same under any umask.
        sb.write("wc/" + rel, text);
        chmod_in_wc(rel, 0644);
        set_time(rel, t);
    }
    void chmod_in_wc(const std::string &rel, mode_t mode)
    {
        ::chmod((sb.top() + "/wc/" + rel).c_str(), mode);
    }
    void set_time(const std::string &rel, time_t t)
    {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        // With AT_SYMLINK_NOFOLLOW a link would get the time itself, not the file it points to.
        utimensat(AT_FDCWD, (sb.top() + "/wc/" + rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
    // Replaces the timestamp field of file's line in dir's ZUB/Entries.
    void set_entry_time(const std::string &dir, const std::string &file, const std::string &ts)
    {
        // An empty dir means the top of the copy.
        std::string path = "wc/" + (dir.empty() ? "" : dir + "/") + "ZUB/Entries";
        std::string text = sb.read(path);
        std::string head = "/" + file + "/";
        size_t at = text.find(head);
        // A fatal assertion leaves this helper only; the test that called it goes on.
        ASSERT_NE(at, std::string::npos) << text;
        size_t rev_end = text.find('/', at + head.size());
        size_t ts_end = text.find('/', rev_end + 1);
        text.replace(rev_end + 1, ts_end - rev_end - 1, ts);
        sb.write(path, text);
    }

    // What Sandbox::write does for the files it makes, for a link.
    static void give_to_test_account(const std::string &path)
    {
        // Only root can give files away, and only under root would the link belong to another
        // account than the other test files.
        if (geteuid() != 0)
            return;
        struct passwd *pw = getpwnam(ZUB_TEST_USER);
        ASSERT_NE(pw, nullptr);
        // lchown changes the link itself. chown would follow it and try to change the owner of the
        // target, here a kernel file.
        ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
    }

    // What the client sent after the start-up dialogue.
    std::string sent()
    {
        // Meant for a log that holds a single connection: a test that runs several cases empties
        // the log before each.
        std::string log = server.log();
        std::string startup = zubtest::startup_requests(repo);
        EXPECT_EQ(log.substr(0, startup.size()), startup);
        // A log shorter than the start-up text is returned whole, because substr would throw when
        // its start lies past the end. The mismatch has already been recorded above, and the
        // caller's comparison then shows what did arrive.
        return log.size() >= startup.size() ? log.substr(startup.size()) : log;
    }

    Result in_wc(const std::vector<std::string> &args, const std::string &dir = "wc")
    {
        return zubtest::run_in(sb, dir, args);
    }

    // A Directory request has two lines: the directory as seen from where the command runs, then
    // its absolute path in the repository.
    std::string dir_request(const std::string &update_dir, const std::string &module_dir)
    {
        return "Directory " + update_dir + "\n" + repo + "/" + module_dir + "\n";
    }
    std::string top() { return dir_request(".", "proj"); }
    std::string sub() { return dir_request("sub", "proj/sub"); }
    static std::string entry(const std::string &name, const std::string &conflict = "")
    {
        return "Entry /" + name + "/1.1.1.1/" + conflict + "//\n";
    }
    static std::string unchanged(const std::string &name)
    {
        return entry(name) + "Unchanged " + name + "\n";
    }
    static std::string modified(const std::string &name, const std::string &text,
                                const std::string &mode = "u=rw,g=r,o=r")
    {
        // The size counts the bytes that follow, and nothing is added after them: for "v\n" the
        // request ends in "2\nv\n". A file without a final newline would run straight into the
        // next request.
        return "Modified " + name + "\n" + mode + "\n" + std::to_string(text.size()) + "\n" + text;
    }
};

// ---- Arguments ----

TEST_F(ClientRequests, ATwoLineArgumentContinuesOnArgumentx)
{
    modify("a.txt", "alpha changed\n");
    // The request for commit is called ci, so the script has to wait for that name.
    server.script("> valid-requests\n!valid-requests\n> ci\nok\n");
    Result r = in_wc({"commit", "-m", "first line\nsecond line", "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // "--" closes the options, so names that follow can't be taken for options. The file is named
    // twice: first with its state under its Directory, then as an Argument after all the states.
    EXPECT_EQ(sent(), "Argument -m\nArgument first line\nArgumentx second line\n"
                      "Argument --\n" +
                          top() + entry("a.txt") + modified("a.txt", "alpha changed\n") +
                          "Argument a.txt\nci\n");
}

// ---- The walk of a working copy ----

TEST_F(ClientRequests, UpdateWalksEveryDirectoryAndReturnsToTheTop)
{
    server.script(SERVE_UPDATE);
    Result r = in_wc({"update"});
    zubtest::expect_ok(r);
    // One Directory for both files of the top; the top again at the end,
    // since the command's request applies there.
    EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + unchanged("a.txt") +
                          unchanged("b.txt") + sub() + unchanged("c.txt") + top() + "update\n");
}

TEST_F(ClientRequests, MissingModifiedAndUnknownFiles)
{
    ::unlink((sb.top() + "/wc/b.txt").c_str());
    modify("sub/c.txt", "gamma changed\n");
    sb.write("wc/new.txt", "new\n");
    sb.write("wc/sub/other.txt", "other\n");
    // A directory the working copy does not know is not entered.
    sb.write("wc/plain/p.txt", "p\n");
    server.script(SERVE_UPDATE);
    Result r = in_wc({"update"});
    zubtest::expect_ok(r);
    // A known file that is missing gets its Entry with nothing after it, and that is how the
    // server learns of the loss. Unknown names follow the known files of their directory, and
    // before the walk goes down to sub. For plain only the directory's name is sent; p.txt inside
    // it is not mentioned.
    EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + unchanged("a.txt") + entry("b.txt") +
                          "Questionable new.txt\nQuestionable plain\n" + sub() + entry("c.txt") +
                          modified("c.txt", "gamma changed\n") + "Questionable other.txt\n" +
                          top() + "update\n");
}

TEST_F(ClientRequests, UnknownFilesAreReportedHereWhenTheServerCannotJudge)
{
    sb.write("wc/new.txt", "new\n");
    sb.write("wc/sub/other.txt", "other\n");
    // Takes Questionable out of the server's list, so the client has to report unknown files to
    // the user itself.
    server.script("> valid-requests\n!valid-requests -Questionable\n> update\nok\n");
    Result r = in_wc({"update"});
    // The user sees the path from the top, "sub/other.txt", where a Questionable request would
    // carry only "other.txt", since its Directory gives the rest.
    zubtest::expect_ok(r, "? new.txt\n? sub/other.txt\n");
    EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + unchanged("a.txt") +
                          unchanged("b.txt") + sub() + unchanged("c.txt") + top() + "update\n");
}

// The conflict mark equals the file's time: the file is as the merge left
// it. Whether that counts as unchanged depends on the server and command.
struct ConflictCase {
    const char *name;
    // Whether the file's time equals the one recorded after the "+" in Entries.
    bool mark_matches;
    // Whether the server offers the Empty-conflicts request.
    bool empty_conflicts;
    const char *command;
    // The expected result: Unchanged if true, the full contents if false.
    bool sent_unchanged;
};

// GoogleTest finds this by argument-dependent lookup and so prints the case's name instead of its
// raw bytes; it has to stay in the namespace of ConflictCase.
void PrintTo(const ConflictCase &c, std::ostream *os) { *os << c.name; }

class ConflictMark : public ClientRequests, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictMark, DecidesBetweenUnchangedAndContents)
{
    const ConflictCase &c = GetParam();
    // The time after the "+" is that of the file as the merge wrote it, so the field becomes
    // "Result of merge+Wed Jan 10 00:00:00 2024".
    set_entry_time("", "a.txt", std::string("Result of merge+") + JAN10_TEXT);
    // A minute's difference is enough to make the file count as edited since the merge.
    modify("a.txt", "merged\n", c.mark_matches ? JAN10 : JAN10 + 60);
    std::string script = "> valid-requests\n!valid-requests";
    if (!c.empty_conflicts)
        script += " -Empty-conflicts";
    script += std::string("\n> ") + c.command + "\nok\n";
    server.script(script);
    Result r = in_wc({c.command, "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;

    // The mark tells the server the comparison's result without a time: "+=" if the file is as the
    // merge left it, "+modified" if not. It depends on the times alone, so it is "+=" even where
    // the contents have to follow.
    std::string a = entry("a.txt", c.mark_matches ? "+=" : "+modified");
    a += c.sent_unchanged ? std::string("Unchanged a.txt\n") : modified("a.txt", "merged\n");
    // The client adds -u to update by itself; diff gets no such option.
    std::string args = std::string(c.command) == "update" ? "Argument -u\nArgument --\n"
                                                          : "Argument --\n";
    EXPECT_EQ(sent(), args + top() + a + "Argument a.txt\n" + c.command + "\n");
}

// Each later row differs from the first in a single factor: the server's list, the command or the
// time. Only the first combination allows Unchanged. The names become part of the test names, so
// they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictMark,
    ::testing::Values(ConflictCase{"UpdateWithEmptyConflicts", true, true, "update", true},
                      ConflictCase{"UpdateWithoutEmptyConflicts", true, false, "update", false},
                      ConflictCase{"DiffAlwaysSendsIt", true, true, "diff", false},
                      ConflictCase{"ChangedSinceTheMerge", false, true, "update", false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(ClientRequests, ForcedCommitSendsUnchangedFilesWhole)
{
    server.script("> valid-requests\n!valid-requests\n> ci\nok\n");
    // Fixes the mode line expected below. chmod leaves the modification time alone, so the file
    // still counts as unchanged and only -f can be why its contents are sent.
    chmod_in_wc("a.txt", 0644);
    Result r = in_wc({"commit", "-f", "-m", "again", "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // -f also makes the commit local.
    EXPECT_EQ(sent(), "Argument -m\nArgument again\nArgument -l\nArgument -f\nArgument --\n" +
                          top() +
                          entry("a.txt") + modified("a.txt", "alpha\n") + "Argument a.txt\nci\n");
}

TEST_F(ClientRequests, UpdateCleanAsksWithoutContentsAndBacksUp)
{
    modify("a.txt", "mine\n");
    server.script(SERVE_UPDATE);
    // Is-modified stands where the contents would be: the server needs to know that the file
    // differs, but the text is to be thrown away and is not uploaded.
    Result r = in_wc({"update", "-C", "a.txt"});
    zubtest::expect_ok(r, "(Locally modified a.txt moved to .#a.txt.1.1.1.1)\n");
    EXPECT_EQ(sent(), "Argument -C\nArgument -u\nArgument --\n" + top() + entry("a.txt") +
                          "Is-modified a.txt\nArgument a.txt\nupdate\n");
    // The client makes the backup on its own, as the script answers with a bare ok. The revision
    // in the backup's name comes from the file's entry.
    EXPECT_EQ(sb.read("wc/.#a.txt.1.1.1.1"), "mine\n");
}

TEST_F(ClientRequests, UnderNoExecADirectoryToBuildIsAnnouncedEmpty)
{
    // An ordinary directory without a ZUB of its own, which update -d would have to turn into a
    // working directory.
    sb.mkdir("wc/plain");
    server.script(SERVE_UPDATE);
    Result r = in_wc({"-n", "update", "-d", "plain"});
    EXPECT_EQ(r.status, 0) << r.err;
    // There is no ZUB/Repository to read for plain, and -n forbids making one, so its repository
    // path is the parent's with the name added: proj/plain. No file states follow it. The -n
    // itself is passed on to the server too.
    EXPECT_EQ(sent(), "Global_option -n\nArgument -d\nArgument -u\nArgument --\n" +
                          dir_request("plain", "proj/plain") + top() + "Argument plain\nupdate\n");
}

// ---- Directory companions ----

TEST_F(ClientRequests, StickyAndStaticDirectoryFollowTheirDirectory)
{
    sb.write("wc/ZUB/Tag", "Tbranch\n");
    sb.write("wc/sub/ZUB/Tag", "Nrel"); // no newline: one is added
    // Left empty, because it is the file's presence that counts.
    sb.write("wc/sub/ZUB/Entries.Static", "");
    server.script(SERVE_UPDATE);
    Result r = in_wc({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text of the Tag file is sent as it stands after "Sticky ". Companions belong to the
    // Directory before them, so returning to the top repeats its Sticky line; without it the
    // update itself would run with no sticky tag. Static-directory comes ahead of Sticky.
    EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + "Sticky Tbranch\n" +
                          unchanged("a.txt") + unchanged("b.txt") + sub() +
                          "Static-directory\nSticky Nrel\n" + unchanged("c.txt") + top() +
                          "Sticky Tbranch\nupdate\n");
}

TEST_F(ClientRequests, CompanionsAreLeftOutForAServerWithoutThem)
{
    sb.write("wc/ZUB/Tag", "Tbranch\n");
    sb.write("wc/sub/ZUB/Entries.Static", "");
    // Unlike Max-dotdot, whose absence stops the command, these two are dropped without a message
    // and the rest of the walk is the same as for a plain copy.
    server.script(
        "> valid-requests\n!valid-requests -Sticky -Static-directory\n> update\nok\n");
    Result r = in_wc({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + unchanged("a.txt") +
                          unchanged("b.txt") + sub() + unchanged("c.txt") + top() + "update\n");
}

// ---- Arguments above the working directory ----

TEST_F(ClientRequests, AnArgumentThatClimbsSendsMaxDotdotFirst)
{
    server.script(SERVE_UPDATE);
    Result r = in_wc({"update", "../a.txt"}, "wc/sub");
    EXPECT_EQ(r.status, 0) << r.err;
    // The level count has to reach the server before the first Directory that holds a "..". The
    // closing "Directory ." gives the bare repository path, not proj/sub, and the argument keeps
    // the form in which it was typed.
    EXPECT_EQ(sent(), "Argument -u\nArgument --\nMax-dotdot 1\n" + dir_request("..", "proj") +
                          unchanged("a.txt") + "Directory .\n" + repo +
                          "\nArgument ../a.txt\nupdate\n");
}

TEST_F(ClientRequests, AServerWithoutMaxDotdotStopsTheCommand)
{
    server.script("> valid-requests\n!valid-requests -Max-dotdot\n> update\nok\n");
    Result r = in_wc({"update", "../a.txt"}, "wc/sub");
    zubtest::expect_fails(r, "zub [update aborted]: backreference in path (`..') not supported "
                             "by old (pre-Max-dotdot) servers\n");
    // The command stops before the first Directory goes out, so the server is told nothing of the
    // working copy.
    EXPECT_EQ(server.log().find("Directory"), std::string::npos) << server.log();
}

// ---- Arguments of another root ----

TEST_F(ClientRequests, EachRootHearsOnlyOfItsOwnArguments)
{
    std::string repo2 = sb.top() + "/repo2";
    ASSERT_EQ(sb.run({"-d", repo2, "init"}).status, 0);
    sb.write("src2/x.txt", "x\n");
    ASSERT_EQ(zubtest::import_tree(sb, repo2, "src2", "oth").status, 0);
    // Makes wc/other, a working copy of the second repository inside the first one.
    ASSERT_EQ(in_wc({"-d", repo2, "checkout", "-d", "other", "oth"}).status, 0);
    point_at_server("wc");
    // Must come after point_at_server, which has just written the first repository's root into
    // this directory as well.
    sb.write("wc/other/ZUB/Root", server.root(repo2) + "\n");

    // Files, then the directories that hold them.
    const std::vector<std::string> cases[] = {{"sub/c.txt", "other/x.txt"}, {"sub", "other"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        sb.write("fake/log", "");
        // The connection count is kept apart from the log and has to be cleared with it, or the
        // second case would find 4 instead of 2.
        sb.write("fake/log.count", "0");
        server.script(SERVE_UPDATE);
        Result r = in_wc({"update", args[0], args[1]});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(server.connections(), 2);
        // Each root gets a connection with its own start-up, and the script is played once for
        // each. The options are repeated for both, but the names and file states go only to the
        // server they belong to. The first dialogue closes with the top of proj, the second with
        // the bare path of repo2.
        EXPECT_EQ(server.log(),
                  zubtest::startup_requests(repo) + "Argument -u\nArgument --\n" + sub() +
                      unchanged("c.txt") + top() + "Argument " + args[0] + "\nupdate\n" +
                      zubtest::startup_requests(repo2) + "Argument -u\nArgument --\n" +
                      "Directory other\n" + repo2 + "/oth\n" + unchanged("x.txt") +
                      "Directory .\n" + repo2 + "\nArgument " + args[1] + "\nupdate\n");
    }
}

// ---- Keyword options of new files ----

TEST_F(ClientRequests, ANewFileTakesItsKeywordOptionFromTheDirectorysWrappers)
{
    // Gives files that end in .bin the keyword option -kb.
    sb.write("wc/.zubwrappers", "*.bin -k 'b'\n");
    sb.write("wc/pic.bin", "\x01\x02");
    // The server is asked for its own wrappers first and answers with none, so the option can only
    // come from the file in the directory.
    server.script("> valid-requests\n!valid-requests\n> wrapper-sendme-rcsOptions\nok\n"
                  "> add\nok\n");
    Result r = in_wc({"add", "pic.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The wrapper request needs its answer before the file can be described, so it precedes even
    // the options. A new file has no Entry; Kopt comes first and applies to the file named next.
    // add sends Is-modified and not the contents.
    EXPECT_EQ(sent(), "wrapper-sendme-rcsOptions\nArgument --\n" + top() +
                          "Kopt -kb\nIs-modified pic.bin\nArgument pic.bin\nadd\n");
}

// ---- Compressed file contents ----

TEST_F(ClientRequests, FilesAbove100BytesGoCompressedWithoutAStream)
{
    // With the newline added below, the first text is exactly 100 bytes and the second 101: the
    // two sides of the limit.
    std::string hundred(99, 'x'), hundred_one(100, 'y');
    hundred += '\n';
    hundred_one += '\n';
    modify("a.txt", hundred);
    modify("b.txt", hundred_one);
    // Without Gzip-stream the client can't compress the whole connection, so -z makes it ask for
    // gzip-file-contents and compress file by file.
    server.script(
        "> valid-requests\n!valid-requests -Gzip-stream\n> gzip-file-contents\n> ci\nok\n");
    Result r = in_wc({"-z", "6", "commit", "-m", "x", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 0) << r.err;

    std::string log = server.log();
    std::string startup = zubtest::startup_requests(repo) + "gzip-file-contents 6\n";
    ASSERT_EQ(log.substr(0, startup.size()), startup);
    std::string rest = log.substr(startup.size());
    // The 100 byte file goes as plain text with its plain size. For the other, the size line
    // starts with "z", which marks the contents as compressed; the text stops there, as the number
    // after it depends on the compressor.
    std::string before = "Argument -m\nArgument x\nArgument --\n" + top() + entry("a.txt") +
                         modified("a.txt", hundred) + entry("b.txt") +
                         "Modified b.txt\nu=rw,g=r,o=r\nz";
    ASSERT_EQ(rest.substr(0, before.size()), before);
    rest = rest.substr(before.size());
    size_t nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // Counts the compressed bytes, so it is also the length of the member to cut out.
    size_t size = std::stoul(rest.substr(0, nl));
    std::string member = rest.substr(nl + 1, size);
    // The next request has to start right where the size says the member ends, so a wrong count
    // fails here.
    EXPECT_EQ(rest.substr(nl + 1 + size), "Argument a.txt\nArgument b.txt\nci\n");
    sb.write("member.gz", member);
    int status = -1;
    // The compressed bytes may differ between compressors, so the test unpacks them and compares
    // the result with the original 101 bytes.
    EXPECT_EQ(zubtest::shell_output("gzip -dc " + sb.top() + "/member.gz", &status), hundred_one);
    EXPECT_EQ(status, 0);
}

// ---- Files whose size changes while they are read ----

TEST_F(ClientRequests, TheSizeLineCountsWhatWasReadUpToTheExaminedSize)
{
    // Kernel files: one examined as empty that reads as text, one examined
    // as a page that reads shorter.
    struct Case {
        const char *target;
        // Whether the file's text is expected to arrive. The first target is examined as empty, so
        // an empty body with size 0 must be sent although reading it would give text.
        bool whole;
    } cases[] = {{"/proc/self/status", false}, {"/sys/devices/system/cpu/online", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // Not each system has these files; a case without its target is passed over.
        if (!fs::exists(c.target))
            continue;
        struct stat st;
        ASSERT_EQ(::stat(c.target, &st), 0);
        std::string text = c.whole ? sb.read(c.target) : "";
        // Checks what the case rests on: the second file has to read shorter than its examined
        // size, or it would not show that the size line counts the bytes read.
        ASSERT_LT(text.size(), static_cast<size_t>(st.st_size) + (c.whole ? 0 : 1));
        std::string link = sb.top() + "/wc/b.txt";
        ::unlink(link.c_str());
        // The link takes the place of the checked out b.txt. The client follows it and describes
        // the target, as the read-only mode in the expected request shows.
        ASSERT_EQ(::symlink(c.target, link.c_str()), 0);
        give_to_test_account(link);
        sb.write("fake/log", "");
        server.script(SERVE_UPDATE);
        Result r = in_wc({"update", "b.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + entry("b.txt") +
                              modified("b.txt", text, "u=r,g=r,o=r") + "Argument b.txt\nupdate\n");
    }
}

// ---- Names that cannot travel in a request line ----

TEST_F(ClientRequests, AnUnknownFileWithANewlineIsReportedHere)
{
    sb.write("wc/bad\nname", "x\n");
    server.script(SERVE_UPDATE);
    Result r = in_wc({"update"});
    // A Questionable line would be cut in two by the newline, and the server would take "name" for
    // a request. The client prints the name itself and the command still succeeds.
    zubtest::expect_ok(r, "? bad\nname\n");
    EXPECT_EQ(sent(), "Argument -u\nArgument --\n" + top() + unchanged("a.txt") +
                          unchanged("b.txt") + sub() + unchanged("c.txt") + top() + "update\n");
}

TEST_F(ClientRequests, ANamedFileWithANewlineIsRefused)
{
    sb.write("wc/bad\nname", "x\n");
    server.script(SERVE_UPDATE);
    // Here the user asks for the file by name, so it can't be left out with a note as in the walk:
    // the command stops.
    Result r = in_wc({"update", "bad\nname"});
    zubtest::expect_fails(
        r, "zub [update aborted]: cannot send `bad\nname' to the server: its name contains a "
           "newline\n");
    // Other requests may already have gone out; what matters is that the file's contents have not.
    EXPECT_EQ(server.log().find("Modified"), std::string::npos) << server.log();
}

TEST_F(ClientRequests, ADirectoryWithANewlineIsRefused)
{
    // The directory takes its ZUB along, so under the new name it is still a working directory
    // that the client would walk.
    fs::rename(sb.top() + "/wc/sub", sb.top() + "/wc/s\nb");
    server.script(SERVE_UPDATE);
    Result r = in_wc({"update", "s\nb"});
    zubtest::expect_fails(
        r, "zub [update aborted]: cannot send `s\nb' to the server: its name contains a "
           "newline\n");
    // "Directory s" is how the request would begin if the name were cut at its newline.
    EXPECT_EQ(server.log().find("Directory s"), std::string::npos) << server.log();
}

// ---- Stored edit notifications ----

TEST_F(ClientRequests, StoredNotificationsGoBeforeTheDirectorysFiles)
{
    struct Case {
        const char *journal;
    } cases[] = {{"Ea.txt\tWed Jan 10 00:00:00 2024 GMT\thost\t/w\tEUC\n"},
                 // Its last line lost the newline.
                 {"Ea.txt\tWed Jan 10 00:00:00 2024 GMT\thost\t/w\tEUC"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.journal);
        // A journal line starts with the type letter joined to the file name. In the request the
        // two are parted: "Ea.txt<tab>Wed..." becomes "Notify a.txt", then "E<tab>Wed...".
        sb.write("wc/ZUB/Notify", c.journal);
        sb.write("fake/log", "");
        server.script(SERVE_UPDATE);
        // With -l the walk stays in the top directory. The top is then still the current Directory
        // at the end, so it isn't sent again before update.
        Result r = in_wc({"update", "-l"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Both journals must give the same bytes. If the lost newline were not put back, the
        // "Entry" of a.txt would be glued to the end of the notification.
        EXPECT_EQ(sent(), "Argument -l\nArgument -u\nArgument --\n" + top() +
                              "Notify a.txt\nE\tWed Jan 10 00:00:00 2024 GMT\thost\t/w\tEUC\n" +
                              unchanged("a.txt") + unchanged("b.txt") + "update\n");
    }
}

// ---- Module expansion ----

TEST_F(ClientRequests, CheckoutOverAWorkingCopySendsItsStateAfterTheExpansion)
{
    server.script("> valid-requests\n!valid-requests\n> expand-modules\n"
                  "Module-expansion proj\nok\n> co\nok\n");
    // Runs above the working copy, so the local names in the requests are "wc" and "wc/sub".
    Result r = sb.run({"-d", server.root(repo), "checkout", "-d", "wc", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string root_dir = "Directory .\n" + repo + "\n";
    // Two commands on one connection. expand-modules uses up the Argument sent before it, so the
    // arguments are sent again in full for co. The module's answer tells the client which
    // directories to look for, so the states of wc can only come after it. Each command is
    // preceded by the root directory as its Directory.
    EXPECT_EQ(sent(), "Argument proj\n" + root_dir + "expand-modules\n" +
                          "Argument -d\nArgument wc\nArgument --\nArgument proj\n" +
                          dir_request("wc", "proj") + unchanged("a.txt") + unchanged("b.txt") +
                          dir_request("wc/sub", "proj/sub") + unchanged("c.txt") + root_dir +
                          "co\n");
}

// ---- Import ----

TEST_F(ClientRequests, ImportSendsEachFileWithItsDirectoryOptionAndTime)
{
    sb.write("vendor/v.txt", "v\n");
    sb.write("vendor/deep/w.txt", "w\n");
    // Mode and time both appear in the requests, so they are fixed here for the exact comparison.
    for (const char *rel : {"vendor/v.txt", "vendor/deep/w.txt"}) {
        std::string path = sb.top() + "/" + rel;
        ::chmod(path.c_str(), 0644);
        struct timespec ts[2] = {{JAN10, 0}, {JAN10, 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
    // As with add, the server's wrappers are asked for before any file is sent.
    server.script("> valid-requests\n!valid-requests\n> wrapper-sendme-rcsOptions\nok\n"
                  "> import\nok\n");
    Result r = zubtest::run_in(sb, "vendor", {"-d", server.root(repo), "import", "-d", "-kb",
                                              "-m", "drop", "vend", "vtag", "rtag"});
    EXPECT_EQ(r.status, 0) << r.err;

    std::string log = server.log();
    std::string startup = zubtest::startup_requests(repo) + "wrapper-sendme-rcsOptions\n";
    ASSERT_EQ(log.substr(0, startup.size()), startup);
    // JAN10 written in UTC; import's -d makes the client send each file's own time.
    std::string file_time = "Checkin-time 10 Jan 2024 00:00:00 -0000\n";
    // An imported file has no Entry, as there is no working copy. Its option and time come first
    // and apply to the Modified that follows. The repository paths are built from the argument
    // vend and the directory's place below the start: deep becomes vend/deep. The branch 1.1.1 is
    // sent although the command line names none.
    EXPECT_EQ(log.substr(startup.size()),
              // The message gains its final newline: an empty Argumentx.
              "Argument -b\nArgument 1.1.1\nArgument -m\nArgument drop\nArgumentx \n"
              "Argument -k\nArgument b\n"
              "Argument vend\nArgument vtag\nArgument rtag\n" +
                  dir_request(".", "vend") + "Kopt -kb\n" + file_time +
                  modified("v.txt", "v\n") + dir_request("deep", "vend/deep") + "Kopt -kb\n" +
                  file_time + modified("w.txt", "w\n") + dir_request(".", "vend") + "import\n");
}

} // namespace

TEST_F(ClientRequests, CommitReportsAnUnknownFileWithANewlineItself)
{
    // One name that can't travel and one that can, so that the test shows them being treated apart
    // within a single walk.
    sb.write("wc/bad\nname", "x\n");
    sb.write("wc/odd", "y\n");
    modify("a.txt", "changed\n");
    server.script("> valid-requests\n!valid-requests\n> ci\nok\n");
    // Without file names the commit walks the whole copy, and that is how it meets the unknown
    // files.
    Result r = in_wc({"commit", "-m", "m"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "? bad\nname\n");
    std::string s = sent();
    EXPECT_NE(s.find("Questionable odd\n"), std::string::npos) << s;
    // The name must not appear in any request, and reporting it must not keep the ordinary unknown
    // file from reaching the server.
    EXPECT_EQ(s.find("bad\nname"), std::string::npos) << s;
}
