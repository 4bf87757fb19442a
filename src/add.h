#pragma once
// The add command: schedules new files for the next commit, brings back
// files scheduled for removal or dead in the repository, and creates
// directories in the repository at once. The command entry add() is
// declared with the command table in zub.h.

#include "hash.h"
#include "records.h"

// Adds the directory finfo->file, a direct subdirectory of the current
// directory, to the repository below finfo->repository (the parent's
// repository directory), gives it a ZUB directory (not while serving),
// and records it in finfo->entries (the parent's entries). Messages name
// finfo->fullname. 0 when done or already there, 1 after a refusal.
int add_directory(struct file_info *finfo);

// Writes user's ZUB/user,t (the creation message, empty without one) and
// registers the "0" entry with options and tag in entries. Nothing under
// -n. repository is not used. Returns 0; write failures are fatal.
int build_entry(const char *repository, const char *user, const char *options,
                const char *message, List *entries, const char *tag);
