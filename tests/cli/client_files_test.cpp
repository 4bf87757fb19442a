// What a server's file responses do to a working copy, through the scripted
// server: files, modes, times and entries after every kind of response;
// checksums, edit scripts and the refetch of files that could not be
// patched; export; missing directories; and a server that tries to write
// where it must not, which ends with status 1 and touches nothing outside
// the working copy.

#include "fake_server.h"
#include "wc_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

// Ends in its own newline so that it can be put straight in front of another response. JAN10, TS
// and JAN10_T are three forms of one instant, midnight UTC on 10 January 2024: what the server
// sends, what the entries record and what lstat reports. Change one and the other two must follow.
const std::string JAN10 = "Mod-time 10 Jan 2024 00:00:00 -0000\n";
const std::string TS = "Wed Jan 10 00:00:00 2024"; // the entry's form of that time
constexpr time_t JAN10_T = 1704844800;

// Sets the umask of the runs in its scope (the client inherits it).
struct Umask {
    // The umask belongs to the whole process, and umask() returns the previous mask while it sets
    // the new one. One call in the constructor therefore does both, and the destructor puts the
    // old mask back even when a failed ASSERT leaves the test early.
    mode_t old;
    explicit Umask(mode_t m) : old(umask(m)) {}
    ~Umask() { umask(old); }
};

