// Wrapper rules: what each form of rule line gives, which rule wins, where
// the rules come from, the texts the protocol gets, and the keyword mode a
// new archive takes from them.

#include "wrapper.h"
#include "records.h"
#include "rcs.h"
#include "root.h"
#include "server.h"
#include "zub.h"
#include "isolated.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// A writable array, since its address goes into the global program_name. The error messages
// expected below start with this name and a colon.
char prog[] = "zub";
char user[] = "tester";

using testutil::err_of;
using testutil::isolated;
using testutil::read_file;
using testutil::write_file;

// Every rule as the server sends it back: "PATTERN -k 'MODE'", permanent
// ones first.
std::vector<std::string> rule_list()
{
    // Walks the rule list through the unparser: an argument of 1 starts at the first rule, 0 moves
    // on to the next, and a null line ends the walk. Starting with 1 matters, because the position
    // is kept between calls and an earlier walk may have stopped anywhere.
    std::vector<std::string> out;
    char *line = nullptr;
    for (wrap_unparse_rcs_options(&line, 1); line != nullptr;
         wrap_unparse_rcs_options(&line, 0)) {
        out.emplace_back(line);
        // Each line handed out belongs to the caller, so it is freed once it has been copied.
        free(line);
    }
    return out;
}

// wrap_rcsoption as a string ("<none>" for NULL).
std::string option_of(const char *name, int asflag)
{
    // With asflag 1 the rule "*.gif -k 'b'" gives "-kb", with 0 just "b". A null result needs no
    // branch of its own before the free, as free accepts null.
    char *opt = wrap_rcsoption(name, asflag);
    std::string s = opt != nullptr ? opt : "<none>";
    free(opt);
    return s;
}

