// The server's response hooks as a command child runs them: the records
// and commands call them while serving, and the exact bytes of every
// counted packet they send towards the parent are compared.

#include "server_int.h"
#include "client_int.h"
#include "protocol_hooks.h"
#include "server.h"

#include "buffer.h"
#include "error.h"
#include "globals.h"
#include "records.h"
#include "root.h"
#include <zlib.h>

#include "supported_responses.h"
#include "testutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Compares, byte for byte, what the server's hooks send while a command works on a file.
// ServerHooks::serve runs a test's body in a forked child whose standard output is the protocol
// stream, and packets_of cuts that stream into the packets the tests expect. Inside a body the
// order of calls matters: a registration, scratch, backup copy or modification time is held back
// until a later response takes it along. Globals set in a body end with its child, but files in
// the temporary tree stay, so the loops over cases write or remove them each round.
char prog[] = "zub";

// The non-empty packets of a protocol stream: each a 4-byte native count
// and that many bytes; a negative count stands alone.
std::vector<std::string> packets_of(const std::string &stream)
{
    // The bytes of a count of 3 followed by "abc" give the one packet "abc" and move at forward by
    // 7.
    std::vector<std::string> packets;
    size_t at = 0;
    // A count needs four bytes. A shorter rest ends the loop and is reported as torn below.
    while (at + 4 <= stream.size()) {
        int32_t count;
        // Copied out, because a count can start at any offset and need not be aligned for an
        // int32_t.
        memcpy(&count, stream.data() + at, 4);
        at += 4;
        // The count is signed for this: a negative one has no bytes after it, so the next count
        // follows at once.
        if (count < 0) {
            packets.push_back("<special " + std::to_string(count) + ">");
            continue;
        }
        // The output routing sends a packet for every piece of a message,
        // most of them empty; they carry nothing.
        if (count > 0)
            packets.push_back(stream.substr(at, static_cast<size_t>(count)));
        at += static_cast<size_t>(count);
    }
    if (at != stream.size())
        packets.push_back("<torn: " + stream.substr(at) + ">");
    return packets;
}

// A working directory of the temporary tree, with the file sub/f.c that
// the hooks are told about.
struct Wc {
    List *entries = nullptr;
    file_info finfo{};
    // Starts out all null; serve fills in just the options, and a case adds the fields that its
    // hook is to look at.
    vers_ts vers{};
};

// The packets come from the child's standard output, so a body has to print its facts to standard
// error; a printf would land in the middle of the packet stream.
struct Served {
    int status = -1;
    std::vector<std::string> packets;
    std::string err; // the child's own standard error: facts it reports
};

class ServerHooks : public ::testing::Test {
protected:
    testutil::TempDir tree{"server_hooks"};
    // Only a name that appears in the responses; the fixture creates no such directory.
    const std::string repo = "/repo/mod/sub";

    void SetUp() override
    {
        ASSERT_EQ(mkdir((tree.path() + "/ZUB").c_str(), 0700), 0);
        // An empty list for Entries_Open to read: a case knows just the entries it registers
        // itself.
        testutil::write_file(tree.path() + "/ZUB/Entries", "");
    }

    std::string path(const std::string &name) const { return tree.path() + "/" + name; }

    // Runs body in a command child of a client that supports extra: the
    // hooks' caches are fresh each time, and the protocol pipe is the
    // child's standard output.
    Served serve(const std::vector<std::string> &extra, const std::function<void(Wc &)> &body)
    {
        testutil::ChildResult r = testutil::in_child([&] {
            // The hooks open the working file by its bare name, so the child must stand in the
            // tree. The separate status 3 tells a failed setup from a hook's fatal error, which
            // gives 1.
            if (chdir(tree.path().c_str()) != 0)
                _exit(3);
            program_name = prog;
            // Shows up in the expected messages, as "zub update: " or, when fatal, "zub [update
            // aborted]: ".
            zub_cmd_name = "update";
            client_supports(extra);
            // From here on the record functions report to the server, so Register and
            // Scratch_Entry in a body have an effect on the next response.
            set_protocol_hooks(&server_protocol_hooks, nullptr);
            set_output_transport(&server_output_transport);
            server_active = 1;
            // Descriptor 1 becomes the protocol pipe, opened for writing.
            protocol = fd_buffer_initialize(1, 0, nullptr);
            saved_output = buf_nonio_initialize(nullptr);
            saved_outerr = buf_nonio_initialize(nullptr);
            Wc wc;
            // Has to follow the chdir, since it reads the list of the current directory.
            wc.entries = Entries_Open(0, nullptr);
            // The file itself lies at the top of the tree as f.c; "sub" and "sub/f.c" are just
            // what the client is told.
            wc.finfo = {"f.c", "sub", "sub/f.c", repo.c_str(), wc.entries, nullptr};
            wc.vers.options = xstrdup("");
            body(wc);
        });
        // The server's own messages come as E packets within r.out, which leaves r.err to the
        // body's facts and the trace lines.
        return {r.status, packets_of(r.out), r.err};
    }
};

