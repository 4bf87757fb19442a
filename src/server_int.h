#pragma once
// Private to the server side of the protocol layer: the connection state and
// the routines each server file provides to the others.
//   server.cpp         start-up, the request loop, deferred errors, the
//                      response negotiation, the clean-up
//   server_dirs.cpp    Root, Directory and the temporary tree's checks
//   server_files.cpp   the file-state requests and the entries queue
//   server_args.cpp    arguments, options, notifications, module expansion
//   server_runner.cpp  the command runner, flow control, command requests
//   server_hooks.cpp   the response hooks a command child writes through
//   pserver.cpp        the password server's authentication and user switch
//   gssapi.cpp         GSS-API authentication and the wrapped stream (both
//                      ends: the client's half is declared in client_int.h)
// The rest of the program reaches the server only through server.h.

#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "server.h"

struct buffer;
struct file_info;
struct vers_ts;

// ---- Limits on what one client can make the server hold ----
// A request line longer than this, or queues (arguments, entries,
// notifications, one compressed file body) beyond theirs, end the
// connection as a failed allocation would.
inline constexpr size_t server_line_limit = size_t{1} << 20;
inline constexpr size_t server_queue_limit = size_t{64} << 20;

// ---- The connection (server.cpp) ----
extern buffer *buf_from_net;        // requests from the client
extern char *server_temp_dir;       // base of the tree (Max-dotdot lengthens it)
extern char *orig_server_temp_dir;  // the tree as made; the clean-up removes it
extern int dont_delete_temp;        // a command dumped core: keep the tree
extern int pending_error;           // errno of the first deferred error, or 0
extern char *pending_error_text;    // its response line without newline, or NULL

// 1 with a fresh pending_error_text of size bytes when nothing is pending;
// 0 when an error is pending already (the first one wins) or, after setting
// pending_error to ENOMEM, when the text cannot be had.
int alloc_pending(size_t size);
// The first deferred error: the line formatted from format (printf-style, a
// whole response line such as "E cannot open %s", no newline) and errnum
// (0: none). Does nothing when an error is pending already.
void set_pending(int errnum, const char *format, ...) __attribute__((format(printf, 2, 3)));
// "error  " and the system's text for status (or "unknown error %d").
void print_error(int status);
// Sends and clears the pending error; 1 when it sent something. Without a
// temporary tree the tree's error is pending again after every report.
int print_pending_error();
// 1 when an error is pending (the state requests then do nothing).
int error_pending();
// 1 (after making the tree's error pending when nothing else is) when the
// connection has no temporary tree: nothing may be written then.
int server_no_tree();
// Reads the next line of a request's body; the results of buf_read_line,
// and -2 also for a line longer than server_line_limit.
int server_read_line(char **line);
// Ends the connection as an allocation failure does: the two lines
// "E Fatal server error, aborting." and "error ENOMEM Virtual memory
// exhausted." towards the client, then the fatal exit.
[[noreturn]] void server_out_of_memory();
// Sends what is queued towards the client; block: wait until all is out.
void server_flush(int block);
// The command child's buffer towards the parent: its requests to flush
// standard output are sent only after something was written through it.
void note_protocol_writes(buffer *buf);

// ---- Root and the temporary tree (server_dirs.cpp) ----
extern char *dir_name;           // full path of the current directory, or NULL
extern int max_dotdot_limit;     // leading ".." levels a client path may climb
extern char *Pserver_Repos;      // the password handshake's repository, or NULL
// 0, or the errno of the first mkdir that failed (EEXIST of the last
// component is returned, and callers accept it).
int mkdir_p(const char *path);
// Gives dir (below base_dir) and every level up to base_dir a ZUB directory.
int create_adm_p(const char *base_dir, const char *dir);
// 1 (with the pending error set) when repository is not within the root.
int outside_root(const char *repository);
// 1 (with outside_dir's pending error set) when name is not a plain name of
// the current directory: a "/", or empty, ".", ".." or ZUB.
int outside_dir(const char *name);
// The client's name of the directory full (a path below server_temp_dir):
// "." for the base itself. Points into full.
const char *client_dir_name(const char *full);
void serve_root(char *arg);
void serve_repository(char *arg);
void serve_directory(char *arg);
void serve_max_dotdot(char *arg);
void serve_static_directory(char *arg);
void serve_sticky(char *arg);
// The command child's check of a file argument (fatal when it fails);
// server.h's server_pathname_check forwards here.
namespace server_impl {
void server_pathname_check(const char *path);
}

// ---- The file-state requests (server_files.cpp) ----
// Appends the queued entry lines, newest first, to ZUB/Entries here.
void server_write_entries();
void serve_entry(char *arg);
void serve_kopt(char *arg);
void serve_checkin_time(char *arg);
void serve_modified(char *arg);
void serve_is_modified(char *arg);
void serve_enable_unchanged(char *arg);
void serve_unchanged(char *arg);

// ---- Arguments, options and notifications (server_args.cpp) ----
extern char **argument_vector;   // [0] is "<program> server"
extern int argument_count;       // used elements (1: no argument)
extern int argument_vector_size; // allocated elements
// Frees the arguments from element 1 on; argument_count becomes 1.
void free_arguments();
// Carries out the queued notifications: 0, 1 when one could not be
// recorded, or -1 when a directory of one could not be entered (it and the
// rest stay queued).
int server_notify();
void serve_notify(char *arg);
void serve_questionable(char *arg);
void serve_argument(char *arg);
void serve_argumentx(char *arg);
void serve_global_option(char *arg);
void serve_gzip_stream(char *arg);
void serve_wrapper_sendme_rcs_options(char *arg);
void serve_set(char *arg);
void serve_expand_modules(char *arg);
void serve_ignore(char *arg);
void serve_gzip_contents(char *arg);

