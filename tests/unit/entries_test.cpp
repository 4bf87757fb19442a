// The entries list of a working directory: ZUB/Entries, its journal and
// ZUB/Tag, in a scratch working directory of their own.

#include "records.h"
#include "error.h"
#include "filesubr.h"
#include "server.h"
#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Exercises the entries list of a working directory by writing files under ZUB, calling the list
// functions and checking both the list in memory and the bytes left on disk. dump and sticky turn
// a list into text for comparison, and the WorkDir fixture gives each test an empty ZUB as part of
// the current directory. Changes go to a journal, ZUB/Entries.Log, which is folded into
// ZUB/Entries on opening or closing, so many tests look at the files between those calls. Cases
// that end the process run in a child. The name here begins the expected diagnostics.
char prog[] = "zub";

using testutil::err_of;
using testutil::exists;
using testutil::fatal_err;
using testutil::in_child;
using testutil::limit_file_size;
using testutil::read_file;
using testutil::write_file;





// The list in the entries-file form, one record per line.
std::string dump(List *entries)
{
    std::string out;
    // The list is circular and its header is no record: the walk ends on coming back to it, and an
    // empty list has a header that points to itself.
    Node *head = entries->list;
    for (Node *p = head->next; p != head; p = p->next) {
        const Entnode *e = static_cast<const Entnode *>(p->data);
        // Lookups go by key, so the key must agree with the name inside the record.
        EXPECT_STREQ(p->key, e->user);
        out += e->type == ENT_SUBDIR ? "D/" : "/";
        // These fields are appended without a null check, here and for options below: a timestamp
        // passed to Register as null has to be an empty string in the record. Only conflict, tag
        // and date may be null.
        out += std::string(e->user) + "/" + e->version + "/" + e->timestamp;
        if (e->conflict)
            out += std::string("+") + e->conflict;
        out += std::string("/") + e->options + "/";
        if (e->tag)
            out += std::string("T") + e->tag;
        if (e->date)
            out += std::string("D") + e->date;
        out += "\n";
    }
    return out;
}

// What the list's header says about the directory: "none" (no record),
// else the record's fields.
std::string sticky(List *entries)
{
    // The header node's data pointer holds the directory's own record, or null when there is none.
    const stickydirtag *sdt = static_cast<const stickydirtag *>(entries->list->data);
    // "none" is not the same as a record of zeros: a directory whose subdirectories are known,
    // with no tag, date or aflag, has no record at all.
    if (sdt == nullptr)
        return "none";
    std::string s = "aflag=" + std::to_string(sdt->aflag);
    s += " tag=" + std::string(sdt->tag ? sdt->tag : "-");
    s += " date=" + std::string(sdt->date ? sdt->date : "-");
    s += " nonbranch=" + std::to_string(sdt->nonbranch);
    s += " subdirs=" + std::to_string(sdt->subdirs);
    return s;
}

// One stamp in this layout is 24 characters long, and the day is padded with a blank.
const char TS[] = "Mon Jan  1 00:00:00 2024";

// A scratch working directory with an empty ZUB, made current.
class WorkDir : public ::testing::Test {
protected:
    testutil::TempDir scratch{"entries"};
    std::string oldcwd;
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        // These flags are global to the process, so each test starts by clearing what an earlier
        // one may have left set.
        noexec = trace = server_active = 0;
        // The caller owns the returned string, so it is copied and then freed.
        char *cwd = xgetwd();
        oldcwd = cwd;
        free(cwd);
        // Fatal on failure, because the tests use relative paths and would otherwise write into
        // the directory the program was started from.
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        ASSERT_EQ(mkdir("ZUB", 0777), 0);
    }
    void TearDown() override
    {
        noexec = trace = 0;
        // Leaves the scratch directory before the destructor of scratch runs, so the next test
        // starts from a directory that still exists.
        EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    }
    // Opens, checks against what the list must hold, closes.
    std::string open_and_dump(int aflag = 0)
    {
        // With noexec clear, opening also folds a waiting journal, so this can change ZUB/Entries.
        List *l = Entries_Open(aflag, nullptr);
        std::string s = dump(l);
        Entries_Close(l);
        return s;
    }
};

// ---- Reading and rewriting ----

struct LineCase {
    const char *what;
    std::string file;      // ZUB/Entries
    std::string list;      // the list, in the file form
    std::string header;    // sticky()
    std::string rewritten; // ZUB/Entries after a close with a journal
};

// The header when no line of the file starts with D: a record exists just to say subdirs=0, with
// its other fields unset.
const std::string unknown = "aflag=0 tag=- date=- nonbranch=0 subdirs=0";

