#include "getpass.h"

#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The line of the last call. Grown by hand rather than by realloc, so no
// copy of a password is left behind in memory given back.
char *line;
size_t line_size;

void grow_line()
{
    size_t size = line_size == 0 ? 128 : line_size * 2;
    char *bigger = static_cast<char *>(malloc(size));
    if (bigger == nullptr)
        return;
    if (line != nullptr) {
        memcpy(bigger, line, line_size);
        explicit_bzero(line, line_size);
        free(line);
    }
    line = bigger;
    line_size = size;
}

// The terminal, or standard input and error when there is none, with echo
// and signal keys off while a password is typed; everything is put back,
// and the terminal closed, whichever way the read ends.
class Prompter {
public:
    Prompter()
    {
        tty_ = fopen("/dev/tty", "w+");
        // Our own buffer for the terminal, so the typed line can be wiped
        // from it too.
        if (tty_ != nullptr)
            setvbuf(tty_, iobuf_, _IOLBF, sizeof iobuf_);
        in_ = tty_ != nullptr ? tty_ : stdin;
        out_ = tty_ != nullptr ? tty_ : stderr;
        if (tcgetattr(fileno(in_), &saved_) == 0) {
            struct termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
            changed_ = tcsetattr(fileno(in_), TCSAFLUSH, &quiet) == 0;
        }
    }
    ~Prompter()
    {
        if (changed_)
            tcsetattr(fileno(in_), TCSANOW, &saved_);
        if (tty_ != nullptr) {
            fclose(tty_);
            explicit_bzero(iobuf_, sizeof iobuf_);
        }
    }
    Prompter(const Prompter &) = delete;
    Prompter &operator=(const Prompter &) = delete;

    FILE *in() const { return in_; }
    FILE *out() const { return out_; }
    bool echo_off() const { return changed_; }
    bool same_stream() const { return in_ == out_; }

private:
    FILE *tty_ = nullptr, *in_ = nullptr, *out_ = nullptr;
    char iobuf_[BUFSIZ];
    struct termios saved_ {};
    bool changed_ = false;
};

// Reads one line of any length into line, the newline kept; its length,
// 0 at end of input with nothing read, -1 without memory.
long read_line(FILE *in)
{
    size_t n = 0;
    int c = EOF;
    while ((c = getc(in)) != EOF) {
        if (n + 2 > line_size) {
            grow_line();
            if (n + 2 > line_size) {
                explicit_bzero(line, line_size);
                return -1;
            }
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (line != nullptr)
        line[n] = '\0';
    return static_cast<long>(n);
}

} // namespace

char *zub_getpass(const char *prompt)
{
    Prompter p;
    fputs(prompt, p.out());
    fflush(p.out());
    // End of input is no system error: a stale errno must not be reported.
    errno = 0;
    long got = read_line(p.in());
    if (got < 0)
        return nullptr;
    if (got == 0)
        return line; // empty, or NULL when nothing was ever read
    size_t n = static_cast<size_t>(got);
    if (line[n - 1] == '\n') {
        line[n - 1] = '\0';
        // The typed newline was not echoed: end the prompt's line.
        if (p.echo_off()) {
            if (p.same_stream())
                fseek(p.in(), 0, SEEK_CUR);
            fputc('\n', p.out());
            fflush(p.out());
        }
    }
    return line;
}
