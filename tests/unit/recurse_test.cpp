// The recursion engine, walking a repository and a working copy written by
// hand: which procedures it calls, in which order, with which arguments, and
// what it says when something is missing.

#include "walk_testutil.h"

#include <fcntl.h>

using namespace walktest;
using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

namespace {

// Records every call of the four procedures as one line each.
struct Recorder {
    std::vector<std::string> calls;
    // Tests that switch to another root must change this as well, or rel prints full paths.
    std::string rootdir;
    Dtype answer = R_PROCESS;     // what the directory-entry procedure says
    int file_result = 0;          // what the file procedure returns
    // Runs in the middle of the walk, after the call has been recorded, so a test can look at the
    // state on disk at that moment.
    std::function<void(file_info *)> on_file;

    // Makes the lines independent of where the test's repository lies: "<root>/mod/a" becomes
    // "mod/a" and the root itself ".". Null shows as "-" and an empty string as '', so the two can
    // be told apart in the expected calls.
    std::string rel(const char *repos) const
    {
        if (repos == nullptr)
            return "-";
        std::string r = repos;
        if (r.empty())
            return "''";
        if (r == rootdir)
            return ".";
        // The added slash keeps a neighbour such as repo2 from passing as a directory below repo.
        if (r.rfind(rootdir + "/", 0) == 0)
            return r.substr(rootdir.size() + 1);
        return r;
    }
};

// The engine hands callerdat to all four procedures untouched; walk passes the address of the
// fixture's Recorder.
Recorder *rec(void *callerdat)
{
    return static_cast<Recorder *>(callerdat);
}

// A line reads "file a/x.c (a) mod/a": full name, update directory, repository. "noentries" is
// added when there is no Entries list, and "rcs" when the engine has parsed the archive.
int rec_file(void *cd, file_info *fi)
{
    Recorder *r = rec(cd);
    // Checked on every visit of every test: the full name is the file below the update directory,
    // or the bare file name when that is empty.
    std::string want_full = *fi->update_dir ? std::string(fi->update_dir) + "/" + fi->file : fi->file;
    EXPECT_EQ(want_full, fi->fullname);
    r->calls.push_back(std::string("file ") + fi->fullname + " (" + fi->update_dir + ") " +
                       r->rel(fi->repository) + (fi->entries ? "" : " noentries") +
                       (fi->rcs ? " rcs" : ""));
    if (r->on_file)
        r->on_file(fi);
    return r->file_result;
}

// err is the sum for the directory's files. The return value takes the place of that sum, so
// handing err back keeps the counts intact.
int rec_done(void *cd, int err, const char *repository, const char *update_dir, List *entries)
{
    Recorder *r = rec(cd);
    r->calls.push_back(std::string("done (") + update_dir + ") " + r->rel(repository) +
                       (entries ? "" : " noentries") + " err=" + std::to_string(err));
    return err;
}

// Called before the directory's files are visited; the answer decides how much of the directory is
// walked.
Dtype rec_enter(void *cd, const char *dir, const char *repos, const char *update_dir, List *entries)
{
    Recorder *r = rec(cd);
    r->calls.push_back(std::string("enter ") + dir + " (" + update_dir + ") " + r->rel(repos) +
                       (entries ? "" : " noentries"));
    return r->answer;
}

// err here covers the directory's files and everything below it, and is passed up unchanged.
int rec_leave(void *cd, const char *dir, int err, const char *update_dir, List *)
{
    Recorder *r = rec(cd);
    r->calls.push_back(std::string("leave ") + dir + " (" + update_dir + ") err=" +
                       std::to_string(err));
    return err;
}

using Calls = std::vector<std::string>;

// The repository module mod and its working copy wc:
//   mod: top.c   mod/a: x.c y.c   mod/a/deep: d.c   mod/b: y.c z.c
class Walk : public RepoTest {
protected:
    Recorder r;

