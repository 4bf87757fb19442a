// How read_zubrc splices the start-up file's words into an argument vector.

#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The tests share one home directory and rewrite the start-up file in it, because a home set later
// in the process would not be noticed.
class ReadZubrc : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The home directory is looked up once per process.
        static testutil::TempDir dir("zubrc.");
        home = dir.path();
        // Must happen before the first read_zubrc call in this process.
        setenv("HOME", home.c_str(), 1);
    }

    void write(const std::string &text)
    {
        // The stream is a temporary, so the file is closed and complete when this statement ends.
        // Truncating removes the previous case's text, and binary mode keeps line ends such as
        // "\r\n" as given.
        std::ofstream(home + "/.zubrc", std::ios::binary | std::ios::trunc) << text;
    }

    // Runs read_zubrc on a null-terminated vector of writable words and copies out the result. The
    // call may point av at another vector, as when many words are added, so the result is read
    // through av and not argv.
    std::vector<std::string> splice(std::vector<std::string> args, const char *cmdname)
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(args.size());
        char **av = argv.data();
        read_zubrc(&argc, &av, cmdname);
        return std::vector<std::string>(av, av + argc);
    }

    static inline std::string home;
};

// One row: the start-up file's text, the vector before, the name looked for and the vector after.
struct Case {
    const char *name;
    std::string zubrc;
    std::vector<std::string> in;
    const char *cmdname;
    std::vector<std::string> out;
};

TEST_F(ReadZubrc, Table)
{
    // A line applies when its first word equals cmdname, and its other words go in right after the
    // vector's first element. With "checkout -P -A", {checkout, mod} becomes {checkout, -P, -A,
    // mod}. The second of two applying lines is ignored.
    const Case cases[] = {
        {"command line by full name", "co -x\ncheckout -P -A\n", {"checkout", "mod"}, "checkout",
         {"checkout", "-P", "-A", "mod"}},
        {"synonym line never applies", "co -x\n", {"checkout", "mod"}, "checkout",
         {"checkout", "mod"}},
        {"name alone ending the file", "update", {"update"}, "update", {"update"}},
        {"name alone with newline adds nothing", "update\n", {"update", "f"}, "update",
         {"update", "f"}},
        {"only the first applying line", "update -d\nupdate -P\n", {"update"}, "update",
         {"update", "-d"}},
        {"comment skipped", "#update -d\nupdate -P\n", {"update"}, "update", {"update", "-P"}},
        {"words split at tabs and CR", "update\t-d  -P\r\n", {"update"}, "update",
         {"update", "-d", "-P"}},
        {"global line goes after program name", "zub -q -t\n", {"zub", "-n", "update"}, "zub",
         {"zub", "-q", "-t", "-n", "update"}},
        {"many words grow the vector",
         "update -a -b -c -d -e -f -g -h -i -j -k -l -m -n\n", {"update", "x"}, "update",
         {"update", "-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-i", "-j", "-k", "-l", "-m",
          "-n", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.zubrc);
        EXPECT_EQ(splice(c.in, c.cmdname), c.out);
    }
}

TEST_F(ReadZubrc, CountMinusOneAndMissingFileChangeNothing)
{
    // The file has a line that would apply, so the unchanged vector is due to the count of -1.
    write("update -d\n");
    char arg0[] = "update";
    char *argv[] = {arg0, nullptr};
    char **av = argv;
    int argc = -1;
    read_zubrc(&argc, &av, "update");
    EXPECT_EQ(argc, -1);
    // Compares the pointers: the vector itself must not have been replaced.
    EXPECT_EQ(av, argv);

    std::filesystem::remove(home + "/.zubrc");
    EXPECT_EQ(splice({"update", "f"}, "update"), (std::vector<std::string>{"update", "f"}));
}

TEST_F(ReadZubrc, SecondCallBuildsOnTheFirst)
{
    // The driver splices the global line, then the command's line into the result.
    write("zub -q\nupdate -d\n");
    std::vector<std::string> args = {"zub", "update", "f"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = 3;
    char **av = argv.data();
    // Gives {zub, -q, update, f} with a count of 4.
    read_zubrc(&argc, &av, "zub");
    // The driver drops the parsed options: the vector now starts at "update".
    av += 2;
    argc -= 2;
    // Starts from {update, f} with a count of 2, and av points into the middle of the earlier
    // result. The call must therefore cope with a vector that doesn't begin where it was
    // allocated.
    read_zubrc(&argc, &av, "update");
    EXPECT_EQ(std::vector<std::string>(av, av + argc),
              (std::vector<std::string>{"update", "-d", "f"}));
}

} // namespace
