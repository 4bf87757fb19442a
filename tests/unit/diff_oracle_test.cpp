// Property tests over generated file pairs (fixed seed): the normal, RCS,
// context and unified styles agree with the system's own diff where the
// minimal script is unique, and the scripts rebuild the second file when
// patch, ed or an RCS applier runs them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "diff/diffrun.h"
#include "diff_capture.h"
#include "testutil.h"

namespace {

using diffcapture::captured;
using testutil::read_file;

// Checks diff_run on randomly built file pairs, against the system's diff and by applying its
// scripts. The fixture draws each pair from one generator and writes it to the paths pa and pb;
// ours then runs diff_run on them and theirs the system program. The tests compare status and
// text, or turn the first file into the second with the script. All draws come from a single
// sequence, so adding or removing one changes the pairs after it. ours resets captured, so a
// result must be copied before the next call if it is still needed.
bool have(const char *program) {
    return access(program, X_OK) == 0;
}

class DiffOracle : public ::testing::Test {
protected:
    testutil::TempDir tmp{"difforacle"};
    const std::string &dir = tmp.path();
    std::string pa = dir + "/a", pb = dir + "/b";
    std::mt19937 rng{20261221};
    // Counts on through all pairs of a test, so a generated number is not reused within a pair.
    // GoogleTest builds a new fixture for each test, which starts it at 0 again.
    int fresh = 0;

    // Both bounds are included. The generator's sequence is fixed by the standard but the
    // distribution's is not, so a failing pair number is repeatable only with the same standard
    // library.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // A first file and an edited copy. With unique lines every line occurs
    // once in each file, so the minimal script leaves no room for choice.
    void make_pair(bool unique_lines, std::string *a, std::string *b) {
        // One pair in three gets only two ordinary lines, which makes many repeats and so many
        // possible scripts.
        int alphabet = pick(0, 2) == 0 ? 2 : pick(3, 10);
        auto line = [&]() {
            if (unique_lines)
                return "l" + std::to_string(++fresh) + "\n";
            // With an alphabet of 2, k runs from 0 to 3: x0, x1, a lone "." and an empty line. The
            // lone dot matters because it ends text input in ed.
            int k = pick(0, alphabet + 1);
            return k == alphabet ? std::string(".\n") : k == alphabet + 1 ? std::string("\n")
                                                                          : "x" + std::to_string(k) + "\n";
        };
        std::vector<std::string> la, lb;
        for (int n = pick(0, 30); n > 0; n--)
            la.push_back(line());
        lb = la;
        for (int edits = pick(0, 6); edits > 0; edits--) {
            // May equal the size, which means the end: an insertion appends, a deletion removes
            // nothing and a replacement is skipped.
            size_t pos = pick(0, (int)lb.size());
            int op = pick(0, 9);
            if (op < 4) {
                // Each new line goes in at the same place, so the lines end up in reverse order of
                // creation.
                for (int n = pick(1, 3); n > 0; n--)
                    lb.insert(lb.begin() + pos, line());
            } else if (op < 8) {
                // Cuts the count to what is left: at position 4 of 5 lines, a draw of 3 removes 1.
                size_t n = std::min<size_t>(pick(1, 3), lb.size() - pos);
                lb.erase(lb.begin() + pos, lb.begin() + pos + n);
            } else if (pos < lb.size()) {
                lb[pos] = line();
            }
        }
        a->clear();
        b->clear();
        for (auto &l : la)
            *a += l;
        for (auto &l : lb)
            *b += l;
        // Drops the final newline in about one file in five, for each file independently. The draw
        // comes before the test for empty, so the number of draws does not depend on the content.
        if (pick(0, 4) == 0 && !a->empty())
            a->pop_back();
        if (pick(0, 4) == 0 && !b->empty())
            b->pop_back();
        testutil::write_file(pa, *a);
        testutil::write_file(pb, *b);
    }

    int ours(std::vector<std::string> opts, const diff_callbacks *cb = &diffcapture::capture_merged_stdout,
             const char *out = nullptr) {
        std::vector<std::string> words = {"diff"};
        words.insert(words.end(), opts.begin(), opts.end());
        words.insert(words.end(), {pa, pb});
        std::vector<char *> argv = testutil::argv_of(words);
        diffcapture::reset();
        return diff_run((int)words.size(), argv.data(), out, cb);
    }

    int theirs(const std::string &opts, std::string *out) {
        std::string o = dir + "/sys.out";
        // The shell sees the paths in single quotes, so the directory name must not contain one.
        int st = std::system(("diff " + opts + " '" + pa + "' '" + pb + "' > '" + o + "'").c_str());
        *out = read_file(o);
        return WEXITSTATUS(st);
    }