TEST_F(WorkDir, LinesOfTheEntriesFile)
{
    // The fields are name, version, timestamp, options and tag or date; here the last two are
    // empty.
    const std::string f = std::string("/f/1.4/") + TS + "//\n";
    // The rewrite is built from the list, so malformed lines vanish from it. A lone D is added
    // only when subdirectories are known and no D/ record already says so. "Dsub////" is dropped
    // as a record, but its D still counts, so the rewritten file is "D\n". In "no final newline"
    // the record for b is cut short and dropped. A repeated name replaces the earlier record and
    // takes its place at the end, even between a file and a directory.
    const LineCase cases[] = {
        {"file record, no D line", f, f, unknown, f},
        {"subdirectory record", "D/sub////\n", "D/sub////\n", "none", "D/sub////\n"},
        {"lone D", "D\n", "", "none", "D\n"},
        {"file and D", f + "D\n", f, "none", f + "D\n"},
        {"conflict", std::string("/c/1.2/") + TS + "+=/-kb/\n",
         std::string("/c/1.2/") + TS + "+=/-kb/\n", unknown,
         std::string("/c/1.2/") + TS + "+=/-kb/\n"},
        {"added and removed", "/n/0/dummy timestamp//\n/r/-1.2/x//\nD\n",
         "/n/0/dummy timestamp//\n/r/-1.2/x//\n", "none",
         "/n/0/dummy timestamp//\n/r/-1.2/x//\nD\n"},
        {"tag and date", "/t/1.3/x//Tv1\n/d/1.3/x//D2024.01.02.03.04.05\nD\n",
         "/t/1.3/x//Tv1\n/d/1.3/x//D2024.01.02.03.04.05\n", "none",
         "/t/1.3/x//Tv1\n/d/1.3/x//D2024.01.02.03.04.05\nD\n"},
        {"other letter in the tag field", "/o/1.1/x//Xjunk\nD\n", "/o/1.1/x//\n", "none",
         "/o/1.1/x//\nD\n"},
        {"no final newline", "D\n/a/1.1/x//\n/b/1.1/x//", "/a/1.1/x//\n", "none",
         "/a/1.1/x//\nD\n"},
        {"only four slashes", "/a/1.1/x/\nD\n", "", "none", "D\n"},
        {"no leading slash", "a/1.1/x//\n", "", unknown, ""},
        {"D then no slash still knows subdirs", "Dsub////\n", "", "none", "D\n"},
        {"empty file", "", "", unknown, ""},
        {"slashes in the tag field", "/s/1.1/x//Ta/b\nD\n", "/s/1.1/x//Ta/b\n", "none",
         "/s/1.1/x//Ta/b\nD\n"},
        {"a name twice: the later wins, at the end", "/a/1.1/x//\n/b/1.1/x//\n/a/1.2/y//\nD\n",
         "/b/1.1/x//\n/a/1.2/y//\n", "none", "/b/1.1/x//\n/a/1.2/y//\nD\n"},
        {"file and directory share names", "/a/1.1/x//\nD/a////\n", "D/a////\n", "none",
         "D/a////\n"},
    };
    for (const LineCase &c : cases) {
        write_file("ZUB/Entries", c.file);
        List *l = Entries_Open(0, nullptr);
        EXPECT_EQ(dump(l), c.list) << c.what;
        EXPECT_EQ(sticky(l), c.header) << c.what;
        Entries_Close(l);
        // Opening and closing alone must leave the file byte for byte as it was, malformed lines
        // included.
        EXPECT_EQ(read_file("ZUB/Entries"), c.file) << c.what << ": no journal, no rewrite";

        // An empty journal changes no record but makes the next open rewrite the file.
        write_file("ZUB/Entries.Log", "");
        EXPECT_EQ(err_of([&] { Entries_Close(Entries_Open(0, nullptr)); }), "") << c.what;
        EXPECT_EQ(read_file("ZUB/Entries"), c.rewritten) << c.what;
        EXPECT_FALSE(exists("ZUB/Entries.Log")) << c.what;
        // The rewrite is made in Entries.Backup, which must not remain once it has succeeded.
        EXPECT_FALSE(exists("ZUB/Entries.Backup")) << c.what;
    }
}

TEST_F(WorkDir, MissingEntriesFileStartsEmpty)
{
    List *l = nullptr;
    std::string err = err_of([&] { l = Entries_Open(0, "sub/dir"); });
    // The second argument of Entries_Open is used to name the directory in the message; the file
    // itself is still looked up in the current directory.
    EXPECT_EQ(err, "zub: in directory sub/dir:\n"
                   "zub: cannot open ZUB/Entries for reading: No such file or directory\n");
    EXPECT_EQ(dump(l), "");
    Register(l, "a", "1.1", "x", nullptr, nullptr, nullptr, nullptr);
    Entries_Close(l);
    // A missing file counts as an empty list, so the result may be written. No D line follows, as
    // nothing has said that subdirectories are known.
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\n");
    // Closing a null list is accepted and does nothing.
    Entries_Close(nullptr);
}

