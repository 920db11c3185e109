#!/usr/bin/env bash
# Lints the tree in two passes and prints what each finds:
#   1. clang-tidy with the root .clang-tidy over build/compile_commands.json (configure
#      first: cmake --preset default), one line per finding and a count per check;
#   2. a search of code and comments for words and texts carried over from another
#      language's standard library.
#   scripts/lint.sh [FILE...]   the given files (.cpp for clang-tidy; any for the search),
#                               every file in the compile database and the tree when none
# Exits non-zero when either pass finds something. VESKO_LINT_JOBS sets how many clang-tidy
# processes run at once (default: nproc); VESKO_BUILD_LOCK, when set, names a lock file held
# while they run (a machine shared by several builds).
set -euo pipefail
cd "$(dirname "$0")/.."

db=build/compile_commands.json
if [ ! -f "$db" ]; then
  echo "lint: $db is missing; run: cmake --preset default" >&2
  exit 2
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "lint: clang-tidy is not installed (apt-get install clang-tidy)" >&2
  exit 2
fi

sources=()
search=()
if [ $# -gt 0 ]; then
  for f in "$@"; do
    search+=("$f")
    case "$f" in *.cpp) sources+=("$PWD/${f#"$PWD"/}") ;; esac
  done
else
  mapfile -t sources < <(python3 -c '
import json, sys
root = sys.argv[1]
for e in json.load(open(sys.argv[2])):
    f = e["file"]
    if f.startswith(root + "/") and not f.startswith(root + "/build"):
        print(f)' "$PWD" "$db" | sort -u)
  mapfile -t search < <(git ls-files -- bench fuzz src test)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# clang-tidy 14 reads the tree with clang 14, which knows C++23 as c++2b and cannot parse
# libstdc++ 12's <expected>; scripts/lint/include holds a stand-in the build never uses.
tidy_args=(-p build --quiet "--extra-arg-before=-I$PWD/scripts/lint/include"
  --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option)
lock=()
if [ -n "${VESKO_BUILD_LOCK:-}" ]; then lock=(flock "$VESKO_BUILD_LOCK"); fi
if [ ${#sources[@]} -gt 0 ]; then
  # One log per file; the inner shell expands its own arguments.
  # shellcheck disable=SC2016
  printf '%s\0' "${sources[@]}" |
    "${lock[@]}" xargs -0 -n 1 -P "${VESKO_LINT_JOBS:-$(nproc)}" \
      sh -c '"$@" >"$(mktemp "$0/tidy.XXXXXX")" 2>/dev/null || true' "$out" "$tidy" "${tidy_args[@]}"
fi
# A header's findings appear once per file that includes it: keep each once.
cat "$out"/tidy.?????? 2>/dev/null | grep -E '^/.*: (warning|error): ' | sed "s|^$PWD/||" | sort -u \
  >"$out/tidy.txt" || true
cat "$out/tidy.txt"

# Word by word: %w, nil, rune(s), Go and NextPart; then the library texts, at the start of
# a string or after a ": " that wraps them.
words='%w|\bnil\b|\brunes?\b|\bGo\b|NextPart'
texts='fork/exec|readdirent|getwd|(^|["'"'"'(]|: )(bufio|time|mime|net/url|exec): '
# The program's own code (src/ without its tests, which feed such texts on purpose) also
# keeps out the forms of another language's errors: request errors with the method in title
# case and the URL quoted, end-of-input and decoding texts, duration and number parsing
# texts, the multipart reader's and the formatter's.
own='\b(Get|Head|Post|Put|Patch|Delete|Options) (\\?"|"\s*\+)|\bparse \\?"|\bEOF\b'
own+='|unexpected end of JSON|cannot (unmarshal|decode \S+ into)|\bjson: |\bof type \[?\]?\w'
own+='|\bstrconv\.|\bparsing \\?"|invalid syntax|value out of range|(invalid|in) duration \\?"'
own+='|missing unit in|\bmultipart: |malformed MIME|%!|net/http'
own+='|context deadline exceeded|context canceled'
vocab=()
if [ ${#search[@]} -gt 0 ]; then
  mapfile -t vocab < <(grep -nHP -- "$words|$texts" "${search[@]}" || true)
  own_files=()
  for f in "${search[@]}"; do
    case "${f#"$PWD"/}" in
      src/*_test.cpp) ;;
      src/*) own_files+=("$f") ;;
    esac
  done
  if [ ${#own_files[@]} -gt 0 ]; then
    mapfile -t -O "${#vocab[@]}" vocab < <(grep -nHP -- "$own" "${own_files[@]}" || true)
  fi
fi
printf '%s\n' "${vocab[@]}"

echo "--- clang-tidy: $(wc -l <"$out/tidy.txt") findings in ${#sources[@]} files"
sed -n 's/.*\[\([a-z0-9.,-]*\)\]$/\1/p' "$out/tidy.txt" | sort | uniq -c | sort -rn
echo "--- vocabulary: ${#vocab[@]} lines"
[ ! -s "$out/tidy.txt" ] && [ ${#vocab[@]} -eq 0 ]
