// The protocol's requests, in the order both ends use: Valid-requests
// lists them so, and a request line is matched against them so. The
// server's handlers are placeholders until the server is built; the
// client reads only the names and flags.

#include "client_int.h"
#include "error.h"

namespace {

// Binds each request name of the client/server protocol to a handler and a set of flags. Whoever
// reads the table finds a row by its name and goes by the flags or calls the handler. Here each
// handler ignores its argument and ends in not_served, which reports the handler's name as an
// internal error and ends the program, so none returns to its caller or changes any state of the
// protocol. Only the table can be reached from outside, as the handlers sit in an unnamed
// namespace.
[[noreturn]] void not_served(const char *name)
{
    // The name is the handler's, not the request's: a call through the row "update-patches" is
    // reported as serve_ignore.
    error(1, 0, "internal error: %s reached, but this build serves nothing", name);
    // Keeps the [[noreturn]] promise even if the compiler cannot tell that error with a first
    // argument of 1 does not come back; running off the end of such a function would be undefined
    // behaviour.
    error_exit();
}

// The handlers share one signature so that their addresses fit the table's handler column. Each
// passes its own name as a literal, which has to be changed by hand when a handler is renamed. A
// new handler must stand above the table and needs a row there, or nothing can call it.
void serve_root(char *) { not_served("serve_root"); }
void serve_valid_responses(char *) { not_served("serve_valid_responses"); }
void serve_valid_requests(char *) { not_served("serve_valid_requests"); }
void serve_repository(char *) { not_served("serve_repository"); }
void serve_directory(char *) { not_served("serve_directory"); }
void serve_max_dotdot(char *) { not_served("serve_max_dotdot"); }
void serve_static_directory(char *) { not_served("serve_static_directory"); }
void serve_sticky(char *) { not_served("serve_sticky"); }
void serve_entry(char *) { not_served("serve_entry"); }
void serve_kopt(char *) { not_served("serve_kopt"); }
void serve_checkin_time(char *) { not_served("serve_checkin_time"); }
void serve_modified(char *) { not_served("serve_modified"); }
void serve_is_modified(char *) { not_served("serve_is_modified"); }
// Serves two rows, "Empty-conflicts" and "noop", so a change here affects both. The flags belong
// to the rows: only "noop" may come before the root.
void serve_noop(char *) { not_served("serve_noop"); }
// Bound to "UseUnchanged", the one row flagged request_send_when_listed.
void serve_enable_unchanged(char *) { not_served("serve_enable_unchanged"); }
void serve_unchanged(char *) { not_served("serve_unchanged"); }
void serve_notify(char *) { not_served("serve_notify"); }
void serve_questionable(char *) { not_served("serve_questionable"); }
void serve_argument(char *) { not_served("serve_argument"); }
void serve_argumentx(char *) { not_served("serve_argumentx"); }
void serve_global_option(char *) { not_served("serve_global_option"); }
void serve_gzip_stream(char *) { not_served("serve_gzip_stream"); }
void serve_wrapper_sendme_rcs_options(char *) { not_served("serve_wrapper_sendme_rcs_options"); }
void serve_set(char *) { not_served("serve_set"); }
void serve_gssapi_authenticate(char *) { not_served("serve_gssapi_authenticate"); }
void serve_expand_modules(char *) { not_served("serve_expand_modules"); }
void serve_ci(char *) { not_served("serve_ci"); }
void serve_co(char *) { not_served("serve_co"); }
void serve_update(char *) { not_served("serve_update"); }
void serve_diff(char *) { not_served("serve_diff"); }
void serve_log(char *) { not_served("serve_log"); }
void serve_rlog(char *) { not_served("serve_rlog"); }
void serve_add(char *) { not_served("serve_add"); }
void serve_remove(char *) { not_served("serve_remove"); }
// Reached under the name "update-patches"; no row is called "ignore".
void serve_ignore(char *) { not_served("serve_ignore"); }
void serve_gzip_contents(char *) { not_served("serve_gzip_contents"); }
void serve_status(char *) { not_served("serve_status"); }
void serve_rdiff(char *) { not_served("serve_rdiff"); }
void serve_tag(char *) { not_served("serve_tag"); }
void serve_rtag(char *) { not_served("serve_rtag"); }
void serve_import(char *) { not_served("serve_import"); }
void serve_admin(char *) { not_served("serve_admin"); }
void serve_export(char *) { not_served("serve_export"); }
void serve_history(char *) { not_served("serve_history"); }
void serve_release(char *) { not_served("serve_release"); }
void serve_watch_on(char *) { not_served("serve_watch_on"); }
void serve_watch_off(char *) { not_served("serve_watch_off"); }
void serve_watch_add(char *) { not_served("serve_watch_add"); }
void serve_watch_remove(char *) { not_served("serve_watch_remove"); }
void serve_watchers(char *) { not_served("serve_watchers"); }
void serve_editors(char *) { not_served("serve_editors"); }
void serve_init(char *) { not_served("serve_init"); }
void serve_annotate(char *) { not_served("serve_annotate"); }
void serve_rannotate(char *) { not_served("serve_rannotate"); }
void serve_version(char *) { not_served("serve_version"); }

} // namespace

