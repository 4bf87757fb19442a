// The client's responses that carry no working file's contents: removals,
// the per-directory markers, the log template, notification receipts,
// module expansions, wrapper rules, the server's output (M, Mbinary, E, F,
// MT), and the pruning of directories left empty.

#include "client.h"
#include "client_int.h"
#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "globals.h"
#include "records.h"
#include "root.h"
#include "subr.h"
#include "update.h"
#include "wrapper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Under export nothing administrative is written; the directory lines of a
// response that only changes administrative files are read and dropped.
static bool exporting() { return zub_cmd_name != nullptr && strcmp(zub_cmd_name, "export") == 0; }

// 1 when the directory line names the top of the repository itself.
static int is_zubroot_level(const char *pathname)
{
    return toplevel_repos != nullptr && current_parsed_root != nullptr &&
                   strcmp(toplevel_repos, current_parsed_root->directory) == 0 &&
                   strchr(pathname, '/') == nullptr
               ? 1
               : 0;
}

// ---- Removal ----

static void remove_entry(char *, List *ent_list, char *, char *filename)
{
    if (ent_list != nullptr)
        Scratch_Entry(ent_list, filename);
}

static void remove_entry_and_file(char *, List *ent_list, char *short_pathname, char *filename)
{
    if (ent_list != nullptr)
        Scratch_Entry(ent_list, filename);
    if (unlink_file(filename) < 0)
        error(0, errno, "unable to remove %s", short_pathname);
}

void handle_removed(char *args, int) { call_in_directory(args, remove_entry_and_file, nullptr); }

void handle_remove_entry(char *args, int) { call_in_directory(args, remove_entry, nullptr); }

// ---- Directory markers ----

static void set_static(char *, List *, char *, char *)
{
    FILE *fp = open_file("ZUB/Entries.Static", "w+");
    if (fclose(fp) == EOF)
        error(1, errno, "cannot close %s", "ZUB/Entries.Static");
}

static void clear_static(char *, List *, char *, char *)
{
    if (unlink_file("ZUB/Entries.Static") < 0 && errno != ENOENT)
        error(1, errno, "cannot remove file %s", "ZUB/Entries.Static");
}

// The tag line follows the directory lines; it is read before anything is
// written so that the stream stays in step whatever happens to the file.
static void set_sticky(char *, List *, char *, char *)
{
    char *tagspec = nullptr;
    read_line(&tagspec);
    std::unique_ptr<char, decltype(&free)> owner(tagspec, free);
    FILE *fp = fopen("ZUB/Tag", "w+");
    if (fp == nullptr) {
        error(0, errno, "cannot open %s", "ZUB/Tag");
        return;
    }
    if (fprintf(fp, "%s\n", tagspec) < 0) {
        int err = errno;
        fclose(fp);
        error(1, err, "writing %s", "ZUB/Tag");
    }
    if (fclose(fp) == EOF)
        error(1, errno, "closing %s", "ZUB/Tag");
}

static void clear_sticky(char *, List *, char *, char *)
{
    if (unlink_file("ZUB/Tag") < 0 && errno != ENOENT)
        error(1, errno, "cannot remove %s", "ZUB/Tag");
}

void handle_set_static_directory(char *args, int)
{
    if (exporting()) {
        read_line(nullptr);
        return;
    }
    call_in_directory(args, set_static, nullptr);
}

void handle_clear_static_directory(char *args, int)
{
    if (exporting() || is_zubroot_level(args)) {
        read_line(nullptr);
        return;
    }
    call_in_directory(args, clear_static, nullptr);
}

void handle_set_sticky(char *args, int)
{
    if (exporting() || is_zubroot_level(args)) {
        read_line(nullptr); // repository line
        read_line(nullptr); // tag line
        return;
    }
    call_in_directory(args, set_sticky, nullptr);
}

void handle_clear_sticky(char *args, int)
{
    if (exporting() || is_zubroot_level(args)) {
        read_line(nullptr);
        return;
    }
    call_in_directory(args, clear_sticky, nullptr);
}

