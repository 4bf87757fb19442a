#pragma once
// The repository directory of working directories that have none of their own.

// Newly allocated path of the Emptydir directory of the current root's
// ZUBROOT, created (mode 0777 under zubumask) when missing; failing to create
// it is fatal. Caller frees.
char *emptydir_name();
