// The change-list text, the editor run and its question, verifymsg,
// editinfo and the loginfo filters, with small shell scripts as the
// programs. Everything that runs a program runs in a child process, so
// that each case starts with fresh module state and may end fatally.

#include "logmsg.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "hash.h"
#include "parseinfo.h"
#include "root.h"
#include "server.h"

namespace {

using testutil::read_file;
using testutil::write_file;

// Checks change-list text, editor runs, message verification and loginfo filters by comparing
// output, exit status and files the scripts leave behind. The fixtures build a small repository in
// the parent and write the scripts and administrative files, then a forked child makes the calls
// with prepared standard input. Scripts count their runs and save their arguments and input in
// numbered files, which the parent reads once the child has ended. Globals set before the fork
// reach the child, while those set inside it vanish with it, so a test can switch noexec for one
// child only.
char prog[] = "zub";

// The trailing members default to null, so a case spells out only what matters to it. The pointers
// are borrowed: the strings must last until ChangeList has copied them.
struct Change {
    const char *name;
    Ctype type;
    const char *tag = nullptr;
    const char *rev_old = nullptr;
    const char *rev_new = nullptr;
};

// Installed as each node's delproc, so it releases exactly what the ChangeList constructor
// allocated for that node: three strings and the record. Tags and revisions that are null need no
// test, since free ignores a null pointer.
void free_change(Node *p)
{
    auto *li = static_cast<logfile_info *>(p->data);
    free(li->tag);
    free(li->rev_old);
    free(li->rev_new);
    free(li);
}

// A change list as commit builds it: UPDATE nodes in the given order.
struct ChangeList {
    List *list = getlist();
    ChangeList(std::initializer_list<Change> changes)
        : ChangeList(std::vector<Change>(changes))
    {
    }
    // Each node gets its own heap copies, because free_change later frees them one by one. The
    // given order is kept on purpose: the expected texts list names in list order, as in "b.c
    // a.c".
    explicit ChangeList(const std::vector<Change> &changes)
    {
        for (const Change &c : changes) {
            auto *li = static_cast<logfile_info *>(xmalloc(sizeof(logfile_info)));
            li->type = c.type;
            li->tag = xstrdup(c.tag);
            li->rev_old = xstrdup(c.rev_old);
            li->rev_new = xstrdup(c.rev_new);
            Node *p = getnode();
            p->type = UPDATE;
            p->key = xstrdup(c.name);
            p->data = li;
            p->delproc = free_change;
            // A node the list refuses would silently drop a file from the expected text, so the
            // result is checked here.
            EXPECT_EQ(addnode(list, p), 0);
        }
    }
    ~ChangeList() { dellist(&list); }
    // A copy would hold the same list pointer, and both destructors would then delete the list,
    // hence no copying.
    ChangeList(const ChangeList &) = delete;
    ChangeList &operator=(const ChangeList &) = delete;
};

// Collects in memory what setup_tmpfile writes to a stream. The buffer and length are dependable
// only after the stream is flushed or closed, so fclose comes before the string is built; the
// buffer then belongs to this function and is freed here.
std::string tmpfile_text(const char *prefix, List *changes)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    setup_tmpfile(fp, prefix, changes);
    fclose(fp);
    std::string text(buf, len);
    free(buf);
    return text;
}

// ---- The change-list text ----

