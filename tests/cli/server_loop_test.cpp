// The server's connection as a client sees it on the pipe: how request
// lines are matched, the negotiation of responses and requests, deferred
// errors, the temporary tree (its name, mode, and removal), and the ends of
// a connection that breaks the rules.

#include "harness.h"
#include "server_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace zubtest;

namespace {

const std::string ALL_RESPONSES = valid_responses_line;

const std::string VALID_REQUESTS = valid_requests_answer;

// A sandbox whose server trees go to tmp/ inside it, so that a test can see
// that they are gone.
struct Conn {
    Sandbox sb;
    std::string repo;
    Conn()
    {
        repo = make_repository(sb);
        sb.mkdir("tmp");
        sb.setenv("TMPDIR", sb.top() + "/tmp");
    }
    Result serve(const std::string &input) { return sb.run({"server"}, input); }
    // Runs a Python script against `zub server` (p) with the trees in
    // tmp/: setup runs before the server starts, then body, which has
    // send(text) (waits for the "ok" or "error" line when answer is set)
    // and tmp, repo. Returns what the script printed.
    std::string drive(const std::string &setup, const std::string &body)
    {
        sb.write("drive.py",
                 "import os, sys, subprocess, glob, signal\n"
                 "tmp, zub, repo = sys.argv[1], sys.argv[2], sys.argv[3]\n"
                 "os.environ['TMPDIR'] = tmp\n" +
                     setup +
                     "p = subprocess.Popen([zub, 'server'], stdin=subprocess.PIPE, "
                     "stdout=subprocess.PIPE)\n"
                     "def send(text, answer=True):\n"
                     "    p.stdin.write(text.encode()); p.stdin.flush()\n"
                     "    if not answer: return ''\n"
                     "    got = b''\n"
                     "    while not any(l == b'ok' or l.startswith(b'error') for l in "
                     "got.split(b'\\n')):\n"
                     "        chunk = p.stdout.read1(4096)\n"
                     "        if not chunk: break\n"
                     "        got += chunk\n"
                     "    return got.decode()\n" +
                     body);
        return shell_output("timeout 20 python3 " + sb.top() + "/drive.py " + sb.top() + "/tmp " +
                            ZUB_BINARY + " " + repo);
    }
    bool tmp_empty() const { return std::filesystem::is_empty(sb.top() + "/tmp"); }
};

} // namespace

TEST(ServerLoop, RequestsMatchWholeKeywordsOnly)
{
    Conn c;
    // The keyword alone and the keyword with one blank both answer; a
    // keyword with more letters is no request at all.
    Result r = c.serve(ALL_RESPONSES + "valid-requests\nvalid-requests \nRootx /r\nnoopx\n");
    expect_ok(r, VALID_REQUESTS + VALID_REQUESTS + "error  unrecognized request `Rootx /r'\n" +
                     "error  unrecognized request `noopx'\n");
    EXPECT_TRUE(c.tmp_empty());
}

TEST(ServerLoop, ARequestBeforeRootIsDeferredAndItsBodyReadAsRequests)
{
    Conn c;
    // The repository line after the refused Directory is a request of its
    // own: unknown, so it reports the pending error instead.
    Result r = c.serve(ALL_RESPONSES + "Directory .\n" + c.repo + "\nnoopx\n");
    expect_ok(r, "E Protocol error: Root request missing\nerror  \n"
                 "error  unrecognized request `noopx'\n");
}

