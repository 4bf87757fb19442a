// ZUB/Baserev: the revision each file had when edit saved its copy in
// ZUB/Base. Lines "B" name "/" revision "/"; a change rewrites the file
// through ZUB/Baserev.tmp, which replaces it only when complete.

#include "records.h"

#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "zub.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

const char baserev_name[] = "ZUB/Baserev";
const char baserev_tmp[] = "ZUB/Baserev.tmp";

enum base_walk { BASE_REGISTER = 0, BASE_GET = 1, BASE_DEREGISTER = 2 };

// Splits a line "Bname/rev/..." into name and revision; false for a line
// that is no record.
bool parse_record(std::string_view line, std::string_view *name, std::string_view *rev)
{
    if (line.empty() || line[0] != 'B')
        return false;
    size_t slash1 = line.find('/', 1);
    if (slash1 == std::string_view::npos)
        return false;
    size_t slash2 = line.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos)
        return false;
    *name = line.substr(1, slash1 - 1);
    *rev = line.substr(slash1 + 1, slash2 - slash1 - 1);
    return true;
}

bool put_record(FILE *fp, std::string_view name, std::string_view rev)
{
    std::string text = "B";
    text += name;
    text += '/';
    text += rev;
    text += "/\n";
    return fwrite(text.data(), 1, text.size(), fp) == text.size();
}

// The one routine behind the three operations, in the current directory.
// BASE_GET stores a copy of the file's revision (or NULL) in *found; the
// others copy every other record to ZUB/Baserev.tmp (BASE_REGISTER then
// appends rev) and rename it over ZUB/Baserev only when everything was read
// and written. 0, or 1 when ZUB/Baserev was left as it was.
int base_walk(enum base_walk code, const struct file_info *finfo, const char *rev, char **found)
{
    const std::string prefix =
        *finfo->update_dir ? std::string(finfo->update_dir) + "/" : std::string();
    const std::string shown = prefix + baserev_name;
    const std::string shown_tmp = prefix + baserev_tmp;
    if (found)
        *found = nullptr;

    FILE *fp = fopen(baserev_name, "r");
    if (fp == nullptr && errno != ENOENT) {
        error(0, errno, "cannot open %s for reading", shown.c_str());
        return 1;
    }
    FILE *newf = nullptr;
    if (code != BASE_GET) {
        newf = fopen(baserev_tmp, "w");
        if (newf == nullptr) {
            error(0, errno, "cannot open %s for writing", shown_tmp.c_str());
            if (fp)
                fclose(fp);
            return 1;
        }
    }

    bool ok = true;
    if (fp) {
        LineBuffer line;
        errno = 0;
        int len;
        while ((len = zub::getline(&line.text, &line.size, fp)) >= 0) {
            std::string_view l(line.text, static_cast<size_t>(len));
            std::string_view name, oldrev;
            if (!parse_record(l, &name, &oldrev))
                continue;
            if (name == finfo->file) {
                if (code == BASE_GET) {
                    *found = xstrdup(std::string(oldrev).c_str());
                    break;
                }
                continue;
            }
            if (newf && ok && !put_record(newf, name, oldrev)) {
                error(0, errno, "error writing %s", shown_tmp.c_str());
                ok = false;
            }
        }
        if (ferror(fp)) {
            error(0, errno, "cannot read %s", shown.c_str());
            ok = false;
        }
        if (fclose(fp) == EOF)
            error(0, errno, "cannot close %s", shown.c_str());
    }
    if (newf == nullptr)
        return ok ? 0 : 1;

    if (ok && code == BASE_REGISTER && !put_record(newf, finfo->file, rev)) {
        error(0, errno, "error writing %s", shown_tmp.c_str());
        ok = false;
    }
    if (ok && (fflush(newf) == EOF || fsync(fileno(newf)) < 0)) {
        error(0, errno, "error writing %s", shown_tmp.c_str());
        ok = false;
    }
    if (fclose(newf) == EOF && ok) {
        error(0, errno, "cannot close %s", shown_tmp.c_str());
        ok = false;
    }
    if (!ok) {
        if (::unlink(baserev_tmp) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", shown_tmp.c_str());
        return 1;
    }
    rename_file(baserev_tmp, baserev_name);
    return 0;
}

} // namespace

char *base_get(struct file_info *finfo)
{
    char *rev;
    base_walk(BASE_GET, finfo, nullptr, &rev);
    return rev;
}

int base_register(struct file_info *finfo, const char *rev)
{
    return base_walk(BASE_REGISTER, finfo, rev, nullptr);
}

int base_deregister(struct file_info *finfo)
{
    return base_walk(BASE_DEREGISTER, finfo, nullptr, nullptr);
}