// Each story runs in its own process (the rule list and wrap_setup's
// once-only load are process-wide) in the scratch directory's wc, with
// HOME and a local root beside it.
class Wrapper : public ::testing::Test {
protected:
    // As a member it outlives TearDown, so the process has left the directory before this object
    // is destroyed.
    testutil::TempDir scratch{"wrapper"};
    std::string top, home, repo, old_cwd;

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        server_active = 0;
        ASSERT_FALSE(scratch.path().empty());
        top = scratch.path();
        home = top + "/home";
        repo = top + "/repo";
        // The order counts: mkdir makes just the last component, so repo must exist before
        // repo/ZUBROOT.
        for (const std::string &d : {home, repo, repo + "/ZUBROOT", top + "/wc"})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        // Called with a null buffer, getcwd allocates the result itself, hence the free below.
        char *cwd = getcwd(nullptr, 0);
        old_cwd = cwd;
        free(cwd);
        // From here on relative names such as ".zubwrappers" or "logo.gif" are files in wc, apart
        // from the home directory and the root.
        ASSERT_EQ(chdir((top + "/wc").c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }

    // Runs body with a known environment. The variables and the root are set inside the isolated
    // call and before body, so wrap_setup finds them there. A null zubwrappers_env removes the
    // variable, so that a value inherited from the shell running the tests can't add rules.
    void story(const char *zubwrappers_env, const std::function<void()> &body)
    {
        isolated([&] {
            setenv("HOME", home.c_str(), 1);
            if (zubwrappers_env != nullptr)
                setenv("ZUBWRAPPERS", zubwrappers_env, 1);
            else
                unsetenv("ZUBWRAPPERS");
            current_parsed_root = local_zubroot(repo.c_str());
            body();
        });
    }
};

using WrapperDeath = Wrapper;

TEST_F(Wrapper, LineForms)
{
    // The rows show how options combine. A repeated option takes the last value: -k 'b' -k 'o'
    // gives -ko. An unquoted value is passed over, and the option takes the next quoted text, so
    // -k b -m 'COPY' makes COPY the keyword mode and leaves copy at 0. An empty quoted value makes
    // the rest of the line count for nothing, as in -k '' -m 'COPY'. A missing closing quote is
    // tolerated.
    struct Case {
        const char *line;
        const char *rule; // as unparsed, or NULL when the line adds none
        const char *name; // a name the pattern matches
        const char *option;
        // 1 when the rule's merge method is copy; the rows accept the word in upper and lower
        // case.
        int copy;
    } cases[] = {
        {"*.gif -k 'b'", "*.gif -k 'b'", "logo.gif", "-kb", 0},
        {"*.doc -m 'COPY'", "*.doc -k 'kv'", "a.doc", "<none>", 1},
        {"*.doc -m 'copy' -k 'o'", "*.doc -k 'o'", "a.doc", "-ko", 1},
        {"*.doc -m 'MERGE'", "*.doc -k 'kv'", "a.doc", "<none>", 0},
        {"*.txt -k 'kv'", "*.txt -k 'kv'", "a.txt", "<none>", 0},
        {"*.gif -k b", "*.gif -k 'kv'", "logo.gif", "<none>", 0},
        {"*.q -k 'a\\'b'", "*.q -k 'a\\'b'", "x.q", "-ka\\'b", 0},
        {"*.e -k '' -m 'COPY'", "*.e -k 'kv'", "x.e", "<none>", 0},
        {"*.l -k 'b' -k 'o'", "*.l -k 'o'", "x.l", "-ko", 0},
        {"*.l -k 'b' -k 'kv'", "*.l -k 'kv'", "x.l", "<none>", 0},
        {"*.l -m 'COPY' -m 'merge'", "*.l -k 'kv'", "x.l", "<none>", 0},
        {"*.t -t '' -k 'b'", "*.t -k 'kv'", "x.t", "<none>", 0},
        {"*.u -k 'b", "*.u -k 'b'", "x.u", "-kb", 0},
        {"*.v -", "*.v -k 'kv'", "x.v", "<none>", 0},
        {"*.w -z 'zz' -k 'o'", "*.w -k 'o'", "x.w", "-ko", 0},
        {"*.w\t-k\t'o'", "*.w -k 'o'", "x.w", "-ko", 0},
        {"*.m -k b -m 'COPY'", "*.m -k 'COPY'", "x.m", "-kCOPY", 0},
        {"  #x -k 'b'", "#x -k 'b'", "#x", "-kb", 0},
        {"# comment -k 'b'", nullptr, nullptr, nullptr, 0},
        {"#*", nullptr, nullptr, nullptr, 0},
        {"", nullptr, nullptr, nullptr, 0},
        {" \t ", nullptr, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A separate story for each row, so the list starts empty and holds at most the one rule
        // of this row.
        story(nullptr, [&] {
            wrap_add(c.line, 0);
            std::vector<std::string> want;
            if (c.rule != nullptr)
                want.emplace_back(c.rule);
            // Comparing whole lists also covers lines that must add nothing: want is then empty.
            // The ASSERT leaves just this lambda, and the name checks below are skipped.
            ASSERT_EQ(rule_list(), want);
            if (c.name == nullptr)
                return;
            EXPECT_EQ(option_of(c.name, 1), c.option);
            EXPECT_EQ(wrap_name_has(c.name, WRAP_RCSOPTION), c.option[0] == '-');
            EXPECT_EQ(wrap_merge_is_copy(c.name), c.copy);
            // No row sets up a filter, not even the one with an empty -t, so both filter queries
            // say no and there is no processed file.
            EXPECT_EQ(wrap_name_has(c.name, WRAP_TOZUB), 0);
            EXPECT_EQ(wrap_name_has(c.name, WRAP_FROMZUB), 0);
            EXPECT_EQ(wrap_tozub_process_file(c.name), nullptr);
        });
    }
}

TEST_F(Wrapper, MatchingIsCaseSensitiveAndWithoutFlags)
{
    story(nullptr, [] {
        wrap_add("*.gif -k 'b'", 0);
        // Without asflag the bare mode comes back, here for a name that also matches in case.
        EXPECT_EQ(option_of("logo.gif", 0), "b");
        EXPECT_EQ(option_of("logo.GIF", 1), "<none>");
        EXPECT_EQ(wrap_name_has("logo.GIF", WRAP_RCSOPTION), 0);
        EXPECT_EQ(option_of("dir/.logo.gif", 1), "-kb") << "* matches / and a leading .";
        EXPECT_EQ(wrap_merge_is_copy("logo.GIF"), 0);
    });
}

TEST_F(WrapperDeath, FiltersAreRefused)
{
    // A filter with a non-empty command is refused wherever it stands in the line, even after a
    // valid -k or -m. The empty -t '' in LineForms is the contrast: that line is accepted.
    for (const char *line : {"*.x -t 'filter %s'", "*.x -f 'f'", "*.x -k 'b' -f 'x'",
                             "*.x -m 'COPY' -t 'a\\'b'"}) {
        SCOPED_TRACE(line);
        // The exit happens in a child process, so the loop goes on to the next line. The pattern
        // is anchored at both ends, so the message must be the whole of the error output.
        EXPECT_EXIT(wrap_add(line, 0), ::testing::ExitedWithCode(1),
                    "^zub: -t/-f wrappers not supported by this version of ZUB\n$");
    }
}

TEST_F(Wrapper, PermanentRulesWinOverTheDirectorys)
{
    // Five lines that yield three rules: the comment and the blank line add none.
    write_file(".zubwrappers", "*.dat -k 'o'\n# a comment\n\n*.bin -k 'b'\n*.txt -m 'COPY'");
    story(nullptr, [] {
        // The second argument is 0 for a permanent rule and 1 for a temporary one. The pattern
        // *.dat now exists in both groups, with b as the permanent mode and o from the file, and b
        // wins.
        wrap_add("*.dat -k 'b'", 0);
        wrap_add_file(".zubwrappers", 1);
        EXPECT_EQ(option_of("x.dat", 1), "-kb");
        EXPECT_EQ(option_of("x.bin", 1), "-kb");
        EXPECT_EQ(wrap_merge_is_copy("x.txt"), 1) << "last line without newline";

        // A permanent rule added now still goes before the directory's.
        wrap_add("*.bin -m 'COPY'", 0);
        // The first matching rule decides alone. The new permanent *.bin rule names no mode, and
        // the directory's -k 'b' for the same pattern isn't consulted to fill the gap.
        EXPECT_EQ(option_of("x.bin", 1), "<none>");
        EXPECT_EQ(wrap_merge_is_copy("x.bin"), 1);
        // Rules with the same pattern are kept side by side, not merged. Permanent ones come in
        // the order they were added, followed by the directory's in file order.
        EXPECT_EQ(rule_list(),
                  (std::vector<std::string>{"*.dat -k 'b'", "*.bin -k 'kv'", "*.dat -k 'o'",
                                            "*.bin -k 'b'", "*.txt -k 'kv'"}));

        // The next directory's file, even a missing one, drops them.
        wrap_add_file("missing/.zubwrappers", 1);
        EXPECT_EQ(rule_list(), (std::vector<std::string>{"*.dat -k 'b'", "*.bin -k 'kv'"}));
        EXPECT_EQ(wrap_merge_is_copy("x.txt"), 0);
    });
}

TEST_F(Wrapper, UnparseIteratesAndRestarts)
{
    story(nullptr, [] {
        // Starts as a junk non-null pointer, so the null found afterwards must have been stored by
        // the call itself.
        char *line = reinterpret_cast<char *>(1);
        wrap_unparse_rcs_options(&line, 1);
        EXPECT_EQ(line, nullptr) << "no rules";
        wrap_add("*.a -k 'b'", 0);
        // A temporary rule, so the walk below has to cross from the permanent group into the
        // temporary one.
        wrap_add("*.b -k 'o'", 1);
        wrap_unparse_rcs_options(&line, 1);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "*.a -k 'b'");
        free(line);
        wrap_unparse_rcs_options(&line, 0);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "*.b -k 'o'");
        free(line);
        wrap_unparse_rcs_options(&line, 0);
        EXPECT_EQ(line, nullptr);
        wrap_unparse_rcs_options(&line, 0);
        EXPECT_EQ(line, nullptr) << "stays at the end";
        // An argument of 1 starts over even after the walk has run off the end.
        wrap_unparse_rcs_options(&line, 1);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "*.a -k 'b'");
        free(line);
    });
}

