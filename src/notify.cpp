// Notifications: the client side of their delivery.

#include "records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "error.h"
#include "getline.h"
#include "zub.h"

namespace {

// The journal of notifications not yet confirmed by the server, one line
// each: the letter, the file name, a tab, and the fields the server wants.
constexpr const char *ZUB_NOTIFY = "ZUB/Notify";

} // namespace

void zub_notify_check(const char *repository, const char *update_dir)
{
    // Without a connection (the first phase of edit, say) the lines wait
    // for the next command that talks to the server.
    if (!server_started)
        return;
    // A dry run records nothing on the server, whose "Notified" would
    // still empty the journal: the lines wait for a real run.
    if (noexec)
        return;

    FILE *fp = fopen(ZUB_NOTIFY, "r");
    if (fp == nullptr) {
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", ZUB_NOTIFY);
        return;
    }
    char *line = nullptr;
    size_t size = 0;
    int len;
    while ((len = zub::getline(&line, &size, fp)) > 0) {
        if (line[0] == '\0')
            continue;
        char *tab = strchr(line + 1, '\t');
        if (tab == nullptr)
            continue;
        *tab = '\0';
        // The line stays in the journal until the server's Notified
        // response for it arrives.
        client_notify(repository, update_dir, line + 1, line[0], tab + 1);
    }
    if (ferror(fp))
        error(0, errno, "cannot read %s", ZUB_NOTIFY);
    free(line);
    if (fclose(fp) < 0)
        error(0, errno, "cannot close %s", ZUB_NOTIFY);
}
