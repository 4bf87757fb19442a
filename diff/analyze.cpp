// Comparison of one pair: the shortest-edit-script search on the lines'
// equivalence classes, the clean-up of its result, and the change script.

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

#include "diff.h"

namespace difflib {

// The pair being compared now. compareseq marks changed lines straight into it while the other
// passes take it as a parameter, so one pair at a time can be in progress.
file_data files[2];

namespace {

// A snake longer than this counts as a big one for the -H heuristic.
const int SNAKE_LIMIT = 20;

// Where diag cuts a box in two. The flags become the minimal argument of compareseq for the part
// before the point (lo) and the part after it (hi); 1 forbids the shortcuts there.
struct partition {
    int xmid, ymid;
    int lo_minimal, hi_minimal;
};

// Borrowed from the undiscarded arrays in files, so they are valid for one pair only. Equal
// numbers mean equal lines.
int *xvec, *yvec;   // undiscarded classes of the two files
// Both point into the middle of diag_space, because a diagonal number (x - y) may be negative.
int *fdiag, *bdiag; // furthest-reaching x per diagonal, forward and backward
// Number of rounds after which diag stops looking for the best split; diff_2_files derives it from
// the input size.
int too_expensive;

// Every change record of the pair; freed together whatever way the pair ends.
std::vector<std::unique_ptr<change>> change_pool;
// Backs both changed_flag arrays, with a zero entry before and after each.
std::vector<char> flag_space;
std::vector<int> diag_space;

// Puts a new record in front of old and returns it as the new head, so a list comes out in the
// reverse of the order in which it was built. change_pool owns the record; the links are plain
// pointers.
change *add_change(int line0, int line1, int deleted, int inserted, change *old)
{
    change_pool.push_back(std::make_unique<change>());
    change *c = change_pool.back().get();
    c->line0 = line0;
    c->line1 = line1;
    c->deleted = deleted;
    c->inserted = inserted;
    c->link = old;
    c->ignore = 0;
    return c;
}

// Searches from both corners of the box at once, one more edit per round, until the two fronts
// overlap on a diagonal; that point lies on a shortest script. Neither side may be empty, and the
// first and last lines must already differ, which compareseq sees to by trimming. The result is
// the edit cost, or only an estimate when a shortcut was taken.
int diag(int xoff, int xlim, int yoff, int ylim, int minimal, partition *part)
{
    int *const fd = fdiag;
    int *const bd = bdiag;
    const int *const xv = xvec;
    const int *const yv = yvec;
    const int dmin = xoff - ylim;
    const int dmax = xlim - yoff;
    const int fmid = xoff - yoff;
    const int bmid = xlim - ylim;
    int fmin = fmid, fmax = fmid;
    int bmin = bmid, bmax = bmid;
    // The parity of the distance between the two starting diagonals is also that of the total
    // cost, so it tells which of the two searches can be the one to notice the meeting.
    const int odd = (fmid - bmid) & 1;

    fd[fmid] = xoff;
    bd[bmid] = xlim;

    for (int c = 1;; ++c) {
        int d;
        int big_snake = 0;

        // The range widens by one diagonal per round until it reaches the edge of the box, then
        // shrinks by one. Either way the parity of fmin flips, as the step of 2 below requires.
        // The -1 just outside is a sentinel that loses against any real x.
        if (fmin > dmin)
            fd[--fmin - 1] = -1;
        else
            ++fmin;
        if (fmax < dmax)
            fd[++fmax + 1] = -1;
        else
            --fmax;
        for (d = fmax; d >= fmin; d -= 2) {
            int x, y, tlo = fd[d - 1], thi = fd[d + 1];
            // Coming from diagonal d - 1 deletes a line of the first file (x + 1); coming from d +
            // 1 inserts one of the second (same x, y one more). The larger x wins.
            x = tlo >= thi ? tlo + 1 : thi;
            int oldx = x;
            y = x - d;
            while (x < xlim && y < ylim && xv[x] == yv[y])
                ++x, ++y;
            if (x - oldx > SNAKE_LIMIT)
                big_snake = 1;
            fd[d] = x;
            // bmin and bmax still belong to the previous round here, so the cost is c forward plus
            // c - 1 backward edits.
            if (odd && bmin <= d && d <= bmax && bd[d] <= x) {
                part->xmid = x;
                part->ymid = y;
                part->lo_minimal = part->hi_minimal = 1;
                return 2 * c - 1;
            }
        }

        // Mirror image of the forward step: small x is good here, so the sentinel is INT_MAX.
        if (bmin > dmin)
            bd[--bmin - 1] = INT_MAX;
        else
            ++bmin;
        if (bmax < dmax)
            bd[++bmax + 1] = INT_MAX;
        else
            --bmax;
        for (d = bmax; d >= bmin; d -= 2) {
            int x, y, tlo = bd[d - 1], thi = bd[d + 1];
            x = tlo < thi ? tlo : thi - 1;
            int oldx = x;
            y = x - d;
            while (x > xoff && y > yoff && xv[x - 1] == yv[y - 1])
                --x, --y;
            if (oldx - x > SNAKE_LIMIT)
                big_snake = 1;
            bd[d] = x;
            // Both searches have now made c edits, hence the even cost.
            if (!odd && fmin <= d && d <= fmax && x <= fd[d]) {
                part->xmid = x;
                part->ymid = y;
                part->lo_minimal = part->hi_minimal = 1;
                return 2 * c;
            }
        }

        if (minimal)
            continue;

        // With -H: a diagonal that made much progress for its cost is taken
        // as if the search had met there.
        if (c > 200 && big_snake && heuristic) {
            int best = 0;
            for (d = fmax; d >= fmin; d -= 2) {
                int dd = d - fmid;
                int x = fd[d];
                int y = x - d;
                // Equals (x - xoff) + (y - yoff), the lines covered in both files. With c = 201 on
                // the starting diagonal it must exceed 12 * 201 = 2412, about 1206 lines in each
                // file.
                int v = (x - xoff) * 2 - dd;
                if (v > 12 * (c + (dd < 0 ? -dd : dd)) && v > best && xoff + SNAKE_LIMIT <= x &&
                    x < xlim && yoff + SNAKE_LIMIT <= y && y < ylim) {
                    // Accepts the point only if the 20 lines before it all match. The bounds
                    // tested above keep x - k and y - k inside the box.
                    for (int k = 1; xv[x - k] == yv[y - k]; k++)
                        if (k == SNAKE_LIMIT) {
                            best = v;
                            part->xmid = x;
                            part->ymid = y;
                            break;
                        }
                }
            }
            if (best > 0) {
                // The forward search reached this point with c edits, so an exact search of the
                // part before it has a bounded cost. Nothing is known of the part after, which may
                // take shortcuts again.
                part->lo_minimal = 1;
                part->hi_minimal = 0;
                return 2 * c - 1;
            }
            best = 0;
            for (d = bmax; d >= bmin; d -= 2) {
                int dd = d - bmid;
                int x = bd[d];
                int y = x - d;
                // The same measure taken from the far corner: (xlim - x) + (ylim - y).
                int v = (xlim - x) * 2 + dd;
                if (v > 12 * (c + (dd < 0 ? -dd : dd)) && v > best && xoff < x &&
                    x <= xlim - SNAKE_LIMIT && yoff < y && y <= ylim - SNAKE_LIMIT) {
                    for (int k = 0; xv[x + k] == yv[y + k]; k++)
                        if (k == SNAKE_LIMIT - 1) {
                            best = v;
                            part->xmid = x;
                            part->ymid = y;
                            break;
                        }
                }
            }
            if (best > 0) {
                part->lo_minimal = 0;
                part->hi_minimal = 1;
                return 2 * c - 1;
            }
        }

        // Gone well beyond the call of duty: settle for the better of the
        // best forward and backward points so far.
        if (c >= too_expensive) {
            int fxybest = -1, fxbest = 0;
            for (d = fmax; d >= fmin; d -= 2) {
                // A furthest point may have stepped past the edge of the box, so it is pulled back
                // along its own diagonal, first to xlim and then to ylim.
                int x = fd[d] < xlim ? fd[d] : xlim;
                int y = x - d;
                if (ylim < y)
                    x = ylim + d, y = ylim;
                if (fxybest < x + y) {
                    fxybest = x + y;
                    fxbest = x;
                }
            }
            int bxybest = INT_MAX, bxbest = 0;
            for (d = bmax; d >= bmin; d -= 2) {
                int x = bd[d] > xoff ? bd[d] : xoff;
                int y = x - d;
                if (y < yoff)
                    x = yoff + d, y = yoff;
                if (x + y < bxybest) {
                    bxybest = x + y;
                    bxbest = x;
                }
            }
            // Compares the lines covered from each end. In a box of 1000 by 1000 from 0, a forward
            // sum of 900 beats a backward sum of 1200, which covers only 2000 - 1200 = 800.
            if ((xlim + ylim) - bxybest < fxybest - (xoff + yoff)) {
                part->xmid = fxbest;
                part->ymid = fxybest - fxbest;
                part->lo_minimal = 1;
                part->hi_minimal = 0;
            } else {
                part->xmid = bxbest;
                part->ymid = bxybest - bxbest;
                part->lo_minimal = 0;
                part->hi_minimal = 1;
            }
            return 2 * c - 1;
        }
    }
}

// Marks the changed lines of one box by divide and conquer. For A B C against A X C, trimming
// leaves B against X; diag splits at (2, 1), the recursion marks B as deleted, and the next turn
// of the loop marks X as inserted.
void compareseq(int xoff, int xlim, int yoff, int ylim, int minimal)
{
    const int *xv = xvec, *yv = yvec;
    // The part after each split is handled by the loop, the part before it
    // by recursion, which keeps the stack shallow on long inputs.
    for (;;) {
        // Trimming equal ends is more than a speed-up: afterwards a box with two non-empty sides
        // needs at least two edits, so the split leaves smaller boxes on both sides.
        while (xoff < xlim && yoff < ylim && xv[xoff] == yv[yoff])
            ++xoff, ++yoff;
        while (xlim > xoff && ylim > yoff && xv[xlim - 1] == yv[ylim - 1])
            --xlim, --ylim;

        if (xoff == xlim) {
            // One side is used up, so what is left of the other is all changed. realindexes turns
            // positions among the kept lines back into real line numbers.
            while (yoff < ylim)
                files[1].changed_flag[files[1].realindexes[yoff++]] = 1;
            return;
        }
        if (yoff == ylim) {
            while (xoff < xlim)
                files[0].changed_flag[files[0].realindexes[xoff++]] = 1;
            return;
        }
        partition part;
        diag(xoff, xlim, yoff, ylim, minimal, &part);
        compareseq(xoff, part.xmid, yoff, part.ymid, part.lo_minimal);
        xoff = part.xmid;
        yoff = part.ymid;
        minimal = part.hi_minimal;
    }
}

// Drops lines that would only slow down or mislead the search, marks them as changed at once, and
// packs the rest into undiscarded with their real line numbers in realindexes. In discarded, 0
// means keep, 1 discard, and 2 provisional.
void discard_confusing_lines(file_data filevec[2])
{
    for (int f = 0; f < 2; f++) {
        filevec[f].undiscarded_store.assign(filevec[f].buffered_lines, 0);
        filevec[f].realindexes_store.assign(filevec[f].buffered_lines, 0);
        filevec[f].undiscarded = filevec[f].undiscarded_store.data();
        filevec[f].realindexes = filevec[f].realindexes_store.data();
    }

    // Sized by the first file's equiv_max for both halves, so the two files must share one
    // numbering of classes below that limit.
    std::vector<int> counts_space((size_t)filevec[0].equiv_max * 2, 0);
    int *equiv_count[2] = {counts_space.data(), counts_space.data() + filevec[0].equiv_max};
    for (int f = 0; f < 2; f++)
        for (int i = 0; i < filevec[f].buffered_lines; ++i)
            ++equiv_count[f][filevec[f].equivs[i]];

    std::vector<char> discard_space((size_t)filevec[0].buffered_lines + filevec[1].buffered_lines,
                                    0);
    char *discarded[2] = {discard_space.data(), discard_space.data() + filevec[0].buffered_lines};

    // Lines that match nothing in the other file are discardable; lines that
    // match many are provisionally so.
    for (int f = 0; f < 2; f++) {
        unsigned end = filevec[f].buffered_lines;
        char *discards = discarded[f];
        const int *counts = equiv_count[1 - f];
        const int *equivs = filevec[f].equivs.data();
        // The threshold grows roughly with the square root of the file length: for 1024 lines tem
        // starts at 16, the loop doubles twice, and a line needs more than 20 matches to be
        // provisional.
        unsigned many = 5;
        unsigned tem = end / 64;
        while ((tem = tem >> 2) > 0)
            many *= 2;
        for (unsigned i = 0; i < end; i++) {
            // Lines of class 0 are kept whatever their count.
            if (equivs[i] == 0)
                continue;
            unsigned nmatch = counts[equivs[i]];
            if (nmatch == 0)
                discards[i] = 1;
            else if (nmatch > many)
                discards[i] = 2;
        }
    }

    // Provisional lines are really discarded only inside runs of
    // discardable lines, and not near the ends of those runs.
    for (int f = 0; f < 2; f++) {
        unsigned end = filevec[f].buffered_lines;
        char *discards = discarded[f];
        for (unsigned i = 0; i < end; i++) {
            // A run is only entered at a definite discard, so a provisional line met here has none
            // before it and is kept.
            if (discards[i] == 2) {
                discards[i] = 0;
            } else if (discards[i] != 0) {
                unsigned j;
                unsigned provisional = 0;
                for (j = i; j < end; j++) {
                    if (discards[j] == 0)
                        break;
                    if (discards[j] == 2)
                        ++provisional;
                }
                // Trims the tail so that the run also ends in a definite discard.
                while (j > i && discards[j - 1] == 2)
                    discards[--j] = 0, --provisional;
                unsigned length = j - i;

                // With more than a quarter provisional, the run is too doubtful and all of its
                // provisional lines are kept.
                if (provisional * 4 > length) {
                    while (j > i)
                        if (discards[--j] == 2)
                            discards[j] = 0;
                } else {
                    // minimum is about the square root of length / 4, plus one: 2 for runs shorter
                    // than 16 lines, 3 for 16, 5 for 64. That many provisional lines in a row are
                    // kept instead of discarded.
                    unsigned consec;
                    unsigned minimum = 1;
                    unsigned tem = length / 4;
                    while ((tem = tem >> 2) > 0)
                        minimum *= 2;
                    minimum++;

                    for (j = 0, consec = 0; j < length; j++) {
                        if (discards[i + j] != 2)
                            consec = 0;
                        else if (minimum == ++consec)
                            j -= consec; // back to the start of the sub-run, to cancel it all
                        else if (minimum < consec)
                            discards[i + j] = 0;
                    }

                    // Keeps provisional lines near the start of the run, until three definite
                    // discards in a row or the first definite one at least 8 lines in.
                    for (j = 0, consec = 0; j < length; j++) {
                        if (j >= 8 && discards[i + j] == 1)
                            break;
                        if (discards[i + j] == 2)
                            consec = 0, discards[i + j] = 0;
                        else if (discards[i + j] == 0)
                            consec = 0;
                        else
                            consec++;
                        if (consec == 3)
                            break;
                    }

                    // Moves i to the last line of the run, both for the backward scan below and so
                    // that the outer loop resumes after it.
                    i += length - 1;

                    for (j = 0, consec = 0; j < length; j++) {
                        if (j >= 8 && discards[i - j] == 1)
                            break;
                        if (discards[i - j] == 2)
                            consec = 0, discards[i - j] = 0;
                        else if (discards[i - j] == 0)
                            consec = 0;
                        else
                            consec++;
                        if (consec == 3)
                            break;
                    }
                }
            }
        }
    }

    for (int f = 0; f < 2; f++) {
        const char *discards = discarded[f];
        int end = filevec[f].buffered_lines;
        int j = 0;
        for (int i = 0; i < end; ++i) {
            // With no_discards every line is kept, and the marks computed above have no effect.
            if (no_discards || discards[i] == 0) {
                filevec[f].undiscarded[j] = filevec[f].equivs[i];
                filevec[f].realindexes[j++] = i;
            } else {
                filevec[f].changed_flag[i] = 1;
            }
        }
        filevec[f].nondiscarded_lines = j;
    }
}

// Slides each run of changes over equal neighbouring lines without altering the meaning of the
// script, so that adjacent runs merge and runs line up with those of the other file. It depends on
// the zero flags before and after each array to stop its scans.
void shift_boundaries(file_data filevec[2])
{
    for (int f = 0; f < 2; f++) {
        char *changed = filevec[f].changed_flag;
        const char *other_changed = filevec[1 - f].changed_flag;
        const int *equivs = filevec[f].equivs.data();
        int i = 0;
        int j = 0;
        int i_end = filevec[f].buffered_lines;

        for (;;) {
            int runlength, start, corresponding;

            while (i < i_end && changed[i] == 0) {
                // j follows i in the other file: it skips changed lines there and then steps over
                // the one unchanged line that pairs with line i.
                while (other_changed[j++])
                    continue;
                i++;
            }
            if (i == i_end)
                break;
            start = i;
            while (changed[++i])
                continue;
            while (other_changed[j])
                j++;

            do {
                // Remembered because sliding may absorb a neighbouring run; the longer run may
                // then slide further, so the loop repeats until the length stays the same.
                runlength = i - start;

                // Back, while the line before matches the run's last line.
                while (start && equivs[start - 1] == equivs[i - 1]) {
                    changed[--start] = 1;
                    changed[--i] = 0;
                    // The run may now touch an earlier one; taking it in makes them a single run.
                    while (changed[start - 1])
                        start--;
                    while (other_changed[--j])
                        continue;
                }

                // The end position at which the run last faced a changed run in the other file;
                // i_end means there is none, and then the loop that moves the run back does
                // nothing.
                corresponding = other_changed[j - 1] ? i : i_end;

                // Forward, while the run's first line matches the line after.
                while (i != i_end && equivs[start] == equivs[i]) {
                    changed[start++] = 0;
                    changed[i++] = 1;
                    while (changed[i])
                        i++;
                    while (other_changed[++j])
                        corresponding = i;
                }
            } while (runlength != i - start);

            // Line the run up with a changed run of the other file if possible.
            while (corresponding < i) {
                changed[--start] = 1;
                changed[--i] = 0;
                while (other_changed[--j])
                    continue;
            }
        }
    }
}

// Walks forward while add_change prepends, so the last change comes first. An ed script needs that
// order: edits made from the bottom up leave the earlier line numbers valid.
change *build_reverse_script(file_data filevec[2])
{
    change *script = nullptr;
    const char *changed0 = filevec[0].changed_flag;
    const char *changed1 = filevec[1].changed_flag;
    int len0 = filevec[0].buffered_lines;
    int len1 = filevec[1].buffered_lines;
    int i0 = 0, i1 = 0;
    while (i0 < len0 || i1 < len1) {
        // May read the entry just past the last line, which exists and is zero.
        if (changed0[i0] || changed1[i1]) {
            int line0 = i0, line1 = i1;
            while (changed0[i0])
                ++i0;
            while (changed1[i1])
                ++i1;
            script = add_change(line0, line1, i0 - line0, i1 - line1, script);
        }
        // Neither file has a change here, so these two lines match and are passed together.
        i0++, i1++;
    }
    return script;
}

// Walks backward while prepending, so the list runs from the first change to the last. At position
// 0 it reads entry -1, the zero flag in front of the array.
change *build_script(file_data filevec[2])
{
    change *script = nullptr;
    const char *changed0 = filevec[0].changed_flag;
    const char *changed1 = filevec[1].changed_flag;
    int i0 = filevec[0].buffered_lines, i1 = filevec[1].buffered_lines;
    while (i0 >= 0 || i1 >= 0) {
        if ((i0 >= 0 && changed0[i0 - 1]) || (i1 >= 0 && changed1[i1 - 1])) {
            int line0 = i0, line1 = i1;
            while (i0 > 0 && changed0[i0 - 1])
                --i0;
            while (i1 > 0 && changed1[i1 - 1])
                --i1;
            script = add_change(i0, i1, line0 - i0, line1 - i1, script);
        }
        i0--, i1--;
    }
    return script;
}

void briefly_report(int changes, file_data filevec[2])
{
    if (changes)
        message(no_details_flag ? "Files %s and %s differ\n" : "Binary files %s and %s differ\n",
                filevec[0].name, filevec[1].name);
}

// Least common multiple, so that one buffer size suits both block sizes; 0 stands for unknown, and
// two unknowns give 8192. For 4096 and 6144 the divisor is 2048 and the result 12288.
size_t buffer_lcm(size_t a, size_t b)
{
    if (!a)
        return b ? b : 8192;
    if (!b)
        return a;
    size_t m = a, n = b;
    while (n) {
        size_t r = m % n;
        m = n;
        n = r;
    }
    return a / m * b;
}

// Returns 1 if the contents differ and 0 if they are the same, stopping at the first buffer that
// differs.
int compare_binary(file_data filevec[2])
{
    // Sizes settle it only if each side is a regular file or has no descriptor; the st_size of a
    // pipe, for instance, says nothing about its contents.
    if (filevec[0].stat.st_size != filevec[1].stat.st_size &&
        (filevec[0].desc < 0 || S_ISREG(filevec[0].stat.st_mode)) &&
        (filevec[1].desc < 0 || S_ISREG(filevec[1].stat.st_mode)))
        return 1;
    // The same descriptor on both sides would make each read take data from the other, and a file
    // equals itself.
    if (filevec[0].desc == filevec[1].desc)
        return 0;

    size_t buffer_size =
        buffer_lcm(filevec[0].stat.st_blksize > 0 ? filevec[0].stat.st_blksize : 0,
                   filevec[1].stat.st_blksize > 0 ? filevec[1].stat.st_blksize : 0);
    for (int i = 0; i < 2; i++) {
        if (filevec[i].bufsize < buffer_size || !filevec[i].buffer_store)
            set_buffer_size(&filevec[i], buffer_size);
    }
    // The counts are cleared only between rounds, so the first round continues after whatever is
    // already in the buffers.
    for (;; filevec[0].buffered_chars = filevec[1].buffered_chars = 0) {
        for (int i = 0; i < 2; i++) {
            // A side without a descriptor adds no bytes, so it compares as an empty file.
            if (filevec[i].desc < 0)
                continue;
            // A read may return less than asked for, so it repeats until the buffer is full or the
            // input ends; otherwise equal files could show different counts.
            while (filevec[i].buffered_chars != buffer_size) {
                ssize_t r = read(filevec[i].desc, filevec[i].buffer + filevec[i].buffered_chars,
                                 buffer_size - filevec[i].buffered_chars);
                if (r == 0)
                    break;
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    pfatal_with_name(filevec[i].name);
                }
                filevec[i].buffered_chars += r;
            }
        }
        if (filevec[0].buffered_chars != filevec[1].buffered_chars ||
            (filevec[0].buffered_chars != 0 &&
             std::memcmp(filevec[0].buffer, filevec[1].buffer, filevec[0].buffered_chars) != 0))
            return 1;
        // The counts are equal at this point, so a short buffer means both files have ended.
        if (filevec[0].buffered_chars != buffer_size)
            return 0;
    }
}

// Releases everything of the pair in `files`, however diff_2_files ends.
struct pair_guard {
    ~pair_guard()
    {
        // Any change record, flag pointer or line array taken from the pair is invalid after this.
        files[0] = file_data{};
        files[1] = file_data{};
        change_pool.clear();
        std::vector<char>().swap(flag_space);
        std::vector<int>().swap(diag_space);
        release_read_state();
    }
};

} // namespace