TEST(SetupTmpfile, SectionsWrappingAndTags)
{
    // Names of ten characters each. With the tab counted as eight columns, five names and their
    // spaces reach 8 + 5 * 11 = 63; a sixth would end at 73, past 70, so it starts a new line.
    const std::string ten[] = {"file00.cpp", "file01.cpp", "file02.cpp", "file03.cpp",
                               "file04.cpp", "file05.cpp", "file06.cpp"};
    // The lengths put a name exactly on the limit: 8 for the tab, 30 for the first name, 1 for the
    // space and 31 for the second make 70, which still fits. The following "z" would end at 72 and
    // wraps. The 80 character name fits on no line, so it gets one of its own and must not cause
    // an empty line before it.
    const std::string x30(30, 'x'), y31(31, 'y'), n80(80, 'n');
    struct Case {
        const char *what;
        std::vector<Change> changes;
        const char *prefix;
        std::string text;
    } cases[] = {
        {"kinds in their order, names in list order",
         {{"d.c", T_REMOVED}, {"b.c", T_MODIFIED}, {"c.c", T_ADDED}, {"a.c", T_MODIFIED}},
         "ZUB: ",
         "ZUB: Modified Files:\nZUB: \tb.c a.c \nZUB: Added Files:\nZUB: \tc.c \n"
         "ZUB: Removed Files:\nZUB: \td.c \n"},
        {"the empty prefix", {{"a.c", T_ADDED}}, "", "Added Files:\n\ta.c \n"},
        {"titles and other kinds are listed nowhere",
         {{"- New directory", T_TITLE}, {"x", T_CONFLICT}, {"y", T_REMOVE_ENTRY}},
         "ZUB: ",
         ""},
        {"five names of ten fill a line",
         {{ten[0].c_str(), T_MODIFIED}, {ten[1].c_str(), T_MODIFIED},
          {ten[2].c_str(), T_MODIFIED}, {ten[3].c_str(), T_MODIFIED},
          {ten[4].c_str(), T_MODIFIED}, {ten[5].c_str(), T_MODIFIED},
          {ten[6].c_str(), T_MODIFIED}},
         "ZUB: ",
         "ZUB: Modified Files:\n"
         "ZUB: \tfile00.cpp file01.cpp file02.cpp file03.cpp file04.cpp \n"
         "ZUB: \tfile05.cpp file06.cpp \n"},
        {"a name that ends at column 70 stays on the line",
         {{x30.c_str(), T_ADDED}, {y31.c_str(), T_ADDED}, {"z", T_ADDED}},
         "",
         "Added Files:\n\t" + x30 + " " + y31 + " \n\tz \n"},
        {"a long name at the start of a line is not wrapped",
         {{"a.c", T_ADDED}, {n80.c_str(), T_ADDED}},
         "",
         "Added Files:\n\ta.c \n\t" + n80 + " \n"},
        {"tag groups",
         {{"a.c", T_MODIFIED, "BR"}, {"b.c", T_MODIFIED, "BR"}, {"c.c", T_MODIFIED},
          {"d.c", T_MODIFIED, "T2"}, {"e.c", T_ADDED, "T2"}},
         "ZUB: ",
         "ZUB: Modified Files:\nZUB:  Tag: BR\nZUB: \ta.c b.c \nZUB:  No tag\nZUB: \tc.c \n"
         "ZUB:  Tag: T2\nZUB: \td.c \n"
         "ZUB: Added Files:\nZUB:  Tag: T2\nZUB: \te.c \n"},
        {"tag lines without a prefix are indented by six",
         {{"a.c", T_REMOVED, "BR"}, {"b.c", T_REMOVED}},
         "",
         "Removed Files:\n      Tag: BR\n\ta.c \n      No tag\n\tb.c \n"},
        {"no tag first: no tag line", {{"a.c", T_MODIFIED}, {"b.c", T_MODIFIED, "B"}}, "",
         "Modified Files:\n\ta.c \n      Tag: B\n\tb.c \n"},
    };
    for (const Case &c : cases) {
        ChangeList changes(c.changes);
        EXPECT_EQ(tmpfile_text(c.prefix, changes.list), c.text) << c.what;
    }
}

// ---- Programs run around a repository ----

// A repository with its ZUBROOT, a working directory "wc", a directory
// for temporary files and shell scripts standing for the programs.
class Hooks : public ::testing::Test {
protected:
    testutil::TempDir scratch{"logmsg"};
    // Tmpdir and Editor point into tmp and editor_line, so these strings are members that live as
    // long as the test and must not be changed while the globals are in use.
    std::string top, root, repo, tmp, editor_line;
    char cmd[7] = "commit";

    void SetUp() override
    {
        // Symbolic links in the scratch path are resolved first, because text_of later expects the
        // working directory to be reported under this same spelling. The result is heap memory,
        // copied and then freed.
        char *real = xresolvepath(scratch.path().c_str());
        top = real;
        free(real);
        root = top + "/repo";
        repo = root + "/proj";
        tmp = top + "/tmp";
        // Parents come before children in this list: mkdir makes one level only, so root must
        // exist before ZUBROOT and proj.
        for (const std::string &d : {root, root + "/ZUBROOT", repo, tmp, top + "/wc"})
            ASSERT_EQ(mkdir(d.c_str(), 0777), 0) << d;
        program_name = prog;
        zub_cmd_name = cmd;
        Tmpdir = tmp.data();
        noexec = 0;
        // Filled in the parent, since text_of builds the expected "In directory" line from the
        // same global that the child inherits. The last byte is kept out of reach of a truncated
        // name.
        gethostname(hostname, sizeof hostname - 1);
        current_parsed_root = local_zubroot(root.c_str());
        RereadLogAfterVerify = 1;

        // The editor: counts its runs, keeps a copy of each file it gets and
        // replaces it with reply.<run> when there is one.
        script("ed.sh", "n=$(( $(cat " + top + "/runs 2>/dev/null || echo 0) + 1 ))\n"
                        "echo $n >" + top + "/runs\n"
                        "printf '%s\\n' \"$@\" >" + top + "/args.$n\n"
                        "cp \"$1\" " + top + "/seen.$n\n"
                        "[ ! -f " + top + "/reply.$n ] || cat " + top + "/reply.$n >\"$1\"\n"
                        "exit $(cat " + top + "/status 2>/dev/null || echo 0)\n");
        // The editor is given as a command line of several words, and the file name is added after
        // them. Tests steer the script through files in top: reply.<n> supplies new contents for
        // run n, and status supplies the exit code, which is 0 when the file is absent.
        editor_line = "sh " + top + "/ed.sh";
        Editor = editor_line.data();
    }
    // The globals point into members of this fixture, which are about to be destroyed, so they are
    // cleared before the next test can see them.
    void TearDown() override
    {
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
        Editor = nullptr;
        Tmpdir = nullptr;
        zub_cmd_name = nullptr;
    }

