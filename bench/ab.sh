#!/usr/bin/env bash
# Packing, an older commit against the current tree, paired: builds OLD_COMMIT in a scratch
# worktree and the current tree, both Release without a release check, then packs each
# input with `vesko_archive_bench pack` in turn (current, old, current, old, ...; one
# warm-up pair, then PAIRS counted pairs) and prints per input the median ratio
# current / old of wall and CPU (user + system) seconds, pair by pair, with the load
# average beside it. The first pair's archives are compared byte for byte.
#
# Inputs: a 1 GiB text file (gen-text), 1 GiB of random bytes, 20,000 small files (gen-tree).
# A ratio below 1 means the current tree packs faster. Not a test: read the figures on a
# quiet machine, ratios rather than seconds.
#
# Usage: bench/ab.sh OLD_COMMIT [WORK_DIR]
#   WORK_DIR  scratch space, about 4 GiB (default /tmp/vesko-ab): data, the old commit's
#             worktree and both build folders
# PAIRS=n counted pairs (default 4); SIZE=bytes for the two single files (default 1 GiB);
# CASES="text random tree" picks inputs; KEEP=1 keeps the old commit's worktree.
# Builds run through /tmp/vesko-build.lock with two jobs; ccache serves what it has.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
old=$(git -C "$repo" rev-parse --short=7 "$1^{commit}")
work=${2:-/tmp/vesko-ab}
pairs=${PAIRS:-4}
size=${SIZE:-1073741824}
cases=${CASES:-text random tree}
lock=/tmp/vesko-build.lock
for t in cmake ninja flock cmp /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

mkdir -p "$work"
work=$(realpath "$work")
old_src=$work/src-$old
cleanup() {
  rm -rf "$work/tmp"
  if [ -z "${KEEP:-}" ] && [ -d "$old_src" ]; then
    git -C "$repo" worktree remove --force "$old_src" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

build() {  # source build_dir
  local src=$1 dir=$2
  # Objects from another folder's sources are still hits.
  export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_RELEASE_MANIFEST_URL= \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$dir.log" 2>&1 ||
      { tail -20 "$dir.log" >&2; exit 1; }
  fi
  flock "$lock" cmake --build "$dir" -j2 --target vesko_archive_bench >>"$dir.log" 2>&1 ||
    { tail -20 "$dir.log" >&2; exit 1; }
}

[ -d "$old_src" ] || git -C "$repo" worktree add --detach "$old_src" "$old" >/dev/null 2>&1
echo "building $old and the current tree ($(git -C "$repo" rev-parse --short=7 HEAD)$(
  git -C "$repo" diff --quiet HEAD || echo ', with changes'))" >&2
build "$old_src" "$work/build-$old"
build "$repo" "$work/build-current"
tool_old=$work/build-$old/bench/vesko_archive_bench
tool_new=$work/build-current/bench/vesko_archive_bench

mkdir -p "$work/data" "$work/tmp"
cd "$work/data"
for c in $cases; do
  case $c in
    text) [ "$(stat -c %s text.txt 2>/dev/null)" = "$size" ] || "$tool_new" gen-text text.txt "$size" ;;
    random) [ "$(stat -c %s random.bin 2>/dev/null)" = "$size" ] || head -c "$size" /dev/urandom >random.bin ;;
    tree) [ -d tree ] || "$tool_new" gen-tree tree 20000 ;;
    *) echo "unknown case $c (text, random, tree)" >&2; exit 2 ;;
  esac
done

# One packing run: wall and CPU seconds to stdout; the archive kept as $keep when given.
pack() {  # tool input [keep]
  local zip
  zip=$(TMPDIR=$work/tmp /usr/bin/time -f "%e %U %S" -o "$work/time.out" "$1" pack "$2")
  if [ -n "${3:-}" ]; then mv "$zip" "$3"; else rm -f "$zip"; fi
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf 'cores %s; pairs %s after one warm-up pair; current / %s\n' "$(nproc)" "$pairs" "$old"
printf '%-7s %-11s %-22s %-22s %-11s %-11s %-10s %s\n' case "archive B" "wall ratio (range)" \
  "cpu ratio (range)" "wall s new" "wall s old" identical "load before -> after"
for c in $cases; do
  case $c in text) input=text.txt ;; random) input=random.bin ;; tree) input=tree ;; esac
  cat "$input" >/dev/null 2>&1 || find "$input" -type f -exec cat {} + >/dev/null
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r _ _ < <(pack "$tool_new" "$input" "$work/tmp/new.zip")
  read -r _ _ < <(pack "$tool_old" "$input" "$work/tmp/old.zip")
  same=yes
  cmp -s "$work/tmp/new.zip" "$work/tmp/old.zip" || same=NO
  bytes=$(stat -c %s "$work/tmp/new.zip")
  rm -f "$work/tmp/new.zip" "$work/tmp/old.zip"
  : >"$work/pairs.txt"
  for ((i = 0; i < pairs; i++)); do
    read -r wn cn < <(pack "$tool_new" "$input")
    read -r wo co < <(pack "$tool_old" "$input")
    echo "$wn $cn $wo $co" >>"$work/pairs.txt"
  done
  range() {  # column of ratio numerator and denominator
    awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/pairs.txt" | sort -g |
      awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[1], v[NR] }'
  }
  wr=$(awk '{ print $1 / $3 }' "$work/pairs.txt" | median)
  cr=$(awk '{ print $2 / $4 }' "$work/pairs.txt" | median)
  wn=$(awk '{ print $1 }' "$work/pairs.txt" | median)
  wo=$(awk '{ print $3 }' "$work/pairs.txt" | median)
  printf '%-7s %-11s %-22s %-22s %-11s %-11s %-10s %s -> %s\n' "$c" "$bytes" \
    "$(printf '%.3f (%s)' "$wr" "$(range 1 3)")" "$(printf '%.3f (%s)' "$cr" "$(range 2 4)")" \
    "$wn" "$wo" "$same" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
