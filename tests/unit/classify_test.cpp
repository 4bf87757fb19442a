// Version records and classification against real archives and entries:
// every row of the decision table with the warning it prints and the entry
// it leaves, the keyword rule, the timestamps (also the server's marks),
// and the conflict-marker test.

#include "records.h"
#include "error.h"
#include "server.h"
#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Arrays with static storage, so the globals that SetUp points at them stay valid between tests.
char prog[] = "zub";
char user[] = "tester";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

// An entry timestamp no file of the tests has.
constexpr const char *OLD = "Sat Jan  1 00:00:00 2000";

// Takes over a malloc'd string and frees it. Null becomes "(null)", so a missing timestamp fails a
// comparison instead of building a std::string from a null pointer.
std::string take(char *s)
{
    std::string r = s == nullptr ? "(null)" : s;
    free(s);
    return r;
}

// Sets access and modification time to the same whole second. With AT_SYMLINK_NOFOLLOW in flags
// the time of a link itself is changed rather than that of its target.
void set_mtime(const std::string &path, time_t t, int flags = 0)
{
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, flags), 0) << path;
}

time_t mtime_of(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? sb.st_mtime : -1;
}

// What the archive of file "f" holds.
enum Arch {
    NONE,  // no archive
    LIVE,  // 1.1 "one\n", head 1.2 "two\n"
    DEAD,  // 1.1 "one\n", head 1.2 dead, in the Attic
    ATTIC, // LIVE, but in the Attic
};

// Gives each test a scratch repository and a working directory that is also the current directory,
// so "f" and "ZUB/Entries" can be named relatively. A test normally builds the archive, writes f,
// calls open_entries and then registers the entry, since the list is read from ZUB when it is
// opened.
class ClassifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "update";
        ZUB_Username = user;
        // These are process-wide, so a value left by an earlier test would change warnings or the
        // way timestamps are found.
        noexec = quiet = really_quiet = trace = server_active = 0;
        zubumask = 002;
        tmp = dir.path();
        // Points into tmp's own buffer, so tmp must not be changed while a test runs.
        Tmpdir = tmp.data();
        repo = dir.path() + "/repo";
        wc = dir.path() + "/wc";
        ASSERT_EQ(mkdir(repo.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(wc.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((wc + "/ZUB").c_str(), 0777), 0);
        old_cwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(wc.c_str()), 0);
        // Has to follow the chdir, because reset_wc uses relative names and would otherwise delete
        // and write files in the caller's directory.
        reset_wc();
    }
    void TearDown() override
    {
        // Closed while wc is still the current directory, because closing can write ZUB/Entries
        // under its relative name.
        Entries_Close(entries);
        entries = nullptr;
        rcsbuf_cache_close();
        // Reported with ADD_FAILURE, which does not return, so the freeing and the resetting of
        // the globals below still happen.
        if (old_cwd != nullptr && chdir(old_cwd) != 0)
            ADD_FAILURE() << "cannot return to " << old_cwd;
        free(old_cwd);
        zub_cmd_name = nullptr;
        server_active = really_quiet = 0;
    }

    // Back to a directory without f, without an entry for it and without a directory tag.
    // Entries.Log goes too, as a classification that registers f anew leaves a line there. The
    // unlink results are ignored since the files are often absent.
    void reset_wc()
    {
        unlink("f");
        unlink("ZUB/Entries.Log");
        unlink("ZUB/Tag");
        write_file("ZUB/Entries", "D\n");
    }

    void reset_repo()
    {
        // The cache is closed before the files go, because the next case may put a different
        // archive at the same path.
        rcsbuf_cache_close();
        unlink((repo + "/f,v").c_str());
        unlink((repo + "/Attic/f,v").c_str());
        // rmdir works on an empty directory only, so the archive inside goes first. A leftover
        // Attic would make the mkdir in make_archive fail.
        rmdir((repo + "/Attic").c_str());
    }

    // Checks text in as the next revision of rcs.
    void checkin(RCSNode *rcs, const std::string &text, int flags = 0, time_t when = 0)
    {
        // The text to check in is kept beside the archive, not in the working directory, so making
        // revisions never touches the f under test.
        std::string work = repo + "/work";
        write_file(work, text);
        // CHECKIN_KEEPFILE leaves the work file in place, so it is unlinked here. The time in when
        // matters for callers that also pass CHECKIN_USETIME.
        ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "msg", nullptr, when,
                              CHECKIN_QUIET | CHECKIN_KEEPFILE | flags),
                  0);
        unlink(work.c_str());
    }

    // Starts from an archive without revisions and checks in "one\n" as 1.1 and "two\n" as 1.2;
    // for DEAD the second check-in is marked dead. The archive is built at its normal place and
    // moved to the Attic at the end. A non-null expand becomes its default keyword mode.
    void make_archive(Arch a, const char *expand = nullptr)
    {
        if (a == NONE)
            return;
        std::string path = repo + "/f,v", work = repo + "/work";
        write_file(work, "");
        ASSERT_EQ(add_rcs_file(nullptr, path.c_str(), work.c_str(), nullptr, expand, nullptr,
                               nullptr, 0, nullptr, nullptr, 0, nullptr),
                  0);
        unlink(work.c_str());
        RCSNode *rcs = RCS_parsercsfile(path.c_str());
        ASSERT_NE(rcs, nullptr);
        RCS_reparsercsfile(rcs, nullptr, nullptr);
        checkin(rcs, "one\n");
        checkin(rcs, "two\n", a == DEAD ? CHECKIN_DEAD : 0);
        freercsnode(&rcs);
        // The node is freed and the cache closed before the rename below, so nothing held in
        // memory still refers to the old path.
        rcsbuf_cache_close();
        if (a == DEAD || a == ATTIC) {
            ASSERT_EQ(mkdir((repo + "/Attic").c_str(), 0777), 0);
            ASSERT_EQ(rename(path.c_str(), (repo + "/Attic/f,v").c_str()), 0);
        }
    }

    // Call this after the files in ZUB are in place. It closes the previous list, which is null
    // the first time, and points fi at the new one, so pointers into the old list are dead
    // afterwards. aflag is given to the list itself and so also affects later calls that have no
    // such argument.
    void open_entries(int aflag)
    {
        Entries_Close(entries);
        entries = Entries_Open(aflag, nullptr);
        fi.file = "f";
        fi.update_dir = "";
        fi.fullname = "f";
        fi.repository = repo.c_str();
        fi.entries = entries;
        // Left null so that the code under test looks up the archive in the repository.
        // OptionInForce sets it itself, because the result depends on who parsed the archive.
        fi.rcs = nullptr;
    }

    // "rev/timestamp/options/tag/date/conflict" of f's entry, with the
    // file's present timestamp shown as NOW and OLD as OLD.
    std::string entry_of()
    {
        Node *p = findnode(entries, "f");
        if (p == nullptr)
            return "(none)";
        auto *e = static_cast<Entnode *>(p->data);
        // The test for an empty now is needed: without a working file now is "", and empty fields
        // would otherwise be shown as NOW.
        auto show = [&](const char *s) {
            std::string v = s == nullptr ? "" : s;
            if (!now.empty() && v == now)
                return std::string("NOW");
            if (v == OLD)
                return std::string("OLD");
            return v;
        };
        // An entry of revision 1.2 with the file's own timestamp and nothing else gives
        // "1.2/NOW////". options is added without a null check, unlike the fields that go through
        // show.
        return show(e->version) + "/" + show(e->timestamp) + "/" + e->options + "/" +
               show(e->tag) + "/" + show(e->date) + "/" + show(e->conflict);
    }

    testutil::TempDir dir{"classify"};
    // now holds the timestamp of f as the test last took it, and is empty when there is no working
    // file. entry_of relies on it.
    std::string tmp, repo, wc, now;
    char *old_cwd = nullptr;
    List *entries = nullptr;
    file_info fi{};
};

