#pragma once
// Stand-ins for the services of the working-copy records that the archive
// engine calls (wrapper rules, notifications), until those records exist.
// Same names and shapes as the real ones; remove this header and
// rcs_hooks.cpp when they arrive.

// The questions wrap_name_has answers.
enum WrapMergeHas { WRAP_TOZUB = 0, WRAP_FROMZUB = 1, WRAP_RCSOPTION = 2 };

// 1 when the first wrapper rule matching name has the asked part; 0 here:
// there are no rules yet.
int wrap_name_has(const char *name, WrapMergeHas has);
// The keyword option of the first rule matching filename ("-k" in front with
// asflag), caller frees; NULL here.
char *wrap_rcsoption(const char *filename, int asflag);
// The name of a filtered copy of fileName for the repository; NULL here (the
// file is used as it is).
char *wrap_tozub_process_file(const char *fileName);
// Applies one notification (type 'E', 'U' or 'C') for filename in the
// repository directory repository; nothing here: no watches are recorded yet.
void notify_do(int type, const char *filename, const char *who, const char *val,
               const char *watches, const char *repository);
