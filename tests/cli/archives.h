#pragma once
// Hand-written archives for the command-line stories: a trunk of revisions
// 1.1 .. 1.n stored as the archive format keeps them (the head whole, each
// older revision as the edit script from the one above it).

#include <string>
#include <vector>

namespace archives {

struct Rev {
    std::string text;        // ends in a newline (or is empty)
    std::string state = "Exp";
};

inline size_t count_lines(const std::string &t)
{
    size_t n = 0;
    for (char c : t)
        n += c == '\n';
    return n;
}

inline std::string at_escape(const std::string &t)
{
    std::string out;
    for (char c : t) {
        out += c;
        if (c == '@')
            out += '@';
    }
    return out;
}

// A trunk archive of revisions 1.1 .. 1.n (the last is the head), the
// revision i dated 2024-01-(10+i-1); symbols "tag:rev" lines.
inline std::string archive(const std::vector<Rev> &revs, const std::string &symbols = "")
{
    size_t n = revs.size();
    std::string a = "head\t1." + std::to_string(n) + ";\naccess;\nsymbols" + symbols +
                    ";\nlocks; strict;\ncomment\t@# @;\n\n\n";
    for (size_t i = n; i >= 1; --i) {
        a += "1." + std::to_string(i) + "\ndate\t2024.01." + std::to_string(9 + i) +
             ".00.00.00;\tauthor alice;\tstate " + revs[i - 1].state + ";\nbranches;\nnext\t" +
             (i > 1 ? "1." + std::to_string(i - 1) : std::string()) + ";\n\n";
    }
    a += "\ndesc\n@@\n";
    for (size_t i = n; i >= 1; --i) {
        std::string text;
        if (i == n)
            text = revs[i - 1].text;
        else {
            size_t newer = count_lines(revs[i].text);
            size_t older = count_lines(revs[i - 1].text);
            if (newer > 0)
                text += "d1 " + std::to_string(newer) + "\n";
            if (older > 0)
                text += "a" + std::to_string(newer) + " " + std::to_string(older) + "\n" +
                        revs[i - 1].text;
        }
        a += "\n\n1." + std::to_string(i) + "\nlog\n@rev\n@\ntext\n@" + at_escape(text) + "@\n";
    }
    return a;
}

} // namespace archives
