#pragma once
// Private to the protocol layer: the two tables both ends read, and the
// client's connection state and routines shared by its files:
//   client.cpp           connection, start-up dialogue, response loop
//   client_requests.cpp  what the client tells the server of its side
//   client_files.cpp     ok/error/Valid-requests and the file responses
//   client_responses.cpp the other responses, pruning
//   login.cpp            the password server's dialogue and password file
//   scramble.cpp         the password scrambling both ends share
// The rest of the program reaches the client only through client.h.

#include <sys/types.h>
#include <netinet/in.h>
#include <netdb.h>
#include <cstddef>
#include <ctime>

#include "buffer.h"
#include "hash.h"
#include "root.h"

// ---- The responses table (one row per response the client knows) ----

enum response_type { response_type_normal = 0, response_type_ok = 1, response_type_error = 2 };
// rs_essential and rs_optional are the table's own; a server writes the
// other two into its copy from the client's Valid-responses.
enum response_status { rs_essential = 0, rs_optional = 1, rs_supported = 2, rs_not_supported = 3 };

struct response {
    const char *name;
    // args: the line after the name and one blank ("" for the name alone);
    // len: its length. The handler may change the bytes of args.
    void (*func)(char *args, int len);
    response_type type;
    response_status status;
};
// The 30 rows in protocol order, then a row with a NULL name.
extern response responses[];

// ---- The requests table (one row per request; the server's handlers) ----

inline constexpr int request_essential = 1;        // the client insists the server lists it
inline constexpr int request_supported = 2;        // the server listed it (set at run time)
inline constexpr int request_send_when_listed = 4; // sent back as soon as it is listed
inline constexpr int request_before_root = 8;      // the server takes it before Root

struct request {
    const char *name;
    void (*func)(char *args); // the server's handler; args as for a response
    int flags;
};
// The 56 rows in protocol order, then a row with a NULL name.
extern request requests[];

// ---- Connection state (client.cpp unless noted) ----

extern buffer *to_server;   // towards the server, after any wrapping; NULL when closed
extern buffer *from_server; // from the server, likewise
// Repository directory matching toplevel_wd; fixed by the first Directory
// of a connection, reset by start_server. Owned here (xmalloc'ed).
extern char *toplevel_repos;
extern char *last_repos, *last_update_dir; // of the last Directory sent
extern List *uppaths;                      // arguments that climb with ".."
extern unsigned char stored_checksum[16];  // the last Checksum, until used
extern int stored_checksum_valid;
extern char *stored_mode;                  // the last Mode, until used, or NULL
extern time_t stored_modtime;              // the last Mod-time, until used
extern int stored_modtime_valid;
extern char *updated_fname;                // pending "U" line of an MT group, or NULL
extern int updated_seen;                   // inside "+updated"
struct importmergecmd_state {
    int seen;
    int conflicts;
    char *mergetag1, *mergetag2, *repository;
};
extern importmergecmd_state importmergecmd;
extern int failure_exit;           // a received file could not be placed; never cleared
// last_register_time (update.h) is the update command's, shared with it.
// The server's module expansions (client_responses.cpp fills them,
// client_requests.cpp reads them); they grow for the life of the process.
extern char **modules_vector;
extern int modules_count, modules_allocated;

// ---- The operations of client.h, as the client implements them ----
// The functions of client.h forward here through client_protocol_hooks
// (the layers below reach the client only that way); inside this layer,
// call the client.h names. client.cpp unless noted.
namespace client_impl {
void start_server();
int supported_request(const char *name);
void send_to_server(const char *data, size_t len);
int get_server_responses();
int get_responses_and_close();
// client_requests.cpp
void send_arg(const char *text);
void option_with_arg(const char *option, const char *arg);
void client_senddate(const char *date);
void send_file_names(int argc, char **argv, unsigned int flags);
void send_files(int argc, char **argv, int local, int aflag, unsigned int flags);
void send_init_command();
void client_notify(const char *repository, const char *update_dir, const char *filename,
                   int notif_type, const char *val);
void client_expand_modules(int argc, char **argv, int local);
void client_send_expansions(int local, char *where, int build_dirs);
void client_nonexpanded_setup();
void send_a_repository(const char *dir, const char *repository, const char *update_dir);
void client_import_setup(const char *repository);
int client_process_import_file(const char *message, const char *vfile, const char *vtag,
                               int targc, char **targv, const char *repository, int binary,
                               int modtime);
void client_import_done();
void send_options(int argc, char *const *argv);
} // namespace client_impl

// ---- Connection routines (client.cpp) ----

// Flushes what is queued, then reads one line without its newline into a
// new string (*resultp; freed at once when resultp is NULL). Returns its
// length. End of file and errors are fatal.
int read_line(char **resultp);
// Reads between 1 and len bytes into buf (no flush); returns how many.
size_t try_read_from_server(char *buf, size_t len);
// Reads exactly len bytes into buf.
void read_from_server(char *buf, size_t len);
// Two stdio buffers over tofd and fromfd (one socket may be given twice;
// its reading side is then a dup). The reading buffer reaps child_pid
// when it is shut down.
void make_bufs_from_fds(int tofd, int fromfd, int child_pid, buffer **to_server_p,
                        buffer **from_server_p, int is_sock);
