// One user's watch entry changed in place, one notification applied to a
// repository directory, and a notify filter that does not read what it is
// sent: the routines below the edit and watch commands, in-process.

#include "walk_testutil.h"
#include "watch.h"
#include "sighandle.h"

#include <csignal>

using namespace walktest;

namespace {

// SetUp points ZUB_Username here, which makes this the invoking user in every test of this file;
// the expected "me>" entries spell the same name and must change with it.
char me[] = "me";

class WatchStore : public RepoTest {
protected:
    // The base SetUp has to run first, as it sets root. Only the directory itself is made, without
    // a ZUB below it, so a test that never calls store() starts with no fileattr file.
    void SetUp() override
    {
        RepoTest::SetUp();
        ZUB_Username = me;
        dir = root + "/proj";
        make_dirs(dir);
    }
    void TearDown() override
    {
        ZUB_Username = nullptr;
        RepoTest::TearDown();
    }

    // Runs f with the store of dir started, writes it back and returns the
    // file's content ("<missing>" when there is none).
    std::string with_store(const std::function<void()> &f)
    {
        fileattr_startdir(dir.c_str());
        f();
        EXPECT_EQ(fileattr_write(), 0);
        // Dropping the loaded store before reading means the result comes from disk, and a second
        // with_store in the same test starts from what the first one wrote.
        fileattr_free();
        return testutil::read_file(dir + "/ZUB/fileattr");
    }
    // Replaces the whole file, so text must hold complete lines: "F", the file name, a tab and the
    // attributes for a file, or "D", a tab and the attributes for the directory's defaults.
    void store(const std::string &text)
    {
        make_dirs(dir + "/ZUB");
        testutil::write_file(dir + "/ZUB/fileattr", text);
    }

