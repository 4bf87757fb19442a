// The rebuild of the administrative files' plain copies, its helpers, and an
// init that is cut short by a full disk.

#include "mkmodules.h"
#include "rcs.h"
#include "server.h"
#include "testutil.h"
#include "zub.h"
#include "modules.h"
#include "root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

namespace {

char prog[] = "zub";
char user[] = "tester";

mode_t mode_of(const std::string &path)
{
    struct stat sb;
    EXPECT_EQ(lstat(path.c_str(), &sb), 0) << path;
    return sb.st_mode & 07777;
}

bool exists(const std::string &path)
{
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void append_text(void *callerdat, const char *text, size_t len)
{
    static_cast<std::string *>(callerdat)->append(text, len);
}

// The text of revision rev of an archive, without keyword expansion.
std::string revision_text(const std::string &archive, const char *rev)
{
    RCSNode *rcs = RCS_parsercsfile(archive.c_str());
    if (rcs == nullptr) {
        ADD_FAILURE() << "cannot parse " << archive;
        return "<unparsable>";
    }
    std::string s;
    EXPECT_EQ(RCS_checkout(rcs, nullptr, rev, nullptr, "-ko", nullptr, append_text, &s), 0);
    freercsnode(&rcs);
    return s;
}

// ".#" and a decimal number: the name of a temporary of the rebuild.
bool is_temp_name(const std::string &name)
{
    return name.size() > 2 && name.starts_with(".#") &&
           name.find_first_not_of("0123456789", 2) == std::string::npos;
}

std::string default_text(const admin_file &row)
{
    std::string text;
    for (const char *const *p = row.contents; *p != nullptr; ++p)
        text += *p;
    return text;
}

// The program's globals as the driver sets them for a local root at the
// test's directory; the tests work in its ZUBROOT.
class Mkmodules : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "commit";
        ZUB_Username = user;
        tmp_ = dir.path();
        Tmpdir = tmp_.data();
        noexec = trace = quiet = really_quiet = 0;
        zubumask = 002;
        root = local_zubroot(dir.path().c_str());
        current_parsed_root = root;
        adm = dir.path() + "/ZUBROOT";
        std::filesystem::create_directory(adm);
        std::filesystem::create_directory(dir.path() + "/work");
        start = std::filesystem::current_path();
    }
    void TearDown() override
    {
        std::filesystem::current_path(start);
        rcsbuf_cache_close();
        current_parsed_root = nullptr;
        free_zubroot_t(root);
        noexec = 0;
    }

    // adm/name,v with text as revision 1.1, then given mode.
    void archive(const std::string &name, const std::string &text, mode_t mode = 0444)
    {
        std::string work = dir.path() + "/work/" + name;
        write_file(work, text);
        std::string rcs = adm + "/" + name + ",v";
        ASSERT_EQ(add_rcs_file("initial checkin", rcs.c_str(), work.c_str(), "1.1", nullptr,
                               nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
                  0);
        ASSERT_EQ(chmod(rcs.c_str(), mode), 0);
    }

    // Runs mkmodules on adm; what it wrote to standard error.
    std::string rebuild()
    {
        return err_of([&] { EXPECT_EQ(mkmodules(adm.c_str()), 0); });
    }

    testutil::TempDir dir{"mkmodules"};
    std::string tmp_, adm;
    zubroot_t *root = nullptr;
    std::filesystem::path start;
};

struct RepositoryCase {
    const char *path;  // relative to the current directory; "/" first: below the base
    const char *found; // the same, or NULL
};

TEST_F(Mkmodules, InRepositoryFindsNearestRoot)
{
    // Nothing above but these: the fixture's own ZUBROOT goes.
    std::filesystem::remove(adm);
    std::string base = dir.path() + "/t";
    std::filesystem::create_directories(base + "/r/sub/inner/ZUBROOT");
    std::filesystem::create_directories(base + "/r/ZUBROOT");
    std::filesystem::create_directories(base + "/r/sub/deeper");
    std::filesystem::create_directories(base + "/plain/dir");
    const RepositoryCase cases[] = {
        {"/r", "/r"},
        {"/r/sub/deeper", "/r"},
        {"/r/sub/not/yet/made", "/r"},
        {"/r/sub/inner/x", "/r/sub/inner"},
        {"/plain/dir", nullptr},
        {"/r/sub/./deeper", nullptr}, // a "." component stops the climb
        {"/r/sub/deeper/", nullptr},  // so does an empty last component
        {"r/sub/deeper", "r"},        // relative to the current directory
        {"plain", nullptr},           // no "/" left to climb at
    };
    ASSERT_EQ(chdir(base.c_str()), 0);
    for (const RepositoryCase &c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path[0] == '/' ? base + c.path : c.path;
        char *found = in_repository(path.c_str());
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << found;
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found, c.found[0] == '/' ? base + c.found : std::string(c.found));
        }
        free(found);
    }
}

