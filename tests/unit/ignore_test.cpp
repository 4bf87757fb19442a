// Ignore rules: which names the built-in list, the pattern files and the
// variable hide, how a directory's .zubignore holds and gives back, and
// what ignore_files reports for a small working directory.

#include "ignore.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "zub.h"
#include "isolated.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The messages expected in UnreadablePatternFiles begin with this name.
char prog[] = "zub";

using testutil::err_of;
using testutil::isolated;
using testutil::write_file;

struct NameCase {
    const char *name;
    int ignored;
};

// Compares the exact value ign_name returns, so a nonzero result other than 1 fails. The name is
// streamed because the line number alone would not tell which case broke.
void expect_ignored(std::initializer_list<NameCase> cases)
{
    for (const NameCase &c : cases)
        EXPECT_EQ(ign_name(c.name), c.ignored) << c.name;
}

// What the procedure of ignore_files was called with, in call order.
std::vector<std::string> calls;

// Joins directory and file with a bar so that one string checks both arguments. An empty directory
// stays visible: file new.c with xdir "" is kept as "|new.c".
void record(const char *file, const char *xdir)
{
    calls.push_back(std::string(xdir) + "|" + file);
}

// Empties calls first, so each result holds one walk only. The expected lists are compared in
// order, which also pins that ignore_files reports names sorted and not in the order the directory
// yields them.
std::vector<std::string> report(List *ilist, List *entries, const char *update_dir)
{
    calls.clear();
    ignore_files(ilist, entries, update_dir, record);
    return calls;
}

// Counterpart of entries_of: the strings and the record are separate heap blocks, so each is freed
// on its own, the record last. Fields left null are fine, as free accepts null.
void entnode_delproc(Node *p)
{
    auto *e = static_cast<Entnode *>(p->data);
    free(e->user);
    free(e->version);
    free(e->timestamp);
    free(e->options);
    free(e->tag);
    free(e->date);
    free(e->conflict);
    free(e);
}

// An entries list as Entries_Open leaves it: file and subdirectory records,
// and the directory record saying whether subdirectories are listed.
List *entries_of(std::initializer_list<std::pair<const char *, ent_type>> records, int subdirs)
{
    List *l = getlist();
    // xmalloc gives raw memory, so the assignment below it is what clears the fields before
    // subdirs is set.
    auto *sdtp = static_cast<stickydirtag *>(xmalloc(sizeof(stickydirtag)));
    *sdtp = stickydirtag{};
    sdtp->subdirs = subdirs;
    // The directory record hangs on the list's head node, not on an entry. IgnoreFilesReport later
    // frees it from there, so it has to be a plain heap block.
    l->list->data = sdtp;
    for (auto [name, type] : records) {
        // The fields are filled by position. Files get version "1.1" and subdirectories an empty
        // one; the last three pointers stay null.
        auto *e = static_cast<Entnode *>(xmalloc(sizeof(Entnode)));
        *e = Entnode{type, xstrdup(name), xstrdup(type == ENT_FILE ? "1.1" : ""), xstrdup(""),
                     xstrdup(""), nullptr, nullptr, nullptr};
        Node *p = getnode();
        p->type = ENTRIES;
        // A second copy of the name: the record's own copy is freed by entnode_delproc, so sharing
        // one string would free it twice.
        p->key = xstrdup(name);
        p->data = e;
        p->delproc = entnode_delproc;
        addnode(l, p);
    }
    return l;
}

// Builds a list whose nodes carry only a key, enough for ignore_files to recognise names that are
// already accounted for.
List *names_of(std::initializer_list<const char *> names)
{
    List *l = getlist();
    for (const char *name : names) {
        Node *p = getnode();
        p->type = FILES;
        p->key = xstrdup(name);
        addnode(l, p);
    }
    return l;
}

void touch(const std::string &name)
{
    write_file(name, "");
}

// Each story runs in its own process, in the scratch directory's wc, with
// HOME and a local root beside it whose ZUBROOT holds no zubignore unless
// the story writes one.
class Ignore : public ::testing::Test {
protected:
    testutil::TempDir scratch{"ignore"};
    std::string top, home, repo, old_cwd;

