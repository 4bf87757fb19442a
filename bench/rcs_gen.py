#!/usr/bin/env python3
"""Writes archives for the archive-engine benchmark.

  rcs_gen.py big OUT,v REVS LINES    a trunk of REVS revisions of a LINES-line
                                     file, about 1% of the lines changed per
                                     revision, written directly in the archive
                                     format (the head in full, older revisions
                                     as reverse edit scripts)
  rcs_gen.py small DIR COUNT         COUNT small archives DIR/f<n>.c,v
"""

import random
import sys


def header(out, revs, date_of):
    out.write("head\t1.%d;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n" % revs)
    for i in range(revs, 0, -1):
        out.write("1.%d\ndate\t%s;\tauthor bench;\tstate Exp;\nbranches;\nnext\t%s;\n\n"
                  % (i, date_of(i), "1.%d" % (i - 1) if i > 1 else ""))
    out.write("\ndesc\n@@\n")


def date_of(i):
    # One revision an hour from 2005 on.
    day, hour = divmod(i, 24)
    month, day = divmod(day, 28)
    year, month = divmod(month, 12)
    return "%04d.%02d.%02d.%02d.00.00" % (2005 + year, month + 1, day + 1, hour)


def big(path, revs, nlines):
    rnd = random.Random(revs * 100003 + nlines)
    text = ["line %d of the head revision, with some filler text to be typical\n" % n
            for n in range(nlines)]
    changed = max(1, nlines // 100)
    with open(path, "w") as out:
        header(out, revs, date_of)
        out.write("\n\n1.%d\nlog\n@revision %d@\ntext\n@" % (revs, revs))
        out.write("".join(text))
        out.write("@\n")
        # Each older revision: the same lines with about 1% replaced.
        for i in range(revs - 1, 0, -1):
            positions = sorted(rnd.sample(range(nlines), changed))
            script = []
            for p in positions:
                old = "line %d as it was in revision %d, with other filler text\n" % (p, i)
                script.append("d%d 1\na%d 1\n%s" % (p + 1, p + 1, old))
                text[p] = old
            out.write("\n\n1.%d\nlog\n@revision %d@\ntext\n@%s@\n" % (i, i, "".join(script)))


def small(directory, count):
    body = ("head\t1.2;\naccess;\nsymbols\n\trel:1.2;\nlocks; strict;\ncomment\t@# @;\n\n\n"
            "1.2\ndate\t2005.01.02.00.00.00;\tauthor a;\tstate Exp;\nbranches;\nnext\t1.1;\n\n"
            "1.1\ndate\t2005.01.01.00.00.00;\tauthor a;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
            "desc\n@@\n\n\n1.2\nlog\n@two@\ntext\n@a\nb\nc\n@\n\n\n1.1\nlog\n@one@\ntext\n@d3 1\n@\n")
    for n in range(count):
        with open("%s/f%d.c,v" % (directory, n), "w") as out:
            out.write(body)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "big":
        big(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "small":
        small(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
