// Merges and joins as a user meets them: update merging repository changes
// into modified files (clean, conflicting, already contained, nonmergeable),
// and update -j / checkout -j joining the changes between two revisions,
// adding and removing files, with the entries and backups they leave.

#include "archives.h"
#include "harness.h"
#include "../unit/testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

using zubtest::Result;
using zubtest::Sandbox;

namespace {

// One revision of a hand-written archive. Branch revisions (four or more
// fields) hang off the revision their number starts with.
struct Rev {
    std::string num;
    std::string text; // ends in a newline, or is empty
    // archive() appends ".00.00.00", so a revision dates from midnight. A join date of 2024-01-13
    // therefore picks a revision of the 12th and leaves out one of the 14th.
    std::string date; // "2024.01.10"
    // "dead" marks a revision in which the file is removed; such revisions are given an empty text
    // here.
    std::string state = "Exp";
};

using archives::at_escape;
using archives::count_lines;

// The edit script that turns from into to: delete every line, append all.
std::string edit_script(const std::string &from, const std::string &to)
{
    // Both commands count lines of the old text, so the append still names line nf although the
    // delete has taken that line away. From "a\nb\n" to "c\n" gives "d1 2", then "a2 1" and the
    // line "c". An empty side drops its command, and two empty texts give an empty script.
    std::string s;
    size_t nf = count_lines(from), nt = count_lines(to);
    if (nf > 0)
        s += "d1 " + std::to_string(nf) + "\n";
    if (nt > 0)
        s += "a" + std::to_string(nf) + " " + std::to_string(nt) + "\n" + to;
    return s;
}

// Splits a dotted number into integers, so that vectors compare by value: 1.10 sorts above 1.9,
// which a string comparison would get wrong. An empty string makes std::stoi throw, so callers
// test for that first.
std::vector<int> fields(const std::string &num)
{
    std::vector<int> f;
    size_t start = 0;
    // The bound is inclusive because the last field has no dot after it: dot becomes num.size(),
    // and start then moves one past it, which ends the loop.
    while (start <= num.size()) {
        size_t dot = num.find('.', start);
        if (dot == std::string::npos)
            dot = num.size();
        f.push_back(std::stoi(num.substr(start, dot - start)));
        start = dot + 1;
    }
    return f;
}

// The inverse of fields(): {1, 1, 2} becomes "1.1.2". The archive code edits the integers and
// joins them again to look up a neighbouring revision.
std::string join_fields(const std::vector<int> &f)
{
    std::string s;
    for (size_t i = 0; i < f.size(); ++i)
        s += (i ? "." : "") + std::to_string(f[i]);
    return s;
}

// An archive of the revisions with the symbols ("name:rev" each) and the
// keyword mode (empty: the default). Trunk revisions are reverse deltas
// from the head, branch revisions forward deltas from their predecessor.
std::string archive(const std::vector<Rev> &revs, const std::vector<std::string> &symbols = {},
                    const std::string &expand = "")
{
    // The pointers refer to elements of revs, which outlives them as the caller's argument. A
    // number given twice keeps its last entry here.
    std::map<std::string, const Rev *> by;
    for (const Rev &r : revs)
        by[r.num] = &r;
    auto has = [&](const std::string &n) { return by.count(n) != 0; };
    // The highest trunk revision becomes the head, wherever it stands in the list. Branch
    // revisions never qualify, so at least one two-field number is needed.
    std::string head;
    for (const Rev &r : revs)
        if (fields(r.num).size() == 2 && (head.empty() || fields(r.num) > fields(head)))
            head = r.num;

    auto next_of = [&](const std::string &n) {
        std::vector<int> f = fields(n);
        if (f.size() == 2) {
            f[1] -= 1;
            return f[1] > 0 && has(join_fields(f)) ? join_fields(f) : std::string();
        }
        f.back() += 1;
        return has(join_fields(f)) ? join_fields(f) : std::string();
    };
    // The revision a delta is stored against.
    auto base_of = [&](const std::string &n) {
        std::vector<int> f = fields(n);
        if (f.size() == 2) {
            f[1] += 1;
            return join_fields(f);
        }
        if (f.back() > 1) {
            f.back() -= 1;
            return join_fields(f);
        }
        f.resize(f.size() - 2);
        return join_fields(f);
    };

    std::string a = "head\t" + head + ";\naccess;\nsymbols";
    for (const std::string &s : symbols)
        a += "\n\t" + s;
    a += ";\nlocks; strict;\ncomment\t@# @;\n";
    // Without a mode the phrase is left out altogether, which is what selects the default keyword
    // expansion.
    if (!expand.empty())
        a += "expand\t@" + expand + "@;\n";
    a += "\n\n";
    // The head first and the trunk downwards, then the branches.
    std::vector<const Rev *> order;
    // Sorting pointers leaves revs itself alone. Both passes below, the delta headers and the
    // delta texts, use this one order.
    for (const Rev &r : revs)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [&](const Rev *x, const Rev *y) {
        std::vector<int> fx = fields(x->num), fy = fields(y->num);
        if (fx.size() != fy.size())
            return fx.size() < fy.size();
        return fx.size() == 2 ? fx > fy : fx < fy;
    });
    for (const Rev *rp : order) {
        const Rev &r = *rp;
        std::string branches;
        for (const Rev &b : revs) {
            std::vector<int> f = fields(b.num);
            if (f.size() > 2 && f.back() == 1) {
                f.resize(f.size() - 2);
                if (join_fields(f) == r.num)
                    branches += " " + b.num;
            }
        }
        // The collected list begins with a space, which substr(1) drops. An empty "branches" or
        // "next" is still written, as the phrase itself has to be there.
        a += r.num + "\ndate\t" + r.date + ".00.00.00;\tauthor alice;\tstate " + r.state +
             ";\nbranches" + (branches.empty() ? "" : "\n\t" + branches.substr(1)) + ";\nnext\t" +
             next_of(r.num) + ";\n\n";
    }
    a += "\ndesc\n@@\n";
    for (const Rev *rp : order) {
        const Rev &r = *rp;
        // The head alone holds its full text, so base_of is not asked for a revision above it. In
        // F_C, revision 1.1 becomes "d1 4", "a4 3" and its three lines, because 1.2 has four
        // lines.
        std::string text =
            r.num == head ? r.text : edit_script(by.at(base_of(r.num))->text, r.text);
        // The text is a string between @ signs, so an @ within it has to be escaped or it would
        // end the string early.
        a += "\n\n" + r.num + "\nlog\n@rev\n@\ntext\n@" + at_escape(text) + "@\n";
    }
    return a;
}