// ---- Template ----

// (The callback cannot carry the plain name "template" in C++.)
static void write_template(char *, List *, char *short_pathname, char *)
{
    std::string fullname = std::string(short_pathname) + "/" + "ZUB/Template";
    char name[] = "ZUB/Template";
    read_counted_file(name, fullname.data());
}

void handle_template(char *args, int) { call_in_directory(args, write_template, nullptr); }

// ---- Notified ----

static const char NOTIFY[] = "ZUB/Notify";
static const char NOTIFY_TMP[] = "ZUB/Notify.tmp";

// Copies the second line and the rest of in to ZUB/Notify.tmp; 1 when the
// copy is complete and both streams are closed, else 0 after a warning (the
// temporary is then removed, ZUB/Notify stays as it was).
static int copy_rest_of_notify(FILE *in, const char *second, size_t second_len)
{
    FILE *out = open_file(NOTIFY_TMP, "w");
    bool ok = true;
    if (fwrite(second, 1, second_len, out) != second_len) {
        error(0, errno, "cannot write %s", NOTIFY_TMP);
        ok = false;
    }
    char block[8192];
    while (ok) {
        size_t n = fread(block, 1, sizeof block, in);
        if (n > 0 && fwrite(block, 1, n, out) != n) {
            error(0, errno, "cannot write %s", NOTIFY_TMP);
            ok = false;
        } else if (n < sizeof block) {
            if (ferror(in)) {
                error(0, errno, "cannot read %s", NOTIFY);
                ok = false;
            }
            break;
        }
    }
    if (fclose(out) == EOF && ok) {
        error(0, errno, "cannot close %s", NOTIFY_TMP);
        ok = false;
    }
    if (fclose(in) == EOF && ok) {
        error(0, errno, "cannot close %s", NOTIFY);
        ok = false;
    }
    if (!ok)
        unlink(NOTIFY_TMP);
    return ok ? 1 : 0;
}

// The server has handled the first pending notification of this directory:
// it leaves ZUB/Notify, which is the client's own bookkeeping and so goes
// even under -n.
static void notified_a_file(char *, List *, char *, char *filename)
{
    FILE *fp = open_file(NOTIFY, "r");
    LineBuffer line;
    errno = 0;
    if (zub::getline(&line.text, &line.size, fp) < 0) {
        if (feof(fp))
            error(0, 0, "cannot read %s: end of file", NOTIFY);
        else
            error(0, errno, "cannot read %s", NOTIFY);
        fclose(fp);
        return;
    }
    char *tab = strchr(line.text, '\t');
    if (tab == nullptr || tab == line.text) {
        error(0, 0, "malformed %s file", NOTIFY);
        fclose(fp);
        return;
    }
    *tab = '\0';
    if (strcmp(filename, line.text + 1) != 0)
        error(0, 0, "protocol error: notified %s, expected %s", filename, line.text + 1);

    errno = 0;
    int len = zub::getline(&line.text, &line.size, fp);
    if (len < 0) {
        if (!feof(fp)) {
            error(0, errno, "cannot read %s", NOTIFY);
            fclose(fp);
            return;
        }
        if (fclose(fp) == EOF)
            error(0, errno, "cannot close %s", NOTIFY);
        if (unlink(NOTIFY) < 0)
            error(0, errno, "cannot remove %s", NOTIFY);
        return;
    }
    if (!copy_rest_of_notify(fp, line.text, static_cast<size_t>(len)))
        return;
    int saved_noexec = noexec;
    noexec = 0;
    rename_file(NOTIFY_TMP, NOTIFY);
    noexec = saved_noexec;
}

void handle_notified(char *args, int) { call_in_directory(args, notified_a_file, nullptr); }

// ---- Module expansion ----

