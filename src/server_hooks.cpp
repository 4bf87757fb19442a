// The server's response hooks: in the command child, every change the
// command makes to the client's working copy becomes response lines in the
// protocol buffer, sent to the serving parent as whole counted packets.

#include "server_int.h"
#include "client_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "buffer.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "hash.h"
#include "parseinfo.h"
#include "rcs.h"
#include "records.h"
#include "update.h"
#include <zlib.h> // src/zlib.h through the include path: read_and_gzip

namespace {

// The entry line the next file response carries, from server_register.
char *entries_line;
// The file whose entry was scratched; the next file response removes it.
char *scratched_file;
// 1: the client removes the working file too (Removed); 0: only the entry.
int kill_scratched_file;

// The directory whose template is being sent, for template_proc.
struct template_proc_data {
    const char *update_dir;
    const char *repository;
};
template_proc_data *tpd;

// Support of a few responses, looked up once: -1 until then.
struct support_cache {
    const char *name;
    int known;
};
support_cache checksum_support{"Checksum", -1};
support_cache set_static_support{"Set-static-directory", -1};
support_cache clear_static_support{"Clear-static-directory", -1};
support_cache set_sticky_support{"Set-sticky", -1};

bool supported(support_cache &c)
{
    if (c.known < 0)
        c.known = supported_response(c.name);
    return c.known != 0;
}

void forget(char *&s)
{
    free(s);
    s = nullptr;
}

void send_packet()
{
    buf_send_counted(protocol);
}

// A response line ends at a newline, so a name holding one would split it
// and let a file name forge further lines. Returns the first such name.
const char *with_newline(std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (n != nullptr && strchr(n, '\n') != nullptr)
            return n;
    return nullptr;
}

bool refused(const char *name)
{
    if (name == nullptr)
        return false;
    error(0, 0, "cannot send `%s' to the client: its name contains a newline", name);
    return true;
}

// The two directory lines less the file name and the last newline.
void output_dir(const char *update_dir, const char *repository)
{
    if (server_dir != nullptr) {
        buf_output0(protocol, server_dir);
        buf_output0(protocol, "/");
    }
    buf_output0(protocol, update_dir[0] == '\0' ? "." : update_dir);
    buf_output0(protocol, "/\n");
    buf_output0(protocol, repository);
    buf_output0(protocol, "/");
}

void output_file_lines(const char *verb, const char *file, const char *update_dir,
                       const char *repository)
{
    buf_output0(protocol, verb);
    output_dir(update_dir, repository);
    buf_output0(protocol, file);
    buf_output0(protocol, "\n");
}

// The registered entry line, consumed; a response without one says so in
// its place, which the client rejects loudly.
void new_entries_line()
{
    if (entries_line != nullptr) {
        buf_output0(protocol, entries_line);
        forget(entries_line);
    } else {
        buf_output0(protocol, "ZUB server internal error: Register missing");
    }
    buf_output0(protocol, "\n");
}

void output_mode(mode_t mode)
{
    char *text = mode_to_string(mode);
    buf_output0(protocol, text);
    buf_output0(protocol, "\n");
    free(text);
}

// Mode (when the client takes it and the file is a plain file), then
// Checked-in with the entry line.
void checked_in_response(const char *file, const char *update_dir, const char *repository)
{
    if (supported_response("Mode")) {
        struct stat sb;
        if (lstat(file, &sb) == 0) {
            if (S_ISREG(sb.st_mode)) {
                buf_output0(protocol, "Mode ");
                output_mode(sb.st_mode);
            }
        } else if (errno != ENOENT) {
            error(0, errno, "cannot stat %s", file);
        }
    }
    output_file_lines("Checked-in ", file, update_dir, repository);
    new_entries_line();
}

// Opens the working file the command left in the temporary tree. A link
// there was not made by the command: it is not followed, and neither a
// device nor a pipe is read. 0, ENOENT for a vanished file; other failures
// are fatal.
int open_working_file(const file_info *finfo, unique_fd &f, struct stat &sb)
{
    f.fd = open(finfo->file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) {
        if (errno == ENOENT)
            return ENOENT;
        error(1, errno, "reading %s", finfo->fullname);
    }
    if (fstat(f.fd, &sb) < 0)
        error(1, errno, "reading %s", finfo->fullname);
    if (!S_ISREG(sb.st_mode))
        error(1, S_ISDIR(sb.st_mode) ? EISDIR : EINVAL, "reading %s", finfo->fullname);
    return 0;
}

// The removal the next file response reports for a scratched entry.
void send_removal(file_info *finfo, vers_ts *vers)
{
    if (strcmp(scratched_file, finfo->file) != 0)
        error(1, 0, "ZUB server internal error: `%s' vs. `%s' scratched", scratched_file,
              finfo->file);
    forget(scratched_file);
    if (refused(with_newline({finfo->fullname, finfo->repository, server_dir})))
        return;
    output_file_lines(kill_scratched_file ? "Removed " : "Remove-entry ", finfo->file,
                      finfo->update_dir, finfo->repository);
    if (vers != nullptr) {
        forget(vers->vn_user);
        forget(vers->ts_user);
    }
}

const char *file_verb(file_info *finfo, vers_ts *vers, server_updated_arg4 updated)
{
    switch (updated) {
    case SERVER_UPDATED: {
        const char *verb = "Updated ";
        // Without the record nobody knows whether the client has the file;
        // Updated is right either way.
        if (vers != nullptr && supported_response("Created") &&
            supported_response("Update-existing"))
            verb = vers->ts_user != nullptr ? "Update-existing " : "Created ";
        // The server's copy goes once it is sent: "=" keeps the entry
        // counting as unchanged without it.
        if (Node *node = findnode_fn(finfo->entries, finfo->file)) {
            Entnode *ent = static_cast<Entnode *>(node->data);
            free(ent->timestamp);
            ent->timestamp = xstrdup("=");
        }
        return verb;
    }
    case SERVER_MERGED:
        return "Merged ";
    case SERVER_PATCHED:
        return "Patched ";
    case SERVER_RCS_DIFF:
        return "Rcs-diff ";
    }
    abort();
}

// The size line and the bytes of a file response, gathered before any
// line of the response is queued: a failure to read then leaves no half
// response in the stream.
struct file_contents {
    std::string size_line;
    unsigned char *packed = nullptr; // one gzip member, or NULL
    size_t packed_len = 0;
    buffer_data *list = nullptr, *last = nullptr; // the file's bytes
    buffer *filebuf = nullptr;                    // or the caller's
    file_contents() = default;
    file_contents(const file_contents &) = delete;
    file_contents &operator=(const file_contents &) = delete;
    ~file_contents() { free(packed); }
};

// Compressed above 100 bytes when the client asked for it, else filebuf's
// blocks or the file's bytes.
void read_contents(file_info *finfo, unique_fd &f, size_t size, buffer *filebuf,
                   file_contents &c)
{
    char size_text[40];
    if (size == 0) {
        c.size_line = "0\n";
        return;
    }
    if (file_gzip_level != 0 && size > 100) {
        if (filebuf != nullptr)
            error(1, 0, "ZUB server internal error: unhandled case in server_updated");
        size_t packed_size = 0;
        if (read_and_gzip(f.fd, finfo->fullname, &c.packed, &packed_size, &c.packed_len,
                          file_gzip_level) != 0)
            error(1, 0, "aborting due to compression error");
        if (close(f.release()) < 0)
            error(1, errno, "reading %s", finfo->fullname);
        snprintf(size_text, sizeof size_text, "z%lu\n", static_cast<unsigned long>(c.packed_len));
        c.size_line = size_text;
        return;
    }
    snprintf(size_text, sizeof size_text, "%lu\n", static_cast<unsigned long>(size));
    c.size_line = size_text;
    if (filebuf != nullptr) {
        c.filebuf = filebuf;
        return;
    }
    FILE *fp = fdopen(f.fd, "rb");
    if (fp == nullptr)
        error(1, errno, "reading %s", finfo->fullname);
    f.release();
    int status = buf_read_file(fp, static_cast<long>(size), &c.list, &c.last);
    if (status == -2) {
        fclose(fp);
        protocol->memory_error(protocol);
        error(1, ENOMEM, "reading %s", finfo->fullname);
    }
    if (status != 0) {
        fclose(fp);
        error(1, status, "reading %s", finfo->fullname);
    }
    if (fclose(fp) == EOF)
        error(1, errno, "reading %s", finfo->fullname);
}

void output_contents(file_contents &c)
{
    buf_output0(protocol, c.size_line.c_str());
    if (c.packed != nullptr)
        buf_output(protocol, reinterpret_cast<const char *>(c.packed), c.packed_len);
    else if (c.filebuf != nullptr)
        buf_append_buffer(protocol, c.filebuf);
    else
        buf_append_data(protocol, c.list, c.last);
}

// The file response for a registered entry. False when nothing is to
// be sent, not even what was queued before.
bool file_response(file_info *finfo, vers_ts *vers, server_updated_arg4 updated, mode_t mode,
                   unsigned char *checksum, buffer *filebuf)
{
    const char *bad = with_newline({finfo->fullname, finfo->repository, server_dir});
    if (bad == nullptr && strchr(entries_line, '\n') != nullptr)
        bad = finfo->fullname;
    if (refused(bad)) {
        forget(entries_line);
        return false;
    }

    unique_fd f(-1);
    size_t size;
    if (filebuf != nullptr) {
        size = static_cast<size_t>(buf_length(filebuf));
        if (mode == static_cast<mode_t>(-1))
            error(1, 0, "ZUB server internal error: no mode in server_updated");
    } else {
        struct stat sb;
        if (open_working_file(finfo, f, sb) == ENOENT) {
            // Gone before its response: the client keeps what it has.
            forget(entries_line);
            return false;
        }
        size = static_cast<size_t>(sb.st_size);
        if (mode == static_cast<mode_t>(-1))
            mode = sb.st_mode;
    }

    file_contents contents;
    read_contents(finfo, f, size, filebuf, contents);

    if (checksum != nullptr && supported(checksum_support)) {
        char hex[33];
        for (int i = 0; i < 16; ++i)
            snprintf(hex + 2 * i, 3, "%02x", checksum[i]);
        buf_output0(protocol, "Checksum ");
        buf_output0(protocol, hex);
        buf_output0(protocol, "\n");
    }
    output_file_lines(file_verb(finfo, vers, updated), finfo->file, finfo->update_dir,
                      finfo->repository);
    new_entries_line();
    output_mode(mode);
    output_contents(contents);

    // A merged file stays: the command may still read it. So does one a join
    // is going to merge into.
    if (filebuf == nullptr && updated != SERVER_MERGED && !joining() &&
        unlink_file(finfo->file) < 0)
        error(0, errno, "cannot remove temp file for %s", finfo->fullname);
    return true;
}

// Parse_Info's callback for each rcsinfo line that applies. The file is
// read whole before anything is queued, so a failure leaves no half
// response in the stream.
int template_proc(const char *, const char *template_name)
{
    if (!supported_response("Template"))
        return 0;
    if (refused(with_newline({tpd->update_dir, tpd->repository, server_dir})))
        return 1;

    unique_fd f(-1);
    f.fd = open(template_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) {
        error(0, errno, "Couldn't open rcsinfo template file %s", template_name);
        return 1;
    }
    struct stat sb;
    if (fstat(f.fd, &sb) < 0) {
        error(0, errno, "cannot stat rcsinfo template file %s", template_name);
        return 1;
    }
    if (!S_ISREG(sb.st_mode)) {
        error(0, S_ISDIR(sb.st_mode) ? EISDIR : EINVAL, "cannot read rcsinfo template file %s",
              template_name);
        return 1;
    }
    std::string text;
    char piece[1024];
    for (;;) {
        ssize_t n = read(f.fd, piece, sizeof piece);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error(0, errno, "cannot read rcsinfo template file %s", template_name);
            return 1;
        }
        text.append(piece, static_cast<size_t>(n));
    }
    if (close(f.release()) < 0)
        error(0, errno, "cannot close rcsinfo template file %s", template_name);

