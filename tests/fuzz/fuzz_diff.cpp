// Feeds two arbitrary files to the two-way comparison under a few option
// sets. Input: one byte choosing the option set, two bytes giving the length
// of the first file, then the first file and the second.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diff/diffrun.h"

namespace {

void discard_output(const char *, size_t) {}
void discard_flush() {}
void discard_stdout(const char *) {}
void discard_error(const char *, const char *, const char *) {}
const diff_callbacks quiet = {discard_output, discard_flush, discard_stdout, discard_error};

const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"-n"},
    {"-u"},
    {"-c", "-p"},
    {"-e"},
    {"-f"},
    {"-y"},
    {"-DX"},
    {"-b", "-B"},
    {"-w", "-i"},
    {"-I", "^x", "-U1"},
    {"-y", "-t", "-W", "40"},
    {"--line-format=%3dn %L%c'\\012'", "--changed-group-format=%(n=1?%<:%>)%dN%X'a'"},
    {"-q"},
    {"-H", "-C1"},
    {"-d", "-T", "-t"},
    {"-a", "-n"},
    {"--horizon-lines=3", "-u", "-F", "^[a-z]"},
    {"-C", "2147483647", "-B", "-I", "^$"},
    {"--suppress-common-lines", "-y", "-W", "61", "-i"},
};

// The two files of each input live in one directory per process, removed
// when the process ends.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        char tmpl[] = "/tmp/fuzz_diffXXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        path = tmpl;
    }
    ~scratch_dir() {
        unlink((path + "/a").c_str());
        unlink((path + "/b").c_str());
        rmdir(path.c_str());
    }
};

const std::string &temp_dir() {
    static scratch_dir dir;
    return dir.path;
}

void write_file(const std::string &path, const uint8_t *data, size_t len) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (len)
        std::fwrite(data, 1, len, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const auto &opts = option_sets[data[0] % option_sets.size()];
    size_t len0 = (size_t)data[1] | ((size_t)data[2] << 8);
    data += 3;
    size -= 3;
    if (len0 > size)
        len0 = size;
    std::string a = temp_dir() + "/a", b = temp_dir() + "/b";
    write_file(a, data, len0);
    write_file(b, data + len0, size - len0);

    std::vector<std::string> words = {"diff"};
    words.insert(words.end(), opts.begin(), opts.end());
    words.insert(words.end(), {"--", a, b});
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int r = diff_run((int)words.size(), argv.data(), nullptr, &quiet);
    if (r < 0 || r > 2)
        std::abort();
    return 0;
}