// One row of the decision table. The entry (when rev is given) is
// registered with the timestamp ts ("NOW": the working file's own, else
// OLD) and, when conflict is "NOW", the file's time as its conflict.
struct Row {
    // Used in the trace message alone. Several cases share a number when they are variants of the
    // same row.
    int row;
    const char *rev = nullptr;  // entry revision, NULL: no entry
    Arch arch = NONE;
    const char *text = nullptr; // working file, NULL: none
    // "NOW" makes the file look untouched, OLD makes it look changed and so forces a comparison of
    // the text. Without a working file "NOW" is registered as OLD.
    const char *ts = "NOW";
    const char *conflict = nullptr;
    const char *entopt = "";
    const char *enttag = nullptr;
    const char *options = nullptr; // requested
    const char *tag = nullptr;     // requested
    int force = 0;
    // Given both to open_entries and to Classify_File.
    int aflag = 0;
    int pipeout = 0;
    int rquiet = 0;
    // Becomes zub_cmd_name, which is part of the warning and can also silence it: row 24 warns
    // that f was lost under "update" and says nothing under "status".
    const char *cmd = "update";
    Ctype expect = T_UNKNOWN;
    const char *warning = ""; // message after "zub <cmd>: ", "" for none
    const char *after = nullptr; // entry afterwards (see entry_of); NULL: as registered
};