    void SetUp() override
    {
        RepoTest::SetUp();
        r.rootdir = root;
        for (const char *f : {"mod/top.c,v", "mod/a/x.c,v", "mod/a/y.c,v", "mod/a/deep/d.c,v",
                              "mod/b/y.c,v", "mod/b/z.c,v"})
            archive(f);
        // The last argument is the content of the Entries file: one line per file, "D/name////"
        // for each known subdirectory, and a bare "D" for a directory known to have none. With
        // these lines in place the walk need not look for subdirectories itself.
        wdir("", "mod", ent("top.c") + "D/a////\nD/b////\n");
        wdir("a", "mod/a", ent("x.c") + ent("y.c") + "D/deep////\n");
        wdir("a/deep", "mod/a/deep", ent("d.c") + "D\n");
        wdir("b", "mod/b", ent("y.c") + ent("z.c") + "D\n");
        // Walks start at the top of the working copy unless a test moves elsewhere.
        cd(work);
    }

    int walk(std::vector<std::string> args, int local = 0, int which = WHICH_WORKDIR,
             int locktype = LOCKTYPE_NONE, const char *preload = nullptr, int dosrcs = 0,
             char *repository_in = nullptr)
    {
        // The engine wants writable C strings. args is taken by value, so the pointers stay good
        // until the walk returns.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        return start_recursion(rec_file, rec_done, rec_enter, rec_leave, &r,
                               static_cast<int>(args.size()), argv.data(), local, which, 0,
                               locktype, const_cast<char *>(preload), dosrcs, repository_in);
    }

    // For walks meant to end in a fatal error: that ends the process, so it happens in a child
    // whose exit status and messages can then be checked.
    ChildResult walk_in_child(std::vector<std::string> args, int which = WHICH_WORKDIR,
                              int locktype = LOCKTYPE_NONE, const char *preload = nullptr)
    {
        return in_child(top, [&] { walk(args, 0, which, locktype, preload); });
    }
};

// ---- Order of visits ----

// The walk of the whole working copy from its top.
const Calls whole_tree = {
    "enter . (.) mod noentries",
    "file top.c () mod",
    "done (.) mod err=0",
    "enter a (a) mod/a",
    "file a/x.c (a) mod/a",
    "file a/y.c (a) mod/a",
    "done (a) mod/a err=0",
    "enter deep (a/deep) mod/a/deep",
    "file a/deep/d.c (a/deep) mod/a/deep",
    "done (a/deep) mod/a/deep err=0",
    "leave deep (a/deep) err=0",
    "leave a (a) err=0",
    "enter b (b) mod/b",
    "file b/y.c (b) mod/b",
    "file b/z.c (b) mod/b",
    "done (b) mod/b err=0",
    "leave b (b) err=0",
    "leave . (.) err=0",
};

TEST_F(Walk, WholeTreeVisitsFilesThenSubdirectoriesAndTheTopAsDot)
{
    EXPECT_EQ(walk({}), 0);
    EXPECT_EQ(r.calls, whole_tree);
}

TEST_F(Walk, ErrorCountsAreSummedAndFilesDoneReplacesThem)
{
    // Every file now counts as one error. Directory a has two files and deep has one, so a is left
    // with 2 + 1 = 3, which is also what the walk returns.
    r.file_result = 1;
    EXPECT_EQ(walk({"a"}), 3);
    EXPECT_EQ(r.calls, (Calls{
                           "enter a (a) mod/a noentries",
                           "file a/x.c (a) mod/a",
                           "file a/y.c (a) mod/a",
                           "done (a) mod/a err=2",
                           "enter deep (a/deep) mod/a/deep",
                           "file a/deep/d.c (a/deep) mod/a/deep",
                           "done (a/deep) mod/a/deep err=1",
                           "leave deep (a/deep) err=1",
                           "leave a (a) err=3",
                       }));
}

TEST_F(Walk, NamedDirectoryCoversItsNamedFiles)
{
    // Since a itself is named, its two files are visited once, as part of the directory, and the
    // call before the directory's files is made only once too.
    walk({"a/x.c", "a/y.c", "a"});
    EXPECT_EQ(r.calls, (Calls{
                           "enter a (a) mod/a noentries",
                           "file a/x.c (a) mod/a",
                           "file a/y.c (a) mod/a",
                           "done (a) mod/a err=0",
                           "enter deep (a/deep) mod/a/deep",
                           "file a/deep/d.c (a/deep) mod/a/deep",
                           "done (a/deep) mod/a/deep err=0",
                           "leave deep (a/deep) err=0",
                           "leave a (a) err=0",
                       }));
}

