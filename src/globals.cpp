// The process-wide state of a run, with its defaults.

#include "globals.h"

// Gives storage to the globals the other layers share; those without an initializer start as zero
// or null.
char *program_path;
char *program_name;
const char *zub_cmd_name;
char *Tmpdir;
char *Editor;
int zubwrite = 1;
int use_zubrc = 1;
int quiet, really_quiet, trace, noexec, logoff;
// Octal; as a umask it clears only the write bit for others, so 0777 becomes 0775.
mode_t zubumask = 002;
int gzip_level;
hashlist *root_directories;
char *CurDir;
char hostname[256];
int use_editor = 1;
int top_level_admin;
int server_started;
int zubencrypt;
int zubauthenticate;
hashlist *dirs_sent_to_server;
int client_prune_dirs;
char **failed_patches;
int failed_patches_count;
char *toplevel_wd;
int file_gzip_level;