TEST_F(Wrapper, SetupReadsEverySourceOnce)
{
    // Three sources give rules here: the root's zubwrappers, the one in HOME and the ZUBWRAPPERS
    // variable. The expected list shows that they are read in that order, which decides who wins
    // when patterns overlap.
    write_file(repo + "/ZUBROOT/zubwrappers", "# default\n*.r -k 'b'\n");
    write_file(home + "/.zubwrappers", "*.h -k 'o'\n*.h2 -m 'COPY'\n");
    story("*.e -k 'b' -m 'COPY'", [] {
        // Added before the set-up, so its absence from the list shows that loading the files
        // clears temporary rules.
        wrap_add("*.early -k 'o'", 1);
        wrap_setup();
        const std::vector<std::string> want{"*.r -k 'b'", "*.h -k 'o'", "*.h2 -k 'kv'",
                                            "*.e -k 'b'"};
        EXPECT_EQ(rule_list(), want) << "a temporary rule is dropped by the first file";
        EXPECT_EQ(wrap_merge_is_copy("x.e"), 1);
        // If the second call loaded the sources again, the list would hold eight rules instead of
        // four.
        wrap_setup();
        EXPECT_EQ(rule_list(), want);
    });
}

TEST_F(Wrapper, SetupSkipsRemoteRootAndMissingFiles)
{
    write_file(repo + "/ZUBROOT/zubwrappers", "*.r -k 'b'\n");
    story(nullptr, [&] {
        // The remote root names the same path as the local one, where a readable rule file does
        // exist. Setup that ignored the access method would pick up *.r, so the empty list proves
        // the skip.
        current_parsed_root = parse_zubroot((":ext:host:" + repo).c_str());
        ASSERT_NE(current_parsed_root, nullptr);
        // HOME has no rule file in this test, and its absence must not cause a message.
        EXPECT_EQ(err_of(wrap_setup), "");
        EXPECT_EQ(rule_list(), std::vector<std::string>{});
    });
}

