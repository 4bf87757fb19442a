// Hands the archive engine the records' wrapper rules and watcher
// notifications, which it cannot call itself from below.

#include "records.h"
#include "rcs_callbacks.h"
#include "watch.h"
#include "wrapper.h"

void install_archive_callbacks()
{
    set_archive_callbacks({wrap_name_has, wrap_rcsoption, wrap_tozub_process_file, notify_do});
}
