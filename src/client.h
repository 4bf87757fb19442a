#pragma once
// The client side of the protocol as the rest of the program sees it. Until
// the client is built, every operation that needs a server is a fatal error.

#include <initializer_list>
#include <utility>

#include "hash.h"
#include "globals.h"
#include "root.h"

// server_started, dirs_sent_to_server, zubencrypt and zubauthenticate are
// in globals.h.

// Opens the connection for current_parsed_root and starts the protocol.
void start_server();
// 1 when the server announced the request name.
int supported_request(const char *name);
// Queues len bytes (0: strlen) towards the server.
void send_to_server(const char *data, size_t len);
// Sends "Argument text" (newlines continue on "Argumentx" lines).
void send_arg(const char *text);
// Sends, in order, each flag whose condition holds, as one argument each.
void send_flags(std::initializer_list<std::pair<bool, const char *>> flags);
// Sends option and arg as two arguments; nothing when arg is NULL.
void option_with_arg(const char *option, const char *arg);
// Sends "-D" and date (archive form) in the protocol form.
void client_senddate(const char *date);
// Sends file names as arguments (flags bit 1: expand wildcards first).
void send_file_names(int argc, char **argv, unsigned int flags);
// Walks the named files and sends directories, entries and contents.
void send_files(int argc, char **argv, int local, int aflag, unsigned int flags);
// Sends "init " and the root's directory.
void send_init_command();
// Sends one pending notification of a working directory.
void client_notify(const char *repository, const char *update_dir, const char *filename,
                   int notif_type, const char *val);
// Reads and handles responses until "ok" or "error"; 1 after "error".
int get_server_responses();
// Reads responses until "ok" or "error", then closes the connection.
int get_responses_and_close();
// Lets the server expand the module names (checkout and export).
void client_expand_modules(int argc, char **argv, int local);
// Sends the names and the expanded modules' directories.
void client_send_expansions(int local, char *where, int build_dirs);
// What a checkout of unexpanded names sends after them.
void client_nonexpanded_setup();
// Sends the "Directory" of update_dir (within dir) with its repository
// directory, unless it was the last one sent.
void send_a_repository(const char *dir, const char *repository, const char *update_dir);
// Sends each of the argc words as one argument, in order.
void send_options(int argc, char *const *argv);

// import: tells the server the repository directory the walk starts in.
void client_import_setup(const char *repository);
// import: sends one file of the current directory (its directory, its
// keyword mode for a new archive, its modification time with modtime, and
// its contents); binary when every file is imported with -kb. 0, or an
// error count after a message.
int client_process_import_file(const char *message, const char *vfile, const char *vtag,
                               int targc, char **targv, const char *repository, int binary,
                               int modtime);
// import: ends the upload of the tree.
void client_import_done();

// The client's implementations of the operations above, which the driver
// installs (protocol_hooks.h); the functions themselves forward to them.
struct client_hooks;
extern const client_hooks client_protocol_hooks;
