// Making the administrative directory ZUB of a working directory.

#include "records.h"

#include "error.h"
#include "filesubr.h"
#include "root.h"
#include "server.h"
#include "zub.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Creates or truncates path with text; failures are fatal, named by
// update_dir and the name in ZUB when update_dir is given.
void write_admin_file(const std::string &path, const char *update_dir, const char *admname,
                      const std::string &text)
{
    // An empty update_dir picks the message with the plain path. A null one would crash here,
    // which is why Create_Admin turns null into "" before any file is written.
    const bool relative = *update_dir != '\0';
    auto fail = [&](const char *rel_message, const char *path_message, int err) {
        if (relative)
            error(1, err, rel_message, update_dir, admname);
        error(1, err, path_message, path.c_str());
    };
    FILE *fp = fopen(path.c_str(), "w+");
    if (fp == nullptr) {
        fail("cannot open %s/%s", "cannot open %s", errno);
        return;
    }
    // The flush pushes buffered bytes out now, so a full disk shows up as a write failure. errno
    // is saved first because fclose may overwrite it.
    if (fwrite(text.data(), 1, text.size(), fp) != text.size() || fflush(fp) == EOF) {
        int err = errno;
        fclose(fp);
        fail("write to %s/%s failed", "write to %s failed", err);
    }
    if (fclose(fp) == EOF)
        fail("cannot close %s/%s", "cannot close %s", errno);
}

// ZUB/Repository's line: relative to the root's directory ("." for the root
// itself), absolute outside it.
std::string repository_line(const char *repository)
{
    // The clean-up edits its argument in place, so it gets a private copy and the caller's string
    // stays as it was.
    char *copy = xstrdup(repository);
    Sanitize_Repository_Name(copy);
    std::string line = copy;
    free(copy);
    if (current_parsed_root == nullptr || current_parsed_root->directory == nullptr)
        return line;
    const std::string root = current_parsed_root->directory;
    // With root /zub, "/zub" first becomes "/zub/." and then loses "/zub/", leaving ".".
    // "/zub/mod" gives "mod", while "/zubx/mod" stays absolute because the character after the
    // root's length is not a slash.
    if (line == root)
        line += "/.";
    if (line.size() > root.size() && line.compare(0, root.size(), root) == 0 &&
        line[root.size()] == '/')
        line.erase(0, root.size() + 1);
    return line;
}

} // namespace

// Returns 0 when the directory is made or noexec is set, and 1 when mkdir fails under warn; in
// that case none of the admin files has been written.
int Create_Admin(const char *dir, const char *update_dir, const char *repository, const char *tag,
                 const char *date, int nonbranch, int warn, int dotemplate)
{
    if (update_dir == nullptr)
        update_dir = "";
    if (trace)
        trace_line("Create_Admin (%s, %s, %s, %s, %s, %d, %d, %d)", dir, update_dir, repository, tag ? tag : "",
                date ? date : "", nonbranch, warn, dotemplate);
    if (noexec)
        return 0;

    const std::string adm = std::string(dir) + "/ZUB";
    // lstat does not follow links, so even a dangling symbolic link named ZUB counts as already
    // present.
    struct stat sb;
    if (lstat(adm.c_str(), &sb) == 0)
        error(1, 0, "there is a version in %s already", update_dir);
    if (mkdir(adm.c_str(), 0777) < 0) {
        if (warn) {
            error(0, errno, "warning: cannot make directory %s in %s", "ZUB", update_dir);
            return 1;
        }
        error(1, errno, "cannot make directory %s in %s", "ZUB", update_dir);
    }

    // Everything from here on writes inside ZUB, so it must come after the mkdir.
    Create_Root(dir, current_parsed_root ? current_parsed_root->original : nullptr);
    write_admin_file(adm + "/Repository", update_dir, "ZUB/Repository",
                     repository_line(repository) + "\n");
    // The empty text still creates the file: a new directory starts with no entries.
    write_admin_file(adm + "/Entries", update_dir, "ZUB/Entries", "");
    WriteTag(dir, tag, date, nonbranch, update_dir, repository);
    if (server_active && dotemplate)
        server_template(update_dir, repository);

    if (trace)
        fprintf(stderr, "%c<- Create_Admin\n", server_active ? 'S' : ' ');
    return 0;
}
