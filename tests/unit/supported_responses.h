#pragma once
// The marks a client's Valid-responses leaves in the server's table, for
// the unit tests of the server side.

#include "client_int.h"

#include <string>
#include <vector>

// What every client lists; the tests add the optional ones they need.
inline const std::vector<std::string> essential_responses = {
    "ok", "error", "Valid-requests", "Checked-in", "Updated", "Merged", "Removed", "M", "E"};

// Marks the essential responses and extra as supported, every other not.
inline void client_supports(const std::vector<std::string> &extra)
{
    for (response *rs = responses; rs->name != nullptr; ++rs) {
        rs->status = rs_not_supported;
        for (const auto *list : {&essential_responses, &extra})
            for (const auto &n : *list)
                if (n == rs->name)
                    rs->status = rs_supported;
    }
}
