#pragma once
// The scrambling of passwords that the client's password file and the
// password dialogue carry, and that the server undoes. It hides a password
// from a glance; it is not encryption.

// The byte substitution of method 'A'. Applied twice it gives every byte
// back, so one table both scrambles and descrambles. It keeps NUL, the
// control characters, the blank and DEL as they are, so a scrambled text is
// a C string of the same length that gains no newline or blank.
extern const unsigned char shifts[256];

// A new string: 'A', then each byte of str through the table. Caller frees.
char *scramble(const char *str);
// A new clear string from a scrambled one; a text without the leading 'A'
// is fatal "descramble: unknown scrambling method". Caller frees.
char *descramble(const char *str);
