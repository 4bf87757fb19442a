#pragma once
// Helpers of the archive-writing tests: archives made from texts and
// revisions read back, on top of the shared ones of rcs_test.h.

#include "cleanup.h"
#include "rcs_test.h"
#include "rcs_int.h"
#include "error.h"
#include "server.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace rcswtest {

using rcstest::prog;
using rcstest::read_file;
using rcstest::TempDir;
using rcstest::write_file;
inline char user[] = "tester";

inline bool exists(const std::string &path)
{
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

inline std::string fixture(const std::string &name)
{
    return std::string(ZUB_SOURCE_DIR) + "/tests/fixtures/rcs_write/" + name;
}

inline void append_text(void *callerdat, const char *text, size_t len)
{
    static_cast<std::string *>(callerdat)->append(text, len);
}

// The text of rev (NULL: the head) without keyword expansion.
inline std::string co(RCSNode *rcs, const char *rev, const char *options = "-ko")
{
    std::string s;
    EXPECT_EQ(RCS_checkout(rcs, nullptr, rev, nullptr, options, nullptr, append_text, &s), 0);
    return s;
}

// A fresh parse of the archive at path, completed.
inline RCSNode *parse(const std::string &path)
{
    RCSNode *rcs = RCS_parsercsfile(path.c_str());
    if (rcs != nullptr)
        RCS_reparsercsfile(rcs, nullptr, nullptr);
    return rcs;
}

// Common state of every test: the program's globals as the driver sets them.
class RcsWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        // Temporary files go with the test's directory, also those of a
        // fatal error in a death test.
        tmp_ = dir.path();
        Tmpdir = tmp_.data();
        ZUB_Username = user;
        noexec = 0;
        quiet = really_quiet = 0;
        zubumask = 002;
        // The driver hands the archive's clean-up to the fatal path.
        set_fatal_cleanups({rcs_cleanup, nullptr, nullptr});
    }
    void TearDown() override
    {
        rcsbuf_cache_close();
        rcsbuf_mmap_disabled = 0;
        rcsbuf_map_min = 0;
        noexec = 0;
    }

    // A new archive without revisions at dir/name,v.
    std::string empty_archive(const std::string &name, const char *desc = nullptr)
    {
        std::string work = dir.write(name, "");
        std::string path = dir.file(name + ",v");
        EXPECT_EQ(add_rcs_file(nullptr, path.c_str(), work.c_str(), nullptr, nullptr, nullptr,
                               nullptr, 0, nullptr, desc, desc == nullptr ? 0 : strlen(desc),
                               nullptr),
                  0);
        unlink(work.c_str());
        return path;
    }

    // Checks text in as rev (NULL: the archive's choice); returns the result.
    int checkin(RCSNode *rcs, const std::string &text, const char *rev = nullptr,
                const char *message = "msg", int flags = CHECKIN_QUIET | CHECKIN_KEEPFILE)
    {
        std::string work = dir.write("work.tmp", text);
        int rc = RCS_checkin(rcs, work.c_str(), message, rev, 0, flags);
        unlink(work.c_str());
        return rc;
    }

    TempDir dir{"rcsw"};
    std::string tmp_;
};

} // namespace rcswtest
