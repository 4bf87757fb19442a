// Module expansion and the listings of the modules file.

#include "modules.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "ignore.h"
#include "records.h"
#include "server.h"
#include "zub.h"
#include "savecwd.h"
#include "filesubr.h"
#include "subr.h"
#include "parseinfo.h"
#include "emptydir.h"
#include "root.h"
#include "run.h"

namespace {

// The option letters of a definition; "+" stops at the first directory.
constexpr char module_opts[] = "+ad:lo:e:s:t:";

bool is_space(char c)
{
    // Where char is signed, a byte above 127 would reach isspace as a negative value, which it
    // does not accept; the cast prevents that.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void strip_trailing_space(std::string &s)
{
    while (!s.empty() && is_space(s.back()))
        s.pop_back();
}

// The definition as the expansion reads it: the comment and the white
// space before it are dropped.
std::string definition_of(datum value)
{
    // The length comes from dsize, so the text needs no terminating NUL. "-d lib src/lib  # note"
    // comes out as "-d lib src/lib".
    std::string def(value.dptr, static_cast<size_t>(value.dsize));
    std::string::size_type hash = def.find('#');
    if (hash != std::string::npos)
        def.erase(hash);
    strip_trailing_space(def);
    return def;
}

// An empty result means that no such key exists, while a definition that is only a comment is
// found as "" and is reported later by expand_definition. A NULL db finds nothing, so names then
// resolve as repository paths alone.
std::optional<std::string> lookup(DBM *db, const char *name)
{
    if (db == nullptr)
        return std::nullopt;
    // The key is looked up without its terminating NUL.
    datum key = {const_cast<char *>(name), static_cast<int>(strlen(name))};
    datum value = mydbm_fetch(db, key);
    if (value.dptr == nullptr)
        return std::nullopt;
    return definition_of(value);
}

// A line split at blanks and tabs into words the vector owns.
struct Words {
    int argc = 0;
    char **argv = nullptr;
    explicit Words(std::string line) { line2argv(&argc, &argv, line.data(), " \t"); }
    ~Words() { free_names(&argc, argv); }
    // The destructor frees argv, so a copy would free the same words twice.
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;
};

// The same for words that are already separate.
struct Argv {
    std::vector<char *> v;
    explicit Argv(const std::vector<std::string> &words)
    {
        // The callback takes char pointers, so each word gets its own writable copy, freed when
        // the Argv goes out of scope.
        for (const std::string &w : words)
            v.push_back(xstrdup(w.c_str()));
    }
    ~Argv()
    {
        for (char *p : v)
            free(p);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;
};

// One option of a definition as the option parser returns it: the letter
// (an unknown one as written) and its argument.
struct Option {
    char letter;
    bool known;
    std::optional<std::string> arg;
};

// Parses the options of words (argv[0] is a program name the parser skips)
// and returns them in order; *first_word gets the index of the first word
// after them. The parser's own messages are off: callers report.
std::vector<Option> parse_options(const Words &words, int *first_word)
{
    std::vector<Option> opts;
    int saved_opterr = opterr;
    opterr = 0;
    // Zero, not one, makes the GNU getopt start afresh and forget its place in the word list
    // scanned before, which may have been freed by now.
    optind = 0;
    int c;
    while ((c = getopt(words.argc, words.argv, module_opts)) != -1) {
        // getopt answers '?' both for an unknown letter and for an option that lacks its argument;
        // optopt holds the letter. In the other case optarg points into words, so the text is
        // copied and the options outlive the words.
        if (c == '?')
            opts.push_back({static_cast<char>(optopt), false, std::nullopt});
        else
            opts.push_back({static_cast<char>(c), true,
                            optarg ? std::optional<std::string>(optarg) : std::nullopt});
    }
    *first_word = optind;
    opterr = saved_opterr;
    return opts;
}

// What a definition's options say.
struct ModuleOptions {
    bool alias = false;
    bool nonalias = false; // an option other than -a and -s
    bool local = false;
    std::optional<std::string> dir, checkout_prog, export_prog, tag_prog;
};

// false when an option is unknown.
bool read_options(const std::vector<Option> &opts, ModuleOptions &mo)
{
    for (const Option &o : opts) {
        if (!o.known)
            return false;
        // Options are applied in order, so of two -d options the later one wins.
        switch (o.letter) {
        case 'a':
            mo.alias = true;
            break;
        case 'd':
            mo.dir = o.arg;
            mo.nonalias = true;
            break;
        case 'l':
            mo.local = true;
            mo.nonalias = true;
            break;
        case 'o':
            mo.checkout_prog = o.arg;
            mo.nonalias = true;
            break;
        case 'e':
            mo.export_prog = o.arg;
            mo.nonalias = true;
            break;
        case 't':
            mo.tag_prog = o.arg;
            mo.nonalias = true;
            break;
        // Leaving nonalias unset lets a definition such as "-a -s Stable lib" pass the check of -a
        // against other options in expand_definition.
        case 's': // a status for the listing only
            break;
        }
    }
    return true;
}

void save_or_die(saved_cwd *cwd)
{
    if (save_cwd(cwd) != 0)
        error_exit();
}

void restore_or_die(const saved_cwd *cwd)
{
    if (restore_cwd(cwd, nullptr) != 0)
        error_exit();
}

// The arguments every level of an expansion passes on unchanged.
struct Expansion {
    // May be NULL, see lookup.
    DBM *db;
    mtype m_type;
    char *msg;
    CALLBACKPROC callback;
    int run_module_prog;
    int build_dirs;
    char *extra_arg;
};

// A name that is a repository directory or archive: one target. false when
// it is neither.
bool expand_repository_path(const Expansion &x, char *mname, char *where, int shorten,
                            int local_specified, int *result)
{
    const std::string root = current_parsed_root->directory;
    const std::string path = root + "/" + mname;
    std::vector<std::string> words;
    // The directory test comes first, so a directory wins over an archive of the same name.
    if (isdir(path.c_str())) {
        words = {mname};
    } else {
        // The split is at the last slash: "lib/sub/a.c" gives dir "lib/sub", file "a.c" and the
        // second place to look lib/sub/Attic/a.c,v. A name without a slash gets "." as its
        // directory.
        const char *slash = strrchr(mname, '/');
        std::string dir = slash ? std::string(mname, static_cast<size_t>(slash - mname)) : ".";
        std::string file = slash ? slash + 1 : mname;
        std::string attic = slash ? root + "/" + dir + "/Attic/" + file + ",v"
                                  : root + "/Attic/" + file + ",v";
        if (!isfile((path + ",v").c_str()) && !isfile(attic.c_str()))
            return false;
        words = {dir, file};
    }
    Argv argv(words);
    saved_cwd cwd;
    // The callback may change directory, as module_target_enter does, and the next target's
    // relative paths count from the present one.
    save_or_die(&cwd);
    *result = x.callback(static_cast<int>(argv.v.size()), argv.v.data(), where, nullptr, nullptr,
                         shorten, local_specified, mname, x.msg);
    restore_or_die(&cwd);
    return true;
}

// A working directory for a module of references only, entered and marked
// static with the root's empty repository; false when it cannot be entered.
bool enter_module_dir(const char *dir)
{
    make_directories(dir);
    if (chdir(dir) < 0) {
        error(0, errno, "cannot chdir to %s", dir);
        return false;
    }
    // A directory that already has its administration keeps it, so a second expansion into it
    // changes neither its repository nor its entries.
    if (!isfile("ZUB")) {
        char *nullrepos = emptydir_name();
        Create_Admin(".", dir, nullrepos, nullptr, nullptr, 0, 0, 1);
        // Under -n the marker is not written and the client is not told of it either.
        if (!noexec) {
            FILE *fp = open_file("ZUB/Entries.Static", "w+");
            if (fclose(fp) == EOF)
                error(1, errno, "cannot close %s", "ZUB/Entries.Static");
            if (server_active)
                server_set_entstat(dir, nullrepos);
        }
        free(nullrepos);
    }
    return true;
}

bool on_stack(List *stack, const char *name)
{
    return stack != nullptr && findnode(stack, name) != nullptr;
}

// Puts name on the stack (made when NULL) unless it is there; true when it
// was pushed, so the caller pops it again.
bool push_name(List *&stack, const char *name)
{
    // The new list is stored through the reference, so the caller sees it and can hand it to
    // deeper levels.
    if (stack == nullptr)
        stack = getlist();
    // The name can be there already: with a defined as "lib &b" and b as "-a a", expanding a
    // reaches a again through the alias. The inner level then must not pop what the outer one
    // pushed, hence the false.
    if (findnode(stack, name) != nullptr)
        return false;
    push_string(stack, xstrdup(name));
    return true;
}

// made tells that this level started with a NULL stack. A list that came from an outer level is
// left to that level even when it is empty.
void pop_name(List *&stack, bool pushed, bool made)
{
    if (pushed)
        free(pop_string(stack));
    if (made && isempty(stack))
        dellist(&stack);
}

void loop_message(const char *name)
{
    error(0, 0, "module `%s' in modules file contains infinite loop", name);
}

// Expands each word of an alias as a module name of its own, with the caller's where and shorten,
// and returns the sum of their errors. The alias's name is on the stack during each expansion, so
// an alias that comes back to itself stops at the test below.
int expand_alias(const Expansion &x, char *mname, int argc, char **argv, char *where,
                 int shorten, int local_specified, List *stack)
{
    int err = 0;
    bool made = stack == nullptr;
    for (int i = 0; i < argc; ++i) {
        // The name tested is the alias itself, not the word about to be expanded. With a defined
        // as "-a b" and b as "-a a", the message comes when a is entered the second time. A loop
        // is reported but adds nothing to the error count.
        if (on_stack(stack, mname)) {
            loop_message(mname);
            continue;
        }
        bool pushed = push_name(stack, mname);
        err += my_module(x.db, argv[i], x.m_type, x.msg, x.callback, where, shorten,
                         local_specified, x.run_module_prog, x.build_dirs, x.extra_arg, stack);
        // The false keeps an emptied list for the next word; it is deleted after the loop.
        pop_name(stack, pushed, false);
    }
    if (made && stack != nullptr)
        dellist(&stack);
    return err;
}

// The "&" references, each expanded where we are now. While they expand,
// mname is on the stack, and a reference to a name on it closes a loop.
int expand_references(const Expansion &x, char *mname, const std::string &refs,
                      int local_specified, List *stack)
{
    int err = 0;
    bool made = stack == nullptr;
    bool pushed = push_name(stack, mname);
    std::string::size_type start = 0;
    for (;;) {
        // The caller has cut off the first '&', so "&b &c" arrives as "b &c" and yields "b" and
        // "c". A trailing '&' yields an empty piece, which is reported and skipped without
        // counting as an error.
        std::string::size_type amp = refs.find('&', start);
        std::string ref = refs.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        strip_trailing_space(ref);
        // For a piece that is already empty find_first_not_of returns npos; min turns that into a
        // length of zero.
        ref.erase(0, std::min(ref.size(), ref.find_first_not_of(" \t\n\r\f\v")));
        if (ref.empty())
            error(0, 0, "Mal-formed %c option for module %s - ignored", '&', mname);
        else if (on_stack(stack, ref.c_str()))
            loop_message(ref.c_str());
        else
            err += my_module(x.db, ref.data(), x.m_type, x.msg, x.callback, nullptr, 0,
                             local_specified, x.run_module_prog, x.build_dirs, x.extra_arg, stack);
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    pop_name(stack, pushed, made);
    return err;
}

// While references expand for a client, the names of the directories they
// make are sent below the module's own directory.
int expand_references_serving(const Expansion &x, char *mname, const std::string &refs,
                              const char *dir, int local_specified, List *stack)
{
    // server_dir borrows the buffer of prefix, so it must be put back before prefix is destroyed.
    // With server_dir "a" and dir "b" the references expand under "a/b", and nested modules
    // lengthen that further.
    char *old = server_dir;
    std::string prefix = old ? std::string(old) + "/" + dir : std::string(dir);
    server_dir = prefix.data();
    int err = expand_references(x, mname, refs, local_specified, stack);
    server_dir = old;
    return err;
}

// Picks the program by the kind of command and runs it with the working directory name and, if
// there is one, the extra argument. Returns 0 when the command has no program, when none is given
// or when its path cannot be expanded; otherwise the program's status, which the caller adds to
// its errors.
int run_module_program(const Expansion &x, const ModuleOptions &mo, const char *where,
                       const std::string &mwhere)
{
    const std::optional<std::string> *prog = x.m_type == TAG        ? &mo.tag_prog
                                             : x.m_type == CHECKOUT ? &mo.checkout_prog
                                             : x.m_type == EXPORT   ? &mo.export_prog
                                                                    : nullptr;
    if (prog == nullptr || !prog->has_value() || (*prog)->empty())
        return 0;
    const std::string w = where ? where : mwhere;
    std::string name = **prog;
    if (name[0] != '/' && name[0] != '.') {
        // a program checked out with the module itself
        std::string real = w + "/" + name;
        // The test is relative to the current directory, so expand_definition must have gone back
        // to its starting point first. With w "mod" and name "setup", mod/setup is taken if it
        // exists; otherwise "setup" stands as written.
        if (isfile(real.c_str()))
            name = real;
    }
    char *expanded = expand_path(name.c_str(), "modules", 0);
    if (expanded == nullptr)
        return 0;
    run_setup(expanded);
    free(expanded);
    run_arg(w.c_str());
    if (x.extra_arg)
        run_arg(x.extra_arg);
    if (!quiet) {
        std::string head = std::string(program_name) + " " + (zub_cmd_name ? zub_cmd_name : "") +
                           ": Executing '";
        zub_output(head.c_str(), 0);
        run_print(stdout);
        zub_output("'\n", 0);
        // Flushed before the program starts, so that this line does not come out after the
        // program's own output.
        zub_flushout();
    }
    int status = run_exec(nullptr, nullptr, nullptr, RUNF_DEFAULT);
    return status < 0 ? 1 : status; // a program that could not be run is an error
}

// Expands a module found in the database: def is its definition, mwhere
// its working directory name, mfile the file asked of it.
int expand_definition(const Expansion &x, char *mname, std::string def, std::string mwhere,
                      std::optional<std::string> mfile, char *where, int shorten,
                      int local_specified, List *stack)
{
    saved_cwd cwd;
    save_or_die(&cwd);

    std::optional<std::string> refs;
    std::string::size_type amp = def.find('&');
    if (amp != std::string::npos) {
        // "-d lib src/lib &b &c" splits into the definition "-d lib src/lib" and the references "b
        // &c". The split must precede the option parsing, which would otherwise take the
        // references for file arguments.
        refs = def.substr(amp + 1);
        def.erase(amp);
        strip_trailing_space(def);
    }
    // A request such as mod/a.c concerns the module's own directory, so its references are not
    // expanded. If the module has nothing but references, the argument check below then reports a
    // missing directory.
    if (mfile)
        refs.reset();

    // XXX fills argv[0], which the option parser skips.
    Words words("XXX " + def);
    int first = 0;
    ModuleOptions mo;
    if (!read_options(parse_options(words, &first), mo)) {
        error(0, 0, "modules file has invalid option for key %s value %s", mname, def.c_str());
        return 1;
    }
    // -d replaces the module's name as working directory, but a where given by the caller still
    // goes before it, both in dir and in the module program's argument.
    if (mo.dir)
        mwhere = *mo.dir;
    if (mo.local)
        local_specified = 1;
    // From here argv[0] is the repository directory and the words after it are files in it, the
    // form the callback expects.
    int argc = words.argc - first;
    char **argv = words.argv + first;
    if (argc == 0 && !refs) {
        error(0, 0, "modules file missing directory for module %s", mname);
        return 1;
    }
    if (mo.alias && mo.nonalias) {
        error(0, 0, "-a cannot be specified in the modules file along with other options");
        return 1;
    }
    if (mo.alias)
        return expand_alias(x, mname, argc, argv, where, shorten, local_specified, stack);
    // A definition that lists files, such as "lib a.c b.c", already fixes its targets, so no
    // further path can be asked below it. Aliases have returned before this test.
    if (mfile && argc > 1) {
        error(0, 0, "module `%s' is a request for a file in a module which is not a directory",
              mname);
        return 1;
    }

    int err = 0;
    const char *dir = where ? where : mwhere.c_str();
    // A module with a directory of its own leaves it to the callback; one with references only
    // gets a directory made here, if build_dirs asks for it. Both come before the references,
    // which expand in whatever directory this step leaves current.
    if (argc > 0) {
        err += x.callback(argc, argv, where, mwhere.data(), mfile ? mfile->data() : nullptr,
                          shorten, local_specified, mname, x.msg);
    } else if (x.build_dirs && !enter_module_dir(dir)) {
        // Without the directory the references would land in the wrong place, so they are dropped
        // and the failure is counted.
        refs.reset();
        ++err;
    }
    // Dropped only after the step above, so a module of references still gets its directory when
    // the walk is local.
    if (local_specified)
        refs.reset();
    if (refs) {
        if (server_active)
            err += expand_references_serving(x, mname, *refs, dir, local_specified, stack);
        else
            err += expand_references(x, mname, *refs, local_specified, stack);
    }
    // Must precede the module program, whose path and directory argument are relative to the
    // starting directory.
    restore_or_die(&cwd);

    // One failed target or reference is enough to keep the program from running.
    if (err == 0 && x.run_module_prog)
        err += run_module_program(x, mo, where, mwhere);
    return err;
}

// ---- The listing ----

struct sortrec {
    // status is "NONE" when the definition gives none; rest still holds the options, -s included,
    // with white space collapsed.
    std::string modname, status, rest, comment;
};

// Leading white space is dropped and each later run becomes one blank, so a trailing run leaves a
// single blank. make_record relies on this when it searches for "-s " and for the blank that ends
// the status.
std::string collapse_space(const char *text, size_t len)
{
    std::string out;
    size_t i = 0;
    while (i < len && is_space(text[i]))
        ++i;
    for (; i < len; ++i) {
        if (!is_space(text[i]))
            out += text[i];
        else if (out.empty() || out.back() != ' ')
            out += ' ';
    }
    return out;
}

sortrec make_record(datum key, datum value)
{
    sortrec r;
    r.modname.assign(key.dptr, static_cast<size_t>(key.dsize));
    r.rest = collapse_space(value.dptr, static_cast<size_t>(value.dsize));
    r.status = "NONE";
    std::string::size_type from = 0;
    // For "-s Stable dir # note" the status starts at 3 and the next blank is at 9, giving
    // "Stable". The search for '#' then starts at 9, so a '#' inside the status does not begin a
    // comment.
    std::string::size_type s = r.rest.find("-s ");
    if (s != std::string::npos) {
        std::string::size_type end = r.rest.find(' ', s + 3);
        if (end == std::string::npos)
            end = r.rest.size();
        r.status = r.rest.substr(s + 3, end - (s + 3));
        from = end;
    }
    std::string::size_type hash = r.rest.find('#', from);
    if (hash != std::string::npos) {
        r.comment = r.rest.substr(hash + 1);
        if (!r.comment.empty() && r.comment[0] == ' ')
            r.comment.erase(0, 1);
        // In the same example '#' is at 14, and the cut at 13 takes the blank with it, leaving "-s
        // Stable dir".
        if (hash > 0 && r.rest[hash - 1] == ' ')
            r.rest.erase(hash - 1);
    }
    return r;
}

// One record as the listing prints it; indent is 12, or 24 with status.
std::string format_record(const sortrec &r, bool status)
{
    // The status column starts after 12 characters of name and a blank and is padded to 11, which
    // makes 24. Names or statuses longer than their column are not cut. The text width is 66
    // without status and 54 with it.
    const size_t indent = status ? 24 : 12;
    const size_t fill = 80 - indent - 2;
    const std::string brk = "\n" + std::string(indent, ' ');
    std::string out = r.modname;
    if (out.size() < 12)
        out.append(12 - out.size(), ' ');
    if (status) {
        out += ' ';
        out += r.status;
        if (r.status.size() < 11)
            out.append(11 - r.status.size(), ' ');
    }

    // The name stands in argv[0], where the parser skips it, so first indexes the module's
    // directory or the first word after the options.
    Words words(r.modname + " " + r.rest);
    int first = 0;
    std::vector<Option> opts = parse_options(words, &first);
    size_t wid = 0;
    if (!status) {
        for (const Option &o : opts) {
            if (!o.arg) {
                out += std::string(" -") + o.letter;
                wid += 3;
                continue;
            }
            // The 4 counts the blank, the dash, the letter and the blank before the argument. At
            // wid 60, " -d lib" would reach 67, more than 66, so it starts a new line. An option
            // and its argument stay together.
            if (wid + 4 + o.arg->size() > fill) {
                out += brk;
                wid = 0;
            }
            out += std::string(" -") + o.letter + " " + *o.arg;
            wid += 4 + o.arg->size();
        }
    }
    // wid carries on from the options, so words fill up the line the last option left. A word
    // wider than the line is still printed whole.
    for (int i = first; i < words.argc; ++i) {
        size_t len = strlen(words.argv[i]);
        if (wid + len > fill) {
            out += brk;
            wid = 0;
        }
        out += ' ';
        out += words.argv[i];
        wid += len + 1;
    }
    out += '\n';

    std::string_view c = r.comment;
    while (!c.empty()) {
        std::string_view piece = c;
        // With fill 66 a remainder of up to 63 characters goes out as the last line.
        if (c.size() < fill - 2) {
            c = {};
        } else {
            // A longer remainder breaks at the last blank at or before position 64, and that blank
            // is dropped. If there is none that early, the whole remainder goes on one line, which
            // also ends the loop.
            std::string_view::size_type b = c.rfind(' ', fill - 2);
            if (b == std::string_view::npos) {
                c = {};
            } else {
                piece = c.substr(0, b);
                c.remove_prefix(b + 1);
            }
        }
        out.append(indent, ' ');
        out += " # ";
        out += piece;
        out += '\n';
    }
    return out;
}

} // namespace

// Opens the modules file of the current root for reading. The caller passes the result to
// close_module, which accepts NULL.
DBM *open_module()
{
    if (current_parsed_root == nullptr) {
        // The first argument 0 lets this call return, so both lines appear; the 1 in the next call
        // ends the program.
        error(0, 0, "must set the ZUBROOT environment variable");
        error(1, 0, "or specify the '-d' global option");
    }
    std::string name = std::string(current_parsed_root->directory) + "/ZUBROOT/modules";
    return mydbm_open(name.c_str(), O_RDONLY, 0666);
}

void close_module(DBM *db)
{
    if (db != nullptr)
        mydbm_close(db);
}

// The entry point for a new expansion: the NULL stack lets the first level that needs loop
// detection make the list and delete it again.
int do_module(DBM *db, char *mname, mtype m_type, char *msg, CALLBACKPROC callback_proc,
              char *where, int shorten, int local_specified, int run_module_prog, int build_dirs,
              char *extra_arg)
{
    return my_module(db, mname, m_type, msg, callback_proc, where, shorten, local_specified,
                     run_module_prog, build_dirs, extra_arg, nullptr);
}

// Resolves one name in a fixed order: a key of the modules file, then a path in the repository,
// then the part before the first slash as a module with the rest asked of it. A definition
// therefore hides a directory of the same name. The alias and reference expansions call back into
// this function, so each nested name gets the same checks. Returns the number of errors or a
// failing status, 0 when all went well.
int my_module(DBM *db, char *mname, mtype m_type, char *msg, CALLBACKPROC callback_proc,
              char *where, int shorten, int local_specified, int run_module_prog, int build_dirs,
              char *extra_arg, List *stack)
{
    if (trace) {
        std::string line = std::string(server_active ? "S" : " ") + "-> my_module (" + mname +
                           ", " + (msg ? msg : "") + ", " + (where ? where : "") + ", " +
                           (extra_arg ? extra_arg : "") + ")\n";
        zub_outerr(line.c_str(), 0);
    }
    if (isabsolute(mname))
        error(1, 0, "Absolute module reference invalid: `%s'", mname);
    if (pathname_levels(mname) > 0)
        error(1, 0, "up-level in module reference (`..') invalid: `%s'.", mname);
    // "!dir" names a directory to ignore and has no target of its own. A lone "!" is looked up
    // like other names.
    if (mname[0] == '!' && mname[1] != '\0') {
        ign_dir_add(mname + 1);
        return 0;
    }
    // Shortens mname in place, so the caller must pass a writable string. It comes before the
    // lookup so that "mod/" finds the key "mod".
    strip_trailing_slashes(mname);

    const Expansion x = {db, m_type, msg, callback_proc, run_module_prog, build_dirs, extra_arg};
    if (std::optional<std::string> def = lookup(db, mname))
        return expand_definition(x, mname, *def, mname, std::nullopt, where, shorten,
                                 local_specified, stack);
    int result = 0;
    if (expand_repository_path(x, mname, where, shorten, local_specified, &result))
        return result;
    // The split is at the first slash: "mod/sub/a.c" looks up "mod" and asks it for "sub/a.c".
    if (const char *slash = strchr(mname, '/')) {
        std::string first(mname, static_cast<size_t>(slash - mname));
        if (std::optional<std::string> def = lookup(db, first.c_str()))
            return expand_definition(x, mname, *def, first, std::string(slash + 1), where,
                                     shorten, local_specified, stack);
    }
    error(0, 0, "cannot find module `%s' - ignored", mname);
    return 1;
}

// Reads the whole database into records, closes it, then sorts and prints. A nonzero status
// selects the listing with the status column, grouped by status.
void cat_module(int status)
{
    DBM *db = open_module();
    if (db == nullptr)
        error(1, 0, "failed to open the modules file");
    std::vector<sortrec> recs;
    for (datum key = mydbm_firstkey(db); key.dptr != nullptr; key = mydbm_nextkey(db)) {
        datum value = mydbm_fetch(db, key);
        if (value.dptr == nullptr)
            continue;
        // Aliases are left out of the status listing. The test looks at the first two bytes as
        // stored, so it sees -a only at the very start of a definition; the size check keeps it
        // within the value.
        if (status && value.dsize >= 2 && value.dptr[0] == '-' && value.dptr[1] == 'a')
            continue;
        // make_record copies key and value into strings, so the records stay valid after the
        // database is closed.
        recs.push_back(make_record(key, value));
    }
    close_module(db);
    std::sort(recs.begin(), recs.end(), [status](const sortrec &a, const sortrec &b) {
        if (status) {
            // Equal statuses fall through to the name. Both comparisons go by bytes, so capitals
            // sort before small letters.
            int c = strcmp(a.status.c_str(), b.status.c_str());
            if (c != 0)
                return c < 0;
        }
        return strcmp(a.modname.c_str(), b.modname.c_str()) < 0;
    });
    for (const sortrec &r : recs) {
        std::string text = format_record(r, status != 0);
        zub_output(text.c_str(), text.size());
    }
}
