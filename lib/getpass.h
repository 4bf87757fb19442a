#pragma once
// Reading a password at the terminal, without echo.

// Writes prompt and reads one line from /dev/tty (else standard input, with
// the prompt on standard error), echo off when the input is a terminal.
// Returns the line without its newline in a static buffer that the next call
// overwrites, or NULL when nothing could be read.
char *zub_getpass(const char *prompt);