using Packets = std::vector<std::string>;

void reg(Wc &wc, const char *rev = "1.2", const char *conflict = nullptr)
{
    Register(wc.entries, wc.finfo.file, rev, "Thu Jan  1 00:00:00 2026", "", nullptr, nullptr,
             conflict);
}

// Sends the response for f.c. With the defaults the mode and the contents are taken from the
// working file and no checksum is offered.
void updated(Wc &wc, server_updated_arg4 how, mode_t mode = static_cast<mode_t>(-1),
             unsigned char *checksum = nullptr, buffer *filebuf = nullptr)
{
    server_updated(&wc.finfo, &wc.vers, how, mode, checksum, filebuf);
}

unsigned char digest[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The two lines that follow the verb of a response about f.c: the client's directory with a slash
// at its end, then the file's path in the repository.
const std::string dirlines = "sub/\n/repo/mod/sub/f.c\n";

TEST_F(ServerHooks, FileResponsesCarryVerbEntryModeAndContents)
{
    const struct {
        const char *what;
        std::vector<std::string> supports;
        mode_t file_mode;
        // Becomes a ts_user that is set or null, which decides between Update-existing and Created
        // once the client supports both.
        bool client_has_file;
        std::function<void(Wc &)> call;
        Packets want;
        // A merge leaves the server's working file in place, while the other responses here remove
        // it after sending.
        bool file_stays;
    } cases[] = {
        {"a client without Created gets Updated", {}, 0644, false,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_UPDATED); },
         {"Updated " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"Created for a file the client lacks", {"Created", "Update-existing"}, 0644, false,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_UPDATED); },
         {"Created " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"Update-existing for a file it has", {"Created", "Update-existing"}, 0644, true,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_UPDATED); },
         {"Update-existing " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"Created alone is not enough", {"Created"}, 0644, false,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_UPDATED); },
         {"Updated " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"Updated without a record to tell", {"Created", "Update-existing"}, 0644, false,
         [](Wc &wc) {
             reg(wc);
             // Without a version record the hook cannot know whether the client has the file, so
             // it uses plain Updated although the client knows both newer verbs.
             server_updated(&wc.finfo, nullptr, SERVER_UPDATED, static_cast<mode_t>(-1),
                            nullptr, nullptr);
         },
         {"Updated " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"a merge keeps the backup through Copy-file, in the same packet", {"Copy-file"}, 0644,
         true,
         [](Wc &wc) {
             server_copy_file("f.c", "sub", "/repo/mod/sub", ".#f.c.1.1");
             // The conflict text is the same as the time stamp that reg passes, and the entry line
             // shows "+=" for it.
             reg(wc, "1.2", "Thu Jan  1 00:00:00 2026");
             updated(wc, SERVER_MERGED);
         },
         {"Copy-file " + dirlines + ".#f.c.1.1\nMerged " + dirlines +
          "/f.c/1.2/+=//\nu=rw,g=r,o=r\n6\nhello\n"},
         true},
        {"no Copy-file for a client without it", {}, 0644, true,
         [](Wc &wc) {
             // The request for a backup is dropped without a message, and the merge goes out as
             // usual.
             server_copy_file("f.c", "sub", "/repo/mod/sub", ".#f.c.1.1");
             reg(wc);
             updated(wc, SERVER_MERGED);
         },
         {"Merged " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, true},
        {"a patch with its checksum", {"Patched", "Checksum"}, 0644, true,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_PATCHED, 0644, digest); },
         {"Checksum 00112233445566778899aabbccddeeff\nPatched " + dirlines +
          "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"},
         false},
        {"no Checksum line for a client without it", {"Rcs-diff"}, 0644, true,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_RCS_DIFF, 0644, digest); },
         {"Rcs-diff " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"the mode given wins over the file's", {}, 0600, true,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_UPDATED, 0755); },
         {"Updated " + dirlines + "/f.c/1.2///\nu=rwx,g=rx,o=rx\n6\nhello\n"}, false},
        {"mode -1 takes the file's", {}, 0600, true,
         [](Wc &wc) { reg(wc); updated(wc, SERVER_UPDATED); },
         {"Updated " + dirlines + "/f.c/1.2///\nu=rw,g=,o=\n6\nhello\n"}, false},
        {"sticky tag and options in the entry line", {}, 0644, true,
         [](Wc &wc) {
             // The options fill their own field and the tag follows with a T before it, so "-kb"
             // and "BR" end the line as "-kb/TBR".
             Register(wc.entries, "f.c", "1.2.2.1", "ts", "-kb", "BR", nullptr, nullptr);
             updated(wc, SERVER_UPDATED);
         },
         {"Updated " + dirlines + "/f.c/1.2.2.1//-kb/TBR\nu=rw,g=r,o=r\n6\nhello\n"}, false},
        {"a sticky date", {}, 0644, true,
         [](Wc &wc) {
             // A date takes the place of the tag and is marked with D. Null options leave their
             // field empty.
             Register(wc.entries, "f.c", "1.1", "ts", nullptr, nullptr, "2026.01.02.03.04.05",
                      nullptr);
             updated(wc, SERVER_UPDATED);
         },
         {"Updated " + dirlines + "/f.c/1.1///D2026.01.02.03.04.05\nu=rw,g=r,o=r\n6\nhello\n"},
         false},
        {"a file of the top directory", {}, 0644, true,
         [](Wc &wc) {
             // An empty directory name is sent as "./", so the first line is never just a slash.
             wc.finfo.update_dir = "";
             wc.finfo.fullname = "f.c";
             wc.finfo.repository = "/repo/mod";
             reg(wc);
             updated(wc, SERVER_UPDATED);
         },
         {"Updated ./\n/repo/mod/f.c\n/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}, false},
    };
    for (const auto &c : cases) {
        // Written anew for each case with the case's own mode, since most responses take the file
        // away.
        testutil::write_file(path("f.c"), "hello\n", c.file_mode);
        Served r = serve(c.supports, [&](Wc &wc) {
            // Set in the child before the call, because the hook looks at it when it picks the
            // verb.
            wc.vers.ts_user = c.client_has_file ? xstrdup("Thu Jan  1 00:00:00 2026") : nullptr;
            c.call(wc);
        });
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.packets, c.want) << c.what;
        EXPECT_EQ(testutil::exists(path("f.c")), c.file_stays) << c.what;
        // Removes what a merge left behind; for the other cases the file is gone already and the
        // failure does not matter.
        unlink(path("f.c").c_str());
    }
}

