#pragma once
// A repository made by `zub init` whose module "proj" holds hand-written
// archives (fixed revision dates, tags written into them), and helpers to
// check it out and run commands in the working copies, for the stories of
// status, diff and rdiff.

#include "../unit/testutil.h"
#include "archives.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace inspect {

using zubtest::Result;
using zubtest::Sandbox;

struct Project {
    Sandbox sb;
    std::string repo;

    Project()
    {
        repo = sb.top() + "/repo";
        // Working copies are made at the top, beside the repository.
        sb.chdir(".");
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.mkdir(repo + "/proj");
    }
    // repo/proj/<path>,v with the given archive text.
    void archive(const std::string &path, const std::string &text)
    {
        sb.write(repo + "/proj/" + path + ",v", text);
    }
    // `zub checkout [extra] -d wc proj` at the top.
    Result co(const std::string &wc, const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {"-d", repo, "checkout"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-d", wc, "proj"});
        Result r = sb.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }
    Result in(const std::string &wc, const std::vector<std::string> &args)
    {
        return zubtest::run_in(sb, wc, args);
    }
    // A zub command run at the top against the repository.
    Result top(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-d", repo});
        return sb.run(args);
    }
};

// text with the part after the last tab of each line that pred accepts
// (given the line and that part) replaced by mark.
template <class Pred>
std::string mask_line_tails(const std::string &text, const std::string &mark, Pred pred)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        size_t tab = line.rfind('\t');
        if (tab != std::string::npos && pred(line, line.substr(tab + 1)))
            line = line.substr(0, tab + 1) + mark;
        out += line;
        if (end < text.size())
            out += '\n';
        start = end + 1;
    }
    return out;
}

// status output with the entry timestamps of the working revision lines
// (the time of the checkout) replaced by "TS".
inline std::string mask_entry_times(const std::string &text)
{
    return mask_line_tails(text, "TS", [](const std::string &line, const std::string &tail) {
        return line.rfind("   Working revision:\t", 0) == 0 && line.size() > 21 &&
               line.find('\t', 21) != std::string::npos && tail.size() == 24;
    });
}

// The label of a working file carries its modification time (and no
// revision after it); replaced by "MTIME". The epoch of /dev/null stays.
inline std::string mask_label_times(const std::string &text)
{
    return mask_line_tails(text, "MTIME", [](const std::string &line, const std::string &tail) {
        bool header = line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0 ||
                      line.rfind("*** ", 0) == 0;
        return header && tail.ends_with(" -0000") && !tail.starts_with("1 Jan 1970 ");
    });
}


inline bool have_tool(const char *path) { return access(path, X_OK) == 0; }

} // namespace inspect