TEST_F(WorkDir, JournalReplay)
{
    write_file("ZUB/Entries", "/a/1.1/t1//\n/b/1.1/t1//\n");
    const std::string journal = "A /a/1.2/t2//\n" // replaces a, which moves to the end
                                "R /zz/1.1/t//\n" // no such record: nothing
                                "R /b/1.1/t1//\n" // removes b
                                "A D/sub////\n"   // a subdirectory: subdirs known
                                "X /c/1.1/t//\n"  // unknown letter: dropped
                                "/d/1.1/t//\n"    // no prefix: an addition
                                "A /e/1.1/t//";   // cut short: ignored
    // Starting from a, b: the new a goes behind b, b is removed, then sub and d are appended. The
    // D/sub record makes the subdirectories known, so the header is "none" and no lone D is
    // needed.
    const std::string expect = "/a/1.2/t2//\nD/sub////\n/d/1.1/t//\n";

    write_file("ZUB/Entries.Log", journal);
    // Set before the open, since the open itself would fold the journal. The list must still show
    // the replayed changes while both files stay as they are.
    noexec = 1;
    List *l = Entries_Open(0, nullptr);
    EXPECT_EQ(dump(l), expect);
    EXPECT_EQ(sticky(l), "none");
    Entries_Close(l);
    noexec = 0;
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/t1//\n/b/1.1/t1//\n") << "-n folds nothing";
    EXPECT_EQ(read_file("ZUB/Entries.Log"), journal);

    l = Entries_Open(0, nullptr);
    // Read before the close, to show that the open did the folding; the close that follows has
    // nothing left to write.
    EXPECT_EQ(read_file("ZUB/Entries"), expect) << "folded at once on opening";
    EXPECT_FALSE(exists("ZUB/Entries.Log"));
    EXPECT_EQ(dump(l), expect);
    Entries_Close(l);
    EXPECT_EQ(read_file("ZUB/Entries"), expect);
}

TEST_F(WorkDir, RegisterAndScratchJournalEachChange)
{
    write_file("ZUB/Entries", "/a/1.1/x//\n/b/1.1/x//\nD\n");
    List *l = Entries_Open(0, nullptr);
    // After the name come version, timestamp, options, tag, date and conflict. The conflict text
    // is stored behind the timestamp with a plus sign, giving "+=" here.
    Register(l, "a", "1.2", TS, "-kb", "v1", nullptr, "=");
    Register(l, "n", "0", nullptr, nullptr, nullptr, "2024.01.01.00.00.00", nullptr);
    Scratch_Entry(l, "b");
    // No record has this name, so no journal line is written for it.
    Scratch_Entry(l, "nonesuch");
    // An R line holds the whole record that was removed and not just its name.
    EXPECT_EQ(read_file("ZUB/Entries.Log"), std::string("A /a/1.2/") + TS + "+=/-kb/Tv1\n" +
                                                "A /n/0///D2024.01.01.00.00.00\n"
                                                "R /b/1.1/x//\n");
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\n/b/1.1/x//\nD\n") << "not yet rewritten";
    const std::string expect =
        std::string("/a/1.2/") + TS + "+=/-kb/Tv1\n/n/0///D2024.01.01.00.00.00\n";
    EXPECT_EQ(dump(l), expect);
    Entries_Close(l);
    // The lone D of the original file is kept, because the list remembers that subdirectories are
    // known.
    EXPECT_EQ(read_file("ZUB/Entries"), expect + "D\n");
    EXPECT_FALSE(exists("ZUB/Entries.Log"));
}

TEST_F(WorkDir, TraceLines)
{
    write_file("ZUB/Entries", "/b/1.1/x//\nD\n");
    List *l = Entries_Open(0, nullptr);
    // Switched on after the open, so that only the four calls below are traced.
    trace = 1;
    std::string err = err_of([&] {
        Register(l, "a", "1.1", "ts", "-kb", "t", nullptr, "=");
        Register(l, "b", "1.2", nullptr, nullptr, nullptr, "d", nullptr);
        Scratch_Entry(l, "a");
        Scratch_Entry(l, "zz");
    });
    trace = 0;
    // Null arguments print as nothing. Tag and date share the last place with a blank between
    // them, so a tag alone gives "t )" and a date alone " d)". Scratch_Entry is traced even for a
    // name without a record.
    EXPECT_EQ(err, " -> Register(a, 1.1, ts+=, -kb, t )\n"
                   " -> Register(b, 1.2, , ,  d)\n"
                   " -> Scratch_Entry(a)\n"
                   " -> Scratch_Entry(zz)\n");
    Entries_Close(l);
}

TEST_F(WorkDir, NoexecChangesOnlyTheList)
{
    write_file("ZUB/Entries", "/a/1.1/x//\n");
    write_file("ZUB/Tag", "Told\n");
    // Stays set until after the close, which would otherwise be free to write the changed list to
    // disk.
    noexec = 1;
    List *l = Entries_Open(0, nullptr);
    Register(l, "b", "1.1", "x", nullptr, nullptr, nullptr, nullptr);
    Scratch_Entry(l, "a");
    Subdirs_Known(l);
    Subdir_Register(l, nullptr, "sub");
    WriteTag(nullptr, "new", nullptr, 0, "", "/r");
    // With neither tag nor date this call asks for the removal of ZUB/Tag; under noexec the file
    // must survive.
    WriteTag(nullptr, nullptr, nullptr, 0, "", "/r");
    EXPECT_EQ(dump(l), "/b/1.1/x//\nD/sub////\n");
    Entries_Close(l);
    noexec = 0;
    EXPECT_FALSE(exists("ZUB/Entries.Log"));
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\n");
    EXPECT_EQ(read_file("ZUB/Tag"), "Told\n");
}

// ---- Old two-stamp timestamps ----