TEST_F(Walk, NamedFilesGoDirectoryByDirectoryInOrderOfFirstMention)
{
    // Both files of b are visited together although a/x.c was named between them. Directories
    // visited only for named files get no enter or leave call, just the files and the closing
    // done.
    walk({"b/y.c", "a/x.c", "b/z.c"});
    EXPECT_EQ(r.calls, (Calls{
                           "file b/y.c (b) mod/b",
                           "file b/z.c (b) mod/b",
                           "done (b) mod/b err=0",
                           "file a/x.c (a) mod/a",
                           "done (a) mod/a err=0",
                       }));
}

TEST_F(Walk, NamedFilesComeBeforeNamedDirectories)
{
    // b/ is named first but walked last, and it loses its slash. For the top directory the file
    // line shows an empty update directory, while the done line shows ".".
    walk({"b/", "top.c", "a/deep/d.c"});
    EXPECT_EQ(r.calls, (Calls{
                           "file top.c () mod",
                           "done (.) mod err=0",
                           "file a/deep/d.c (a/deep) mod/a/deep",
                           "done (a/deep) mod/a/deep err=0",
                           "enter b (b) mod/b noentries",
                           "file b/y.c (b) mod/b",
                           "file b/z.c (b) mod/b",
                           "done (b) mod/b err=0",
                           "leave b (b) err=0",
                       }));
}

TEST_F(Walk, LocalWalkStaysInTheDirectoriesItStartsIn)
{
    walk({}, 1);
    EXPECT_EQ(r.calls, (Calls{
                           "enter . (.) mod noentries",
                           "file top.c () mod",
                           "done (.) mod err=0",
                           "leave . (.) err=0",
                       }));
    r.calls.clear();
    // A named directory is still entered in a local walk; only its subdirectory deep is left out.
    walk({"a"}, 1);
    EXPECT_EQ(r.calls, (Calls{
                           "enter a (a) mod/a noentries",
                           "file a/x.c (a) mod/a",
                           "file a/y.c (a) mod/a",
                           "done (a) mod/a err=0",
                           "leave a (a) err=0",
                       }));
}

TEST_F(Walk, UpdatePreloadPrefixesEveryDirectory)
{
    // Started inside a, the walk still sees its directory as ".", and the preload supplies the "a"
    // that goes in front of the names shown to the user.
    cd(work + "/a");
    walk({}, 1, WHICH_WORKDIR, LOCKTYPE_NONE, "a");
    EXPECT_EQ(r.calls, (Calls{
                           "enter . (a) mod/a noentries",
                           "file a/x.c (a) mod/a",
                           "file a/y.c (a) mod/a",
                           "done (a) mod/a err=0",
                           "leave . (a) err=0",
                       }));
}

TEST_F(Walk, DirectoryProcedureCanSkipFilesOrEverything)
{
    struct Case {
        Dtype answer;
        Calls calls;
    };
    for (const Case &c : {
             // Skipping everything leaves out even done and leave. Skipping the files still calls
             // both, but without an Entries list. As b has no subdirectories, R_SKIP_DIRS looks
             // like a normal visit here.
             Case{R_SKIP_ALL, {"enter b (b) mod/b noentries"}},
             Case{R_SKIP_FILES, {"enter b (b) mod/b noentries", "done (b) mod/b noentries err=0",
                                 "leave b (b) err=0"}},
             Case{R_SKIP_DIRS, {"enter b (b) mod/b noentries", "file b/y.c (b) mod/b",
                                "file b/z.c (b) mod/b", "done (b) mod/b err=0",
                                "leave b (b) err=0"}},
         }) {
        r.calls.clear();
        r.answer = c.answer;
        walk({"b"});
        EXPECT_EQ(r.calls, c.calls) << c.answer;
    }
}

// ---- Which files a directory holds ----

