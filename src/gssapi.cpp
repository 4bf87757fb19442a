// GSS-API: the token dialogue that authenticates a :gserver: connection, on
// both ends, and the integrity wrapping of the protocol stream under -a.

#include "client_int.h"
#include "server_int.h"
#include "error.h"
#include "globals.h"
#include "root.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_generic.h>
#include <krb5.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- The wrap translations over the packet buffer ----

// What a wrap token may add to the data it carries.
constexpr size_t WRAP_SLACK = 100;
// Tokens of the dialogue up to this length; the first two bytes of a
// longer "length" are the start of a text line.
constexpr int TOKEN_LIMIT = 1024;
// The longest host name the client's service name takes.
constexpr size_t HOSTNAME_LIMIT = 1019;

struct zub_gssapi_wrap_data {
    gss_ctx_id_t gcontext;
};

// The size bytes at data as GSS-API input (which it does not change).
gss_buffer_desc gss_input(const char *data, int size)
{
    return gss_buffer_desc{static_cast<size_t>(size), const_cast<char *>(data)};
}

int zub_gssapi_wrap_input(void *fnclosure, const char *input, char *output, int size)
{
    auto *gd = static_cast<zub_gssapi_wrap_data *>(fnclosure);
    gss_buffer_desc inbuf = gss_input(input, size);
    gss_buffer_desc outbuf{0, nullptr};
    OM_uint32 stat_min;
    int conf;
    gss_qop_t qop;
    if (gss_unwrap(&stat_min, gd->gcontext, &inbuf, &outbuf, &conf, &qop) != GSS_S_COMPLETE)
        error(1, 0, "gss_unwrap failed");
    if (outbuf.length > static_cast<size_t>(size))
        abort();
    memcpy(output, outbuf.value, outbuf.length);
    gss_release_buffer(&stat_min, &outbuf);
    return 0;
}

int zub_gssapi_wrap_output(void *fnclosure, const char *input, char *output, int size,
                           int *translated)
{
    auto *gd = static_cast<zub_gssapi_wrap_data *>(fnclosure);
    gss_buffer_desc inbuf = gss_input(input, size);
    gss_buffer_desc outbuf{0, nullptr};
    OM_uint32 stat_min;
    int conf;
    // Integrity only: the stream is checked, not hidden.
    if (gss_wrap(&stat_min, gd->gcontext, 0, GSS_C_QOP_DEFAULT, &inbuf, &conf, &outbuf) !=
        GSS_S_COMPLETE)
        error(1, 0, "gss_wrap failed");
    if (outbuf.length > static_cast<size_t>(size) + WRAP_SLACK)
        abort();
    memcpy(output, outbuf.value, outbuf.length);
    *translated = static_cast<int>(outbuf.length);
    gss_release_buffer(&stat_min, &outbuf);
    return 0;
}

// A packet buffer around buf that wraps (input 0) or unwraps (input 1)
// with the context in gd, which outlives every buffer made with it.
buffer *zub_gssapi_wrap_buffer_initialize(buffer *buf, int input, zub_gssapi_wrap_data *gd,
                                          void (*memory_error)(buffer *))
{
    return packetizing_buffer_initialize(buf, input ? zub_gssapi_wrap_input : nullptr,
                                         input ? nullptr : zub_gssapi_wrap_output, gd,
                                         memory_error);
}

// The first text GSS-API has for status (of type GSS_C_GSS_CODE or
// GSS_C_MECH_CODE).
std::string status_text(OM_uint32 status, int type)
{
    OM_uint32 msg_ctx = 0, stat_min;
    gss_buffer_desc msg{0, nullptr};
    gss_display_status(&stat_min, status, type, GSS_C_NULL_OID, &msg_ctx, &msg);
    std::string text(static_cast<const char *>(msg.value ? msg.value : ""), msg.length);
    gss_release_buffer(&stat_min, &msg);
    return text;
}

