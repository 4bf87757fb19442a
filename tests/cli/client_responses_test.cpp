// The responses that change no working file's text, as a user of a remote
// repository meets them: removals, sticky tags and static markers, the log
// template, notification receipts, module expansions, wrapper rules, the
// server's output in its five forms, and the pruning of emptied directories.
// The server is scripted; every story runs the real zub against it.

#include "fake_server.h"
#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace zubtest;

namespace {

// GoogleTest builds a new fixture for each TEST_F, so tests share no sandbox or script. Cases
// looped inside one test do share them, which is why the loops below rebuild the working
// directory, clear the log or unlink files before each run.
class Responses : public ::testing::Test {
  protected:
    // The sandbox must stay declared before the server: members are constructed in declaration
    // order and destroyed in reverse, and the server is built on the sandbox.
    Sandbox sb;
    FakeServer fs{sb};

    // wc/<dir> as a working directory of /repo/proj/<dir>: its files at 1.1
    // (an absent file keeps its entry when its name starts with "-") and the
    // subdirectories it lists.
    void wc_dir(const std::string &dir, const std::vector<std::string> &files,
                const std::vector<std::string> &subdirs = {})
    {
        // An empty dir stands for the top: "" gives wc and repository proj, while "a/b" gives
        // wc/a/b and proj/a/b. Parents don't get listed automatically; a caller that wants a/b
        // reachable must name b in the subdirs of a.
        std::string wd = "wc" + (dir.empty() ? "" : "/" + dir);
        sb.write(wd + "/ZUB/Root", fs.root() + "\n");
        sb.write(wd + "/ZUB/Repository", "proj" + (dir.empty() ? "" : "/" + dir) + "\n");
        std::string entries;
        // Taken by copy because the "-" marker is cut off before the name goes into the entry:
        // "-g.c" writes no file but still adds /g.c/1.1. A file left by an earlier call is not
        // deleted.
        for (std::string f : files) {
            bool absent = f[0] == '-';
            if (absent)
                f.erase(0, 1);
            else
                sb.write(wd + "/" + f, f + " text\n");
            entries += "/" + f + "/1.1/Wed Jan 10 00:00:00 2024//\n";
        }
        // Directory lines start with D, not with a slash, so file_entries() leaves them out of
        // what it returns.
        for (const std::string &s : subdirs)
            entries += "D/" + s + "////\n";
        sb.write(wd + "/ZUB/Entries", entries);
    }