// Fills name for hostname and port; an unknown host ends the program.
// Returns the host entry (static storage of the resolver).
struct hostent *init_sockaddr(struct sockaddr_in *name, const char *hostname, unsigned int port);
// The ext and extssh methods: the remote shell (ZUB_RSH, default "remsh";
// ZUB_SSH, default "ssh") runs "$ZUB_SERVER server" (default "zub") on the
// root's host, as its user when one is given. A user or host beginning with
// "-" is fatal before anything runs.
void start_rsh_server(zubroot_t *root, buffer **to_server_p, buffer **from_server_p);
// The fork method: ZUB_SERVER (default program_path) with the argument
// "server", on two pipes.
void connect_to_forked_server(buffer **to_server_p, buffer **from_server_p);
// Walk procedure over variable_list: sends "Set key=value"; returns 0.
int send_variable_proc(Node *node, void *closure);
// A name that holds a newline cannot travel in a request line: fatal
// "cannot send `%s' to the server: its name contains a newline".
void check_sendable_name(const char *name);

// ---- File responses (client_files.cpp) ----

// The first half of every file and directory response: pathname is the
// directory line; reads the repository line, checks the path, makes and
// enters the directory, opens its entries (NULL under export), calls func
// there and closes the entries. The process stays in that directory.
void call_in_directory(char *pathname,
                       void (*func)(char *data, List *ent_list, char *short_pathname,
                                    char *filename),
                       char *data);
// Closes the entries that call_in_directory keeps open between responses
// for the same directory (the process is left in that directory). The
// response loop calls it before it returns.
void close_open_entries();
// Remembers that dir's journal grew while its entries were not open.
void note_journalled_parent(const std::string &dir);
// Folds those journals into their entries files.
void fold_journalled_parents();
// A size line's number; a sign, a blank, no digits or trailing bytes are fatal.
size_t strto_file_size(const char *s);
// Reads a size line and that many bytes into filename (messages: fullname).
void read_counted_file(char *filename, char *fullname);
// 1 when a response may touch pathname (relative, climbing only inside an
// argument that climbs), else 0.
int is_valid_client_path(const char *pathname);
// A new mode string ("u=rw,g=r,o=r"). Caller frees.
char *mode_to_string(mode_t mode);
// Sets filename's permissions from mode_string (less the umask when
// respect_umask); 0 or chmod's errno. Never follows a symbolic link.
int change_mode(const char *filename, const char *mode_string, int respect_umask);

// ---- Other responses (client_responses.cpp) ----

// Remembers dir for removal once the responses are done, when it is empty.
void add_prune_candidate(const char *dir);
// Removes the empty candidates, newest first, and forgets them all.
void process_prune_candidates();

// ---- GSS-API, the client's half (gssapi.cpp) ----

// The token dialogue on the connected socket sock, straight on the socket;
// 1 once the context is set up. Every failure is fatal.
int connect_to_gserver(zubroot_t *root, int sock, struct hostent *hostinfo);
// -a on a :gserver: connection, after compression: wraps both buffers of
// the connection with the context the dialogue set up.
void start_gssapi_wrapping();

// ---- The password server (login.cpp) ----

// Opens a TCP connection to root, runs the password dialogue and hands
// back the two buffers, or with verify_only closes them again. A refusal
// ends the program.
void connect_to_pserver(zubroot_t *root, buffer **to_server_p, buffer **from_server_p,
                        int verify_only, int do_gssapi);
// A scrambled password the login command remembers for the verification
// connection it opens, or NULL; the next authentication wipes and frees it.
extern char *zub_password;
// A new string with the scrambled password to send for current_parsed_root
// (its own, the remembered one, or the password file's), or NULL when none
// is known. Release with free_zub_password.
char *get_zub_password();
// Wipes and frees password (unless it is zub_password), then wipes, frees
// and clears zub_password. NULL is fine.
void free_zub_password(char *password);
enum password_entry_operation_t {
    password_entry_lookup = 0,
    password_entry_delete = 1,
    password_entry_add = 2
};
// Works on root's line of the password file: lookup returns a new string
// with the stored scrambled password (NULL when none; the caller wipes it
// with free_zub_password); delete removes the line and add replaces it by
// newpassword's (nothing under -n); both return NULL.
char *password_entry_operation(password_entry_operation_t operation, zubroot_t *root,
                               char *newpassword);
// A new string: ZUB_PASSFILE, else ~/.zubpass. Caller frees.
char *construct_zubpass_filename();

// ---- The response handlers, by file ----

// client_files.cpp
void handle_ok(char *args, int len);
void handle_error(char *args, int len);
void handle_valid_requests(char *args, int len);
void handle_checked_in(char *args, int len);
void handle_new_entry(char *args, int len);
void handle_checksum(char *args, int len);
void handle_copy_file(char *args, int len);
void handle_updated(char *args, int len);
void handle_created(char *args, int len);
void handle_update_existing(char *args, int len);
void handle_merged(char *args, int len);
void handle_patched(char *args, int len);
void handle_rcs_diff(char *args, int len);
void handle_mode(char *args, int len);
void handle_mod_time(char *args, int len);
// client_responses.cpp
void handle_removed(char *args, int len);
void handle_remove_entry(char *args, int len);
void handle_set_static_directory(char *args, int len);
void handle_clear_static_directory(char *args, int len);
void handle_set_sticky(char *args, int len);
void handle_clear_sticky(char *args, int len);
void handle_template(char *args, int len);
void handle_notified(char *args, int len);
void handle_module_expansion(char *args, int len);
void handle_wrapper_rcs_option(char *args, int len);
void handle_m(char *args, int len);
void handle_mbinary(char *args, int len);
void handle_e(char *args, int len);
void handle_f(char *args, int len);
void handle_mt(char *args, int len);
