// What a client's arguments, options, notifications, unknown files,
// compression and information requests do to a server: request sequences
// piped into `zub server` against a repository made by `zub init`, with the
// exact response lines, the exit status and the records left behind.

#include "harness.h"
#include "server_session.h"

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

const std::string &all_responses = all_response_names;

std::string repeat(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A repository made by init, a private temporary directory for the
// server's tree, and connections to it.
struct Server {
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    std::string tmp = sb.top() + "/tmp";

    Server()
    {
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.mkdir("tmp");
        sb.setenv("TMPDIR", tmp);
    }
    // The connection's opening, then requests.
    std::string opening() const
    {
        return "Root " + repo + "\nValid-responses " + all_responses + "\n";
    }
    Result serve(const std::string &requests, bool with_root = true)
    {
        return sb.run({"server"}, (with_root ? opening() : "") + requests, 60);
    }
    // The account the server runs as, which owns what init made.
    std::string user() const
    {
        struct stat st;
        if (stat((repo + "/ZUBROOT").c_str(), &st) != 0)
            return "?";
        struct passwd *pw = getpwuid(st.st_uid);
        return pw ? pw->pw_name : "?";
    }
    // Nothing of a connection's tree may outlive it.
    void expect_no_tree() const
    {
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the server left its tree in " << tmp;
    }
};

// ---- Arguments ----

TEST(ServerArguments, AtMost9999ArgumentsAreHeld)
{
    struct Case {
        int count;
        std::string first_answer; // of the valid-requests after the arguments
    };
    const Case cases[] = {
        {9999, valid_requests_answer},
        {10000, "E Protocol error: too many arguments\nerror  \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        Server s;
        s.sb.mkdir("repo/dir");
        // valid-requests answers with the error the last argument caused;
        // expand-modules then shows what was kept.
        Result r = s.serve(repeat("Argument dir\n", c.count) + "valid-requests\nexpand-modules\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.first_answer + repeat("Module-expansion dir\n", 9999) + "ok\n");
        s.expect_no_tree();
    }
}

TEST(ServerArguments, ArgumentxContinuesTheLastArgument)
{
    Server s;
    // Each unknown module is reported once, by its whole name: the three
    // lines are one argument, the fourth request another.
    Result r = s.serve("Argument a\nArgumentx b\nArgumentx \nArgumentx c\nArgument d\n"
                       "expand-modules\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E zub server: cannot find module `a\nE b\nE \nE c' - ignored\n"
                     "E zub server: cannot find module `d' - ignored\n"
                     "error  \n");
}

TEST(ServerArguments, ArgumentxNeedsAnArgumentBeforeIt)
{
    const char *const sequences[] = {
        "Argumentx b\n",
        // expand-modules takes the arguments: nothing is left to continue.
        "Argument a\nexpand-modules\nArgumentx b\n",
    };
    for (const char *seq : sequences) {
        SCOPED_TRACE(seq);
        Server s;
        s.sb.mkdir("repo/a");
        Result r = s.serve(std::string(seq) + "valid-requests\nvalid-requests\n");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string before = std::string(seq).find("expand") != std::string::npos
                                 ? "Module-expansion a\nok\n"
                                 : "";
        // The error is reported once; the next request answers normally.
        EXPECT_EQ(r.out, before +
                             "E Protocol error: called argumentx without prior call to "
                             "argument\nerror  \n" +
                             valid_requests_answer);
    }
}

TEST(ServerArguments, QueuedArgumentsBeyond64MiBEndTheConnection)
{
    Server s;
    // 70 continuation lines of 1,000,000 bytes: each line is within the
    // line limit, their sum is not.
    std::string line(1000000, 'x');
    Result r = s.serve("Argument a\n" + repeat("Argumentx " + line + "\n", 70) +
                       "valid-requests\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "E Fatal server error, aborting.\nerror ENOMEM Virtual memory exhausted.\n");
    s.expect_no_tree();
}

// ---- Global options ----

TEST(ServerGlobalOptions, OnlyADashAndOneKnownLetter)
{
    struct Case {
        std::string option;
        std::string answer; // before the valid-requests answer
    };
    const Case cases[] = {
        {"-nq", "E Protocol error: bad global option -nq\nerror  \n"},
        {"-x", "E Protocol error: bad global option -x\nerror  \n"},
        {"-", "E Protocol error: bad global option -\nerror  \n"},
        {"q", "E Protocol error: bad global option q\nerror  \n"},
        {"--", "E Protocol error: bad global option --\nerror  \n"},
        {"", "E Protocol error: bad global option \nerror  \n"},
        {"-l", "E zub server: WARNING: global `-l' option ignored.\n"},
        {"-q", ""},
        {"-Q", ""},
        {"-n", ""},
        {"-r", ""},
        {"-t", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        for (bool with_root : {true, false}) {
            Server s;
            std::string answer = c.answer;
            // A pending error is reported in place of the request's answer.
            if (answer.find("error  \n") == std::string::npos)
                answer += valid_requests_answer;
            Result r = s.serve("Global_option " + c.option + "\nvalid-requests\n", with_root);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, answer);
        }
    }
}

TEST(ServerGlobalOptions, ReachTheCommand)
{
    Server s;
    s.sb.write("src/f", "text\n");
    Result r = import_tree(s.sb, s.repo, "src", "mod");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        std::string option; // empty: none
        std::string line;   // a whole line of the checkout's answer
        bool present;
    };
    const Case cases[] = {
        {"", "E zub checkout: Updating mod", true},
        {"", "MT fname mod/f", true},
        {"", "u=rw,g=rw,o=rw", true},
        {"-q", "E zub checkout: Updating mod", false},
        {"-Q", "MT fname mod/f", false},
        {"-r", "u=r,g=r,o=r", true},
        {"-t", "E S-> my_module (mod, Updating, , )", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option + " " + c.line);
        r = s.serve((c.option.empty() ? "" : "Global_option " + c.option + "\n") +
                    "Argument mod\nDirectory .\n" + s.repo + "\nco\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(("\n" + r.out).find("\n" + c.line + "\n") != std::string::npos, c.present)
            << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 3), "ok\n");
    }
}

TEST(ServerGlobalOptions, SetStoresVariablesAndRefusesBadNames)
{
    Server s;
    Result r = s.serve("Set a=b\nSet a_1=x y\nvalid-requests\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, valid_requests_answer);

    for (const char *bad : {"=y", "a-b=y"}) {
        SCOPED_TRACE(bad);
        r = s.serve(std::string("Set ") + bad + "\nvalid-requests\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("Valid-requests"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.rfind("E zub [server aborted]: ", 0), 0u) << r.out;
        s.expect_no_tree();
    }
}

// ---- Notifications ----

TEST(ServerNotify, LineIsConsumedWhatever)
{
    // The line after Notify is its body, never a request of its own, even
    // when the notification is refused: here the body is "valid-requests",
    // which would answer if it were read as a request.
    struct Case {
        std::string before;  // requests before the Notify
        std::string name;    // the Notify's file name
        std::string pending; // what the valid-requests after it reports
    };
    const Case cases[] = {
        {"Argumentx x\n", "f",
         "E Protocol error: called argumentx without prior call to argument\nerror  \n"},
        {"", "f", "E Protocol error; misformed Notify request\nerror  \n"}, // no Directory
        {"", "a/b", "E protocol error: directory 'a/b' not within current directory\nerror  \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before + c.name);
        Server s;
        Result r = s.serve(c.before + "Notify " + c.name +
                           "\nvalid-requests\nvalid-requests\nvalid-requests\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.pending + valid_requests_answer);
    }
}

// A client's working copy of the module mod (with the subdirectory sub)
// that sends its notifications.
struct NotifyStory : Server {
    NotifyStory()
    {
        sb.mkdir("repo/mod/sub");
    }
    std::string directory(const std::string &dir) const
    {
        return "Directory " + dir + "\n" + repo + "/mod" + (dir == "." ? "" : "/" + dir) + "\n";
    }
    std::string notified(const std::string &dir, const std::string &file) const
    {
        return "Notified " + dir + "/\n" + repo + "/mod" + (dir == "." ? "" : "/" + dir) + "/" +
               file + "\n";
    }
    std::string fileattr(const std::string &dir = ".") const
    {
        std::string path = "repo/mod/" + (dir == "." ? "" : dir + "/") + "ZUB/fileattr";
        return sb.exists(path) ? sb.read(path) : "(none)";
    }
};

TEST(ServerNotify, FieldsBecomeTheEditorAndItsWatches)
{
    struct Case {
        std::string line;     // the notification line, without its newline
        std::string editors;  // the file's record, after the user name
    };
    const Case cases[] = {
        {"E\tT1\tH1\tD1\tEUC", "T1+H1+D1;_watchers=@>tedit+tunedit+tcommit"},
        {"E\tT1\tH1\tD1\t", "T1+H1+D1"},
        {"E\tT1\tH1\tD1\tE\tmore\tfields", "T1+H1+D1;_watchers=@>tedit"},
        {"E\tSun Jan  7 10:00:00 2024 GMT\thost.example\t/home/u/wc dir\tU",
         "Sun Jan  7 10:00:00 2024 GMT+host.example+/home/u/wc dir;_watchers=@>tunedit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        NotifyStory s;
        Result r = s.serve(s.directory(".") + "Notify f\n" + c.line + "\nnoop\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.notified(".", "f") + "ok\n");
        std::string expect = "Ff\t_editors=" + s.user() + ">" + c.editors + "\n";
        for (size_t at; (at = expect.find('@')) != std::string::npos;)
            expect.replace(at, 1, s.user());
        EXPECT_EQ(s.fileattr(), expect);
        s.expect_no_tree();
    }
}

TEST(ServerNotify, AnEditAndAnUneditInASubdirectory)
{
    NotifyStory s;
    Result r = s.serve(s.directory(".") + s.directory("sub") +
                       "Notify g\nE\tT2\tH2\tD2\tC\n"
                       "Notify g\nU\tT3\tH3\tD3\t\n"
                       "noop\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.notified("sub", "g") + s.notified("sub", "g") + "ok\n");
    // The unedit took the editor and the temporary watch away again.
    EXPECT_EQ(s.fileattr("sub"), "(none)");
}

TEST(ServerNotify, MisformedOrForeignNamesAreRefused)
{
    const std::string good = "E\tT\tH\tD\tEUC";
    const std::string misformed = "E Protocol error; misformed Notify request\n";
    struct Case {
        std::string name;
        std::string line;
        std::string error; // the line the noop reports
    };
    const Case cases[] = {
        {"f", "", misformed},
        {"f", "E", misformed},
        {"f", "EX\tT\tH\tD\tW", misformed},
        {"f", "E\tT\tH\tD", misformed},       // no field after the directory
        {"f", "E\tT\tH+x\tD\tW", misformed},  // "+" joins the fields
        {"f", "E\tT\tH\tD\tW+", misformed},
        {"a\tb", good, misformed},              // would end the record's name
        {"", good, "E protocol error: directory '' not within current directory\n"},
        {".", good, "E protocol error: directory '.' not within current directory\n"},
        {"..", good, "E protocol error: directory '..' not within current directory\n"},
        {"ZUB", good, "E protocol error: directory 'ZUB' not within current directory\n"},
        {"a/b", good, "E protocol error: directory 'a/b' not within current directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + c.line);
        NotifyStory s;
        // The second noop shows that the refused request's line was its own.
        Result r = s.serve(s.directory(".") + "Notify " + c.name + "\n" + c.line +
                           "\nnoop\nnoop\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.error + "error  \nok\n");
        EXPECT_EQ(s.fileattr(), "(none)");
    }
}

TEST(ServerNotify, TheCommandRunsWhereTheLastDirectoryPutIt)
{
    NotifyStory s;
    // The notification is handled in the top directory; the command after
    // it still runs in sub, where x was sent.
    Result r = s.serve(s.directory(".") + "Notify f\nE\tT1\tH1\tD1\t\n" + s.directory("sub") +
                       "Modified x\nu=rw,g=r,o=r\n2\nx\nArgument x\nadd\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.notified(".", "f") +
                         "E zub add: scheduling file `x' for addition\n"
                         "Mode u=rw,g=r,o=r\n"
                         "Checked-in ./\n" +
                         s.repo + "/mod/sub/x\n/x/0///\n"
                                  "E zub add: use 'zub commit' to add this file permanently\n"
                                  "ok\n");
}

TEST(ServerNotify, QueueBeyond64MiBEndsTheConnection)
{
    NotifyStory s;
    // Each line is within the line limit; 70 of them are not within the
    // queue's.
    std::string one = "Notify f\nE\tT\tH\t" + std::string(1000000, 'd') + "\t\n";
    Result r = s.serve(s.directory(".") + repeat(one, 70) + "noop\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "E Fatal server error, aborting.\nerror ENOMEM Virtual memory exhausted.\n");
    EXPECT_EQ(s.fileattr(), "(none)");
    s.expect_no_tree();
}

// ---- Unknown files ----

TEST(ServerQuestionable, NeedsADirectory)
{
    Server s;
    // Answered at once, before anything else is asked.
    Result r = s.serve("Questionable x\nvalid-requests\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E Protocol error: 'Directory' missing\n" + valid_requests_answer);
}

TEST(ServerQuestionable, NamesTheFileInTheClientsDirectory)
{
    NotifyStory s;
    s.sb.write("repo/ZUBROOT/zubignore", "*.tmp\n");
    struct Case {
        std::string dir, name;
        std::string out; // before the answer of valid-requests
    };
    const Case cases[] = {
        {".", "x", "M ? x\n"},
        {"sub", "x", "M ? sub/x\n"},
        {".", "x.o", ""},   // ignored by default
        {"sub", "y.tmp", ""}, // ignored by the repository
        {".", "a/b", "E protocol error: directory 'a/b' not within current directory\nerror  \n"},
        {".", "..", "E protocol error: directory '..' not within current directory\nerror  \n"},
        {".", "ZUB", "E protocol error: directory 'ZUB' not within current directory\nerror  \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir + " " + c.name);
        Result r = s.serve(s.directory(".") + (c.dir == "." ? "" : s.directory(c.dir)) +
                           "Questionable " + c.name + "\nvalid-requests\n");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string answer = c.out.find("error  ") == std::string::npos ? valid_requests_answer : "";
        EXPECT_EQ(r.out, c.out + answer);
    }
}

// ---- Compression ----

// Runs a python3 script with zlib on files of the sandbox.
std::string python(Server &s, const std::string &script, const std::string &args)
{
    s.sb.write("script.py", script);
    int status = 0;
    std::string out = shell_output("python3 " + s.sb.top() + "/script.py " + args, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

TEST(ServerCompression, GzipStreamCompressesBothWays)
{
    struct Case {
        const char *level;
        unsigned char header_level; // second byte of the server's zlib stream
    };
    // The zlib header names the level class: fastest, default, maximum.
    const Case cases[] = {{"9", 0xda}, {"0", 0x9c}, {"", 0x9c}, {"1", 0x01}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        Server s;
        s.sb.mkdir("repo/dir");
        s.sb.write("rest", "Argument dir\nexpand-modules\nvalid-requests\n");
        python(s,
               "import sys, zlib\n"
               "c = zlib.compressobj(6)\n"
               "data = open(sys.argv[1], 'rb').read()\n"
               "open(sys.argv[2], 'wb').write(c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)"
               " + c.flush())\n",
               s.sb.top() + "/rest " + s.sb.top() + "/packed");
        Result r = s.serve(std::string("Gzip-stream ") + c.level + "\n" + s.sb.read("packed"));
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(r.out[1]), c.header_level);
        s.sb.write("reply", r.out);
        std::string reply = python(s,
                                   "import sys, zlib\n"
                                   "d = zlib.decompressobj()\n"
                                   "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
                                   "sys.stdout.buffer.write(out)\n"
                                   "print('[end]' if d.eof and not d.unused_data else '[cut]')\n",
                                   s.sb.top() + "/reply");
        // Everything after the request travels compressed, to a finished
        // stream.
        EXPECT_EQ(reply, "Module-expansion dir\nok\n" + valid_requests_answer + "[end]\n");
        s.expect_no_tree();
    }
}

TEST(ServerCompression, GzipFileContentsSetsTheLevelOfFileBodies)
{
    Server s;
    // 200 lines of words, which each level packs to its own size.
    std::string text;
    const char *const words[] = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta"};
    unsigned seed = 1;
    for (int line = 0; line < 200; ++line) {
        for (int w = 0; w < 8; ++w) {
            seed = seed * 1103515245u + 12345u;
            text += words[(seed >> 16) % 7];
            text += w == 7 ? "\n" : " ";
        }
    }
    s.sb.write("src/f", text);
    Result r = import_tree(s.sb, s.repo, "src", "mod");
    ASSERT_EQ(r.status, 0) << r.err;
    // The size line of the checked-out file's body.
    auto size_line = [&](const std::string &request) {
        Result co = s.serve(request + "Argument mod\nDirectory .\n" + s.repo + "\nco\n");
        EXPECT_EQ(co.status, 0) << co.err;
        // The entry line, the mode line, then the size.
        std::string entry = "\n/f/1.1.1.1///\n";
        size_t at = co.out.find(entry);
        if (at == std::string::npos)
            return std::string("(no file)");
        at = co.out.find('\n', at + entry.size()) + 1;
        return co.out.substr(at, co.out.find('\n', at) - at);
    };
    std::string plain = size_line(""), level0 = size_line("gzip-file-contents 0\n"),
                level1 = size_line("gzip-file-contents 1\n"),
                level6 = size_line("gzip-file-contents 6\n");
    EXPECT_EQ(plain, std::to_string(text.size()));
    EXPECT_EQ(level6[0], 'z') << level6;
    EXPECT_EQ(level0, level6);
    EXPECT_NE(level1, level6);
    s.expect_no_tree();
}

// ---- Information requests ----

TEST(ServerInformation, WrapperOptionsAreSentOnePerRule)
{
    Server s;
    s.sb.write("repo/ZUBROOT/zubwrappers", "*.gif -k 'b'\n*.doc -m 'COPY'\n");
    Result r = s.serve("wrapper-sendme-rcsOptions\nupdate-patches\nvalid-requests\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrapper-rcsOption *.gif -k 'b'\n"
                     "Wrapper-rcsOption *.doc -k 'kv'\n"
                     "ok\n" +
                         valid_requests_answer);
}

TEST(ServerInformation, ExpandModules)
{
    // A module the database defines expands to its working directory name,
    // which the client asks for next; a repository path or an alias to
    // files, to one line per file; a reference, below the referring module.
    const char *const modules = "m dir f1 f2\n"
                                "a -a dir/f1 dir/f2\n"
                                "w -d where dir\n"
                                "r &w &a\n";
    struct Case {
        std::string arguments; // Argument requests
        std::string out;
    };
    const Case cases[] = {
        {"Argument m\n", "Module-expansion m\nok\n"},
        {"Argument a\n", "Module-expansion dir/f1\nModule-expansion dir/f2\nok\n"},
        {"Argument w\n", "Module-expansion where\nok\n"},
        {"Argument w/f1\n", "Module-expansion where/f1\nok\n"},
        {"Argument dir\nArgument dir/sub\nArgument dir/f1\n",
         "Module-expansion dir\nModule-expansion dir/sub\nModule-expansion dir/f1\nok\n"},
        {"Argument r\n",
         "Module-expansion r/where\nModule-expansion r/dir/f1\nModule-expansion r/dir/f2\nok\n"},
        // A name that would end the response line early is not sent.
        {"Argument a\nArgumentx ok\n",
         "E zub server: cannot send `a\nE ok' to the client: its name contains a newline\n"
         "error  \n"},
        {"Argument nosuch\nArgument dir\n",
         "E zub server: cannot find module `nosuch' - ignored\nModule-expansion dir\nerror  \n"},
        {"", "ok\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Server s;
        s.sb.write("repo/dir/f1,v", "");
        s.sb.write("repo/dir/f2,v", "");
        s.sb.mkdir("repo/dir/sub");
        s.sb.mkdir("repo/a\nok");
        s.sb.write("repo/ZUBROOT/modules", modules);
        // The arguments are used up: the second expansion has none.
        Result r = s.serve(c.arguments + "expand-modules\nexpand-modules\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out + "ok\n");
    }
}

TEST(ServerInformation, ACheckoutAgainThroughTheServerKeepsLocalChanges)
{
    // The client learns from the expansion which working directory to
    // describe, so that the server sees the change and keeps it.
    Server s;
    s.sb.write("src/f", "one\n");
    ASSERT_EQ(import_tree(s.sb, s.repo, "src", "mod").status, 0);
    s.sb.write("repo/ZUBROOT/modules", "m mod f\n");
    // The forked server is the client's own program, wherever the harness
    // keeps it.
    s.sb.setenv("ZUB_SERVER", "/proc/self/exe");
    const std::vector<std::string> co = {"-d", ":fork:" + s.repo, "co", "m"};
    expect_ok(s.sb.run(co), "U m/f\n");
    s.sb.write(s.sb.cwd() + "/m/f", "one\nlocal\n");
    expect_ok(s.sb.run(co), "M m/f\n");
    EXPECT_EQ(s.sb.read(s.sb.cwd() + "/m/f"), "one\nlocal\n");
    s.expect_no_tree();
}

} // namespace
