// The annotate and rannotate commands: every line of a chosen revision
// with the revision, author and date that brought it.

#include "annotate.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "client.h"
#include "error.h"
#include "getdate.h"
#include "globals.h"
#include "ignore.h"
#include "modules.h"
#include "module_target.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "valtags.h"
#include "zub.h"

namespace {

const char *const annotate_usage[] = {
    "Usage: %s %s [-lRfF] [-r rev] [-D date] [files...]\n",
    "\t-l\tLocal directory only, no recursion.\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-f\tUse head revision if tag/date not found.\n",
    "\t-F\tAnnotate binary files.\n",
    "\t-r rev\tAnnotate file as of specified revision/tag.\n",
    "\t-D date\tAnnotate file as of specified date.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// File-scope options keep their values for the life of the process: the
// server's command child runs one command, and a tag is checked only once.
int is_rannotate;
// Points into the argument vector, so it is never freed, unlike the date.
char *tag;  // the -r argument as given
// Heap memory from Make_Date(); a repeated -D frees the old value first.
char *date; // the -D argument in archive form
int force_tag_match = 1;
int force_binary;
int tag_validated;

// Sends the options and then the operands in one of two forms. The names given to rannotate are
// modules, so they go as plain arguments with no working file state; annotate sends its files and
// their state first.
int annotate_remote(int argc, char **argv, int local)
{
    start_server();
    if (is_rannotate && !supported_request("rannotate"))
        error(1, 0, "server does not support rannotate");
    ign_setup();
    if (local)
        send_arg("-l");
    if (!force_tag_match)
        send_arg("-f");
    if (force_binary)
        send_arg("-F");
    option_with_arg("-r", tag);
    if (date != nullptr)
        client_senddate(date);
    send_arg("--");
    if (is_rannotate) {
        for (int i = 0; i < argc; ++i)
            send_arg(argv[i]);
        send_to_server("rannotate\n", 0);
    } else {
        send_files(argc, argv, local, 0, 4);
        send_file_names(argc, argv, 1);
        send_to_server("annotate\n", 0);
    }
    return get_responses_and_close();
}

// Shared by both commands. The operands start at argv[1], so argv[0] is skipped in both the tag
// check and the recursion.
int walk(int argc, char **argv, int local, int which, char *where, char *repository)
{
    if (tag != nullptr && !tag_validated) {
        tag_check_valid(tag, argc - 1, argv + 1, local, 0, repository);
        tag_validated = 1;
    }
    return start_recursion(annotate_fileproc, nullptr, nullptr, nullptr, nullptr, argc - 1,
                           argv + 1, local, which, 0, LOCKTYPE_READ, where, 1, repository);
}

} // namespace

int annotate_fileproc(void *, struct file_info *finfo)
{
    RCSNode *rcs = finfo->rcs;
    if (rcs == nullptr)
        return 1;
    // The line history needs all the deltas, so a node with only its header parsed is read in full
    // before anything is taken from it.
    if (rcs->flags & RCSNODE_HEADER_ONLY)
        RCS_reparsercsfile(rcs, nullptr, nullptr);
    const char *expand = RCS_getexpand(rcs);

    // A file without the wanted revision is passed over silently and is not an error.
    char *version = RCS_getversion(rcs, tag, date, force_tag_match, nullptr);
    if (version == nullptr)
        return 0;

    zub_outerr("\nAnnotations for ", 0);
    zub_outerr(finfo->fullname, 0);
    zub_outerr("\n***************\n", 0);

    // The heading is already out, so a skipped binary file still shows up by name, and it returns
    // 0 like an annotated one.
    if (!force_binary && expand != nullptr && expand[0] == 'b')
        zub_outerr("Skipping binary file -- -F not specified.\n", 0);
    else
        RCS_deltas(rcs, nullptr, nullptr, version, RCS_ANNOTATE, nullptr, nullptr, nullptr,
                   nullptr);
    free(version);
    return 0;
}

int rannotate_proc(int argc, char **argv, char *, char *, char *mfile, int, int local, char *,
                   char *)
{
    // annotate works on the checked-out files, so there is no module to enter. The empty
    // repository name sits in a local array because walk() takes a writable string.
    if (!is_rannotate) {
        char working[] = "";
        return walk(argc, argv, local, WHICH_WORKDIR, nullptr, working);
    }

    struct module_target t;
    if (module_target_enter(&t, argc, argv, mfile) != 0)
        return 1;
    // Files that live only in the Attic can carry the tag asked for.
    int which = WHICH_REPOS;
    if (force_tag_match && tag != nullptr)
        which |= WHICH_ATTIC;
    // The target owns the arguments and paths used by the walk, so it is freed only afterwards.
    int err = walk(t.argc, t.argv, local, which, t.where, t.repository);
    module_target_free(&t);
    return err;
}

// Parses the options once for both commands, which differ only in their operands: annotate makes
// one pass over working files, rannotate one pass per module through do_module().
int annotate(int argc, char **argv)
{
    is_rannotate = strcmp(zub_cmd_name, "rannotate") == 0;
    if (argc == -1)
        usage(annotate_usage);

    int local = 0;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+lr:D:fFR")) != -1) {
        switch (c) {
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        case 'r': tag = optarg; break;
        case 'D':
            free(date);
            date = Make_Date(optarg);
            break;
        case 'f': force_tag_match = 0; break;
        case 'F': force_binary = 1; break;
        default: usage(annotate_usage);
        }
    }
    argc -= optind;
    argv += optind;

    if (current_parsed_root->isremote)
        return annotate_remote(argc, argv, local);

    // Steps back one slot because walk() skips argv[0]. For "annotate -l a.c" the operands are a.c
    // with argc 1; the call passes argc 2 with "-l" in front, which is then ignored. The slot
    // exists because optind is at least 1 after parsing.
    if (!is_rannotate)
        return rannotate_proc(argc + 1, argv - 1, nullptr, nullptr, nullptr, 0, local, nullptr,
                              nullptr);

    int err = 0;
    DBM *db = open_module();
    // Error counts are summed, so a failing module does not keep the next ones from being
    // annotated.
    for (int i = 0; i < argc; ++i)
        err += do_module(db, argv[i], MISC, const_cast<char *>("Annotating"), rannotate_proc,
                         nullptr, 0, local, 0, 0, nullptr);
    close_module(db);
    return err;
}