// The client later walks each expansion as an argument (and keeps climbing
// ones as places responses may touch), so a path leaving the working copy
// or naming an administrative directory is never taken.
static bool acceptable_expansion(const char *path)
{
    if (isabsolute(path))
        return false;
    const char *p = path;
    while (*p != '\0') {
        const char *end = strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if ((n == 2 && strncmp(p, "..", 2) == 0) || (n == 3 && strncmp(p, "ZUB", 3) == 0))
            return false;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return true;
}

void handle_module_expansion(char *args, int)
{
    if (!acceptable_expansion(args)) {
        error(0, 0, "Server attempted to update a file via an invalid pathname:");
        error(1, 0, "`%s'.", args);
    }
    if (modules_vector == nullptr) {
        modules_allocated = 1;
        modules_vector = static_cast<char **>(xmalloc(sizeof(char *)));
    } else if (modules_count >= modules_allocated) {
        modules_allocated *= 2;
        modules_vector = static_cast<char **>(
            xrealloc(modules_vector, static_cast<size_t>(modules_allocated) * sizeof(char *)));
    }
    modules_vector[modules_count++] = xstrdup(args);
}

// ---- Wrapper rules ----

void handle_wrapper_rcs_option(char *args, int)
{
    const char *blank = strchr(args, ' ');
    if (blank != nullptr && strncmp(blank + 1, "-k '", 4) == 0) {
        wrap_add(args, 0);
        return;
    }
    error(0, 0, "protocol error: ignoring invalid wrappers %s", args);
}

// ---- The server's output ----

void handle_m(char *args, int len)
{
    zub_flusherr();
    if (len > 0)
        zub_output(args, static_cast<size_t>(len));
    zub_output("\n", 1);
}

void handle_e(char *args, int len)
{
    zub_flushout();
    if (len > 0)
        zub_outerr(args, static_cast<size_t>(len));
    zub_outerr("\n", 1);
}

void handle_f(char *, int) { zub_flusherr(); }

void handle_mbinary(char *, int)
{
    char *size_text = nullptr;
    read_line(&size_text);
    size_t size = strto_file_size(size_text);
    free(size_text);
    char piece[8192];
    while (size > 0) {
        size_t n = size < sizeof piece ? size : sizeof piece;
        read_from_server(piece, n);
        zub_output_binary(piece, n);
        size -= n;
    }
}

// Sets *slot to a copy of text, dropping what it held.
static void replace_string(char **slot, const char *text)
{
    free(*slot);
    *slot = xstrdup(text);
}

// The import's hint for merging the conflicts it created, once every part
// of it has arrived.
static void close_importmergecmd()
{
    if (importmergecmd.conflicts == 0 || importmergecmd.mergetag1 == nullptr ||
        importmergecmd.mergetag2 == nullptr || importmergecmd.repository == nullptr) {
        error(0, 0, "invalid server: incomplete importmergecmd tags");
        return;
    }
    char count[64];
    snprintf(count, sizeof count, "\n%d conflicts created by this import.\n",
             importmergecmd.conflicts);
    std::string hint = count;
    hint += "Use the following command to help the merge:\n\n";
    hint += "\t";
    hint += program_name;
    // The hint is for showing: a password in the -d root stays out of it.
    if (ZUBroot_cmdline != nullptr)
        hint += " -d " + root_string_without_password(ZUBroot_cmdline);
    hint += " checkout -j";
    hint += importmergecmd.mergetag1;
    hint += " -j";
    hint += importmergecmd.mergetag2;
    hint += " ";
    hint += importmergecmd.repository;
    hint += "\n\n";
    zub_output(hint.data(), hint.size());
    importmergecmd.conflicts = 0;
    free(importmergecmd.mergetag1);
    free(importmergecmd.mergetag2);
    free(importmergecmd.repository);
    importmergecmd.mergetag1 = importmergecmd.mergetag2 = importmergecmd.repository = nullptr;
    importmergecmd.seen = 0;
}

// A piece inside "+updated": only the file name counts; it becomes the
// pending "U" line, which the next file response prints once its file is in
// place.
static void updated_piece(const char *tag, const char *text)
{
    if (strcmp(tag, "fname") != 0)
        return;
    if (updated_fname != nullptr) {
        std::string u = std::string("U ") + updated_fname + "\n";
        zub_output(u.data(), u.size());
        free(updated_fname);
    }
    updated_fname = xstrdup(text);
}

static void importmergecmd_piece(const char *tag, const char *text)
{
    if (strcmp(tag, "conflicts") == 0)
        importmergecmd.conflicts = text ? atoi(text) : -1;
    else if (strcmp(tag, "mergetag1") == 0)
        replace_string(&importmergecmd.mergetag1, text);
    else if (strcmp(tag, "mergetag2") == 0)
        replace_string(&importmergecmd.mergetag2, text);
    else if (strcmp(tag, "repository") == 0)
        replace_string(&importmergecmd.repository, text);
}

void handle_mt(char *args, int)
{
    zub_flusherr();
    char *tag = args;
    char *text = strchr(args, ' ');
    if (text != nullptr)
        *text++ = '\0';

    if (tag[0] == '+') {
        if (strcmp(tag, "+updated") == 0)
            updated_seen = 1;
        else if (strcmp(tag, "+importmergecmd") == 0)
            importmergecmd.seen = 1;
    } else if (tag[0] == '-') {
        if (strcmp(tag, "-updated") == 0)
            updated_seen = 0;
        else if (strcmp(tag, "-importmergecmd") == 0)
            close_importmergecmd();
    } else if (updated_seen) {
        updated_piece(tag, text);
    } else if (importmergecmd.seen) {
        importmergecmd_piece(tag, text);
    } else if (strcmp(tag, "newline") == 0) {
        zub_output("\n", 1);
    } else if (text != nullptr) {
        zub_output(text, strlen(text));
    }
}

// ---- Pruning ----

// Local directories relative to toplevel_wd, newest last.
static std::vector<std::string> prune_candidates;

void add_prune_candidate(const char *dir)
{
    if (strcmp(dir, ".") == 0)
        return;
    if (!prune_candidates.empty() && prune_candidates.back() == dir)
        return;
    prune_candidates.emplace_back(dir);
}

// 1 when dir and every directory on the way to it (and its ZUB) are real
// directories, not symbolic links: a removal must never reach through one
// into a tree the working copy does not own.
static int no_link_on_the_way(const std::string &dir)
{
    std::string path;
    size_t start = 0;
    while (start <= dir.size()) {
        size_t slash = dir.find('/', start);
        size_t end = slash == std::string::npos ? dir.size() : slash;
        if (end > start) {
            if (!path.empty())
                path += '/';
            path.append(dir, start, end - start);
            struct stat sb;
            if (lstat(path.c_str(), &sb) < 0 || !S_ISDIR(sb.st_mode))
                return 0;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    struct stat sb;
    std::string adm = path + "/ZUB";
    if (lstat(adm.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode))
        return 0;
    return path.empty() ? 0 : 1;
}

static void prune_one(const std::string &dir)
{
    if (!no_link_on_the_way(dir) || !isemptydir(dir.c_str(), 1))
        return;
    if (unlink_file_dir(dir.c_str()) < 0)
        error(0, errno, "cannot remove %s", dir.c_str());
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
        Subdir_Deregister(nullptr, nullptr, dir.c_str());
        note_journalled_parent(".");
    } else {
        std::string parent = dir.substr(0, slash);
        Subdir_Deregister(nullptr, parent.c_str(), dir.c_str() + slash + 1);
        note_journalled_parent(parent);
    }
}

void process_prune_candidates()
{
    if (toplevel_wd != nullptr && chdir(toplevel_wd) < 0)
        error(1, errno, "could not chdir to %s", toplevel_wd);
    // Newest first: a subdirectory goes before its parent is looked at.
    std::vector<std::string> candidates;
    candidates.swap(prune_candidates);
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        prune_one(*it);
}
