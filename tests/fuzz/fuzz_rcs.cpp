// An arbitrary archive through the parser, the resolver and checkout: every
// revision it names is checked out in some keyword mode. A damaged archive
// may only end in the program's own fatal error, which here returns to the
// harness instead of ending the process.

#include "rcs_int.h"
#include "error.h"
#include "fatal_return.h"
#include "globals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string archive_path;

// The revisions, tags and dates of a parsed node, copied out so that the
// walks below do not hold pointers into a node being changed.
struct Names {
    std::vector<std::string> revs, dates, tags;
};

Names collect(RCSNode *rcs)
{
    Names n;
    if (rcs->versions != nullptr)
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next) {
            n.revs.push_back(p->key);
            const RCSVers *v = static_cast<const RCSVers *>(p->data);
            if (v->date != nullptr)
                n.dates.push_back(v->date);
        }
    List *symbols = RCS_symbols(rcs);
    if (symbols != nullptr)
        for (Node *p = symbols->list->next; p != symbols->list; p = p->next)
            n.tags.push_back(p->key);
    return n;
}

// What the checkouts of one run delivered, folded into one number; kept
// outside the stack frames that a fatal error abandons.
uint64_t delivered;

void sink(void *callerdat, const char *text, size_t len)
{
    // Touch every byte so that a bad length shows; the order counts too.
    uint64_t *sum = static_cast<uint64_t *>(callerdat);
    for (size_t i = 0; i < len; ++i)
        *sum = (*sum ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
    *sum = (*sum ^ len) * 1099511628211ULL;
}

void exercise(RCSNode *rcs)
{
    static const char *const modes[] = {"-kkv", "-kkvl", "-kk", "-kv", "-ko", "-kb"};
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    Names n = collect(rcs);
    RCS_checkout(rcs, nullptr, nullptr, "TAG", nullptr, nullptr, sink, &delivered);
    for (size_t i = 0; i < n.revs.size(); ++i)
        RCS_checkout(rcs, nullptr, n.revs[i].c_str(), nullptr, modes[i % 6], nullptr, sink,
                     &delivered);
    for (const std::string &t : n.tags) {
        free(RCS_gettag(rcs, t.c_str(), 1, nullptr));
        free(RCS_whatbranch(rcs, t.c_str()));
        free(RCS_branch_head(rcs, const_cast<char *>(t.c_str())));
    }
    for (const std::string &d : n.dates) {
        free(RCS_getdate(rcs, d.c_str(), 0));
        free(RCS_getversion(rcs, n.tags.empty() ? nullptr : n.tags[0].c_str(), d.c_str(), 1, nullptr));
    }
    free(RCS_head(rcs));
    if (rcs->head != nullptr)
        RCS_deltas(rcs, nullptr, nullptr, rcs->head, RCS_ANNOTATE, nullptr, nullptr, nullptr, nullptr);
    if (!n.revs.empty())
        RCS_deltas(rcs, nullptr, nullptr, n.revs.back().c_str(), RCS_ANNOTATE, nullptr, nullptr,
                   nullptr, nullptr);
}

// The reading side of a rewrite: every delta text in file order.
void read_delta_texts(RCSNode *rcs)
{
    FILE *fp;
    struct rcsbuffer rb;
    RCS_reparsercsfile(rcs, &fp, &rb);
    Deltatext *d;
    while ((d = RCS_getdeltatext(rcs, fp, &rb)) != nullptr)
        freedeltatext(d);
    rcsbuf_cache(rcs, &rb);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char prog[] = "zub";
    program_name = prog;
    char tmpl[] = "/tmp/fuzz_rcsXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        abort();
    close(fd);
    archive_path = tmpl;
    // Annotations go to standard output; libFuzzer reports on standard error.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        dup2(devnull, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *fp = fopen(archive_path.c_str(), "wb");
    if (fp == nullptr)
        abort();
    if (size != 0 && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);

    // The mapped and the read-buffer cursor must deliver the same texts and
    // meet the same fatal errors.
    static RCSNode *rcs;
    static bool finished[2];
    static uint64_t sums[2];
    in_target = true;
    rcsbuf_map_min = 0; // small inputs are mapped too, or mode 0 would read
    for (int mode = 0; mode < 2; ++mode) {
        rcsbuf_mmap_disabled = mode;
        rcs = nullptr;
        delivered = 0;
        finished[mode] = false;
        if (setjmp(fatal_return) == 0) {
            rcs = RCS_parsercsfile(archive_path.c_str());
            if (rcs != nullptr)
                exercise(rcs);
            finished[mode] = true;
        }
        sums[mode] = delivered;
        rcsbuf_release_all();
        freercsnode(&rcs);
    }
    if (finished[0] != finished[1] || sums[0] != sums[1])
        abort();
    rcsbuf_mmap_disabled = size & 1;

    // The log command's third stage on a fresh parse.
    static RCSNode *full;
    full = nullptr;
    if (setjmp(fatal_return) == 0) {
        full = RCS_parsercsfile(archive_path.c_str());
        if (full != nullptr)
            RCS_fully_parse(full);
    }
    rcsbuf_release_all();
    freercsnode(&full);

    static RCSNode *texts;
    texts = nullptr;
    if (setjmp(fatal_return) == 0) {
        texts = RCS_parsercsfile(archive_path.c_str());
        if (texts != nullptr)
            read_delta_texts(texts);
    }
    rcsbuf_release_all();
    freercsnode(&texts);
    in_target = false;
    rcsbuf_mmap_disabled = 0;
    return 0;
}