// The asctime form of a file's modification time, as entries hold it.
std::string mtime_stamp(const std::string &path)
{
    // A missing file yields a value that no real time can equal, so a comparison fails with
    // something readable instead of using an unfilled stat buffer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "<none>";
    struct tm tm;
    // Entries hold UTC, so gmtime_r is used and the result does not depend on the time zone of the
    // machine. %e pads the day with a blank, as asctime does: "Wed Jan  3 04:05:06 2024".
    gmtime_r(&st.st_mtime, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

using testutil::FileSizeLimit;

// A repository made by init with the module directory "proj"; working
// copies are checked out into work/proj.
class Story {
  public:
    // Uses EXPECT rather than ASSERT, because a fatal assertion returns from the function and
    // cannot be used in a constructor. The change into work comes last, and checkout() relies on
    // it to create work/proj.
    Story()
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.chdir("work");
    }

    // An archive of proj ("Attic/x.c" for one in the Attic).
    void put(const std::string &rel, const std::string &text)
    {
        // Calling this again for the same path after a checkout plays the part of another user's
        // commit: the repository gains a revision while the working copy stays at the old one.
        sb.write(repo + "/proj/" + rel + ",v", text);
    }
    Result checkout(std::vector<std::string> args = {})
    {
        // Builds "-d repo checkout <args> proj". The global option has to stand before the
        // command, while the command's own options, such as "-r T2", go between the command and
        // the module.
        args.insert(args.begin(), {"-d", repo, "checkout"});
        args.push_back("proj");
        return sb.run(args);
    }
    // Runs in the working copy.
    Result zub(const std::vector<std::string> &args)
    {
        return zubtest::run_in(sb, "work/proj", args);
    }
    // Changes a working file now, so that it counts as modified.
    void edit(const std::string &rel, const std::string &text)
    {
        // Also creates the file if it is not there, which the cases of a locally added file use
        // together with add_entry().
        sb.write("work/proj/" + rel, text);
    }
    std::string read(const std::string &rel) const
    {
        return sb.exists("work/proj/" + rel) ? sb.read("work/proj/" + rel) : "<none>";
    }
    std::string path(const std::string &rel) const { return sb.top() + "/work/proj/" + rel; }
    void add_entry(const std::string &line)
    {
        // Rewrites the whole file with the line at its end. With "/n.c/0/Initial n.c//" this puts
        // a file into the state of a local add, without running the command.
        sb.write("work/proj/ZUB/Entries", sb.read("work/proj/ZUB/Entries") + line + "\n");
    }

    // The file's entry line with its times as "T" (a conflict mark as "+T");
    // "Result of merge" and "Initial ..." stay. "<none>" without one.
    std::string entry(const std::string &file) const
    {
        std::string line = entry_line(file);
        if (line.empty())
            return "<none>";
        // An entry reads /name/revision/timestamp/options/tag. Here a, b and c are the slashes
        // after the name, the revision and the timestamp, so the timestamp lies between b and c.
        size_t a = line.find('/', 1), b = line.find('/', a + 1), c = line.find('/', b + 1);
        std::string ts = line.substr(b + 1, c - b - 1);
        size_t plus = ts.find('+');
        // Without a plus the whole timestamp is the base. "Result of merge+Wed Jan 10 00:00:00
        // 2024" keeps its base and becomes "Result of merge+T", while a plain time becomes "T".
        // Real times vary from run to run, but the fixed words carry meaning and must be compared.
        std::string base = ts.substr(0, plus);
        if (base != "Result of merge" && base.rfind("Initial", 0) != 0)
            base = "T";
        if (plus != std::string::npos)
            base += "+T";
        return line.substr(0, b + 1) + base + line.substr(c);
    }
    // The conflict mark of the file's entry, "" without one.
    std::string conflict_mark(const std::string &file) const
    {
        std::string line = entry_line(file);
        // Takes what lies between the first plus in the line and the next slash, so it suits file
        // names that have no plus of their own.
        size_t plus = line.find('+');
        return plus == std::string::npos ? ""
                                         : line.substr(plus + 1, line.find('/', plus) - plus - 1);
    }
    std::string entry_line(const std::string &file) const
    {
        std::string all = read("ZUB/Entries");
        std::string key = "/" + file + "/";
        for (size_t i = 0; i < all.size();) {
            size_t end = all.find('\n', i);
            if (end == std::string::npos)
                end = all.size();
            if (all.compare(i, key.size(), key) == 0)
                return all.substr(i, end - i);
            i = end + 1;
        }
        return "";
    }
    // The first letters of the history records, in order.
    std::string history() const
    {
        std::string h = sb.read("repo/ZUBROOT/history"), letters;
        // Steps from the start of one line to the start of the next. If the last line has no
        // newline, find() gives npos and adding 1 would wrap to 0 and start over, hence the break
        // in the body. A checkout followed by a clean merge reads "OG".
        for (size_t i = 0; i < h.size(); i = h.find('\n', i) + 1) {
            letters += h[i];
            if (h.find('\n', i) == std::string::npos)
                break;
        }
        return letters;
    }
    std::string merge_lines(const std::string &file, const std::string &r1, const std::string &r2,
                            const std::string &into) const
    {
        // What a merge prints on stdout before the file's status letter, with the real repository
        // path. The table of joins has its own form, merged(), since its rows are built without a
        // Story.
        return "RCS file: " + repo + "/proj/" + file + ",v\nretrieving revision " + r1 +
               "\nretrieving revision " + r2 + "\nMerging differences between " + r1 + " and " +
               r2 + " into " + into + "\n";
    }

    // Public, because tests also reach for the sandbox directly, for example to write a second
    // module or to run outside the working copy.
    Sandbox sb;
    std::string repo;
};

// ---- Merges during update ----

TEST(Merge, CleanMergeKeepsTheUserVersionAsBackup)
{
    Story s;
    s.put("f.c", archive({{"1.1", "a\nb\nc\n", "2024.01.10"}}));
    ASSERT_EQ(s.checkout().status, 0);
    // Modified first, and only then does 1.2 appear in the repository: the file is both locally
    // changed and out of date, which is what calls for a merge rather than a plain update.
    s.edit("f.c", "a\nb\nc\nlocal\n");
    s.put("f.c",
          archive({{"1.1", "a\nb\nc\n", "2024.01.10"}, {"1.2", "top\na\nb\nc\n", "2024.01.11"}}));

    Result r = s.zub({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.merge_lines("f.c", "1.1", "1.2", "f.c") + "M f.c\n");
    EXPECT_EQ(r.err, "zub update: Updating .\n");
    // The repository added a line at the top and the user one at the bottom. The changes do not
    // touch, so both are kept without markers.
    EXPECT_EQ(s.read("f.c"), "top\na\nb\nc\nlocal\n");
    // The backup is named after the revision the user had been working from, not the one merged
    // in.
    EXPECT_EQ(s.read(".#f.c.1.1"), "a\nb\nc\nlocal\n");
    // The entry moves on to 1.2 and has words in place of a time. They can equal no file time, so
    // the file goes on being reported as modified.
    EXPECT_EQ(s.entry("f.c"), "/f.c/1.2/Result of merge//");
    EXPECT_EQ(s.history(), "OG");

    // The merged file counts as modified from now on.
    r = s.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "M f.c\n");
}

TEST(Merge, ConflictIsMarkedRecordedAndCountsUntilResolved)
{
    Story s;
    s.put("f.c", archive({{"1.1", "a\nb\nc\n", "2024.01.10"}}));
    ASSERT_EQ(s.checkout().status, 0);
    s.edit("f.c", "a\nmine\nc\n");
    s.put("f.c",
          archive({{"1.1", "a\nb\nc\n", "2024.01.10"}, {"1.2", "a\ntheirs\nc\n", "2024.01.11"}}));

    Result r = s.zub({"update"});
    // The update that creates the conflict still exits with 0; the status of 1 comes from the next
    // one, which finds the conflict unresolved.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.merge_lines("f.c", "1.1", "1.2", "f.c") + "C f.c\n");
    EXPECT_EQ(r.err, "zub update: Updating .\nrcsmerge: warning: conflicts during merge\n"
                     "zub update: conflicts found in f.c\n");
    EXPECT_EQ(s.read("f.c"), "a\n<<<<<<< f.c\nmine\n=======\ntheirs\n>>>>>>> 1.2\nc\n");
    EXPECT_EQ(s.read(".#f.c.1.1"), "a\nmine\nc\n");
    EXPECT_EQ(s.entry("f.c"), "/f.c/1.2/Result of merge+T//");
    // The mark is the modification time the merge left on the file, tying the conflict to that
    // state of it.
    EXPECT_EQ(s.conflict_mark("f.c"), mtime_stamp(s.path("f.c")));
    EXPECT_EQ(s.history(), "OC");

    // Nothing was edited in between. The entry is already at 1.2, so no second merge runs, and the
    // recorded conflict alone gives the "C" and the failure.
    r = s.zub({"-q", "update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "C f.c\n");

    s.edit("f.c", "a\nresolved\nc\n");
    r = s.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "M f.c\n");
    // Through a server the entry without the conflict mark comes back as a
    // New-entry, whose dummy timestamp (shown as T) counts as modified too.
    s.sb.differs_through_server("work/proj/ZUB/Entries");
    EXPECT_EQ(s.entry("f.c"), zubtest::local_or_remote("/f.c/1.2/Result of merge//",
                                                       "/f.c/1.2/T//"));
    // Either way the resolved file no longer counts as a conflict.
    r = s.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "M f.c\n");
}

// The user's edit and revision 1.2 are the same text, so the merge has nothing to add. No "M" line
// follows, unlike in a merge that changes the file.
TEST(Merge, AlreadyContainedChangesAreSaidEvenUnderReallyQuiet)
{
    Story s;
    s.put("f.c", archive({{"1.1", "a\nb\n", "2024.01.10"}}));
    ASSERT_EQ(s.checkout().status, 0);
    s.edit("f.c", "a\nb\nnew\n");
    s.put("f.c", archive({{"1.1", "a\nb\n", "2024.01.10"}, {"1.2", "a\nb\nnew\n", "2024.01.11"}}));

    Result r = s.zub({"-Q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.merge_lines("f.c", "1.1", "1.2", "f.c") +
                         "f.c already contains the differences between 1.1 and 1.2\n");
    // -Q silences the "Updating ." line on stderr, while the merge's messages on stdout above are
    // still printed.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.read("f.c"), "a\nb\nnew\n");
    // Though the contents did not change, the entry must move to 1.2, and the history counts it as
    // a merge like any other.
    EXPECT_EQ(s.entry("f.c"), "/f.c/1.2/Result of merge//");
    EXPECT_EQ(s.history(), "OG");
}

// One way in which a file comes to be nonmergeable: by the archive's keyword mode or by a wrapper
// given on the command line.
struct Nonmergeable {
    const char *name;
    std::string expand;                   // the archive's keyword mode
    std::vector<std::string> update_opts; // e.g. a COPY wrapper
    std::string options;                  // the entry's keyword option
};

// GoogleTest finds this by its name and the argument's type, and prints the case by name instead
// of as raw bytes.
void PrintTo(const Nonmergeable &c, std::ostream *os) { *os << c.name; }

class NonmergeableMerge : public ::testing::TestWithParam<Nonmergeable> {};

// No textual merge is tried: the repository's revision takes the file's place, the user's version
// moves to the backup, and the conflict is recorded even though the file holds no markers.
TEST_P(NonmergeableMerge, RepositoryRevisionReplacesTheFileAndTheConflictIsRecorded)
{
    const Nonmergeable &c = GetParam();
    if (!c.update_opts.empty())
        SKIP_IF_REMOTE("the merge method of a wrapper is not sent to a server");
    Story s;
    s.put("f.bin", archive({{"1.1", "one\n", "2024.01.10"}}, {}, c.expand));
    ASSERT_EQ(s.checkout().status, 0);
    s.edit("f.bin", "mine\n");
    s.put("f.bin",
          archive({{"1.1", "one\n", "2024.01.10"}, {"1.2", "two\n", "2024.01.11"}}, {}, c.expand));

    std::vector<std::string> args = {"update"};
    args.insert(args.end(), c.update_opts.begin(), c.update_opts.end());
    Result r = s.zub(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C f.bin\n");
    EXPECT_EQ(r.err, "zub update: Updating .\n"
                     "zub update: nonmergeable file needs merge\n"
                     "zub update: revision 1.2 from repository is now in f.bin\n"
                     "zub update: file from working directory is now in .#f.bin.1.1\n");
    EXPECT_EQ(s.read("f.bin"), "two\n");
    EXPECT_EQ(s.read(".#f.bin.1.1"), "mine\n");
    // For the binary case this is "/f.bin/1.2/Result of merge+T/-kb/". The wrapper case has an
    // empty option field, as the wrapper changes how the file is merged and not its keyword mode.
    EXPECT_EQ(s.entry("f.bin"), "/f.bin/1.2/Result of merge+T/" + c.options + "/");
    EXPECT_EQ(s.history(), "OC");

    // The wrapper option is not repeated here. The conflict is read from the entry, so both cases
    // report it again in the same way.
    r = s.zub({"-q", "update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "C f.bin\n");
}

INSTANTIATE_TEST_SUITE_P(Table, NonmergeableMerge,
                         ::testing::Values(Nonmergeable{"binary", "b", {}, "-kb"},
                                           Nonmergeable{
                                               "copy_wrapper", "", {"-W", "*.bin -m 'COPY'"}, ""}));

TEST(Merge, FailedCheckoutOfANonmergeableFileRestoresTheUserVersion)
{
    SKIP_IF_REMOTE_SHELL("the file size limit of the client's process does not reach a server "
                         "started by the remote shell");
    Story s;
    s.put("f.bin", archive({{"1.1", "one\n", "2024.01.10"}}, {}, "b"));
    ASSERT_EQ(s.checkout().status, 0);
    s.edit("f.bin", "mine\n");
    // With its newline this makes 200001 bytes, well above the limit of 65536 set below, so
    // writing revision 1.2 must fail, while the small backup still fits.
    std::string big(200000, 'x');
    big += "\n";
    s.put("f.bin", archive({{"1.1", "one\n", "2024.01.10"}, {"1.2", big, "2024.01.11"}}, {}, "b"));
    std::string before = s.read("ZUB/Entries");

    Result r;
    {
        // The inner block confines the limit to the update; r is declared outside so that its
        // output can be checked afterwards.
        FileSizeLimit limit(64 * 1024);
        r = s.zub({"-q", "update"});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    zubtest::expect_lines(r.err, {"zub update: cannot write f.bin: File too large",
                                  "zub update: failed to check out `f.bin' file",
                                  "zub update: restoring `f.bin' from backup file `.#f.bin.1.1'"});
    // The user's text must be back under its own name and the entries unchanged byte for byte. An
    // entry already at 1.2 would pass off the old contents as an edit of the new revision.
    EXPECT_EQ(s.read("f.bin"), "mine\n");
    EXPECT_EQ(s.read("ZUB/Entries"), before);
}

// ---- Joins ----

struct Join {
    // Each member has a default, so a row of the table names just what it needs. Designated
    // initializers have to follow the order of declaration, so moving a member here means
    // reordering the rows as well.
    const char *name = {};
    std::vector<std::pair<std::string, std::string>> archives = {}; // path in proj, archive
    std::vector<std::string> checkout_opts = {};
    std::vector<std::pair<std::string, std::string>> edits = {}; // working files changed now
    std::vector<std::string> added = {};                         // entry lines appended
    // Must not be empty, as the first word decides how the case runs: "checkout" starts without a
    // working copy, while anything else gets a checkout beforehand.
    std::vector<std::string> command = {}; // run in the working copy; "checkout ..." runs in work
    std::string out = {}, err = {};        // "@R" stands for the repository
    int status = 0;
    std::vector<std::pair<std::string, std::string>> files = {};   // "<none>": absent
    // Compared in the form Story::entry() gives. A revision of "0" is a file scheduled for
    // addition, and one with a minus, such as "-1.1", a file scheduled for removal.
    std::vector<std::pair<std::string, std::string>> entries = {}; // masked entry lines
    // Left empty, the second update is not run at all, so a row cannot use this to demand that it
    // prints nothing.
    std::string after_out = {};                                    // of "-q update", when set
    int after_status = 0;
    std::string history = "O"; // a join adds no record of its own
    // Takes the place of the whole entries list when running through a server, so a row that sets
    // it must list each file it wants checked there.
    std::vector<std::pair<std::string, std::string>> remote_entries = {}; // when they differ
};

void PrintTo(const Join &c, std::ostream *os) { *os << c.name; }

// Works on its own copy of the text. The search begins again at the front after each replacement,
// so the repository path must not contain "@R" itself, or the loop would not end.
std::string with_repo(std::string text, const std::string &repo)
{
    for (size_t at; (at = text.find("@R")) != std::string::npos;)
        text.replace(at, 2, repo);
    return text;
}

// f.c: trunk 1.1 and 1.2, branch br (1.1.2.1 tagged T1 and T1b, 1.1.2.2 T2).
const std::string F_C = archive({{"1.1", "a\nb\nc\n", "2024.01.10"},
                                 {"1.2", "a\nb\nc\ntrunk\n", "2024.01.11"},
                                 {"1.1.2.1", "branch\na\nb\nc\n", "2024.01.12"},
                                 {"1.1.2.2", "branch\na\nb2\nc\n", "2024.01.14"}},
                                {"T2:1.1.2.2", "T1b:1.1.2.1", "T1:1.1.2.1", "br:1.1.0.2"});
// g.c: removed on the branch.
const std::string G_C =
    archive({{"1.1", "g\n", "2024.01.10"}, {"1.1.2.1", "", "2024.01.12", "dead"}}, {"br:1.1.0.2"});
// n.c: added on the branch (its trunk revision is dead), in the Attic.
const std::string N_C =
    archive({{"1.1", "", "2024.01.10", "dead"}, {"1.1.2.1", "n\n", "2024.01.12"}}, {"br:1.1.0.2"});
// d.c: removed on the trunk, changed on the branch, in the Attic.
const std::string D_C = archive({{"1.1", "d\n", "2024.01.10"},
                                 {"1.2", "", "2024.01.11", "dead"},
                                 {"1.1.2.1", "d\nbr\n", "2024.01.12"}},
                                {"br:1.1.0.2"});
// b.bin: binary, changed on the branch.
const std::string B_BIN = archive(
    {{"1.1", "bin1\n", "2024.01.10"}, {"1.1.2.1", "bin2\n", "2024.01.12"}}, {"br:1.1.0.2"}, "b");
// a.c: removed on the trunk between "old" and "gone", in the Attic.
const std::string A_C = archive({{"1.1", "a\n", "2024.01.10"}, {"1.2", "", "2024.01.11", "dead"}},
                                {"gone:1.2", "old:1.1"});

// The stderr line of an update without -q, with which the expected errors of the update rows
// begin. A checkout names the module directory instead.
const std::string UPDATING = "zub update: Updating .\n";

class Joins : public ::testing::TestWithParam<Join> {};

// Sets up the archives, the working copy, local edits and extra entries in that order, runs the
// one command, then checks status, output, files, entries and history. An optional second update
// shows what state the join left behind.
TEST_P(Joins, BringTheChangesBetweenTwoRevisions)
{
    const Join &c = GetParam();
    Story s;
    for (const auto &[rel, text] : c.archives)
        s.put(rel, text);
    // A checkout row joins while it creates the working copy, so none may exist yet. Such a row
    // can have no edits or added entries, as these need a working copy.
    bool fresh = c.command[0] == "checkout";
    if (!fresh) {
        Result co = s.checkout(c.checkout_opts);
        ASSERT_EQ(co.status, 0) << co.err;
    }
    // After the checkout, so that the edits land on files that are already recorded and count as
    // local changes.
    for (const auto &[rel, text] : c.edits)
        s.edit(rel, text);
    for (const std::string &line : c.added)
        s.add_entry(line);

    // Such entries are checked line by line below.
    if (!c.remote_entries.empty())
        s.sb.differs_through_server("work/proj/ZUB/Entries");
    Result r;
    // A fresh checkout has no working copy to run in, so it runs from work and needs the
    // repository spelled out in front of the command.
    if (fresh) {
        std::vector<std::string> args = c.command;
        args.insert(args.begin(), {"-d", s.repo});
        r = s.sb.run(args);
    } else
        r = s.zub(c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, with_repo(c.out, s.repo));
    EXPECT_EQ(r.err, with_repo(c.err, s.repo));
    for (const auto &[rel, text] : c.files)
        EXPECT_EQ(s.read(rel), text) << rel;
    // The separate list is used when a server is involved and the row has one; otherwise both ways
    // of running must leave the same entries.
    for (const auto &[file, line] :
         zubtest::remote() && !c.remote_entries.empty() ? c.remote_entries : c.entries)
        EXPECT_EQ(s.entry(file), line) << file;
    EXPECT_EQ(s.history(), c.history);

    if (!c.after_out.empty()) {
        Result again = s.zub({"-q", "update"});
        EXPECT_EQ(again.status, c.after_status) << again.err;
        EXPECT_EQ(again.out, c.after_out);
    }
}

// GoogleTest builds the test's name from this, so row names must be unique and consist of letters,
// digits and underscores.
std::string join_name(const ::testing::TestParamInfo<Join> &p) { return p.param.name; }

// The same text as Story::merge_lines, but with "@R" for the path, which with_repo() fills in once
// the test has its sandbox.
std::string merged(const std::string &r1, const std::string &r2, const std::string &file = "f.c")
{
    return "RCS file: @R/proj/" + file + ",v\nretrieving revision " + r1 +
           "\nretrieving revision " + r2 + "\nMerging differences between " + r1 + " and " + r2 +
           " into " + file + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Joins,
    ::testing::Values(
        Join{.name = "two_tags",
             .archives = {{"f.c", F_C}},
             .command = {"update", "-j", "T1", "-j", "T2"},
             .out = merged("1.1.2.1", "1.1.2.2"),
             .err = UPDATING,
             .files = {{"f.c", "a\nb2\nc\ntrunk\n"}, {".#f.c.1.2", "a\nb\nc\ntrunk\n"}},
             .entries = {{"f.c", "/f.c/1.2/Result of merge//"}}},
        Join{.name = "one_tag_from_the_common_ancestor",
             .archives = {{"f.c", F_C}},
             .command = {"update", "-j", "T2"},
             .out = merged("1.1", "1.1.2.2"),
             .err = UPDATING,
             .files = {{"f.c", "branch\na\nb2\nc\ntrunk\n"}},
             .entries = {{"f.c", "/f.c/1.2/Result of merge//"}}},
        Join{.name = "branch_as_of_a_date",
             .archives = {{"f.c", F_C}},
             .command = {"update", "-j", "br:2024-01-13"},
             .out = merged("1.1", "1.1.2.1"),
             .err = UPDATING,
             .files = {{"f.c", "branch\na\nb\nc\ntrunk\n"}},
             .entries = {{"f.c", "/f.c/1.2/Result of merge//"}}},
        Join{.name = "checkout_joins_a_branch",
             .archives = {{"f.c", F_C}},
             .command = {"checkout", "-j", "br", "proj"},
             .out = "U proj/f.c\n" + merged("1.1", "1.1.2.2"),
             .err = "zub checkout: Updating proj\n",
             .files = {{"f.c", "branch\na\nb2\nc\ntrunk\n"}},
             .entries = {{"f.c", "/f.c/1.2/Result of merge//"}}},
        Join{.name = "same_revision_twice",
             .archives = {{"f.c", F_C}},
             .command = {"update", "-j", "T1", "-j", "T1b"},
             .err = UPDATING,
             .files = {{"f.c", "a\nb\nc\ntrunk\n"}, {".#f.c.1.2", "<none>"}},
             .entries = {{"f.c", "/f.c/1.2/T//"}}},
        Join{.name = "already_at_the_target",
             .archives = {{"f.c", F_C}},
             .checkout_opts = {"-r", "T2"},
             .command = {"update", "-j", "T1", "-j", "T2"},
             .out = "f.c already contains the differences between 1.1.2.1 and 1.1.2.2\n",
             .err = UPDATING,
             .files = {{"f.c", "branch\na\nb2\nc\n"}},
             .entries = {{"f.c", "/f.c/1.1.2.2/T//TT2"}}},
        Join{.name = "removed_and_unchanged_here",
             .archives = {{"g.c", G_C}},
             .command = {"update", "-j", "br"},
             .err = UPDATING + "zub update: scheduling g.c for removal\n",
             .files = {{"g.c", "<none>"}},
             .entries = {{"g.c", "/g.c/-1.1/T//"}}},
        Join{.name = "removed_but_changed_here",
             .archives = {{"g.c", G_C}},
             .edits = {{"g.c", "mine\n"}},
             .command = {"update", "-j", "br"},
             .out = "M g.c\nC g.c\n",
             .err = UPDATING + "zub update: file g.c has been removed in revision br, but the "
                               "destination is incompatibly modified\n",
             .files = {{"g.c", "mine\n"}},
             .entries = {{"g.c", "/g.c/1.1/Result of merge+T//"}},
             .after_out = "C g.c\n",
             .after_status = 1,
             // Checked-in makes the client record the file's time as its timestamp.
             .remote_entries = {{"g.c", "/g.c/1.1/T+T//"}}},
        Join{.name = "removed_as_of_a_date",
             .archives = {{"g.c", G_C}},
             .edits = {{"g.c", "mine\n"}},
             .command = {"update", "-j", "br:2024-01-13"},
             .out = "M g.c\nC g.c\n",
             .err = UPDATING +
                    "zub update: file g.c has been removed in revision br as of "
                    "2024.01.13.00.00.00, but the destination is incompatibly modified\n",
             .files = {{"g.c", "mine\n"}},
             .entries = {{"g.c", "/g.c/1.1/Result of merge+T//"}},
             .after_out = "C g.c\n",
             .after_status = 1,
             // Checked-in makes the client record the file's time as its timestamp.
             .remote_entries = {{"g.c", "/g.c/1.1/T+T//"}}},
        Join{.name = "added_on_the_branch",
             .archives = {{"Attic/n.c", N_C}},
             .command = {"update", "-j", "br"},
             .out = "U n.c\n",
             .err = UPDATING,
             .files = {{"n.c", "n\n"}},
             .entries = {{"n.c", "/n.c/0/T//"}},
             .after_out = "A n.c\n",
             .history = "OU"},
        Join{.name = "added_on_the_branch_and_here",
             .archives = {{"Attic/n.c", N_C}},
             .edits = {{"n.c", "mine\n"}},
             .added = {"/n.c/0/Initial n.c//"},
             .command = {"update", "-j", "br"},
             .out = "A n.c\n",
             .err = UPDATING + "zub update: file n.c exists, but has been added in revision br\n",
             .files = {{"n.c", "mine\n"}},
             .entries = {{"n.c", "/n.c/0/Initial n.c//"}}},
        Join{.name = "added_as_of_a_date_and_here",
             .archives = {{"Attic/n.c", N_C}},
             .edits = {{"n.c", "mine\n"}},
             .added = {"/n.c/0/Initial n.c//"},
             .command = {"update", "-j", "br:2024-01-13"},
             .out = "A n.c\n",
             .err = UPDATING + "zub update: file n.c exists, but has been added in revision br "
                               "as of 2024.01.13.00.00.00\n",
             .files = {{"n.c", "mine\n"}},
             .entries = {{"n.c", "/n.c/0/Initial n.c//"}}},
        Join{.name = "present_in_the_target_only",
             .archives = {{"Attic/d.c", D_C}},
             .command = {"update", "-j", "br"},
             .err = UPDATING +
                    "zub update: file d.c does not exist, but is present in revision br\n",
             .files = {{"d.c", "<none>"}},
             .entries = {{"d.c", "<none>"}}},
        Join{.name = "unmodified_binary_is_replaced",
             .archives = {{"b.bin", B_BIN}},
             .command = {"update", "-j", "br"},
             .out = "U b.bin\n",
             .err = UPDATING,
             .files = {{"b.bin", "bin2\n"}, {".#b.bin.1.1", "bin1\n"}},
             .entries = {{"b.bin", "/b.bin/1.1/Result of merge/-kb/"}},
             .after_out = "M b.bin\n"},
        Join{.name = "modified_binary_is_a_recorded_conflict",
             .archives = {{"b.bin", B_BIN}},
             .edits = {{"b.bin", "mine\n"}},
             .command = {"update", "-j", "br"},
             .out = "M b.bin\nC b.bin\n",
             .err = UPDATING + "zub update: nonmergeable file needs merge\n"
                               "zub update: revision 1.1.2.1 from repository is now in b.bin\n"
                               "zub update: file from working directory is now in .#b.bin.1.1\n",
             .files = {{"b.bin", "bin2\n"}, {".#b.bin.1.1", "mine\n"}},
             .entries = {{"b.bin", "/b.bin/1.1/Result of merge+T/-kb/"}},
             .after_out = "C b.bin\n",
             .after_status = 1},
        Join{.name = "added_here_with_a_dead_target",
             .archives = {{"Attic/a.c", A_C}},
             .edits = {{"a.c", "mine\n"}},
             .added = {"/a.c/0/Initial a.c//"},
             .command = {"update", "-j", "old", "-j", "gone"},
             .out = "A a.c\nC a.c\n",
             .err = UPDATING + "zub update: file a.c has been removed in revision gone, but the "
                               "destination is incompatibly modified\n",
             .files = {{"a.c", "mine\n"}},
             .entries = {{"a.c", "/a.c/0/Result of merge+T//"}},
             .after_out = "A a.c\n",
             // Checked-in makes the client record the file's time as its timestamp.
             .remote_entries = {{"a.c", "/a.c/0/T+T//"}}}),
    join_name);

// One update does two things in turn: it merges 1.1 to 1.2 into the modified file, then applies
// the change from T1 to T2 to that result.
TEST(Join, FollowsAMergeFromTheMergedRevisionAndKeepsBothBackups)
{
    Story s;
    s.put("f.c", archive({{"1.1", "a\nb\nc\nd\ne\n", "2024.01.10"}}));
    ASSERT_EQ(s.checkout().status, 0);
    s.edit("f.c", "a\nb\nc\nd\ne\nx\n");
    s.put("f.c", archive({{"1.1", "a\nb\nc\nd\ne\n", "2024.01.10"},
                          {"1.2", "new\na\nb\nc\nd\ne\n", "2024.01.11"},
                          {"1.2.2.1", "new\na\nb\nc\nd\ne\n", "2024.01.12"},
                          {"1.2.2.2", "new\na\nb\nC\nd\ne\n", "2024.01.13"}},
                         {"T2:1.2.2.2", "T1:1.2.2.1"}));

    Result r = s.zub({"update", "-j", "T1", "-j", "T2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The "M" line stands between the two blocks, because the file's own update is complete and
    // reported before its join begins.
    EXPECT_EQ(r.out, s.merge_lines("f.c", "1.1", "1.2", "f.c") + "M f.c\n" +
                         s.merge_lines("f.c", "1.2.2.1", "1.2.2.2", "f.c"));
    // "new" comes from revision 1.2, "C" from the join and "x" from the user. The line "new" is in
    // both join revisions, so it is no difference between them and is not added twice.
    EXPECT_EQ(s.read("f.c"), "new\na\nb\nC\nd\ne\nx\n");
    // The user's own version, and the merge's result that the join started from.
    EXPECT_EQ(s.read(".#f.c.1.1"), "a\nb\nc\nd\ne\nx\n");
    // The entry was already at 1.2 when the join began, so this backup gets a different name and
    // does not overwrite the user's version in .#f.c.1.1.
    EXPECT_EQ(s.read(".#f.c.1.2"), "new\na\nb\nc\nd\ne\nx\n");
    EXPECT_EQ(s.entry("f.c"), "/f.c/1.2/Result of merge//");
    // One record for the checkout and one for the merge; the join leaves none.
    EXPECT_EQ(s.history(), "OG");
}

TEST(Join, TraceNamesTheFileItsRevisionAndTheJoinTags)
{
    Story s;
    s.put("f.c", F_C);
    ASSERT_EQ(s.checkout({"-r", "br"}).status, 0);
    Result r = s.zub({"-t", "-q", "update", "-j", "T1", "-j", "T2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The join runs in the server, whose trace lines carry its own prefix.
    zubtest::expect_lines(r.err,
                          {zubtest::local_or_remote(" -> join_file(f.c, br (1.1.2.2), T1, T2)",
                                                    "S-> join_file(f.c, br (1.1.2.2), T1, T2)")});

    // -A drops the sticky tag, so the file goes to 1.2 on the trunk and the trace shows a bare
    // revision. With a single -j the second tag is empty, which leaves the ", )" at the end.
    r = s.zub({"-t", "-q", "update", "-A", "-j", "br"});
    EXPECT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.err, {zubtest::local_or_remote(" -> join_file(f.c, 1.2, br, )",
                                                           "S-> join_file(f.c, 1.2, br, )")});
}

TEST(Join, DateOfAJoinHoldsForEveryModule)
{
    Story s;
    s.put("f.c", F_C);
    // Written directly, since put() places archives under proj.
    s.sb.write(s.repo + "/other/f.c,v", F_C);
    Result r = s.sb.run({"-d", s.repo, "-q", "checkout", "-j", "br:2024-01-13", "proj", "other"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.sb.read("work/proj/f.c"), "branch\na\nb\nc\ntrunk\n");
    EXPECT_EQ(s.sb.read("work/other/f.c"), "branch\na\nb\nc\ntrunk\n");
}

// The counterpart for joins of the failed checkout above. The file is unmodified here, so the
// binary target would simply replace it, but its 200001 bytes exceed the limit of 65536.
TEST(Join, FailedCopyOfABinaryTargetRestoresTheFileAndCountsAnError)
{
    SKIP_IF_REMOTE_SHELL("the file size limit of the client's process does not reach a server "
                         "started by the remote shell");
    Story s;
    std::string big(200000, 'x');
    big += "\n";
    s.put("b.bin", archive({{"1.1", "bin1\n", "2024.01.10"}, {"1.1.2.1", big, "2024.01.12"}},
                           {"br:1.1.0.2"}, "b"));
    ASSERT_EQ(s.checkout().status, 0);
    std::string before = s.read("ZUB/Entries");

    Result r;
    {
        FileSizeLimit limit(64 * 1024);
        r = s.zub({"-q", "update", "-j", "br"});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    zubtest::expect_lines(r.err, {"zub update: cannot write b.bin: File too large",
                                  "zub update: failed to check out `b.bin' file",
                                  "zub update: restoring `b.bin' from backup file `.#b.bin.1.1'"});
    // The old contents return from the backup and the entry stays as it was; a "Result of merge"
    // left there would claim a join that never took place.
    EXPECT_EQ(s.read("b.bin"), "bin1\n");
    EXPECT_EQ(s.read("ZUB/Entries"), before);
}

} // namespace
