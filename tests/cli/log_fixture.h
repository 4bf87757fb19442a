#pragma once
// A repository made by `zub init` holding the hand-written archives of
// tests/fixtures/log/proj (the module directory "proj"), for the stories of
// log, rlog, annotate and rannotate; and the standalone rlog and co run on
// the same archives as the reference.
//
// proj/tree.c   a trunk 1.1-1.4 with the branches 1.2.2 and 1.2.4 at 1.2, a
//               sub-branch on each revision of 1.2.2, magic branch tags (br,
//               br4, brsub, nobr without revisions), plain tags rel1 and
//               rel2, carol's lock on 1.3 with strict locking, an access
//               list, a dead branch revision, an empty log, a log without
//               final newline, an author of more than 8 characters
// proj/major.c  trunk 1.1, 1.2, 2.1
// proj/vendor.c the default branch 1.1.1 with the branch tag "vendor"
// proj/bin.dat  keyword mode b
// proj/empty.c  an archive without revisions
// proj/y2k.c    dates with two-digit years
// proj/Attic/gone.c   removed (dead head 1.2); 1.1 ends without newline
// proj/sub/deep.c     one revision in a subdirectory

#include "harness.h"
#include "../unit/testutil.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace logfixture {

using zubtest::Result;
using zubtest::Sandbox;

struct LogRepo {
    Sandbox sb;
    std::string repo;

    LogRepo()
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        namespace fs = std::filesystem;
        const fs::path src = fs::path(ZUB_SOURCE_DIR) / "tests/fixtures/log/proj";
        for (const auto &e : fs::recursive_directory_iterator(src))
            if (e.is_regular_file())
                sb.write("repo/proj/" + fs::relative(e.path(), src).string(),
                         testutil::read_file(e.path().string()));
        sb.chdir("work");
    }

    Result zub(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-d", repo});
        return sb.run(args);
    }
    // The archive path of a file of proj ("tree.c", "Attic/gone.c").
    std::string archive(const std::string &file) const { return repo + "/proj/" + file + ",v"; }
    // A working copy of proj in work/proj; later runs happen there.
    void checkout()
    {
        Result r = zub({"checkout", "proj"});
        ASSERT_EQ(r.status, 0) << r.err;
        sb.chdir("work/proj");
    }
};

inline bool have_tool(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

inline std::string quoted(const std::string &word)
{
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Standard output of a standalone tool run in UTC; *status gets its exit
// status.
inline std::string tool_output(const std::string &tool, const std::vector<std::string> &args,
                               int *status)
{
    std::string cmd = "TZ=UTC " + tool;
    for (const std::string &a : args)
        cmd += " " + quoted(a);
    return zubtest::shell_output(cmd + " 2>/dev/null", status);
}

// text without its "Working file: " lines (rlog always prints one).
inline std::string without_working_file(const std::string &text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        if (text.compare(pos, 14, "Working file: ") != 0)
            out.append(text, pos, end - pos);
        pos = end;
    }
    return out;
}

} // namespace logfixture