TEST_F(ServerHooks, AnUpdatedFileCountsAsUnchangedOnceItsCopyIsGone)
{
    testutil::write_file(path("f.c"), "hello\n");
    Served r = serve({}, [](Wc &wc) {
        reg(wc);
        updated(wc, SERVER_UPDATED);
        Node *node = findnode_fn(wc.entries, "f.c");
        // The entry started with the date that reg gave it. Once the response has gone and the
        // file is removed, its time stamp reads "=".
        fprintf(stderr, "timestamp %s\n", static_cast<Entnode *>(node->data)->timestamp);
    });
    EXPECT_EQ(r.err, "timestamp =\n");
}

TEST_F(ServerHooks, TheTraceShowsEveryArgumentOfARegistration)
{
    Served r = serve({}, [](Wc &wc) {
        // Tracing is on for just the two direct calls, so the registration after them adds no
        // third line.
        trace = 1;
        // A null argument prints as nothing between its commas, and the seven positions stay
        // recognisable.
        server_register("f.c", "1.2", nullptr, nullptr, "BR", nullptr, "x");
        server_register("g.c", nullptr, "ts", "-kb", nullptr, "2026.01.02.03.04.05", nullptr);
        trace = 0;
        reg(wc);
    });
    EXPECT_EQ(r.err, "S-> server_register(f.c, 1.2, , , BR, , x)\n"
                     "S-> server_register(g.c, , ts, -kb, , 2026.01.02.03.04.05, )\n");
}

