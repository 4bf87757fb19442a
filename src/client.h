#pragma once
// The client side of the protocol as the rest of the program sees it.

#include "hash.h"
#include "root.h"

extern int server_started;        // a connection to a server is open
extern List *dirs_sent_to_server; // directories sent in the current pass
extern int zubencrypt;            // -x
extern int zubauthenticate;       // -a

// Opens the connection for current_parsed_root and starts the protocol.
void start_server();
// 1 when the server announced the request name.
int supported_request(const char *name);
// Queues len bytes (0: strlen) towards the server.
void send_to_server(const char *data, size_t len);
// Reads responses until "ok" or "error", then closes the connection.
int get_responses_and_close();
