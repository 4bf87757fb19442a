#pragma once
// A password server for the command-line stories, started the way an
// inetd-style launcher starts it: socat listens on a free TCP port of
// 127.0.0.1 and runs one `zub --allow-root=DIR... pserver` per connection,
// with the connection as its standard input and output.
//
// The servers run as the process that made the launcher (root when the
// tests run as root, so that they switch to the accounts' system users, as
// a real one does). The launcher is ready once the port accepts; its
// destructor stops socat and every server it started (its process group)
// by pid, bounded in time. socat must be installed: without it the
// constructor throws, so that a story fails rather than skips.
//
//   PserverLauncher server({.roots = {repo}});
//   sb.run({"-d", server.root("alice", "secret", repo), "checkout", "m"});

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zubtest {

struct PserverOptions {
    // The --allow-root values, in order (absolute directories without
    // blanks or commas). None: the server refuses every login.
    std::vector<std::string> roots = {};
    // Environment of the servers, on top of PATH, TZ=UTC and LC_ALL=C.
    std::map<std::string, std::string> env = {};
    // Where the standard error of socat and of the servers goes (appended);
    // empty: /dev/null.
    std::string stderr_path = {};
};

class PserverLauncher {
public:
    explicit PserverLauncher(PserverOptions options);
    ~PserverLauncher();
    PserverLauncher(const PserverLauncher &) = delete;
    PserverLauncher &operator=(const PserverLauncher &) = delete;

    int port() const { return port_; }
    // ":pserver:user:password@127.0.0.1:port" + dir, or without ":password"
    // when password is empty.
    std::string root(const std::string &user, const std::string &password,
                     const std::string &dir) const;

private:
    bool start(int port);
    void stop();

    PserverOptions options_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace zubtest
