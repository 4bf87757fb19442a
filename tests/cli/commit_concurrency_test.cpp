// Eight users commit to one module at the same time, each from a working
// copy of their own: each changes a file of their own and their own line
// of two shared files, commits, and after "Up-to-date check failed" updates
// (merging the others' lines) and tries again. Afterwards every revision a
// commit reported holds exactly the text committed, each user's last
// committed line is in the heads, every archive is read whole by rlog and
// no lock or temporary archive is left in the repository.
//
// A process that finds the directory locked waits 30 seconds before it
// tries again, so the users take turns and meet rarely (mostly when a
// commit follows an update at once), stop starting commands after a while,
// and a command still waiting at the end is killed (it holds no lock while
// it waits).

#include "archives.h"
#include "wc_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace wcfixture;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int USERS = 8;
constexpr std::chrono::milliseconds SLOT{250};
const char *const SHARED[] = {"s1.txt", "s2.txt"};

std::string own_file(int k) { return "own" + std::to_string(k) + ".txt"; }
std::string own_line(int k, int n) { return "w" + std::to_string(k) + ": " + std::to_string(n); }

// Each user's line between two lines nobody changes, so that merges of
// different users' changes never overlap.
std::string shared_text()
{
    std::string t;
    for (int k = 0; k < USERS; ++k)
        t += "== user " + std::to_string(k) + " ==\n" + own_line(k, 0) + "\n--\n";
    return t;
}

// text with user k's line set to round n; false when the line is missing.
bool set_own_line(std::string &text, int k, int n)
{
    std::string prefix = "\nw" + std::to_string(k) + ": ";
    size_t at = text.find(prefix);
    if (at == std::string::npos)
        return false;
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, own_line(k, n));
    return true;
}

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// What a commit reported: the new revision of each file it checked in.
std::map<std::string, std::string> reported_revisions(const std::string &out)
{
    std::map<std::string, std::string> revs;
    std::istringstream in(out);
    std::string line, file;
    while (std::getline(in, line)) {
        if (line.rfind("Checking in ", 0) == 0 && line.back() == ';')
            file = line.substr(12, line.size() - 13);
        else if (line.rfind("new revision: ", 0) == 0)
            revs[file] = line.substr(14, line.find(';') - 14);
    }
    return revs;
}

// A run killed at the end while it waited for a lock: its last message is
// the wait.
bool killed_while_waiting(const Result &r)
{
    if (r.status != -1)
        return false;
    size_t wait = r.err.rfind("waiting for ");
    return wait != std::string::npos && r.err.find("obtained lock", wait) == std::string::npos;
}

struct Committed {
    std::string file, rev, text;
    int user;
};

struct UserLog {
    std::vector<Committed> committed;
    std::vector<std::string> faults;
    int commits = 0, out_of_date = 0, waits = 0, killed_waiting = 0;
    int last_round = 0;   // the round of the last successful commit
    std::string last_own; // the own file's text it committed
};

// User k's commands in the working copy work/wc of sb.
void user_loop(int k, Sandbox &sb, Clock::time_point start, Clock::time_point stop_starting,
               Clock::time_point bound, UserLog &log)
{
    Result r;
    auto at = [&sb](const std::string &file) { return sb.top() + "/work/wc/" + file; };
    auto seconds_left = [&bound] {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(bound - Clock::now()).count();
        return static_cast<int>(std::max<long>(1, left));
    };
    auto note = [&log](const Result &res) {
        if (res.err.find("waiting for ") != std::string::npos)
            ++log.waits;
    };
    // Each user has a turn of SLOT in every cycle, so that commits meet
    // rarely; a commit right after an update takes no turn and may meet
    // another.
    int cycle = 0;
    bool now = false;
    int round = 0;
    bool pending = false; // this round's change is not committed yet
    for (;;) {
        if (!now) {
            Clock::time_point turn;
            do
                turn = start + SLOT * (cycle++ * USERS + k);
            while (turn < Clock::now());
            if (turn >= stop_starting)
                break;
            std::this_thread::sleep_until(turn);
        } else if (Clock::now() >= stop_starting) {
            break;
        }
        now = false;
        if (!pending)
            ++round;
        std::string where = "user " + std::to_string(k) + " round " + std::to_string(round);
        if (!pending) {
            std::string own = sb.read(at(own_file(k))) + "user " + std::to_string(k) + " round " +
                              std::to_string(round) + "\n";
            sb.write(at(own_file(k)), own);
            for (const char *s : SHARED) {
                std::string text = sb.read(at(s));
                if (!set_own_line(text, k, round)) {
                    log.faults.push_back(where + ": my line is gone from " + s + ":\n" + text);
                    return;
                }
                sb.write(at(s), text);
            }
            pending = true;
        }
        std::map<std::string, std::string> texts = {{own_file(k), sb.read(at(own_file(k)))}};
        for (const char *s : SHARED)
            texts[s] = sb.read(at(s));

        r = sb.run({"commit", "-m", where}, "", seconds_left());
        note(r);
        std::map<std::string, std::string> revs = reported_revisions(r.out);
        for (const auto &[file, rev] : revs) {
            if (!texts.count(file))
                log.faults.push_back(where + ": checked in " + file + ", which it did not change");
            else
                log.committed.push_back({file, rev, texts[file], k});
        }
        if (r.status == 0) {
            if (revs.size() != texts.size())
                log.faults.push_back(where + ": commit left files out:\n" + r.out);
            ++log.commits;
            log.last_round = round;
            log.last_own = texts[own_file(k)];
            pending = false;
        } else if (killed_while_waiting(r)) {
            ++log.killed_waiting;
            break;
        } else if (r.status == 1 && r.err.find("Up-to-date check failed") != std::string::npos) {
            if (!revs.empty())
                log.faults.push_back(where + ": refused commit checked files in:\n" + r.out);
            ++log.out_of_date;
            r = sb.run({"-q", "update"}, "", seconds_left());
            note(r);
            if (killed_while_waiting(r)) {
                ++log.killed_waiting;
                break;
            }
            if (r.status != 0 || r.err.find("conflict") != std::string::npos)
                log.faults.push_back(where + ": update failed (" + std::to_string(r.status) +
                                     "):\n" + r.out + r.err);
            // The merge keeps this user's change.
            for (const char *s : SHARED)
                if (!has_line(sb.read(at(s)), own_line(k, round)))
                    log.faults.push_back(where + ": update lost my line of " + s + ":\n" +
                                         sb.read(at(s)));
            if (sb.read(at(own_file(k))) != texts[own_file(k)])
                log.faults.push_back(where + ": update changed my own file");
            now = true;
        } else {
            log.faults.push_back(where + ": commit failed (" + std::to_string(r.status) + "):\n" +
                                 r.out + r.err);
            return;
        }
    }
}