TEST_F(Mkmodules, MakeTempfileSkipsTakenNames)
{
    ASSERT_EQ(chdir(adm.c_str()), 0);
    umask(002);
    char *first = make_tempfile();
    std::string name = first;
    free(first);
    ASSERT_TRUE(is_temp_name(name)) << name;
    EXPECT_EQ(read_file(name), "");
    EXPECT_EQ(mode_of(name), 0664u);
    long n = std::stol(name.substr(2));
    write_file(".#" + std::to_string(n + 1), "taken\n");
    write_file(".#" + std::to_string(n + 2), "taken\n");
    char *next = make_tempfile();
    EXPECT_STREQ(next, (".#" + std::to_string(n + 3)).c_str());
    EXPECT_EQ(read_file(next), "");
    EXPECT_EQ(read_file(".#" + std::to_string(n + 1)), "taken\n");
    free(next);
}

TEST_F(Mkmodules, CheckoutFile)
{
    archive("loginfo", "# hooks\nALL true\n");
    ASSERT_EQ(chdir(adm.c_str()), 0);
    // An archive name that exists but cannot be opened, even by root.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    strcpy(sun.sun_path, "broken,v");
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun), 0);
    close(sock);
    write_file("out", "old\n");

    std::string err = err_of([] { EXPECT_EQ(checkout_file("missing", "out"), 1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file("out"), "old\n");

    err = err_of([] { EXPECT_EQ(checkout_file("broken", "out"), 1); });
    EXPECT_EQ(err, "zub commit: Couldn't open rcs file `broken,v': No such device or address\n"
                   "zub commit: Failed to parse `broken,v'.\n");
    EXPECT_EQ(read_file("out"), "old\n");

    noexec = 1;
    EXPECT_EQ(checkout_file("loginfo", "out"), 0);
    EXPECT_EQ(read_file("out"), "old\n");
    noexec = 0;

    err = err_of([] { EXPECT_EQ(checkout_file("loginfo", "out"), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file("out"), "# hooks\nALL true\n");
}

TEST_F(Mkmodules, RenameRcsfileKeepsOldCopy)
{
    archive("commitinfo", "new\n", 0555);
    ASSERT_EQ(chdir(adm.c_str()), 0);
    write_file("commitinfo", "old\n", 0444);
    write_file(".#commitinfo", "older\n", 0444);
    write_file(".#77", "new\n", 0600);
    std::string err = err_of([] { rename_rcsfile(".#77", "commitinfo"); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file("commitinfo"), "new\n");
    EXPECT_EQ(mode_of("commitinfo"), 0555u);
    EXPECT_EQ(read_file(".#commitinfo"), "old\n");
    EXPECT_FALSE(exists(".#77"));

    // Without an archive no execute bit; without an old copy no backup.
    write_file(".#78", "first\n", 0600);
    err = err_of([] { rename_rcsfile(".#78", "template"); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file("template"), "first\n");
    EXPECT_EQ(mode_of("template"), 0444u);
    EXPECT_FALSE(exists(".#template"));
}

TEST_F(Mkmodules, RenameRcsfileFailureKeepsCopyInPlace)
{
    ASSERT_EQ(chdir(adm.c_str()), 0);
    // A directory in the copy's place: the new copy cannot be renamed there.
    std::filesystem::create_directories("notify/sub");
    write_file(".#79", "new\n", 0600);
    std::string err = err_of([] { rename_rcsfile(".#79", "notify"); });
    EXPECT_EQ(err, "zub commit: cannot rename .#79 to notify: Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory("notify/sub"));
    EXPECT_FALSE(exists(".#79"));
    EXPECT_FALSE(exists(".#notify"));
}

TEST_F(Mkmodules, CheckoutlistTable)
{
    archive("modules", "");
    archive("tmpl", "template one\n");
    archive("tmpl2", "template two\n");
    archive("checkoutlist", "# comments name nothing to check out\n"
                            "#nosuch message from a comment\n"
                            "tmpl Cannot check out tmpl\n"
                            "  \ttmpl2\tnot shown either\n"
                            "absent\tNo such template here\n"
                            "silent\n"
                            "spaced   \n"
                            "last  Last line has no newline");
    std::string err = rebuild();
    EXPECT_EQ(err, "zub commit: No such template here\n"
                   "zub commit: Last line has no newline\n");
    EXPECT_EQ(read_file(adm + "/tmpl"), "template one\n");
    EXPECT_EQ(read_file(adm + "/tmpl2"), "template two\n");
    EXPECT_EQ(mode_of(adm + "/tmpl"), 0444u);
    // No copy existed before, so none is kept; no temporary is left.
    EXPECT_EQ(listing(adm), (std::vector<std::string>{"checkoutlist", "checkoutlist,v", "modules",
                                                      "modules,v", "tmpl", "tmpl,v", "tmpl2",
                                                      "tmpl2,v"}));
}

TEST_F(Mkmodules, MissingFilesAndDuplicateModules)
{
    // Nothing to rebuild: only the modules file is missed aloud.
    EXPECT_EQ(rebuild(), "zub commit: 'zub checkout' is less functional without a modules file\n");
    EXPECT_EQ(listing(adm), std::vector<std::string>{});

    archive("modules", "a dir1\nb dir2\na dir3\n");
    std::string err = rebuild();
    // The warning names the temporary copy that was loaded.
    const std::string head = "zub commit: duplicate key found for `a' at line 3 of `";
    ASSERT_TRUE(err.starts_with(head) && err.ends_with("'\n")) << err;
    EXPECT_TRUE(is_temp_name(err.substr(head.size(), err.size() - head.size() - 2))) << err;
    EXPECT_EQ(read_file(adm + "/modules"), "a dir1\nb dir2\na dir3\n");
}

TEST_F(Mkmodules, NewRevisionAndExecutableArchive)
{
    archive("loginfo", "first\n");
    archive("commitinfo", "check\n", 0555);
    EXPECT_EQ(rebuild(), "zub commit: 'zub checkout' is less functional without a modules file\n");
    EXPECT_EQ(mode_of(adm + "/commitinfo"), 0555u);
    EXPECT_EQ(mode_of(adm + "/loginfo"), 0444u);

    // A commit of a new loginfo revision, then the rebuild that follows it.
    std::string work = dir.path() + "/work/loginfo";
    write_file(work, "second\n");
    RCSNode *rcs = RCS_parsercsfile((adm + "/loginfo,v").c_str());
    ASSERT_NE(rcs, nullptr);
    ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "more", nullptr, 0, CHECKIN_QUIET | CHECKIN_KEEPFILE),
              0);
    freercsnode(&rcs);
    rebuild();
    EXPECT_EQ(read_file(adm + "/loginfo"), "second\n");
    EXPECT_EQ(read_file(adm + "/.#loginfo"), "first\n");
    EXPECT_EQ(mode_of(adm + "/loginfo"), 0444u);
    EXPECT_EQ(mode_of(adm + "/.#loginfo"), 0444u);
    EXPECT_EQ(mode_of(adm + "/commitinfo"), 0555u);
}

TEST_F(Mkmodules, NothingUnderNoexec)
{
    archive("modules", "m dir\n");
    noexec = 1;
    EXPECT_EQ(rebuild(), "");
    noexec = 0;
    EXPECT_EQ(listing(adm), std::vector<std::string>{"modules,v"});
}

TEST_F(Mkmodules, ReaderNeverFindsCopyMissing)
{
    archive("modules", "");
    archive("commitinfo", "ALL true\n");
    EXPECT_EQ(rebuild(), "");
    std::string copy = adm + "/commitinfo";

    int ready[2], stop[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Opens the copy over and over until told to stop; reports how many
        // opens found it missing, and how many there were.
        long missing = 0, opens = 0;
        bool told = false;
        struct pollfd p = {stop[0], POLLIN, 0};
        while (!told) {
            int fd = open(copy.c_str(), O_RDONLY);
            if (fd >= 0)
                close(fd);
            else if (errno == ENOENT)
                ++missing;
            if (++opens == 1 && write(ready[1], "r", 1) != 1)
                _exit(2);
            told = poll(&p, 1, 0) > 0;
        }
        long counts[2] = {missing, opens};
        _exit(write(report[1], counts, sizeof counts) == sizeof counts ? 0 : 2);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::string errs;
    for (int i = 0; i < 200; ++i)
        errs += rebuild();
    ASSERT_EQ(write(stop[1], "s", 1), 1);
    long counts[2] = {-1, 0};
    EXPECT_EQ(read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], stop[0], stop[1], report[0], report[1]})
        close(fd);
    EXPECT_EQ(errs, "");
    EXPECT_EQ(counts[0], 0) << "of " << counts[1] << " opens";
    EXPECT_GT(counts[1], 200);
    EXPECT_EQ(read_file(copy), "ALL true\n");
}

// Runs init for the test's root in a child, with file sizes limited to
// limit bytes when limit is not negative; the child's exit status.
int init_in_child(const std::string &repo, long limit)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(3);
        }
        if (limit >= 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
        }
        zub_cmd_name = "init";
        current_parsed_root = local_zubroot(repo.c_str());
        char name[] = "init";
        char *argv[] = {name, nullptr};
        _exit(init(1, argv));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Mkmodules, InitCutShortThenRunAgain)
{
    // Limits that stop the first run in the middle of the first default
    // file, between that file and its archive, at a later default file, and
    // with every default file written but the largest archives not.
    std::filesystem::remove(adm); // no repository above the new ones
    long first = 0, largest = 0;
    for (const admin_file *row = admin_files; row->filename != nullptr; ++row) {
        if (row->contents == nullptr)
            continue;
        long size = static_cast<long>(default_text(*row).size());
        if (first == 0)
            first = size;
        largest = std::max(largest, size);
    }
    const long limits[] = {0, first / 2, first, largest - 1, largest, largest + 150};
    std::vector<std::string> names = {"Emptydir", "history", "val-tags"};
    for (const admin_file *row = admin_files; row->filename != nullptr; ++row)
        if (row->contents != nullptr)
            for (const std::string &name : {std::string(row->filename),
                                             std::string(row->filename) + ",v",
                                             ".#" + std::string(row->filename)})
                names.push_back(name);
    std::sort(names.begin(), names.end());
    for (long limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        std::string repo = dir.path() + "/repo" + std::to_string(limit);
        // Every limit leaves some archive unwritten at least.
        EXPECT_EQ(init_in_child(repo, limit), 1);
        ASSERT_EQ(init_in_child(repo, -1), 0);
        for (const admin_file *row = admin_files; row->filename != nullptr; ++row) {
            if (row->contents == nullptr)
                continue;
            SCOPED_TRACE(row->filename);
            std::string base = repo + "/ZUBROOT/" + row->filename;
            EXPECT_EQ(revision_text(base + ",v", "1.1"), default_text(*row));
            EXPECT_EQ(read_file(base), default_text(*row));
        }
        EXPECT_EQ(read_file(repo + "/ZUBROOT/history"), "");
        // No temporary or half-written archive is left behind.
        EXPECT_EQ(listing(repo + "/ZUBROOT"), names);
    }
}

} // namespace