std::string gunzip(const std::string &member)
{
    z_stream z{};
    // Adding 16 to the window size makes zlib expect a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    // Z_FINISH needs room for the whole result in one call. 65536 bytes are ample for the largest
    // content tested, 5000.
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    // Input left over would mean that the size line counted more than the compressed data.
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the member";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST_F(ServerHooks, ContentsAreCompressedOnlyAboveAHundredBytes)
{
    const std::string head = "Updated " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n";
    // The first two sizes lie on either side of the limit: 100 bytes go out as they are, 101 are
    // compressed.
    for (size_t size : {size_t{100}, size_t{101}, size_t{5000}}) {
        std::string content;
        for (size_t i = 0; i < size; ++i)
            content += static_cast<char>('a' + i % 7);
        testutil::write_file(path("f.c"), content);
        Served r = serve({}, [](Wc &wc) {
            // Compression is asked for at all three sizes, so the plain form at 100 comes from the
            // size alone.
            file_gzip_level = 6;
            reg(wc);
            updated(wc, SERVER_UPDATED);
        });
        // An assertion and not an expectation, because the next line takes the first packet.
        ASSERT_EQ(r.packets.size(), 1u) << size << r.err;
        const std::string &p = r.packets[0];
        ASSERT_EQ(p.substr(0, head.size()), head) << size;
        // What is left is the size line and the body, for example "100\n" and a hundred letters,
        // or a z with a number and gzip data.
        std::string rest = p.substr(head.size());
        size_t nl = rest.find('\n');
        ASSERT_NE(nl, std::string::npos);
        std::string size_line = rest.substr(0, nl), body = rest.substr(nl + 1);
        if (size <= 100) {
            EXPECT_EQ(size_line, std::to_string(size));
            EXPECT_EQ(body, content);
        } else {
            ASSERT_EQ(size_line[0], 'z') << size;
            // The number after the z counts the compressed bytes that follow, not the length of
            // the file; the reader needs it to find the end of the body.
            EXPECT_EQ(size_line.substr(1), std::to_string(body.size())) << size;
            EXPECT_EQ(gunzip(body), content) << size;
        }
    }
}

TEST_F(ServerHooks, AnEmptyFileHasASizeLineAndNoContents)
{
    testutil::write_file(path("f.c"), "");
    Served r = serve({}, [](Wc &wc) {
        // Even with compression on, an empty file gets the plain size 0 and no z.
        file_gzip_level = 6;
        reg(wc);
        updated(wc, SERVER_UPDATED);
    });
    EXPECT_EQ(r.packets, Packets{"Updated " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n0\n"});
}

// Makes contents that have no file behind them. The text ends at its first zero byte.
buffer *memory_copy(const char *text)
{
    buffer *b = buf_nonio_initialize(nullptr);
    buf_output0(b, text);
    return b;
}

TEST_F(ServerHooks, ContentsFromMemoryLeaveTheTreeAlone)
{
    // The server's copy of the file is not what goes out, and it stays.
    testutil::write_file(path("f.c"), "on disk\n");
    Served r = serve({}, [](Wc &wc) {
        reg(wc);
        // The mode must be passed, as it is not taken from the file on disk. The size 10 is that
        // of "in memory\n" with its newline.
        updated(wc, SERVER_UPDATED, 0444, nullptr, memory_copy("in memory\n"));
    });
    EXPECT_EQ(r.packets, Packets{"Updated " + dirlines + "/f.c/1.2///\nu=r,g=r,o=r\n10\nin memory\n"});
    EXPECT_EQ(testutil::read_file(path("f.c")), "on disk\n");
}

TEST_F(ServerHooks, InconsistentCallsAreFatal)
{
    const struct {
        const char *what;
        std::function<void(Wc &)> call;
        std::string want_last;
    } cases[] = {
        {"contents from memory need a mode",
         [](Wc &wc) {
             reg(wc);
             // Mode -1 means the mode of the working file, which contents from memory do not have.
             updated(wc, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr, memory_copy("x\n"));
         },
         "E zub [update aborted]: ZUB server internal error: no mode in server_updated\n"},
        {"contents from memory are never compressed",
         [](Wc &wc) {
             file_gzip_level = 6;
             reg(wc);
             // With this level 101 bytes are one more than the limit, so a file of that size would
             // be compressed; from memory that combination is fatal.
             updated(wc, SERVER_UPDATED, 0644, nullptr, memory_copy(std::string(101, 'x').c_str()));
         },
         "E zub [update aborted]: ZUB server internal error: unhandled case in server_updated\n"},
        {"a scratch for another file",
         [](Wc &wc) {
             Register(wc.entries, "g.c", "1.1", "ts", "", nullptr, nullptr, nullptr);
             // The scratch is still waiting when the response for f.c is made, and the two names
             // do not match.
             Scratch_Entry(wc.entries, "g.c");
             updated(wc, SERVER_UPDATED);
         },
         "E zub [update aborted]: ZUB server internal error: `g.c' vs. `f.c' scratched\n"},
    };
    for (const auto &c : cases) {
        testutil::write_file(path("f.c"), "hello\n");
        Served r = serve({}, c.call);
        EXPECT_EQ(r.status, 1) << c.what;
        // Asserted first, because back() on an empty vector is undefined.
        ASSERT_FALSE(r.packets.empty()) << c.what;
        EXPECT_EQ(r.packets.back(), c.want_last) << c.what;
        // The checks come before any part of the response is sent, so the client does not get half
        // of one.
        EXPECT_EQ(r.packets.size(), 1u) << c.what << ": nothing but the message";
    }
}

TEST_F(ServerHooks, AScratchedEntryBecomesARemoval)
{
    const struct {
        const char *what;
        std::vector<std::string> supports;
        std::function<void(Wc &)> call;
        Packets want;
        // What is left of the version record after the call: a removal through server_updated
        // clears both fields, shown as "-".
        const char *facts;
    } cases[] = {
        {"Removed takes the working file too", {},
         [](Wc &wc) {
             reg(wc);
             Scratch_Entry(wc.entries, "f.c");
             updated(wc, SERVER_UPDATED);
         },
         {"Removed " + dirlines}, "vn_user - ts_user -\n"},
        {"Remove-entry after server_scratch_entry_only", {"Remove-entry"},
         [](Wc &wc) {
             reg(wc);
             Scratch_Entry(wc.entries, "f.c");
             // Has to come between the scratch and the response; it turns the Removed of the case
             // above into Remove-entry.
             server_scratch_entry_only();
             updated(wc, SERVER_UPDATED);
         },
         {"Remove-entry " + dirlines}, "vn_user - ts_user -\n"},
        {"a registration cancels the scratch", {},
         [](Wc &wc) {
             reg(wc, "1.1");
             Scratch_Entry(wc.entries, "f.c");
             // The later registration wins: the file goes out with revision 1.3, and the version
             // record keeps its values.
             reg(wc, "1.3");
             updated(wc, SERVER_UPDATED);
         },
         {"Updated " + dirlines + "/f.c/1.3///\nu=rw,g=r,o=r\n6\nhello\n"},
         "vn_user 1.1 ts_user ts\n"},
        {"a second scratch is reported, the first one stays", {},
         [](Wc &wc) {
             reg(wc);
             Register(wc.entries, "g.c", "1.1", "ts", "", nullptr, nullptr, nullptr);
             Scratch_Entry(wc.entries, "f.c");
             // Reported but not fatal. Had g.c replaced f.c, the response for f.c would have ended
             // in the error about two different names.
             Scratch_Entry(wc.entries, "g.c");
             updated(wc, SERVER_UPDATED);
         },
         {"E ZUB server internal error: duplicate Scratch_Entry\n", "Removed " + dirlines},
         "vn_user - ts_user -\n"},
        {"checked in after a scratch: only the entry goes", {},
         [](Wc &wc) {
             reg(wc);
             Scratch_Entry(wc.entries, "f.c");
             // This call gets names and no version record, so both fields keep their values
             // although the entry is removed.
             server_checked_in("f.c", "sub", "/repo/mod/sub");
         },
         {"Remove-entry " + dirlines}, "vn_user 1.1 ts_user ts\n"},
    };
    for (const auto &c : cases) {
        testutil::write_file(path("f.c"), "hello\n");
        Served r = serve(c.supports, [&](Wc &wc) {
            // Heap copies, since a removal drops these strings from the record.
            wc.vers.vn_user = xstrdup("1.1");
            wc.vers.ts_user = xstrdup("ts");
            c.call(wc);
            fprintf(stderr, "vn_user %s ts_user %s\n", wc.vers.vn_user ? wc.vers.vn_user : "-",
                    wc.vers.ts_user ? wc.vers.ts_user : "-");
        });
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.packets, c.want) << c.what;
        EXPECT_EQ(r.err, c.facts) << c.what;
    }
}

TEST_F(ServerHooks, AVanishedFileSendsNothingAndDropsItsEntryLine)
{
    Served r = serve({}, [](Wc &wc) {
        reg(wc);
        updated(wc, SERVER_UPDATED);
        // There is no f.c in the tree, so the update above sent nothing, yet it used up the entry
        // line. Checked-in then finds none and the error text stands in its place.
        server_checked_in("f.c", "sub", "/repo/mod/sub");
    });
    EXPECT_EQ(r.packets, Packets{"Checked-in " + dirlines +
                                 "ZUB server internal error: Register missing\n"});
}

TEST_F(ServerHooks, UnderNoExecOnlyWhatWasQueuedGoes)
{
    testutil::write_file(path("f.c"), "hello\n");
    Served r = serve({"Copy-file"}, [](Wc &wc) {
        // Set before the registration, so that neither the entry line nor the scratch leads to a
        // response later.
        noexec = 1;
        reg(wc);
        Scratch_Entry(wc.entries, "f.c");
        server_copy_file("f.c", "sub", "/repo/mod/sub", ".#f.c.1.1");
        // This takes the queued Copy-file along and sends nothing for the file itself, which also
        // stays on disk. The two calls after it add nothing.
        updated(wc, SERVER_UPDATED);
        server_checked_in("f.c", "sub", "/repo/mod/sub");
        server_update_entries("f.c", "sub", "/repo/mod/sub", SERVER_UPDATED);
    });
    EXPECT_EQ(r.packets, Packets{"Copy-file " + dirlines + ".#f.c.1.1\n"});
    EXPECT_TRUE(testutil::exists(path("f.c")));
}

TEST_F(ServerHooks, EntryOnlyResponses)
{
    const struct {
        const char *what;
        std::vector<std::string> supports;
        // The Mode line is read from the working file, so it can only be sent while that file
        // exists.
        bool file_exists;
        std::function<void()> call;
        Packets want;
    } cases[] = {
        {"Checked-in with the file's mode", {"Mode"}, true,
         [] { server_checked_in("f.c", "sub", "/repo/mod/sub"); },
         {"Mode u=rw,g=r,o=\nChecked-in " + dirlines + "/f.c/1.3///\n"}},
        {"no Mode for a client without it", {}, true,
         [] { server_checked_in("f.c", "sub", "/repo/mod/sub"); },
         {"Checked-in " + dirlines + "/f.c/1.3///\n"}},
        {"no Mode for a file that is gone", {"Mode"}, false,
         [] { server_checked_in("f.c", "sub", "/repo/mod/sub"); },
         {"Checked-in " + dirlines + "/f.c/1.3///\n"}},
        {"an unchanged file's entry is Checked-in", {"Mode", "New-entry"}, true,
         [] { server_update_entries("f.c", "sub", "/repo/mod/sub", SERVER_UPDATED); },
         {"Mode u=rw,g=r,o=\nChecked-in " + dirlines + "/f.c/1.3///\n"}},
        {"another change is New-entry", {"Mode", "New-entry"}, true,
         [] { server_update_entries("f.c", "sub", "/repo/mod/sub", SERVER_MERGED); },
         {"New-entry " + dirlines + "/f.c/1.3///\n"}},
        {"without New-entry the line waits for the next response", {"Mode"}, true,
         [] {
             // New-entry is not supported, so nothing is sent here, but the entry line is kept.
             // The call after it needs no new registration.
             server_update_entries("f.c", "sub", "/repo/mod/sub", SERVER_MERGED);
             server_checked_in("f.c", "sub", "/repo/mod/sub");
         },
         {"Mode u=rw,g=r,o=\nChecked-in " + dirlines + "/f.c/1.3///\n"}},
    };
    for (const auto &c : cases) {
        // 0640 differs from the mode of the other tests and gives "u=rw,g=r,o=", with nothing
        // after the last sign.
        if (c.file_exists)
            testutil::write_file(path("f.c"), "hello\n", 0640);
        Served r = serve(c.supports, [&](Wc &wc) {
            // Every case needs an entry line waiting, so it is registered here and the calls
            // themselves take no argument.
            reg(wc, "1.3");
            c.call();
        });
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.packets, c.want) << c.what;
        unlink(path("f.c").c_str());
    }
}

TEST_F(ServerHooks, DirectoryMarkers)
{
    // A response about a directory ends its repository line with a slash where a file response has
    // the file's name.
    const std::string dir = "sub/\n/repo/mod/sub/\n";
    const std::vector<std::string> all = {"Set-static-directory", "Clear-static-directory",
                                          "Set-sticky", "Clear-sticky"};
    // In the sticky line N stands before a non-branch tag, T before a branch tag and D before a
    // date. Under -n the static mark is still sent, but neither its clearing nor a sticky tag is.
    const struct {
        const char *what;
        std::vector<std::string> supports;
        int dry_run;
        std::function<void()> call;
        Packets want;
    } cases[] = {
        {"static", all, 0, [] { server_set_entstat("sub", "/repo/mod/sub"); },
         {"Set-static-directory " + dir}},
        {"static also under -n", all, 1, [] { server_set_entstat("sub", "/repo/mod/sub"); },
         {"Set-static-directory " + dir}},
        {"static to a client without it", {}, 0, [] { server_set_entstat("sub", "/repo/mod/sub"); },
         {}},
        {"not static", all, 0, [] { server_clear_entstat("sub", "/repo/mod/sub"); },
         {"Clear-static-directory " + dir}},
        {"not static, not under -n", all, 1, [] { server_clear_entstat("sub", "/repo/mod/sub"); },
         {}},
        {"a non-branch tag", all, 0,
         [] { WriteTag(nullptr, "REL", nullptr, 1, "sub", "/repo/mod/sub"); },
         {"Set-sticky " + dir + "NREL\n"}},
        {"a branch tag", all, 0,
         [] { WriteTag(nullptr, "BR", nullptr, 0, "sub", "/repo/mod/sub"); },
         {"Set-sticky " + dir + "TBR\n"}},
        {"a date", all, 0,
         [] { WriteTag(nullptr, nullptr, "2026.01.02.03.04.05", 0, "sub", "/repo/mod/sub"); },
         {"Set-sticky " + dir + "D2026.01.02.03.04.05\n"}},
        {"neither clears it", {"Set-sticky"}, 0,
         [] { WriteTag(nullptr, nullptr, nullptr, 0, "sub", "/repo/mod/sub"); },
         {"Clear-sticky " + dir}},
        {"sticky to a client without Set-sticky", {"Clear-sticky"}, 0,
         [] {
             // Support for Set-sticky decides about both directions: this client knows
             // Clear-sticky alone and gets neither, while the case above knows Set-sticky alone
             // and is still sent a Clear-sticky.
             server_set_sticky("sub", "/repo/mod/sub", "BR", nullptr, 0);
             server_set_sticky("sub", "/repo/mod/sub", nullptr, nullptr, 0);
         },
         {}},
        {"sticky not under -n", all, 1,
         [] { server_set_sticky("sub", "/repo/mod/sub", "BR", nullptr, 0); }, {}},
        {"the top directory", all, 0, [] { server_set_entstat("", "/repo/mod"); },
         {"Set-static-directory ./\n/repo/mod/\n"}},
    };
    for (const auto &c : cases) {
        Served r = serve(c.supports, [&](Wc &) {
            // Set in the child, so one case's dry run does not reach the next.
            noexec = c.dry_run;
            c.call();
        });
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.packets, c.want) << c.what;
    }
}