TEST_F(ClassifyTest, DecisionTable)
{
    // A case without .after demands that the entry is unchanged, also where the answer is
    // T_REMOVE_ENTRY: classification reports the removal but does not carry it out. In row 23 the
    // entry is 1.1 with an old time and the text is still "one\n", so the comparison finds no
    // change, the entry gets the present time, and the dead head then makes it T_REMOVE_ENTRY.
    const Row rows[] = {
        {.row = 1, .expect = T_UNKNOWN, .warning = "nothing known about f"},
        // Nothing to say when only the tag asked for is missing.
        {.row = 1, .tag = "T1", .force = 1, .expect = T_UNKNOWN},
        {.row = 1, .rquiet = 1, .expect = T_UNKNOWN},
        {.row = 2, .text = "x\n", .expect = T_UNKNOWN,
         .warning = "use `zub add' to create an entry for f"},
        {.row = 2, .text = "x\n", .tag = "T1", .force = 1, .expect = T_UNKNOWN},
        {.row = 3, .arch = DEAD, .expect = T_UPTODATE},
        {.row = 4, .arch = DEAD, .text = "x\n", .expect = T_UNKNOWN,
         .warning = "use `zub add' to create an entry for f"},
        {.row = 4, .arch = DEAD, .text = "x\n", .rquiet = 1, .expect = T_UNKNOWN,
         .warning = "use `zub add' to create an entry for f"},
        {.row = 5, .arch = LIVE, .text = "x\n", .pipeout = 1, .expect = T_CHECKOUT},
        {.row = 6, .arch = LIVE, .expect = T_CHECKOUT},
        {.row = 7, .arch = LIVE, .text = "x\n", .expect = T_CONFLICT,
         .warning = "move away f; it is in the way"},
        // The same text as the head: it becomes the entry.
        {.row = 8, .arch = LIVE, .text = "two\n", .expect = T_CHECKOUT, .after = "1.2/NOW////"},
        {.row = 9, .rev = "0", .arch = LIVE, .pipeout = 1, .expect = T_CHECKOUT},
        {.row = 10, .rev = "0", .arch = LIVE, .expect = T_REMOVE_ENTRY,
         .warning = "warning: new-born f has disappeared"},
        {.row = 11, .rev = "0", .text = "x\n", .expect = T_ADDED},
        {.row = 11, .rev = "0", .arch = DEAD, .text = "x\n", .expect = T_ADDED},
        {.row = 12, .rev = "0", .arch = LIVE, .text = "x\n", .pipeout = 1, .expect = T_CHECKOUT},
        {.row = 13, .rev = "0", .arch = ATTIC, .text = "x\n", .expect = T_CONFLICT,
         .warning = "conflict: f has been added, but already exists"},
        {.row = 14, .rev = "0", .arch = LIVE, .text = "x\n", .expect = T_CONFLICT,
         .warning = "conflict: f created independently by second party"},
        {.row = 15, .rev = "-1.2", .arch = LIVE, .text = "two\n", .expect = T_REMOVED,
         .warning = "f should be removed and is still there"},
        {.row = 16, .rev = "-1.2", .expect = T_REMOVE_ENTRY},
        {.row = 16, .rev = "-1.1", .arch = DEAD, .expect = T_REMOVE_ENTRY},
        {.row = 17, .rev = "-1.2", .arch = LIVE, .expect = T_REMOVED},
        {.row = 18, .rev = "-1.1", .arch = LIVE, .pipeout = 1, .expect = T_NEEDS_MERGE},
        {.row = 19, .rev = "-1.1", .arch = LIVE, .expect = T_CONFLICT,
         .warning = "conflict: removed f was modified by second party"},
        {.row = 20, .rev = "1.1", .expect = T_REMOVE_ENTRY,
         .warning = "warning: f is not (any longer) pertinent"},
        {.row = 20, .rev = "1.1", .arch = DEAD, .expect = T_REMOVE_ENTRY,
         .warning = "warning: f is not (any longer) pertinent"},
        {.row = 21, .rev = "1.1", .arch = DEAD, .text = "x\n", .expect = T_REMOVE_ENTRY,
         .warning = "f is no longer in the repository"},
        {.row = 22, .rev = "1.1", .arch = DEAD, .text = "x\n", .ts = OLD, .expect = T_CONFLICT,
         .warning = "conflict: f is modified but no longer in the repository"},
        // Without any archive there is nothing to compare with.
        {.row = 22, .rev = "1.1", .text = "one\n", .ts = OLD, .expect = T_CONFLICT,
         .warning = "conflict: f is modified but no longer in the repository"},
        {.row = 23, .rev = "1.1", .arch = DEAD, .text = "one\n", .ts = OLD,
         .expect = T_REMOVE_ENTRY, .warning = "warning: f is not (any longer) pertinent",
         .after = "1.1/NOW////"},
        {.row = 24, .rev = "1.2", .arch = LIVE, .ts = OLD, .expect = T_CHECKOUT,
         .warning = "warning: f was lost"},
        {.row = 24, .rev = "1.2", .arch = LIVE, .ts = OLD, .cmd = "status", .expect = T_CHECKOUT},
        {.row = 25, .rev = "1.2", .arch = LIVE, .text = "x\n", .ts = OLD, .expect = T_MODIFIED},
        // With -A the sticky tag goes; the entry keeps its old time.
        {.row = 25, .rev = "1.2", .arch = LIVE, .text = "x\n", .ts = OLD, .enttag = "T1",
         .aflag = 1, .expect = T_MODIFIED, .after = "1.2/OLD////"},
        // Touched only: a fresh entry, and the option decides.
        {.row = 26, .rev = "1.2", .arch = LIVE, .text = "two\n", .ts = OLD, .entopt = "-ko",
         .options = "-kkv", .expect = T_CHECKOUT, .after = "1.2/NOW/-ko///"},
        {.row = 27, .rev = "1.2", .arch = LIVE, .text = "two\n", .ts = OLD, .expect = T_UPTODATE,
         .after = "1.2/NOW////"},
        // A resolved conflict (the text is the revision's again) is up to date.
        {.row = 27, .rev = "1.2", .arch = LIVE, .text = "two\n", .ts = OLD, .conflict = OLD,
         .expect = T_UPTODATE, .after = "1.2/NOW////"},
        {.row = 28, .rev = "1.2", .arch = LIVE, .text = "two\n", .options = "-kk",
         .expect = T_PATCH},
        {.row = 29, .rev = "1.2", .arch = LIVE, .text = "two\n", .ts = OLD, .conflict = "NOW",
         .expect = T_CONFLICT},
        {.row = 30, .rev = "1.2", .arch = LIVE, .text = "two\n", .expect = T_UPTODATE},
        // Up to date with -A: a sticky revision is dropped from the entry.
        {.row = 30, .rev = "1.2", .arch = LIVE, .text = "two\n", .enttag = "1.2", .aflag = 1,
         .expect = T_UPTODATE, .after = "1.2/NOW////"},
        {.row = 31, .rev = "1.1", .arch = LIVE, .ts = OLD, .expect = T_CHECKOUT,
         .warning = "warning: f was lost"},
        {.row = 32, .rev = "1.1", .arch = LIVE, .text = "x\n", .expect = T_PATCH},
        {.row = 33, .rev = "1.1", .arch = LIVE, .text = "two\n", .ts = OLD,
         .expect = T_NEEDS_MERGE},
        {.row = 34, .rev = "1.1", .arch = LIVE, .text = "one\n", .ts = OLD, .expect = T_PATCH,
         .after = "1.1/NOW////"},
    };
    for (const Row &r : rows) {
        // The warning is added because row numbers repeat.
        SCOPED_TRACE("row " + std::to_string(r.row) + (r.warning[0] ? ": " : "") + r.warning);
        reset_repo();
        reset_wc();
        make_archive(r.arch);
        // Otherwise a case without a working file would compare its entry with the previous case's
        // timestamp.
        now.clear();
        if (r.text != nullptr) {
            write_file("f", r.text);
            now = take(time_stamp("f"));
        }
        open_entries(r.aflag);
        if (r.rev != nullptr) {
            // May return a pointer into now, so now must not change before Register has used it. A
            // null conflict stays null, meaning no conflict is recorded.
            auto stamp = [&](const char *s) -> const char * {
                if (s == nullptr)
                    return nullptr;
                return strcmp(s, "NOW") == 0 ? (now.empty() ? OLD : now.c_str()) : s;
            };
            Register(entries, "f", r.rev, stamp(r.ts), r.entopt, r.enttag, nullptr,
                     stamp(r.conflict));
        }
        // Taken after Register and before the classification, as the state that a case without
        // .after must keep.
        std::string before = entry_of();
        zub_cmd_name = r.cmd;
        really_quiet = r.rquiet;

        Vers_TS *vers = nullptr;
        // No case expects T_TITLE, so a result that was never assigned shows up as a failure.
        Ctype got = T_TITLE;
        // err_of collects what is printed while the lambda runs, so the answer itself has to come
        // out through got.
        std::string err = err_of([&] {
            got = Classify_File(&fi, r.tag, nullptr, r.options, r.force, r.aflag, &vers,
                                r.pipeout);
        });
        really_quiet = 0;
        EXPECT_EQ(got, r.expect);
        // The whole output is compared, including the newline, so an empty warning demands silence
        // and a second message would fail.
        EXPECT_EQ(err, r.warning[0] ? std::string("zub ") + r.cmd + ": " + r.warning + "\n" : "");
        EXPECT_EQ(entry_of(), r.after != nullptr ? r.after : before);
        // The record's entry is the list's current one, never a stale copy.
        Node *p = findnode(entries, "f");
        // A null vn_user means the record found no entry. The check matters most in cases like row
        // 27, where f is registered anew during the call.
        if (vers->vn_user != nullptr) {
            EXPECT_EQ(vers->entdata, p != nullptr ? p->data : nullptr);
        }
        // Frees the record and clears the caller's pointer, while the entry that entdata points to
        // stays with the list.
        freevers_ts(&vers);
        EXPECT_EQ(vers, nullptr);
        // The list was not harmed by freeing the record.
        EXPECT_EQ(entry_of(), r.after != nullptr ? r.after : before);
    }
}

