// Wrapper rules: the ordered rule list, the rule-line parser and the
// questions the archive engine, update and the protocol ask of it.

#include "wrapper.h"

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "root.h"

#include <fnmatch.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void free_entry(WrapperEntry &e)
{
    free(e.wildCard);
    free(e.tozubFilter);
    free(e.fromzubFilter);
    free(e.rcsOption);
}

// The list owns its rules' strings, so that none is left behind at exit.
struct RuleList : std::vector<WrapperEntry> {
    ~RuleList()
    {
        for (WrapperEntry &e : *this)
            free_entry(e);
    }
};

// Permanent rules first, in the order added, then the temporary ones of the
// directory being processed.
RuleList rules;
size_t wrap_count; // permanent rules at the front of rules

void drop_temporary()
{
    for (size_t i = wrap_count; i < rules.size(); ++i)
        free_entry(rules[i]);
    rules.resize(wrap_count);
}

const WrapperEntry *wrap_matching_entry(const char *name)
{
    for (const WrapperEntry &e : rules)
        if (fnmatch(e.wildCard, name, 0) == 0)
            return &e;
    return nullptr;
}

bool has_mode(const WrapperEntry &e)
{
    return e.rcsOption != nullptr && e.rcsOption[0] != '\0';
}

// "PATTERN -k 'MODE'", the form both ends of the protocol use.
std::string unparse(const WrapperEntry &e)
{
    return std::string(e.wildCard) + " -k '" + (has_mode(e) ? e.rcsOption : "kv") + "'";
}

} // namespace

void wrap_add_entry(const WrapperEntry *e, int temp)
{
    // A new permanent rule goes before the temporary ones, so that it wins
    // over any directory's rule.
    if (temp) {
        rules.push_back(*e);
    } else {
        rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(wrap_count), *e);
        ++wrap_count;
    }
}

void wrap_add(const char *line, int isTemp)
{
    if (line == nullptr || line[0] == '#')
        return;
    const char *p = line;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char *pat = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (p == pat)
        return;

    std::string pattern(pat, p);
    std::unique_ptr<char, decltype(&free)> mode(nullptr, &free);
    WrapMergeMethod method = WRAP_MERGE;

    // Each option is "-", a letter, then a value in single quotes; whatever
    // lies between the letter and the opening quote is skipped. A malformed
    // option ends the line quietly.
    for (;;) {
        p = strchr(p, '-');
        if (p == nullptr || p[1] == '\0')
            break;
        char opt = p[1];
        const char *quote = strchr(p + 2, '\'');
        if (quote == nullptr)
            break;
        const char *val = quote + 1;
        const char *end = val;
        while (*end != '\0' && !(*end == '\'' && end[-1] != '\\'))
            ++end;
        if (end == val)
            break;
        std::string value(val, end);
        switch (opt) {
        case 't':
        case 'f':
            error(1, 0, "-t/-f wrappers not supported by this version of ZUB");
            break;
        case 'k':
            mode.reset(value == "kv" ? nullptr : xstrdup(value.c_str()));
            break;
        case 'm':
            method = (value[0] == 'C' || value[0] == 'c') ? WRAP_COPY : WRAP_MERGE;
            break;
        default:
            break;
        }
        if (*end == '\0')
            break;
        p = end + 1;
    }

    WrapperEntry e{};
    e.wildCard = xstrdup(pattern.c_str());
    e.rcsOption = mode.release();
    e.mergeMethod = method;
    wrap_add_entry(&e, isTemp);
}

void wrap_add_file(const char *file, int temp)
{
    drop_temporary();
    std::unique_ptr<FILE, FileCloser> fp(fopen(file, "r"));
    if (!fp) {
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", file);
        return;
    }
    LineBuffer line;
    int len;
    while ((len = zub::getline(&line.text, &line.size, fp.get())) > 0) {
        if (line.text[len - 1] == '\n')
            line.text[len - 1] = '\0';
        wrap_add(line.text, temp);
    }
    if (len < 0 && ferror(fp.get()))
        error(0, errno, "cannot read %s", file);
    if (fclose(fp.release()) == EOF)
        error(0, errno, "cannot close %s", file);
}

void wrap_setup()
{
    static bool done;
    if (done)
        return;
    done = true;

    if (current_parsed_root != nullptr && !current_parsed_root->isremote) {
        std::string file = std::string(current_parsed_root->directory) + "/ZUBROOT/zubwrappers";
        wrap_add_file(file.c_str(), 0);
    }
    if (const char *home = get_homedir()) {
        char *file = strcat_filename_onto_homedir(home, ".zubwrappers");
        wrap_add_file(file, 0);
        free(file);
    }
    if (const char *env = getenv("ZUBWRAPPERS"))
        wrap_add(env, 0);
}

int wrap_name_has(const char *name, WrapMergeHas has)
{
    const WrapperEntry *e = wrap_matching_entry(name);
    if (e == nullptr)
        return 0;
    switch (has) {
    case WRAP_TOZUB:
        return e->tozubFilter != nullptr;
    case WRAP_FROMZUB:
        return e->fromzubFilter != nullptr;
    case WRAP_RCSOPTION:
        return has_mode(*e);
    }
    abort();
}

char *wrap_rcsoption(const char *filename, int asflag)
{
    const WrapperEntry *e = wrap_matching_entry(filename);
    if (e == nullptr || !has_mode(*e))
        return nullptr;
    return xstrdup(((asflag ? "-k" : "") + std::string(e->rcsOption)).c_str());
}

int wrap_merge_is_copy(const char *fileName)
{
    const WrapperEntry *e = wrap_matching_entry(fileName);
    return e != nullptr && e->mergeMethod == WRAP_COPY;
}

char *wrap_tozub_process_file(const char *)
{
    return nullptr;
}

void wrap_fromzub_process_file(const char *)
{
}

void wrap_send()
{
    for (const WrapperEntry &e : rules) {
        // The protocol carries only the pattern and the keyword mode.
        if (e.mergeMethod == WRAP_COPY)
            error(0, 0, "-m wrapper option is not supported remotely; ignored");
        std::string arg = "Argument -W\nArgument " + unparse(e) + "\n";
        send_to_server(arg.c_str(), arg.size());
    }
}

void wrap_unparse_rcs_options(char **line, int first_call_p)
{
    static size_t next;
    if (first_call_p)
        next = 0;
    if (next >= rules.size()) {
        *line = nullptr;
        return;
    }
    *line = xstrdup(unparse(rules[next++]).c_str());
}
