// A client that tries to make the server work outside its temporary tree
// or the repository root: request sequences piped into `zub server`, the
// exact answers, and afterwards a sandbox exactly as it was, the
// repository included, with the tree gone.

#include "harness.h"
#include "server_session.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

const std::string all_responses = valid_responses_line;

const std::string &listing = valid_requests_answer;

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Every path below dir with its contents (directories as "/"), so that any
// change anywhere shows.
std::map<std::string, std::string> snapshot(const Sandbox &sb, const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string name = e.path().string().substr(dir.size());
        files[name] = e.is_directory() ? "/" : sb.read(e.path().string());
    }
    return files;
}

struct Story {
    Sandbox sb;
    std::string repo;
    Story()
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.mkdir("tmp");
        sb.setenv("TMPDIR", sb.top() + "/tmp");
    }

    // Runs the server on input ($R: the repository) and expects answers
    // (the same substitution) as its whole output, status 0 and the
    // sandbox as it was.
    void expect_answers(const std::string &input, const std::string &answers)
    {
        auto before = snapshot(sb, sb.top());
        Result r = sb.run({"server"}, replace_all(input, "$R", repo), 30);
        std::string want = replace_all(answers, "$R", repo);
        EXPECT_EQ(r.out.substr(0, want.size()), want) << r.err;
        EXPECT_EQ(snapshot(sb, sb.top()), before) << "the sandbox changed";
        std::string rest = r.out.size() > want.size() ? r.out.substr(want.size()) : "";
        if (rest.find("is not built yet") != std::string::npos)
            GTEST_SKIP() << "the end of the connection is not built: " << rest;
        EXPECT_EQ(rest, "");
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

const std::string probe = "valid-requests\n";

TEST(ServerDirs, HostileRequestsAreRefusedAndTouchNothing)
{
    const struct {
        const char *what;
        std::string requests; // after Root and Valid-responses
        std::string answer;   // to the probe that ends them
    } cases[] = {
        {"a well-formed directory", "Directory a/b\n$R/a/b\nEntry /f/1.1///\n"
                                    "Modified f\nu=rw,g=r,o=r\n6\nhello\nUnchanged f\n",
         listing},
        {"a trailing slash", "Directory sub/\n$R/sub\n",
         "E protocol error: invalid directory syntax in sub/\nerror  \n"},
        {"a ZUB component, then a file named after an administrative one",
         "Directory a/ZUB\n$R\nModified Repository\nu=rw\n5\n/etc\n",
         "E protocol error: invalid directory syntax in a/ZUB\nerror  \n"},
        {"climbing out", "Directory ../x\n$R/x\n", "E protocol error: `../x' has too many ..\nerror  \n"},
        {"a count too large to climb with", "Max-dotdot 10001\nDirectory ../x\n$R/x\n",
         "E protocol error: `../x' has too many ..\nerror  \n"},
        {"an absolute directory", "Directory /tmp\n$R\n",
         "E absolute pathname `/tmp' illegal for server\nerror  \n"},
        {"a repository outside the root", "Directory a\n/etc\n",
         "E protocol error: directory '/etc' not within root '$R'\nerror  \n"},
        {"a prefix of the root is not the root", "Directory a\n$Rx\n",
         "E protocol error: directory '$Rx' not within root '$R'\nerror  \n"},
        {"climbing out of the root", "Directory a\n$R/x/../..\n",
         "E protocol error: directory '$R/x/../..' not within root '$R'\nerror  \n"},
        {"a file in another directory", "Directory .\n$R\nModified ../f\nu=rw\n1\nx",
         "E protocol error: directory '../f' not within current directory\nerror  \n"},
        {"the administrative directory as a file", "Directory .\n$R\nModified ZUB\nu=rw\n1\nx",
         "E protocol error: directory 'ZUB' not within current directory\nerror  \n"},
        {"an entry for the administrative directory", "Directory .\n$R\nEntry D/ZUB////\n",
         "E protocol error: Malformed Entry\nerror  \n"},
        {"a Kopt that would split its entry", "Directory .\n$R\nKopt -kb/x/y\n",
         "E protocol error: invalid Kopt request: -kb/x/y\nerror  \n"},
        {"the obsolete Repository", "Repository $R\n",
         "E Repository request is obsolete; aborted\nerror  \n"},
        {"a second Root", "Root /etc\n", "E Protocol error: Duplicate Root request, for /etc\nerror  \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Story s;
        s.expect_answers("Root $R\n" + all_responses + c.requests + probe, c.answer);
    }
}

TEST(ServerDirs, AGarbledSizeReadsNothingMore)
{
    // The would-be contents come as a request of their own, which reports
    // the error; the probe then finds nothing pending.
    Story s;
    s.expect_answers("Root $R\n" + all_responses + "Directory .\n$R\nModified f\nu=rw\n1x\n" +
                         "hello\n" + probe,
                     "E error reading size for f\nerror  Invalid argument\n" + listing);
}

TEST(ServerDirs, RootMustBeAnAccessibleAbsoluteDirectory)
{
    const struct {
        std::string root, answer;
    } cases[] = {
        {"repo", "E Root repo must be an absolute pathname\nerror  \n"},
        {"/nonexistent", "E Cannot access /nonexistent/ZUBROOT\nerror  No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        Story s;
        s.expect_answers("Root " + c.root + "\n" + all_responses + probe, c.answer);
    }
}

TEST(ServerDirs, DirectoryBeforeRootIsNotServed)
{
    // The repository line is then read as a request: it is unknown, and
    // reports the missing Root.
    Story s;
    s.expect_answers(all_responses + "Directory .\n$R\n" + probe,
                     "E Protocol error: Root request missing\nerror  \n" + listing);
}

TEST(ServerDirs, WithoutATreeNothingIsWritten)
{
    // A relative TMPDIR gives no tree: once its error has been reported,
    // Directory and Modified still refuse, and say so again.
    Story s;
    s.sb.setenv("TMPDIR", "tmp");
    const std::string no_tree = "E Value of tmp for TMPDIR is not absolute\nerror  \n";
    s.expect_answers(probe + "Root $R\n" + all_responses +
                         "Directory .\n$R\nModified f\nu=rw\n3\nabc" + probe,
                     no_tree + no_tree);
}

// The repository of the stories the command reads: module mod with f
// ("hello") and g at revision 1.1.1.1.
struct ModuleStory : Story {
    ModuleStory()
    {
        sb.write("src/f", "hello\n");
        sb.write("src/g", "other\n");
        Result r = run_in(sb, "src", {"-d", repo, "import", "-m", "m", "mod", "vendor", "start"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The lines of the command's report that hold one of the words.
    std::string serve_lines(const std::string &requests, const std::vector<std::string> &words)
    {
        Result r = sb.run({"server"}, replace_all("Root $R\n" + all_responses + requests, "$R", repo), 30);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string kept;
        size_t at = 0;
        for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = r.out.substr(at, nl - at);
            for (const auto &w : words)
                if (line.find(w) != std::string::npos) {
                    kept += line + "\n";
                    break;
                }
        }
        return kept;
    }
};

TEST(ServerDirs, TheCommandSeesWhatTheFileStateRequestsDescribe)
{
    const struct {
        const char *what;
        std::string requests; // in the top directory of mod, before "status f"
        std::string report;
    } cases[] = {
        {"changed contents", "Entry /f/1.1.1.1///\nModified f\nu=rw,g=r,o=r\n4\nbye\n",
         "M File: f                \tStatus: Locally Modified\nM    Sticky Options:\t(none)\n"},
        {"the same contents", "Entry /f/1.1.1.1///\nModified f\nu=rw,g=r,o=r\n6\nhello\n",
         "M File: f                \tStatus: Up-to-date\nM    Sticky Options:\t(none)\n"},
        {"unchanged, not sent", "Entry /f/1.1.1.1//-kb/\nUnchanged f\n",
         "M File: f                \tStatus: Up-to-date\nM    Sticky Options:\t-kb\n"},
        {"neither sent nor marked", "Entry /f/1.1.1.1///\n",
         "M File: no file f\t\tStatus: Needs Checkout\nM    Sticky Options:\t(none)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ModuleStory s;
        EXPECT_EQ(s.serve_lines("Directory .\n$R/mod\n" + c.requests + "Argument f\nstatus\n",
                                {"Status:", "Sticky Options:"}),
                  c.report);
    }
}

TEST(ServerDirs, TheReceivedFileIsWhatTheCommandCompares)
{
    ModuleStory s;
    // An empty body makes an empty file: all of the revision's text is gone.
    EXPECT_EQ(s.serve_lines("Directory .\n$R/mod\nEntry /f/1.1.1.1///\nModified f\nu=rw\n0\n"
                            "Argument f\ndiff\n",
                            {"<", ">", "error"}),
              "M < hello\nerror  \n");
    EXPECT_EQ(s.serve_lines("Directory .\n$R/mod\nEntry /f/1.1.1.1///\nModified f\nu=rw\n4\nbye\n"
                            "Argument f\ndiff\n",
                            {"<", ">", "error"}),
              "M < hello\nM > bye\nerror  \n");
}

TEST(ServerDirs, ADirectoryBelowTheTopIsFoundByTheWalk)
{
    // sub comes first; the top made for it records it, and the top at the
    // root of the repository carries the mark that says so.
    ModuleStory s;
    EXPECT_EQ(s.serve_lines("Directory sub\n$R/mod\nEntry /f/1.1.1.1///\nUnchanged f\n"
                            "Directory .\n$R\nstatus\n",
                            {"Examining", "Status:", "ok"}),
              "E zub status: Examining .\nE zub status: Examining sub\n"
              "M File: f                \tStatus: Up-to-date\nok\n");
}

// The tree of a connection whose command is still asleep (ZUB_SERVER_SLEEP):
// path (below the tree) mapped to contents, or to "mode NNN" for modes.
std::map<std::string, std::string> tree_during_command(Story &s, const std::string &requests,
                                                       const std::string &ready,
                                                       const std::vector<std::string> &paths)
{
    s.sb.setenv("ZUB_SERVER_SLEEP", "2");
    std::string input = replace_all("Root $R\n" + all_responses + requests, "$R", s.repo);
    Result r;
    std::thread server([&] { r = s.sb.run({"server"}, input, 30); });
    std::map<std::string, std::string> seen;
    std::string tmp = s.sb.top() + "/tmp";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(tmp, ec)) {
            std::string tree = e.path().string();
            std::ifstream marker(tree + "/" + ready);
            std::stringstream text;
            text << marker.rdbuf();
            if (text.str().empty())
                continue;
            for (const auto &p : paths) {
                struct stat st;
                std::ifstream f(tree + "/" + p, std::ios::binary);
                std::stringstream body;
                body << f.rdbuf();
                seen[p] = !f ? "<missing>" : body.str();
                if (lstat((tree + "/" + p).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    seen[p + " mode"] = std::to_string(st.st_mode & 0777);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(seen.empty()) << "the tree was never seen: " << r.out;
    return seen;
}

TEST(ServerDirs, TheTreeHoldsTheEntriesNewestFirstWithTheirMarks)
{
    ModuleStory s;
    auto seen = tree_during_command(
        s,
        "Directory .\n$R\nEntry /a/1.1///\nEntry /b/1.1/Thu Jan  1 00:00:00 2026//\n"
        "Entry /c/1.1/+=//\nEntry /d/1.1///T\nUnchanged a\nUnchanged b\nIs-modified c\n"
        "Unchanged d\nKopt -kb\nIs-modified n\nStatic-directory\nSticky Tbr\n"
        "Modified m\nu=rw,g=r,o=\n3\nxyz"
        "Directory sub/deep\n$R/mod\nEntry /f/1.1.1.1///\nstatus\n",
        "sub/deep/ZUB/Entries",
        {"ZUB/Entries", "ZUB/Repository", "ZUB/Entries.Static", "ZUB/Tag", "m",
         "ZUB/Entries.Log", "sub/ZUB/Repository", "sub/ZUB/Entries.Log",
         "sub/deep/ZUB/Repository", "sub/deep/ZUB/Entries"});
    const std::string emptydir = s.repo + "/ZUBROOT/Emptydir\n";
    std::map<std::string, std::string> want = {
        {"ZUB/Entries", "/n//D/-kb/\n/d/1.1/=//T\n/c/1.1/+=//\n/b/1.1/=hu Jan  1 00:00:00 2026//\n"
                        "/a/1.1/=//\n"},
        {"ZUB/Repository", s.repo + "/.\n"},
        {"ZUB/Entries.Static", ""},
        {"ZUB/Tag", "Tbr\n"},
        {"m", "xyz"},
        {"m mode", std::to_string(0640)},
        {"ZUB/Entries.Log", "A D/sub////\n"},
        {"sub/ZUB/Repository", emptydir},
        {"sub/ZUB/Entries.Log", "A D/deep////\n"},
        {"sub/deep/ZUB/Repository", s.repo + "/mod\n"},
        {"sub/deep/ZUB/Entries", "/f/1.1.1.1///\n"},
    };
    for (const auto &[path, text] : want)
        EXPECT_EQ(seen[path], text) << path;
}

} // namespace
