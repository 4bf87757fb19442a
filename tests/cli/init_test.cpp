// The init command as a user meets it: a new repository's administrative
// directory, a second run over it, and the cases it refuses.

#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using zubtest::Result;
using zubtest::Sandbox;

namespace {

// Each test makes its own Sandbox, runs init in it through sb.run, and compares the exit status,
// the output and what is left on disk with fixed expectations. default_files drives the loops over
// single files, while expected_listing holds the names of a complete directory. initial_text takes
// a ,v archive apart and hands back the text stored in it, so that a test can set it beside the
// checked-out copy. Later steps of a test build on the repository its first run made, so several
// tests stop at once if that run fails.
const std::vector<std::string> default_files = {
    "checkoutlist", "commitinfo", "config",  "editinfo",  "loginfo",    "modules",
    "notify",       "rcsinfo",    "taginfo", "verifymsg", "zubwrappers"};

// Kept in byte order, because listing() sorts its result and the two vectors are compared element
// by element: "." comes before "E", and capitals before small letters. Each of the 11 default
// files gives three names (config; config,v; .#config), and Emptydir, history and val-tags make
// 36. A new default file needs its three names here as well as its entry in default_files.
const std::vector<std::string> expected_listing = {
    ".#checkoutlist", ".#commitinfo",  ".#config",     ".#editinfo",     ".#loginfo",
    ".#modules",      ".#notify",      ".#rcsinfo",    ".#taginfo",      ".#verifymsg",
    ".#zubwrappers",  "Emptydir",      "checkoutlist", "checkoutlist,v", "commitinfo",
    "commitinfo,v",   "config",        "config,v",     "editinfo",       "editinfo,v",
    "history",        "loginfo",       "loginfo,v",    "modules",        "modules,v",
    "notify",         "notify,v",      "rcsinfo",      "rcsinfo,v",      "taginfo",
    "taginfo,v",      "val-tags",      "verifymsg",    "verifymsg,v",    "zubwrappers",
    "zubwrappers,v"};

// Compared with the whole of stderr, so both lines and the final newline count.
const std::string usage_text =
    "Usage: zub init\n(Specify the --help global option for a list of other help options)\n";

// Names only, without descending into subdirectories. A missing directory makes the iterator
// throw, so a call also proves that the directory exists.
std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so without the sort the comparisons would depend on
    // the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// The newlines are dropped, and a final newline adds no empty last line: "a\n\nb\n" gives "a", "",
// "b". Text without a final newline gives the same result, so a caller that cares must check for
// it separately.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// lstat reports on the name itself, so a symbolic link would not pass for the file it points to.
// The mask removes the file type but keeps the set-id and sticky bits, which would therefore show
// up in a comparison.
mode_t mode_of(const std::string &path)
{
    struct stat sb;
    EXPECT_EQ(lstat(path.c_str(), &sb), 0) << path;
    return sb.st_mode & 07777;
}

// The text of the single revision 1.1 of an archive that init wrote, after
// checking every other byte against the layout of a new archive.
std::string initial_text(const std::string &archive)
{
    // Spacing is part of the check. substr(0, n) merely returns less on a short archive, so a
    // truncated one fails the comparison here without throwing.
    const std::string head = "head     1.1;\n"
                             "access   ;\n"
                             "symbols  ;\n"
                             "locks    ; strict;\n"
                             "comment  @# @;\n"
                             "\n"
                             "\n"
                             "1.1\n";
    EXPECT_EQ(archive.substr(0, head.size()), head);
    // substr throws when its start lies past the end, so the start is capped at the length. The
    // same capping recurs below each time a checked part is cut off.
    std::string rest = archive.substr(std::min(head.size(), archive.size()));
    // "date     YYYY.MM.DD.hh.mm.ss;  author NAME;  state Exp;\n"
    const std::string date = "date     ", author = ";  author ", state = ";  state Exp;\n";
    EXPECT_EQ(rest.substr(0, date.size()), date);
    // Four digits of the year and five groups of a dot and two digits: 4 + 5 * 3 = 19 characters.
    std::string stamp = rest.substr(date.size(), 19);
    for (size_t i = 0; i < stamp.size(); ++i) {
        // Dots belong at 4, 7, 10, 13 and 16: for i = 7, (7 - 4) % 3 is 0, while for i = 8 it is 1
        // and a digit is expected. The i > 4 test keeps the subtraction from wrapping for the
        // first four places, since i is unsigned.
        bool dot = i == 4 || (i > 4 && (i - 4) % 3 == 0);
        EXPECT_TRUE(dot ? stamp[i] == '.' : isdigit(static_cast<unsigned char>(stamp[i])) != 0)
            << stamp;
    }
    rest = rest.substr(std::min(rest.size(), date.size() + stamp.size()));
    EXPECT_EQ(rest.substr(0, author.size()), author);
    // The author varies with whoever runs the test, so the name is not compared. It is whatever
    // stands between the two fixed parts, and the state must start beyond the end of the author
    // label for it to have at least one character.
    size_t end = rest.find(state);
    EXPECT_NE(end, std::string::npos);
    EXPECT_GT(end, author.size()) << "no author";
    rest = rest.substr(std::min(rest.size(), end + state.size()));
    // An empty "next" and an empty "branches" make 1.1 the only revision. The final "@" opens the
    // text string, so what follows this part is the stored text itself.
    const std::string middle = "branches;\n"
                               "next     ;\n"
                               "\n"
                               "desc\n"
                               "@@\n"
                               "\n"
                               "\n"
                               "\n"
                               "1.1\n"
                               "log\n"
                               "@initial checkin@\n"
                               "text\n"
                               "@";
    EXPECT_EQ(rest.substr(0, middle.size()), middle);
    rest = rest.substr(std::min(middle.size(), rest.size()));
    const std::string tail = "@\n\n";
    EXPECT_TRUE(rest.size() >= tail.size() && rest.ends_with(tail)) << rest;
    // What is left after dropping the closing "@" and two newlines; a newline that ends the text
    // stays with it.
    std::string text = rest.substr(0, rest.size() - std::min(tail.size(), rest.size()));
    // Default texts hold no "@", so the stored text is the text itself.
    EXPECT_EQ(text.find('@'), std::string::npos);
    return text;
}

// A snapshot of the archives' full contents keyed by file name, so that two states can be compared
// with a single ==.
std::map<std::string, std::string> archives_of(Sandbox &sb, const std::string &adm)
{
    std::map<std::string, std::string> texts;
    for (const std::string &f : default_files)
        texts[f] = sb.read(adm + "/" + f + ",v");
    return texts;
}

TEST(Init, NewRepository)
{
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    std::string adm = repo + "/ZUBROOT";
    // The directory repo does not exist yet; init has to create it along with ZUBROOT.
    Result r = sb.run({"-d", repo, "init"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // The whole listing is compared, so a leftover lock or temporary file fails the test just as a
    // missing name does.
    EXPECT_EQ(listing(adm), expected_listing);
    EXPECT_EQ(listing(adm + "/Emptydir"), std::vector<std::string>{});
    // These two have no archive and start empty. The mode is compared exactly, so write bits lost
    // to a umask would be noticed.
    for (const char *shared : {"history", "val-tags"}) {
        EXPECT_EQ(mode_of(adm + "/" + shared), 0666u) << shared;
        EXPECT_EQ(sb.read(adm + "/" + shared), "") << shared;
    }
    // For one file, the checked-out copy, the text of revision 1.1 and the .# copy must be
    // identical, and both the copy and its archive must be read-only.
    for (const std::string &f : default_files) {
        SCOPED_TRACE(f);
        std::string copy = sb.read(adm + "/" + f);
        EXPECT_EQ(mode_of(adm + "/" + f), 0444u);
        EXPECT_EQ(mode_of(adm + "/" + f + ",v"), 0444u);
        EXPECT_EQ(initial_text(sb.read(adm + "/" + f + ",v")), copy);
        EXPECT_EQ(sb.read(adm + "/.#" + f), copy);
    }
}

TEST(Init, DefaultTexts)
{
    Sandbox sb;
    std::string adm = sb.top() + "/repo/ZUBROOT";
    ASSERT_EQ(sb.run({"-d", sb.top() + "/repo", "init"}).status, 0);

    // Line counts per file, one entry for each name in default_files; a change to a default text
    // has to be matched here.
    const std::map<std::string, size_t> counts = {
        {"loginfo", 26},     {"rcsinfo", 13},      {"editinfo", 21}, {"verifymsg", 21},
        {"commitinfo", 15},  {"taginfo", 20},      {"checkoutlist", 13},
        {"zubwrappers", 19}, {"notify", 12},       {"modules", 25},  {"config", 29}};
    std::map<std::string, std::vector<std::string>> lines;
    for (const auto &[f, n] : counts) {
        SCOPED_TRACE(f);
        std::string text = sb.read(adm + "/" + f);
        // lines_of cannot tell whether the last line was terminated, hence this separate check on
        // the raw text.
        ASSERT_TRUE(text.ends_with("\n"));
        lines[f] = lines_of(text);
        EXPECT_EQ(lines[f].size(), n);
        for (const std::string &line : lines[f]) {
            // Default files contain nothing but comment lines, so a new repository has no active
            // setting. Blank lines are accepted in config alone.
            if (f != "config" || !line.empty()) {
                EXPECT_TRUE(line.starts_with("#")) << line;
            }
        }
    }

    // References into a std::map stay valid when other keys are looked up or inserted, so the
    // later uses of lines[...] do not disturb this one.
    const std::vector<std::string> &loginfo = lines["loginfo"];
    EXPECT_EQ(std::vector<std::string>(loginfo.end() - 3, loginfo.end()),
              (std::vector<std::string>{
                  "#DEFAULT (echo \"\"; id; echo %s; date; cat) >> $ZUBROOT/ZUBROOT/commitlog",
                  "# or",
                  "#DEFAULT (echo \"\"; id; echo %{sVv}; date; cat) >> "
                  "$ZUBROOT/ZUBROOT/commitlog"}));
    EXPECT_EQ(lines["zubwrappers"].back(), "#*.gif -k 'b'");
    EXPECT_EQ(lines["notify"].back(), "#ALL mail -s \"ZUB notification\" %s");
    EXPECT_EQ(lines["editinfo"].front(),
              "# The \"editinfo\" file is used to allow verification of logging");
    EXPECT_EQ(lines["verifymsg"].front(),
              "# The \"verifymsg\" file is used to allow verification of logging");

    // config: six settings, each after its explanation, one blank line
    // between them and none at the end.
    std::vector<std::string> settings;
    std::vector<size_t> blanks;
    const std::vector<std::string> &config = lines["config"];
    for (size_t i = 0; i < config.size(); ++i) {
        // A setting is recognized by having "=" and no space, as in "#SystemAuth=yes"; a line of
        // explanation that mentions "=" is passed over because of its spaces.
        if (config[i].empty())
            blanks.push_back(i);
        else if (config[i].find('=') != std::string::npos && config[i].find(' ') == std::string::npos)
            settings.push_back(config[i]);
    }
    EXPECT_EQ(settings, (std::vector<std::string>{"#SystemAuth=yes", "#IgnoreUnknownConfigKeys=no",
                                                  "#LockDir=/var/lock/zub", "#TopLevelAdmin=no",
                                                  "#LogHistory=TOEFWUPCGMAR",
                                                  "#RereadLogAfterVerify=always"}));
    EXPECT_EQ(blanks.size(), 5u);
    EXPECT_EQ(config.back(), "#RereadLogAfterVerify=always");
    for (size_t b : blanks) {
        // The index is unsigned, so for b = 0 the b - 1 below would wrap to a huge value; the test
        // stops here instead.
        ASSERT_GT(b, 0u);
        // A blank line must follow a setting directly and be followed by text, which rules out two
        // blank lines in a row.
        EXPECT_NE(config[b - 1].find('='), std::string::npos) << "blank line " << b;
        EXPECT_FALSE(config[b + 1].empty());
    }
}

TEST(Init, SecondRunChangesNoArchive)
{
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    std::string adm = repo + "/ZUBROOT";
    ASSERT_EQ(sb.run({"-d", repo, "init"}).status, 0);
    // Taken before the second run, since the archives are compared byte for byte, including the
    // date, which would differ if they were written again.
    std::map<std::string, std::string> before = archives_of(sb, adm);

    Result r = sb.run({"-d", repo, "init"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(archives_of(sb, adm), before);
    EXPECT_EQ(listing(adm), expected_listing);
    for (const std::string &f : default_files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(mode_of(adm + "/" + f), 0444u);
        // The copy the rebuild replaced is the read-only copy of the first run.
        EXPECT_EQ(mode_of(adm + "/.#" + f), 0444u);
        // Both copies come from the same unchanged archive, so replacing one by the other leaves
        // equal texts.
        EXPECT_EQ(sb.read(adm + "/.#" + f), sb.read(adm + "/" + f));
    }
}

// Three starting states meet in one run: loginfo keeps its archive and must stay as it is, taginfo
// has a copy but no archive and must get one made from that copy, and notify has neither and must
// get the default text again.
TEST(Init, AddsOnlyWhatIsMissing)
{
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    std::string adm = repo + "/ZUBROOT";
    ASSERT_EQ(sb.run({"-d", repo, "init"}).status, 0);
    std::string loginfo_v = sb.read(adm + "/loginfo,v");
    std::string notify = sb.read(adm + "/notify");
    // A hand-written taginfo without its archive, and notify gone altogether.
    std::filesystem::remove(adm + "/taginfo,v");
    // The checked-out copy has mode 0444, so it is removed before its replacement is written.
    // Removing it needs write permission on the directory only.
    std::filesystem::remove(adm + "/taginfo");
    sb.write(adm + "/taginfo", "ALL /bin/true\n");
    std::filesystem::remove(adm + "/notify,v");
    std::filesystem::remove(adm + "/notify");
    std::filesystem::remove(adm + "/history");

    Result r = sb.run({"-d", repo, "init"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(adm), expected_listing);
    // initial_text also checks the layout, so the hand-written line has to be the text of a new
    // revision 1.1.
    EXPECT_EQ(initial_text(sb.read(adm + "/taginfo,v")), "ALL /bin/true\n");
    EXPECT_EQ(sb.read(adm + "/taginfo"), "ALL /bin/true\n");
    EXPECT_EQ(sb.read(adm + "/notify"), notify);
    EXPECT_EQ(sb.read(adm + "/loginfo,v"), loginfo_v);
    // history has to come back with the same open mode it gets in a new repository.
    EXPECT_EQ(mode_of(adm + "/history"), 0666u);
}

TEST(Init, RefusedUnderExistingRepository)
{
    Sandbox sb;
    std::string outer = sb.top() + "/outer";
    ASSERT_EQ(sb.run({"-d", outer, "init"}).status, 0);
    std::string inner = outer + "/inner";
    // Neither inner nor deeper exists, and the repository lies two levels above the requested
    // path, so looking at the immediate parent would not be enough.
    Result r = sb.run({"-d", inner + "/deeper", "init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub [init aborted]: Cannot initialize repository under existing ZUBROOT: `" +
                         outer + "'\n");
    // Checking inner instead of inner/deeper shows that no part of the path was created before the
    // refusal.
    EXPECT_FALSE(sb.exists(inner));
}

TEST(Init, ArgumentGivesUsage)
{
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    // An extra argument and the global -H lead to the same usage text on stderr with status 1, and
    // in both cases before the repository directory is created.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", repo, "init", "extra"},
          std::vector<std::string>{"-d", repo, "-H", "init"}}) {
        Result r = sb.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_text);
        EXPECT_FALSE(sb.exists(repo));
    }
}

TEST(Init, NoexecWritesNoFile)
{
    // Under -n only the directories appear; the next init starts from the
    // default texts, not from files an earlier -n run left without archives.
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    Result r = sb.run({"-n", "-d", repo, "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(repo + "/ZUBROOT"), std::vector<std::string>{"Emptydir"});
    // This run finds ZUBROOT and Emptydir already present and must fill them in, not refuse them.
    r = sb.run({"-d", repo, "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(repo + "/ZUBROOT"), expected_listing);
}

TEST(Init, NewRepositoryIsUsable)
{
    // The configuration that init writes is read by every later command
    // without a complaint.
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    ASSERT_EQ(sb.run({"-d", repo, "init"}).status, 0);
    // The check is on stderr, where complaints would go; the output of version itself is not
    // compared.
    Result r = sb.run({"-d", repo, "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