TEST_F(Walk, ArgumentThatIsADirectoryOnlyInTheRepositoryIsWalkedAsOne)
{
    make_dirs(root + "/mod/a/new");
    r.answer = R_SKIP_ALL; // as a command that cannot make it would answer
    // a/new is found in the repository and so counts as a directory; a/nofile exists nowhere and
    // is taken for a file, which the file procedure gets to see.
    walk({"a/new", "a/nofile"});
    EXPECT_EQ(r.calls, (Calls{
                           "file a/nofile (a) mod/a",
                           "done (a) mod/a err=0",
                           "enter a/new (a/new) mod/a/new noentries",
                       }));
}

TEST_F(Walk, StaticDirectoriesAndStickyTagsChooseTheRepositoryFiles)
{
    // extra.c is in the repository but not in the working copy's Entries, and gone.c only in the
    // Attic, so each shows whether its source was consulted.
    archive("mod/b/extra.c,v");
    archive("mod/b/Attic/gone.c,v");
    struct Case {
        bool is_static, tagged;
        Calls files;
    };
    // An ordinary directory adds the repository's files to those in Entries, and a sticky tag adds
    // the Attic's as well. A static directory keeps to its Entries, and the tag makes no
    // difference then.
    for (const Case &c : {
             Case{false, false, {"file b/extra.c (b) mod/b", "file b/y.c (b) mod/b",
                                 "file b/z.c (b) mod/b"}},
             Case{true, false, {"file b/y.c (b) mod/b", "file b/z.c (b) mod/b"}},
             Case{false, true, {"file b/extra.c (b) mod/b", "file b/gone.c (b) mod/b",
                                "file b/y.c (b) mod/b", "file b/z.c (b) mod/b"}},
             Case{true, true, {"file b/y.c (b) mod/b", "file b/z.c (b) mod/b"}},
         }) {
        // Clears the marks of the case before; that they may not exist does not matter.
        unlink((work + "/b/ZUB/Entries.Static").c_str());
        unlink((work + "/b/ZUB/Tag").c_str());
        // The file is empty: its presence alone makes the directory static.
        if (c.is_static)
            write_file(work + "/b/ZUB/Entries.Static", "");
        if (c.tagged)
            write_file(work + "/b/ZUB/Tag", "Trel1\n");
        r.calls.clear();
        // WHICH_REPOS is needed for the repository to be listed at all.
        walk({"b"}, 0, WHICH_WORKDIR | WHICH_REPOS);
        Calls files;
        for (const auto &call : r.calls)
            if (call.rfind("file ", 0) == 0)
                files.push_back(call);
        EXPECT_EQ(files, c.files) << "static " << c.is_static << " tag " << c.tagged;
        // The Attic is never a directory of the walk.
        for (const auto &call : r.calls)
            EXPECT_EQ(call.find("Attic"), std::string::npos) << call;
    }
}

TEST_F(Walk, RepositoryWalkParsesArchivesAndListsRepositoryDirectories)
{
    std::string repos = root + "/mod/.";
    cd(root + "/mod");
    // With dosrcs set every file arrives with its archive parsed, and with no working copy
    // involved there is no Entries list in any call.
    walk({}, 0, WHICH_REPOS, LOCKTYPE_NONE, nullptr, 1, repos.data());
    // The engine cuts the trailing "/." in place by an earlier NUL, but the std::string keeps its
    // old length. Going through c_str reads up to the new end.
    EXPECT_EQ(std::string(repos.c_str()), root + "/mod");
    EXPECT_EQ(r.calls, (Calls{
                           "enter . (.) mod noentries",
                           "file top.c () mod noentries rcs",
                           "done (.) mod noentries err=0",
                           "enter a (a) mod/a noentries",
                           "file a/x.c (a) mod/a noentries rcs",
                           "file a/y.c (a) mod/a noentries rcs",
                           "done (a) mod/a noentries err=0",
                           "enter deep (a/deep) mod/a/deep noentries",
                           "file a/deep/d.c (a/deep) mod/a/deep noentries rcs",
                           "done (a/deep) mod/a/deep noentries err=0",
                           "leave deep (a/deep) err=0",
                           "leave a (a) err=0",
                           "enter b (b) mod/b noentries",
                           "file b/y.c (b) mod/b noentries rcs",
                           "file b/z.c (b) mod/b noentries rcs",
                           "done (b) mod/b noentries err=0",
                           "leave b (b) err=0",
                           "leave . (.) err=0",
                       }));
}