// Two bytes, most significant first.
void put_len16(unsigned char *p, size_t n)
{
    p[0] = static_cast<unsigned char>((n >> 8) & 0xff);
    p[1] = static_cast<unsigned char>(n & 0xff);
}

int get_len16(const unsigned char *p)
{
    return p[0] * 256 + p[1];
}

// ---- The client's half ----

// The client's context, set by the dialogue and used to wrap; it is the
// translations' closure, so it lives to the end of the process.
zub_gssapi_wrap_data client_wrap = {GSS_C_NO_CONTEXT};

const char *server_host()
{
    return current_parsed_root && current_parsed_root->hostname ? current_parsed_root->hostname
                                                                : "";
}

// Receives exactly need bytes; end of file or an error is fatal.
void recv_bytes(int sock, char *buf, int need)
{
    while (need > 0) {
        ssize_t got = recv(sock, buf, static_cast<size_t>(need), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            error(1, 0, "recv() from server %s: %s", server_host(),
                  got == 0 ? "EOF" : strerror(errno));
        buf += got;
        need -= static_cast<int>(got);
    }
}

void send_all(int sock, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = send(sock, p, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error(1, 0, "cannot send: %s", strerror(errno));
        p += n;
        len -= static_cast<size_t>(n);
    }
}

// The server answered with a text line instead of a token, whose first two
// bytes are in head: read the rest of the line and end with it.
[[noreturn]] void fail_with_server_text(zubroot_t *root, int sock, const unsigned char *head)
{
    char text[TOKEN_LIMIT];
    size_t have = 2;
    memcpy(text, head, 2);
    bool newline = memchr(text, '\n', have) != nullptr;
    while (!newline && have < sizeof text - 1) {
        ssize_t got = recv(sock, text + have, sizeof text - 1 - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error(1, 0, "recv() from server %s: %s", root->hostname, strerror(errno));
        if (got == 0)
            break;
        newline = memchr(text + have, '\n', static_cast<size_t>(got)) != nullptr;
        have += static_cast<size_t>(got);
    }
    text[have] = '\0';
    // Only the first line is the server's message.
    if (char *nl = strchr(text, '\n'))
        *nl = '\0';
    error(1, 0, "error from server %s: %s", root->hostname, text);
    error_exit();
}

// Sends token and reads the server's reply token into reply.
void exchange_tokens(zubroot_t *root, int sock, const gss_buffer_desc &token,
                     std::vector<char> &reply)
{
    unsigned char len[2];
    put_len16(len, token.length);
    send_all(sock, len, sizeof len);
    send_all(sock, token.value, token.length);

    recv_bytes(sock, reinterpret_cast<char *>(len), 2);
    int n = get_len16(len);
    if (n > TOKEN_LIMIT)
        fail_with_server_text(root, sock, len);
    reply.resize(static_cast<size_t>(n));
    if (n > 0)
        recv_bytes(sock, reply.data(), n);
}

// ---- The server's half ----

// The server's context, set by its dialogue, and whether the connection's
// buffers wrap with it.
zub_gssapi_wrap_data server_wrap = {GSS_C_NO_CONTEXT};
int zub_gssapi_wrapping;
// 1 once the dialogue authenticated this connection.
int gssapi_authenticated;
// The connection's buffers beneath the wrappers: they serve the whole
// process, and a command child drops only its copies of the wrappers. Kept
// here, and to the very end (no destructor), so that they stay reachable.
[[gnu::used]] buffer *wrapped_connection[2];

gss_cred_id_t acquire_server_credentials()
{
    char hostname[257];
    if (gethostname(hostname, sizeof hostname - 1) < 0)
        error(1, errno, "can't get canonical hostname");
    hostname[sizeof hostname - 1] = '\0';
    struct hostent *hp = gethostbyname(hostname);
    if (hp == nullptr)
        error(1, 0, "can't get canonical hostname");
    std::string service = std::string("zub@") + hp->h_name;

    gss_buffer_desc tok{service.size(), service.data()};
    OM_uint32 stat_min;
    gss_name_t server_name;
    if (gss_import_name(&stat_min, &tok, GSS_C_NT_HOSTBASED_SERVICE, &server_name) !=
        GSS_S_COMPLETE)
        error(1, 0, "could not import GSSAPI service name %s", service.c_str());
    gss_cred_id_t creds;
    OM_uint32 major = gss_acquire_cred(&stat_min, server_name, 0, GSS_C_NULL_OID_SET,
                                       GSS_C_ACCEPT, &creds, nullptr, nullptr);
    gss_release_name(&stat_min, &server_name);
    if (major != GSS_S_COMPLETE)
        error(1, 0, "could not acquire GSSAPI server credentials");
    return creds;
}

// Reads the client's one token from standard input.
std::vector<char> read_client_token()
{
    unsigned char len[2];
    if (fread(len, 1, 2, stdin) != 2)
        error(1, errno, "read of length failed");
    int n = get_len16(len);
    std::vector<char> token(static_cast<size_t>(n > TOKEN_LIMIT ? n : TOKEN_LIMIT));
    if (n > 0 && fread(token.data(), 1, static_cast<size_t>(n), stdin) != static_cast<size_t>(n))
        error(1, errno, "read of data failed");
    token.resize(static_cast<size_t>(n));
    return token;
}

// The local user the Kerberos 5 library maps client to, when it lets that
// principal in; every failure is "access denied".
std::string map_to_local_user(gss_name_t client)
{
    OM_uint32 stat_min;
    gss_buffer_desc desc{0, nullptr};
    if (gss_display_name(&stat_min, client, &desc, nullptr) != GSS_S_COMPLETE)
        error(1, 0, "access denied");
    std::string name(static_cast<const char *>(desc.value), desc.length);
    gss_release_buffer(&stat_min, &desc);

    krb5_context kc;
    if (krb5_init_context(&kc) != 0)
        error(1, 0, "access denied");
    krb5_principal p;
    if (krb5_parse_name(kc, name.c_str(), &p) != 0) {
        krb5_free_context(kc);
        error(1, 0, "access denied");
    }
    char buf[1024 + 1];
    bool ok = krb5_aname_to_localname(kc, p, 1024, buf) == 0;
    if (ok) {
        buf[1024] = '\0';
        ok = buf[0] != '\0' && krb5_kuserok(kc, p, buf);
    }
    krb5_free_principal(kc, p);
    krb5_free_context(kc);
    if (!ok)
        error(1, 0, "access denied");
    return buf;
}

void write_reply_token(const gss_buffer_desc &token)
{
    unsigned char len[2];
    put_len16(len, token.length);
    if (fwrite(len, 1, 2, stdout) != 2 ||
        fwrite(token.value, 1, token.length, stdout) != token.length)
        error(1, errno, "fwrite failed");
}

} // namespace

// ---- The client's half ----

int connect_to_gserver(zubroot_t *root, int sock, struct hostent *hostinfo)
{
    static const char begin[] = "BEGIN GSSAPI REQUEST\n";
    send_all(sock, begin, sizeof begin - 1);

    if (strlen(hostinfo->h_name) > HOSTNAME_LIMIT)
        error(1, 0, "Internal error: hostname exceeds length of buffer");
    std::string service = std::string("zub@") + hostinfo->h_name;
    gss_buffer_desc namebuf{service.size(), service.data()};
    OM_uint32 stat_min;
    gss_name_t server_name = GSS_C_NO_NAME;
    // A name that does not import fails the context set-up just below.
    gss_import_name(&stat_min, &namebuf, GSS_C_NT_HOSTBASED_SERVICE, &server_name);

    client_wrap.gcontext = GSS_C_NO_CONTEXT;
    std::vector<char> reply;
    bool have_reply = false;
    OM_uint32 major;
    do {
        gss_buffer_desc in{reply.size(), reply.data()};
        gss_buffer_desc out{0, nullptr};
        OM_uint32 ret_flags;
        major = gss_init_sec_context(&stat_min, GSS_C_NO_CREDENTIAL, &client_wrap.gcontext,
                                     server_name, GSS_C_NULL_OID,
                                     GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG, 0,
                                     GSS_C_NO_CHANNEL_BINDINGS,
                                     have_reply ? &in : GSS_C_NO_BUFFER, nullptr, &out,
                                     &ret_flags, nullptr);
        if (major != GSS_S_COMPLETE && major != GSS_S_CONTINUE_NEEDED) {
            error(0, 0, "GSSAPI authentication failed: %s",
                  status_text(major, GSS_C_GSS_CODE).c_str());
            error(1, 0, "GSSAPI authentication failed: %s",
                  status_text(stat_min, GSS_C_MECH_CODE).c_str());
        }
        if (out.length != 0) {
            exchange_tokens(root, sock, out, reply);
            gss_release_buffer(&stat_min, &out);
        } else {
            reply.clear();
        }
        have_reply = true;
    } while (major == GSS_S_CONTINUE_NEEDED);
    gss_release_name(&stat_min, &server_name);
    return 1;
}

void start_gssapi_wrapping()
{
    to_server = zub_gssapi_wrap_buffer_initialize(to_server, 0, &client_wrap, nullptr);
    from_server = zub_gssapi_wrap_buffer_initialize(from_server, 1, &client_wrap, nullptr);
}

// ---- The server's half ----

void gserver_authenticate_connection()
{
    gss_cred_id_t creds = acquire_server_credentials();
    std::vector<char> token = read_client_token();

    gss_buffer_desc tok_in{token.size(), token.data()};
    gss_buffer_desc tok_out{0, nullptr};
    gss_name_t client_name = GSS_C_NO_NAME;
    gss_OID mechid;
    OM_uint32 stat_min, ret_flags;
    server_wrap.gcontext = GSS_C_NO_CONTEXT;
    // One token and no more: a mechanism that needs a second round fails.
    OM_uint32 major = gss_accept_sec_context(&stat_min, &server_wrap.gcontext, creds, &tok_in,
                                             GSS_C_NO_CHANNEL_BINDINGS, &client_name, &mechid,
                                             &tok_out, &ret_flags, nullptr, nullptr);
    gss_release_cred(&stat_min, &creds);
    if (major != GSS_S_COMPLETE)
        error(1, 0, "could not verify credentials");

    std::string localname = map_to_local_user(client_name);
    gss_release_name(&stat_min, &client_name);

    if (tok_out.length != 0) {
        write_reply_token(tok_out);
        gss_release_buffer(&stat_min, &tok_out);
    }

    switch_to_user("GSSAPI", localname.c_str());
    gssapi_authenticated = 1;

    printf("I LOVE YOU\n");
    fflush(stdout);
}

void serve_gssapi_authenticate(char *)
{
    if (zub_gssapi_wrapping)
        return;
    // Without the dialogue there is no context: wrapping would make every
    // later write fail, the report of that failure too.
    if (!gssapi_authenticated) {
        set_pending(0, "E Protocol error: Gssapi-authenticate on a connection not authenticated by GSS-API");
        return;
    }
    wrapped_connection[0] = buf_to_net;
    wrapped_connection[1] = buf_from_net;
    buf_to_net = zub_gssapi_wrap_buffer_initialize(buf_to_net, 0, &server_wrap,
                                                   buf_to_net->memory_error);
    buf_from_net = zub_gssapi_wrap_buffer_initialize(buf_from_net, 1, &server_wrap,
                                                     buf_from_net->memory_error);
    zub_gssapi_wrapping = 1;
}
