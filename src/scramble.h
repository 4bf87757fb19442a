#pragma once
// The scrambling of passwords that the client's password file and the
// password dialogue carry, and that the server undoes. It hides a password
// from a glance; it is not encryption.

// A new string: 'A', then each byte of str through the table. Caller frees.
char *scramble(const char *str);
// A new clear string from a scrambled one; a text without the leading 'A'
// is fatal "descramble: unknown scrambling method". Caller frees.
char *descramble(const char *str);
