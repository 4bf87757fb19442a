// The log message of a commit as a user meets it: the editor's file and
// its question, verifymsg checking or rewriting the message, and the
// loginfo filters with their arguments and input, all with small shell
// scripts as the administrators' programs.

#include "wc_fixture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace wcfixture;

namespace {

class LogMessage : public ::testing::Test {
public:
    WorkingCopy w;
    std::string top = w.sb.top();

    // A working file changed since its checkout.
    void modify(const std::string &rel, const std::string &text)
    {
        ::chmod(w.wc(rel).c_str(), 0644);
        w.sb.write(w.wc(rel), text);
    }
    void script(const std::string &name, const std::string &body)
    {
        w.sb.write(top + "/" + name, "#!/bin/sh\n" + body);
        ::chmod((top + "/" + name).c_str(), 0755);
    }
    void admin(const std::string &name, const std::string &text)
    {
        w.sb.write(w.repo + "/ZUBROOT/" + name, text);
    }
    std::string file(const std::string &name) const
    {
        return w.sb.exists(top + "/" + name) ? w.sb.read(top + "/" + name) : "<none>";
    }
    std::string archive(const std::string &rel) const
    {
        return w.sb.read(w.repo + "/proj/" + rel + ",v");
    }
    // The log text of revision rev in the archive of rel.
    std::string log_of(const std::string &rel, const std::string &rev) const
    {
        std::string a = archive(rel);
        size_t at = a.find("\n\n" + rev + "\nlog\n@");
        if (at == std::string::npos)
            return "<no revision " + rev + ">";
        at += rev.size() + 8;
        return a.substr(at, a.find("@\ntext\n", at) - at);
    }
    // Writes its arguments, "---" and its input to <name>.<n>.
    std::string capture_script(const std::string &name)
    {
        script(name + ".sh", "n=$(( $(cat " + top + "/" + name + ".count 2>/dev/null || echo 0) + 1 ))\n"
                             "echo $n >" + top + "/" + name + ".count\n"
                             "{ printf '[%s]\\n' \"$@\"; echo ---; cat; } >" + top + "/" + name +
                             ".$n\n");
        return top + "/" + name + ".sh";
    }
};

const std::string dashes =
    "ZUB: ----------------------------------------------------------------------\n";

TEST_F(LogMessage, LoginfoGetsOneWordPerDirectoryAndTheChangeList)
{
    std::string cap = capture_script("log");
    // loginfo names the directory it runs in: the server's own.
    for (const char *log : {"log.1", "log.2"})
        w.sb.differs_through_server(log);
    admin("loginfo", "ALL " + cap + " %{sVv} after\n");
    modify("f.c", "f.c text\nmore\n");
    modify("sub/h.c", "h.c text\nmore\n");

    Result r = w.zub({"commit", "-m", "two dirs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("log.count"), "2\n");
    EXPECT_EQ(zubtest::server_tree_as(file("log.1"), top + "/work/proj"),
              "[proj f.c,1.1,1.2]\n[after]\n---\n"
                             "Update of " + w.repo + "/proj\n"
                             "In directory " + host() + ":" + top + "/work/proj\n\n"
                             "Modified Files:\n\tf.c \n"
                             "Log Message:\ntwo dirs\n");
    EXPECT_EQ(file("log.2").substr(0, file("log.2").find("In directory")),
              "[proj/sub h.c,1.1,1.2]\n[after]\n---\nUpdate of " + w.repo + "/proj/sub\n");
}

TEST_F(LogMessage, LoginfoValuesRunNothing)
{
    std::string cap = capture_script("log");
    w.sb.differs_through_server("log.1");
    admin("loginfo", "ALL " + cap + " ${=x} %s\nALL touch ${=x}\n");
    modify("f.c", "changed\n");
    const std::string evil = "a b;touch pwned1 `touch pwned2` $(touch pwned3) \"q\" 'r'";
    w.sb.differs_through_server("work/proj/" + evil);

    Result r = w.zub({"-s", "x=" + evil, "commit", "-m", "m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("log.1").substr(0, file("log.1").find("---\n")),
              "[" + evil + "]\n[proj f.c]\n");
    // The second line made one file of that whole name, and nothing else
    // (through a server, in the server's tree).
    EXPECT_EQ(w.sb.exists(w.wc(evil)), !zubtest::remote());
    for (const std::string &dir : {w.wc(""), top + "/"})
        for (const char *name : {"pwned1", "pwned2", "pwned3", "touch", "a"})
            EXPECT_FALSE(w.sb.exists(dir + name)) << dir << name;
}

TEST_F(LogMessage, VerifymsgRefusesTheCommit)
{
    script("no.sh", "cat \"$1\" >" + top + "/verified\nexit 1\n");
    admin("verifymsg", "DEFAULT " + top + "/no.sh\n");
    std::string before = archive("f.c");
    modify("f.c", "changed\n");

    Result r = w.zub({"commit", "-m", "rejected"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.rfind("zub [")),
              "zub [commit aborted]: Message verification failed\n");
    EXPECT_EQ(file("verified"), "rejected\n");
    EXPECT_EQ(archive("f.c"), before);
}

TEST_F(LogMessage, VerifymsgRewritesAsConfigured)
{
    script("fix.sh", "printf 'Fixed: %s' \"$(cat \"$1\")\" >\"$1\"\n");
    admin("verifymsg", "DEFAULT " + top + "/fix.sh\n");
    struct Case {
        const char *config; // RereadLogAfterVerify, or NULL for the default
        const char *log;
    } cases[] = {
        {nullptr, "Fixed: msg\n"},
        {"always", "Fixed: msg\n"},
        {"never", "msg\n"},
        {"stat", "Fixed: msg\n"},
    };
    int rev = 1;
    for (const Case &c : cases) {
        admin("config", c.config ? std::string("RereadLogAfterVerify=") + c.config + "\n" : "");
        modify("f.c", "text " + std::to_string(rev) + "\n");
        Result r = w.zub({"-Q", "commit", "-m", "msg"});
        ASSERT_EQ(r.status, 0) << r.err;
        ++rev;
        EXPECT_EQ(log_of("f.c", "1." + std::to_string(rev)), c.log)
            << (c.config ? c.config : "(default)");
    }
}

TEST_F(LogMessage, EditorFileAndTheQuestionAtEndOfInput)
{
    // Keeps the file it gets and leaves it as it is.
    script("ed.sh", "cp \"$1\" " + top + "/seen\n");
    w.sb.write(top + "/template", "Reviewer:\n");
    admin("rcsinfo", "ALL " + top + "/template\n");
    std::string before = archive("f.c");
    modify("f.c", "changed\n");
    modify("g.c", "changed\n");

    Result r = w.zub({"-e", "sh " + top + "/ed.sh", "commit"}, "");
    EXPECT_EQ(r.status, 1);
    // Through a server the client runs the editor once for the whole tree,
    // with the template a checkout brought (none: this copy was made by
    // hand), and lists each file whose timestamp no longer matches.
    w.sb.differs_through_server("seen");
    EXPECT_EQ(file("seen"),
              zubtest::local_or_remote("Reviewer:\n", "") + dashes +
                  "ZUB: Enter Log.  Lines beginning with `ZUB:' are removed "
                  "automatically\nZUB: \n"
                  "ZUB: Committing in .\nZUB: \n"
                  "ZUB: Modified Files:\nZUB: \tf.c g.c " +
                  zubtest::local_or_remote("", "sub/h.c ") + "\n" + dashes);
    EXPECT_EQ(r.out, "\nLog message unchanged or not specified\n"
                     "a)bort, c)ontinue, e)dit, !)reuse this message unchanged for remaining "
                     "dirs\nAction: (continue) ");
    EXPECT_EQ(r.err.substr(r.err.find("zub commit: cannot")),
              "zub commit: cannot read from stdin\nzub [commit aborted]: aborting\n");
    EXPECT_EQ(archive("f.c"), before);
}

TEST_F(LogMessage, EditorMessageGoesIn)
{
    script("ed.sh", "echo 'Written in the editor' >\"$1\"\n");
    modify("f.c", "changed\n");
    Result r = w.zub({"-Q", "-e", "sh " + top + "/ed.sh", "commit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(log_of("f.c", "1.2"), "Written in the editor\n");
}

} // namespace
