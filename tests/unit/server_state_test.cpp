// The temporary tree a server builds from a client's directory and
// file-state requests: each case feeds request lines to the handlers in a
// fresh serving process and compares the deferred error and the files the
// requests left in the tree.

#include "server_int.h"
#include "client_int.h"
#include "server.h"

#include "buffer.h"
#include "error.h"
#include "globals.h"
#include "root.h"
#include <zlib.h>

#include "testutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Leads the expected error texts of the last test, as in "zub server:" and "zub [server
// aborted]:".
char prog[] = "zub";

// The request loop of a connection, as far as these requests go; a line
// that names no request is reported, so a body read as requests shows.
std::string run_requests(FILE *in)
{
    // Collects the unknown lines. Handler errors do not come here: they stay in
    // pending_error_text, which serve() adds after the loop.
    std::string report;
    buf_from_net = stdio_buffer_initialize(in, 0, 1, nullptr);
    for (;;) {
        char *line = nullptr;
        // A nonzero return ends the loop, so running out of input is the normal way out and
        // whatever the handlers queued is still unwritten at that point.
        if (server_read_line(&line) != 0)
            break;
        const request *found = nullptr;
        char *args = nullptr;
        // The table ends at an entry with a null name, and the search stops at the first match.
        for (const request *rq = requests; rq->name != nullptr && found == nullptr; ++rq) {
            size_t len = strlen(rq->name);
            // The character after the name must be the end of the line or a space, so a request
            // name that merely begins a longer word does not match.
            if (strncmp(line, rq->name, len) == 0 && (line[len] == '\0' || line[len] == ' ')) {
                found = rq;
                // Skips the one separating space if there is one. For "Directory ." len is 9 and
                // args points at ".", while "Modified " with nothing after the space gives an
                // empty string, as does a bare request name.
                args = line + len + (line[len] == ' ');
            }
        }
        // An unknown line sets no pending error, so the loop goes on. A known request runs if its
        // flags allow it before Root or if a root has been parsed; otherwise its handler is not
        // called, and any lines that belong to it come round the loop as requests of their own.
        if (found == nullptr)
            report += "unknown: " + std::string(line) + "\n";
        else if ((found->flags & request_before_root) != 0 || current_parsed_root != nullptr)
            found->func(args);
        else
            set_pending(0, "E Protocol error: Root request missing");
        // args points into line, so a handler that keeps its argument must have copied it by now.
        free(line);
    }
    return report;
}

// Replaces each occurrence from left to right. The pattern must not be empty: find would match at
// every position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // Moves past the inserted text, so a replacement that itself contains the pattern is not
    // expanded again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// One row of a table for check(). The order of the fields matters because rows are
// brace-initialised by position, and the last field may be left off.
struct Case {
    const char *what;
    std::string input;              // request lines ($R: the root, $T: the tree)
    std::string pending;            // the deferred error, "" for none
    // The first '=' ends the path and the rest must equal the whole file. The contents "<missing>"
    // stand for a file that must not exist.
    std::vector<std::string> files; // "path=contents" below the tree ($T)
    std::string before = "";        // report lines before the pending error
};

// Gives each test a repository and an empty server tree below one scratch directory. The requests
// run in a child process, so the globals that handlers change do not reach the next case; what
// survives is on disk, and the parent reads it there.
class ServerState : public ::testing::Test {
protected:
    testutil::TempDir scratch{"server_state"};
    std::string repo, tree;

