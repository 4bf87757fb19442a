#pragma once
// Private to the server side of the protocol layer: the routines each
// server file provides to the others.
//   server.cpp        the hooks table, supported_response, the clean-up
//   server_hooks.cpp  the response hooks a command child writes through
// The rest of the program reaches the server only through server.h.

#include <sys/types.h>

#include "server.h"

struct buffer;
struct file_info;
struct vers_ts;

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
