#pragma once
// The release command: checks that working directories hold no
// uncommitted changes, asks, cancels the user's edits, records the release
// in the history and, with -d, deletes the directories. The command entry
// release() is declared with the command table in zub.h.

// What release does in a serving process: a history record of type 'F' for
// each of argv[1..argc-1]. Returns 0.
int release_server(int argc, char **argv);
