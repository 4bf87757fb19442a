#pragma once
// The server side of the protocol as the rest of the program sees it.

#include <sys/types.h>

#include "buffer.h"
#include "error.h"

// The serving state; all but system_auth (parseinfo.cpp) are defined
// beside the output routing (output.cpp).
extern int server_active;      // nonzero in a serving process and its command children
extern buffer *buf_to_net;     // towards the client (NULL until serving)
extern buffer *protocol;       // command child: counted packets towards the parent
extern buffer *saved_output;   // partial standard-output line
extern buffer *saved_outerr;   // partial standard-error line
extern int error_use_protocol; // errors go straight to the client as protocol lines
extern char *ZUB_Username;     // user authenticated by the password server, or NULL
extern int system_auth;        // SystemAuth configuration key [1]
extern char *server_dir;       // prefix of directory names in responses, or NULL

struct file_info;
struct vers_ts;

// How a file sent by the server was produced.
enum server_updated_arg4 { SERVER_UPDATED = 0, SERVER_MERGED = 1, SERVER_PATCHED, SERVER_RCS_DIFF };

// Hooks through which the working-copy records hand their changes to the
// client while serving. They forward to what the protocol installed
// (protocol_hooks.h): the server's response hooks (server_hooks.cpp).
void server_register(const char *name, const char *version, const char *timestamp,
                     const char *options, const char *tag, const char *date,
                     const char *conflict);
void server_scratch(const char *name);
void server_set_sticky(const char *update_dir, const char *repository, const char *tag,
                       const char *date, int nonbranch);
void server_template(const char *update_dir, const char *repository);
void server_update_entries(const char *file, const char *update_dir, const char *repository,
                           enum server_updated_arg4 updated);
void server_modtime(struct file_info *finfo, struct vers_ts *vers_ts);
void server_set_entstat(const char *update_dir, const char *repository);
// Refuses a file argument that is absolute or climbs above the Max-dotdot limit.
void server_pathname_check(const char *path);
// Command child: obeys the parent's flow control ("S" pause, "G" go).
void server_pause_check();
// Sends a file the update produced (filebuf NULL: read the working file;
// a scratched entry becomes a removal). mode -1: the file's own.
void server_updated(struct file_info *finfo, struct vers_ts *vers, enum server_updated_arg4 updated,
                    mode_t mode, unsigned char *checksum, struct buffer *filebuf);
void server_clear_entstat(const char *update_dir, const char *repository);
// The next server_updated of a scratched file removes only its entry.
void server_scratch_entry_only();
// 1 when the client accepts edit scripts as patches.
int server_use_rcs_diff();
// A file was checked in and needs no new contents on the client.
void server_checked_in(const char *file, const char *update_dir, const char *repository);
// The client copies its file to newfile (a merge's backup) before the
// merged file arrives, so it keeps the user's version too.
void server_copy_file(const char *file, const char *update_dir, const char *repository,
                      const char *newfile);

// The buffer operations the driver installs for the runtime's output routing.
extern const output_transport server_output_transport;
// The server's implementations of the hooks above, which the driver installs.
struct server_hooks;
extern const server_hooks server_protocol_hooks;

// 1 when the client announced the response name in Valid-responses.
int supported_response(const char *name);
// server_cleanup, the exit-time clean-up of a serving process, is declared
// in cleanup.h.

// What the server takes from the driver, which sits above it: the command
// table's attribute bits and the version command.
struct server_driver {
    unsigned long (*command_attribute)(const char *cmd_name);
    int (*version)(int argc, char **argv);
};
// Called by the driver before anything is served.
void set_server_driver(const server_driver *driver);

// Runs the password-server authentication dialogue; returns only on success.
void pserver_authenticate_connection();