    // Runs update (with args) in wc against a server that answers the
    // update request with responses and "ok".
    Result update(const std::string &responses, const std::vector<std::string> &args = {})
    {
        // Lines starting with "> " name the request waited for, and the lines up to the next one
        // are its answer. The closing "ok" is appended directly, so non-empty responses must end
        // in a newline.
        fs.script("> valid-requests\n!valid-requests\n> update\n" + responses + "ok\n");
        // The arguments land after the command name, so this helper can pass -P but not a global
        // option such as -n, which has to come before "update".
        std::vector<std::string> argv = {"update"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in(sb, "wc", argv);
    }

    // The file lines of wc/<dir>/ZUB/Entries.
    std::string file_entries(const std::string &dir = "") const
    {
        std::string text = sb.read("wc/" + (dir.empty() ? "" : dir + "/") + "ZUB/Entries");
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            // On a last line without a newline, end is npos: substr then takes the rest of the
            // text, and start is set to the text's size to finish the loop. Such a line is still
            // returned with a newline added.
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line[0] == '/')
                out += line + "\n";
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

// ---- Removal ----

TEST_F(Responses, RemovedDeletesFileAndEntryAndWarnsWhenTheFileIsAlreadyGone)
{
    // The three files cover three states: f.c has both file and entry, g.c has only its entry, and
    // h.c is never named by the server and must come through unchanged.
    wc_dir("", {"f.c", "-g.c", "h.c"});
    Result r = update("Removed ./\n/repo/proj/f.c\n"
                      "Removed ./\n/repo/proj/g.c\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The missing file is only a warning. The exit status stays 0, and the entries check below
    // shows that g.c's entry is dropped all the same.
    EXPECT_EQ(r.err, "zub update: unable to remove ./g.c: No such file or directory\n");
    EXPECT_FALSE(sb.exists("wc/f.c"));
    EXPECT_EQ(file_entries(), "/h.c/1.1/Wed Jan 10 00:00:00 2024//\n");
}

TEST_F(Responses, RemoveEntryKeepsTheWorkingFile)
{
    wc_dir("", {"f.c", "h.c"});
    // Same arguments as Removed, but only the entry may go: f.c keeps its text while its line
    // disappears from the entries.
    expect_ok(update("Remove-entry ./\n/repo/proj/f.c\n"));
    EXPECT_EQ(sb.read("wc/f.c"), "f.c text\n");
    EXPECT_EQ(file_entries(), "/h.c/1.1/Wed Jan 10 00:00:00 2024//\n");
}

// ---- Directory markers ----

struct MarkerCase {
    const char *name;
    const char *before_file; // an administrative file present before, or ""
    const char *responses;
    const char *file;  // the administrative file looked at afterwards
    const char *after; // its contents, or nullptr when it must be gone
};

// Each case runs one response and compares one administrative file afterwards. "Clear sticky none"
// starts without a Tag file, so clearing must also succeed when there is nothing to delete.
TEST_F(Responses, DirectoryMarkersReadTheirLinesAndChangeTheirFiles)
{
    const MarkerCase cases[] = {
        {"set sticky tag", "", "Set-sticky ./\n/repo/proj/\nTbr\n", "wc/ZUB/Tag", "Tbr\n"},
        {"set sticky date", "wc/ZUB/Tag", "Set-sticky ./\n/repo/proj/\nD2024.01.10.00.00.00\n",
         "wc/ZUB/Tag", "D2024.01.10.00.00.00\n"},
        {"set sticky in sub", "", "Set-sticky sub/\n/repo/proj/sub/\nNrel\n", "wc/sub/ZUB/Tag",
         "Nrel\n"},
        {"clear sticky", "wc/ZUB/Tag", "Clear-sticky ./\n/repo/proj/\n", "wc/ZUB/Tag", nullptr},
        {"clear sticky none", "", "Clear-sticky ./\n/repo/proj/\n", "wc/ZUB/Tag", nullptr},
        {"set static", "", "Set-static-directory ./\n/repo/proj/\n", "wc/ZUB/Entries.Static", ""},
        {"clear static", "wc/ZUB/Entries.Static", "Clear-static-directory ./\n/repo/proj/\n",
         "wc/ZUB/Entries.Static", nullptr},
    };
    for (const MarkerCase &c : cases) {
        SCOPED_TRACE(c.name);
        // wc_dir() rewrites Root, Repository and Entries but leaves Tag and Entries.Static alone,
        // so the previous case's markers are unlinked by hand below. The unlink results are
        // ignored because the files often don't exist.
        wc_dir("", {"f.c"}, {"sub"});
        wc_dir("sub", {"h.c"});
        ::unlink((sb.top() + "/wc/ZUB/Tag").c_str());
        ::unlink((sb.top() + "/wc/ZUB/Entries.Static").c_str());
        // The placeholder text differs from any expected result, so "set sticky date" proves that
        // the old Tag contents are replaced and not merely left or appended to.
        if (c.before_file[0] != '\0')
            sb.write(c.before_file, "Told\n");
        // The M line after the response shows that it read exactly its lines.
        expect_ok(update(std::string(c.responses) + "M after\n"), "after\n");
        std::string want = c.after ? c.after : "<none>";
        EXPECT_EQ(sb.exists(c.file) ? sb.read(c.file) : "<none>", want);
    }
}

// Set-sticky carries two lines after its name and the other three carry one. Reading one too few
// or too many would shift the stream, and "after" would no longer be the sole output. Export must
// consume these lines without creating proj or its administrative files.
TEST_F(Responses, UnderExportMarkersReadExactlyTheirLinesAndWriteNothing)
{
    fs.script("> valid-requests\n!valid-requests\n"
              "> expand-modules\nModule-expansion proj\nok\n"
              "> export\n"
              "Set-sticky proj/\n/repo/proj/\nTbr\n"
              "Clear-sticky proj/\n/repo/proj/\n"
              "Set-static-directory proj/\n/repo/proj/\n"
              "Clear-static-directory proj/\n/repo/proj/\n"
              "M after\nok\n");
    sb.chdir("out");
    expect_ok(sb.run({"-d", fs.root(), "export", "-r", "br", "proj"}), "after\n");
    EXPECT_FALSE(sb.exists("out/proj"));
}

// ---- Template ----

TEST_F(Responses, TemplateBecomesTheDirectorysTemplateFile)
{
    wc_dir("", {"f.c"});
    // The count covers the bytes of the template alone: 8 for "Summary:", 2 newlines and 4 for
    // "Bug:" make 14. The text has no final newline, so only the count tells the client where the
    // template ends and "M after" begins.
    expect_ok(update("Template ./\n/repo/proj/\n!raw b'14\\nSummary:\\n\\nBug:'\nM after\n"),
              "after\n");
    EXPECT_EQ(sb.read("wc/ZUB/Template"), "Summary:\n\nBug:");
}

// ---- Notified ----

TEST_F(Responses, NotifiedDropsTheFirstPendingNotification)
{
    // The name compared with the server's is what lies between the first letter and the tab, so
    // "Ef.c\tv1" matches f.c. On a mismatch the first line is dropped anyway, with a protocol
    // error. Without a tab the file is left as it was. In both cases the status stays 0 and the
    // following response is still handled.
    struct Case {
        const char *name, *before, *after, *err;
    } cases[] = {
        {"one line", "Ef.c\tv1\n", nullptr, ""},
        {"three lines", "Ef.c\tv1\nUg.c\tv2\nCh.c\tv3\n", "Ug.c\tv2\nCh.c\tv3\n", ""},
        {"another file first", "Eg.c\tv1\nEf.c\tv2\n", "Ef.c\tv2\n",
         "zub update: protocol error: notified f.c, expected g.c\n"},
        {"no tab", "Ef.c v1\n", "Ef.c v1\n", "zub update: malformed ZUB/Notify file\n"},
        {"last line unterminated", "Ef.c\tv1\nUg.c\tv2", "Ug.c\tv2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wc_dir("", {"f.c", "g.c", "h.c"});
        sb.write("wc/ZUB/Notify", c.before);
        Result r = update("Notified ./\n/repo/proj/f.c\nM after\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "after\n");
        EXPECT_EQ(r.err, c.err);
        // Dropping the sole line must remove Notify itself, not leave an empty file, hence nullptr
        // for "one line". An unterminated last line must survive byte for byte, without a newline
        // added.
        std::string want = c.after ? c.after : "<none>";
        EXPECT_EQ(sb.exists("wc/ZUB/Notify") ? sb.read("wc/ZUB/Notify") : "<none>", want);
        EXPECT_FALSE(sb.exists("wc/ZUB/Notify.tmp"));
    }
}

TEST_F(Responses, NotifiedChangesTheNotifyFileEvenUnderNoexec)
{
    // ZUB/Notify is the client's own record of what the server still has
    // to hear, not part of the working copy that -n protects.
    struct Case {
        // One case empties the record, so the file must be deleted, and the other leaves a line,
        // so it must be rewritten. Both kinds of change have to happen despite -n.
        const char *before, *after;
    } cases[] = {{"Ef.c\tv1\n", nullptr}, {"Ef.c\tv1\nUg.c\tv2\n", "Ug.c\tv2\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        wc_dir("", {"f.c", "g.c"});
        sb.write("wc/ZUB/Notify", c.before);
        // The script is spelled out here because -n has to precede the command name, which
        // update() cannot do.
        fs.script("> valid-requests\n!valid-requests\n> update\nNotified ./\n/repo/proj/f.c\nok\n");
        expect_ok(run_in(sb, "wc", {"-n", "update"}));
        std::string want = c.after ? c.after : "<none>";
        EXPECT_EQ(sb.exists("wc/ZUB/Notify") ? sb.read("wc/ZUB/Notify") : "<none>", want);
    }
}

TEST_F(Responses, NotifiedWithoutNotifyFileIsFatal)
{
    wc_dir("", {"f.c"});
    // Unlike a malformed Notify file, which earns a message and lets the update go on, a missing
    // one aborts the command.
    Result r = update("Notified ./\n/repo/proj/f.c\n");
    expect_fails(r, "zub [update aborted]: cannot open ZUB/Notify: No such file or directory\n");
}

// ---- Module expansion ----

TEST_F(Responses, ModuleExpansionsNameTheDirectoriesTheCheckoutSends)
{
    // Expansions that exist here are sent with their files, in the
    // server's order; one that does not exist is not.
    for (const char *dir : {"out/other", "out/proj/sub"}) {
        // Dropping the four characters of "out/" yields the repository path, so "out/proj/sub"
        // becomes "proj/sub".
        std::string d = dir;
        sb.write(d + "/ZUB/Root", fs.root() + "\n");
        sb.write(d + "/ZUB/Repository", d.substr(4) + "\n");
        sb.write(d + "/ZUB/Entries", "");
    }
    // The server names proj/sub before other, the reverse of alphabetical order, so a client that
    // sorted its directories would fail the comparison at the end.
    fs.script("> valid-requests\n!valid-requests\n"
              "> expand-modules\nModule-expansion proj/sub\nModule-expansion missing\n"
              "Module-expansion other\nok\n"
              "> co\nok\n");
    sb.chdir("out");
    Result r = sb.run({"-d", fs.root(), "checkout", "mod"});
    expect_ok(r);
    std::string log = fs.log();
    size_t expand = log.find("expand-modules\n");
    EXPECT_EQ(log.find("missing"), std::string::npos) << log;
    // The search starts at the expand-modules request, so that only directories sent after the
    // expansion count. If that request is absent, both searches start at npos and fail too; the
    // assertion on expand comes first to report the real cause.
    size_t first = log.find("Directory proj/sub\n", expand);
    size_t second = log.find("Directory other\n", expand);
    ASSERT_NE(expand, std::string::npos) << log;
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
}

TEST_F(Responses, ModuleExpansionLeavingTheWorkingCopyIsRefused)
{
    // Besides absolute paths and ones that climb out, a ZUB component is refused at any depth, and
    // so is "a/..", which would resolve to the starting directory itself.
    for (const char *path :
         {"../x", "/etc", "proj/../../x", "proj/ZUB", "ZUB", "a/ZUB/b", "a/.."}) {
        SCOPED_TRACE(path);
        // A valid expansion, ok1, comes first, so the check has to cover every answer and not just
        // the first.
        fs.script(std::string("> valid-requests\n!valid-requests\n"
                              "> expand-modules\nModule-expansion ok1\nModule-expansion ") +
                  path + "\nok\n> co\nok\n");
        // Emptying the log keeps requests of the previous case out of the search below, which must
        // find that no checkout request was sent once a path was refused.
        sb.write("fake/log", "");
        sb.chdir("out");
        Result r = sb.run({"-d", fs.root(), "checkout", "mod"});
        expect_fails(r, std::string("zub checkout: Server attempted to update a file via an "
                                    "invalid pathname:\nzub [checkout aborted]: `") +
                            path + "'.\n");
        EXPECT_EQ(fs.log().find("co\n"), std::string::npos) << fs.log();
    }
}

// ---- Wrapper rules ----

TEST_F(Responses, WrapperRulesFromTheServerApplyToImportedFiles)
{
    // Only the quoted form of the option is accepted. An unquoted -kb or a pattern without an
    // option is reported and skipped, and the import still ends with status 0.
    struct Case {
        const char *rule, *err;
        bool binary;
    } cases[] = {
        {"*.bin -k 'b'", "", true},
        {"*.bin -kb", "zub import: protocol error: ignoring invalid wrappers *.bin -kb\n", false},
        {"*.bin", "zub import: protocol error: ignoring invalid wrappers *.bin\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        sb.write("fake/log", "");
        sb.write("tree/x.bin", "xx\n");
        fs.script(std::string("> valid-requests\n!valid-requests\n"
                              "> wrapper-sendme-rcsOptions\nWrapper-rcsOption ") +
                  c.rule + "\nok\n> import\nok\n");
        Result r = run_in(sb, "tree", {"-d", fs.root(), "import", "-m", "m", "proj", "v", "r"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        std::string log = fs.log();
        // The file is announced as binary exactly when the rule was accepted; a rejected rule must
        // have no effect on what is sent.
        EXPECT_EQ(log.find("Kopt -kb\n") != std::string::npos, c.binary) << log;
    }
}

// ---- The server's output ----

TEST_F(Responses, MessagesGoToTheirStreams)
{
    wc_dir("", {"f.c"});
    // A bare M or E still prints an empty line, and F prints nothing. MT text adds no newline, so
    // "tagged" is ended by MT newline. The Mbinary count of 4 covers "bin" and its newline. This
    // gives five lines on standard output and two on standard error.
    Result r = update("M out one\nE err one\nM\nF\nE\nMT text tagged\nMT newline\n"
                      "Mbinary\n!raw b'4\\nbin\\n'\nM out two\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "out one\n\ntagged\nbin\nout two\n");
    EXPECT_EQ(r.err, "err one\n\n");
}

TEST_F(Responses, MessagesKeepTheirOrderOnOneTerminal)
{
    wc_dir("", {"f.c"});
    // The pieces "fi" and "ve" must be joined and out before "six", even though they go to
    // standard output and "six" to standard error.
    fs.script("> valid-requests\n!valid-requests\n> update\n"
              "M one\nE two\nM three\nF\nE four\nMT text fi\nMT text ve\nMT newline\n"
              "E six\nok\n");
    // Both streams on one descriptor, as on a terminal.
    std::string env = "env -i HOME='" + sb.home() + "' PATH=/usr/bin:/bin TZ=UTC LC_ALL=C" +
                      " ZUB_SERVER='" + fs.program() + "' FAKE_SERVER_SCRIPT='" +
                      fs.path("script") + "' FAKE_SERVER_LOG='" + fs.path("log") + "'";
    int status = -1;
    // The command goes through a shell because run_in() hands back the two streams separately,
    // which loses their relative order. With 2>&1 into one pipe, standard output left in a buffer
    // while standard error is written would show up as "two" before "one".
    std::string out =
        shell_output("cd '" + sb.top() + "/wc' && " + env + " " ZUB_BINARY " update 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "one\ntwo\nthree\nfour\nfive\nsix\n");
}

TEST_F(Responses, MbinaryCarriesAnyBytes)
{
    // Values 0 to 255 repeat 78 times (19968 bytes), followed by 0 to 31, so the data holds NUL
    // bytes and newlines throughout and cannot be handled as text or as C strings.
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>(i % 256);
    std::string literal = "b'";
    char hex[8];
    // The bytes are read as unsigned char because a negative char would be widened to int and
    // print as ffffffff for 0xff. As it is, each byte takes four characters plus the terminator,
    // which fits the buffer of 8.
    for (unsigned char ch : bytes) {
        snprintf(hex, sizeof hex, "\\x%02x", ch);
        literal += hex;
    }
    literal += "'";
    wc_dir("", {"f.c"});
    // Neither block ends in a newline of its own, so the next response starts right after the
    // counted bytes: after the 3 of "a", NUL, "b", and again after the 20000.
    Result r = update("Mbinary\n!raw b'3\\na\\x00b'\nMbinary\n!raw b'20000\\n'\n!raw " + literal +
                      "\nM end\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The explicit length 3 is needed, since building the string from the literal alone would stop
    // at the NUL.
    EXPECT_EQ(r.out, std::string("a\0b", 3) + bytes + "end\n");
}

TEST_F(Responses, MbinaryRefusesACompressedSize)
{
    wc_dir("", {"f.c"});
    // A size with a leading z is accepted nowhere in Mbinary: the command aborts before it reads
    // any data.
    expect_fails(update("Mbinary\nz5\n"),
                 "zub [update aborted]: Server sent invalid file size `z5'\n");
}

// ---- MT groups ----

TEST_F(Responses, UpdatedGroupsPrintTheirLineOnceTheFileIsThere)
{
    // Inside an updated group the line is held back. It comes out when the file has arrived, when
    // another fname follows, or when the responses end. In the first case "between" therefore
    // precedes "U f.c", although the group came earlier. Outside that group, pieces print at once;
    // a tag without text, like bogus, prints nothing.
    struct Case {
        const char *name, *responses, *out, *f_after;
    } cases[] = {
        {"line written after the file arrives",
         "MT +updated\nMT text U \nMT fname f.c\nMT newline\nMT -updated\nM between\n"
         "Updated ./\n/repo/proj/f.c\n/f.c/1.2///\nu=rw,g=r,o=r\n4\nnew\n",
         "between\nU f.c\n", "new\n"},
        {"line written when the loop ends", "MT +updated\nMT fname g.c\nMT -updated\nM x\n",
         "x\nU g.c\n", "f.c text\n"},
        {"a second name flushes the first",
         "MT +updated\nMT fname g.c\nMT fname h.c\nMT -updated\n", "U g.c\nU h.c\n", "f.c text\n"},
        {"pieces outside a group", "MT text hello \nMT fname f.c\nMT bogus\nMT text\nMT newline\n",
         "hello f.c\n", "f.c text\n"},
        {"unknown groups are ignored", "MT +other\nMT text a\nMT -other\nMT newline\n", "a\n",
         "f.c text\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding restores f.c to "f.c text", since the first case replaces it with "new".
        wc_dir("", {"f.c", "g.c", "h.c"});
        expect_ok(update(c.responses), c.out);
        EXPECT_EQ(sb.read("wc/f.c"), c.f_after);
    }
}

struct ImportCase {
    const char *name;
    bool with_d;
    const char *tags;
    const char *out, *err;
};

TEST_F(Responses, ImportHintsHowToMergeItsConflicts)
{
    // The hint is put together from all four values in the group. Leaving out conflicts or
    // repository, as the last two cases do, gives an error message and no hint, while the exit
    // status stays 0.
    const char *hint_tags = "MT +importmergecmd\nMT conflicts 2\nMT mergetag1 r1\n"
                            "MT mergetag2 r2\nMT repository proj\nMT -importmergecmd\n";
    // The suggested command repeats -d only if the user gave the root that way. With the root from
    // the environment, the shorter command works as it stands.
    const ImportCase cases[] = {
        {"with -d", true, hint_tags,
         "\n2 conflicts created by this import.\nUse the following command to help the "
         "merge:\n\n\tzub -d :fork:/repo checkout -jr1 -jr2 proj\n\n",
         ""},
        {"from the environment", false, hint_tags,
         "\n2 conflicts created by this import.\nUse the following command to help the "
         "merge:\n\n\tzub checkout -jr1 -jr2 proj\n\n",
         ""},
        {"no conflicts tag", true,
         "MT +importmergecmd\nMT mergetag1 r1\nMT mergetag2 r2\nMT repository proj\n"
         "MT -importmergecmd\n",
         "", "zub import: invalid server: incomplete importmergecmd tags\n"},
        {"no repository", true,
         "MT +importmergecmd\nMT conflicts 1\nMT mergetag1 r1\nMT mergetag2 r2\n"
         "MT -importmergecmd\n",
         "", "zub import: invalid server: incomplete importmergecmd tags\n"},
    };
    for (const ImportCase &c : cases) {
        SCOPED_TRACE(c.name);
        sb.write("tree/f.c", "f\n");
        // The leading minus leaves the wrapper request out of what the server claims to support,
        // so the script goes straight to import without an answer for it.
        fs.script(std::string("> valid-requests\n!valid-requests -wrapper-sendme-rcsOptions\n"
                              "> import\n") +
                  c.tags + "ok\n");
        std::vector<std::string> args = {"import", "-m", "m", "proj", "v", "r"};
        // As a global option, -d and its value go in front of "import".
        if (c.with_d)
            args.insert(args.begin(), {"-d", fs.root()});
        else
            sb.setenv("ZUBROOT", fs.root());
        Result r = run_in(sb, "tree", args);
        // The variable is removed after every case, so that the later ones with -d don't find a
        // root in the environment as well.
        sb.unsetenv("ZUBROOT");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// ---- Pruning ----

TEST_F(Responses, PruningRemovesDirectoriesTheUpdateEmptied)
{
    // a holds nothing but b, and b nothing but x.c. Removing x.c empties b, and pruning b then
    // empties a, so both must go in one run. The directory keep still has a file and must stay.
    wc_dir("", {"f.c"}, {"a", "keep"});
    wc_dir("a", {}, {"b"});
    wc_dir("a/b", {"x.c"});
    wc_dir("keep", {"k.c"});
    Result r = update("Removed a/b/\n/repo/proj/a/b/x.c\n", {"-P"});
    expect_ok(r);
    EXPECT_FALSE(sb.exists("wc/a"));
    EXPECT_TRUE(sb.exists("wc/keep/k.c"));
    EXPECT_TRUE(sb.exists("wc/f.c"));
    // a is no subdirectory of the top any longer; keep still is. The client
    // may have folded its journal into the entries file already.
    std::string log = sb.exists("wc/ZUB/Entries.Log") ? sb.read("wc/ZUB/Entries.Log") : "";
    std::string entries = sb.read("wc/ZUB/Entries");
    // Two states are accepted: the journal holds the removal record "R D/a////", whatever the
    // entries file still says, or there is no journal content and the entries no longer list a. A
    // journal with other content but without that record fails.
    EXPECT_TRUE(log.find("R D/a////\n") != std::string::npos ||
                (log.empty() && entries.find("D/a////") == std::string::npos))
        << entries << log;
    EXPECT_EQ(log.find("keep"), std::string::npos) << log;
    EXPECT_NE(entries.find("D/keep////"), std::string::npos) << entries;
}

TEST_F(Responses, WithoutPruneEmptiedDirectoriesStay)
{
    wc_dir("", {"f.c"}, {"a"});
    wc_dir("a", {"x.c"});
    // The same kind of removal as in the pruning test, but without -P: the emptied directory keeps
    // its administrative files.
    expect_ok(update("Removed a/\n/repo/proj/a/x.c\n"));
    EXPECT_TRUE(sb.exists("wc/a/ZUB/Entries"));
}

TEST_F(Responses, PruningNeverFollowsASymbolicLink)
{
    // "l" is a link to a working directory outside with an empty
    // subdirectory x; "m" holds a link "n" to another. All look empty
    // through the links.
    wc_dir("", {"f.c"}, {"l", "m"});
    // m has to be made before the links, as the second link is created inside wc/m. No directory
    // is made for l, because the link itself provides wc/l with the ZUB files of outside/one.
    wc_dir("m", {}, {"n"});
    sb.write("outside/one/ZUB/Root", fs.root() + "\n");
    sb.write("outside/one/ZUB/Repository", "proj/l\n");
    sb.write("outside/one/ZUB/Entries", "D/x////\n");
    sb.write("outside/one/x/ZUB/Root", fs.root() + "\n");
    sb.write("outside/one/x/ZUB/Repository", "proj/l/x\n");
    sb.write("outside/one/x/ZUB/Entries", "");
    sb.write("outside/two/ZUB/Root", fs.root() + "\n");
    sb.write("outside/two/ZUB/Repository", "proj/m/n\n");
    sb.write("outside/two/ZUB/Entries", "");
    // Asserted and not merely expected: without the links nothing could be followed, and the
    // checks below would say nothing about pruning.
    ASSERT_EQ(::symlink((sb.top() + "/outside/one").c_str(), (sb.top() + "/wc/l").c_str()), 0);
    ASSERT_EQ(::symlink((sb.top() + "/outside/two").c_str(), (sb.top() + "/wc/m/n").c_str()), 0);
    Result r = update("", {"-P"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The walk went through both links, so both were candidates.
    EXPECT_NE(fs.log().find("Directory l\n"), std::string::npos) << fs.log();
    EXPECT_NE(fs.log().find("Directory l/x\n"), std::string::npos) << fs.log();
    EXPECT_NE(fs.log().find("Directory m/n\n"), std::string::npos) << fs.log();
    EXPECT_TRUE(sb.exists("outside/one/x/ZUB/Entries"));
    std::string log = sb.exists("wc/ZUB/Entries.Log") ? sb.read("wc/ZUB/Entries.Log") : "";
    // An empty journal shows that no removal was recorded for l or m, so both remain
    // subdirectories of the top.
    EXPECT_EQ(log, "");
    EXPECT_TRUE(sb.exists("outside/one/ZUB/Entries"));
    EXPECT_TRUE(sb.exists("outside/two/ZUB/Entries"));
    struct stat st;
    // lstat looks at the link itself. With stat the call would follow it and report the directory
    // outside, so S_ISLNK could never hold.
    EXPECT_EQ(::lstat((sb.top() + "/wc/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::lstat((sb.top() + "/wc/m/n").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

} // namespace
