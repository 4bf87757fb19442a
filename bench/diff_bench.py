#!/usr/bin/env python3
"""Times the in-process diff library (bench driver diff_bench) against the
system's diff with the same options on generated file pairs, and prints the
ratio of elapsed times and of peak memory.

Usage: diff_bench.py PATH/TO/diff_bench [--runs N] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

TARGET_TIME, TARGET_MEM = 1.2, 1.5


def write(path, lines):
    with open(path, "w") as f:
        f.writelines(lines)


def edited(lines, rng, fraction, pool):
    """A copy with about fraction of the lines replaced, deleted or inserted."""
    out = list(lines)
    for _ in range(int(len(lines) * fraction)):
        pos = rng.randrange(len(out))
        op = rng.random()
        if op < 0.4:
            out[pos] = pool()
        elif op < 0.7:
            del out[pos]
        else:
            out.insert(pos, pool())
    return out


def make_pairs(d, rng):
    pairs = []
    counter = [0]

    def fresh():
        counter[0] += 1
        return "new line %d %s\n" % (counter[0], "y" * rng.randrange(40))

    a = ["line %d of the text, %s\n" % (i, "x" * rng.randrange(60)) for i in range(200000)]
    write(os.path.join(d, "big_a"), a)
    write(os.path.join(d, "big_b"), edited(a, rng, 0.01, fresh))
    pairs.append(("200000 lines, 1% changed", "big_a", "big_b"))

    write(os.path.join(d, "disj_a"), ["left %d %s\n" % (i, "l" * rng.randrange(50)) for i in range(20000)])
    write(os.path.join(d, "disj_b"), ["right %d %s\n" % (i, "r" * rng.randrange(50)) for i in range(20000)])
    pairs.append(("20000 lines sharing nothing", "disj_a", "disj_b"))

    distinct = ["repeated line number %d\n" % i for i in range(50)]
    r = [rng.choice(distinct) for _ in range(100000)]
    write(os.path.join(d, "rep_a"), r)
    write(os.path.join(d, "rep_b"), edited(r, rng, 0.01, lambda: rng.choice(distinct)))
    pairs.append(("100000 lines of 50 distinct, 1% changed", "rep_a", "rep_b"))
    return pairs


def measure(bench, argv):
    """Elapsed seconds and peak resident kilobytes of one child, started by
    the driver's small launcher."""
    env = dict(os.environ, DIFF_BENCH_OUT="/dev/null")
    res = subprocess.run([bench, "--measure"] + argv, env=env, capture_output=True, text=True, check=True)
    elapsed, rss, code = res.stdout.split()
    if int(code) not in (0, 1):
        sys.exit("%s failed with status %s" % (argv[0], code))
    return float(elapsed), int(rss)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench", help="the diff_bench driver")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", help="directory for the generated files (kept)")
    args = ap.parse_args()
    system_diff = shutil.which("diff")
    if not system_diff:
        sys.exit("no system diff")

    d = args.keep or tempfile.mkdtemp(prefix="diffbench")
    os.makedirs(d, exist_ok=True)
    rng = random.Random(20261221)
    pairs = make_pairs(d, rng)
    ok = True
    print("%-42s %-4s %9s %9s %6s %9s %9s %6s" % ("pair", "opt", "ours s", "diff s", "ratio",
                                                  "ours KB", "diff KB", "ratio"))
    for title, a, b in pairs:
        for opt in ("-n", "-u"):
            files = [os.path.join(d, a), os.path.join(d, b)]
            # Alternate the two so that both meet the same machine state.
            t1, m1, t2, m2 = float("inf"), 0, float("inf"), 0
            for _ in range(args.runs):
                t, m = measure(args.bench, [args.bench, opt] + files)
                t1, m1 = min(t1, t), max(m1, m)
                t, m = measure(args.bench, [system_diff, opt] + files)
                t2, m2 = min(t2, t), max(m2, m)
            tr, mr = t1 / t2, m1 / m2
            flag = "" if tr <= TARGET_TIME and mr <= TARGET_MEM else "  over target"
            ok = ok and not flag
            print("%-42s %-4s %9.3f %9.3f %6.2f %9d %9d %6.2f%s" % (title, opt, t1, t2, tr, m1, m2, mr, flag))
    if not args.keep:
        shutil.rmtree(d)
    print("targets: time ratio <= %.1f, memory ratio <= %.1f: %s" % (TARGET_TIME, TARGET_MEM,
                                                                     "met" if ok else "NOT met"))


if __name__ == "__main__":
    main()
