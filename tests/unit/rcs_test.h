#pragma once
// Helpers shared by the archive-engine tests: the program name the error
// messages carry, the fixture archives, whole-file reads and writes, and a
// scratch directory the tests may leave read-only parts in.

#include "testutil.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace rcstest {

// What the tests set program_name to, so messages start with "zub: ".
inline char prog[] = "zub";

// The path of a fixture archive under tests/fixtures/rcs/.
inline std::string fixture(const std::string &name)
{
    return std::string(ZUB_SOURCE_DIR) + "/tests/fixtures/rcs/" + name;
}

// The whole content of a file, or "<missing>" when it cannot be opened.
using testutil::read_file;

// Creates or truncates path with content. Unlike testutil::write_file it
// leaves the mode of an existing file alone: tests rewrite in place the
// archives that the code under test made read-only.
inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A scratch directory, removed with all it holds when the object goes, also
// when a test left parts of it without write permission.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "rcstest") : dir_(prefix) {}
    ~TempDir() { make_writable(); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir_.path(); }
    // The path of name inside the directory.
    std::string file(const std::string &name) const { return path() + "/" + name; }
    // Writes name (see write_file); returns its path.
    std::string write(const std::string &name, const std::string &content) const
    {
        std::string p = file(name);
        write_file(p, content);
        return p;
    }
    // The names in the directory, sorted.
    std::vector<std::string> list() const
    {
        std::vector<std::string> names;
        FILE *p = popen(("ls -A '" + path() + "'").c_str(), "r");
        char line[4096];
        while (fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            names.push_back(s);
        }
        pclose(p);
        return names;
    }

private:
    // Gives the owner write permission on everything below the directory
    // (symbolic links aside), so that the removal that follows can unlink.
    void make_writable() const
    {
        namespace fs = std::filesystem;
        if (path().empty())
            return;
        std::error_code ec;
        fs::permissions(path(), fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::recursive_directory_iterator it(path(), fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
    }

    testutil::TempDir dir_;
};

} // namespace rcstest