TEST_F(WorkDir, TwoStampTimestamps)
{
    const char *oldtz = getenv("TZ");
    // Copied, because the setenv below may invalidate the string that getenv returned.
    std::string saved = oldtz ? oldtz : "";
    // A fixed zone five hours behind UTC without summer time, so the local times expected below do
    // not depend on the machine.
    setenv("TZ", "EST5", 1);
    tzset();
    write_file("f", "text\n");
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
    // The file's time is Tue Nov 14 22:13:20 2023 in UTC, 17:13:20 in EST5.
    const std::string first = "Thu Jan  1 00:00:00 1970 ";
    // A double stamp is 24 + 1 + 24 = 49 characters. Its second half is compared with the file's
    // modification time in local time: a match is replaced by one stamp in UTC, and a mismatch
    // keeps the second half behind a "*", so that it cannot equal the file's real stamp. A text of
    // 30 characters is left alone, as is a record whose file does not exist.
    struct Case {
        const char *what;
        std::string line, expect;
    } cases[] = {
        {"second stamp equals the local time: a fresh stamp",
         "/f/1.1/" + first + "Tue Nov 14 17:13:20 2023//\n", "/f/1.1/Tue Nov 14 22:13:20 2023//\n"},
        {"differs: marked changed", "/f/1.1/" + first + "Wed Nov 15 17:13:20 2023//\n",
         "/f/1.1/*Wed Nov 15 17:13:20 2023//\n"},
        {"after the conflict split", "/f/1.1/" + first + "Tue Nov 14 17:13:20 2023+=//\n",
         "/f/1.1/Tue Nov 14 22:13:20 2023+=//\n"},
        {"file missing: unchanged", "/g/1.1/" + first + "Tue Nov 14 17:13:20 2023//\n",
         "/g/1.1/" + first + "Tue Nov 14 17:13:20 2023//\n"},
        {"30 characters are no two stamps", "/f/1.1/123456789012345678901234567890//\n",
         "/f/1.1/123456789012345678901234567890//\n"},
    };
    for (const Case &c : cases) {
        write_file("ZUB/Entries", c.line + "D\n");
        EXPECT_EQ(open_and_dump(), c.expect) << c.what;
    }
    // An unset TZ is removed again rather than set to an empty string, which would mean something
    // else to the C library.
    if (oldtz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone for the tests that follow.
    tzset();
}

// ---- ZUB/Tag ----

TEST_F(WorkDir, ParseTag)
{
    // The first letter decides: T is a branch tag, N a non-branch tag, D a date, and an unknown
    // letter sets nothing. A missing file is normal and silent, while an empty or unreadable one
    // is reported; in these cases the outputs are still cleared.
    struct Case {
        const char *what;
        const char *content; // NULL: no file; "<dir>": a directory
        const char *tag, *date;
        int nonbranch;
        std::string err;
    } cases[] = {
        {"branch tag", "Tbr\n", "br", nullptr, 0, ""},
        {"non-branch tag", "Nrel\n", "rel", nullptr, 1, ""},
        {"date", "D2024.01.02.03.04.05\n", nullptr, "2024.01.02.03.04.05", 0, ""},
        {"other letter", "Xwhat\n", nullptr, nullptr, 0, ""},
        {"no newline", "Tbr", "br", nullptr, 0, ""},
        {"only the first line", "Tone\nTtwo\n", "one", nullptr, 0, ""},
        {"missing", nullptr, nullptr, nullptr, 0, ""},
        {"empty", "", nullptr, nullptr, 0, "zub: cannot read ZUB/Tag: end of file\n"},
        {"a directory", "<dir>", nullptr, nullptr, 0, "zub: cannot read ZUB/Tag: Is a directory\n"},
    };
    for (const Case &c : cases) {
        // An earlier row may have left a file or a directory under this name, and either would
        // spoil the next one.
        std::filesystem::remove_all("ZUB/Tag");
        if (c.content && strcmp(c.content, "<dir>") == 0)
            mkdir("ZUB/Tag", 0777);
        else if (c.content)
            write_file("ZUB/Tag", c.content);
        // Values that ParseTag must overwrite: a row expecting null or 0 would fail if an output
        // were left untouched, for instance when the file is missing.
        char *tag = reinterpret_cast<char *>(1), *date = reinterpret_cast<char *>(1);
        int nonbranch = 7;
        EXPECT_EQ(err_of([&] { ParseTag(&tag, &date, &nonbranch); }), c.err) << c.what;
        // EXPECT_STREQ takes two null pointers as equal, so rows without a tag need no special
        // case.
        EXPECT_STREQ(tag, c.tag) << c.what;
        EXPECT_STREQ(date, c.date) << c.what;
        EXPECT_EQ(nonbranch, c.nonbranch) << c.what;
        // The caller owns both strings; free accepts null.
        free(tag);
        free(date);
        // Each output may be null when the caller does not want it. err_of swallows the message
        // that the last two rows print again.
        err_of([] { ParseTag(nullptr, nullptr, nullptr); });
    }
}

TEST_F(WorkDir, OpenedListCarriesTheDirectoryTag)
{
    write_file("ZUB/Entries", "D\n");
    write_file("ZUB/Tag", "Nrel\n");
    List *l = Entries_Open(0, nullptr);
    // The tag alone is enough to give the directory a record, although subdirectories are known;
    // without the tag this file would give "none".
    EXPECT_EQ(sticky(l), "aflag=0 tag=rel date=- nonbranch=1 subdirs=1");
    Entries_Close(l);
    write_file("ZUB/Tag", "D2024.01.02.03.04.05\n");
    write_file("ZUB/Entries", "/a/1.1/x//\n");
    // aflag is copied from the argument into the record, and subdirs is 0 because the file has no
    // D line.
    l = Entries_Open(1, nullptr);
    EXPECT_EQ(sticky(l), "aflag=1 tag=- date=2024.01.02.03.04.05 nonbranch=0 subdirs=0");
    Entries_Close(l);
    unlink("ZUB/Tag");
    write_file("ZUB/Entries", "D\n");
    l = Entries_Open(1, nullptr);
    // A nonzero aflag by itself also calls for a record.
    EXPECT_EQ(sticky(l), "aflag=1 tag=- date=- nonbranch=0 subdirs=1");
    Entries_Close(l);
}

TEST_F(WorkDir, WriteTag)
{
    mkdir("sub", 0777);
    mkdir("sub/ZUB", 0777);
    // The rows run in order and build on each other: a tag wins over a date given with it,
    // nonbranch chooses between N and T, and neither tag nor date removes the file. The fifth row
    // removes what the fourth wrote, so the sixth meets a missing file.
    struct Case {
        const char *dir, *tag, *date;
        int nonbranch;
        const char *expect; // NULL: no file
    } cases[] = {
        {nullptr, "br", nullptr, 0, "Tbr\n"},
        {nullptr, "rel", nullptr, 1, "Nrel\n"},
        {nullptr, nullptr, "2024.01.02.03.04.05", 0, "D2024.01.02.03.04.05\n"},
        {nullptr, "br", "2024.01.02.03.04.05", 0, "Tbr\n"},
        {nullptr, nullptr, nullptr, 0, nullptr},
        {nullptr, nullptr, nullptr, 1, nullptr}, // removing a missing file is fine
        {"sub", "br", nullptr, 1, "Nbr\n"},
        {"sub", nullptr, nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        const std::string path = c.dir ? std::string(c.dir) + "/ZUB/Tag" : "ZUB/Tag";
        EXPECT_EQ(err_of([&] { WriteTag(c.dir, c.tag, c.date, c.nonbranch, "", "/r"); }), "");
        EXPECT_EQ(read_file(path), c.expect ? c.expect : "<missing>") << path;
        // The new text goes to Tag.tmp first, and that name must be gone after a successful call.
        EXPECT_FALSE(exists(path + ".tmp"));
    }
}

TEST_F(WorkDir, FailedWriteTagKeepsTheOldTag)
{
    write_file("ZUB/Tag", "Told\n");
    EXPECT_EQ(fatal_err([] {
                  // Two bytes are fewer than the five of "Tnew\n", so the write fails partway; the
                  // old tag must be intact and the partial file removed.
                  limit_file_size(2);
                  WriteTag(nullptr, "new", nullptr, 0, "", "/r");
              }),
              "zub: write to ZUB/Tag.tmp failed: File too large\n");
    EXPECT_EQ(read_file("ZUB/Tag"), "Told\n");
    EXPECT_FALSE(exists("ZUB/Tag.tmp"));

    // A directory in the place of the temporary file makes the open fail before anything is
    // written.
    mkdir("ZUB/Tag.tmp", 0777);
    EXPECT_EQ(fatal_err([] { WriteTag(nullptr, "new", nullptr, 0, "", "/r"); }),
              "zub: cannot open ZUB/Tag.tmp: Is a directory\n");
    EXPECT_EQ(read_file("ZUB/Tag"), "Told\n");
    rmdir("ZUB/Tag.tmp");

    unlink("ZUB/Tag");
    // Removing the tag fails when the name belongs to a directory, and that must end the program
    // instead of passing as done.
    mkdir("ZUB/Tag", 0777);
    write_file("ZUB/Tag/x", "");
    EXPECT_EQ(fatal_err([] { WriteTag(nullptr, nullptr, nullptr, 0, "", "/r"); }),
              "zub: cannot remove ZUB/Tag: Is a directory\n");
}

// ---- Subdirectories ----

TEST_F(WorkDir, SubdirectoryRecords)
{
    write_file("ZUB/Entries", "/a/1.1/x//\n");
    mkdir("sub", 0777);
    mkdir("sub/ZUB", 0777);
    mkdir("plain", 0777);
    List *l = Entries_Open(0, nullptr);
    EXPECT_EQ(sticky(l), unknown);
    // Null and "." both stand for the current directory, so these two calls change the list l as
    // well as its journal.
    Subdir_Register(l, nullptr, "sub");
    Subdir_Register(l, ".", "other");
    // The directory itself is not recorded as its own subdirectory: neither list nor journal shows
    // this call.
    Subdir_Register(l, nullptr, ".");
    // For another directory only that directory's journal is written; l describes the current one
    // and stays as it is.
    Subdir_Register(l, "sub", "deeper");
    Subdir_Register(l, "plain", "x"); // no ZUB there: nothing
    Subdir_Deregister(l, nullptr, "other");
    // This R line is journalled although sub has no such record, unlike Scratch_Entry with an
    // unknown name. Replaying it is harmless, since removing an absent record does nothing.
    Subdir_Deregister(l, "sub", "gone");
    EXPECT_EQ(dump(l), "/a/1.1/x//\nD/sub////\n");
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "A D/sub////\nA D/other////\nR D/other////\n");
    EXPECT_EQ(read_file("sub/ZUB/Entries.Log"), "A D/deeper////\nR D/gone////\n");
    EXPECT_FALSE(exists("plain/ZUB"));
    Entries_Close(l);
    // The D/sub record shows that subdirectories are known, so no lone D follows it.
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\nD/sub////\n");
    EXPECT_EQ(open_and_dump(), "/a/1.1/x//\nD/sub////\n");
}

TEST_F(WorkDir, SubdirsKnownMakesTheRewriteCarryD)
{
    write_file("ZUB/Entries", "/a/1.1/x//\n");
    List *l = Entries_Open(0, nullptr);
    Subdirs_Known(l);
    // The journal has no line for this fact; the mere presence of the file leads to a rewrite,
    // which then includes the D.
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "") << "an empty journal asks for the rewrite";
    Subdirs_Known(l); // already known: nothing more
    Entries_Close(l);
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\nD\n");
    l = Entries_Open(0, nullptr);
    EXPECT_EQ(sticky(l), "none");
    Subdirs_Known(l);
    // The D line read from the file already made this known, so the call has nothing to record.
    EXPECT_FALSE(exists("ZUB/Entries.Log"));
    Entries_Close(l);
}

