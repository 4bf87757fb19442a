#pragma once
// The server side of the protocol as the rest of the program sees it.

#include "buffer.h"

extern int server_active;      // nonzero in a serving process and its command children
extern buffer *buf_to_net;     // towards the client (NULL until serving)
extern buffer *protocol;       // command child: counted packets towards the parent
extern buffer *saved_output;   // partial standard-output line
extern buffer *saved_outerr;   // partial standard-error line
extern int error_use_protocol; // errors go straight to the client as protocol lines
extern char *ZUB_Username;     // user authenticated by the password server, or NULL
extern int system_auth;        // SystemAuth configuration key [1]
extern char *server_dir;       // prefix of directory names in responses, or NULL

// 1 when the client announced the response name in Valid-responses.
int supported_response(const char *name);
// Exit-time clean-up of a serving process (flush, remove the temporary tree).
void server_cleanup(int sig);
// Runs the password-server authentication dialogue; returns only on success.
void pserver_authenticate_connection();