TEST_F(Walk, RepositoryWalkOfNamedFilesUsesEachFilesDirectory)
{
    std::string repos = root + "/mod";
    cd(repos);
    std::string err = err_of([&] {
        // The missing archive costs a message but no call, and the walk goes on with top.c.
        walk({"a/x.c", "nofile", "top.c"}, 0, WHICH_REPOS, LOCKTYPE_NONE, nullptr, 1,
             repos.data());
    });
    EXPECT_EQ(err, "zub: could not read RCS file for nofile\n");
    EXPECT_EQ(r.calls, (Calls{
                           "file a/x.c (a) mod/a noentries rcs",
                           "done (a) mod/a noentries err=0",
                           "file top.c () mod noentries rcs",
                           "done (.) mod noentries err=0",
                       }));
}

TEST_F(Walk, RepositoryArgumentLosesTrailingDots)
{
    struct Case {
        const char *in, *out;
    };
    cd(top);
    // Endings of "/." are cut one after another: "/x/./." becomes "/x/." and then "/x". The first
    // slash stays, so "/." gives "/" and not an empty path.
    for (const Case &c : {Case{"/.", "/"}, Case{"/x/.", "/x"}, Case{"/x/./.", "/x"},
                          Case{"/x", "/x"}, Case{"//.", "//"}}) {
        std::string repos = c.in;
        // No procedures, no arguments and no place to search: nothing is visited, and only the
        // trimming of the path can be seen.
        start_recursion(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0,
                        LOCKTYPE_NONE, nullptr, 0, repos.data());
        EXPECT_EQ(std::string(repos.c_str()), c.out) << c.in;
    }
}

// ---- Starting points ----

TEST_F(Walk, WithoutZubHereEachWorkingSubdirectoryIsATop)
{
    make_dirs(top + "/plain");
    cd(top);
    // Even a local walk goes into wc here, because it counts as a starting point and not as a
    // subdirectory. Its repository is not known when it is entered, hence the ''; plain has no ZUB
    // and is passed over.
    walk({}, 1);
    EXPECT_EQ(r.calls, (Calls{
                           "enter wc (wc) '' noentries",
                           "file wc/top.c (wc) mod",
                           "done (wc) mod err=0",
                           "leave wc (wc) err=0",
                       }));
}

TEST_F(Walk, NoVersionAnywhereIsFatal)
{
    // A subdirectory without a ZUB of its own is no starting point either, so the walk has nothing
    // to do.
    make_dirs(top + "/empty/plain");
    cd(top + "/empty");
    ChildResult c = walk_in_child({});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "zub: in directory .:\n"
                     "zub: there is no version here; run 'zub checkout' first\n");
    // The message names the preloaded directory instead of ".".
    c = walk_in_child({}, WHICH_WORKDIR, LOCKTYPE_NONE, "x/y");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "zub: in directory x/y:\n"
                     "zub: there is no version here; run 'zub checkout' first\n");
}

// ---- Other roots ----