// Flags are bits joined with |, and 0 means that none applies. "init", for example, may come
// before the root but is not essential, while "Directory" is essential but has to wait for the
// root. The spelling of a name, with its mix of upper and lower case, is part of the protocol and
// must stay; release() also asks supported_request for "noop" and "Notify" in just this form. The
// row of nulls marks the end of the table, so new rows go above it.
request requests[] = {
    {"Root", serve_root, request_essential | request_before_root},
    {"Valid-responses", serve_valid_responses, request_essential | request_before_root},
    {"valid-requests", serve_valid_requests, request_essential | request_before_root},
    {"Repository", serve_repository, 0},
    {"Directory", serve_directory, request_essential},
    {"Max-dotdot", serve_max_dotdot, 0},
    {"Static-directory", serve_static_directory, 0},
    {"Sticky", serve_sticky, 0},
    {"Entry", serve_entry, request_essential},
    {"Kopt", serve_kopt, 0},
    {"Checkin-time", serve_checkin_time, 0},
    {"Modified", serve_modified, request_essential},
    {"Is-modified", serve_is_modified, 0},
    {"Empty-conflicts", serve_noop, 0},
    {"UseUnchanged", serve_enable_unchanged, request_send_when_listed | request_before_root},
    {"Unchanged", serve_unchanged, request_essential},
    {"Notify", serve_notify, 0},
    {"Questionable", serve_questionable, 0},
    {"Argument", serve_argument, request_essential},
    {"Argumentx", serve_argumentx, request_essential},
    {"Global_option", serve_global_option, request_before_root},
    {"Gzip-stream", serve_gzip_stream, 0},
    {"wrapper-sendme-rcsOptions", serve_wrapper_sendme_rcs_options, 0},
    {"Set", serve_set, request_before_root},
    {"Gssapi-authenticate", serve_gssapi_authenticate, 0},
    {"expand-modules", serve_expand_modules, 0},
    {"ci", serve_ci, request_essential},
    {"co", serve_co, request_essential},
    {"update", serve_update, request_essential},
    {"diff", serve_diff, 0},
    {"log", serve_log, 0},
    {"rlog", serve_rlog, 0},
    {"add", serve_add, 0},
    {"remove", serve_remove, 0},
    {"update-patches", serve_ignore, 0},
    {"gzip-file-contents", serve_gzip_contents, 0},
    {"status", serve_status, 0},
    {"rdiff", serve_rdiff, 0},
    {"tag", serve_tag, 0},
    {"rtag", serve_rtag, 0},
    {"import", serve_import, 0},
    {"admin", serve_admin, 0},
    {"export", serve_export, 0},
    {"history", serve_history, 0},
    {"release", serve_release, 0},
    {"watch-on", serve_watch_on, 0},
    {"watch-off", serve_watch_off, 0},
    {"watch-add", serve_watch_add, 0},
    {"watch-remove", serve_watch_remove, 0},
    {"watchers", serve_watchers, 0},
    {"editors", serve_editors, 0},
    {"init", serve_init, request_before_root},
    {"annotate", serve_annotate, 0},
    {"rannotate", serve_rannotate, 0},
    {"noop", serve_noop, request_before_root},
    {"version", serve_version, request_before_root},
    {nullptr, nullptr, 0},
};