    std::string dir;
};

// Both strings are only the value after "_watchers="; the test adds the file name, the attribute
// name and the newline around them.
struct ModifyCase {
    const char *before; // "_watchers" of f.c, or NULL
    addremove_args what;
    const char *after;  // or NULL when the attribute goes
};

// The arguments are 0 or 1 flags. Value initialization leaves the temporary flags at 0, so such a
// request touches permanent actions only.
addremove_args add(int e, int u, int c)
{
    addremove_args a = {};
    a.adding = 1;
    a.edit = e;
    a.unedit = u;
    a.commit = c;
    return a;
}
// Here the flags choose what to take away: remove_actions(1, 0, 0) turns "me>edit+commit+tedit"
// into "me>commit+tedit", leaving the temporary action alone.
addremove_args remove_actions(int e, int u, int c)
{
    addremove_args a = add(e, u, c);
    a.adding = 0;
    return a;
}
addremove_args temporary(int e, int u, int c)
{
    addremove_args a = {};
    a.add_tedit = e;
    a.add_tunedit = u;
    a.add_tcommit = c;
    return a;
}
addremove_args drop_temporary()
{
    addremove_args a = {};
    a.remove_temp = 1;
    return a;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModifyCase; without it a failing case would be shown as raw bytes.
void PrintTo(const ModifyCase &c, std::ostream *os)
{
    *os << (c.before != nullptr ? c.before : "(none)") << " -> "
        << (c.after != nullptr ? c.after : "(none)");
}

// WatchStore already derives from ::testing::Test through RepoTest, so only the parameter
// interface is added; TestWithParam would bring in a second Test base.
class ModifyWatchers : public WatchStore, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyWatchers, ChangesOnlyTheInvokingUsersEntry)
{
    const ModifyCase &c = GetParam();
    if (c.before != nullptr)
        store(std::string("Ff.c\t_watchers=") + c.before + "\n");
    addremove_args what = c.what;
    std::string after = with_store([&] { watch_modify_watchers("f.c", &what); });
    // A null after expects no file at all, not an empty one: once the only attribute of the only
    // file is gone, nothing is left to store.
    EXPECT_EQ(after, c.after == nullptr ? "<missing>" : std::string("Ff.c\t_watchers=") + c.after + "\n");
}

// New actions are appended in the order edit, unedit, commit, and those already present are
// neither moved nor repeated: "me>commit" with all three added becomes "me>commit+edit+unedit".
INSTANTIATE_TEST_SUITE_P(
    Table, ModifyWatchers,
    ::testing::Values(
        ModifyCase{nullptr, add(1, 0, 0), "me>edit"},
        ModifyCase{"bob>edit", add(0, 1, 1), "bob>edit,me>unedit+commit"},
        ModifyCase{"me>commit", add(1, 1, 1), "me>commit+edit+unedit"},
        ModifyCase{"me>edit+commit+tedit", remove_actions(1, 0, 0), "me>commit+tedit"},
        ModifyCase{"me>edit", remove_actions(1, 1, 1), nullptr},
        ModifyCase{"bob>edit,me>edit", remove_actions(1, 0, 0), "bob>edit"},
        // Another user whose name starts like ours; an action of another version.
        ModifyCase{"mex>edit,me>later+edit", remove_actions(1, 0, 0), "mex>edit,me>later"},
        // The last entry of the user is the one that counts.
        ModifyCase{"me>edit,bob>edit,me>commit", add(0, 1, 0), "me>edit,bob>edit,me>commit+unedit"},
        ModifyCase{"me>edit", temporary(1, 0, 1), "me>edit+tedit+tcommit"},
        ModifyCase{"me>tcommit", temporary(1, 1, 1), "me>tcommit+tedit+tunedit"},
        ModifyCase{"me>tedit+edit+tunedit,bob>tedit", drop_temporary(), "me>edit,bob>tedit"},
        ModifyCase{"bob>edit,me>tedit", drop_temporary(), "bob>edit"}));

// A null file name selects the "D" line. The new attribute joins the existing _watched after a
// ";", and the line of f.c stays as it was.
TEST_F(WatchStore, DefaultsAreChangedWithoutAFile)
{
    store("Ff.c\t_watched=\nD\t_watched=\n");
    addremove_args what = add(0, 0, 1);
    EXPECT_EQ(with_store([&] { watch_modify_watchers(nullptr, &what); }),
              "Ff.c\t_watched=\nD\t_watched=;_watchers=me>commit\n");
}

TEST_F(WatchStore, EditorValueWithAReservedCharacterChangesNothing)
{
    store("Ff.c\t_watchers=bob>edit\n");
    // Each value carries one character that separates parts of the stored line. "+" is not among
    // them, since it divides the fields of the editor value itself.
    for (const char *val : {"t+h+/a,b", "t+h+/a>b", "t+h+/a;b", "t+h+/a=b", "t+h+/a\nb"}) {
        std::string err;
        std::string after = with_store([&] {
            err = testutil::err_of([&] { notify_do('E', "f.c", "me", val, "EUC", dir.c_str()); });
        });
        EXPECT_EQ(err, "zub: invalid character in editor value\n") << val;
        // "EUC" would have given me temporary watches, so the unchanged line shows that the
        // refusal leaves the watchers alone as well as the editors.
        EXPECT_EQ(after, "Ff.c\t_watchers=bob>edit\n") << val;
    }
}

// Each step starts from the file the previous one wrote. Ending the edit drops the _editors
// attribute and the temporary actions, while the permanent commit action survives both 'U' and
// 'C'.
TEST_F(WatchStore, TemporaryWatchesComeWithEditAndGoWithUneditOrCommit)
{
    store("Ff.c\t_watchers=me>commit\n");
    EXPECT_EQ(with_store([&] { notify_do('E', "f.c", "me", "t+h+/d", "EC", dir.c_str()); }),
              "Ff.c\t_watchers=me>commit+tedit+tcommit;_editors=me>t+h+/d\n");
    EXPECT_EQ(with_store([&] { notify_do('U', "f.c", "me", nullptr, nullptr, dir.c_str()); }),
              "Ff.c\t_watchers=me>commit\n");

    // Letters out of their order are not looked for again.
    EXPECT_EQ(with_store([&] { notify_do('E', "f.c", "me", "t+h+/d", "CE", dir.c_str()); }),
              "Ff.c\t_watchers=me>commit+tcommit;_editors=me>t+h+/d\n");
    EXPECT_EQ(with_store([&] { notify_do('C', "f.c", "me", nullptr, nullptr, dir.c_str()); }),
              "Ff.c\t_watchers=me>commit\n");
    // Anything but E, U and C is nothing.
    EXPECT_EQ(with_store([&] { notify_do('X', "f.c", "me", "t+h+/d", "E", dir.c_str()); }),
              "Ff.c\t_watchers=me>commit\n");
}

TEST_F(WatchStore, AnUnchangedEditorListIsNotRewritten)
{
    store("Ff.c\t_editors=me>t+h+/d,bob>u+h+/e\n");
    struct stat before, after;
    ASSERT_EQ(stat((dir + "/ZUB/fileattr").c_str(), &before), 0);
    with_store([] {
        // Neither call changes anything: the first sets the value already stored, the second
        // removes an editor that g.c never had.
        editor_set("f.c", "me", "t+h+/d");
        editor_set("g.c", "me", nullptr);
    });
    ASSERT_EQ(stat((dir + "/ZUB/fileattr").c_str(), &after), 0);
    // Equal content would not reveal a rewrite, but a new file put in place of the old one would
    // show another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino);

    EXPECT_EQ(with_store([] { editor_set("f.c", "me", nullptr); }), "Ff.c\t_editors=bob>u+h+/e\n");
    EXPECT_EQ(with_store([] { editor_set("f.c", "bob", nullptr); }), "<missing>");
}

TEST_F(WatchStore, AnUnreadableUsersFileLeavesTheUserNameAsAddress)
{
    // A directory in place of the users file makes reading fail whatever the user's rights, even
    // for root, which a permission bit would not.
    make_dirs(root + "/ZUBROOT/users");
    std::string log = top + "/log";
    testutil::write_file(root + "/ZUBROOT/notify", "ALL echo %s >> " + log + "\n");
    store("Ff.c\t_watchers=bob>commit\n");
    std::string err;
    with_store([&] {
        err = testutil::err_of([&] { notify_do('C', "f.c", "me", nullptr, nullptr, dir.c_str()); });
    });
    EXPECT_EQ(err, "zub: cannot read " + root + "/ZUBROOT/users: Is a directory\n");
    EXPECT_EQ(testutil::read_file(log), "bob\n");
}

// A filter that exits without reading its input, sent more than a pipe
// holds so that writing to it must fail, in a child that handles SIGPIPE as
// the program does: the next filter still runs and nothing ends early.
TEST_F(WatchStore, AFilterThatReadsNothingDoesNotEndTheProgram)
{
    std::string log = top + "/log";
    testutil::write_file(root + "/ZUBROOT/notify",
                         "ALL true %s\nALL echo second %s >> " + log + "\n");
    store("Ff.c\t_watchers=bob>commit\n");
    // The name goes into the message sent to the filter, so its 300000 bytes push the message past
    // the 64 KiB a Linux pipe holds by default.
    std::string who(300000, 'w');
    ChildResult r = in_child(top, [&] {
        // With this handler a delivered SIGPIPE becomes a fatal error, which would give the child
        // a nonzero status.
        SIG_register(SIGPIPE, fatal_signal);
        fileattr_startdir(dir.c_str());
        notify_do('C', "f.c", who.c_str(), nullptr, nullptr, dir.c_str());
        fileattr_free();
        sigset_t pending;
        // Catches a SIGPIPE that was blocked but never consumed: it would still be pending here
        // and would strike at a later unblocking.
        sigpending(&pending);
        printf("pending %d\n", sigismember(&pending, SIGPIPE));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pending 0\n");
    EXPECT_EQ(testutil::read_file(log), "second bob\n");
}

TEST_F(WatchStore, BreakingAnotherUsersLockTellsTheWatchers)
{
    // The archive engine reaches the watchers through the hooks the driver
    // installs.
    install_archive_callbacks();
    std::string archive = dir + "/f.c,v";
    std::string text = archive_text;
    // The archive then reads "locks", "tester:1.1;" and "strict;", so revision 1.1 is locked by
    // someone other than me and unlocking it has to break the lock.
    text.replace(text.find("locks;"), 6, "locks\n\ttester:1.1;");
    testutil::write_file(archive, text);
    std::string log = top + "/log";
    // The parentheses send both outputs to the log: first the address that replaced %s, then the
    // message that cat copies from the filter's input.
    testutil::write_file(root + "/ZUBROOT/notify", "ALL (echo %s; cat) >> " + log + "\n");
    store("Ff.c\t_watchers=bob>commit\n");
    std::string err;
    std::string after = with_store([&] {
        RCSNode *rcs = RCS_parsercsfile(archive.c_str());
        ASSERT_NE(rcs, nullptr);
        std::string out = testutil::out_of([&] {
            err = testutil::err_of([&] { EXPECT_EQ(RCS_unlock(rcs, "1.1", 0), 0); });
        });
        EXPECT_EQ(out, "1.1 unlocked\n");
        freercsnode(&rcs);
    });
    EXPECT_EQ(err, "zub: " + archive + ": revision 1.1 locked by tester; breaking lock\n");
    EXPECT_EQ(testutil::read_file(log),
              "bob\nproj f.c\n---\nTriggered commit watch on " + dir + "\nBy me\n");
    EXPECT_EQ(after, "Ff.c\t_watchers=bob>commit\n");
}

// The refusal is a fatal error that ends the process, so edit runs in a child, which also keeps
// the changed hostname out of the later tests.
TEST_F(WatchStore, EditRefusesAHostNameWithAReservedCharacter)
{
    archive("proj/f.c,v");
    wdir("", "proj", ent("f.c"));
    testutil::write_file(work + "/f.c", "hello\n", 0444);
    cd(work);
    ChildResult r = in_child(top, [] {
        strcpy(hostname, "build;host");
        zub_cmd_name = "edit";
        char cmd[] = "edit";
        char *argv[] = {cmd, nullptr};
        edit(1, argv);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [edit aborted]: host name (build;host) contains an invalid character "
                     "(+,>;=\\t\\n)\n");
    // Relative to the working copy entered above; neither a notification nor a base copy may be
    // left behind by the refused edit.
    EXPECT_FALSE(exists("ZUB/Notify"));
    EXPECT_FALSE(exists("ZUB/Base"));
}

TEST_F(WatchStore, MarkUpToDateRemovesTheBaseCopy)
{
    cd(work);
    make_dirs("ZUB/Base");
    testutil::write_file("ZUB/Base/f.c", "copy\n");
    // With noexec set the copy must stay, and without any message.
    noexec = 1;
    EXPECT_EQ(testutil::err_of([] { mark_up_to_date("f.c"); }), "");
    EXPECT_TRUE(exists("ZUB/Base/f.c"));
    noexec = 0;
    EXPECT_EQ(testutil::err_of([] { mark_up_to_date("f.c"); }), "");
    EXPECT_FALSE(exists("ZUB/Base/f.c"));
    // Once more: nothing there is fine.
    EXPECT_EQ(testutil::err_of([] { mark_up_to_date("f.c"); }), "");

    // A directory that is not empty stands where the base copy would be, so removal fails; the
    // message names the file without its ZUB/Base prefix, and the process goes on.
    make_dirs("ZUB/Base/g.c/inside");
    EXPECT_EQ(testutil::err_of([] { mark_up_to_date("g.c"); }),
              "zub: cannot remove g.c: Is a directory\n");
}

} // namespace
