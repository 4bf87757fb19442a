// The client's other responses: placeholders until they are built.

#include "client_int.h"
#include "error.h"

[[noreturn]] static void unbuilt(const char *name)
{
    error(1, 0, "internal error: %s is not built yet", name);
    error_exit();
}

void handle_removed(char *, int) { unbuilt("handle_removed"); }
void handle_remove_entry(char *, int) { unbuilt("handle_remove_entry"); }
void handle_set_static_directory(char *, int) { unbuilt("handle_set_static_directory"); }
void handle_clear_static_directory(char *, int) { unbuilt("handle_clear_static_directory"); }
void handle_set_sticky(char *, int) { unbuilt("handle_set_sticky"); }
void handle_clear_sticky(char *, int) { unbuilt("handle_clear_sticky"); }
void handle_template(char *, int) { unbuilt("handle_template"); }
void handle_notified(char *, int) { unbuilt("handle_notified"); }
void handle_module_expansion(char *, int) { unbuilt("handle_module_expansion"); }
void handle_wrapper_rcs_option(char *, int) { unbuilt("handle_wrapper_rcs_option"); }
void handle_m(char *, int) { unbuilt("handle_m"); }
void handle_mbinary(char *, int) { unbuilt("handle_mbinary"); }
void handle_e(char *, int) { unbuilt("handle_e"); }
void handle_f(char *, int) { unbuilt("handle_f"); }
void handle_mt(char *, int) { unbuilt("handle_mt"); }

void add_prune_candidate(const char *) { unbuilt("add_prune_candidate"); }
void process_prune_candidates() { unbuilt("process_prune_candidates"); }