TEST(CommitConcurrency, EightUsersCommitToOneModuleAndLoseNothing)
{
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    Result r = sb.run({"-d", repo, "init"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int k = 0; k < USERS; ++k)
        sb.write(repo + "/mod/" + own_file(k) + ",v", archives::archive({{"own file\n"}}));
    for (const char *s : SHARED)
        sb.write(repo + "/mod/" + s + ",v", archives::archive({{shared_text()}}));

    std::vector<std::unique_ptr<Sandbox>> homes;
    // One checkout, copied for the others.
    for (int k = 0; k < USERS; ++k) {
        homes.push_back(std::make_unique<Sandbox>());
        if (k == 0) {
            r = homes[0]->run({"-Q", "-d", repo, "checkout", "-d", "wc", "mod"});
            ASSERT_EQ(r.status, 0) << r.err;
        } else {
            fs::remove_all(homes[k]->top() + "/work");
            ASSERT_EQ(system(("cp -a " + homes[0]->top() + "/work " + homes[k]->top()).c_str()), 0);
        }
        homes.back()->chdir("work/wc");
    }

    auto start = Clock::now();
    // A command that waited once before stop_starting is done before the
    // bound; one that has to wait twice is killed there.
    auto stop_starting = start + std::chrono::seconds(10);
    auto bound = start + std::chrono::seconds(45);
    std::vector<UserLog> logs(USERS);
    std::vector<std::thread> users;
    for (int k = 0; k < USERS; ++k)
        users.emplace_back(user_loop, k, std::ref(*homes[static_cast<size_t>(k)]), start,
                           stop_starting,
                           bound, std::ref(logs[static_cast<size_t>(k)]));
    for (std::thread &t : users)
        t.join();
    auto finished = Clock::now();
    // The last command started before stop_starting ends (or is killed) by the bound.
    EXPECT_LE(finished - start, std::chrono::seconds(47));

    int commits = 0, out_of_date = 0, waits = 0, killed = 0;
    std::map<std::pair<std::string, std::string>, int> claims;
    for (const UserLog &log : logs) {
        for (const std::string &f : log.faults)
            ADD_FAILURE() << f;
        commits += log.commits;
        out_of_date += log.out_of_date;
        waits += log.waits;
        killed += log.killed_waiting;
        for (const Committed &c : log.committed)
            ++claims[{c.file, c.rev}];
    }
    std::cout << "commits " << commits << ", out of date " << out_of_date << ", lock waits "
              << waits << ", killed while waiting " << killed << ", "
              << std::chrono::duration_cast<std::chrono::milliseconds>(finished - start).count()
              << " ms\n";
    EXPECT_GE(commits, USERS / 2);
    EXPECT_GT(out_of_date, 0);

    // One revision, one commit; each holds what its user committed.
    for (const auto &[key, n] : claims)
        EXPECT_EQ(n, 1) << key.first << " " << key.second << " reported by " << n << " commits";
    sb.chdir("work");
    r = sb.run({"-Q", "-d", repo, "checkout", "-d", "check", "mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    sb.chdir("work/check");
    auto checked = [&sb](const std::string &file) { return sb.read("work/check/" + file); };
    for (const UserLog &log : logs)
        for (const Committed &c : log.committed) {
            r = sb.run({"-Q", "update", "-p", "-r", c.rev, c.file});
            EXPECT_EQ(r.status, 0) << c.file << " " << c.rev << ": " << r.err;
            EXPECT_EQ(r.out, c.text) << c.file << " " << c.rev << " of user " << c.user;
        }

    // Nothing committed was lost by a later merge.
    for (int k = 0; k < USERS; ++k) {
        const UserLog &log = logs[static_cast<size_t>(k)];
        if (log.last_round == 0)
            continue;
        EXPECT_EQ(checked(own_file(k)), log.last_own) << "user " << k;
        for (const char *s : SHARED)
            EXPECT_TRUE(has_line(checked(s), own_line(k, log.last_round)))
                << "user " << k << " in " << s << ":\n" << checked(s);
    }

    // Nothing of the processes is left in the repository.
    EXPECT_EQ(lock_names_below(repo), std::vector<std::string>{});
    for (auto &e : fs::recursive_directory_iterator(repo))
        EXPECT_NE(e.path().filename().string().front(), ',') << e.path();

    if (access("/usr/bin/rlog", X_OK) != 0)
        GTEST_SKIP() << "rlog is not installed: the archives were not read by it";
    for (auto &e : fs::recursive_directory_iterator(repo + "/mod")) {
        if (!e.is_regular_file() || !e.path().string().ends_with(",v"))
            continue;
        int status = 0;
        std::string out = zubtest::shell_output("rlog " + e.path().string() + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
    }
}

} // namespace
