#!/usr/bin/env bash
# Installs the package from scripts/deb.sh into a fresh Debian 12 root and checks it there:
# apt resolves its dependencies (libcurl with HTTP/3 from bookworm-backports), `vesko
# --help` runs, `man vesko` renders, bash-completion loads the completion on demand, and
# the installed completion scripts are the ones the program prints.
#
#   scripts/deb-install-test.sh [DEB]     default: the one build-deb/ holds
#
# Needs root (debootstrap, chroot, mount). The bare system is made once with debootstrap
# (bookworm, minbase, from the mirror of this machine's own apt sources) and kept in
# build-deb/debian12-base; every run installs into a fresh copy of it, so a second run
# does not download the system again.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "deb-install-test: run as root (debootstrap, chroot and mount need it)" >&2
  exit 1
fi

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls build-deb/vesko_*.deb 2>/dev/null | head -n 1 || true)
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "deb-install-test: no package; run scripts/deb.sh first" >&2
  exit 1
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

export DEBIAN_FRONTEND=noninteractive
base=$PWD/build-deb/debian12-base
root=$PWD/build-deb/debian12-test

# The URI of this machine's Debian bookworm entry, as scripts/install-deps.sh finds it.
source scripts/lib/debian_sources.sh
mirror_uri() {
  local entry
  entry=$(bookworm_entry)
  echo "${entry%% *}"
}

# Every mount under the test root, deepest first; the root is only ever removed with none.
unmount_all() {
  local m
  for m in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$m" || true
  done
}
remove_root() {
  unmount_all
  if awk -v r="$root" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "deb-install-test: $root is still mounted; not removing it" >&2
    return 1
  fi
  rm -rf "$root"
}
trap 'unmount_all' EXIT

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

step() { printf '\n== %s\n' "$*"; }

if [ ! -f "$base/.vesko-base-ready" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap
  uri=$(mirror_uri)
  if [ -z "$uri" ]; then
    echo "deb-install-test: no Debian bookworm entry found in the apt sources" >&2
    exit 1
  fi
  step "debootstrap bookworm (minbase) from $uri"
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" "$uri"
  # The same bookworm-backports entry scripts/install-deps.sh adds.
  cat >"$base/etc/apt/sources.list.d/vesko-backports.sources" <<EOF
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  touch "$base/.vesko-base-ready"
fi

step "fresh copy of the Debian 12 root"
remove_root
cp -a "$base" "$root"
rm -f "$root/.vesko-base-ready"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
# apt logs the packages' scripts through a pseudo-terminal.
mount --bind /dev/pts "$root/dev/pts"
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

step "apt-get install ./$name (libcurl3-gnutls from bookworm-backports)"
in_root apt-get update -q
# apt takes a package's candidate from bookworm unless told otherwise, and bookworm's
# libcurl has no HTTP/3: the backports one is named, as the README says.
in_root apt-get install -y -q --no-install-recommends \
  libcurl3-gnutls/bookworm-backports "/tmp/$name"
# Only for the checks below: man and the bash completion loader.
in_root apt-get install -y -q --no-install-recommends man-db bash-completion
in_root dpkg -L vesko | sort

failures=0
check() {
  local what=$1 got=$2 want=$3
  if [ "$got" = "$want" ]; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") || true
    failures=$((failures + 1))
  fi
}

step "checks"
# A configuration file is all --help needs: without one the first run asks the server for
# its settings. The packaged build makes no release check.
mkdir -p "$root/root/.vesko"
printf '{\n    "server_url": "https://vesko.example"\n}\n' >"$root/root/.vesko/config.json"
help=$(in_root vesko --help 2>&1)
check "vesko --help" "$(printf '%s\n' "$help" | sed -n '1,3p;$p')" \
  "$(printf 'Usage:\n  vesko [flags]\n  vesko [command]\nUse "vesko [command] --help" for more information about a command.')"

# Into a pipe man writes plain text, without the terminal's bold and underline.
man_out=$(in_root env MANWIDTH=80 man vesko 2>&1)
check "man vesko renders" "$(printf '%s\n' "$man_out" | sed -n '1p;3,4p')" \
  "$(printf 'VESKO(1)                         User Commands                        VESKO(1)\nNAME\n       vesko - share files and folders through a Vesko server')"
check "man vesko has no warnings" "$(in_root env MANWIDTH=80 man --warnings vesko 2>&1 >/dev/null)" ""

# bash-completion loads /usr/share/bash-completion/completions/vesko the first time vesko
# is completed, as in an interactive shell.
completion=$(in_root bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader vesko
  complete -p vesko
  cd /tmp
  COMP_WORDS=(vesko co); COMP_CWORD=1; _vesko; echo "${COMPREPLY[*]}"
  COMP_WORDS=(vesko --e); COMP_CWORD=1; _vesko; echo "${COMPREPLY[*]}"
  COMP_WORDS=(vesko -x ""); COMP_CWORD=2; _vesko; echo "[${COMPREPLY[*]}]"')
check "bash completion" "$completion" \
  "$(printf 'complete -F _vesko vesko\ncompletion configure\n--encrypt --exp\n[]')"

for shell_file in bash:/usr/share/bash-completion/completions/vesko \
  zsh:/usr/share/zsh/vendor-completions/_vesko fish:/usr/share/fish/vendor_completions.d/vesko.fish; do
  shell=${shell_file%%:*} file=${shell_file#*:}
  check "$file is what vesko completion $shell prints" \
    "$(cat "$root$file")" "$(in_root vesko completion "$shell")"
done

step "done"
remove_root
if [ "$failures" -ne 0 ]; then
  echo "deb-install-test: $failures check(s) failed" >&2
  exit 1
fi
echo "deb-install-test: all checks passed"
