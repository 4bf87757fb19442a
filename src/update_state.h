// The run state of an update that the transfer routines read.
#ifndef ZUB_UPDATE_STATE_H
#define ZUB_UPDATE_STATE_H

// In their own namespace: checkout keeps file-local variables of the same
// names, which the two files that share these would otherwise see too.
namespace update_run {

extern char *options;
extern char *tag;
extern char *date;
extern int force_tag_match;
extern int pipeout;
extern int patches;
extern int rcs_diff_patches;
extern char *join_rev1;
extern char *join_rev2;
extern char *date_rev1; // the date after ':' of the first -j argument, internal form, or NULL
extern char *date_rev2;

} // namespace update_run


#endif
