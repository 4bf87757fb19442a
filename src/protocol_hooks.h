#pragma once
// What the layers below the protocol ask of it: the server's hooks, through
// which a serving process turns its changes to the working copy into
// responses, and the client's operations for a remote root. They are
// declared, under their own names, in server.h and client.h; those
// functions live in this layer (protocol_hooks.cpp) and forward to the
// protocol's implementations, which the driver installs at start-up. The
// protocol sits above every caller, so this is how it is reached without
// an upward call. Until something is installed, reaching any of them is a
// fatal internal error: nothing below the protocol serves or connects on
// its own.

#include <sys/types.h>
#include <cstddef>

#include "server.h"

struct server_hooks {
    void (*server_register)(const char *name, const char *version, const char *timestamp,
                            const char *options, const char *tag, const char *date,
                            const char *conflict);
    void (*server_scratch)(const char *name);
    void (*server_set_sticky)(const char *update_dir, const char *repository, const char *tag,
                              const char *date, int nonbranch);
    void (*server_template)(const char *update_dir, const char *repository);
    void (*server_update_entries)(const char *file, const char *update_dir,
                                  const char *repository, server_updated_arg4 updated);
    void (*server_modtime)(struct file_info *finfo, struct vers_ts *vers_ts);
    void (*server_set_entstat)(const char *update_dir, const char *repository);
    void (*server_pathname_check)(const char *path);
    void (*server_pause_check)();
    void (*server_updated)(struct file_info *finfo, struct vers_ts *vers,
                           server_updated_arg4 updated, mode_t mode, unsigned char *checksum,
                           struct buffer *filebuf);
    void (*server_clear_entstat)(const char *update_dir, const char *repository);
    void (*server_scratch_entry_only)();
    int (*server_use_rcs_diff)();
    void (*server_checked_in)(const char *file, const char *update_dir, const char *repository);
    void (*server_copy_file)(const char *file, const char *update_dir, const char *repository,
                             const char *newfile);
};

struct client_hooks {
    void (*start_server)();
    int (*supported_request)(const char *name);
    void (*send_to_server)(const char *data, size_t len);
    void (*send_arg)(const char *text);
    void (*option_with_arg)(const char *option, const char *arg);
    void (*client_senddate)(const char *date);
    void (*send_file_names)(int argc, char **argv, unsigned int flags);
    void (*send_files)(int argc, char **argv, int local, int aflag, unsigned int flags);
    void (*send_init_command)();
    void (*client_notify)(const char *repository, const char *update_dir, const char *filename,
                          int notif_type, const char *val);
    int (*get_server_responses)();
    int (*get_responses_and_close)();
    void (*client_expand_modules)(int argc, char **argv, int local);
    void (*client_send_expansions)(int local, char *where, int build_dirs);
    void (*client_nonexpanded_setup)();
    void (*send_a_repository)(const char *dir, const char *repository, const char *update_dir);
    void (*client_import_setup)(const char *repository);
    int (*client_process_import_file)(const char *message, const char *vfile, const char *vtag,
                                      int targc, char **targv, const char *repository,
                                      int binary, int modtime);
    void (*client_import_done)();
    void (*send_options)(int argc, char *const *argv);
};

// Installs the protocol's implementations; the tables must stay alive for
// the rest of the process (the protocol's are static). NULL leaves that
// side as it is.
void set_protocol_hooks(const server_hooks *server, const client_hooks *client);
