// watch on, off, add and remove, and the watchers listing, as a user meets
// them: the attribute stores they leave in two repository directories, what
// they keep of entries they do not understand, the locks they take and the
// usage they print.

#include "wc_fixture.h"

#include <signal.h>

#include <random>

using namespace wcfixture;

namespace {

struct StoreCase {
    std::vector<std::vector<std::string>> commands; // each after "watch"
    std::string top, sub;                           // the stores afterwards
};

void PrintTo(const StoreCase &c, std::ostream *os)
{
    for (const auto &cmd : c.commands) {
        for (const std::string &w : cmd)
            *os << w << ' ';
        *os << "; ";
    }
}

// Fills "%u" with the invoking user's name.
std::string with_user(std::string text)
{
    for (size_t pos; (pos = text.find("%u")) != std::string::npos;)
        text.replace(pos, 2, caller());
    return text;
}

class Stores : public ::testing::TestWithParam<StoreCase> {};

TEST_P(Stores, AreWhatTheCommandsMakeThem)
{
    WorkingCopy w;
    for (const auto &cmd : GetParam().commands) {
        std::vector<std::string> args = {"watch"};
        args.insert(args.end(), cmd.begin(), cmd.end());
        Result r = w.zub(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(w.fileattr(), with_user(GetParam().top));
    EXPECT_EQ(w.fileattr("sub"), with_user(GetParam().sub));
    // A store that goes takes its empty ZUB directory with it.
    if (GetParam().top == "<none>") {
        EXPECT_FALSE(w.sb.exists(w.repo + "/proj/ZUB"));
    }
}

const std::string all3 = "edit+unedit+commit";

INSTANTIATE_TEST_SUITE_P(
    Table, Stores,
    ::testing::Values(
        StoreCase{{{"on"}},
                  "Ff.c\t_watched=\nFg.c\t_watched=\nD\t_watched=\n",
                  "Fh.c\t_watched=\nD\t_watched=\n"},
        StoreCase{{{"on", "f.c"}}, "Ff.c\t_watched=\n", "<none>"},
        StoreCase{{{"on", "-l"}}, "Ff.c\t_watched=\nFg.c\t_watched=\nD\t_watched=\n", "<none>"},
        // A directory named is not "no file": its defaults stay.
        StoreCase{{{"on", "sub"}}, "<none>", "Fh.c\t_watched=\n"},
        StoreCase{{{"on"}, {"off"}}, "<none>", "<none>"},
        StoreCase{{{"on"}, {"off", "g.c"}}, "Ff.c\t_watched=\nD\t_watched=\n",
                  "Fh.c\t_watched=\nD\t_watched=\n"},
        StoreCase{{{"add"}},
                  "Ff.c\t_watchers=%u>" + all3 + "\nFg.c\t_watchers=%u>" + all3 +
                      "\nD\t_watchers=%u>" + all3 + "\n",
                  "Fh.c\t_watchers=%u>" + all3 + "\nD\t_watchers=%u>" + all3 + "\n"},
        StoreCase{{{"add", "-a", "edit", "f.c"}}, "Ff.c\t_watchers=%u>edit\n", "<none>"},
        StoreCase{{{"add", "-a", "none"}}, "<none>", "<none>"},
        StoreCase{{{"add", "-a", "commit", "-a", "edit", "f.c"}}, "Ff.c\t_watchers=%u>edit+commit\n",
                  "<none>"},
        StoreCase{{{"add", "-a", "all", "-a", "none", "-a", "unedit", "f.c"}},
                  "Ff.c\t_watchers=%u>unedit\n", "<none>"},
        StoreCase{{{"add", "-a", "commit", "f.c"}, {"add", "-a", "all", "f.c"}},
                  "Ff.c\t_watchers=%u>commit+edit+unedit\n", "<none>"},
        StoreCase{{{"add", "-l"}, {"remove", "-a", "edit"}},
                  "Ff.c\t_watchers=%u>unedit+commit\nFg.c\t_watchers=%u>unedit+commit\n"
                  "D\t_watchers=%u>unedit+commit\n",
                  "<none>"},
        StoreCase{{{"add"}, {"remove"}}, "<none>", "<none>"},
        StoreCase{{{"on", "f.c"}, {"add", "f.c"}, {"remove", "f.c"}}, "Ff.c\t_watched=\n",
                  "<none>"},
        StoreCase{{{"add", "-a", "edit", "f.c"}, {"on"}},
                  "Ff.c\t_watchers=%u>edit;_watched=\nFg.c\t_watched=\nD\t_watched=\n",
                  "Fh.c\t_watched=\nD\t_watched=\n"}));

TEST(Watch, KeepsWhatItDoesNotUnderstand)
{
    WorkingCopy w;
    // Another user whose name begins with ours, an action of another
    // version, and lines that are not records (kept, in reverse order).
    w.set_fileattr("", with_user("# first\n"
                                 "Ff.c\t_watchers=%ux>edit,%u>future+edit+tedit;_other=1\n"
                                 "junk\n"));
    ASSERT_EQ(w.zub({"watch", "remove", "-a", "edit", "f.c"}).status, 0);
    EXPECT_EQ(w.fileattr(),
              with_user("Ff.c\t_watchers=%ux>edit,%u>future+tedit;_other=1\njunk\n# first\n"));
    ASSERT_EQ(w.zub({"watch", "add", "-a", "commit", "f.c"}).status, 0);
    EXPECT_EQ(w.fileattr(), with_user("Ff.c\t_watchers=%ux>edit,%u>future+tedit+commit;_other=1\n"
                                      "# first\njunk\n"));
}

TEST(Watch, RemovingTheLastActionRemovesTheEntryThenTheAttribute)
{
    WorkingCopy w;
    w.set_fileattr("", with_user("Ff.c\t_watchers=bob>edit,%u>edit+commit+tedit\n"));
    ASSERT_EQ(w.zub({"watch", "remove", "-a", "edit", "f.c"}).status, 0);
    EXPECT_EQ(w.fileattr(), with_user("Ff.c\t_watchers=bob>edit,%u>commit+tedit\n"));
    ASSERT_EQ(w.zub({"watch", "remove", "-a", "commit", "f.c"}).status, 0);
    // A temporary watch is not removed by watch remove.
    EXPECT_EQ(w.fileattr(), with_user("Ff.c\t_watchers=bob>edit,%u>tedit\n"));

    w.set_fileattr("", with_user("Ff.c\t_watchers=%u>unedit\n"));
    ASSERT_EQ(w.zub({"watch", "remove", "f.c"}).status, 0);
    EXPECT_EQ(w.fileattr(), "<none>");
    EXPECT_FALSE(w.sb.exists(w.repo + "/proj/ZUB"));
}

TEST(Watch, AddingWhatIsThereRewritesNothing)
{
    WorkingCopy w;
    ASSERT_EQ(w.zub({"watch", "add", "f.c"}).status, 0);
    std::string path = w.repo + "/proj/ZUB/fileattr";
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    Result r = w.zub({"watch", "add", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(w.fileattr(), with_user("Ff.c\t_watchers=%u>edit+unedit+commit\n"));
}

const std::string watch_usage =
    "Usage: zub watch {on|off|add|remove} [-lR] [-a <action>]... [<path>]...\n"
    "on/off: Turn on/off read-only checkouts of files.\n"
    "add/remove: Add or remove notification on actions.\n"
    "-l (on/off/add/remove): Local directory only, not recursive.\n"
    "-R (on/off/add/remove): Process directories recursively (default).\n"
    "-a (add/remove): Specify what actions, one of: `edit', `unedit',\n"
    "                 `commit', `all', or `none' (defaults to `all').\n"
    "(Specify the --help global option for a list of other help options.)\n";

TEST(Watch, UsageForAMissingOrUnknownSubcommandOrAction)
{
    WorkingCopy w;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"watch"}, {"watch", "bogus"}, {"watch", "add", "-a", "read"},
          {"watch", "on", "-a", "edit"}}) {
        Result r = w.zub(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, "");
        // getopt names a bad option first.
        EXPECT_TRUE(r.err.ends_with(watch_usage)) << r.err;
    }
    EXPECT_EQ(w.fileattr(), "<none>");
}

// ---- The watchers listing ----

TEST(Watchers, ListOneLinePerWatcher)
{
    WorkingCopy w;
    w.set_fileattr("", "Ff.c\t_watchers=alice>edit+commit,bob>tedit\n"
                       "Fg.c\t_editors=alice>t+h+/d\n"
                       "D\t_watchers=carol>edit\n");
    w.set_fileattr("sub", "Fh.c\t_watched=;_watchers=alice>unedit,junk\n");
    Result r = w.zub({"watchers"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f.c\talice\tedit\tcommit\n"
                     "\tbob\ttedit\n"
                     "sub/h.c\talice\tunedit\n"
                     "\tjunk\n");
    r = w.zub({"watchers", "-l", "f.c"});
    EXPECT_EQ(r.out, "f.c\talice\tedit\tcommit\n\tbob\ttedit\n");
}

// ---- Locks ----

TEST(Locks, AnUnwritableRepositoryDirectoryStopsTheCommand)
{
    if (geteuid() != 0 && getuid() == 0)
        GTEST_SKIP() << "zub would run as the super-user";
    WorkingCopy w;
    std::string dir = w.repo + "/proj/sub";
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    Result r = w.zub({"editors"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub editors: failed to create lock directory for `" + dir + "' (" + dir +
                         "/#zub.lock): Permission denied\n"
                         "zub editors: failed to obtain dir lock in repository `" +
                         dir + "'\n"
                         "zub [editors aborted]: read lock failed - giving up\n");
    r = w.zub({"watch", "on"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("zub [watch aborted]: lock failed - giving up\n")) << r.err;
    EXPECT_EQ(w.fileattr(), "<none>");
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(lock_names_below(w.repo), std::vector<std::string>{});
}

// Signals at random moments of watch on over a large tree never leave a
// lock behind, nor a store that is neither the old one nor the new one.
TEST(Locks, SignalsDuringWatchOnLeaveNoLocks)
{
#if defined(__SANITIZE_ADDRESS__)
    // The program exits from its signal handler; under the sanitizer that
    // exit runs the leak check, which waits forever for the allocator's lock
    // when the signal came in the middle of an allocation.
    GTEST_SKIP() << "exiting from a signal handler can hang in the sanitizer's leak check";
#endif
    WorkingCopy::Layout layout = {{"", {}}};
    for (int i = 0; i < 200; ++i)
        layout.push_back({"d" + std::to_string(i), {"f.c"}});
    WorkingCopy w(layout);

    std::mt19937 rng(12345);
    // Mostly while the locks are being taken and the first stores written.
    std::uniform_int_distribution<int> delay(0, 100);
    int interrupted = 0;
    for (int run = 0; run < 50; ++run) {
        int sig = run % 2 == 0 ? SIGINT : SIGTERM;
        Result r = w.sb.run_and_signal({"watch", run % 4 < 2 ? "on" : "off"}, sig, delay(rng));
        // Killed outright when the signal comes before the handlers are
        // set, which is before any lock.
        ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 128 + sig)
            << r.status << r.err;
        if (r.status == 1) {
            ++interrupted;
            EXPECT_NE(r.err.find(sig == SIGINT ? "received interrupt signal"
                                               : "received termination signal"),
                      std::string::npos)
                << r.err;
        }
        ASSERT_EQ(lock_names_below(w.repo), std::vector<std::string>{}) << "run " << run;
        for (int i = 0; i < 200; ++i) {
            std::string attrs = w.fileattr("d" + std::to_string(i));
            ASSERT_TRUE(attrs == "<none>" ||
                        attrs == "Ff.c\t_watched=\nD\t_watched=\n")
                << "d" << i << ": " << attrs;
        }
    }
    EXPECT_GT(interrupted, 0);
}

} // namespace