TEST_F(ServerHooks, AModuleDirectoryPrefixesEveryDirectoryLine)
{
    testutil::write_file(path("f.c"), "hi\n");
    char mod[] = "mod";
    Served r = serve({"Set-static-directory"}, [&](Wc &wc) {
        // The prefix goes on the client's directory line and leaves the repository line as it is.
        // An empty directory still adds its "./", which gives "mod/./".
        server_dir = mod;
        server_set_entstat("", "/repo/mod");
        reg(wc);
        updated(wc, SERVER_UPDATED);
    });
    EXPECT_EQ(r.packets, (Packets{"Set-static-directory mod/./\n/repo/mod/\n",
                                  "Updated mod/sub/\n/repo/mod/sub/f.c\n/f.c/1.2///\n"
                                  "u=rw,g=r,o=r\n3\nhi\n"}));
}

// An archive of one revision, for the revision's date.
const char archive[] = "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
                       "1.1\ndate\t2026.01.02.03.04.05;\tauthor joe;\tstate Exp;\nbranches;\n"
                       "next\t;\n\n\ndesc\n@@\n\n\n1.1\nlog\n@x\n@\ntext\n@hello\n@\n";

TEST_F(ServerHooks, ModTimePrecedesTheFileResponse)
{
    ASSERT_EQ(mkdir(path("repo").c_str(), 0700), 0);
    // An archive that can be parsed is needed here, as the time sent is the revision's date and
    // not that of the working file.
    testutil::write_file(path("repo/f.c,v"), archive);
    for (bool supported : {true, false}) {
        testutil::write_file(path("f.c"), "hello\n");
        Served r = serve(supported ? std::vector<std::string>{"Mod-time"} : std::vector<std::string>{},
                      [&](Wc &wc) {
                          wc.vers.srcfile = RCS_parse("f.c", path("repo").c_str());
                          // Names the revision whose date is wanted: 2026.01.02.03.04.05 in the
                          // archive is sent as "2 Jan 2026 03:04:05 -0000".
                          wc.vers.vn_rcs = xstrdup("1.1");
                          // Has to come before the update, because the line waits for the file
                          // response and leaves in the same packet.
                          server_modtime(&wc.finfo, &wc.vers);
                          reg(wc, "1.1");
                          updated(wc, SERVER_UPDATED);
                      });
        const std::string file = "Updated " + dirlines + "/f.c/1.1///\nu=rw,g=r,o=r\n6\nhello\n";
        EXPECT_EQ(r.packets, Packets{(supported ? "Mod-time 2 Jan 2026 03:04:05 -0000\n" : "") +
                                     file})
            << supported << r.err;
    }
}