// The working copy wc of the module mod in the repository /repo, as a
// checkout leaves it, with the directory "outside" beside it that no
// response may touch.
struct Story {
    Sandbox sb;
    // Built from sb, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    FakeServer fs{sb};
    Story()
    {
        sb.write("wc/ZUB/Root", ":fork:/repo\n");
        sb.write("wc/ZUB/Repository", "mod\n");
        sb.write("wc/ZUB/Entries", "");
        sb.write("outside/keep", "keep\n");
    }
    // An update whose server answers with responses, then "ok".
    Result update(const std::string &responses, const std::vector<std::string> &args = {})
    {
        // The closing ok is appended directly, so responses must end with a newline or be empty.
        fs.script("> valid-requests\n!valid-requests\n> update\n" + responses + "ok\n");
        std::vector<std::string> argv = {"update"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in(sb, "wc", argv);
    }
    // Uses lstat, so for a link it gives the mode of the link and not of its target. A path that
    // cannot be examined gives 07777, which no EXPECT_EQ here asks for, so a missing file fails
    // such a check. An EXPECT_NE would pass, and needs the file's existence checked separately.
    mode_t mode(const std::string &path) const
    {
        struct stat st;
        if (lstat((sb.top() + "/" + path).c_str(), &st) != 0)
            return 07777;
        return st.st_mode & 07777;
    }
    // Follows no link either. A failed lstat gives 0, which differs from JAN10_T: EXPECT_EQ then
    // fails, but EXPECT_NE passes, so callers of the second kind also read the file.
    time_t mtime(const std::string &path) const
    {
        struct stat st;
        if (lstat((sb.top() + "/" + path).c_str(), &st) != 0)
            return 0;
        return st.st_mtime;
    }
    // Every name below dir (relative to top()), sorted; the journal of the
    // entries, which the records layer keeps as it likes, left out.
    std::vector<std::string> tree(const std::string &dir) const
    {
        std::vector<std::string> names;
        // A missing directory gives an empty list, because the iterator below would throw on it.
        std::string root = sb.top() + "/" + dir;
        if (!std::filesystem::exists(root))
            return names;
        // The recursive iterator does not descend into links to directories by default. A link
        // inside wc that points to outside is listed by its own name, without the names behind it.
        for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
            // Cuts off root and the slash after it: with dir "wc", the path top/wc/ZUB/Root
            // becomes "ZUB/Root".
            std::string name = e.path().string().substr(root.size() + 1);
            if (e.path().filename() != "Entries.Log")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Nothing beside the working copy changed.
    void expect_outside_untouched() const
    {
        EXPECT_EQ(tree("outside"), std::vector<std::string>{"keep"});
        EXPECT_EQ(sb.read("outside/keep"), "keep\n");
        std::vector<std::string> top;
        for (const auto &e : std::filesystem::directory_iterator(sb.top()))
            top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        // These are the names that may exist, not names that must: the loop reports a stranger
        // beside the working copy but does not notice that one of the five is absent.
        std::vector<std::string> want = {"fake", "home", "outside", "wc", "work"};
        for (const std::string &name : top)
            EXPECT_TRUE(std::find(want.begin(), want.end(), name) != want.end()) << name;
    }
};

// A file response for ./f with the entry line entry, the mode line and a
// body.
std::string file_response(const std::string &name, const std::string &entry,
                          const std::string &mode, const std::string &body)
{
    // The size line counts the bytes of body, and body follows it with no newline added. For
    // Updated with "hello\n" the lines are the response name with ./, /repo/mod/f, the entry, the
    // mode, 6 and then hello. The path is fixed to f, so responses for other files are spelled out
    // or edited by the caller.
    return name + " ./\n/repo/mod/f\n" + entry + "\n" + mode + "\n" +
           std::to_string(body.size()) + "\n" + body;
}

// All cases of one umask go to the client as a single stream of responses. The cases are written
// for a file f, and the first loop renames each to f plus its index while it builds the responses
// and the expected errors, entries and names. The second loop finds the files again by the same
// index, so both loops must skip the same cases.
TEST(ClientFiles, EveryFileResponseLeavesItsFileModeTimeAndEntry)
{
    const struct {
        const char *name;
        std::string before;    // ./f before the run ("" none)
        // The mode sent by the server is cut down by this mask: u=rwx,g=rx,o=rx is 0755 and leaves
        // 0700 under 077, and 0644 leaves 0600.
        mode_t umask_bits;
        std::string responses;
        std::string err;       // standard error
        std::string content;   // ./f after
        mode_t mode;
        // Must begin with "/f", since the loop below drops exactly two characters to put in the
        // numbered name. The time field depends on the response: a plain Updated records the
        // file's time, Merged records "Result of merge", with the file's time after a plus sign if
        // the entry line marks conflicts, and New-entry records a dummy text.
        std::string entries;   // ZUB/Entries after
    } cases[] = {
        {"Updated", "", 022,
         JAN10 + file_response("Updated", "/f/1.1///", "u=rw,g=r,o=r", "hello\n"), "", "hello\n",
         0644, "/f/1.1/" + TS + "//\n"},
        {"Updated replaces", "old\n", 022,
         JAN10 + file_response("Updated", "/f/1.2//-kb/", "u=rw,g=,o=", "new\n"), "", "new\n",
         0600, "/f/1.2/" + TS + "/-kb/\n"},
        {"Created with a sticky tag, umask 077", "", 077,
         JAN10 + file_response("Created", "/f/1.1///Trel", "u=rwx,g=rx,o=rx", "run\n"), "", "run\n",
         0700, "/f/1.1/" + TS + "//Trel\n"},
        {"Updated under umask 077", "", 077,
         JAN10 + file_response("Updated", "/f/1.1///", "u=rw,g=r,o=r", "text\n"), "", "text\n",
         0600, "/f/1.1/" + TS + "//\n"},
        {"Update-existing of a vanished file", "", 022,
         JAN10 + file_response("Update-existing", "/f/1.3///D2024.01.01.00.00.00", "u=r,g=r,o=r",
                               "x\n"),
         "zub update: warning: ./f unexpectedly disappeared\n", "x\n", 0444,
         "/f/1.3/" + TS + "//D2024.01.01.00.00.00\n"},
        {"Merged", "mine\n", 022,
         JAN10 + file_response("Merged", "/f/1.3///", "u=rw,g=r,o=r", "merged\n"), "", "merged\n",
         0644, "/f/1.3/Result of merge//\n"},
        {"Merged with conflicts", "mine\n", 022,
         JAN10 + file_response("Merged", "/f/1.3/+=//", "u=rw,g=r,o=r", "<<<<<<< f\n"), "",
         "<<<<<<< f\n", 0644, "/f/1.3/Result of merge+" + TS + "//\n"},
        {"Checked-in of an added file", "added\n", 022,
         "Checked-in ./\n/repo/mod/f\n/f/0///\n", "", "added\n", 0644, "/f/0/dummy timestamp//\n"},
        {"Checked-in with Mode and Mod-time", "text\n", 022,
         "Mode u=r,g=r,o=\n" + JAN10 + "Checked-in ./\n/repo/mod/f\n/f/1.4///\n", "", "text\n",
         0440, "/f/1.4/" + TS + "//\n"},
        {"New-entry", "text\n", 022, "New-entry ./\n/repo/mod/f\n/f/1.1///\n", "", "text\n", 0644,
         "/f/1.1/dummy timestamp from new-entry//\n"},
        {"Updated, compressed", "", 022,
         JAN10 + "Updated ./\n/repo/mod/f\n/f/1.1//-kb/\nu=rw,g=r,o=r\n!gzip b'bin\\x00ary'\n", "",
         std::string("bin\0ary", 7), 0644, "/f/1.1/" + TS + "/-kb/\n"},
        {"Updated with its checksum", "", 022,
         JAN10 + "Checksum 40c53c58fdafacc83cfff6ee3d2f6d69\n" +
             file_response("Updated", "/f/1.2///", "u=rw,g=r,o=r", "a\nb\nc\n"),
         "", "a\nb\nc\n", 0644, "/f/1.2/" + TS + "//\n"},
        {"Rcs-diff with its checksum", "a\nb\n", 022,
         JAN10 + "Checksum 40c53c58fdafacc83cfff6ee3d2f6d69\n" +
             file_response("Rcs-diff", "/f/1.2///", "u=rw,g=r,o=r", "a2 1\nc\n"),
         "", "a\nb\nc\n", 0644, "/f/1.2/" + TS + "//\n"},
        {"an empty Updated", "old\n", 022,
         JAN10 + file_response("Updated", "/f/1.5///", "u=rw,g=r,o=r", ""), "", "", 0644,
         "/f/1.5/" + TS + "//\n"},
    };
    // One run per umask, each case on a file of its own, since every run
    // waits for the clock to pass the second of its last entry.
    for (mode_t umask_bits : {mode_t(022), mode_t(077)}) {
        // A new sandbox for each umask, so the entries and the tree hold the files of one group
        // only.
        Story s;
        std::string responses, err, entries;
        std::vector<std::string> files = {"ZUB", "ZUB/Entries", "ZUB/Repository", "ZUB/Root"};
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            const auto &c = cases[i];
            if (c.umask_bits != umask_bits)
                continue;
            std::string file = "f" + std::to_string(i);
            files.push_back(file);
            if (!c.before.empty())
                s.sb.write("wc/" + file, c.before);
            std::string text = c.responses;
            // The 12 is the length of "/repo/mod/f\n", newline included. Only the repository path
            // is renamed and the entry line still says /f/, so the expected entries also show that
            // the recorded name comes from the path: case 0 sends /f/1.1/// and must be recorded
            // under /f0/.
            text.replace(text.find("/repo/mod/f\n"), 12, "/repo/mod/" + file + "\n");
            responses += text;
            std::string e = c.err;
            // Ends because the replacement no longer contains "./f " with its blank: for case 4,
            // "./f unexpectedly" becomes "./f4 unexpectedly".
            for (size_t at; (at = e.find("./f ")) != std::string::npos;)
                e.replace(at, 4, "./" + file + " ");
            err += e;
            // For case 0, "/f/1.1/..." loses "/f" and becomes "/f0/1.1/...". The lines are joined
            // in the order of the responses, which is the order the file is expected to keep.
            entries += "/" + file + c.entries.substr(2);
        }
        // The story starts with an empty Entries, and after the run a bare D line is expected
        // behind the last file.
        entries += "D\n";
        // tree() returns names sorted as text, where f10 comes before f4, so the list built in
        // case order has to be sorted the same way.
        std::sort(files.begin(), files.end());
        // Has to be in force before the run starts, since the client takes over the mask of this
        // process at that point.
        Umask um(umask_bits);
        Result r = s.update(responses);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            const auto &c = cases[i];
            if (c.umask_bits != umask_bits)
                continue;
            SCOPED_TRACE(c.name);
            std::string file = "wc/f" + std::to_string(i);
            EXPECT_EQ(s.sb.read(file), c.content);
            EXPECT_EQ(s.mode(file), c.mode);
            // Without a Mod-time the server has fixed no time for the file, so there is nothing to
            // compare.
            if (c.responses.find("Mod-time") != std::string::npos) {
                EXPECT_EQ(s.mtime(file), JAN10_T);
            }
        }
        EXPECT_EQ(s.sb.read("wc/ZUB/Entries"), entries);
        // An exact list, so a temporary file left behind by any of the responses would fail here
        // too.
        EXPECT_EQ(s.tree("wc"), files);
        s.expect_outside_untouched();
    }
}