TEST(ServerLoop, AMissingEssentialResponseEndsTheConnection)
{
    Conn c;
    Result r = c.serve("Valid-responses ok error Valid-requests Checked-in Updated Removed M E\n"
                       "valid-requests\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "E response `Merged' not supported by client\nerror  \n");
    EXPECT_TRUE(c.tmp_empty());
}

TEST(ServerLoop, GssapiAuthenticateWithoutGssapiWrapsNothing)
{
    Conn c;
    Result r = c.serve(ALL_RESPONSES + "Root " + c.repo + "\nGssapi-authenticate\nvalid-requests\n"
                       "valid-requests\n");
    expect_ok(r, "E Protocol error: Gssapi-authenticate on a connection not authenticated by "
                 "GSS-API\nerror  \n" +
                     VALID_REQUESTS);
}

TEST(ServerLoop, ARelativeTmpdirIsReportedAtEveryAnsweringRequest)
{
    Conn c;
    c.sb.setenv("TMPDIR", "tmp");
    Result r = c.serve(ALL_RESPONSES + "valid-requests\nvalid-requests\n");
    const std::string refusal = "E Value of tmp for TMPDIR is not absolute\nerror  \n";
    expect_ok(r, refusal + refusal);
    EXPECT_FALSE(c.sb.exists("tmp/zub-serv"));
}

TEST(ServerLoop, AnUnfinishedLastLineIsADyingGasp)
{
    Conn c;
    Result r = c.serve(ALL_RESPONSES + "valid-requests\nnoo");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VALID_REQUESTS + "E zub server: Dying gasps received from client.\n");
}

TEST(ServerLoop, ARequestLineOverOneMebibyteEndsTheConnection)
{
    Conn c;
    Result r = c.serve(ALL_RESPONSES + "Argument " + std::string((1 << 20) + 10, 'a') +
                       "\nvalid-requests\n");
    EXPECT_EQ(r.out, "E Fatal server error, aborting.\nerror ENOMEM Virtual memory exhausted.\n");
    EXPECT_TRUE(c.tmp_empty());
}

// The tree is <TMPDIR>/zub-serv<pid>, private from its creation; a name that
// exists already is never reused. The script makes the names the server
// will try before it becomes the server (exec keeps the process number),
// then lists what is there while the connection is open.
TEST(ServerLoop, TheTreeIsPrivateAndNeverReused)
{
    Conn c;
    c.sb.write("drive.py",
               "import os, sys, subprocess\n"
               "tmp, taken, zub = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
               "os.environ['TMPDIR'] = tmp\n"
               "r, w = os.pipe()\n"
               "out_r, out_w = os.pipe()\n"
               "pid = os.fork()\n"
               "if pid == 0:\n"
               "    me = str(os.getpid())\n"
               "    names = [''] + list('abcdefghijklmnopqrstuvwxyz')\n"
               "    for n in names[:taken]:\n"
               "        os.mkdir(tmp + '/zub-serv' + me + n)\n"
               "    os.dup2(r, 0); os.dup2(out_w, 1)\n"
               "    os.close(w); os.close(out_r)\n"
               "    os.execv(zub, ['zub', 'server'])\n"
               "os.close(r); os.close(out_w)\n"
               "os.write(w, b'" +
                   ALL_RESPONSES.substr(0, ALL_RESPONSES.size() - 1) +
                   "\\nvalid-requests\\n')\n"
                   "got = b''\n"
                   "while not any(l == b'ok' or l.startswith(b'error') for l in got.split(b'\\n')):\n"
                   "    chunk = os.read(out_r, 4096)\n"
                   "    if not chunk: break\n"
                   "    got += chunk\n"
                   "for name in sorted(os.listdir(tmp)):\n"
                   "    st = os.stat(tmp + '/' + name)\n"
                   "    print(name.replace(str(pid), 'PID'), oct(st.st_mode & 0o777))\n"
                   "print(got.decode().splitlines()[0].replace(str(pid), 'PID'))\n"
                   "os.close(w)\n"
                   "os.waitpid(pid, 0)\n"
                   "print(sorted(n.replace(str(pid), 'PID') for n in os.listdir(tmp))[-1:])\n");
    std::string drive = "timeout 20 python3 " + c.sb.top() + "/drive.py " + c.sb.top() + "/tmp ";
    // Nothing taken: the plain name, mode 0700, gone at the end.
    std::string out = shell_output("umask 0 && " + drive + "0 " + ZUB_BINARY);
    EXPECT_EQ(out, "zub-servPID 0o700\n" + VALID_REQUESTS.substr(0, VALID_REQUESTS.find('\n')) +
                       "\n[]\n");
    // The plain name and a to y taken: the last letter is left.
    out = shell_output(drive + "26 " + ZUB_BINARY);
    EXPECT_NE(out.find("zub-servPIDz 0o700\nValid-requests"), std::string::npos) << out;
    EXPECT_NE(out.find("['zub-servPIDy']"), std::string::npos) << out;
    std::filesystem::remove_all(c.sb.top() + "/tmp");
    c.sb.mkdir("tmp");
    // Every letter taken: no tree, and the attempt ending in z is named.
    out = shell_output(drive + "27 " + ZUB_BINARY);
    EXPECT_NE(out.find("E can't create temporary directory " + c.sb.top() + "/tmp/zub-servPIDz"),
              std::string::npos)
        << out;
}

TEST(ServerLoop, UsageNamesTheClient)
{
    Sandbox sb;
    Result r = sb.run({"-H", "server"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: zub server\n  Normally invoked by a zub client on a remote machine.\n");
}

// A command child that ends fatally takes the tree with it; the next
// Directory brings the top back private, not as any new directory.
TEST(ServerLoop, ATreeRemovedByAFailedCommandComesBackPrivate)
{
    Conn c;
    std::string out = c.drive("os.umask(0)\n",
                              "def tree():\n"
                              "    t = glob.glob(tmp + '/zub-serv*')\n"
                              "    return [oct(os.stat(x).st_mode & 0o777) for x in t]\n"
                              "send('" + ALL_RESPONSES.substr(0, ALL_RESPONSES.size() - 1) +
                                  "\\nRoot ' + repo + '\\n', False)\n"
                                  "print(send('Directory .\\n' + repo + "
                                  "'\\nArgument /etc/x\\nstatus\\n').splitlines()[-1])\n"
                                  "print(tree())\n"
                                  "print(send('Directory .\\n' + repo + "
                                  "'\\nnoop\\n').splitlines()[-1])\n"
                                  "print(tree())\n"
                                  "p.stdin.close(); p.wait()\n"
                                  "print(tree())\n");
    EXPECT_EQ(out, "error  \n[]\nok\n['0o700']\n[]\n");
}

// A signal after the client has gone: the server's last words meet a broken
// pipe, and its tree must still go.
TEST(ServerLoop, ASignalAfterTheClientLeftStillRemovesTheTree)
{
    Conn c;
    std::string out = c.drive("", "send('" + ALL_RESPONSES.substr(0, ALL_RESPONSES.size() - 1) +
                                      "\\nRoot ' + repo + '\\nDirectory d\\n' + repo + "
                                      "'\\nnoop\\n')\n"
                                      "print(len(glob.glob(tmp + '/zub-serv*/d/ZUB')))\n"
                                      "p.stdout.close()\n"
                                      "p.send_signal(signal.SIGTERM)\n"
                                      "print(p.wait())\n"
                                      "print(glob.glob(tmp + '/zub-serv*'))\n");
    EXPECT_EQ(out, "1\n1\n[]\n");
}