    // Each option set on pair k (files a and b as written): status and
    // output are the system diff's.
    void agree_with_system(const std::vector<std::vector<std::string>> &option_sets, int k, const std::string &a,
                           const std::string &b) {
        // The assertions below leave only this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop at the first bad pair.
        for (const auto &opts : option_sets) {
            std::string joined;
            for (auto &o : opts)
                joined += " '" + o + "'";
            std::string expect;
            int want = theirs(joined, &expect);
            ASSERT_EQ(ours(opts), want) << "pair " << k << joined << captured.err;
            ASSERT_EQ(captured.out, expect) << "pair " << k << joined << "\nA:\n" << a << "\nB:\n" << b;
        }
    }
};

// Applies an RCS edit script: line numbers refer to the old text.
bool rcs_apply(const std::string &old, const std::string &script, std::string *result) {
    std::vector<std::string> lines;
    // Each piece keeps its newline, and the last may have none, so joining the pieces gives back
    // the old text exactly.
    for (size_t p = 0; p < old.size();) {
        size_t nl = old.find('\n', p);
        size_t end = nl == std::string::npos ? old.size() : nl + 1;
        lines.push_back(old.substr(p, end - p));
        p = end;
    }
    std::string out;
    size_t consumed = 0, p = 0;
    while (p < script.size()) {
        size_t nl = script.find('\n', p);
        if (nl == std::string::npos)
            return false;
        std::string command = script.substr(p, nl - p);
        p = nl + 1;
        char cmd;
        long n, m;
        char extra;
        // The fourth conversion catches trailing characters: "d2 1" converts three items, "d2 1x"
        // four, and is refused.
        if (std::sscanf(command.c_str(), "%c%ld %ld%c", &cmd, &n, &m, &extra) != 3)
            return false;
        if (cmd == 'd') {
            if (n < 1 || (size_t)(n - 1) < consumed || (size_t)(n - 1 + m) > lines.size())
                return false;
            for (; consumed < (size_t)(n - 1); consumed++)
                out += lines[consumed];
            consumed = n - 1 + m;
        } else if (cmd == 'a') {
            // Text goes after line n, so 0 is valid and means before the first line.
            if ((size_t)n < consumed || (size_t)n > lines.size())
                return false;
            for (; consumed < (size_t)n; consumed++)
                out += lines[consumed];
            // Added lines are taken by count and not examined, so text that looks like a command
            // stays text. The last one may lack a newline.
            for (; m > 0; m--) {
                size_t eol = script.find('\n', p);
                size_t end = eol == std::string::npos ? script.size() : eol + 1;
                out += script.substr(p, end - p);
                p = end;
            }
        } else {
            return false;
        }
    }
    for (; consumed < lines.size(); consumed++)
        out += lines[consumed];
    *result = out;
    return true;
}

TEST_F(DiffOracle, AgreesWithSystemDiffOnUniqueScripts) {
    if (!have("/usr/bin/diff"))
        SKIP_UNLESS_CI("no system diff");
    const std::vector<std::vector<std::string>> styles = {
        {}, {"-n"}, {"-u", "-LA", "-LB"}, {"-c", "-LA", "-LB"}, {"-U1", "-LA", "-LB"}, {"-C0", "-LA", "-LB"}};
    for (int k = 0; k < 300; k++) {
        std::string a, b;
        make_pair(true, &a, &b);
        ASSERT_NO_FATAL_FAILURE(agree_with_system(styles, k, a, b));
    }
}

// Lines unique up to white space and case, the second file's written with
// noise in both: the relaxing options must see through it as the system's
// diff does.
TEST_F(DiffOracle, RelaxingOptionsAgreeWithSystemDiff) {
    if (!have("/usr/bin/diff"))
        SKIP_UNLESS_CI("no system diff");
    const std::vector<std::vector<std::string>> option_sets = {
        {"-b", "-i"}, {"-w", "-i"}, {"-w", "-i", "-B"}, {"-i", "-w", "-u", "-LA", "-LB"}, {"-bi", "-n"},
        {"-I", "^W", "-w", "-i"}};
    // Each blank becomes one of four non-empty runs of blanks, so it never vanishes, and about a
    // quarter of the letters change to upper case. Blanks may also appear at either end of the
    // line.
    auto noisy = [&](std::string l) {
        const char *blanks[] = {" ", "  ", "\t", " \t"};
        std::string out;
        for (char c : l)
            out += c == ' ' ? blanks[pick(0, 3)] : std::string(1, pick(0, 3) == 0 ? (char)toupper(c) : c);
        if (pick(0, 3) == 0)
            out += pick(0, 1) ? " " : "\t";
        if (pick(0, 3) == 0)
            out = (pick(0, 1) ? " " : "\t") + out;
        return out + "\n";
    };
    for (int k = 0; k < 150; k++) {
        std::vector<std::string> la, lb;
        // fresh goes up after the line is built, so both words carry the same number, as in "w7
        // x7".
        for (int n = pick(0, 25); n > 0; n--, fresh++)
            la.push_back("w" + std::to_string(fresh) + " x" + std::to_string(fresh));
        lb = la;
        for (int edits = pick(0, 5); edits > 0; edits--) {
            size_t pos = pick(0, (int)lb.size());
            if (pick(0, 1) == 0) {
                lb.insert(lb.begin() + pos, "w" + std::to_string(++fresh) + " new");
            } else if (pos < lb.size()) {
                lb.erase(lb.begin() + pos);
            }
        }
        std::string a, b;
        for (auto &l : la)
            a += l + "\n";
        for (auto &l : lb)
            b += noisy(l);
        if (pick(0, 4) == 0 && !a.empty())
            a.pop_back();
        // Blank lines at the end give -B something to ignore and the other option sets something
        // to report.
        if (pick(0, 3) == 0)
            b += "\n\n";
        testutil::write_file(pa, a);
        testutil::write_file(pb, b);
        ASSERT_NO_FATAL_FAILURE(agree_with_system(option_sets, k, a, b));
    }
}

TEST_F(DiffOracle, ScriptsRebuildTheSecondFile) {
    // Without both programs only the RCS part of each round runs, as it needs nothing from
    // outside.
    bool tools = have("/usr/bin/patch") && (have("/usr/bin/ed") || have("/bin/ed"));
    for (int k = 0; k < 300; k++) {
        std::string a, b;
        // Lines may repeat here, so several scripts can be equally short. The result of applying
        // the script is checked, not its text.
        make_pair(false, &a, &b);

        ASSERT_LE(ours({"-n"}), 1) << captured.err;
        std::string rebuilt;
        ASSERT_TRUE(rcs_apply(a, captured.out, &rebuilt)) << captured.out;
        ASSERT_EQ(rebuilt, b) << "pair " << k << " -n\n" << captured.out;

        if (!tools)
            continue;
        for (const char *style : {"-u", "-c"}) {
            ours({style});
            std::string patchfile = dir + "/p.diff", out = dir + "/p.out", target = dir + "/t";
            testutil::write_file(patchfile, captured.out);
            testutil::write_file(target, a);
            // Removes the result of the previous style or pair, so that it cannot pass for this
            // one if patch writes nothing.
            std::remove(out.c_str());
            std::system(("patch -s -o '" + out + "' '" + target + "' '" + patchfile + "' >/dev/null 2>&1").c_str());
            ASSERT_EQ(read_file(out), b) << "pair " << k << " " << style << "\n" << captured.out;
        }
        // ed scripts cannot express a missing final newline.
        bool complete = (a.empty() || a.back() == '\n') && (b.empty() || b.back() == '\n');
        if (complete) {
            ASSERT_LE(ours({"-e"}), 1) << captured.err;
            std::string target = dir + "/t", script = dir + "/e.script";
            testutil::write_file(target, a);
            // The script holds only the edits; ed also needs to be told to save the file and quit.
            testutil::write_file(script, captured.out + "w\nq\n");
            std::system(("ed -s '" + target + "' < '" + script + "' >/dev/null 2>&1").c_str());
            ASSERT_EQ(read_file(target), b) << "pair " << k << " -e\n" << captured.out;
        }
    }
}

TEST_F(DiffOracle, CallbackAndStreamOutputAgree) {
    const std::vector<std::vector<std::string>> styles = {
        {}, {"-n"}, {"-u"}, {"-c"}, {"-e"}, {"-f"}, {"-y"}, {"-DX"}, {"-y", "-t", "-W", "70"}};
    std::string out = dir + "/out";
    for (int k = 0; k < 60; k++) {
        std::string a, b;
        // Alternates between pairs with unique lines and pairs with repeated ones.
        make_pair(k % 2 == 0, &a, &b);
        for (const auto &opts : styles) {
            int r1 = ours(opts);
            std::string via_callback = captured.out;
            // Null write callbacks send the output to the file. Both runs read the same unchanged
            // files, so even headers with times must agree.
            int r2 = ours(opts, &diffcapture::messages_only, out.c_str());
            ASSERT_EQ(r1, r2);
            ASSERT_EQ(via_callback, read_file(out)) << "pair " << k;
        }
    }
}

}  // namespace