TEST_F(ClassifyTest, TouchedFileIsReregisteredAndJournalled)
{
    make_archive(LIVE);
    write_file("f", "two\n");
    // Second 1000000000 is Sun Sep 9 01:46:40 2001 in UTC, the text expected in the entry below.
    set_mtime("f", 1000000000);
    open_entries(0);
    Register(entries, "f", "1.2", take(time_stamp("f")).c_str(), nullptr, nullptr, nullptr,
             nullptr);
    // Closing writes the registered entry to ZUB/Entries and leaves no log, so the log lines seen
    // later come from the classification.
    Entries_Close(entries);
    entries = nullptr;
    EXPECT_EQ(read_file("ZUB/Entries"), "/f/1.2/Sun Sep  9 01:46:40 2001//\nD\n");
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "<missing>");

    set_mtime("f", 1100000000); // touched, not changed
    now = take(time_stamp("f"));
    open_entries(0);
    // A null record pointer is accepted by callers that want the answer only. The time differs
    // from the entry, but the text is still that of 1.2, so f is up to date.
    EXPECT_EQ(Classify_File(&fi, nullptr, nullptr, nullptr, 0, 0, nullptr, 0), T_UPTODATE);
    EXPECT_EQ(entry_of(), "1.2/NOW////");
    // Read while the list is still open: the new entry is already on disk as an "A" line, before
    // any close rewrites ZUB/Entries.
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "A /f/1.2/" + now + "//\n");
    // The next look agrees without another entry.
    EXPECT_EQ(Classify_File(&fi, nullptr, nullptr, nullptr, 0, 0, nullptr, 0), T_UPTODATE);
    // Still a single line. The entry now has the file's time, so the second call had no reason to
    // register it again.
    EXPECT_EQ(read_file("ZUB/Entries.Log"), "A /f/1.2/" + now + "//\n");
}