TEST(ClientFiles, CopyFileKeepsTheWorkingFileBeforeAMerge)
{
    Story s;
    s.sb.write("wc/f", "mine\n");
    // An older copy already lies at the target, so the test also shows that Copy-file replaces it.
    s.sb.write("wc/.#f.1.1", "stale\n");
    // The order matters: Copy-file has to save "mine" under the second name before Merged
    // overwrites f. Neither response is preceded by a Mod-time.
    Result r = s.update("Copy-file ./\n/repo/mod/f\n.#f.1.1\n" +
                        file_response("Merged", "/f/1.2///", "u=rw,g=r,o=r", "merged\n"));
    expect_ok(r);
    EXPECT_EQ(s.sb.read("wc/.#f.1.1"), "mine\n");
    EXPECT_EQ(s.sb.read("wc/f"), "merged\n");
}

TEST(ClientFiles, ThreeMissingLevelsAreMadeOneAtATime)
{
    Story s;
    Result r = s.update(JAN10 + "Updated a/b/c/\n/repo/mod/a/b/c/f\n/f/1.1///\nu=rw,g=r,o=r\n2\nx\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Three levels are missing but only two warnings are expected, one fewer than the directories
    // made.
    EXPECT_EQ(r.err, "zub update: warning: server is not creating directories one at a time\n"
                     "zub update: warning: server is not creating directories one at a time\n");
    EXPECT_EQ(s.sb.read("wc/a/b/c/f"), "x\n");
    // Repository holds the path below the root: /repo/mod/a/b/c without /repo/ is mod/a/b/c, and
    // each parent has one component less.
    EXPECT_EQ(s.sb.read("wc/a/ZUB/Repository"), "mod/a\n");
    EXPECT_EQ(s.sb.read("wc/a/b/ZUB/Repository"), "mod/a/b\n");
    EXPECT_EQ(s.sb.read("wc/a/b/c/ZUB/Repository"), "mod/a/b/c\n");
    EXPECT_EQ(s.sb.read("wc/a/ZUB/Root"), ":fork:/repo\n");
    // Each level is recorded in its parent, in its entries or their journal.
    for (const char *dir : {"wc", "wc/a", "wc/a/b"}) {
        std::string d = dir;
        // A run may leave the record of a subdirectory in either file, so both are searched as one
        // text. The journal may be absent and is read only if it exists.
        std::string recorded = s.sb.read(d + "/ZUB/Entries") +
                               (s.sb.exists(d + "/ZUB/Entries.Log") ? s.sb.read(d + "/ZUB/Entries.Log") : "");
        std::string child = d == "wc" ? "a" : d == "wc/a" ? "b" : "c";
        EXPECT_NE(recorded.find("D/" + child + "////\n"), std::string::npos) << dir << ": " << recorded;
    }
    EXPECT_EQ(s.sb.read("wc/a/b/c/ZUB/Entries"), "/f/1.1/" + TS + "//\nD\n");
    s.expect_outside_untouched();
}

TEST(ClientFiles, ExportMakesNoAdministrativeFilesButAppliesModeAndTime)
{
    Story s;
    // The Mode response says 0755 while the mode line of the file itself says 0644. The check
    // below expects 0755, so the separate Mode response wins.
    s.fs.script("> valid-requests\n!valid-requests -expand-modules\n> export\n"
                "Mode u=rwx,g=rx,o=rx\n" +
                JAN10 + "Updated mod/\n/repo/mod/f\n/f/1.1///\nu=rw,g=r,o=r\n3\nab\nok\n");
    // Runs in outside, which has no ZUB directory, so the root is given with -d. The export adds
    // mod there on purpose, which is why expect_outside_untouched() is not called in this test.
    Result r = run_in(s.sb, "outside", {"-d", ":fork:/repo", "export", "-r", "HEAD", "mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.tree("outside"), (std::vector<std::string>{"keep", "mod", "mod/f"}));
    EXPECT_EQ(s.sb.read("outside/mod/f"), "ab\n");
    EXPECT_EQ(s.mode("outside/mod/f"), 0755u);
    EXPECT_EQ(s.mtime("outside/mod/f"), JAN10_T);
}

// A server that answers the first update with first and the refetch with
// refetch (and a third connection, which must not come, with nothing).
void refetch_story(Story &s, const std::string &first, const std::string &refetch)
{
    // The last argument is the number of the connection that the script answers. The third script
    // lets an unwanted third connection be served, and connections() then shows it in the count.
    s.fs.script("> valid-requests\n!valid-requests\n> update\n" + first + "ok\n", 1);
    s.fs.script("> valid-requests\n!valid-requests\n> update\n" + refetch + "ok\n", 2);
    s.fs.script("> valid-requests\n!valid-requests\n> update\nok\n", 3);
}

TEST(ClientFiles, UnpatchableFilesAreFetchedWholeOnce)
{
    const std::string bad_diff =
        JAN10 + "Checksum 00000000000000000000000000000000\n" +
        file_response("Rcs-diff", "/f/1.2///", "u=rw,g=r,o=r", "a2 1\nc\n");
    const std::string patched = file_response("Patched", "/f/1.2///", "u=rw,g=r,o=r", "diff\n");
    const std::string whole = JAN10 + file_response("Updated", "/f/1.2///", "u=rw,g=r,o=r", "a\nb\nc\n");
    const struct {
        const char *name;
        std::string first, refetch;
        int status;
        // An empty content means that wc/f must not exist after the run, not that it is an empty
        // file.
        std::string err, content, entries;
    } cases[] = {
        // The time of the failed file stays for the next file response.
        {"a checksum failure", bad_diff, whole, 0,
         "zub update: checksum failure after patch to ./f; will refetch\n"
         "zub update: protocol error: duplicate Mod-time\n",
         "a\nb\nc\n", "/f/1.2/" + TS + "//\nD\n"},
        {"a script that does not apply", file_response("Rcs-diff", "/f/1.2///", "u=rw,g=r,o=r", "d9 1\n"),
         whole, 0, "zub update: invalid change text in ./f\n", "a\nb\nc\n", "/f/1.2/" + TS + "//\nD\n"},
        {"Patched", patched, whole, 0, "", "a\nb\nc\n", "/f/1.2/" + TS + "//\nD\n"},
        // A server that only ever patches gets one refetch, then failure.
        {"always Patched", patched, patched, 1, "", "", "/f/1.1/" + TS + "//\nD\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Story s;
        s.sb.write("wc/f", "a\nb\n");
        // The entry gives f revision 1.1, which the responses bring to 1.2. Where even the refetch
        // brings no whole file, this line must still be there unchanged.
        s.sb.write("wc/ZUB/Entries", "/f/1.1/" + TS + "//\nD\n");
        refetch_story(s, c.first, c.refetch);
        Result r = run_in(s.sb, "wc", {"update"});
        // A first pass whose only trouble was a file that could not be patched does not count as
        // failed: once the refetch delivers the whole file the status is 0.
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "zub client: refetching unpatchable files\n");
        EXPECT_EQ(r.err, c.err);
        // Exactly two in every case, also when the second answer is again a patch, so the client
        // cannot loop with a server that never sends whole files.
        EXPECT_EQ(s.fs.connections(), 2);
        if (c.content.empty()) {
            EXPECT_FALSE(s.sb.exists("wc/f"));
        } else {
            EXPECT_EQ(s.sb.read("wc/f"), c.content);
        }
        EXPECT_EQ(s.sb.read("wc/ZUB/Entries"), c.entries);
        EXPECT_FALSE(s.sb.exists("wc/.new.f"));
        s.expect_outside_untouched();
    }
}

TEST(ClientFiles, AFailedFirstPassStaysFailedAfterTheRefetch)
{
    Story s;
    s.sb.write("wc/f", "a\nb\n");
    // Has no line in Entries, so the Created response for g finds an unknown file in its place and
    // fails.
    s.sb.write("wc/g", "local\n");
    s.sb.write("wc/ZUB/Entries", "/f/1.1/" + TS + "//\nD\n");
    refetch_story(s,
                  file_response("Patched", "/f/1.2///", "u=rw,g=r,o=r", "d\n") +
                      "Created ./\n/repo/mod/g\n/g/1.1///\nu=rw,g=r,o=r\n4\nnew\n",
                  JAN10 + file_response("Updated", "/f/1.2///", "u=rw,g=r,o=r", "whole\n"));
    Result r = run_in(s.sb, "wc", {"update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub update: move away ./g; it is in the way\n");
    // The failure on g keeps the client from connecting again, though f was answered with Patched.
    // The refetch message is missing from the output for the same reason, and the second script
    // stays unused.
    EXPECT_EQ(s.fs.connections(), 1);
    EXPECT_EQ(s.sb.read("wc/g"), "local\n");
    // The file that was not patched keeps its text and entry for the next update.
    EXPECT_EQ(s.sb.read("wc/f"), "a\nb\n");
    EXPECT_EQ(s.sb.read("wc/ZUB/Entries"), "/f/1.1/" + TS + "//\nD\n");
}

// Responses that must be refused: the message, status 1, the working file
// as it was and nothing beside the working copy.
TEST(ClientFiles, HostileResponsesAreRefusedAndTouchNothing)
{
    // Ends in the middle of a message: each case adds the directory as sent, joined with the file
    // name, in quotes.
    const std::string refused = "zub update: Server attempted to update a file via an invalid "
                                "pathname:\nzub [update aborted]: ";
    const std::string eof = "zub [update aborted]: end of file from server (consult above "
                            "messages if any)\n";
    // Each round adds the four characters of an escape, not one byte; the b'' literal in the
    // script turns them into bytes. With the four bytes in front of them in the case below they
    // make the 20 announced by z20.
    std::string ff16; // sixteen bytes that are no deflate data
    for (int i = 0; i < 16; ++i)
        ff16 += "\\xff";
    // "hello\n" as a gzip member whose CRC is zero.
    const std::string bad_crc = "z26\n!raw b'\\x1f\\x8b\\x08\\x00\\x00\\x00\\x00\\x00\\x02\\x03\\xcb\\x48"
                                "\\xcd\\xc9\\xc9\\xe7\\x02\\x00\\x00\\x00\\x00\\x00\\x06\\x00\\x00\\x00'\n";
    // The directory and the repository path are separate arguments because the client takes the
    // directory from one and the file name from the other, and the cases spoil either half. The
    // body "bad\n" is 4 bytes, as announced.
    auto upd = [](const std::string &dir, const std::string &repos) {
        return "Updated " + dir + "\n" + repos + "\n/f/1.1///\nu=rw,g=r,o=r\n4\nbad\n";
    };
    const struct {
        const char *name;
        std::string responses;
        std::string err;
    } cases[] = {
        {"absolute directory", upd("/tmp/", "/repo/mod/f"), refused + "`/tmp/f'.\n"},
        {"climbing directory", upd("../outside/", "/repo/mod/f"), refused + "`../outside/f'.\n"},
        {"climbing inside", upd("sub/../../outside/", "/repo/mod/f"),
         refused + "`sub/../../outside/f'.\n"},
        {"a link on the way", upd("link/", "/repo/mod/link/f"), refused + "`link/f'.\n"},
        {"file name ..", upd("./", "/repo/mod/.."), refused + "`./..'.\n"},
        {"file name ZUB", upd("./", "/repo/mod/ZUB"), refused + "`./ZUB'.\n"},
        {"empty file name", upd("./", "/repo/mod/"), refused + "`./'.\n"},
        {"ZUB at the top",
         upd("ZUB/", "/repo/mod/ZUB/f"),
         "zub update: cannot create a directory named ZUB\n"
         "zub update: because ZUB uses \"ZUB\" for its own uses\n"
         "zub [update aborted]: rename the directory and try again\n"},
        {"ZUB deeper down",
         upd("sub/ZUB/", "/repo/mod/sub/ZUB/f"),
         "zub update: cannot create a directory named sub/ZUB\n"
         "zub update: because ZUB uses \"ZUB\" for its own uses\n"
         "zub [update aborted]: rename the directory and try again\n"},
        {"Copy-file onto itself", "Copy-file ./\n/repo/mod/f\nf\n",
         "zub [update aborted]: protocol error: Copy-file tried to specify directory\n"},
        {"Copy-file out of the directory", "Copy-file ./\n/repo/mod/f\n../outside/keep\n",
         "zub [update aborted]: protocol error: Copy-file tried to specify directory\n"},
        {"Copy-file onto ZUB", "Copy-file ./\n/repo/mod/f\nZUB\n",
         "zub [update aborted]: protocol error: Copy-file tried to specify directory\n"},
        {"end of file mid-body", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\n100\nshort\n!close\n",
         eof},
        {"a huge size, then the end", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\n10000000000\nx\n!close\n",
         eof},
        {"a negative size", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\n-1\n",
         "zub [update aborted]: Server sent invalid file size `-1'\n"},
        {"a blank before the size", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\n 4\nbad\n",
         "zub [update aborted]: Server sent invalid file size ` 4'\n"},
        {"bytes after the size", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\n4k\nbad\n",
         "zub [update aborted]: Server sent trailing characters in file size `k'\n"},
        {"compressed edit script", "Rcs-diff ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\nz4\nbad\n",
         "zub [update aborted]: server error: gzip invalid with RCS change text\n"},
        {"damaged gzip body",
         "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\nz20\n!raw b'\\x1f\\x8b\\x08\\x00" + ff16 + "'\n",
         "zub update: ./f: invalid block type\n"
         "zub [update aborted]: aborting due to compression error\n"},
        {"gzip body with a wrong CRC", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\n" + bad_crc,
         "zub update: CRC error uncompressing ./f\n"
         "zub [update aborted]: aborting due to compression error\n"},
        {"not gzip at all", "Updated ./\n/repo/mod/f\n/f/1.2///\nu=rw,g=r,o=r\nz4\nbad\n",
         "zub update: gzipped data too small - lacks complete header\n"
         "zub [update aborted]: aborting due to compression error\n"},
        {"Updated against its checksum",
         "Checksum 00000000000000000000000000000000\n" + upd("./", "/repo/mod/f"),
         "zub [update aborted]: checksum failure on ./f\n"},
        {"a bad checksum line", "Checksum 0123\n",
         "zub [update aborted]: Invalid Checksum response: `0123'\n"},
        {"a bad entry line", "Updated ./\n/repo/mod/f\n/f/1.2//\n",
         "zub [update aborted]: bad entries line `/f/1.2//' from server\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Story s;
        s.sb.write("wc/f", "mine\n");
        s.sb.write("wc/ZUB/Entries", "/f/1.1/" + TS + "//\nD\n");
        // The target is resolved from wc, where the link lies, and so leads to the outside
        // directory of this sandbox. The case "a link on the way" writes through it; in the others
        // it only has to survive.
        ASSERT_EQ(symlink("../outside", (s.sb.top() + "/wc/link").c_str()), 0);
        Result r = s.update(c.responses);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(s.sb.read("wc/f"), "mine\n");
        EXPECT_EQ(s.sb.read("wc/ZUB/Entries"), "/f/1.1/" + TS + "//\nD\n");
        // The list holds no sub, so a refused path must not leave even its harmless leading
        // directories behind, nor a temporary file. The link appears as a name because tree() does
        // not follow it.
        EXPECT_EQ(s.tree("wc"), (std::vector<std::string>{"ZUB", "ZUB/Entries", "ZUB/Repository",
                                                          "ZUB/Root", "f", "link"}));
        s.expect_outside_untouched();
    }
}

TEST(ClientFiles, CreatedInTheWayIsKeptAndTheNextResponsesStillRead)
{
    Story s;
    s.sb.write("wc/f", "mine\n");
    // The body of the refused Created must still be read to its end, or "theirs" would be taken
    // for the next response. The Mode and Mod-time belong to f; g is sent without either, so
    // anything left over from f would show on it.
    Result r = s.update("MT +updated\nMT fname f\nMode u=rwx,g=rwx,o=rwx\n" + JAN10 +
                        file_response("Created", "/f/1.1///", "u=rwx,g=rwx,o=rwx", "theirs\n") +
                        "MT fname g\nCreated ./\n/repo/mod/g\n/g/1.1///\nu=rw,g=r,o=r\n2\ng\n"
                        "MT -updated\n");
    EXPECT_EQ(r.status, 1);
    // The tagged MT texts come out as one letter and the name, and the letter depends on how the
    // file fared: C for the f that was in the way, U for g.
    EXPECT_EQ(r.out, "C f\nU g\n");
    EXPECT_EQ(r.err, "zub update: move away ./f; it is in the way\n");
    EXPECT_EQ(s.sb.read("wc/f"), "mine\n");
    EXPECT_NE(s.mode("wc/f"), 0777u);
    // The stored mode and time were dropped with the file in the way.
    EXPECT_EQ(s.sb.read("wc/g"), "g\n");
    EXPECT_NE(s.mtime("wc/g"), JAN10_T);
    EXPECT_EQ(s.sb.read("wc/ZUB/Entries").find("/f/"), std::string::npos);
}

TEST(ClientFiles, NoWriteFollowsALink)
{
    // A planted temporary that points outside, and a working file that is a link.
    Story s;
    s.sb.write("wc/f", "mine\n");
    // .new.f is the temporary name for f. Opening it through the link would write the new text
    // into outside/keep.
    ASSERT_EQ(symlink("../outside/keep", (s.sb.top() + "/wc/.new.f").c_str()), 0);
    ASSERT_EQ(symlink("../outside/keep", (s.sb.top() + "/wc/g").c_str()), 0);
    ::chmod((s.sb.top() + "/outside/keep").c_str(), 0644);
    // Each Mod-time serves one response: the first goes with the Updated of f, the second, with
    // the Mode, with the Checked-in of g. Applied through the link g, they would give outside/keep
    // mode 0777 and the January time.
    Result r = s.update(JAN10 + file_response("Updated", "/f/1.2///", "u=rw,g=r,o=r", "new\n") +
                        "Mode u=rwx,g=rwx,o=rwx\n" + JAN10 + "Checked-in ./\n/repo/mod/g\n/g/1.1///\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the time is reported, with the system's text for ELOOP, and the status stays 0: a time
    // that cannot be set is a warning. The mode is left alone without a message.
    EXPECT_EQ(r.err, "zub update: cannot set time on g: Too many levels of symbolic links\n");
    EXPECT_EQ(s.sb.read("wc/f"), "new\n");
    EXPECT_FALSE(s.sb.exists("wc/.new.f"));
    EXPECT_EQ(s.mode("outside/keep"), 0644u);
    EXPECT_NE(s.mtime("outside/keep"), JAN10_T);
    s.expect_outside_untouched();
}

} // namespace

// The entries of a directory stay open while its responses go on; those of
// every directory must be whole after responses that come and go between
// directories, and none may be lost when the stream ends fatally.
TEST(ClientFiles, EntriesSurviveResponsesThatMoveBetweenDirectoriesAndAFatalEnd)
{
    Story s;
    auto updated = [](const std::string &dir, const std::string &name) {
        // The repository path has no ./ component: "./" with f1 gives /repo/mod/f1, and "sub/"
        // with g gives /repo/mod/sub/g.
        std::string repo_dir = dir == "./" ? "/repo/mod/" : "/repo/mod/" + dir;
        return JAN10 + "Updated " + dir + "\n" + repo_dir + name + "\n/" + name +
               "/1.1///\nu=rw,g=r,o=r\n2\nx\n";
    };
    // After a fatal end a record may still be in the journal, so Entries and Entries.Log are read
    // as one text.
    auto recorded = [&s](const std::string &dir) {
        std::string log = dir + "/ZUB/Entries.Log";
        return s.sb.read(dir + "/ZUB/Entries") + (s.sb.exists(log) ? s.sb.read(log) : "");
    };
    // Goes from the top to sub and back, so the entries of wc are taken up again after those of
    // another directory. The malformed Checksum then ends the run while records may not yet be
    // merged into Entries.
    Result r = s.update(updated("./", "f1") + updated("sub/", "g") + updated("./", "f2") +
                        "Checksum nonsense\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [update aborted]: Invalid Checksum response: `nonsense'\n");
    for (const char *name : {"/f1/1.1/", "/f2/1.1/", "D/sub////"})
        EXPECT_NE(recorded("wc").find(name), std::string::npos) << name << ": " << recorded("wc");
    EXPECT_NE(recorded("wc/sub").find("/g/1.1/"), std::string::npos) << recorded("wc/sub");

    // A second run that ends normally has to take over what the failed one recorded: f1, f2 and
    // sub must appear in Entries beside the new f3, and the journal must be gone.
    r = s.update(updated("./", "f3"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(s.sb.exists("wc/ZUB/Entries.Log"));
    // Compared as sorted lines, so the order in which the records were merged does not matter.
    // With sub recorded by its own D line, no bare D line is expected here.
    EXPECT_EQ(wcfixture::sorted_lines(s.sb.read("wc/ZUB/Entries")),
              wcfixture::sorted_lines("/f1/1.1/" + TS + "//\n/f2/1.1/" + TS + "//\n/f3/1.1/" + TS +
                           "//\nD/sub////\n"));
    s.expect_outside_untouched();
}