    // Runs in the parent process; the forked story inherits the globals and the working directory
    // set here.
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        server_active = 0;
        ASSERT_FALSE(scratch.path().empty());
        top = scratch.path();
        home = top + "/home";
        repo = top + "/repo";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(repo.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((repo + "/ZUBROOT").c_str(), 0755), 0);
        // With a null buffer getcwd allocates the result, hence the free after copying it.
        char *cwd = getcwd(nullptr, 0);
        old_cwd = cwd;
        free(cwd);
        ASSERT_EQ(mkdir((top + "/wc").c_str(), 0755), 0);
        ASSERT_EQ(chdir((top + "/wc").c_str()), 0);
    }
    // Needed only in the parent: a story's child ends inside isolated and never gets here, so
    // directory changes made by a story need no undoing.
    void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }

    void story(const char *zubignore_env, const std::function<void()> &body)
    {
        // Environment and root are set inside the child, so they cannot leak into later tests.
        // Clearing ZUBIGNORE also keeps out a value from the shell that started the tests.
        isolated([&] {
            setenv("HOME", home.c_str(), 1);
            if (zubignore_env != nullptr)
                setenv("ZUBIGNORE", zubignore_env, 1);
            else
                unsetenv("ZUBIGNORE");
            // Must come before the body calls ign_setup, which finds ZUBROOT/zubignore through
            // this root.
            current_parsed_root = local_zubroot(repo.c_str());
            body();
        });
    }
};

TEST_F(Ignore, BuiltInPatterns)
{
    story(nullptr, [] {
        EXPECT_EQ(ign_name("core"), 0) << "no list before ign_setup";
        ign_setup();
        EXPECT_EQ(ign_inhibit_server, 0);
        // The near misses fix the matching rules: a pattern must cover the whole name (lib.so but
        // not lib.so.1), case counts (core but not Core), and a star also spans a slash (d/x.o).
        expect_ignored({{"core", 1},      {"foo.o", 1},    {"x~", 1},       {"#x#", 1},
                        {".#file.1.2", 1}, {"ZUB", 1},      {"lib.so", 1},   {"lib.so.1", 0},
                        {"foo.c", 0},     {"ZUB.adm", 1},  {"zublog.12", 1}, {",x", 1},
                        {"_$x", 1},       {"x$", 1},       {"a.BAK", 1},    {"a.bak.c", 0},
                        {".", 1},         {"..", 1},       {"Core", 0},     {"ZUBx", 0},
                        {"d/x.o", 1},     {".zubignore", 0}});
    });
}

TEST_F(Ignore, EveryGlobalSourceAddsPatterns)
{
    // Mixes newline, tab and repeated spaces as separators and ends without a newline; a.r3 shows
    // that the last pattern is still taken.
    write_file(repo + "/ZUBROOT/zubignore", "*.repo\n\t*.r2   *.r3");
    write_file(home + "/.zubignore", "*.home\n");
    story("*.env  *.env2", [] {
        ign_setup();
        expect_ignored({{"a.repo", 1}, {"a.r3", 1}, {"a.home", 1}, {"a.env2", 1}, {"core", 1},
                        {"a.c", 0}});
    });
}

TEST_F(Ignore, RemoteRootKeepsRepositoryFileOut)
{
    write_file(repo + "/ZUBROOT/zubignore", "*.repo\n");
    story(nullptr, [&] {
        // Replaces the local root set by story. The pattern file still exists at that path on this
        // machine, so only the kind of root can keep it out.
        current_parsed_root = parse_zubroot((":ext:host:" + repo).c_str());
        ASSERT_NE(current_parsed_root, nullptr);
        ign_setup();
        expect_ignored({{"a.repo", 0}, {"core", 1}});
    });
}

TEST_F(Ignore, BangInVariableLeavesZubAndWhatFollows)
{
    write_file(home + "/.zubignore", "*.home\n");
    story("! *.c", [] {
        ign_setup();
        EXPECT_EQ(ign_inhibit_server, 1);
        // The lone "!" drops what the built-in list and the home file had added, which shows that
        // the variable is read after them. ZUB survives, *.c comes after the "!" and applies, and
        // "!" itself does not become a pattern.
        expect_ignored({{"ZUB", 1}, {"a.c", 1}, {"core", 0}, {"foo.o", 0}, {"a.home", 0},
                        {"x~", 0}, {"!", 0}});
        // The next command's set-up starts clean again.
        unsetenv("ZUBIGNORE");
        ign_setup();
        EXPECT_EQ(ign_inhibit_server, 0);
        // The built-in patterns are back, while *.c from the first set-up still applies although
        // the variable is gone.
        expect_ignored({{"core", 1}, {"a.c", 1}});
    });
}

TEST_F(Ignore, LoneStarInHomeIgnoresEverything)
{
    write_file(home + "/.zubignore", "*.o\n*\n");
    story(nullptr, [] {
        ign_setup();
        EXPECT_EQ(ign_inhibit_server, 0);
        // The star also covers names with a leading dot, and unlike a "!" it leaves
        // ign_inhibit_server at 0.
        expect_ignored({{"foo.c", 1}, {".hidden", 1}, {"Makefile", 1}, {"ZUB", 1}});
    });
}

