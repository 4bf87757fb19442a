// Any bytes as the server's stream, read by the client's response loop in a
// scratch working copy. Whatever the server says, nothing may appear outside
// the working copy: the sentinel beside it stays empty and the scratch
// directory holds nothing else. A fatal error of the client returns to the
// harness instead of ending the process.

#include "client.h"
#include "client_int.h"
#include "error.h"
#include "fatal_return.h"
#include "globals.h"
#include "hash.h"
#include "protocol_hooks.h"
#include "root.h"
#include "subr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string base;        // the parent of every run's scratch directory
std::string start_dir;   // libFuzzer's own paths are relative to it
unsigned long run_count; // names each run's scratch directory

// The names in dir other than "." and "..".
int entries_in(const std::string &dir, std::string *only)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        abort();
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        ++n;
        if (only != nullptr)
            *only = e->d_name;
    }
    closedir(d);
    return n;
}

// The client's state that one run may leave behind, put back as a fresh
// process has it.
void reset_client_state()
{
    free(toplevel_wd);
    toplevel_wd = nullptr;
    free(toplevel_repos);
    toplevel_repos = xstrdup("/repo");
    stored_checksum_valid = 0;
    free(stored_mode);
    stored_mode = nullptr;
    stored_modtime_valid = 0;
    free(updated_fname);
    updated_fname = nullptr;
    updated_seen = 0;
    failure_exit = 0;
    if (failed_patches != nullptr)
        free_names(&failed_patches_count, failed_patches);
    failed_patches = nullptr;
    failed_patches_count = 0;
    client_prune_dirs = 0;
    for (request *rq = requests; rq->name != nullptr; ++rq)
        rq->flags &= ~request_supported;
}

void remove_base()
{
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char prog[] = "zub";
    program_name = prog;
    zub_cmd_name = "update";
    current_parsed_root = parse_zubroot(":fork:/repo");
    if (current_parsed_root == nullptr)
        abort();
    char tmpl[] = "/tmp/fuzz_responsesXXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    base = tmpl;
    atexit(remove_base);
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        abort();
    start_dir = cwd;
    free(cwd);
    set_protocol_hooks(nullptr, &client_protocol_hooks);
    // Messages of M responses go to standard output; libFuzzer reports on
    // standard error.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        dup2(devnull, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // scratch/wc is the working copy, scratch/sentinel its untouchable
    // sibling; a response that climbs one level lands beside them.
    const std::string scratch = base + "/" + std::to_string(++run_count);
    const std::string wc = scratch + "/wc", sentinel = scratch + "/sentinel";
    if (mkdir(scratch.c_str(), 0700) != 0 || mkdir(wc.c_str(), 0700) != 0 ||
        mkdir(sentinel.c_str(), 0700) != 0 || chdir(wc.c_str()) != 0)
        abort();

    // fmemopen refuses an empty area.
    static const char nothing[1] = {0};
    FILE *in = fmemopen(size != 0 ? const_cast<uint8_t *>(data) : (uint8_t *)nothing,
                        size != 0 ? size : 1, "r");
    FILE *out = fopen("/dev/null", "w");
    if (in == nullptr || out == nullptr)
        abort();
    if (size == 0)
        fgetc(in);
    from_server = stdio_buffer_initialize(in, 0, 1, nullptr);
    to_server = stdio_buffer_initialize(out, 0, 0, nullptr);
    server_started = 1;
    reset_client_state();

    in_target = true;
    if (setjmp(fatal_return) == 0)
        get_server_responses();
    // A fatal end leaves the entries of the last directory open.
    if (setjmp(fatal_return) == 0)
        close_open_entries();
    in_target = false;

    buf_free(from_server);
    buf_free(to_server);
    from_server = to_server = nullptr;
    server_started = 0;
    fclose(in);
    fclose(out);

    if (chdir(start_dir.c_str()) != 0)
        abort();
    std::string only;
    if (entries_in(sentinel, nullptr) != 0)
        abort(); // a response wrote beside the working copy
    if (entries_in(scratch, nullptr) != 2)
        abort(); // a response made something next to the working copy
    if (entries_in(base, &only) != 1)
        abort(); // or above it
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    if (ec)
        abort();
    return 0;
}