    // The size line counts the bytes read: the file may have changed since
    // it was examined.
    char size_text[40];
    snprintf(size_text, sizeof size_text, "%ld\n", static_cast<long>(text.size()));
    buf_output0(protocol, "Template ");
    output_dir(tpd->update_dir, tpd->repository);
    buf_output0(protocol, "\n");
    buf_output0(protocol, size_text);
    buf_output(protocol, text.data(), text.size());
    send_packet();
    return 0;
}

// The first name of a file's response lines that holds a newline, with a
// file's own named by its path; NULL when all can travel.
const char *unsendable_file(const char *file, const char *update_dir, const char *repository,
                            std::string &path)
{
    const char *bad = with_newline({file, update_dir, repository, server_dir, entries_line});
    if (bad == file || bad == update_dir || (bad != nullptr && bad == entries_line)) {
        path = update_dir[0] == '\0' ? std::string(file) : std::string(update_dir) + "/" + file;
        return path.c_str();
    }
    return bad;
}

} // namespace

namespace server_impl {

void server_register(const char *name, const char *version, const char *timestamp,
                     const char *options, const char *tag, const char *date,
                     const char *conflict)
{
    if (options == nullptr)
        options = "";
    if (trace)
        trace_line("server_register(%s, %s, %s, %s, %s, %s, %s)", name, version ? version : "",
                   timestamp ? timestamp : "", options, tag ? tag : "", date ? date : "",
                   conflict ? conflict : "");
    forget(entries_line);
    forget(scratched_file);

    std::string line = std::string("/") + name + "/" + (version ? version : "") + "/";
    if (conflict != nullptr)
        line += "+=";
    line += "/";
    line += options;
    line += "/";
    if (tag != nullptr)
        line += std::string("T") + tag;
    else if (date != nullptr)
        line += std::string("D") + date;
    entries_line = xstrdup(line.c_str());
}

void server_scratch(const char *name)
{
    forget(entries_line);
    if (scratched_file != nullptr) {
        buf_output0(protocol, "E ZUB server internal error: duplicate Scratch_Entry\n");
        send_packet();
        return;
    }
    scratched_file = xstrdup(name);
    kill_scratched_file = 1;
}

void server_scratch_entry_only()
{
    kill_scratched_file = 0;
}

void server_updated(file_info *finfo, vers_ts *vers, server_updated_arg4 updated, mode_t mode,
                    unsigned char *checksum, buffer *filebuf)
{
    if (noexec) {
        forget(scratched_file);
        send_packet();
        return;
    }
    if (scratched_file != nullptr && entries_line == nullptr) {
        send_removal(finfo, vers);
    } else if (scratched_file != nullptr) {
        error(1, 0, "ZUB server internal error: Register *and* Scratch_Entry.");
    } else if (entries_line != nullptr) {
        if (!file_response(finfo, vers, updated, mode, checksum, filebuf))
            return;
    }
    send_packet();
}


void server_checked_in(const char *file, const char *update_dir, const char *repository)
{
    if (noexec)
        return;
    std::string path;
    if (refused(unsendable_file(file, update_dir, repository, path))) {
        forget(entries_line);
        forget(scratched_file);
        return;
    }
    if (scratched_file != nullptr && entries_line == nullptr) {
        output_file_lines("Remove-entry ", file, update_dir, repository);
        forget(scratched_file);
    } else {
        checked_in_response(file, update_dir, repository);
    }
    send_packet();
}

void server_update_entries(const char *file, const char *update_dir, const char *repository,
                           server_updated_arg4 updated)
{
    if (noexec)
        return;
    if (updated != SERVER_UPDATED && !supported_response("New-entry"))
        return;
    std::string path;
    if (refused(unsendable_file(file, update_dir, repository, path))) {
        forget(entries_line);
        return;
    }
    if (updated == SERVER_UPDATED) {
        checked_in_response(file, update_dir, repository);
    } else {
        output_file_lines("New-entry ", file, update_dir, repository);
        new_entries_line();
    }
    send_packet();
}

void server_copy_file(const char *file, const char *update_dir, const char *repository,
                      const char *newfile)
{
    if (!supported_response("Copy-file"))
        return;
    // The file's own response reports the name it cannot send.
    if (with_newline({file, update_dir, repository, server_dir, newfile}) != nullptr)
        return;
    output_file_lines("Copy-file ", file, update_dir, repository);
    buf_output0(protocol, newfile);
    buf_output0(protocol, "\n");
}

void server_modtime(file_info *finfo, vers_ts *vers_ts)
{
    if (vers_ts->vn_rcs == nullptr || vers_ts->srcfile == nullptr)
        return;
    if (!supported_response("Mod-time"))
        return;
    // Queued for the file's own response, which a name it cannot send skips.
    if (with_newline({finfo->fullname, finfo->repository, server_dir}) != nullptr)
        return;
    char date[MAXDATELEN];
    if (RCS_getrevtime(vers_ts->srcfile, vers_ts->vn_rcs, date, 0) == static_cast<time_t>(-1))
        return;
    char outdate[MAXDATELEN];
    date_to_internet(outdate, date);
    buf_output0(protocol, "Mod-time ");
    buf_output0(protocol, outdate);
    buf_output0(protocol, "\n");
}

int server_use_rcs_diff()
{
    return supported_response("Rcs-diff");
}

void server_set_entstat(const char *update_dir, const char *repository)
{
    if (!supported(set_static_support))
        return;
    if (refused(with_newline({update_dir, repository, server_dir})))
        return;
    buf_output0(protocol, "Set-static-directory ");
    output_dir(update_dir, repository);
    buf_output0(protocol, "\n");
    send_packet();
}

void server_clear_entstat(const char *update_dir, const char *repository)
{
    if (noexec || !supported(clear_static_support))
        return;
    if (refused(with_newline({update_dir, repository, server_dir})))
        return;
    buf_output0(protocol, "Clear-static-directory ");
    output_dir(update_dir, repository);
    buf_output0(protocol, "\n");
    send_packet();
}

void server_set_sticky(const char *update_dir, const char *repository, const char *tag,
                       const char *date, int nonbranch)
{
    if (update_dir == nullptr)
        error(1, 0, "ZUB server internal error: no directory in server_set_sticky");
    if (noexec || !supported(set_sticky_support))
        return;
    if (refused(with_newline({update_dir, repository, server_dir, tag, date})))
        return;
    if (tag != nullptr || date != nullptr) {
        buf_output0(protocol, "Set-sticky ");
        output_dir(update_dir, repository);
        buf_output0(protocol, "\n");
        if (tag != nullptr) {
            buf_output0(protocol, nonbranch ? "N" : "T");
            buf_output0(protocol, tag);
        } else {
            buf_output0(protocol, "D");
            buf_output0(protocol, date);
        }
    } else {
        // Sent on the strength of Set-sticky alone: a client has both or neither.
        buf_output0(protocol, "Clear-sticky ");
        output_dir(update_dir, repository);
    }
    buf_output0(protocol, "\n");
    send_packet();
}

void server_template(const char *update_dir, const char *repository)
{
    template_proc_data data{update_dir, repository};
    tpd = &data;
    Parse_Info("rcsinfo", repository, template_proc, PIOPT_ALL);
    tpd = nullptr;
}

} // namespace server_impl
