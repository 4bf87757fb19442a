#pragma once
// What the archive engine asks of the working-copy records above it: the
// wrapper rules that give a new archive its keyword mode and a filtered
// copy, and the notification of the watchers when a lock is broken. The
// records sit above the engine, so they install their operations here
// (set_archive_callbacks, called by install_archive_callbacks of records.h);
// until then no wrapper rule applies and nobody is notified, which is all
// that a program linking only the engine gets.

// The questions wrap_name_has answers.
enum WrapMergeHas { WRAP_TOZUB = 0, WRAP_FROMZUB = 1, WRAP_RCSOPTION = 2 };

struct archive_callbacks {
    // 1 when the first wrapper rule matching name has the asked part.
    int (*wrap_name_has)(const char *name, WrapMergeHas has);
    // The keyword option of the first rule matching filename ("-k" in front
    // with asflag) or NULL; the caller frees it.
    char *(*wrap_rcsoption)(const char *filename, int asflag);
    // The name of a filtered copy of fileName for the repository, or NULL
    // when the file is used as it is.
    char *(*wrap_tozub_process_file)(const char *fileName);
    // Applies one notification (type 'E', 'U' or 'C') for filename in the
    // repository directory repository.
    void (*notify_do)(int type, const char *filename, const char *who, const char *val,
                      const char *watches, const char *repository);
};

// Replaces the operations; a null member keeps its default.
void set_archive_callbacks(const archive_callbacks &hooks);
// The operations in force (never null members).
const archive_callbacks &rcs_callbacks();
