// One set of diff library callbacks for the unit tests: they keep in memory
// what a run writes, its help text and its messages.
#ifndef ZUB_TESTS_UNIT_DIFF_CAPTURE_H
#define ZUB_TESTS_UNIT_DIFF_CAPTURE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "diff/diffrun.h"

namespace diffcapture {

// What the callbacks below have been handed since the last reset().
struct Captured {
    std::string out;                       // comparison output
    std::string std_out;                   // help and version text
    std::string err;                       // messages, one a line
    int flushes = 0;                       // calls of flush_output
    const char *last_error_b = nullptr;    // second argument of the last message
};
inline Captured captured;

// Forgets all that was captured.
inline void reset() { captured = Captured{}; }

inline void write_output(const char *text, size_t len) { captured.out.append(text, len); }
inline void flush_output() { captured.flushes++; }
inline void write_stdout(const char *text) { captured.std_out += text; }
inline void write_stdout_to_out(const char *text) { captured.out += text; }

// Formats the message in full, however long, and ends it with a newline.
inline void error(const char *format, const char *a, const char *b)
{
    captured.last_error_b = b;
    int len = std::snprintf(nullptr, 0, format, a, b);
    if (len > 0) {
        std::string text(static_cast<size_t>(len), '\0');
        std::snprintf(text.data(), text.size() + 1, format, a, b);
        captured.err += text;
    }
    captured.err += '\n';
}

// Everything through the callbacks, help text kept apart in std_out.
inline const diff_callbacks capture = {write_output, flush_output, write_stdout, error};
// The same, but help text goes into out with the comparison output.
inline const diff_callbacks capture_merged_stdout = {write_output, flush_output, write_stdout_to_out, error};
// Output to the output file (or standard output); help and messages captured.
inline const diff_callbacks messages_only = {nullptr, nullptr, write_stdout, error};

} // namespace diffcapture

#endif
