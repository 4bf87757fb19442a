#pragma once
// A scripted server for the client's stories: tests/cli/fake_server.py (its
// header comment gives the fixture format), copied into the sandbox so the
// account zub runs as can start it. The client reaches it through the
// :fork: root of root() (which sets ZUB_SERVER on the sandbox), through a
// remote shell that runs program(), or over TCP on 127.0.0.1 after listen().
//
//   FakeServer fs(sb);
//   fs.script("> valid-requests\n!valid-requests\n> update\nok\n");
//   Result r = run_in(sb, "wc", {"update"});
//   EXPECT_EQ(fs.log(), "Root /repo\n...");

#include "harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace zubtest {

class FakeServer {
public:
    // Files go to the sandbox directory dir (relative to its top).
    explicit FakeServer(Sandbox &sb, const std::string &dir = "fake") : sb_(sb), dir_(dir)
    {
        std::ifstream in(ZUB_SOURCE_DIR "/tests/cli/fake_server.py", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sb_.write(dir_ + "/fake_server.py", text.str());
        ::chmod(program().c_str(), 0755);
        sb_.setenv("ZUB_SERVER", program());
        sb_.setenv("FAKE_SERVER_SCRIPT", path("script"));
        sb_.setenv("FAKE_SERVER_LOG", path("log"));
        sb_.write(dir_ + "/log", "");
    }
    ~FakeServer() { stop(); }
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    // The fixture of every connection (n 0), or of the nth connection only.
    void script(const std::string &text, int n = 0)
    {
        sb_.write(dir_ + (n == 0 ? "/script" : "/script." + std::to_string(n)), text);
    }
    // The :fork: root of the repository directory dir.
    std::string root(const std::string &dir = "/repo") const { return ":fork:" + dir; }
    // Every byte the client sent, over all connections, in order.
    std::string log() const { return sb_.read(dir_ + "/log"); }
    // How many connections were served.
    int connections() const
    {
        if (!sb_.exists(dir_ + "/log.count"))
            return 0;
        return std::stoi(sb_.read(dir_ + "/log.count"));
    }
    // The absolute path of the server program.
    std::string program() const { return path("fake_server.py"); }
    std::string path(const std::string &name) const { return sb_.top() + "/" + dir_ + "/" + name; }

    // Starts the server listening on a free 127.0.0.1 port (one connection
    // at a time, for as long as the object lives); returns the port.
    int listen()
    {
        std::string portfile = path("port");
        std::string prog = program(), script_env = path("script"), log_env = path("log");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::setenv("FAKE_SERVER_SCRIPT", script_env.c_str(), 1);
            ::setenv("FAKE_SERVER_LOG", log_env.c_str(), 1);
            execl("/usr/bin/python3", "python3", prog.c_str(), "--listen", portfile.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (sb_.exists(dir_ + "/port"))
                return std::stoi(sb_.read(dir_ + "/port"));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        throw std::runtime_error("the fake server did not start listening");
    }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    Sandbox &sb_;
    std::string dir_;
    pid_t pid_ = -1;
};

// The start-up requests a client sends to a server that lists every request,
// before its first own request: Root (for the repository dir), the 30
// response names, valid-requests and UseUnchanged.
inline std::string startup_requests(const std::string &dir = "/repo")
{
    return "Root " + dir +
           "\nValid-responses ok error Valid-requests Checked-in New-entry Checksum Copy-file "
           "Updated Created Update-existing Merged Patched Rcs-diff Mode Mod-time Removed "
           "Remove-entry Set-static-directory Clear-static-directory Set-sticky Clear-sticky "
           "Template Notified Module-expansion Wrapper-rcsOption M Mbinary E F MT\n"
           "valid-requests\nUseUnchanged\n";
}

} // namespace zubtest
