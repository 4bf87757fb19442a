#!/usr/bin/env python3
"""Writes a repository of archives and a git repository with the same tree
and history: DIRS directories of FILES/DIRS files, REVS revisions each.
   checkout_gen.py REPO GIT FILES DIRS REVS
   checkout_gen.py --bump REPO GIT COUNT   (a further revision of COUNT files)"""
import os
import subprocess
import sys

LINES = 40


def text(path, rev):
    body = ["line %d of %s\n" % (i, path) for i in range(LINES)]
    body[0] = "revision %d of %s\n" % (rev, path)
    return "".join(body)


def archive(path, revs):
    out = ["head\t1.%d;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n" % revs]
    for r in range(revs, 0, -1):
        nxt = "1.%d" % (r - 1) if r > 1 else ""
        out.append("1.%d\ndate\t2024.01.%02d.00.00.00;\tauthor bench;\tstate Exp;\n"
                   "branches;\nnext\t%s;\n\n" % (r, 10 + r, nxt))
    out.append("\ndesc\n@@\n")
    for r in range(revs, 0, -1):
        if r == revs:
            body = text(path, r)
        else:
            body = "d1 1\na1 1\n" + "revision %d of %s\n" % (r, path)
        out.append("\n\n1.%d\nlog\n@rev %d@\ntext\n@%s@\n" % (r, r, body.replace("@", "@@")))
    return "".join(out)


def git(gitdir, *args):
    subprocess.run(["git", "-C", gitdir, "-c", "user.name=bench", "-c", "user.email=b@x"]
                   + list(args), check=True, stdout=subprocess.DEVNULL)


def names(files, dirs):
    per = files // dirs
    return ["m/d%d/f%d.c" % (d, f) for d in range(dirs) for f in range(per)]


def make(repo, gitdir, files, dirs, revs):
    paths = names(files, dirs)
    for p in paths:
        os.makedirs(os.path.dirname(os.path.join(repo, p)), exist_ok=True)
        with open(os.path.join(repo, p + ",v"), "w") as f:
            f.write(archive(p, revs))
    os.makedirs(gitdir)
    git(gitdir, "init", "-q")
    for r in range(1, revs + 1):
        for p in paths:
            os.makedirs(os.path.dirname(os.path.join(gitdir, p)), exist_ok=True)
            with open(os.path.join(gitdir, p), "w") as f:
                f.write(text(p, r))
        git(gitdir, "add", "-A")
        git(gitdir, "commit", "-q", "-m", "rev %d" % r)


def bump(repo, gitdir, count):
    done = 0
    for root, _, fs in sorted(os.walk(repo)):
        if "ZUBROOT" in root:
            continue
        for f in sorted(fs):
            if done == count or not f.endswith(",v"):
                continue
            p = os.path.relpath(os.path.join(root, f), repo)[:-2]
            with open(os.path.join(repo, p + ",v"), "w") as out:
                out.write(archive(p, 6))
            with open(os.path.join(gitdir, p), "w") as out:
                out.write(text(p, 6))
            done += 1
    git(gitdir, "commit", "-q", "-a", "-m", "rev 6")


if __name__ == "__main__":
    if sys.argv[1] == "--bump":
        bump(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        make(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