// Runs the same clean-up on demand: the guard is destroyed as soon as it is made.
void release_pair_state() { pair_guard g; }

// Compares one pair and prints the result in the chosen style. Returns 0 for no difference, 1 for
// a difference, and 2 if an ed style met a missing final newline.
int diff_2_files(file_data filevec[2], int depth)
{
    // Declared before any work so that each return below, and an exception too, releases the pair.
    pair_guard guard;
    for (int i = 0; i < 2; i++) {
        files[i].desc = filevec[i].desc;
        files[i].name = filevec[i].name;
        files[i].stat = filevec[i].stat;
        files[i].dir_p = filevec[i].dir_p;
    }
    file_data *fv = files;
    int changes;

    if (read_files(fv, no_details_flag && !ignore_some_changes)) {
        changes = compare_binary(fv);
        briefly_report(changes, fv);
        return changes;
    }

    // Each file needs its line count plus two guard flags. changed_flag points one past the front
    // guard, so indexes -1 and buffered_lines are both valid and zero.
    size_t s = (size_t)fv[0].buffered_lines + fv[1].buffered_lines + 4;
    flag_space.assign(s, 0);
    fv[0].changed_flag = flag_space.data() + 1;
    fv[1].changed_flag = fv[0].changed_flag + fv[0].buffered_lines + 2;

    discard_confusing_lines(fv);

    xvec = fv[0].undiscarded;
    yvec = fv[1].undiscarded;
    // Diagonals run from minus the second count to the first count, with one sentinel slot at each
    // end: hence the 3 extra and the offset of the second count plus 1.
    size_t diags = (size_t)fv[0].nondiscarded_lines + fv[1].nondiscarded_lines + 3;
    diag_space.assign(diags * 2, 0);
    fdiag = diag_space.data() + fv[1].nondiscarded_lines + 1;
    bdiag = diag_space.data() + diags + fv[1].nondiscarded_lines + 1;

    // Doubles once for every two bits of the total, which approximates its square root: 1,000,000
    // lines give 1024. Small inputs get at least 256 rounds.
    too_expensive = 1;
    for (int i = fv[0].nondiscarded_lines + fv[1].nondiscarded_lines; i != 0; i >>= 2)
        too_expensive <<= 1;
    if (too_expensive < 256)
        too_expensive = 256;

    compareseq(0, fv[0].nondiscarded_lines, 0, fv[1].nondiscarded_lines, no_discards);
    std::vector<int>().swap(diag_space);

    // Must come after the search and before the script is built, since the script is read off the
    // final flags.
    shift_boundaries(fv);

    change *script = output_style == OUTPUT_ED ? build_reverse_script(fv) : build_script(fv);

    // The script may hold nothing but ignorable changes, so hunks are examined until one has lines
    // that count.
    if (ignore_blank_lines_flag || ignore_regexp_list) {
        change *next = script;
        changes = 0;
        while (next && changes == 0) {
            change *thisc = next;
            change *end = find_change(next);
            next = end->link;
            // Cut off for the moment so that analyze_hunk sees this hunk alone; the link is
            // restored below because the printers need the whole script.
            end->link = nullptr;
            int first0, last0, first1, last1, deletes, inserts;
            analyze_hunk(thisc, &first0, &last0, &first1, &last1, &deletes, &inserts);
            end->link = next;
            if (deletes || inserts)
                changes = 1;
        }
    } else {
        changes = script != nullptr;
    }

    if (no_details_flag) {
        briefly_report(changes, fv);
    } else if (changes || !no_diff_means_no_output) {
        setup_output(fv[0].name, fv[1].name, depth);
        switch (output_style) {
        case OUTPUT_CONTEXT: print_context_script(script, 0); break;
        case OUTPUT_UNIFIED: print_context_script(script, 1); break;
        case OUTPUT_ED: print_ed_script(script); break;
        case OUTPUT_FORWARD_ED: pr_forward_ed_script(script); break;
        case OUTPUT_RCS: print_rcs_script(script); break;
        case OUTPUT_NORMAL: print_normal_script(script); break;
        case OUTPUT_IFDEF: print_ifdef_script(script); break;
        case OUTPUT_SDIFF: print_sdiff_script(script); break;
        }
        finish_output();
    }

    // These two styles have no way to express a missing final newline, so it is reported as an
    // error and overrides the result.
    if (output_style == OUTPUT_ED || output_style == OUTPUT_FORWARD_ED)
        for (int i = 1; i >= 0; --i)
            if (fv[i].missing_newline) {
                diff_error("No newline at end of file %s", fv[i].name, nullptr);
                changes = 2;
            }
    return changes;
}

} // namespace difflib