TEST_F(Walk, DirectoriesOfAnotherRootWaitForItsPass)
{
    std::string root2 = top + "/repo2";
    make_dirs(root2 + "/ZUBROOT");
    // The top lists c and d like its other subdirectories; only their own records, written next,
    // say that they belong to the second root.
    wdir("", "mod", ent("top.c") + "D/a////\nD/b////\nD/c////\nD/d////\n");
    wdir("c", "m2/c", ent("c.c") + "D\n", root2);
    wdir("d", "m2/d", ent("d.c") + "D/e////\n", root2);
    wdir("d/e", "m2/d/e", ent("e.c") + "D\n", root2);

    walk({}, 0);
    // The first pass leaves out c and d without a word, but their root has been added to
    // root_directories after the first one.
    EXPECT_EQ(r.calls, whole_tree);
    std::vector<std::string> keys;
    for (Node *p = root_directories->list->next; p != root_directories->list; p = p->next)
        keys.push_back(p->key);
    EXPECT_EQ(keys, (std::vector<std::string>{root, root2}));

    // The driver's second pass, for the new root: only its directories.
    Node *second = findnode(root_directories, root2.c_str());
    ASSERT_NE(second, nullptr);
    // The walk compares each directory with this global, so changing it is all it takes to select
    // the second root. rootdir follows, so that the recorded paths are cut at the right place.
    current_parsed_root = static_cast<zubroot_t *>(second->data);
    r.rootdir = root2;
    r.calls.clear();
    walk({}, 0);
    // On entering, the repository is still put together from the parent's "mod" and the name,
    // giving mod/c. Once inside, c's own record applies and its files show m2/c. For e the parent
    // d is already known, so m2/d/e is right from the start.
    EXPECT_EQ(r.calls, (Calls{
                           "enter c (c) mod/c noentries",
                           "file c/c.c (c) m2/c",
                           "done (c) m2/c err=0",
                           "leave c (c) err=0",
                           "enter d (d) mod/d noentries",
                           "file d/d.c (d) m2/d",
                           "done (d) m2/d err=0",
                           "enter e (d/e) m2/d/e",
                           "file d/e/e.c (d/e) m2/d/e",
                           "done (d/e) m2/d/e err=0",
                           "leave e (d/e) err=0",
                           "leave d (d) err=0",
                       }));
    keys.clear();
    for (Node *p = root_directories->list->next; p != root_directories->list; p = p->next)
        keys.push_back(p->key);
    // The second pass meets both roots again and must not add either a second time.
    EXPECT_EQ(keys, (std::vector<std::string>{root, root2}));
}

// ---- Records the walk leaves ----

TEST_F(Walk, FirstWalkRecordsTheSubdirectoriesInTheEntriesFile)
{
    // SetUp's Entries files are replaced by ones without any "D" lines, so the walk has to find
    // the subdirectories by looking at the disk.
    wdir("", "mod", ent("top.c"));
    wdir("a", "mod/a", ent("x.c") + ent("y.c"));
    wdir("a/deep", "mod/a/deep", ent("d.c"));
    wdir("b", "mod/b", ent("y.c") + ent("z.c"));
    make_dirs(work + "/plain");                    // no ZUB: not a working directory
    ASSERT_EQ(symlink("b", (work + "/link").c_str()), 0); // a link is never one
    walk({});
    // The lines for a and b are added after the files. A directory without subdirectories, like
    // a/deep, gets the bare "D", so the next walk need not search it again.
    EXPECT_EQ(read_file(work + "/ZUB/Entries"), ent("top.c") + "D/a////\nD/b////\n");
    EXPECT_EQ(read_file(work + "/a/ZUB/Entries"), ent("x.c") + ent("y.c") + "D/deep////\n");
    EXPECT_EQ(read_file(work + "/a/deep/ZUB/Entries"), ent("d.c") + "D\n");
    EXPECT_EQ(read_file(work + "/b/ZUB/Entries"), ent("y.c") + ent("z.c") + "D\n");
    // Additions still waiting in the log would mean that the Entries file had not been rewritten.
    EXPECT_FALSE(exists(work + "/ZUB/Entries.Log"));
    EXPECT_EQ(r.calls, whole_tree);
}

// ---- Locks ----

TEST_F(Walk, LocksCoverEachDirectorysFilesAndNothingUnderNoexec)
{
    // Lock files carry host name and process id. These walks run in the test's own process, so its
    // id is the one to expect.
    std::string pid = std::to_string(getpid());
    struct Case {
        int locktype, noexec;
        // The names found in the repository directory while a file is visited. A read lock leaves
        // only its own file there; a write lock also keeps the lock directory for the whole visit.
        std::vector<std::string> held;
    };
    for (const Case &c : {
             Case{LOCKTYPE_NONE, 0, {}},
             Case{LOCKTYPE_READ, 0, {"#zub.rfl.testhost." + pid}},
             Case{LOCKTYPE_WRITE, 0, {"#zub.lock", "#zub.wfl.testhost." + pid}},
             Case{LOCKTYPE_READ, 1, {}},
             Case{LOCKTYPE_WRITE, 1, {}},
         }) {
        std::vector<std::vector<std::string>> seen;
        // The hook refers to this turn's seen, so it has to be set anew in each turn.
        r.on_file = [&](file_info *fi) { seen.push_back(lock_names(fi->repository)); };
        r.calls.clear();
        noexec = c.noexec;
        walk({"b"}, 0, WHICH_WORKDIR, c.locktype);
        // A global that would also affect later tests, so it is reset before anything is checked.
        noexec = 0;
        // b has two files and both visits must see the same locks: they are taken once for the
        // directory, not for each file.
        EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{c.held, c.held}))
            << c.locktype << " " << c.noexec;
        // Looks through the whole repository after the walk, as no lock may outlive it.
        EXPECT_EQ(lock_names_below(root), std::vector<std::string>{});
    }
}