// No_Difference answers 0 for the same text, 1 for a different one and -1 when it cannot tell. A
// caller that treats the result as a plain truth value would take -1 for a difference.
TEST_F(ClassifyTest, NoDifferenceCannotCompareWithoutArchiveOrContents)
{
    write_file("f", "one\n");
    open_entries(0);
    Register(entries, "f", "1.1", OLD, nullptr, nullptr, nullptr, nullptr);
    Vers_TS *vers = Version_TS(&fi, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(No_Difference(&fi, vers), -1); // no archive
    freevers_ts(&vers);

    make_archive(LIVE);
    // A new record is needed, since the first was made before the archive existed.
    vers = Version_TS(&fi, nullptr, nullptr, nullptr, 0, 0);
    // The record owns ts_user and freevers_ts will free it, so the old string is freed and the new
    // one comes from the heap. "Is-modified" stands for a file whose contents are not at hand,
    // hence the -1 although f exists.
    free(vers->ts_user);
    vers->ts_user = xstrdup("Is-modified");
    EXPECT_EQ(No_Difference(&fi, vers), -1);
    free(vers->ts_user);
    vers->ts_user = time_stamp("f");
    EXPECT_EQ(No_Difference(&fi, vers), 0);
    write_file("f", "two\n");
    // The text is compared with the entry's revision 1.1, "one\n", and not with the head, whose
    // text is the same "two\n".
    EXPECT_EQ(No_Difference(&fi, vers), 1);
    freevers_ts(&vers);
}

// Requested option, archive default mode, entry option, -A: the option
// in force.
struct OptionCase {
    // expand is the mode stored in the archive, written without the "-k" that the other two have.
    const char *request, *expand, *entopt;
    int aflag;
    const char *expect;
};

TEST_F(ClassifyTest, OptionInForce)
{
    // An archive of mode "b" wins over any requested option. Otherwise the request comes first,
    // then the entry's option, then the archive's mode; an empty request counts as none. So a null
    // request with "b" and "-ko" gives "-ko", while "-kk" with the same mode gives "-kb".
    const OptionCase cases[] = {
        {"-kk", "b", "", 0, "-kb"},   {"-ko", "b", "-kv", 0, "-kb"}, {nullptr, "b", "-ko", 0, "-ko"},
        {nullptr, "b", "", 0, "-kb"}, {"", "o", "", 0, "-ko"},       {"", nullptr, "", 0, ""},
        {"-kk", nullptr, "-ko", 0, "-kk"}, {nullptr, nullptr, "-kv", 0, "-kv"},
        {nullptr, nullptr, "-kv", 1, ""},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(std::string(c.request ? c.request : "NULL") + " " + (c.expand ? c.expand : "NULL") +
                     " " + c.entopt + " " + std::to_string(c.aflag));
        reset_repo();
        reset_wc();
        make_archive(LIVE, c.expand);
        write_file("f", "two\n");
        // The one place where -A enters this test: Version_TS has no argument for it and learns it
        // from the list, which is how the last case loses its "-kv".
        open_entries(c.aflag);
        Register(entries, "f", "1.2", OLD, c.entopt, nullptr, nullptr, nullptr);
        // The archive's mode counts only when the caller parsed it.
        fi.rcs = RCS_parse("f", repo.c_str());
        // The record takes its own reference to the caller's archive and freevers_ts gives it
        // back, so the caller still has to free fi.rcs.
        int refs = fi.rcs->refcount;
        Vers_TS *vers = Version_TS(&fi, c.request, nullptr, nullptr, 0, 0);
        EXPECT_STREQ(vers->options, c.expect);
        EXPECT_EQ(vers->srcfile, fi.rcs);
        EXPECT_EQ(fi.rcs->refcount, refs + 1);
        freevers_ts(&vers);
        EXPECT_EQ(fi.rcs->refcount, refs);
        freercsnode(&fi.rcs);
    }
    // Parsed by the record itself, the archive's mode has no say.
    reset_repo();
    reset_wc();
    make_archive(LIVE, "b");
    open_entries(0);
    Vers_TS *vers = Version_TS(&fi, nullptr, nullptr, nullptr, 0, 0);
    // The same archive mode with no request and no entry option gave "-kb" above, where fi.rcs was
    // set before the call.
    EXPECT_STREQ(vers->options, "");
    EXPECT_STREQ(vers->vn_rcs, "1.2");
    freevers_ts(&vers);
}

TEST_F(ClassifyTest, TagsFromRequestEntryAndDirectory)
{
    make_archive(LIVE);
    // The letter N marks a tag that is not a branch, which is what nonbranch reports for g below.
    write_file("ZUB/Tag", "N1.1\n");
    open_entries(0);
    Register(entries, "f", "1.2", OLD, nullptr, "1.2", nullptr, nullptr);
    write_file("g", "x\n");

    // The entry's sticky revision; BASE is the entry's own revision.
    Vers_TS *vers = Version_TS(&fi, nullptr, nullptr, nullptr, 1, 0);
    // The entry's own tag wins over the 1.1 in ZUB/Tag, and nonbranch stays 0 because the
    // directory's tag was not used.
    EXPECT_STREQ(vers->tag, "1.2");
    EXPECT_STREQ(vers->vn_rcs, "1.2");
    EXPECT_STREQ(vers->vn_tag, "1.2");
    EXPECT_EQ(vers->nonbranch, 0);
    freevers_ts(&vers);
    vers = Version_TS(&fi, nullptr, "BASE", nullptr, 1, 0);
    EXPECT_STREQ(vers->vn_rcs, "1.2");
    EXPECT_STREQ(vers->vn_tag, "1.2");
    freevers_ts(&vers);

    // A file without an entry takes the directory's tag.
    file_info gi = fi;
    // gi is a shallow copy that shares the list and the repository with fi, so there is nothing
    // extra to free.
    gi.file = gi.fullname = "g";
    vers = Version_TS(&gi, nullptr, nullptr, nullptr, 1, 0);
    EXPECT_STREQ(vers->tag, "1.1");
    EXPECT_EQ(vers->nonbranch, 1);
    EXPECT_EQ(vers->vn_user, nullptr);
    EXPECT_EQ(vers->vn_rcs, nullptr); // no archive for g
    EXPECT_EQ(vers->entdata, nullptr);
    EXPECT_NE(vers->ts_user, nullptr);
    freevers_ts(&vers);
}

TEST_F(ClassifyTest, SetTimeGivesTheRevisionsCheckinTime)
{
    std::string path = repo + "/f,v", work = repo + "/work";
    write_file(work, "");
    // Built by hand instead of with make_archive, because the check-in needs a fixed time and a
    // single revision.
    ASSERT_EQ(add_rcs_file(nullptr, path.c_str(), work.c_str(), nullptr, nullptr, nullptr, nullptr,
                           0, nullptr, nullptr, 0, nullptr),
              0);
    RCSNode *rcs = RCS_parsercsfile(path.c_str());
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    checkin(rcs, "one\n", CHECKIN_USETIME, 1200000000);
    freercsnode(&rcs);
    write_file("f", "one\n");
    open_entries(0);
    // The last argument asks for the file's time to be set. f was written just now, so the call
    // has to move its time back to that of revision 1.1.
    Vers_TS *vers = Version_TS(&fi, nullptr, nullptr, nullptr, 0, 1);
    EXPECT_STREQ(vers->vn_rcs, "1.1");
    EXPECT_EQ(mtime_of("f"), 1200000000);
    // Second 1200000000 in UTC. The record must hold the time after the change, or f would look
    // modified at the next comparison.
    EXPECT_EQ(vers->ts_user != nullptr ? vers->ts_user : "", std::string("Thu Jan 10 21:20:00 2008"));
    freevers_ts(&vers);
}

TEST_F(ClassifyTest, TimestampsOfFilesAndLinks)
{
    write_file("f", "x");
    set_mtime("f", 1709622489); // 2024-03-05 07:08:09 UTC
    // A day below 10 is padded with a blank, as ctime does. Entries are compared as text, so the
    // width matters.
    EXPECT_EQ(take(time_stamp("f")), "Tue Mar  5 07:08:09 2024");
    set_mtime("f", 1734567890);
    EXPECT_EQ(take(time_stamp("f")), "Thu Dec 19 00:24:50 2024");
    EXPECT_EQ(time_stamp("missing"), nullptr);
    // Here a component of the path is not a directory, which counts as a missing file just like a
    // name that does not exist.
    EXPECT_EQ(time_stamp("f/below"), nullptr);

    // A link counts as changed when its target is newer, and the other way.
    ASSERT_EQ(symlink("f", "link"), 0);
    // Changes the link alone, so its target keeps second 1734567890. The later of the two times is
    // reported: the target's here, and the link's once it is set to 1800000000.
    set_mtime("link", 1600000000, AT_SYMLINK_NOFOLLOW);
    EXPECT_EQ(take(time_stamp("link")), "Thu Dec 19 00:24:50 2024");
    set_mtime("link", 1800000000, AT_SYMLINK_NOFOLLOW);
    EXPECT_EQ(take(time_stamp("link")), "Fri Jan 15 08:00:00 2027");
    // A dangling link still exists.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    set_mtime("dangling", 1709622489, AT_SYMLINK_NOFOLLOW);
    EXPECT_EQ(take(time_stamp("dangling")), "Tue Mar  5 07:08:09 2024");
    // An existing file at the epoch is there, not missing.
    set_mtime("f", 0);
    // Zero is a valid time, so absence has to be told by a null result and not by the value.
    EXPECT_EQ(take(time_stamp("f")), "Thu Jan  1 00:00:00 1970");

    // A loop can be looked at but not followed.
    ASSERT_EQ(symlink("loop", "loop"), 0);
    set_mtime("loop", 1709622489, AT_SYMLINK_NOFOLLOW);
    std::string stamp;
    // The link itself can be examined, but following it fails with a reason other than a missing
    // file. That prints a warning, and the link's own time is still returned.
    EXPECT_EQ(err_of([&] { stamp = take(time_stamp("loop")); }),
              "zub update: cannot stat loop: Too many levels of symbolic links\n");
    EXPECT_EQ(stamp, "Tue Mar  5 07:08:09 2024");
}

// The entry the server's requests left, and what the file then counts as.
struct MarkCase {
    // The marks as they stand in the entry; the next two fields are what the record must hold
    // after the call.
    const char *timestamp, *conflict;
    const char *ts_user, *ts_conflict;
};

TEST_F(ClassifyTest, ServerMarksStandInForUnsentFiles)
{
    // "=" is copied to ts_user, so it equals the entry's timestamp and the file counts as
    // unchanged. "M" and "D" become "Is-modified", which equals no timestamp. The mark must be the
    // whole string: "Mx" and a real time leave the file missing. An empty timestamp with conflict
    // "=" gives two empty strings, which again match each other.
    const MarkCase cases[] = {
        {"=", nullptr, "=", nullptr},
        {"=", "=", "=", "="},
        {"", "=", "", ""},
        {"M", nullptr, "Is-modified", nullptr},
        {"D", nullptr, "Is-modified", nullptr},
        {"", nullptr, nullptr, nullptr},
        {"Mx", nullptr, nullptr, nullptr},
        {OLD, nullptr, nullptr, nullptr},
    };
    for (const MarkCase &c : cases) {
        SCOPED_TRACE(std::string(c.timestamp) + "+" + (c.conflict ? c.conflict : "NULL"));
        // The entry borrows string literals, so it must be neither written to nor freed.
        Entnode ent = {ENT_FILE, const_cast<char *>("f"), const_cast<char *>("1.1"),
                       const_cast<char *>(c.timestamp), const_cast<char *>(""), nullptr,
                       nullptr, const_cast<char *>(c.conflict)};
        Vers_TS vers{};
        // Heap copies, because the call may replace these strings: in the third case ts_conflict
        // changes from "=" to "". A null conflict stays null.
        vers.ts_rcs = xstrdup(c.timestamp);
        vers.ts_conflict = xstrdup(c.conflict);
        time_stamp_server("missing", &vers, &ent);
        EXPECT_STREQ(vers.ts_user, c.ts_user);
        EXPECT_STREQ(vers.ts_conflict, c.ts_conflict);
        free(vers.ts_user);
        free(vers.ts_rcs);
        free(vers.ts_conflict);
    }
    // No entry: missing. A file the client sent: its own time.
    Vers_TS vers{};
    time_stamp_server("missing", &vers, nullptr);
    EXPECT_EQ(vers.ts_user, nullptr);
    write_file("f", "x");
    set_mtime("f", 1709622489);
    Entnode ent = {ENT_FILE, const_cast<char *>("f"), const_cast<char *>("1.1"),
                   const_cast<char *>("M"), const_cast<char *>(""), nullptr, nullptr, nullptr};
    time_stamp_server("f", &vers, &ent);
    // The file exists, so its own time is used although the entry says "M".
    EXPECT_STREQ(vers.ts_user, "Tue Mar  5 07:08:09 2024");
    free(vers.ts_user);
    vers.ts_user = nullptr;

    ASSERT_EQ(symlink("loop", "loop"), 0);
    // A missing file is an ordinary answer, but any such lookup failure is fatal. EXPECT_EXIT runs
    // the call in a child process, so the test itself goes on.
    EXPECT_EXIT(time_stamp_server("loop/f", &vers, &ent), testing::ExitedWithCode(1),
                "cannot stat temp file: Too many levels of symbolic links");
}

TEST_F(ClassifyTest, ServerClassifiesReportedModifiedFilesUncompared)
{
    // "Is-modified" counts as different wherever a comparison would decide.
    make_archive(LIVE);
    open_entries(0);
    Register(entries, "f", "1.2", "M", nullptr, nullptr, nullptr, nullptr);
    // Switched on around the call alone; it makes the timestamps come from the entry's marks.
    // There is no f on disk here, and the "M" by itself leads to T_MODIFIED.
    server_active = 1;
    Ctype got = Classify_File(&fi, nullptr, nullptr, nullptr, 0, 0, nullptr, 0);
    server_active = 0;
    EXPECT_EQ(got, T_MODIFIED);

    // Closed and cleared before the handmade Entries is written, because closing may write that
    // file and open_entries would otherwise close the list after it.
    Entries_Close(entries);
    entries = nullptr;
    reset_wc();
    write_file("ZUB/Entries", "/f//D//\nD\n");
    open_entries(0);
    server_active = 1;
    std::string err = err_of([&] { got = Classify_File(&fi, nullptr, nullptr, nullptr, 0, 0, nullptr, 0); });
    server_active = 0;
    // An entry with an empty revision counts as no entry, while its "D" says that the file exists.
    // That is row 7 of the table, with the same warning.
    EXPECT_EQ(got, T_CONFLICT);
    EXPECT_EQ(err, "zub update: move away f; it is in the way\n");
}

// entry option, entry tag, -A, record option, record tag, command: answer.
struct KeywordCase {
    const char *entopt, *enttag;
    int aflag;
    const char *options, *tag, *cmd;
    int expect;
};

TEST(KeywordsMayChange, Rules)
{
    // A differing option is enough for 1, with any command. Tags count by name: "1.2" to "1.3"
    // gives 0, but a change between "T1" and "1.2" gives 1 either way. Dropping "T1" without a new
    // tag counts only with -A. With -A an entry option also counts, unless it is "-kb" or "-kkv".
    const KeywordCase cases[] = {
        {"", nullptr, 0, "", nullptr, "update", 0},
        {"-kk", nullptr, 0, "", nullptr, "update", 1},
        {"", nullptr, 0, "-kk", nullptr, "update", 1},
        {"", "T1", 1, "", nullptr, "update", 1},
        {"", "1.3", 1, "", nullptr, "update", 0},
        {"-ko", nullptr, 1, "-ko", nullptr, "update", 1},
        {"-kb", nullptr, 1, "-kb", nullptr, "update", 0},
        {"-kkv", nullptr, 1, "-kkv", nullptr, "update", 0},
        {"-ko", nullptr, 0, "-ko", nullptr, "update", 0},
        {"", "T1", 0, "", "T2", "update", 1},
        {"", "1.2", 0, "", "1.3", "update", 0},
        {"", "1.2", 0, "", "T2", "update", 1},
        {"", "T1", 0, "", "1.2", "update", 1},
        {"", "T1", 0, "", "T1", "update", 0},
        {"", "T1", 0, "", nullptr, "update", 0},
        {"", nullptr, 0, "", "T2", "update", 1},
        {"", nullptr, 0, "", "1.4", "update", 0},
        // A commit keeps its text unless the option changes or -A applies.
        {"", nullptr, 0, "", "T2", "commit", 0},
        {"", "T1", 0, "", "T2", "commit", 0},
        {"-kk", nullptr, 0, "", nullptr, "commit", 1},
        {"", "T1", 1, "", nullptr, "commit", 1},
    };
    for (const KeywordCase &c : cases) {
        SCOPED_TRACE(std::string(c.entopt) + " " + (c.enttag ? c.enttag : "-") + " " +
                     std::to_string(c.aflag) + " " + c.options + " " + (c.tag ? c.tag : "-") +
                     " " + c.cmd);
        Entnode ent = {ENT_FILE, const_cast<char *>("f"), const_cast<char *>("1.2"),
                       const_cast<char *>(OLD), const_cast<char *>(c.entopt),
                       const_cast<char *>(c.enttag), nullptr, nullptr};
        Vers_TS vers{};
        // The record borrows literals and the local entry, so it must not be handed to
        // freevers_ts.
        vers.options = const_cast<char *>(c.options);
        vers.tag = const_cast<char *>(c.tag);
        vers.entdata = &ent;
        zub_cmd_name = c.cmd;
        EXPECT_EQ(keywords_may_change(c.aflag, &vers), c.expect);
    }
    // This test does not use the fixture, so it puts the global back itself.
    zub_cmd_name = nullptr;
}

struct MarkerCase {
    const char *text;
    int expect;
};

TEST_F(ClassifyTest, ConflictMarkers)
{
    // A marker must start its line. The two angle markers need a blank after the seven characters
    // but no newline, so "<<<<<<< " alone counts. The "=======" line must hold nothing else and
    // must end in a newline, so it does not count at the end of a file without one.
    const MarkerCase cases[] = {
        {"a\n<<<<<<< f\nb\n", 1}, {">>>>>>> 1.2\n", 1},  {"a\n=======\nb\n", 1},
        {"<<<<<<< ", 1},          {"a\n=======", 0},     {"======= \n", 0},
        {"<<<<<<<x\n", 0},        {" <<<<<<< x\n", 0},   {"========\n", 0},
        {"a <<<<<<< x\n", 0},     {"", 0},               {">>>>>>>\n", 0},
    };
    file_info mi{};
    mi.file = "f";
    // Differs from file on purpose: file is the name that is opened, and fullname is the one shown
    // in messages.
    mi.fullname = "sub/f";
    for (const MarkerCase &c : cases) {
        SCOPED_TRACE(c.text);
        write_file("f", c.text);
        EXPECT_EQ(file_has_markers(&mi), c.expect);
    }
    ASSERT_EQ(mkdir("d", 0777), 0);
    mi.file = "d";
    // A directory can be opened but not read. That is reported and answered with 0, whereas a file
    // that cannot be opened at all ends the program, as the last check shows.
    std::string err = err_of([&] { EXPECT_EQ(file_has_markers(&mi), 0); });
    EXPECT_EQ(err, "zub update: cannot read sub/f: Is a directory\n");
    mi.file = "missing";
    EXPECT_EXIT(file_has_markers(&mi), testing::ExitedWithCode(1),
                "cannot open sub/f: No such file or directory");
}

} // namespace
