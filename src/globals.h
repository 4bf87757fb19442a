#pragma once
// The process-wide state of a run: set by the command driver from the
// environment, the start-up file and the global options, and read by every
// layer. Defined in globals.cpp so that the layers below the driver link
// without it.

#include <sys/types.h>

struct hashlist;

extern char *program_path;      // copy of argv[0]
extern char *program_name;      // last component of argv[0]; first word of every message
extern const char *zub_cmd_name; // the command being run (its full name once looked up)
extern char *Tmpdir;            // directory for temporary files ["/tmp"]
extern char *Editor;            // the log-message editor ["vi"]
extern int zubwrite;            // checked-out files writable [1]
extern int use_zubrc;           // read ~/.zubrc [1]
extern int quiet, really_quiet, trace, noexec, logoff;
extern mode_t zubumask;         // repository umask [002]
extern int gzip_level;          // -z level, 0 to 9
extern hashlist *root_directories; // roots still to visit (data NULL once visited)
extern char *CurDir;            // the directory the command started in
extern char hostname[256];
extern int use_editor;          // 0 once a command took its log message from the command line
extern int top_level_admin;     // the TopLevelAdmin configuration key
extern int server_started;      // client: a connection to a server is open
extern int zubencrypt;          // -x: encrypt the connection
extern int zubauthenticate;     // -a: authenticate the connection
extern hashlist *dirs_sent_to_server; // client: directories sent in the current pass
// Client state that update and checkout set and the responses read.
extern int client_prune_dirs;     // remove empty directories once the responses are done
extern char **failed_patches;     // files whose patch could not be applied, to refetch
extern int failed_patches_count;
extern char *toplevel_wd;         // the directory the client started in, or NULL
// Server state: the level the client asked file contents to be compressed at.
extern int file_gzip_level;
