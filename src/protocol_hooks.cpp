// The server hooks and client operations as the layers below the protocol
// call them: each forwards to what the driver installed.

#include "protocol_hooks.h"
#include "client.h"
#include "error.h"

namespace {

// Both pointers are statics, so they start as null, and only set_protocol_hooks writes them. They
// borrow the tables; nothing here copies or frees one.
const server_hooks *serving;
const client_hooks *remote;

// error with a first argument of 1 is the fatal form. The error_exit after it keeps the
// [[noreturn]] promise on its own, and srv and cli rely on that promise: they dereference the
// table pointer straight after the test.
[[noreturn]] void not_linked(const char *name)
{
    error(1, 0, "internal error: %s reached, but no protocol is linked", name);
    error_exit();
}

// name is the __func__ of the forwarder, so the fatal message tells which operation was reached.
// Only the table pointer is tested, not the member called through it; an installed table must
// therefore fill in every operation that can be reached.
const server_hooks &srv(const char *name)
{
    if (serving == nullptr)
        not_linked(name);
    return *serving;
}

// Tested apart from the server's table, so a process that installed only one side still stops with
// a message when it reaches an operation of the other.
const client_hooks &cli(const char *name)
{
    if (remote == nullptr)
        not_linked(name);
    return *remote;
}

} // namespace

// The two sides may come in separate calls: (&s, nullptr) followed by (nullptr, &c) leaves both
// installed. A later table replaces the earlier one of its side, and no call brings a side back to
// null.
void set_protocol_hooks(const server_hooks *server, const client_hooks *client)
{
    if (server)
        serving = server;
    if (client)
        remote = client;
}

// After the dot the name means the table's member, not this function, so the call does not
// recurse. __func__ has to be written in each forwarder itself, since inside a shared helper it
// would name the helper. A new operation needs a member in the hook struct, a forwarder here and
// an entry in the installed table.
void server_register(const char *name, const char *version, const char *timestamp,
                     const char *options, const char *tag, const char *date, const char *conflict)
{
    srv(__func__).server_register(name, version, timestamp, options, tag, date, conflict);
}
void server_scratch(const char *name) { srv(__func__).server_scratch(name); }
void server_set_sticky(const char *update_dir, const char *repository, const char *tag,
                       const char *date, int nonbranch)
{
    srv(__func__).server_set_sticky(update_dir, repository, tag, date, nonbranch);
}
void server_template(const char *update_dir, const char *repository)
{
    srv(__func__).server_template(update_dir, repository);
}
void server_update_entries(const char *file, const char *update_dir, const char *repository,
                           server_updated_arg4 updated)
{
    srv(__func__).server_update_entries(file, update_dir, repository, updated);
}
void server_modtime(file_info *finfo, vers_ts *vers) { srv(__func__).server_modtime(finfo, vers); }
void server_set_entstat(const char *update_dir, const char *repository)
{
    srv(__func__).server_set_entstat(update_dir, repository);
}
void server_pathname_check(const char *path) { srv(__func__).server_pathname_check(path); }
void server_pause_check() { srv(__func__).server_pause_check(); }
void server_updated(file_info *finfo, vers_ts *vers, server_updated_arg4 updated, mode_t mode,
                    unsigned char *checksum, buffer *filebuf)
{
    srv(__func__).server_updated(finfo, vers, updated, mode, checksum, filebuf);
}
void server_clear_entstat(const char *update_dir, const char *repository)
{
    srv(__func__).server_clear_entstat(update_dir, repository);
}
void server_scratch_entry_only() { srv(__func__).server_scratch_entry_only(); }
// The result is handed back as the hook gave it; no default stands in for it when no table is
// installed, as srv does not return then.
int server_use_rcs_diff() { return srv(__func__).server_use_rcs_diff(); }
void server_checked_in(const char *file, const char *update_dir, const char *repository)
{
    srv(__func__).server_checked_in(file, update_dir, repository);
}
void server_copy_file(const char *file, const char *update_dir, const char *repository,
                      const char *newfile)
{
    srv(__func__).server_copy_file(file, update_dir, repository, newfile);
}


void start_server() { cli(__func__).start_server(); }
int supported_request(const char *name) { return cli(__func__).supported_request(name); }
void send_to_server(const char *data, size_t len) { cli(__func__).send_to_server(data, len); }
void send_arg(const char *text) { cli(__func__).send_arg(text); }
// Has no member in client_hooks: it is built on send_arg, once per pair whose condition holds, in
// list order. {{true, "-l"}, {false, "-R"}} sends just "-l". When no condition holds, no hook is
// reached, so such a call passes even without a client table.
void send_flags(std::initializer_list<std::pair<bool, const char *>> flags)
{
    for (const auto &[on, flag] : flags)
        if (on)
            send_arg(flag);
}
void option_with_arg(const char *option, const char *arg)
{
    cli(__func__).option_with_arg(option, arg);
}
void client_senddate(const char *date) { cli(__func__).client_senddate(date); }
void send_file_names(int argc, char **argv, unsigned int flags)
{
    cli(__func__).send_file_names(argc, argv, flags);
}
void send_files(int argc, char **argv, int local, int aflag, unsigned int flags)
{
    cli(__func__).send_files(argc, argv, local, aflag, flags);
}
void send_init_command() { cli(__func__).send_init_command(); }
void client_notify(const char *repository, const char *update_dir, const char *filename,
                   int notif_type, const char *val)
{
    cli(__func__).client_notify(repository, update_dir, filename, notif_type, val);
}
int get_server_responses() { return cli(__func__).get_server_responses(); }
int get_responses_and_close() { return cli(__func__).get_responses_and_close(); }
void client_expand_modules(int argc, char **argv, int local)
{
    cli(__func__).client_expand_modules(argc, argv, local);
}
void client_send_expansions(int local, char *where, int build_dirs)
{
    cli(__func__).client_send_expansions(local, where, build_dirs);
}
void client_nonexpanded_setup() { cli(__func__).client_nonexpanded_setup(); }
void send_a_repository(const char *dir, const char *repository, const char *update_dir)
{
    cli(__func__).send_a_repository(dir, repository, update_dir);
}
void client_import_setup(const char *repository)
{
    cli(__func__).client_import_setup(repository);
}
int client_process_import_file(const char *message, const char *vfile, const char *vtag,
                               int targc, char **targv, const char *repository, int binary,
                               int modtime)
{
    return cli(__func__).client_process_import_file(message, vfile, vtag, targc, targv,
                                                    repository, binary, modtime);
}
void client_import_done() { cli(__func__).client_import_done(); }
void send_options(int argc, char *const *argv) { cli(__func__).send_options(argc, argv); }