// ---- Messages ----

TEST_F(Walk, MissingDirectoryOfAFileArgumentIsFatal)
{
    ChildResult c = walk_in_child({"nodir/x.c"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "zub: no such directory `nodir'\n");
}

TEST_F(Walk, DirectoryNamedZubIsSkippedWithOneWarning)
{
    ChildResult c = in_child(top, [&] {
        // The first walk has nothing else to do and makes no calls. The second still visits a/x.c,
        // and it does not repeat the warning.
        walk({"ZUB"});
        walk({"ZUB", "a/x.c"});
        // The recorded calls are printed because they are made in the child; the output arrives in
        // c.err behind the messages.
        for (const auto &call : r.calls)
            printf("%s\n", call.c_str());
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "zub: warning: directory ZUB specified in argument\n"
                     "zub: but ZUB uses ZUB for its own purposes; skipping ZUB directory\n"
                     "file a/x.c (a) mod/a\n"
                     "done (a) mod/a err=0\n");
}

TEST_F(Walk, WorkingSubdirectoryWithoutItsRecordsIsIgnored)
{
    wdir("", "mod", ent("top.c") + "D/a////\nD/b////\nD/c////\n");
    wdir("b", "mod/b", "D\n");
    wdir("c", "mod/c", "D\n");
    unlink((work + "/b/ZUB/Repository").c_str());
    unlink((work + "/c/ZUB/Entries").c_str());
    // A local walk does not go into subdirectories, so the missing records go unmentioned. Naming
    // b and c below brings one message each, and still no procedure is called.
    std::string err = err_of([&] { walk({}, 1); });
    EXPECT_EQ(err, "");
    r.calls.clear();
    err = err_of([&] { walk({"b", "c"}); });
    EXPECT_EQ(err, "zub: ignoring b (ZUB/Repository missing)\n"
                   "zub: ignoring c (ZUB/Entries missing)\n");
    EXPECT_EQ(r.calls, Calls{});
}

TEST_F(Walk, UnreadableRepositoryDirectorySkipsTheDirectory)
{
    // The records of b point to a repository directory that does not exist. Listing it fails after
    // b has been entered, so leave is called but neither the file procedure nor done.
    wdir("b", "mod/lost", ent("y.c") + "D\n");
    std::string err = err_of([&] { walk({"b"}, 0, WHICH_WORKDIR | WHICH_REPOS); });
    EXPECT_EQ(err, "zub: cannot open directory " + root +
                       "/mod/lost: No such file or directory\n"
                       "zub: skipping directory b\n");
    EXPECT_EQ(r.calls, (Calls{"enter b (b) mod/b noentries", "leave b (b) err=0"}));
}

TEST_F(Walk, UnreadableAtticIsFatal)
{
    write_file(root + "/mod/b/Attic", "not a directory\n");
    // The tag is what makes the walk look into the Attic. A failure there ends the program,
    // whereas a repository directory that cannot be listed merely skips the working directory.
    write_file(work + "/b/ZUB/Tag", "Trel1\n");
    ChildResult c = walk_in_child({"b"}, WHICH_WORKDIR | WHICH_REPOS);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "zub: cannot open directory " + root + "/mod/b/Attic: Not a directory\n");
}

TEST_F(Walk, ReadLockFailureIsFatal)
{
    wdir("b", "mod/gone", ent("y.c") + "D\n");
    // Without WHICH_REPOS the repository is not listed, so the lock is the first thing to fail on
    // the missing directory.
    ChildResult c = walk_in_child({"b"}, WHICH_WORKDIR, LOCKTYPE_READ);
    EXPECT_EQ(c.status, 1);
    std::string repos = root + "/mod/gone";
    EXPECT_EQ(c.err, "zub: failed to create lock directory for `" + repos + "' (" + repos +
                         "/#zub.lock): No such file or directory\n"
                         "zub: failed to obtain dir lock in repository `" +
                         repos + "'\nzub: read lock failed - giving up\n");
}

TEST_F(Walk, DirectoryThatCannotBeEnteredIsFatal)
{
    make_dirs(root + "/mod/a/new");
    // The default answer is R_PROCESS, so the engine tries to go into a directory that exists only
    // in the repository.
    ChildResult c = walk_in_child({"a/new"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "zub: could not chdir to a/new: No such file or directory\n");
}

TEST_F(Walk, ListingFailuresOfTheListingOperations)
{
    std::string file = root + "/mod/top.c,v";
    std::string err = err_of([&] {
        // A plain file stands in for the directory. Find_Names reports the failure and returns
        // null to its caller, while Find_Directories below ends the process and therefore runs in
        // a child.
        List *names = Find_Names(file.data(), WHICH_REPOS, 0, nullptr);
        EXPECT_EQ(names, nullptr);
    });
    EXPECT_EQ(err, "zub: cannot open directory " + file + ": Not a directory\n");

    ChildResult c = in_child(top, [&] {
        List *dirs = Find_Directories(file.data(), WHICH_REPOS, nullptr);
        dellist(&dirs);
    });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "zub: cannot open directory " + file + ": Not a directory\n");
}

TEST_F(Walk, ListingOperationsSortAndLeaveOutTheEnginesOwnNames)
{
    std::string d = root + "/mod/b";
    for (const char *sub : {"Attic", "#zub.lock", "ZUB", "zz", "sub,v", "RCS"})
        make_dirs(d + "/" + sub);
    archive("mod/b/Attic/old.c,v");
    // Only the last ",v" is taken off, so this archive is listed as "a b,c".
    archive("mod/b/a b,c,v");
    write_file(d + "/notes.txt", "");
    cd(work + "/b");
    List *names = Find_Names(d.data(), WHICH_REPOS | WHICH_ATTIC, 0, nullptr);
    ASSERT_NE(names, nullptr);
    Calls got;
    for (Node *p = names->list->next; p != names->list; p = p->next)
        got.push_back(p->key);
    dellist(&names);
    // Names are chosen by their ending alone: the directory sub,v is listed as a file, while
    // notes.txt is not. The Attic's old.c is sorted in among the rest.
    EXPECT_EQ(got, (Calls{"a b,c", "old.c", "sub", "y.c", "z.c"}));

    List *dirs = Find_Directories(d.data(), WHICH_REPOS, nullptr);
    got.clear();
    for (Node *p = dirs->list->next; p != dirs->list; p = p->next)
        got.push_back(p->key);
    dellist(&dirs);
    // Attic, ZUB, the lock directory and anything ending in ",v" are left out; RCS is an ordinary
    // name here.
    EXPECT_EQ(got, (Calls{"RCS", "zz"}));

    // Emptydir is left out only in the root's own ZUBROOT.
    make_dirs(root + "/ZUBROOT/Emptydir");
    make_dirs(root + "/ZUBROOT/kept");
    make_dirs(d + "/Emptydir");
    for (const auto &[dir, want] : {std::pair{root + "/ZUBROOT", Calls{"kept"}},
                                    std::pair{d, Calls{"Emptydir", "RCS", "zz"}}}) {
        // The operation takes a writable path, so it gets a copy of the table's entry.
        std::string x = dir;
        dirs = Find_Directories(x.data(), WHICH_REPOS, nullptr);
        got.clear();
        for (Node *p = dirs->list->next; p != dirs->list; p = p->next)
            got.push_back(p->key);
        dellist(&dirs);
        EXPECT_EQ(got, want) << dir;
    }
}

} // namespace