    void SetUp() override
    {
        repo = scratch.path() + "/repo";
        tree = scratch.path() + "/tmp/zub-serv1";
        ASSERT_EQ(mkdir(repo.c_str(), 0755), 0);
        // Emptydir is deliberately not made here, since the handlers have to create it and one
        // test looks at the mode it gets.
        ASSERT_EQ(mkdir((repo + "/ZUBROOT").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((scratch.path() + "/tmp").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    }

    // An empty tree again, for the next case of a table.
    void fresh_tree()
    {
        // Just the tree is replaced. The repository stays, so an Emptydir made by one case is
        // still there for the following ones of the same test.
        std::filesystem::remove_all(tree);
        ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    }

    std::string expand(const std::string &text) const
    {
        // The replacement is plain text, so "$Rx" becomes the repository path with an x stuck to
        // it, a sibling that shares the prefix. unexpand() turns it back into "$Rx".
        return replace_all(replace_all(text, "$R", repo), "$T", tree);
    }
    std::string unexpand(const std::string &text) const
    {
        // Puts the placeholders back so that expected texts do not depend on the scratch
        // directory's name. Neither path contains the other, so the order of the two replacements
        // does not change the result.
        return replace_all(replace_all(text, tree, "$T"), repo, "$R");
    }

    // Runs the requests in a child serving process; then, as a command
    // would, writes the queued entries. Its report: unknown lines, then
    // "pending: " and the deferred error with its errno name.
    testutil::ChildResult serve(const std::string &input,
                                const std::function<void()> &before = nullptr)
    {
        // This string must outlive the stream, because fmemopen reads from its bytes and does not
        // own them.
        std::string in = expand(input);
        return testutil::in_child([&] {
            program_name = prog;
            zub_cmd_name = "server";
            // Both globals start as the same heap string. Max-dotdot later makes server_temp_dir
            // longer, which the depth computed below relies on.
            orig_server_temp_dir = server_temp_dir = xstrdup(tree.c_str());
            if (chdir(tree.c_str()) != 0)
                _exit(3);
            // The hook runs after the defaults and the chdir and ahead of the first request, so it
            // can override either, for example by setting the tree to null.
            if (before)
                before();
            // The length is passed explicitly, so compressed bodies with zero bytes in them arrive
            // whole.
            FILE *fp = fmemopen(in.data(), in.size(), "r");
            std::string report = run_requests(fp);
            // Entry lines are queued by their handlers and go to disk when the directory changes
            // or here. Without this call the entries of the last directory would never appear in
            // its file.
            server_write_entries();
            // Each level of Max-dotdot adds "/d", two characters, to the tree's path. Limits of 2
            // and then 1 make it 6 characters longer, which gives depth 3. With no tree the depth
            // is 0.
            size_t depth = server_temp_dir != nullptr
                               ? (strlen(server_temp_dir) - tree.size()) / 2
                               : 0;
            // The line is left out when both numbers are 0, so cases that do not use Max-dotdot
            // need not expect it.
            if (max_dotdot_limit != 0 || depth != 0)
                report += "dotdot: limit " + std::to_string(max_dotdot_limit) + " depth " +
                          std::to_string(depth) + "\n";
            report += "pending: ";
            if (pending_error_text != nullptr)
                report += pending_error_text;
            // Gives the symbolic name, such as [ELOOP], which unlike the strerror text does not
            // vary with the locale.
            if (pending_error != 0)
                report += std::string(" [") + strerrorname_np(pending_error) + "]";
            report += "\n";
            // The report is written in one piece at the end. A handler that ends the process
            // therefore leaves none of it, and the missing "pending:" shows that.
            fputs(report.c_str(), stdout);
        });
    }

    // Runs one case and compares the whole report, so an unexpected unknown line or dotdot line
    // fails it as much as a wrong error does. Files not listed in the case are not looked at.
    void check(const Case &c, const std::function<void()> &before = nullptr)
    {
        testutil::ChildResult r = serve(c.input, before);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(unexpand(r.out), c.before + "pending: " + c.pending + "\n")
            << c.what << "\n" << r.err;
        for (const std::string &f : c.files) {
            // Splits at the first '=', so contents may hold more of them:
            // "ZUB/Entries=/f/1.1/=//T" still gives the path ZUB/Entries.
            size_t eq = f.find('=');
            std::string path = tree + "/" + f.substr(0, eq);
            EXPECT_EQ(unexpand(testutil::read_file(path)), f.substr(eq + 1))
                << c.what << ": " << f.substr(0, eq);
        }
    }
};

const std::string root = "Root $R\n";
// Makes the tree itself the current directory, mapped to the top of the repository, which is the
// usual start for cases about entries and files.
const std::string top = root + "Directory .\n$R\n";
// What ZUB/Repository holds in a directory that was made merely as a parent and that no request
// has named.
const std::string empty = "$R/ZUBROOT/Emptydir\n";

TEST_F(ServerState, DirectoryBuildsTheTreeAndItsAdministrativeFiles)
{
    // In the Max-dotdot rows the base moves down one "d" per level, so with a limit of 1 "../x"
    // climbs from $T/d and lands in $T/x, still inside the tree. The cap of 10000 applies to the
    // total depth: after 6000, another 5000 would make 11000, so the second request is ignored and
    // both numbers stay at 6000. A smaller later count changes the limit but never shortens the
    // base.
    const Case cases[] = {
        {"the top of the repository gets the /. mark", top, "",
         {"ZUB/Repository=$R/.\n", "ZUB/Entries="}},
        {"a module at the top has no mark", root + "Directory .\n$R/mod\n", "",
         {"ZUB/Repository=$R/mod\n"}},
        {"a deep first directory registers each level in its parent",
         root + "Directory a/b/c\n$R/mod/a/b/c\n", "",
         {"a/b/c/ZUB/Repository=$R/mod/a/b/c\n", "a/b/c/ZUB/Entries=",
          "a/b/ZUB/Repository=" + empty, "a/ZUB/Repository=" + empty,
          "ZUB/Repository=" + empty, "a/b/ZUB/Entries.Log=A D/c////\n",
          "a/ZUB/Entries.Log=A D/b////\n", "ZUB/Entries.Log=A D/a////\n", "a/b/ZUB/Entries="}},
        {"a named directory keeps its repository when visited again",
         root + "Directory a\n$R/x\nDirectory a/b\n$R/x/b\n", "",
         {"a/ZUB/Repository=$R/x\n", "a/b/ZUB/Repository=$R/x/b\n"}},
        {"a trailing slash", root + "Directory sub/\n$R/sub\n",
         "E protocol error: invalid directory syntax in sub/", {"sub/ZUB/Repository=<missing>"}},
        {"a ZUB component", root + "Directory a/ZUB\n$R/a\n",
         "E protocol error: invalid directory syntax in a/ZUB", {"a/ZUB/ZUB=<missing>"}},
        {"ZUB alone", root + "Directory ZUB\n$R\n",
         "E protocol error: invalid directory syntax in ZUB", {"ZUB/Repository=<missing>"}},
        {"ZUB above", root + "Directory ZUB/x\n$R/x\n",
         "E protocol error: invalid directory syntax in ZUB/x", {"ZUB/x=<missing>"}},
        {"an absolute directory", root + "Directory /tmp\n$R\n",
         "E absolute pathname `/tmp' illegal for server", {}},
        {"climbing without Max-dotdot", root + "Directory ../x\n$R/x\n",
         "E protocol error: `../x' has too many ..", {}},
        {"Max-dotdot 1 puts x beside the base d",
         root + "Max-dotdot 1\nDirectory ../x\n$R/x\n", "",
         {"x/ZUB/Repository=$R/x\n", "d/ZUB/Repository=" + empty, "ZUB/Entries.Log=A D/x////\n",
          "d/ZUB/Entries.Log=<missing>"},
         "dotdot: limit 1 depth 1\n"},
        {"Max-dotdot 1 allows one level only",
         root + "Max-dotdot 1\nDirectory ../../x\n$R/x\n",
         "E protocol error: `../../x' has too many ..", {}, "dotdot: limit 1 depth 1\n"},
        {"a count above 10000 is ignored", root + "Max-dotdot 10001\nDirectory ../x\n$R/x\n",
         "E protocol error: `../x' has too many ..", {"d=<missing>"}},
        {"a negative count is ignored", root + "Max-dotdot -1\nDirectory ../x\n$R/x\n",
         "E protocol error: `../x' has too many ..", {}},
        {"10000 is accepted", root + "Max-dotdot 10000\n", "", {}, "dotdot: limit 10000 depth 10000\n"},
        {"counts are capped in sum too", root + "Max-dotdot 6000\nMax-dotdot 5000\n", "", {},
         "dotdot: limit 6000 depth 6000\n"},
        {"a later count lengthens the base again", root + "Max-dotdot 2\nMax-dotdot 1\n", "", {},
         "dotdot: limit 1 depth 3\n"},
        {"Static-directory and Sticky write into the current directory",
         root + "Directory a\n$R/a\nStatic-directory\nSticky Tbr\n", "",
         {"a/ZUB/Entries.Static=", "a/ZUB/Tag=Tbr\n"}},
        {"Repository is refused", root + "Repository /x\n",
         "E Repository request is obsolete; aborted", {}},
        {"Directory before Root: its repository line is read as a request",
         "Directory .\n$R\n", "E Protocol error: Root request missing", {"ZUB=<missing>"},
         "unknown: $R\n"},
        {"the first failure wins and later requests do nothing",
         root + "Directory sub/\n$R\nDirectory /x\n$R\nDirectory a\n$R/a\nSticky Tx\n",
         "E protocol error: invalid directory syntax in sub/", {"a=<missing>", "ZUB=<missing>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
        // Leftover files would spoil the "<missing>" checks of the next case, and the mkdir modes
        // and registrations it expects assume an empty tree.
        fresh_tree();
    }
}

TEST_F(ServerState, RepositoriesMustLieWithinTheRoot)
{
    // The prefix must end at a path component, so "$Rx" and "$R2/x" are outside although their
    // text begins with the root. "$R/x/.." comes back to the root and is accepted, while
    // "$R/../repo" is refused because it steps above the root on the way, even though it names the
    // same directory.
    const struct {
        std::string repository;
        bool within;
    } cases[] = {
        {"$R", true},          {"$R/x/..", true},      {"$R/x", true},
        {"$R2/x", false},      {"$Rx", false},         {"$R/x/../..", false},
        {"$R/../repo", false}, {"/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.repository);
        testutil::ChildResult r = serve(root + "Directory a\n" + c.repository + "\n");
        std::string want = c.within ? "pending: \n"
                                    : "pending: E protocol error: directory '" + c.repository +
                                          "' not within root '$R'\n";
        EXPECT_EQ(unexpand(r.out), want) << r.err;
        fresh_tree();
    }
    // Kept apart from the table because a relative path is refused with a different message,
    // before the comparison with the root matters.
    check({"a relative repository", root + "Directory a\nmod\n",
           "E protocol error: mod is not absolute", {"a=<missing>"}});
}

TEST_F(ServerState, EmptydirIsMadeUnderTheRepositoryUmask)
{
    // Naming "a" first makes the tree's top a mere parent, whose Repository points to Emptydir,
    // and that is what brings Emptydir into being. The umask is set in the child alone.
    check({"", root + "Directory a\n$R/a\n", "", {"ZUB/Repository=" + empty}},
          [] { zubumask = 027; });
    struct stat st;
    ASSERT_EQ(stat((repo + "/ZUBROOT/Emptydir").c_str(), &st), 0);
    // 0777 without the bits of 027 leaves 0750.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(ServerState, EntriesAreCheckedQueuedAndWrittenNewestFirst)
{
    // A valid line has at least five slashes and may have a D in front: "/f/1.1//" has four and
    // fails, "/f/1.1///" and "D/sub////" have five. New lines go to the front of the queue, hence
    // the reversed order in the files. A Directory request writes the queue into the directory
    // being left before it changes over.
    const Case cases[] = {
        {"four slashes are too few", top + "Entry /f/1.1//\n", "E protocol error: Malformed Entry",
         {"ZUB/Entries="}},
        {"five are enough", top + "Entry /f/1.1///\nEntry /g/1.1//-kb/\nEntry D/sub////\n", "",
         {"ZUB/Entries=D/sub////\n/g/1.1//-kb/\n/f/1.1///\n"}},
        {"a line must begin with a slash", top + "Entry f/1.1////\n",
         "E protocol error: Malformed Entry", {}},
        {"an empty name", top + "Entry //1.1///\n", "E protocol error: Malformed Entry", {}},
        {"the name .", top + "Entry /./1.1///\n", "E protocol error: Malformed Entry", {}},
        {"the name ..", top + "Entry /../1.1///\n", "E protocol error: Malformed Entry", {}},
        {"the name ZUB", top + "Entry D/ZUB////\n", "E protocol error: Malformed Entry", {}},
        {"entries go into the directory being left",
         top + "Entry /f/1.1///\nDirectory a\n$R/a\nEntry /g/1.2///\n", "",
         {"ZUB/Entries=/f/1.1///\n", "a/ZUB/Entries=/g/1.2///\n"}},
        {"a, b, c are written c, b, a", top + "Entry /a/1.1///\nEntry /b/1.1///\nEntry /c/1.1///\n",
         "", {"ZUB/Entries=/c/1.1///\n/b/1.1///\n/a/1.1///\n"}},
        {"not written while an error is pending, but dropped",
         top + "Entry /f/1.1///\nRepository x\nDirectory a\n$R/a\n",
         "E Repository request is obsolete; aborted", {"ZUB/Entries="}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
        fresh_tree();
    }
}

TEST_F(ServerState, MarksTellTheCommandWhatTheClientDidNotSend)
{
    // Starts with a T so that the row using it shows the mark overwriting the first character:
    // "Thu" becomes "=hu".
    const std::string ts = "Thu Jan  1 00:00:00 2026";
    // The mark goes in the timestamp field, after the third slash: '=' for Unchanged, 'M' for
    // Is-modified, and a field starting with '+' is left alone. An empty field has the mark
    // inserted, a filled one has its first character replaced. A file without an entry gets a new
    // line with an empty version and a D, and a waiting Kopt is used up in its options field.
    const Case cases[] = {
        {"Unchanged into an empty timestamp", top + "Entry /f/1.1///T\nUnchanged f\n", "",
         {"ZUB/Entries=/f/1.1/=//T\n"}},
        {"Unchanged over a timestamp", top + "Entry /f/1.1/" + ts + "//\nUnchanged f\n", "",
         {"ZUB/Entries=/f/1.1/=hu Jan  1 00:00:00 2026//\n"}},
        {"a conflict marker stays", top + "Entry /f/1.1/+=//\nUnchanged f\nIs-modified f\n", "",
         {"ZUB/Entries=/f/1.1/+=//\n"}},
        {"only the newer of two lines", top + "Entry /f/1.1///\nEntry /f/1.2///\nUnchanged f\n",
         "", {"ZUB/Entries=/f/1.2/=//\n/f/1.1///\n"}},
        {"Unchanged of an unknown file does nothing", top + "Entry /f/1.1///\nUnchanged g\n", "",
         {"ZUB/Entries=/f/1.1///\n"}},
        {"Is-modified on an entry", top + "Entry /f/1.1///\nIs-modified f\n", "",
         {"ZUB/Entries=/f/1.1/M//\n"}},
        {"Is-modified without an entry takes the Kopt", top + "Kopt -kb\nIs-modified g\n", "",
         {"ZUB/Entries=/g//D/-kb/\n"}},
        {"Is-modified without entry or Kopt", top + "Is-modified g\n", "",
         {"ZUB/Entries=/g//D//\n"}},
        {"a Kopt with an entry is refused and dropped",
         top + "Kopt -kb\nEntry /f/1.1///\nIs-modified f\n",
         "E protocol error: both Kopt and Entry for f", {"ZUB/Entries="}},
        {"a Kopt waits across Unchanged for the next new file",
         top + "Kopt -ko\nEntry /f/1.1///\nUnchanged f\nIs-modified g\n", "",
         {"ZUB/Entries=/g//D/-ko/\n/f/1.1/=//\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
        fresh_tree();
    }
}

TEST_F(ServerState, KoptAndCheckinTimeAreChecked)
{
    // The length limit counts the whole argument, dash included: "-k" and eight b's make ten and
    // pass, a ninth b fails. The accepted row needs Is-modified to make the option visible in an
    // entry.
    const Case cases[] = {
        {"ten characters", top + "Kopt -kbbbbbbbb\nIs-modified g\n", "",
         {"ZUB/Entries=/g//D/-kbbbbbbbb/\n"}},
        {"eleven characters", top + "Kopt -kbbbbbbbbb\n",
         "E protocol error: invalid Kopt request: -kbbbbbbbbb", {}},
        {"a slash would split the entry line", top + "Kopt -k/x\nIs-modified g\n",
         "E protocol error: invalid Kopt request: -k/x", {"ZUB/Entries="}},
        {"a second Kopt", top + "Kopt -kb\nKopt -ko\n",
         "E protocol error: duplicate Kopt request: -ko", {}},
        {"a date that does not parse", top + "Checkin-time never\n", "E cannot parse date never",
         {}},
        {"a second Checkin-time", top + "Checkin-time 2024-01-10\nCheckin-time 2024-01-11\n",
         "E protocol error: duplicate Checkin-time request: 2024-01-11", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
        fresh_tree();
    }
}

// One gzip member holding text.
std::string gzip(const std::string &text)
{
    z_stream zs{};
    // A window size of 31 is 15 plus 16, where the 16 asks zlib for a gzip header and trailer
    // instead of its own.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The 64 spare bytes cover the gzip framing and the slight growth of short texts, so that a
    // single deflate call can finish. The short strings used here are the intended input.
    std::string out(text.size() + 64, '\0');
    // next_in is declared without const in zlib's default configuration, though deflate does not
    // write through it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused tail; the size line sent with the body is taken from this length and
    // must match it exactly.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST_F(ServerState, ModifiedWritesTheClientsFile)
{
    const std::string member = gzip("hello, compressed\n");
    // The size counts the bytes on the wire, compressed ones after a "z", and the next request
    // starts right behind them without a newline. In "3\nabcEntry /f/1.1///" the file gets "abc"
    // and Entry is the next request. Refused names still have their body consumed, otherwise its
    // bytes would show up as unknown lines. A body cut short leaves what had arrived: 5 of the 10
    // promised bytes.
    const Case cases[] = {
        {"plain contents", top + "Modified f\nu=rw,g=r,o=r\n6\nhello\n", "", {"f=hello\n"}},
        {"compressed contents", top + "Modified f\nu=rw,g=r,o=r\nz" +
                                    std::to_string(member.size()) + "\n" + member,
         "", {"f=hello, compressed\n"}},
        {"size 0 is an empty file", top + "Modified f\nu=rw,g=r,o=r\n0\n", "", {"f="}},
        {"the contents are the size's bytes, no more",
         top + "Modified f\nu=rw\n3\nabcEntry /f/1.1///\n", "",
         {"f=abc", "ZUB/Entries=/f/1.1///\n"}},
        {"a Kopt makes a new file's entry", top + "Kopt -kb\nModified f\nu=rw\n1\nx", "",
         {"f=x", "ZUB/Entries=/f//D/-kb/\n"}},
        {"a name in another directory: the body is read and dropped",
         top + "Modified a/f\nu=rw\n3\nxyzEntry /g/1.1///\n",
         "E protocol error: directory 'a/f' not within current directory",
         {"a=<missing>", "ZUB/Entries="}},
        {"the administrative directory", top + "Modified ZUB\nu=rw\n1\nx",
         "E protocol error: directory 'ZUB' not within current directory", {}},
        {"the name ..", top + "Modified ..\nu=rw\n1\nx",
         "E protocol error: directory '..' not within current directory", {}},
        {"the name .", top + "Modified .\nu=rw\n1\nx",
         "E protocol error: directory '.' not within current directory", {}},
        {"an empty name", top + "Modified \nu=rw\n1\nx",
         "E protocol error: directory '' not within current directory", {}},
        {"Unchanged of a name elsewhere", top + "Unchanged ../f\n",
         "E protocol error: directory '../f' not within current directory", {}},
        {"Is-modified of ZUB", top + "Is-modified ZUB\n",
         "E protocol error: directory 'ZUB' not within current directory", {}},
        {"a garbled compressed body", top + "Modified f\nu=rw\nz5\nhello",
         "E aborting due to compression error, file f", {}},
        {"the body ends early", top + "Modified f\nu=rw\n10\nhello",
         "E premature end of file from client, file f", {"f=hello"}},
        {"no size line", top + "Modified f\nu=rw\n", "E end of file reading size for f", {}},
        {"no mode line", top + "Modified f\n", "E end of file reading mode for f", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
        fresh_tree();
    }
}

TEST_F(ServerState, GarbledSizesReadNothingMore)
{
    // The last value is 2 to the power of 63, one more than a signed 64-bit number can hold.
    // Blanks on either side and a sign after the "z" are refused as well.
    for (const char *size : {"abc", "12x", "-1", "", "z", "z-3", " 5", "5 ",
                             "99999999999999999999999", "9223372036854775808"}) {
        SCOPED_TRACE(size);
        testutil::ChildResult r =
            serve(top + "Modified f\nu=rw\n" + size + "\nhello\n");
        // The next line is not taken for contents: it is read as a request.
        EXPECT_EQ(unexpand(r.out), "unknown: hello\npending: E error reading size for f [EINVAL]\n")
            << r.err;
        // Also the reason why the tree need not be renewed between the sizes: none of them leaves
        // a file f behind.
        EXPECT_FALSE(testutil::exists(tree + "/f"));
    }
}

TEST_F(ServerState, ModifiedSetsModeAndTimeExactly)
{
    // The umask of 077 would strip the group's read bit from a newly created file, so the expected
    // mode is reached only if it is set explicitly afterwards. Checkin-time has to come before the
    // Modified it applies to.
    check({"", top + "Checkin-time 10 Jan 2024 00:00:00 -0000\nModified f\nu=rwx,g=r,o=\n2\nx\n",
           "", {"f=x\n"}},
          [] { umask(077); });
    struct stat st;
    ASSERT_EQ(stat((tree + "/f").c_str(), &st), 0);
    // u=rwx is 0700, g=r adds 040 and o= adds nothing. The wider mask also shows that no set-id or
    // sticky bit has appeared.
    EXPECT_EQ(st.st_mode & 07777, 0740u);
    // Midnight UTC on 10 January 2024, matching the -0000 zone in the request.
    EXPECT_EQ(st.st_mtime, 1704844800);
}

TEST_F(ServerState, ReceivedFilesNeverFollowALinkOrReplaceADirectory)
{
    // Lies outside the tree, so a write that followed the link would change it.
    std::string target = scratch.path() + "/target";
    testutil::write_file(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), (tree + "/f").c_str()), 0);
    ASSERT_EQ(mkdir((tree + "/d").c_str(), 0700), 0);
    const Case cases[] = {
        {"a link", top + "Modified f\nu=rw\n4\nbad\nEntry /g/1.1///\n",
         "E cannot open f [ELOOP]", {"ZUB/Entries="}},
        {"a directory", top + "Modified d\nu=rw\n4\nbad\nEntry /g/1.1///\n",
         "E cannot open d [EISDIR]", {"ZUB/Entries="}},
    };
    // No fresh tree between these cases: the link and the directory were made once, before the
    // loop, and must still be there. The exact report also shows that the four body bytes were
    // consumed, since "bad" is not reported as unknown.
    for (const Case &c : cases)
        check(c);
    EXPECT_EQ(testutil::read_file(target), "keep\n");
}

TEST_F(ServerState, ACompressedBodyBeyondTheLimitIsDropped)
{
    // Not a gzip member at all: it must not even be held, only skipped.
    std::string body(server_queue_limit + 1, 'x');
    check({"", top + "Modified f\nu=rw\nz" + std::to_string(body.size()) + "\n" + body +
                   "Entry /g/1.1///\n",
           "E aborting due to compression error, file f", {"ZUB/Entries="}});
}

TEST_F(ServerState, TooManyEntriesEndTheConnection)
{
    std::string line = "Entry /f/1.1///" + std::string(server_line_limit - 64, 'x') + "\n";
    std::string input = top;
    // Running up to and including the quotient gives one line more than fits: the padding alone
    // adds up to more than server_queue_limit, whatever the division rounds off.
    for (size_t i = 0; i <= server_queue_limit / (server_line_limit - 64); ++i)
        input += line;
    testutil::ChildResult r = serve(input, [] {
        // This failure is sent to the client at once instead of being deferred, so the connection
        // needs an output buffer. Descriptor 1 makes it arrive in r.out.
        buf_to_net = fd_buffer_initialize(1, 0, nullptr);
    });
    EXPECT_EQ(r.status, 1);
    // There is no "pending:" line because the process exits inside the handler, before serve()
    // prints its report.
    EXPECT_EQ(r.out, "E Fatal server error, aborting.\nerror ENOMEM Virtual memory exhausted.\n");
}

TEST_F(ServerState, WithoutATreeNothingIsWritten)
{
    // The connection's tree could not be made: the handlers must not write
    // into whatever the current directory is, and bodies still go by.
    testutil::ChildResult r = serve(
        top + "Sticky Tx\nStatic-directory\nModified f\nu=rw\n3\nabcEntry /f/1.1///\n", [] {
            // By now the child has changed into the tree, so a handler that wrote to a relative
            // path would leave something there for the listing below to find.
            orig_server_temp_dir = server_temp_dir = nullptr;
        });
    // No "unknown:" line for "abc" means that the three body bytes were read even though there was
    // nowhere to put them.
    EXPECT_EQ(r.out, "pending: \n") << r.err;
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(tree))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(ServerState, RootIsCheckedAgainstAllowedRootsAndTheHandshake)
{
    // Trailing slashes are dropped before the root is stored, as "$R//" shows. A root equal to the
    // handshake's is taken although only /other is allowed, while a differing one is refused even
    // without an allow list. A refused root leaves both the parsed root and the environment
    // variable unset.
    const struct {
        const char *what;
        std::string allowed;   // --allow-root, "" for none
        std::string handshake; // the password handshake's repository, "" for none
        std::string root;
        std::string report;    // the root and ZUBROOT taken, then the pending error
    } cases[] = {
        {"any root without --allow-root", "", "", "$R//", "$R $R\npending: \n"},
        {"an allowed root", "$R", "", "$R", "$R $R\npending: \n"},
        {"a root not allowed", "/other", "", "$R", "- -\npending: E Bad root $R\n"},
        {"the handshake's root", "/other", "$R", "$R", "$R $R\npending: \n"},
        {"another than the handshake's", "", "$R/x", "$R",
         "- -\npending: E Protocol error: Root says \"$R\" but pserver says \"$R/x\"\n"},
        {"a relative root", "", "", "repo", "- -\npending: E Root repo must be an absolute pathname\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string allowed = expand(c.allowed), handshake = expand(c.handshake);
        // Calls the handler directly, without the request loop or a tree, so these cases test
        // nothing but the root and what it sets.
        testutil::ChildResult r = testutil::in_child([&] {
            program_name = prog;
            // A value inherited from the environment of the test run would otherwise be printed
            // for refused roots.
            unsetenv("ZUBROOT");
            if (!allowed.empty())
                root_allow_add(allowed.c_str());
            if (!handshake.empty())
                Pserver_Repos = xstrdup(handshake.c_str());
            std::string arg = expand(c.root);
            serve_root(arg.data());
            const char *env = getenv("ZUBROOT");
            printf("%s %s\npending: %s\n",
                   current_parsed_root != nullptr ? current_parsed_root->directory : "-",
                   env != nullptr ? env : "-",
                   pending_error_text != nullptr ? pending_error_text : "");
        });
        EXPECT_EQ(unexpand(r.out), c.report) << r.err;
    }
}

TEST_F(ServerState, FileArgumentsOfTheCommandStayInTheTree)
{
    // What counts is how far a path climbs above its start, not how many ".." it has:
    // "a/../../../b" goes down one and up three, so it ends two levels above, more than the limit
    // of 1. An absolute path is refused whatever the limit.
    struct {
        const char *path;
        int limit;
        std::string err; // "" when accepted
    } cases[] = {
        {"a/b", 0, ""},
        {"../a", 1, ""},
        {"/etc/passwd", 5, "zub [server aborted]: absolute pathname `/etc/passwd' illegal for server\n"},
        {"../a", 0,
         "zub server: protocol error: `../a' contains more leading ..\n"
         "zub [server aborted]: than the 0 which Max-dotdot specified\n"},
        {"a/../../../b", 1,
         "zub server: protocol error: `a/../../../b' contains more leading ..\n"
         "zub [server aborted]: than the 1 which Max-dotdot specified\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        testutil::ChildResult r = testutil::in_child([&] {
            program_name = prog;
            zub_cmd_name = "server";
            max_dotdot_limit = c.limit;
            server_impl::server_pathname_check(c.path);
        });
        // A refusal ends the child with status 1 and goes to stderr at once; nothing is left
        // pending as it is in the request handlers.
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
