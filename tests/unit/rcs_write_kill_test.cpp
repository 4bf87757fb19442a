// A writer killed at random moments while it rewrites a large archive over
// and over (tags, branch check-ins, deletions): after every kill the
// archive parses and every revision checks out as it was checked in; a lock
// file left behind blocks the next writer until it is removed.

#include "rcs_write_helpers.h"
#include "subr.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>

using namespace rcswtest;

namespace {

constexpr int revs = 40;       // trunk 1.1 .. 1.40
constexpr int nlines = 3000;   // lines of the head revision
constexpr int changed = 40;    // lines each older revision differs in
constexpr const char *branch = "1.30.2"; // on which the writer checks in

std::string head_line(int p)
{
    return "line " + std::to_string(p) + " of the head revision, with filler text\n";
}

// The positions revision i (below the head) replaced, fixed by i.
std::vector<int> positions(int i)
{
    std::mt19937 rnd(static_cast<unsigned>(i) * 7919u);
    std::vector<int> pos;
    while (static_cast<int>(pos.size()) < changed) {
        int p = static_cast<int>(rnd() % nlines);
        if (std::find(pos.begin(), pos.end(), p) == pos.end())
            pos.push_back(p);
    }
    std::sort(pos.begin(), pos.end());
    return pos;
}

std::string old_line(int p, int i)
{
    return "line " + std::to_string(p) + " as revision " + std::to_string(i) + " had it\n";
}

// The trunk written straight in the archive format.
void generate(const std::string &path)
{
    std::string s = "head\t1." + std::to_string(revs) +
                    ";\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n";
    for (int i = revs; i >= 1; --i)
        s += "\n1." + std::to_string(i) + "\ndate\t2005.01.01.10.00." + std::to_string(10 + i % 50) +
             ";\tauthor gen;\tstate Exp;\nbranches;\nnext\t" +
             (i > 1 ? "1." + std::to_string(i - 1) : std::string()) + ";\n";
    s += "\n\ndesc\n@@\n";
    s += "\n\n1." + std::to_string(revs) + "\nlog\n@head@@\n@\ntext\n@";
    for (int p = 0; p < nlines; ++p)
        s += head_line(p);
    s += "@\n";
    for (int i = revs - 1; i >= 1; --i) {
        s += "\n\n1." + std::to_string(i) + "\nlog\n@rev " + std::to_string(i) + "\n@\ntext\n@";
        for (int p : positions(i))
            s += "d" + std::to_string(p + 1) + " 1\na" + std::to_string(p + 1) + " 1\n" + old_line(p, i);
        s += "@\n";
    }
    write_file(path, s);
}

std::string branch_text(int m)
{
    return "on the branch, revision " + std::to_string(m) + "\n";
}

class KillTest : public RcsWriteTest {
protected:
    std::string path, lock;

    // Every revision: the trunk as generated, the branch as checked in.
    void verify(const std::string &when)
    {
        SCOPED_TRACE(when);
        RCSNode *rcs = parse(path);
        ASSERT_NE(rcs, nullptr);
        std::vector<std::string> text(nlines);
        for (int p = 0; p < nlines; ++p)
            text[p] = head_line(p);
        for (int i = revs; i >= 1; --i) {
            if (i < revs)
                for (int p : positions(i))
                    text[p] = old_line(p, i);
            std::string want;
            for (const std::string &l : text)
                want += l;
            std::string rev = "1." + std::to_string(i);
            ASSERT_EQ(co(rcs, rev.c_str()) == want, true) << rev;
        }
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next) {
            if (strncmp(p->key, "1.30.2.", 7) != 0)
                continue;
            EXPECT_EQ(co(rcs, p->key), branch_text(atoi(p->key + 7))) << p->key;
        }
        freercsnode(&rcs);
    }

    // The writer: rewrites until it is killed. After its first operation it
    // writes one byte to ready, so that the killer can pace itself.
    [[noreturn]] void writer(unsigned seed, int ready)
    {
        std::mt19937 rnd(seed);
        quiet = 1;
        for (unsigned n = 0;; ++n) {
            if (n == 1) {
                char c = 'r';
                if (write(ready, &c, 1) != 1)
                    _exit(5);
            }
            RCSNode *rcs = parse(path);
            switch (rnd() % 3) {
            case 0: {
                std::string tag = "t" + std::to_string(rnd() % 5);
                RCS_settag(rcs, tag.c_str(), ("1." + std::to_string(1 + rnd() % revs)).c_str());
                RCS_rewrite(rcs, nullptr, nullptr);
                break;
            }
            case 1: {
                char *tip = RCS_getbranch(rcs, branch, 1);
                int m = tip == nullptr ? 1 : atoi(tip + 7) + 1;
                free(tip);
                std::string work = dir.file("work" + std::to_string(getpid()));
                write_file(work, branch_text(m));
                RCS_checkin(rcs, work.c_str(), "b", branch, 0, CHECKIN_QUIET);
                break;
            }
            default: {
                // The oldest branch revision goes once there are a few.
                int count = 0;
                std::string first;
                for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
                    if (strncmp(p->key, "1.30.2.", 7) == 0) {
                        ++count;
                        if (first.empty() || compare_revnums(p->key, first.c_str()) < 0)
                            first = p->key;
                    }
                if (count > 3) {
                    int save = dup(1);
                    int devnull = open("/dev/null", O_WRONLY);
                    dup2(devnull, 1);
                    RCS_delete_revs(rcs, first.c_str(), first.c_str(), 1);
                    zub_flushout();
                    fflush(stdout);
                    dup2(save, 1);
                    close(devnull);
                    close(save);
                    RCS_rewrite(rcs, nullptr, nullptr);
                }
                break;
            }
            }
            freercsnode(&rcs);
        }
    }
};

TEST_F(KillTest, KilledWritersNeverLoseARevision)
{
    path = dir.file("big.c,v");
    lock = dir.file(",big.c,");
    generate(path);
    verify("as generated");

    std::mt19937 rnd(20261221);
    int stale = 0;
    const int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        fflush(nullptr);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            writer(static_cast<unsigned>(rnd()), ready[1]);
        }
        close(ready[1]);
        // Once the writer has shown how long an operation takes, kill it at
        // a random moment within the next few.
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        auto first = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
        usleep(static_cast<useconds_t>(rnd() % (4 * first + 1)));
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        verify("after kill " + std::to_string(round));
        if (exists(lock)) {
            ++stale;
            // The next writer is stopped by it, and it stays.
            RCSNode *rcs = parse(path);
            EXPECT_EXIT(RCS_rewrite(rcs, nullptr, nullptr), testing::ExitedWithCode(1),
                        "could not open lock file");
            freercsnode(&rcs);
            EXPECT_TRUE(exists(lock));
            unlink(lock.c_str());
        }
        for (const std::string &name : dir.list())
            if (name.rfind("work", 0) == 0 || name.rfind("zub", 0) == 0)
                unlink(dir.file(name).c_str());
    }
    // Some kills must have landed while a lock file was pending.
    EXPECT_GT(stale, 0);
    RecordProperty("kills_with_lock_pending", stale);
    verify("at the end");
}

} // namespace