// ---- The command runner (server_runner.cpp) ----
extern pid_t command_pid; // the running command child, or -1
// Ends the running command child and waits for it, so that its own clean-up
// (temporaries, locks) is done before the server goes.
void stop_command_child();
// Runs one command in a child and answers "ok" or "error".
void do_zub_command(const char *cmd_name, int (*command)(int argc, char **argv));
// 1 when the connection's user may run the command.
int check_command_legal_p(const char *cmd_name);
// The command child's side of flow control; server.h's server_pause_check
// forwards here.
namespace server_impl {
void server_pause_check();
}
int set_nonblock_fd(int fd);
int set_block_fd(int fd);
// Memory-error callbacks of the parent's buffers and of the child's.
void outbuf_memory_error(buffer *buf);
void input_memory_error(buffer *buf);
void protocol_memory_error(buffer *buf);
// The driver's pieces the runner uses (set_server_driver in server.h).
extern const server_driver *driver_entries;
void serve_noop(char *arg);
void serve_init(char *arg);
void serve_co(char *arg);
void serve_export(char *arg);
void serve_ci(char *arg);
void serve_update(char *arg);
void serve_diff(char *arg);
void serve_log(char *arg);
void serve_rlog(char *arg);
void serve_add(char *arg);
void serve_remove(char *arg);
void serve_status(char *arg);
void serve_rdiff(char *arg);
void serve_tag(char *arg);
void serve_rtag(char *arg);
void serve_import(char *arg);
void serve_admin(char *arg);
void serve_history(char *arg);
void serve_release(char *arg);
void serve_watch_on(char *arg);
void serve_watch_off(char *arg);
void serve_watch_add(char *arg);
void serve_watch_remove(char *arg);
void serve_watchers(char *arg);
void serve_editors(char *arg);
void serve_annotate(char *arg);
void serve_rannotate(char *arg);
void serve_version(char *arg);

// ---- The connection's other requests (server.cpp) ----
void serve_valid_responses(char *arg);
void serve_valid_requests(char *arg);

// ---- The password server (pserver.cpp) ----
// The system user to become for username's password, or NULL when it is
// wrong; sets ZUB_Username on success. Refusals that need no password end
// the process after their reply.
char *check_password(char *username, char *password, char *repository);
// The lookup in ZUBROOT/passwd: 0 no line for the user (or no file), 1 right
// password (*host_user_ptr: new string, the system user), 2 wrong password
// or a file that exists but cannot be read (reported).
int check_repository_password(char *username, char *password, char *repository,
                              char **host_user_ptr);
// Makes the process run as the system user username; every failure replies
// and ends the process. zub_username names the account in the system log.
void switch_to_user(const char *zub_username, const char *username);

// ---- GSS-API (gssapi.cpp) ----
// The server's half of the token dialogue on descriptors 0 and 1, after
// "BEGIN GSSAPI REQUEST"; returns only once authenticated and switched.
void gserver_authenticate_connection();
// Gssapi-authenticate: wraps both connection buffers, once.
void serve_gssapi_authenticate(char *arg);

// ---- The response hooks (server_hooks.cpp) ----
// The functions of server.h forward here through server_protocol_hooks.
// Each writes into the command child's protocol buffer and, where a
// response is complete, sends what is queued as one counted packet. A
// name holding a newline cannot travel in a response line: such a file or
// directory is refused with a non-fatal error and nothing is queued for it.
namespace server_impl {
// Remembers the entry line the next file response carries.
void server_register(const char *name, const char *version, const char *timestamp,
                     const char *options, const char *tag, const char *date,
                     const char *conflict);
// The next file response removes name (and its working file, unless
// server_scratch_entry_only follows).
void server_scratch(const char *name);
void server_scratch_entry_only();
// Sends the file (Updated, Created, Update-existing, Merged, Patched,
// Rcs-diff) or the pending removal. filebuf, when given, holds the
// contents (its blocks move into the response; the caller still frees
// the record) and mode must be given; otherwise the working file is read
// without following a link, and mode -1 takes its own.
void server_updated(file_info *finfo, vers_ts *vers, server_updated_arg4 updated, mode_t mode,
                    unsigned char *checksum, buffer *filebuf);
// Checked-in (with Mode) or, for a scratched file, Remove-entry.
void server_checked_in(const char *file, const char *update_dir, const char *repository);
// Checked-in for SERVER_UPDATED, else New-entry when the client has it.
void server_update_entries(const char *file, const char *update_dir, const char *repository,
                           server_updated_arg4 updated);
// Queues Copy-file (newfile: a name in the same directory) for the next packet.
void server_copy_file(const char *file, const char *update_dir, const char *repository,
                      const char *newfile);
// Queues Mod-time of vers_ts->vn_rcs for the next file response.
void server_modtime(file_info *finfo, vers_ts *vers_ts);
// 1 when the client takes edit scripts (Rcs-diff).
int server_use_rcs_diff();
// Set-static-directory (also under -n) and Clear-static-directory.
void server_set_entstat(const char *update_dir, const char *repository);
void server_clear_entstat(const char *update_dir, const char *repository);
// Set-sticky with a T, N or D line, or Clear-sticky without tag and date.
void server_set_sticky(const char *update_dir, const char *repository, const char *tag,
                       const char *date, int nonbranch);
// Template for each rcsinfo line that applies to repository; a template
// that cannot be read whole sends nothing.
void server_template(const char *update_dir, const char *repository);
} // namespace server_impl