// ---- Failures ----

TEST_F(WorkDir, UnreadableEntriesFileIsNeverWrittenBack)
{
    mkdir("ZUB/Entries", 0777); // there, but reading it fails
    List *l = nullptr;
    std::string err = err_of([&] { l = Entries_Open(0, nullptr); });
    EXPECT_EQ(err, "zub: cannot read entries file: Is a directory\n");
    // The list in memory lacks whatever could not be read, yet the change still goes to the
    // journal.
    Register(l, "a", "1.1", "x", nullptr, nullptr, nullptr, nullptr);
    Entries_Close(l);
    // Writing the list back now would replace the real records with this one alone, so the close
    // leaves the change to the journal.
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "A /a/1.1/x//\n") << "the change stays journalled";
    EXPECT_FALSE(exists("ZUB/Entries.Backup"));

    rmdir("ZUB/Entries");
    write_file("ZUB/Entries", "/b/1.1/x//\nD\n");
    // Once the file can be read, the journal is replayed on top of it: b comes from the file, then
    // a from the journal.
    EXPECT_EQ(open_and_dump(), "/b/1.1/x//\n/a/1.1/x//\n");
    EXPECT_EQ(read_file("ZUB/Entries"), "/b/1.1/x//\n/a/1.1/x//\nD\n");
}