TEST_F(ServerHooks, EditScriptsOnlyForAClientThatTakesThem)
{
    for (bool supported : {true, false}) {
        // The answer follows the client's list alone; no file or registration is needed to ask.
        Served r = serve(supported ? std::vector<std::string>{"Rcs-diff"} : std::vector<std::string>{},
                      [](Wc &) { fprintf(stderr, "%d\n", server_use_rcs_diff()); });
        EXPECT_EQ(r.err, supported ? "1\n" : "0\n");
    }
}

TEST_F(ServerHooks, AnUnknownResponseNameIsAnInternalError)
{
    // A name that the server does not know at all is fatal, instead of counting as a response the
    // client lacks.
    Served r = serve({}, [](Wc &) { supported_response("Bogus"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.packets,
              Packets{"E zub [update aborted]: internal error: testing support for unknown response?\n"});
}

// Adds a repository root with its administrative directory, in which the template settings are
// looked up.
class ServerTemplate : public ServerHooks {
protected:
    void SetUp() override
    {
        // This SetUp replaces the base one, so the base has to be called for the working directory
        // to exist.
        ServerHooks::SetUp();
        ASSERT_EQ(mkdir(path("root").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("root/ZUBROOT").c_str(), 0700), 0);
    }
    Served send_template(const std::vector<std::string> &supports)
    {
        return serve(supports, [&](Wc &) {
            // The root must be known first: rcsinfo is found through it, and the directory is
            // matched relative to it.
            current_parsed_root = local_zubroot(path("root").c_str());
            server_template("sub", (path("root") + "/mod/sub").c_str());
        });
    }
};

TEST_F(ServerTemplate, TheTemplateTravelsWithItsSize)
{
    // The pattern is matched against "mod/sub", the directory below the root, so "^mod" fits;
    // against the full path it would not.
    testutil::write_file(path("root/ZUBROOT/rcsinfo"), "^mod " + path("tmpl") + "\n");
    // "Bug:" and "Reviewed-by:" with their newlines are 5 and 13 bytes, together the 18 of the
    // size line.
    testutil::write_file(path("tmpl"), "Bug:\nReviewed-by:\n");
    Served r = send_template({"Template"});
    EXPECT_EQ(r.packets, Packets{"Template sub/\n" + path("root") +
                                 "/mod/sub/\n18\nBug:\nReviewed-by:\n"})
        << r.err;
    // The same settings again, but a client without Template gets nothing, not even a message.
    r = send_template({});
    EXPECT_EQ(r.packets, Packets{});
}

TEST_F(ServerTemplate, ATemplateThatCannotBeReadSendsNothingButTheMessage)
{
    testutil::write_file(path("secret"), "not for the client\n");
    // The target can be read, so the error for this name comes from the link itself.
    ASSERT_EQ(symlink(path("secret").c_str(), path("link").c_str()), 0);
    // A directory can be opened for reading and fails at the first read, which is why its message
    // differs from the other two.
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    const struct {
        const char *name;
        std::string want;
    } cases[] = {
        {"none", "E zub update: Couldn't open rcsinfo template file " + path("none") +
                     ": No such file or directory\n"},
        {"link", "E zub update: Couldn't open rcsinfo template file " + path("link") +
                     ": Too many levels of symbolic links\n"},
        {"adir", "E zub update: cannot read rcsinfo template file " + path("adir") +
                     ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        // ALL applies to every directory. The file is rewritten each round to name another
        // template.
        testutil::write_file(path("root/ZUBROOT/rcsinfo"), "ALL " + path(c.name) + "\n");
        Served r = send_template({"Template"});
        // An unreadable template is reported, but the command carries on.
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.packets, Packets{c.want}) << c.name;
    }
}

TEST_F(ServerHooks, ANameWithANewlineNeverEntersAResponse)
{
    // The message names the file as it is, so it arrives as two E lines.
    const std::string refusal[2] = {"E zub update: cannot send `sub/a\n",
                                    "E b' to the client: its name contains a newline\n"};
    // With these supported, an empty answer cannot be put down to a client that lacks the
    // response.
    const std::vector<std::string> all = {"Mode", "New-entry", "Copy-file", "Mod-time",
                                          "Set-static-directory", "Clear-static-directory",
                                          "Set-sticky", "Template"};
    const struct {
        const char *what;
        std::function<void(Wc &)> call;
        Packets want;
    } cases[] = {
        {"a file response",
         [](Wc &wc) {
             // This request is queued for the refused file and must go with it. If it were kept,
             // the next response would start with a Copy-file.
             server_copy_file("a\nb", "sub", "/repo/mod/sub", ".#a\nb.1.1");
             Register(wc.entries, "a\nb", "1.2", "ts", "", nullptr, nullptr, nullptr);
             updated(wc, SERVER_MERGED);
             // The next file is not charged with anything of the refused one.
             wc.finfo.file = "f.c";
             // Both names are changed back, since the entry line is matched by one and the
             // messages show the other.
             wc.finfo.fullname = "sub/f.c";
             reg(wc);
             updated(wc, SERVER_UPDATED);
         },
         {refusal[0], refusal[1], "Updated " + dirlines + "/f.c/1.2///\nu=rw,g=r,o=r\n6\nhello\n"}},
        {"a removal",
         [](Wc &wc) {
             Register(wc.entries, "a\nb", "1.2", "ts", "", nullptr, nullptr, nullptr);
             Scratch_Entry(wc.entries, "a\nb");
             updated(wc, SERVER_UPDATED);
         },
         {refusal[0], refusal[1]}},
        {"Checked-in",
         [](Wc &wc) {
             Register(wc.entries, "a\nb", "1.2", "ts", "", nullptr, nullptr, nullptr);
             server_checked_in("a\nb", "sub", "/repo/mod/sub");
         },
         {refusal[0], refusal[1]}},
        {"New-entry",
         [](Wc &wc) {
             Register(wc.entries, "a\nb", "1.2", "ts", "", nullptr, nullptr, nullptr);
             server_update_entries("a\nb", "sub", "/repo/mod/sub", SERVER_MERGED);
         },
         {refusal[0], refusal[1]}},
        {"a directory",
         [](Wc &) {
             // Each of the three calls refuses the name by itself, so the two message lines appear
             // three times.
             server_set_entstat("sub/a\nb", "/repo/mod/sub");
             server_clear_entstat("sub/a\nb", "/repo/mod/sub");
             server_set_sticky("sub/a\nb", "/repo/mod/sub", "T", nullptr, 0);
         },
         {refusal[0], refusal[1], refusal[0], refusal[1], refusal[0], refusal[1]}},
    };
    for (const auto &c : cases) {
        // The file really exists under that name, so the refusal is due to the name and not to a
        // missing file.
        testutil::write_file(path("a\nb"), "evil\n");
        testutil::write_file(path("f.c"), "hello\n");
        Served r = serve(all, [&](Wc &wc) {
            wc.finfo.file = "a\nb";
            wc.finfo.fullname = "sub/a\nb";
            c.call(wc);
        });
        // A refused name is no fatal error; the command goes on to its next file.
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.packets, c.want) << c.what;
    }
}

TEST_F(ServerHooks, AWorkingFileThatIsALinkIsNotFollowed)
{
    testutil::write_file(path("secret"), "not for the client\n");
    // The link stands where the working file is expected and points to a file that could be read.
    ASSERT_EQ(symlink(path("secret").c_str(), path("f.c").c_str()), 0);
    Served r = serve({}, [](Wc &wc) {
        reg(wc);
        updated(wc, SERVER_UPDATED);
    });
    // Unlike a template, a working file that cannot be opened ends the command, and no part of the
    // response precedes the message.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.packets,
              Packets{"E zub [update aborted]: reading sub/f.c: Too many levels of symbolic links\n"});
    // Neither the failed read nor the removal of working files has touched the target.
    EXPECT_EQ(testutil::read_file(path("secret")), "not for the client\n");
}

} // namespace
