#!/usr/bin/env bash
# Runs a command in an ARM64 root on this x86-64 machine, through qemu-aarch64-static:
#
#   scripts/lib/arm64-chroot.sh ROOT COMMAND [ARG...]
#
# Every program the command starts is an ARM64 one as well (apt runs dpkg, dpkg runs the
# packages' scripts), so the kernel has to hand each one to qemu, which is what binfmt_misc
# does. The machine has no ARM64 entry there and this script adds none: it starts the
# command in user, mount and PID namespaces of its own (the user namespace maps every id to
# itself, so root stays root and files keep their owners), mounts a binfmt_misc private to
# that user namespace (Linux 6.7 and newer) with one entry for qemu-aarch64-static, and
# mounts /proc and /dev/pts in the root, all of which go away with the command.
# Needs root.
set -euo pipefail

qemu=/usr/bin/qemu-aarch64-static
# The entry Debian's qemu-user-static registers for aarch64, escapes and all (binfmt_misc
# decodes them); F opens qemu now, so that it is found inside the root too.
entry=':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F'

if [ "${1:-}" = --inside ]; then
  shift
  root=$1
  shift
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf '%s' "$entry" >/proc/sys/fs/binfmt_misc/register
  mount -t proc proc "$root/proc"
  # apt logs the packages' scripts through a pseudo-terminal.
  if [ -d "$root/dev/pts" ]; then mount --bind /dev/pts "$root/dev/pts"; fi
  exec chroot "$root" "$@"
fi

if [ $# -lt 2 ]; then
  echo "usage: $0 ROOT COMMAND [ARG...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "arm64-chroot: run as root" >&2
  exit 1
fi
if [ ! -x "$qemu" ]; then
  echo "arm64-chroot: $qemu is missing (scripts/install-deps.sh deb-test installs it)" >&2
  exit 1
fi

# unshare cannot map a whole range of ids without newuidmap, so the map is written from
# here, while the command waits on a pipe for it.
go=$(mktemp -u "${TMPDIR:-/tmp}/arm64-chroot.XXXXXX")
mkfifo -m 600 "$go"
trap 'rm -f "$go"' EXIT
# In the background the command would read /dev/null, so it is handed this one's input.
exec 3<&0
unshare --user --mount --pid --fork --propagation private \
  bash -c 'read -r _ <"$1"; shift; exec "$@"' wait "$go" bash "$0" --inside "$@" <&3 3<&- &
pid=$!
exec 3<&-
until [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ]; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
echo '0 0 4294967295' >"/proc/$pid/uid_map"
echo '0 0 4294967295' >"/proc/$pid/gid_map"
echo go >"$go"
status=0
wait "$pid" || status=$?
exit "$status"