TEST_F(WorkDir, UnjournalledChangeIsWrittenAtClose)
{
    write_file("ZUB/Entries", "/a/1.1/x//\nD\n");
    // A link into a directory that does not exist. Reading through it looks like having no
    // journal, so the open is silent, while creating the file through it fails.
    ASSERT_EQ(symlink("missing/dir/log", "ZUB/Entries.Log"), 0); // cannot be created
    List *l = nullptr;
    EXPECT_EQ(err_of([&] { l = Entries_Open(0, nullptr); }), "");
    std::string err =
        err_of([&] { Register(l, "b", "1.2", "y", nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(err, "zub: cannot open ZUB/Entries.Log: No such file or directory\n");
    EXPECT_EQ(dump(l), "/a/1.1/x//\n/b/1.2/y//\n");
    // The journal does not hold b, so the close must write out the whole list; the change exists
    // nowhere else.
    Entries_Close(l);
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\n/b/1.2/y//\nD\n");
}

TEST_F(WorkDir, LostChangesAreFatal)
{
    const std::string old = "/a/1.1/x//\nD\n";
    // setup prepares the files in the test process, and run is executed in a child. Only the row
    // whose change is already journalled ends with status 0: there the failed rewrite loses
    // nothing. In the journal field "<missing>" also covers a link that leads nowhere, and a
    // directory reads as an empty string.
    struct Case {
        const char *what;
        std::function<void()> setup;
        std::function<void()> run;
        int status;
        std::string err;
        std::string journal; // afterwards
    } cases[] = {
        {"journal and backup unwritable: the close cannot keep the change",
         [] {
             symlink("missing/dir/log", "ZUB/Entries.Log");
             mkdir("ZUB/Entries.Backup", 0777);
         },
         [] {
             List *l = Entries_Open(0, nullptr);
             Register(l, "b", "1.2", "y", nullptr, nullptr, nullptr, nullptr);
             Entries_Close(l);
         },
         1,
         "zub: cannot open ZUB/Entries.Log: No such file or directory\n"
         "zub: cannot rewrite ZUB/Entries.Backup: Is a directory\n",
         "<missing>"},
        {"journal and backup directories: an unreadable journal, the change cannot be kept",
         [] {
             mkdir("ZUB/Entries.Log", 0777);
             mkdir("ZUB/Entries.Backup", 0777);
         },
         [] {
             List *l = Entries_Open(0, nullptr);
             Register(l, "b", "1.2", "y", nullptr, nullptr, nullptr, nullptr);
             Entries_Close(l);
         },
         1,
         "zub: cannot read entries file: Is a directory\n"
         "zub: cannot open ZUB/Entries.Log: Is a directory\n",
         ""},
        {"backup unwritable, change journalled: a warning",
         [] { mkdir("ZUB/Entries.Backup", 0777); },
         [] {
             List *l = Entries_Open(0, nullptr);
             Register(l, "b", "1.2", "y", nullptr, nullptr, nullptr, nullptr);
             Entries_Close(l);
         },
         0, "zub: cannot rewrite ZUB/Entries.Backup: Is a directory\n", "A /b/1.2/y//\n"},
        {"scratch that cannot be journalled", [] { symlink("missing/dir/log", "ZUB/Entries.Log"); },
         [] {
             List *l = Entries_Open(0, nullptr);
             Scratch_Entry(l, "a");
         },
         1, "zub: cannot open ZUB/Entries.Log: No such file or directory\n", "<missing>"},
        {"journal full", [] {},
         [] {
             List *l = Entries_Open(0, nullptr);
             // Set after the open so that it hits the append: the line "A /b/1.2/y//\n" has 13
             // bytes and the limit is 10. The journal must end up empty and not hold a partial
             // line.
             limit_file_size(10);
             Register(l, "b", "1.2", "y", nullptr, nullptr, nullptr, nullptr);
         },
         1, "zub: cannot write ZUB/Entries.Log: File too large\n", ""},
        {"backup full when the journal is folded at opening",
         [] { write_file("ZUB/Entries.Log", "A /b/1.2/y//\n"); },
         [] {
             // Set before the open, because the folding happens there. The journal must keep its
             // line, since the rewritten file never came into being.
             limit_file_size(5);
             Entries_Open(0, nullptr);
         },
         1, "zub: cannot write ZUB/Entries.Backup: File too large\n", "A /b/1.2/y//\n"},
        {"subdirectory that cannot be journalled",
         [] { symlink("missing/dir/log", "ZUB/Entries.Log"); },
         [] { Subdir_Register(nullptr, nullptr, "sub"); }, 1,
         "zub: cannot open ZUB/Entries.Log: No such file or directory\n", "<missing>"},
    };
    for (Case &c : cases) {
        // Rows leave links, directories and journals behind, so each starts from a new ZUB.
        std::filesystem::remove_all("ZUB");
        mkdir("ZUB", 0777);
        write_file("ZUB/Entries", old);
        c.setup();
        // A child is needed because a fatal error ends the process and a file size limit would
        // stay in force for later rows.
        testutil::ChildResult child = in_child(c.run);
        const std::string &err = child.err;
        EXPECT_EQ(child.status, c.status) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        // Whatever fails, the previous entries file must keep its old contents.
        EXPECT_EQ(read_file("ZUB/Entries"), old) << c.what;
        EXPECT_EQ(read_file("ZUB/Entries.Log"), c.journal) << c.what;
        // Some rows put a directory at this name themselves; in the others nothing may be left
        // there.
        if (!std::filesystem::is_directory("ZUB/Entries.Backup")) {
            EXPECT_FALSE(exists("ZUB/Entries.Backup")) << c.what << ": no partial backup left";
        }
    }
}

TEST_F(WorkDir, UnreadableListWithUnjournalledChangeIsFatal)
{
    mkdir("ZUB/Entries", 0777);
    symlink("missing/dir/log", "ZUB/Entries.Log");
    // Neither way out is open: the list is incomplete and must not be written, and the journal
    // could not take the change. Ending with an error is all that remains.
    std::string err = fatal_err([] {
        List *l = Entries_Open(0, nullptr);
        Register(l, "b", "1.2", "y", nullptr, nullptr, nullptr, nullptr);
        Entries_Close(l);
    });
    EXPECT_EQ(err, "zub: cannot read entries file: Is a directory\n"
                   "zub: cannot open ZUB/Entries.Log: No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_directory("ZUB/Entries"));
}

TEST_F(WorkDir, TornJournalLineIsCutBeforeTheNextAppend)
{
    write_file("ZUB/Entries", "D\n");
    // The second line has no newline, as after a write that was cut off. This first pass folds the
    // whole line into ZUB/Entries and drops the torn one.
    write_file("ZUB/Entries.Log", "A /a/1.1/x//\nA /b/1.1/x/");
    List *l = Entries_Open(0, nullptr);
    Entries_Close(l);
    write_file("ZUB/Entries.Log", "A /a/1.1/x//\nA /b/1.1/x/");
    // Keeps the open from folding the journal, so the torn line is still there when Register
    // appends.
    noexec = 1;
    l = Entries_Open(0, nullptr);
    noexec = 0;
    Register(l, "c", "1.1", "y", nullptr, nullptr, nullptr, nullptr);
    // Appending straight after the torn text would join both into one line and damage the new
    // record; the tail is cut off first.
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "A /a/1.1/x//\nA /c/1.1/y//\n");
    Entries_Close(l);
    EXPECT_EQ(read_file("ZUB/Entries"), "/a/1.1/x//\n/c/1.1/y//\nD\n");
}

// ---- Crashes ----

std::string file_name(int i)
{
    char buf[16];
    // Zero padding keeps the names below f2000 at five characters, and is_whole_record relies on
    // the digits standing in columns 2 to 5.
    snprintf(buf, sizeof buf, "f%04d", i);
    return buf;
}

// A line the crash test's child writes: "/fNNNN/1.R/" TS "//".
bool is_whole_record(const std::string &line)
{
    const std::string tail = std::string("/") + TS + "//";
    // "/fNNNN/1." is 9 characters and the round needs at least one more, hence 10. The length is
    // tested first because compare throws when its start lies beyond the end of the string.
    if (line.size() < 10 + tail.size() || line.compare(0, 2, "/f") != 0 ||
        line.compare(6, 3, "/1.") != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // Joins the file number and the round for one test of digits: "/f0012/1.7/..." gives "00127".
    const std::string digits = line.substr(2, 4) + line.substr(9, line.size() - tail.size() - 9);
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

// Reads whole 4-byte counts from fd until it has one at least target (or
// the writer is gone); the last count read.
int read_counts(int fd, int target, int last)
{
    int v;
    // A count is small enough for a pipe to pass it whole. The loop also ends at end of file,
    // which comes once no process holds the write end, and it reads nothing if last has already
    // reached target.
    while (last < target && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        last = v;
    return last;
}

TEST_F(WorkDir, KilledWhileRegisteringLosesNothingJournalled)
{
    constexpr int N = 2000;
    write_file("ZUB/Entries", "D\n");
    // The fixed seed makes the sequence of targets the same in each run; the exact moment of the
    // kill still varies.
    std::mt19937 rng(20240611);
    std::vector<int> reported(N, 0); // newest round whose record for the file was reported
    int killed_midway = 0;
    for (int round = 1; round <= 100; ++round) {
        // 0 stands for the list being opened, 1 to N for that many registered files and N + 1 for
        // a completed close, so kills can land in the registering as well as around the close.
        int target = std::uniform_int_distribution<int>(0, N + 1)(rng);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            auto report = [&](int n) {
                // _exit ends the child without returning into the test framework or flushing
                // output buffers copied from the parent.
                if (write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n))
                    _exit(3);
            };
            List *l = Entries_Open(0, nullptr);
            // Sent only after the open is complete, folding included.
            report(0);
            const std::string rev = "1." + std::to_string(round);
            for (int i = 0; i < N; ++i) {
                Register(l, file_name(i).c_str(), rev.c_str(), TS, nullptr, nullptr, nullptr,
                         nullptr);
                // Sent after Register has returned, so a count of i + 1 promises that files 0 to i
                // are journalled.
                report(i + 1);
            }
            Entries_Close(l);
            report(N + 1);
            _exit(0);
        }
        // The parent must give up its own write end, or reading from the pipe would never reach
        // end of file.
        close(fds[1]);
        // Starting at -1 makes even a target of 0 wait for the first report.
        int last = read_counts(fds[0], target, -1);
        kill(pid, SIGKILL);
        // The child may have gone on between the last count read and the kill. N + 2 is never
        // reported, so this reads on until the pipe is empty and closed.
        last = read_counts(fds[0], N + 2, last); // what it reported before it died
        close(fds[0]);
        int status;
        // Waits until the child is really gone, so the files below no longer change.
        waitpid(pid, &status, 0);
        // last is -1 if nothing was reported, which marks no file, and N + 1 after a full run,
        // which min cuts back to N.
        for (int i = 0; i < std::min(last, N); ++i)
            reported[i] = round;
        // Counts only rounds in which the signal ended the child before it reported the close.
        if (WIFSIGNALED(status) && last <= N)
            ++killed_midway;

        // Never a partial entries file: whole records and the final D.
        std::string text = read_file("ZUB/Entries");
        // Also guards the subtraction on the next line, which is unsigned.
        ASSERT_GE(text.size(), 2u) << "round " << round;
        ASSERT_EQ(text.substr(text.size() - 2), "D\n") << "round " << round;
        size_t start = 0, nl;
        // Goes through the lines up to the newline of the closing D, which is the last character
        // of the text.
        while ((nl = text.find('\n', start)) != text.size() - 1) {
            ASSERT_TRUE(is_whole_record(text.substr(start, nl - start)))
                << "round " << round << ": " << text.substr(start, nl - start);
            start = nl + 1;
        }

        // Lets this check read file and journal together without folding them, so the next child
        // opens the state that the kill left behind.
        noexec = 1;
        List *l = Entries_Open(0, nullptr);
        for (int i = 0; i < N; ++i) {
            // No record was promised for this file yet, so it may be absent.
            if (reported[i] == 0)
                continue;
            Node *p = findnode(l, file_name(i).c_str());
            ASSERT_NE(p, nullptr) << "round " << round << " file " << i;
            // Skips the "1." of the version, which leaves the round.
            int r = atoi(static_cast<Entnode *>(p->data)->version + 2);
            // The record may be newer than the last report, when the child was killed after
            // journalling it but before saying so. An older round would mean that a reported
            // change was lost.
            ASSERT_GE(r, reported[i]) << "round " << round << " file " << i;
            ASSERT_LE(r, round) << "round " << round << " file " << i;
        }
        Entries_Close(l);
        noexec = 0;
    }
    // A few of the 100 rounds may finish before the signal arrives; with many such rounds the test
    // would say little about interrupted work.
    EXPECT_GT(killed_midway, 90) << "the kills must land while the child works";
}

} // namespace
