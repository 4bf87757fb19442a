#!/usr/bin/env python3
"""Writes a history file for the history benchmark.

  history_gen.py OUT COUNT    COUNT records a minute apart from 2024-01-01,
                              as checkouts, updates, commits, tags and
                              releases of 40 users in 30 modules write them
"""

import random
import sys


def main():
    out_name, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(12)
    users = ["user%02d" % i for i in range(40)]
    modules = ["mod%02d" % i for i in range(30)]
    types = "OOEFTWUUUUPPGCMMMMMAR"
    start = 1704067200
    with open(out_name, "w") as out:
        for i in range(count):
            t = start + 60 * i
            ty = rng.choice(types)
            user = rng.choice(users)
            mod = rng.choice(modules)
            sub = "src/sub%d" % rng.randrange(8)
            repos = "proj/%s/%s" % (mod, sub)
            name = "file%03d.c" % rng.randrange(200)
            rev = "1.%d" % rng.randrange(1, 90)
            home = "~/work/%s" % mod
            if ty in "OE":
                line = "%s%08x|%s|%s|proj/%s|%s|%s" % (ty, t, user, home, mod,
                                                       rng.choice(["", "REL1", "BR2"]), mod)
            elif ty == "F":
                line = "%s%08x|%s|%s|||%s" % (ty, t, user, home, mod)
            elif ty == "T":
                line = "%s%08x|%s|~|%s|REL%d|%s" % (ty, t, user, rng.choice("AD"),
                                                    rng.randrange(50), mod)
            else:
                # ~/work/modNN/src/subN ends in the repository's /src/subN
                tail = len(repos) - len("/" + sub)
                line = "%s%08x|%s|%s*%x|%s|%s|%s" % (ty, t, user, home, tail, repos, rev, name)
            out.write(line + "\n")


if __name__ == "__main__":
    main()
