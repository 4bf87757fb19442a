#pragma once
// A repository made by `zub init` and a working copy of it written by hand,
// for the command-line tests of edits and watches: the project "proj" with
// the files f.c and g.c and the subdirectory "sub" with h.c, each file at
// revision 1.1 and checked out read-only, as a watched checkout leaves it.
//
// The working copy is work/proj; the commands run there.

#include "harness.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace wcfixture {

using zubtest::Result;
using zubtest::Sandbox;

// An archive of one revision holding text.
inline std::string archive_of(const std::string &text)
{
    return "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
           "1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
           "desc\n@@\n\n\n1.1\nlog\n@first\n@\ntext\n@" +
           text + "@\n";
}

// The name under which the program sees the user who runs it.
inline std::string caller()
{
    if (geteuid() == 0)
        return ZUB_TEST_USER;
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

inline std::string host()
{
    char buf[256] = "";
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// text with every asctime-shaped time ("Mon Jan  1 00:00:00 2024") that is
// followed by " GMT" replaced by "TIME", so that lines holding the time of
// a run compare exactly.
inline std::string mask_times(const std::string &text)
{
    auto shaped = [](const std::string &t) {
        const char *shape = "AAA AAA dd dd:dd:dd dddd";
        for (size_t i = 0; i < 24; ++i) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            char want = shape[i];
            bool ok = want == 'A'   ? isalpha(c) != 0
                      : want == 'd' ? isdigit(c) != 0 || (i == 8 && c == ' ')
                                    : c == static_cast<unsigned char>(want);
            if (!ok)
                return false;
        }
        return true;
    };
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (i + 28 <= text.size() && text.compare(i + 24, 4, " GMT") == 0 &&
            shaped(text.substr(i, 24))) {
            out += "TIME";
            i += 24;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The lines of text in sorted order, each ending in a newline.
inline std::string sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

inline mode_t mode_of(const std::string &path)
{
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0)
        return 0;
    return sb.st_mode & 07777;
}

class WorkingCopy {
public:
    // The directories of the working copy below work/proj ("" for proj
    // itself) with their files; each file's text is "<name> text\n".
    using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;

    explicit WorkingCopy(const Layout &layout = {{"", {"f.c", "g.c"}}, {"sub", {"h.c"}}})
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &[dir, files] : layout)
            add_dir(dir, files, layout);
        sb.chdir("work/proj");
    }

    // work/proj/<dir> and repo/proj/<dir>: archives, working files (mode
    // 0444) and ZUB/Root, ZUB/Repository, ZUB/Entries; subdirectories of
    // the layout get their "D" lines.
    void add_dir(const std::string &dir, const std::vector<std::string> &files,
                 const Layout &layout)
    {
        std::string rel = dir.empty() ? "proj" : "proj/" + dir;
        std::string wd = "work/" + rel;
        sb.mkdir(repo + "/" + rel);
        sb.write(wd + "/ZUB/Root", repo + "\n");
        sb.write(wd + "/ZUB/Repository", rel + "\n");
        std::string entries;
        for (const std::string &f : files) {
            sb.write(repo + "/" + rel + "/" + f + ",v", archive_of(f + " text\n"));
            sb.write(wd + "/" + f, f + " text\n");
            ::chmod((sb.top() + "/" + wd + "/" + f).c_str(), 0444);
            entries += "/" + f + "/1.1/Wed Jan 10 00:00:00 2024//\n";
        }
        for (const auto &other : layout) {
            const std::string &sub = other.first;
            std::string prefix = dir.empty() ? "" : dir + "/";
            if (sub.size() > prefix.size() && sub.compare(0, prefix.size(), prefix) == 0 &&
                sub.find('/', prefix.size()) == std::string::npos && sub != dir)
                entries += "D/" + sub.substr(prefix.size()) + "////\n";
        }
        sb.write(wd + "/ZUB/Entries", entries);
    }

    Result zub(const std::vector<std::string> &args, const std::string &input = "")
    {
        return sb.run(args, input);
    }

    // The attribute store of repo/proj/<dir>, or "<none>".
    std::string fileattr(const std::string &dir = "") const
    {
        std::string path = repo + "/proj" + (dir.empty() ? "" : "/" + dir) + "/ZUB/fileattr";
        return sb.exists(path) ? sb.read(path) : "<none>";
    }
    void set_fileattr(const std::string &dir, const std::string &text)
    {
        sb.write(repo + "/proj" + (dir.empty() ? "" : "/" + dir) + "/ZUB/fileattr", text);
    }

    // A file of the working copy relative to work/proj.
    std::string wc(const std::string &rel) const { return sb.top() + "/work/proj/" + rel; }
    std::string read_wc(const std::string &rel) const
    {
        return sb.exists(wc(rel)) ? sb.read(wc(rel)) : "<none>";
    }

    Sandbox sb;
    std::string repo;
};

// Every path below dir whose last component begins with "#zub".
inline std::vector<std::string> lock_names_below(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->path().filename().string().rfind("#zub", 0) == 0)
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace wcfixture