TEST_F(Ignore, PatternsThatOnlyLookSpecial)
{
    // Only a "!" standing alone as a word resets the list. Here both words with "!" are ordinary
    // patterns, so core stays ignored.
    story("!x *y !!", [] {
        ign_setup();
        EXPECT_EQ(ign_inhibit_server, 0);
        expect_ignored({{"!x", 1}, {"ay", 1}, {"!!", 1}, {"core", 1}, {"foo.c", 0}});
    });
}

// A directory's own .zubignore applies to that directory; the sibling that
// is processed next has the global list again.
TEST_F(Ignore, DirectoryFileHoldsThenGivesBack)
{
    // in_b is the same in each row, because b has no file of its own. In "x.c ! tmp\n! *.dat\n"
    // the second "!" also discards tmp, so only *.dat is left and core, a.log, tmp and x.c show
    // up. A lone "*" hides even .zubignore itself.
    struct Case {
        const char *dotignore;
        std::vector<std::string> in_a, in_b;
    } cases[] = {
        {"*.log\n", {"a|.zubignore", "a|tmp", "a|x.c", "a|x.dat"},
         {"b|a.log", "b|tmp", "b|x.c", "b|x.dat"}},
        {"tmp ! *.dat\n", {"a|.zubignore", "a|a.log", "a|core", "a|tmp", "a|x.c"},
         {"b|a.log", "b|tmp", "b|x.c", "b|x.dat"}},
        {"x.c ! tmp\n! *.dat\n", {"a|.zubignore", "a|a.log", "a|core", "a|tmp", "a|x.c"},
         {"b|a.log", "b|tmp", "b|x.c", "b|x.dat"}},
        {"*\n", {}, {"b|a.log", "b|tmp", "b|x.c", "b|x.dat"}},
        {"", {"a|.zubignore", "a|a.log", "a|tmp", "a|x.c", "a|x.dat"},
         {"b|a.log", "b|tmp", "b|x.c", "b|x.dat"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dotignore);
        for (const char *d : {"a", "b"}) {
            ASSERT_EQ(mkdir(d, 0755), 0);
            for (const char *f : {"a.log", "tmp", "core", "x.dat", "x.c"})
                touch(std::string(d) + "/" + f);
        }
        write_file("a/.zubignore", c.dotignore);
        // A new child per row, so no row sees the list another one left. The parent stays in wc,
        // which the relative rm below relies on.
        story(nullptr, [&] {
            ign_setup();
            ASSERT_EQ(chdir("a"), 0);
            EXPECT_EQ(report(nullptr, nullptr, "a"), c.in_a);
            ASSERT_EQ(chdir("../b"), 0);
            EXPECT_EQ(report(nullptr, nullptr, "b"), c.in_b);
            ASSERT_EQ(chdir("../a"), 0);
            // Coming back to a must apply its file anew after b had the global list.
            EXPECT_EQ(report(nullptr, nullptr, "a"), c.in_a) << "a again";
            // A "!" in a directory's file does not set the flag, unlike one in the variable.
            EXPECT_EQ(ign_inhibit_server, 0);
        });
        ASSERT_EQ(system("rm -rf a b"), 0);
    }
}

// A second pass of a command (another root) sets the list up again after
// directories were walked: a global "!" then starts the list afresh, and
// neither the old pass's held patterns nor a list saved by a directory's "!"
// come back.
TEST_F(Ignore, GlobalBangAfterDirectoryWalk)
{
    for (const char *d : {"a", "b", "c", "d"}) {
        ASSERT_EQ(mkdir(d, 0755), 0);
        for (const char *f : {"core", "x.c", "x.dat", "x.log"})
            touch(std::string(d) + "/" + f);
    }
    // x.* hides the three x files and the built-in list hides core, so the walk of a reports just
    // .zubignore.
    write_file("a/.zubignore", "*.log x.* y z\n");
    write_file("b/.zubignore", "! *.log\n");
    write_file("c/.zubignore", "*.dat\n");
    story(nullptr, [] {
        ign_setup();
        ASSERT_EQ(chdir("a"), 0);
        EXPECT_EQ(report(nullptr, nullptr, "a"), (std::vector<std::string>{"a|.zubignore"}));
        ASSERT_EQ(chdir("../b"), 0);
        EXPECT_EQ(report(nullptr, nullptr, "b"),
                  (std::vector<std::string>{"b|.zubignore", "b|core", "b|x.c", "b|x.dat"}));

        // The next pass: ZUBIGNORE "! *.c".
        ign_add("! *.c", 0);
        // The argument's "!" wipes the list and raises the flag, leaving *.c in force for the
        // directories that follow.
        EXPECT_EQ(ign_inhibit_server, 1);
        ASSERT_EQ(chdir("../c"), 0);
        // x.c falls to the global *.c and x.dat to c's own file. core and x.log show up, so
        // neither the built-in patterns nor those of a and b have returned.
        EXPECT_EQ(report(nullptr, nullptr, "c"),
                  (std::vector<std::string>{"c|.zubignore", "c|core", "c|x.log"}));
        ASSERT_EQ(chdir("../d"), 0);
        // x.dat is visible again because c's *.dat ended with c, while *.c still hides x.c.
        EXPECT_EQ(report(nullptr, nullptr, "d"),
                  (std::vector<std::string>{"d|core", "d|x.dat", "d|x.log"}));
    });
}

// One working directory seen with three kinds of entries list.
TEST_F(Ignore, IgnoreFilesReport)
{
    touch("new.c");
    touch("known.c");
    touch("x.o");
    for (const char *d : {"rec", "unrec", "plain", "recnozub"})
        ASSERT_EQ(mkdir(d, 0755), 0);
    ASSERT_EQ(mkdir("rec/ZUB", 0755), 0);
    ASSERT_EQ(mkdir("unrec/ZUB", 0755), 0);
    // None of the three links, whether to a file, a directory or nothing, appears in any report
    // below.
    ASSERT_EQ(symlink("new.c", "link-file"), 0);
    ASSERT_EQ(symlink("rec", "link-dir"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);

    story(nullptr, [] {
        ign_setup();
        // Entries that list subdirectories: a recorded one is known, an
        // unrecorded one with its own ZUB is news.
        List *ilist = names_of({"known.c"});
        List *entries = entries_of({{"known.c", ENT_FILE}, {"rec", ENT_SUBDIR},
                                    {"recnozub", ENT_SUBDIR}},
                                   1);
        // known.c is covered by ilist and x.o by a built-in pattern. recnozub is reported although
        // recorded, because it has no ZUB inside. An update_dir of "." reaches the procedure as an
        // empty string.
        EXPECT_EQ(report(ilist, entries, "."),
                  (std::vector<std::string>{"|new.c", "|plain", "|recnozub", "|unrec"}));
        dellist(&entries);

        // Entries from before subdirectories were listed: any directory
        // with its own ZUB is taken as known.
        entries = entries_of({{"known.c", ENT_FILE}}, 0);
        // Only unrec drops out compared with the first report; recnozub still lacks a ZUB. Other
        // values of update_dir are passed on as they are.
        EXPECT_EQ(report(ilist, entries, "top/sub"),
                  (std::vector<std::string>{"top/sub|new.c", "top/sub|plain",
                                            "top/sub|recnozub"}));
        dellist(&entries);

        // Entries without a directory record count as listing subdirectories.
        entries = entries_of({{"rec", ENT_SUBDIR}}, 1);
        free(entries->list->data);
        entries->list->data = nullptr;
        // Without ilist, known.c is reported too, and unrec is back as in the first report.
        EXPECT_EQ(report(nullptr, entries, "d"),
                  (std::vector<std::string>{"d|known.c", "d|new.c", "d|plain", "d|recnozub",
                                            "d|unrec"}));
        dellist(&entries);

        // No entries list at all acts like subdirs 0: rec and unrec both stay silent because each
        // holds a ZUB.
        EXPECT_EQ(report(ilist, nullptr, "."),
                  (std::vector<std::string>{"|new.c", "|plain", "|recnozub"}));
        dellist(&ilist);
    });
}

TEST_F(Ignore, UnreadablePatternFiles)
{
    ASSERT_EQ(mkdir("dir", 0755), 0);
    touch("plain");
    story(nullptr, [] {
        ign_setup();
        // A missing file is normal and gives no message. A directory can be opened but not read,
        // and a path through a plain file cannot be opened, hence the two different texts.
        EXPECT_EQ(err_of([] { ign_add_file("missing", 0); }), "");
        EXPECT_EQ(err_of([] { ign_add_file("dir", 0); }), "zub: cannot read dir: Is a directory\n");
        EXPECT_EQ(err_of([] { ign_add_file("plain/x", 0); }),
                  "zub: cannot open plain/x: Not a directory\n");
        // The failed files leave the list as ign_setup built it.
        expect_ignored({{"core", 1}, {"plain", 0}});
    });
}

TEST_F(Ignore, ExcludedDirectories)
{
    story(nullptr, [] {
        // The list of excluded directories is separate from the patterns: it starts empty and
        // needs no ign_setup.
        EXPECT_EQ(ignore_directory("proj/tests"), 0);
        ign_dir_add("proj/tests");
        ign_dir_add("other");
        struct {
            const char *name;
            int excluded;
        } cases[] = {{"proj/tests", 1}, {"other", 1}, {"proj/tests2", 0}, {"proj", 0},
                     {"proj/tests/", 0}, {"tests", 0}};
        // Names must match as whole strings: a longer name, a parent, a trailing slash or just the
        // last component does not count.
        for (const auto &c : cases)
            EXPECT_EQ(ignore_directory(c.name), c.excluded) << c.name;
    });
}

} // namespace