TEST_F(Wrapper, UnreadableRuleFiles)
{
    // Two ways to fail other than a missing file: a directory, which opens but can't be read, and
    // a path that goes through a regular file.
    ASSERT_EQ(mkdir("dir", 0755), 0);
    write_file("plain", "");
    story(nullptr, [] {
        wrap_add("*.p -k 'b'", 0);
        EXPECT_EQ(err_of([] { wrap_add_file("missing", 1); }), "");
        EXPECT_EQ(err_of([] { wrap_add_file("dir", 1); }),
                  "zub: cannot read dir: Is a directory\n");
        EXPECT_EQ(err_of([] { wrap_add_file("plain/x", 0); }),
                  "zub: cannot open plain/x: Not a directory\n");
        // None of the three failures costs the permanent rule, although two of the calls asked for
        // the temporary ones to be dropped.
        EXPECT_EQ(rule_list(), std::vector<std::string>{"*.p -k 'b'"});
    });
}

// The protocol itself is not built yet: sending stops at the first
// send_to_server, but a COPY rule's warning comes before anything is sent.
TEST_F(WrapperDeath, SendWarnsAboutMergeMethodFirst)
{
    // The predicate accepts whatever status the child ends with, because how sending stops is not
    // the point here. The pattern has no end anchor, so more text may follow the warning, but
    // nothing may come before it.
    EXPECT_EXIT(
        {
            wrap_add("*.doc -m 'COPY'", 0);
            wrap_send();
            exit(0);
        },
        [](int) { return true; },
        "^zub: -m wrapper option is not supported remotely; ignored\n");
}

TEST_F(WrapperDeath, AskingSomethingElseAborts)
{
    // The empty pattern leaves the error text open; what counts is that the child doesn't end with
    // success.
    EXPECT_DEATH(
        {
            wrap_add("*.gif -k 'b'", 0);
            wrap_name_has("a.gif", static_cast<WrapMergeHas>(3));
        },
        "");
}

// The archive engine takes a new archive's keyword mode from the rules,
// unless the caller names one.
TEST_F(Wrapper, NewArchiveTakesModeFromRule)
{
    std::string tmp = top + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    write_file("logo.gif", "GIF89a\n");
    write_file("a.c", "int x;\n");
    story(nullptr, [&] {
        // The global keeps a pointer into tmp, which is declared outside the story and therefore
        // outlives every use of it.
        Tmpdir = tmp.data();
        ZUB_Username = user;
        install_archive_callbacks();
        wrap_add("*.gif -k 'b'", 0);
        // Both files go through identical calls with no mode named, so a difference between the
        // archives can come just from the rule.
        for (const char *f : {"logo.gif", "a.c"}) {
            std::string archive = std::string(f) + ",v";
            ASSERT_EQ(add_rcs_file(nullptr, archive.c_str(), f, nullptr, nullptr, nullptr, nullptr,
                                   0, nullptr, nullptr, 0, nullptr),
                      0);
        }
        // Same contents as logo.gif, whose name matches the rule for b, but here the caller names
        // o. The archive must then say o.
        ASSERT_EQ(add_rcs_file(nullptr, "other.gif,v", "logo.gif", nullptr, "o", nullptr,
                               nullptr, 0, nullptr, nullptr, 0, nullptr),
                  0);
        // The leading newline makes sure that the keyword line starts a line of its own in the
        // archive.
        EXPECT_NE(read_file("logo.gif,v").find("\nexpand   @b@;\n"), std::string::npos)
            << read_file("logo.gif,v");
        // A file without a matching rule gets no expand line at all, rather than one that spells
        // out a default.
        EXPECT_EQ(read_file("a.c,v").find("expand"), std::string::npos) << read_file("a.c,v");
        EXPECT_NE(read_file("other.gif,v").find("\nexpand   @o@;\n"), std::string::npos)
            << read_file("other.gif,v");
    });
}

} // namespace
