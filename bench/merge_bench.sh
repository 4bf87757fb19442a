#!/bin/sh
# Times an update that merges repository changes into 500 locally modified
# files of a generated 2,000-file working copy, against a git pull that
# merges the same change into a clone whose same 500 files were changed and
# committed (best of 3).
#   bench/merge_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
"$zub" -Q -d "$work/repo" checkout -d co m
git clone -q "$work/git" gc

# The files the generator's --bump changes, in its order; each gets a local
# change on its last line, away from the bump's change on the first.
python3 - "$work/repo" 500 >files <<'EOF'
import os, sys
repo, count = sys.argv[1], int(sys.argv[2])
done = 0
for root, _, fs in sorted(os.walk(repo)):
    if "ZUBROOT" in root:
        continue
    for f in sorted(fs):
        if done < count and f.endswith(",v"):
            print(os.path.relpath(os.path.join(root, f), os.path.join(repo, "m"))[:-2])
            done += 1
EOF
while read -r f; do
    printf 'local change\n' >>"co/$f"
    printf 'local change\n' >>"gc/m/$f"
done <files
git -C gc -c user.name=bench -c user.email=b@x commit -q -a -m local

python3 "$gen" --bump "$work/repo" "$work/git" 500

prep='rm -rf co2 && cp -a co co2'
merge_ms=$(best sh -c "cd co2 && '$zub' -Q update")
prep='rm -rf gc2 && cp -a gc gc2'
pull_ms=$(best sh -c "cd gc2 && git -c user.name=bench -c user.email=b@x pull -q --no-rebase --no-edit")

# Both sides really merged: the first bumped file has both changes.
first=$(head -1 files)
for f in "co2/$first" "gc2/m/$first"; do
    head -1 "$f" | grep -q '^revision 6 of' && tail -1 "$f" | grep -q '^local change$' ||
        { echo "merge_bench: $f was not merged" >&2; exit 1; }
done

report "update merging 500 files:" "$merge_ms" "$pull_ms" "git pull merging them" ""
