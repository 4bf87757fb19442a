#pragma once
// What the tests that pipe a connection into `zub server` share: the
// responses a client announces and the server's list of its requests.

#include <string>

namespace zubtest {

// Every response the client knows, in the client's order.
inline const std::string all_response_names =
    "ok error Valid-requests Checked-in New-entry Checksum Copy-file Updated Created "
    "Update-existing Merged Patched Rcs-diff Mode Mod-time Removed Remove-entry "
    "Set-static-directory Clear-static-directory Set-sticky Clear-sticky Template Notified "
    "Module-expansion Wrapper-rcsOption M Mbinary E F MT";
// The Valid-responses request that announces all of them.
inline const std::string valid_responses_line = "Valid-responses " + all_response_names + "\n";
// The answer to valid-requests when nothing is pending.
inline const std::string valid_requests_answer =
    "Valid-requests Root Valid-responses valid-requests Repository Directory Max-dotdot "
    "Static-directory Sticky Entry Kopt Checkin-time Modified Is-modified Empty-conflicts "
    "UseUnchanged Unchanged Notify Questionable Argument Argumentx Global_option Gzip-stream "
    "wrapper-sendme-rcsOptions Set Gssapi-authenticate expand-modules ci co update diff log "
    "rlog add remove update-patches gzip-file-contents status rdiff tag rtag import admin "
    "export history release watch-on watch-off watch-add watch-remove watchers editors init "
    "annotate rannotate noop version\nok\n";

} // namespace zubtest
