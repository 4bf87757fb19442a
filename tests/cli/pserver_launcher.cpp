#include "pserver_launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zubtest {

namespace {

// A port of 127.0.0.1 that nobody listens on just now.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("cannot create a socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

// 1 when something listens on 127.0.0.1:port. Looked up in the kernel's
// table rather than by connecting, which would start a server for nothing.
bool listening(int port)
{
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == want && state == "0A")
            return true;
    }
    return false;
}

// 1 while a process of the group pgid runs. Zombies do not count: a
// server that ends as socat is stopped is left to a reaper that may be slow.
bool group_running(pid_t pgid)
{
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // "pid (name) state ppid pgrp ...", the name may hold anything.
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t ppid = 0, group = 0;
        if (rest >> state >> ppid >> group && group == pgid && state != "Z")
            return true;
    }
    return false;
}

} // namespace

PserverLauncher::PserverLauncher(PserverOptions options) : options_(std::move(options))
{
    // Another process may take the free port before socat binds it.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start(free_port()))
            return;
    throw std::runtime_error("the password server's launcher did not start (is socat installed?)");
}

PserverLauncher::~PserverLauncher() { stop(); }

std::string PserverLauncher::root(const std::string &user, const std::string &password,
                                  const std::string &dir) const
{
    return ":pserver:" + user + (password.empty() ? "" : ":" + password) + "@127.0.0.1:" +
           std::to_string(port_) + dir;
}

bool PserverLauncher::start(int port)
{
    std::string exec = std::string("EXEC:") + ZUB_BINARY;
    for (const std::string &r : options_.roots)
        exec += " --allow-root=" + r;
    // nofork: the server gets the connection itself, as under inetd.
    exec += " pserver,nofork";
    std::string listen =
        "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";

    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TZ=UTC", "LC_ALL=C"};
    for (const auto &[name, value] : options_.env)
        env.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> argv = {const_cast<char *>("socat"), listen.data(), exec.data(), nullptr};
    std::string err = options_.stderr_path.empty() ? "/dev/null" : options_.stderr_path;

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        // A group of its own, so that the servers go with it.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        int log = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null < 0 || log < 0)
            _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(log, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execvpe("socat", argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    pid_ = pid;
    port_ = port;
    using clock = std::chrono::steady_clock;
    for (auto until = clock::now() + std::chrono::seconds(10); clock::now() < until;) {
        if (listening(port))
            return true;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void PserverLauncher::stop()
{
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGTERM);
    using clock = std::chrono::steady_clock;
    bool reaped = false;
    for (auto until = clock::now() + std::chrono::seconds(5); clock::now() < until;) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The servers finish their clean-up; those still running then, and
    // socat when it did not end, are killed.
    for (auto until = clock::now() + std::chrono::seconds(2);
         group_running(pid_) && clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid_, SIGKILL);
    if (!reaped)
        waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace zubtest