    void script(const std::string &name, const std::string &body)
    {
        write_file(top + "/" + name, "#!/bin/sh\n" + body, 0755);
    }
    // Writes the plain copy straight into ZUBROOT, without an archive. Calling it again for the
    // same name replaces the text, and the next child reads the new one.
    void admin(const std::string &name, const std::string &text)
    {
        write_file(root + "/ZUBROOT/" + name, text);
    }
    // An absent file reads as "<missing>", which tests compare against to prove that a script did
    // not run.
    std::string file(const std::string &name) const { return read_file(top + "/" + name); }

    // Runs f in a child in wc with input on standard input.
    testutil::ChildResult run(const std::string &input, const std::function<void()> &f)
    {
        // The answers go through a real file rather than a pipe, so that reading past the last one
        // gives end of file, which the question tests depend on.
        write_file(top + "/input", input);
        // Status 99 marks a child that could not be set up; the tests expect only 0 or 1 from the
        // code under test, so the two cannot be confused. The callback runs after both standard
        // input and the working directory are in place.
        return testutil::in_child([&] {
            FILE *in = freopen((top + "/input").c_str(), "r", stdin);
            if (in == nullptr || chdir((top + "/wc").c_str()) != 0)
                _exit(99);
            f();
        });
    }

    // The temporary files left in tmp.
    std::vector<std::string> leftovers() const
    {
        // Names with a leading dot are skipped, which drops "." and "..". An empty result means
        // that the temporary files were removed, even where the child ended in a fatal error.
        std::vector<std::string> names;
        if (DIR *d = opendir(tmp.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    names.emplace_back(e->d_name);
            closedir(d);
        }
        return names;
    }
};

// Prints the message so the parent can see it.
void show(const char *message)
{
    // The brackets make a trailing newline, or its absence, visible in the comparison. A null
    // message prints as "(none)", so it differs from an empty one.
    printf("MESSAGE[%s]\n", message != nullptr ? message : "(none)");
}

const std::string dashes =
    "ZUB: ----------------------------------------------------------------------\n";
// No newline ends the prompt, as the answer is read on the same line. Input is not echoed, so
// asking twice shows up as this string twice in a row.
const std::string question = "\nLog message unchanged or not specified\n"
                             "a)bort, c)ontinue, e)dit, !)reuse this message unchanged for "
                             "remaining dirs\n"
                             "Action: (continue) ";

// ---- The editor run ----

TEST_F(Hooks, EditorGetsTheTemplateTheDirectoryAndTheChanges)
{
    write_file(top + "/template", "Bug number:\nZUB: a template note\n");
    admin("rcsinfo", "ALL " + top + "/template\n");
    write_file(top + "/reply.1", "Fixed it.\nZUB: dropped\n");
    // One file of each kind, with a tag on only the added one, so the expected text shows a tag
    // line under "Added Files" and none elsewhere.
    ChangeList changes({{"a.c", T_MODIFIED}, {"new.c", T_ADDED, "BR"}, {"old.c", T_REMOVED}});

    auto r = run("", [&] {
        char *msg = xstrdup("first line");
        do_editor(".", &msg, repo.c_str(), changes.list);
        show(msg);
        free(msg);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Done within the same second, but not unchanged: no question.
    EXPECT_EQ(r.out, "MESSAGE[Fixed it.\n]\n");
    // The parts come in a fixed order: the message, completed with a newline, then the template,
    // then the instructions between two dashed lines. The template's own "ZUB:" line is shown to
    // the user here and removed only when the file is read back.
    EXPECT_EQ(file("seen.1"), "first line\n"
                              "Bug number:\n"
                              "ZUB: a template note\n" +
                                  dashes +
                                  "ZUB: Enter Log.  Lines beginning with `ZUB:' are removed "
                                  "automatically\n"
                                  "ZUB: \n"
                                  "ZUB: Committing in .\n"
                                  "ZUB: \n"
                                  "ZUB: Modified Files:\n"
                                  "ZUB: \ta.c \n"
                                  "ZUB: Added Files:\n"
                                  "ZUB:  Tag: BR\n"
                                  "ZUB: \tnew.c \n"
                                  "ZUB: Removed Files:\n"
                                  "ZUB: \told.c \n" +
                                  dashes);
    // One argument after the editor's own words: the file, in Tmpdir.
    std::string arg = file("args.1");
    // The extra 4 covers "/zub", so only the directory and the start of the name are compared and
    // the rest may vary. The script prints one argument to a line, so a single newline means a
    // single argument.
    EXPECT_EQ(arg.compare(0, tmp.size() + 4, tmp + "/zub"), 0) << arg;
    EXPECT_EQ(std::count(arg.begin(), arg.end(), '\n'), 1) << arg;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Hooks, EditorFileWithoutDirectoryChangesOrTemplate)
{
    write_file(top + "/reply.1", "x\n");
    write_file(top + "/reply.2", "y\n");
    auto r = run("", [&] {
        char *msg = xstrdup("");
        // Null and the empty string must both leave out the "Committing in" line. The second call
        // starts from the message the first one read back, so its file begins with "x" where the
        // first began with an empty line.
        do_editor(nullptr, &msg, repo.c_str(), nullptr);
        do_editor("", &msg, repo.c_str(), nullptr);
        free(msg);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "ZUB: Enter Log.  Lines beginning with `ZUB:' are removed "
                             "automatically\nZUB: \n";
    EXPECT_EQ(file("seen.1"), "\n" + dashes + head + dashes);
    EXPECT_EQ(file("seen.2"), "x\n" + dashes + head + dashes);
}

TEST_F(Hooks, RemoteEditorTakesTheClientsTemplate)
{
    write_file(top + "/reply.1", "m\n");
    ASSERT_EQ(mkdir((top + "/wc/ZUB").c_str(), 0777), 0);
    write_file(top + "/wc/ZUB/Template", "From the server\n");
    auto r = run("", [&] {
        char *msg = nullptr;
        // With no repository given, the template comes from ZUB/Template in the working directory
        // instead of rcsinfo.
        do_editor(".", &msg, nullptr, nullptr);
        free(msg);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // "From the server" and its newline are 16 characters, so the slice ends right after the first
    // dashed line.
    EXPECT_EQ(file("seen.1").substr(0, 16 + dashes.size()), "From the server\n" + dashes);
}

// Answers to the question after an editor run that left the file as it was.
TEST_F(Hooks, TheQuestion)
{
    write_file(top + "/template", "Reviewed by:\nZUB: hidden\n");
    admin("rcsinfo", "DEFAULT " + top + "/template\n");
    // What is read back from an untouched file: "old" has gained a newline, the template's plain
    // line has become part of the message, and its "ZUB:" line is gone.
    const std::string kept = "MESSAGE[old\nReviewed by:\n]\n";
    const std::string aborted = "zub [commit aborted]: aborted by user\n";
    // The first letter decides, in either case, so "continue please" counts as c and "abort" as a,
    // while an empty line takes the default. An unknown word asks again without a new editor run;
    // only e adds one. End of input is fatal rather than a default answer, even after an e.
    struct Case {
        const char *input;
        int status;
        std::string out, err;
        const char *runs;
    } cases[] = {
        {"c\n", 0, question + kept, "", "1\n"},
        {"C\n", 0, question + kept, "", "1\n"},
        {"\n", 0, question + kept, "", "1\n"},
        {"continue please\n", 0, question + kept, "", "1\n"},
        {"what\n\n", 0, question + "Unknown input\n" + question + kept, "", "1\n"},
        {"e\nc\n", 0, question + question + kept, "", "2\n"},
        {"a\n", 1, question, aborted, "1\n"},
        {"A\n", 1, question, aborted, "1\n"},
        {"e\nabort\n", 1, question + question, aborted, "2\n"},
        {"", 1, question,
         "zub commit: cannot read from stdin\nzub [commit aborted]: aborting\n", "1\n"},
        {"e\n", 1, question + question,
         "zub commit: cannot read from stdin\nzub [commit aborted]: aborting\n", "2\n"},
    };
    for (const Case &c : cases) {
        // The run counter and the second copy are left over from the case before. Without this the
        // script would number its runs onward, and an old seen.2 could pass for a new one.
        unlink((top + "/runs").c_str());
        unlink((top + "/seen.2").c_str());
        auto r = run(c.input, [&] {
            char *msg = xstrdup("old");
            do_editor(".", &msg, repo.c_str(), nullptr);
            show(msg);
            free(msg);
        });
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(file("runs"), c.runs) << c.input;
        EXPECT_TRUE(leftovers().empty()) << c.input;
        // Edited again, the file holds the template once, as the message
        // read back has it: without its "ZUB:" line.
        if (strcmp(c.runs, "2\n") == 0) {
            EXPECT_EQ(file("seen.2"), "old\nReviewed by:\n" + dashes +
                                          "ZUB: Enter Log.  Lines beginning with `ZUB:' are "
                                          "removed automatically\nZUB: \nZUB: Committing in "
                                          ".\nZUB: \n" +
                                          dashes)
                << c.input;
        }
    }
    // The first run of the last case still shows the template's "ZUB:" line, because only that run
    // gets the template straight from its file.
    EXPECT_EQ(file("seen.1"), "old\nReviewed by:\nZUB: hidden\n" + dashes +
                                  "ZUB: Enter Log.  Lines beginning with `ZUB:' are removed "
                                  "automatically\nZUB: \nZUB: Committing in .\nZUB: \n" +
                                  dashes);
}

// A changed file normally passes without a question, but one that yields no message does not.
// Instruction lines and blank lines alone count as no message, whereas leading blank lines before
// real text are kept as they are.
TEST_F(Hooks, NoMessageAsksEvenWhenTheFileChanged)
{
    struct Case {
        const char *reply;
        const char *input;
        std::string out;
    } cases[] = {
        {"", "c\n", question + "MESSAGE[(none)]\n"},
        {"ZUB: only instructions\n\n", "\n", question + "MESSAGE[(none)]\n"},
        {"\n\nkept\n", "c\n", "MESSAGE[\n\nkept\n]\n"},
    };
    for (const Case &c : cases) {
        unlink((top + "/runs").c_str());
        write_file(top + "/reply.1", c.reply);
        auto r = run(c.input, [&] {
            char *msg = nullptr;
            do_editor(".", &msg, repo.c_str(), nullptr);
            show(msg);
            free(msg);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.reply;
    }
}

TEST_F(Hooks, ReuseAnswerStopsLaterEditorRuns)
{
    // Both calls share one child, because the answer is remembered only within a process. The
    // input holds a single line, so a second question would hit end of file and abort. The second
    // message must stay "next dir": the answer skips the editor but does not copy the first
    // message over.
    auto r = run("!\n", [&] {
        char *msg = xstrdup("old\n");
        do_editor(".", &msg, repo.c_str(), nullptr);
        show(msg);
        char *next = xstrdup("next dir");
        do_editor("sub", &next, repo.c_str(), nullptr);
        show(next);
        free(msg);
        free(next);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, question + "MESSAGE[old\n]\nMESSAGE[next dir]\n");
    EXPECT_EQ(file("runs"), "1\n");
}

TEST_F(Hooks, EditorFailureWarnsAndNoEditorIsFatal)
{
    // A failing editor costs only a warning: the file it wrote is still read, and since it differs
    // from the original no question follows.
    write_file(top + "/status", "3\n");
    write_file(top + "/reply.1", "msg\n");
    auto r = run("", [&] {
        char *msg = nullptr;
        do_editor(".", &msg, repo.c_str(), nullptr);
        show(msg);
        free(msg);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub commit: warning: editor session failed\n");
    EXPECT_EQ(r.out, "MESSAGE[msg\n]\n");

    // An empty command counts as no editor, and the run ends before anything is started. Editor is
    // set in the parent, so it has to be put back for the next child.
    char empty[] = "";
    Editor = empty;
    r = run("", [&] {
        char *msg = nullptr;
        do_editor(".", &msg, repo.c_str(), nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [commit aborted]: no editor defined, must use -e or -m\n");

    // Under -n nothing runs and the message stays.
    Editor = editor_line.data();
    unlink((top + "/runs").c_str());
    r = run("", [&] {
        noexec = 1;
        char *msg = xstrdup("given");
        do_editor(".", &msg, repo.c_str(), nullptr);
        show(msg);
    });
    EXPECT_EQ(r.out, "MESSAGE[given]\n");
    EXPECT_EQ(file("runs"), "<missing>");
}

// ---- editinfo ----

TEST_F(Hooks, EditinfoReplacesTheEditorAndKeepsValuesWhole)
{
    // The script writes its reply to "$2", which is the message file only if the variable's value
    // arrived whole as "$1". A value split at its space would shift the file to a later position.
    script("info.sh", "printf '[%s]\\n' \"$@\" >" + top + "/info.args\n"
                      "echo 'from editinfo' >\"$2\"\n"
                      "exit $(cat " + top + "/info.status 2>/dev/null || echo 0)\n");
    admin("editinfo", "^other false\nDEFAULT sh " + top + "/info.sh ${=x}\n");
    // The value holds a space, a semicolon, backquotes and a command substitution. Had a shell
    // interpreted it, a file called pwned would appear in wc, the child's working directory.
    variable_set("x=a b;touch pwned `touch pwned` $(touch pwned)");
    auto r = run("", [&] {
        char *msg = nullptr;
        do_editor(".", &msg, repo.c_str(), nullptr);
        show(msg);
        free(msg);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MESSAGE[from editinfo\n]\n");
    std::string args = file("info.args");
    EXPECT_EQ(args.substr(0, args.find('\n') + 1),
              "[a b;touch pwned `touch pwned` $(touch pwned)]\n");
    // Two lines mean two arguments, the value and the file. The value itself contains no newline,
    // so the count is exact.
    EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 2) << args;
    EXPECT_FALSE(testutil::exists(top + "/wc/pwned"));
    EXPECT_EQ(file("runs"), "<missing>") << "the editor ran too";

    // A nonzero status from this program is fatal, unlike that of the editor, which only warns.
    write_file(top + "/info.status", "1\n");
    r = run("", [&] {
        char *msg = nullptr;
        do_editor(".", &msg, repo.c_str(), nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [commit aborted]: Logfile verification failed\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Hooks, EditinfoThatCannotBeExpandedLeavesTheEditor)
{
    // A line whose variable is undefined is reported and then treated as if no program were set,
    // so the ordinary editor still runs. The same mistake in verifymsg is fatal.
    admin("editinfo", "DEFAULT prog ${=NOPE}\n");
    write_file(top + "/reply.1", "by the editor\n");
    auto r = run("", [&] {
        char *msg = nullptr;
        do_editor(".", &msg, repo.c_str(), nullptr);
        show(msg);
        free(msg);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub commit: editinfo: no such user variable ${=NOPE}\n");
    EXPECT_EQ(r.out, "MESSAGE[by the editor\n]\n");
}

// ---- verifymsg ----

class Verify : public Hooks {
protected:
    // The base SetUp must run first, since it creates the directories and sets the paths that
    // script and admin write to. The script finds the message file as its last argument: with two
    // arguments, the eval expands ${2}.
    void SetUp() override
    {
        Hooks::SetUp();
        // Keeps what it was given, replaces it with vreply when there is
        // one, and exits with vstatus.
        script("verify.sh", "printf '[%s]\\n' \"$@\" >" + top + "/verify.args\n"
                            "f=$(eval echo \\${$#})\n"
                            "cp \"$f\" " + top + "/verify.seen\n"
                            "[ ! -f " + top + "/vreply ] || cat " + top + "/vreply >\"$f\"\n"
                            "exit $(cat " + top + "/vstatus 2>/dev/null || echo 0)\n");
        admin("verifymsg", "^proj/other false\nDEFAULT sh " + top + "/verify.sh ${=x}\n");
        variable_set("x=one word; `touch pwned`");
    }
    // do_verify on message in a child: what it leaves as the message.
    testutil::ChildResult verify(const char *message, int reread,
                                 const std::string &repository = "")
    {
        // The reread mode is set inside the child, so the parent keeps the fixture's value of 1.
        // An empty repository argument stands for the usual proj directory.
        return run("", [&] {
            RereadLogAfterVerify = reread;
            char *msg = xstrdup(message);
            do_verify(&msg, repository.empty() ? repo.c_str() : repository.c_str());
            show(msg);
            free(msg);
        });
    }
};

TEST_F(Verify, RereadAfterVerify)
{
    // Mode 1 reads the file back in every case, so "msg" gains the newline it was written with.
    // Mode 0 keeps the original whatever the program did. Mode 2 reads back only a changed file,
    // so an untouched "msg" stays without a newline. The "mst" reply has the same four bytes in
    // length as "msg" with its newline, so a comparison of sizes alone would miss it.
    struct Case {
        const char *message;
        int reread;
        const char *reply; // NULL: the program leaves the file
        const char *seen;
        const char *out;
    } cases[] = {
        {"msg", 1, nullptr, "msg\n", "MESSAGE[msg\n]\n"},
        {"msg\n", 1, nullptr, "msg\n", "MESSAGE[msg\n]\n"},
        {"", 1, nullptr, "\n", "MESSAGE[\n]\n"},
        {nullptr, 1, nullptr, "\n", "MESSAGE[\n]\n"},
        {"msg", 1, "new\nZUB: gone\nlast", "msg\n", "MESSAGE[new\nlast]\n"},
        {"msg", 1, "", "msg\n", "MESSAGE[(none)]\n"},
        {"msg", 0, "new\n", "msg\n", "MESSAGE[msg]\n"},
        {"msg", 2, nullptr, "msg\n", "MESSAGE[msg]\n"},
        {"msg", 2, "rewritten\n", "msg\n", "MESSAGE[rewritten\n]\n"},
        {"msg", 2, "mst\n", "msg\n", "MESSAGE[mst\n]\n"},
    };
    for (const Case &c : cases) {
        // A reply left from an earlier case would be used again, so cases without one remove it.
        if (c.reply != nullptr)
            write_file(top + "/vreply", c.reply);
        else
            unlink((top + "/vreply").c_str());
        auto r = verify(c.message, c.reread);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(file("verify.seen"), c.seen) << c.reread << " " << c.out;
        EXPECT_EQ(r.out, c.out) << c.reread << " " << (c.reply ? c.reply : "(left)");
        EXPECT_TRUE(leftovers().empty());
    }
    // The value of ${=x} is one argument; the file comes last.
    std::string args = file("verify.args");
    EXPECT_EQ(args.substr(0, args.find('\n') + 1), "[one word; `touch pwned`]\n");
    EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 2) << args;
    EXPECT_FALSE(testutil::exists(top + "/wc/pwned"));
}

TEST_F(Verify, FailuresAreFatal)
{
    write_file(top + "/vstatus", "1\n");
    auto r = verify("msg", 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [commit aborted]: Message verification failed\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(leftovers().empty());

    // The variable cannot be expanded, so no program can be started; the commit stops all the
    // same, with the cause printed before the abort.
    admin("verifymsg", "DEFAULT sh ${=NOPE}\n");
    r = verify("msg", 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub commit: verifymsg: no such user variable ${=NOPE}\n"
                     "zub [commit aborted]: Message verification failed\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Verify, EachDirectoryFindsItsOwnProgram)
{
    admin("verifymsg", "^proj$ sh " + top + "/verify.sh\n");
    write_file(top + "/vreply", "verified\n");
    auto r = run("", [&] {
        char *msg = xstrdup("msg");
        do_verify(&msg, repo.c_str());
        show(msg);
        // No line for this one: the program of proj is not kept for it.
        std::string other = root + "/elsewhere";
        do_verify(&msg, other.c_str());
        show(msg);
        free(msg);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MESSAGE[verified\n]\nMESSAGE[verified\n]\n");

    // Removed so that the check at the end proves no run in the second child.
    unlink((top + "/verify.seen").c_str());
    r = run("", [&] {
        char *msg = xstrdup("msg");
        std::string other = root + "/elsewhere";
        // Three ways to run nothing: a directory that matches no line, no repository at all, and
        // noexec. The mode is 1 here, so a reread would have added a newline; "msg" without one
        // shows that the message was left alone.
        do_verify(&msg, other.c_str());
        show(msg);
        do_verify(&msg, nullptr);
        noexec = 1;
        do_verify(&msg, repo.c_str());
        show(msg);
        free(msg);
    });
    EXPECT_EQ(r.out, "MESSAGE[msg]\nMESSAGE[msg]\n");
    EXPECT_EQ(file("verify.seen"), "<missing>");
}

// ---- loginfo ----

class Loginfo : public Hooks {
protected:
    // The braces in the script send arguments, separator and standard input to one log file. Its
    // counter lives in a file because each filter is a new process, so numbering continues across
    // the children of a test.
    void SetUp() override
    {
        Hooks::SetUp();
        // Writes its arguments, "---" and its standard input to log.<n>.
        script("cap.sh", "n=$(( $(cat " + top + "/logs 2>/dev/null || echo 0) + 1 ))\n"
                         "echo $n >" + top + "/logs\n"
                         "{ printf '[%s]\\n' \"$@\"; echo ---; cat; } >" + top + "/log.$n\n");
        cap = "sh " + top + "/cap.sh";
    }
    std::string cap;

    testutil::ChildResult log(List *changes, const char *message = "the message\n",
                              FILE *status = nullptr)
    {
        return run("", [&] { Update_Logfile(repo.c_str(), message, status, changes); });
    }
    // Builds the expected standard input of a filter. A newline is added after the message whether
    // or not it already ends with one, so the default message is followed by an empty line.
    std::string text_of(const std::string &body, const char *message = "the message\n")
    {
        return "Update of " + repo + "\nIn directory " + hostname + ":" + top + "/wc\n\n" +
               body + "Log Message:\n" + message + "\n";
    }
    // If the separator is absent, find returns npos and the whole text comes back, so a log that
    // was never written shows as "<missing>" in the failure.
    std::string args_of(const std::string &log)
    {
        return log.substr(0, log.find("---\n"));
    }
};

TEST_F(Loginfo, FormatsGiveTheirArguments)
{
    // One file of each kind with only the revisions it can have: the added one has no old revision
    // and the removed one no new one, which is where NONE appears.
    ChangeList changes({{"a.c", T_MODIFIED, nullptr, "1.4", "1.5"},
                        {"b.c", T_REMOVED, nullptr, "1.2", nullptr},
                        {"c.c", T_ADDED, nullptr, nullptr, "1.1"}});
    // Names come as added, modified, removed, whatever the list order, and all in one argument
    // after the repository. An unknown letter yields an empty field: in "%{sv tail" the space and
    // t, a, i, l follow s and v, giving five bare commas after 1.1. The lone "[]" means no
    // arguments, since printf still runs its format once.
    struct Case {
        std::string line;
        std::string args;
        std::string err;
    } cases[] = {
        {"%s", "[proj c.c a.c b.c]\n", ""},
        {"%{sVv}", "[proj c.c,NONE,1.1 a.c,1.4,1.5 b.c,1.2,NONE]\n", ""},
        {"%{}", "[proj]\n", ""},
        {"%{vXs} after", "[proj 1.1,,c.c 1.5,,a.c NONE,,b.c]\n[after]\n", ""},
        {"pre%Vpost", "[preproj NONE 1.4 1.2post]\n", ""},
        {"no format", "[no]\n[format]\n", ""},
        {"", "[]\n", ""},
        {"%  x", "[proj]\n[x]\n", "zub commit: loginfo: '%' not followed by formatting character\n"},
        {"%", "[proj]\n", "zub commit: loginfo: '%' not followed by formatting character\n"},
        // The rest of the line is the format.
        {"%{sv tail", "[proj c.c,1.1,,,,, a.c,1.5,,,,, b.c,NONE,,,,,]\n",
         "zub commit: loginfo: '}' missing\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        admin("loginfo", "ALL " + cap + " " + c.line + "\n");
        auto r = log(changes.list);
        // Keeps step with the script's own counter, as each case runs the filter exactly once and
        // so writes log.<n>.
        ++n;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err) << c.line;
        std::string got = file("log." + std::to_string(n));
        EXPECT_EQ(args_of(got), c.args) << c.line;
    }
    // The text on standard input lists no titles and no revisions.
    EXPECT_EQ(file("log.1").substr(file("log.1").find("---\n") + 4),
              text_of("Modified Files:\n\ta.c \nAdded Files:\n\tc.c \nRemoved Files:\n\tb.c \n"));
}

TEST_F(Loginfo, TitlesStatusLogAndTags)
{
    // The title has no revision and appears in the filter's argument as it stands, but the change
    // list on standard input must leave it out.
    ChangeList changes({{"- Imported sources", T_TITLE},
                        {"x.c", T_ADDED, "VENDOR", nullptr, "1.1.1.1"},
                        {"y.c", T_ADDED, "VENDOR", nullptr, "1.1.1.1"}});
    admin("loginfo", "DEFAULT " + cap + " %{sv}\n");
    // The stream is left positioned at its end after writing, yet the whole text is expected in
    // the log. It stays open across the call and is closed by the test.
    FILE *status = tmpfile();
    fputs("N proj/x.c\nN proj/y.c\n\nNo conflicts created by this import\n", status);
    auto r = log(changes.list, "import msg", status);
    fclose(status);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("log.1"),
              "[proj - Imported sources x.c,1.1.1.1 y.c,1.1.1.1]\n---\n" +
                  text_of("Added Files:\n      Tag: VENDOR\n\tx.c y.c \n", "import msg") +
                  "Status:\nN proj/x.c\nN proj/y.c\n\nNo conflicts created by this import\n");
}

TEST_F(Loginfo, EveryMatchingLineRunsAndNothingForNoChanges)
{
    // The ALL line runs together with the first pattern that matches and no more: "^proj" also
    // fits but comes second, and DEFAULT is passed over once a pattern has matched. That makes two
    // logs, "all" and "mine".
    admin("loginfo", "ALL " + cap + " all\n^proj$ " + cap + " mine\n^proj " + cap +
                         " second\nDEFAULT " + cap + " default\n");
    ChangeList changes({{"a.c", T_MODIFIED, nullptr, "1.1", "1.2"}});
    auto r = log(changes.list, nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("logs"), "2\n");
    EXPECT_EQ(args_of(file("log.1")), "[all]\n");
    EXPECT_EQ(args_of(file("log.2")), "[mine]\n");
    // A null message still prints its heading, followed by an empty line.
    EXPECT_NE(file("log.2").find("Log Message:\n\n"), std::string::npos) << file("log.2");

    // An empty list, a null list and noexec each start no filter, so the counter must still read 2
    // after them.
    ChangeList none({});
    r = log(none.list);
    r = log(nullptr);
    EXPECT_EQ(file("logs"), "2\n");
    r = run("", [&] {
        noexec = 1;
        Update_Logfile(repo.c_str(), "m", nullptr, changes.list);
    });
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file("logs"), "2\n");
}

TEST_F(Loginfo, ValuesAndNamesRunNothing)
{
    // Besides commands, the value holds both kinds of quotes and ends in a backslash, which would
    // break any quoting that merely wraps the value. Each touch has its own number, so a stray
    // file tells which part was run.
    const char *evil = "a b;touch pwned1 `touch pwned2` $(touch pwned3) \"q\" 'r' \\";
    variable_set((std::string("x=") + evil).c_str());
    char user[] = "u;touch pwned4";
    ZUB_Username = user;
    admin("loginfo", "ALL " + cap + " ${=x} $USER %{sv}\n");
    ChangeList changes({{"my file;touch pwned5", T_MODIFIED, nullptr, "1.1", "1.2"},
                        {"`touch pwned6`$(touch pwned7)\"\\", T_ADDED, nullptr, nullptr, "1.1"}});
    auto r = log(changes.list);
    // The global points at a local array, so it is cleared before the test returns.
    ZUB_Username = nullptr;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(args_of(file("log.1")),
              std::string("[") + evil + "]\n[u;touch pwned4]\n"
              "[proj `touch pwned6`$(touch pwned7)\"\\,1.1 my file;touch pwned5,1.2]\n");
    // Looks in the child's working directory, the scratch directory and the repository, since a
    // command that did run might have run in any of them.
    for (const char *dir : {"/wc", "", "/repo"})
        for (int i = 1; i <= 7; ++i)
            EXPECT_FALSE(testutil::exists(top + dir + "/pwned" + std::to_string(i)))
                << dir << " " << i;
}

TEST_F(Loginfo, FilterThatReadsNothingDoesNotStopTheCommand)
{
    admin("loginfo", "ALL true\nALL " + cap + " %s\n");
    ChangeList changes({{"a.c", T_MODIFIED, nullptr, "1.1", "1.2"}});
    // One megabyte is more than a pipe usually holds, so writing cannot finish before the reader
    // exits. The "true" filter reads nothing, and the write then fails on a closed pipe, which
    // must not kill the command.
    std::string big(1 << 20, 'm');
    auto r = run("", [&] {
        Update_Logfile(repo.c_str(), big.c_str(), nullptr, changes.list);
        printf("went on\n");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "went on\n");
    // The "true" line keeps no count, so log.1 belongs to the second filter and shows that it
    // still ran after the first had closed its input.
    EXPECT_EQ(args_of(file("log.1")), "[proj a.c]\n");
}

} // namespace
