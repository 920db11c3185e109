#!/usr/bin/env bash
# Installs the package from scripts/deb.sh into a fresh Debian 12 root, with bookworm's own
# entries only (no backports), and checks it there: apt resolves its dependencies, `vesko
# --help` runs, `man vesko` renders, bash-completion loads the completion on demand, the
# installed completion scripts are the ones the program prints, and the installed program
# uploads a folder and downloads it again over HTTP/3, through caddy in front of the test
# service on this machine's loopback (caddy's access log must show HTTP/3 for both).
#
#   scripts/deb-install-test.sh [DEB]                default: the one build-deb/ holds
#   scripts/deb-install-test.sh --arch arm64 [DEB]   default: the one build-deb-arm64/ holds
#
# The test service comes from build/ (scripts/build.sh vesko-test-service builds it).
# Needs root (debootstrap, chroot, mount). The bare system is made once with debootstrap
# (bookworm, minbase, from the mirror of this machine's own apt sources) and kept in
# build-deb/debian12-base; every run installs into a fresh copy of it, so a second run
# does not download the system again.
#
# --arch arm64 does the same in an ARM64 bookworm root (build-deb-arm64/debian12-base), where
# every program runs through qemu-aarch64-static: scripts/lib/arm64-chroot.sh runs each
# command in namespaces of its own with a private binfmt_misc entry for qemu, so the machine
# needs none. The test service and caddy stay native; only the packaged program is emulated.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "deb-install-test: run as root (debootstrap, chroot and mount need it)" >&2
  exit 1
fi

native=$(dpkg --print-architecture)
arch=$native
deb=
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:-}; shift 2 || shift ;;
    --arch=*) arch=${1#*=}; shift ;;
    -*) echo "usage: scripts/deb-install-test.sh [--arch $native|arm64] [DEB]" >&2; exit 2 ;;
    *) deb=$1; shift ;;
  esac
done
case $arch in
  "$native") dir=build-deb deb_args= ;;
  arm64) dir=build-deb-arm64 deb_args=" --arch arm64" ;;
  *) echo "deb-install-test: cannot test $arch (only $native or arm64)" >&2; exit 2 ;;
esac
if [ -z "$deb" ]; then
  deb=$(ls "$dir"/vesko_*_"$arch".deb 2>/dev/null | head -n 1 || true)
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "deb-install-test: no package; run scripts/deb.sh$deb_args first" >&2
  exit 1
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

# debootstrap, and caddy and curl for the HTTP/3 check, on this machine.
bash scripts/install-deps.sh deb-test

export DEBIAN_FRONTEND=noninteractive
base=$PWD/$dir/debian12-base
root=$PWD/$dir/debian12-test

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
source scripts/lib/service.sh
at_exit unmount_all

# The ARM64 root's /proc and /dev/pts are mounted by arm64-chroot.sh for each command.
if [ "$arch" = "$native" ]; then
  enter=(chroot "$root")
else
  enter=(bash scripts/lib/arm64-chroot.sh "$root")
fi
in_root() {
  "${enter[@]}" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

step() { printf '\n== %s\n' "$*"; }

if [ ! -f "$base/.vesko-base-ready" ]; then
  uri=$(mirror_uri)
  if [ -z "$uri" ]; then
    echo "deb-install-test: no Debian bookworm entry found in the apt sources" >&2
    exit 1
  fi
  step "debootstrap bookworm (minbase, $arch) from $uri"
  rm -rf "$base"
  if [ "$arch" = "$native" ]; then
    debootstrap --variant=minbase bookworm "$base" "$uri"
  else
    debootstrap --arch="$arch" --foreign --variant=minbase bookworm "$base" "$uri"
    # The devices were made by the first stage; container=lxc keeps the second from making
    # them again, which the user namespace does not allow. Its warning that sysfs cannot be
    # mounted there is harmless: nothing the test runs needs /sys.
    bash scripts/lib/arm64-chroot.sh "$base" /usr/bin/env container=lxc \
      /debootstrap/debootstrap --second-stage
  fi
  touch "$base/.vesko-base-ready"
fi

step "fresh copy of the Debian 12 root"
remove_root
cp -a "$base" "$root"
rm -f "$root/.vesko-base-ready"
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [ "$arch" = "$native" ]; then
  mount -t proc proc "$root/proc"
  # apt logs the packages' scripts through a pseudo-terminal.
  mount --bind /dev/pts "$root/dev/pts"
fi
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

step "apt-get install ./$name (bookworm only)"
if grep -rqs backports "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/"; then
  echo "deb-install-test: the test root names backports" >&2
  exit 1
fi
in_root apt-get update -q
in_root apt-get install -y -q "/tmp/$name"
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
check "the package and the root are $arch" \
  "$(in_root dpkg-query -W -f='${Architecture} ' vesko; in_root dpkg --print-architecture)" "$arch $arch"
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

step "upload and download over HTTP/3 (caddy on 127.0.0.1 in front of the test service)"
service_bin=$PWD/build/test/service/vesko-test-service
if [ ! -x "$service_bin" ]; then
  bash scripts/build.sh vesko-test-service
fi
h3=$(mktemp -d "${TMPDIR:-/tmp}/vesko-deb-h3.XXXXXX")
at_exit 'rm -rf "$h3"'
start_test_service "$service_bin" "$h3" --store "$h3/store"
# Behind caddy, the upload's Location must be relative to reach the client as https.
curl -sf -XPOST "$TEST_SERVICE_URL/_test/switches" -d '{"upload":{"location":"relative"}}' >/dev/null
# A throw-away CA that only the test root trusts.
(cd "$h3" &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout ca.key -out ca.pem -subj /CN=vesko-deb-test-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key \
    -out leaf.csr -subj /CN=127.0.0.1 &&
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' >leaf.ext &&
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile leaf.ext -out leaf.pem) >/dev/null 2>&1
# A port free for both TCP and UDP.
port=$(python3 -c '
import socket
while True:
    t = socket.socket(); t.bind(("127.0.0.1", 0)); p = t.getsockname()[1]
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.bind(("127.0.0.1", p)); print(p); break
    except OSError:
        pass')
cat >"$h3/caddy.json" <<EOF
{"admin":{"disabled":true},
 "logging":{"logs":{"default":{"level":"INFO","writer":{"output":"file","filename":"$h3/caddy.log"}}}},
 "storage":{"module":"file_system","root":"$h3/data"},
 "apps":{"tls":{"certificates":{"load_files":[{"certificate":"$h3/leaf.pem","key":"$h3/leaf.key"}]}},
  "http":{"http_port":0,"https_port":$port,"servers":{"h3":{"listen":["127.0.0.1:$port"],
   "protocols":["h1","h2","h3"],"automatic_https":{"disable":true},"logs":{},
   "tls_connection_policies":[{}],
   "routes":[{"handle":[{"handler":"reverse_proxy","upstreams":[{"dial":"127.0.0.1:$TEST_SERVICE_PORT"}]}]}]}}}}}
EOF
HOME=$h3 XDG_DATA_HOME=$h3/xdg XDG_CONFIG_HOME=$h3/xdg caddy run --config "$h3/caddy.json" \
  >"$h3/caddy.out" 2>&1 &
caddy_pid=$!
at_exit 'kill -TERM $caddy_pid 2>/dev/null; wait $caddy_pid 2>/dev/null'
for ((i = 0; i < 100; i++)); do
  curl -sk -o /dev/null "https://127.0.0.1:$port/" && break
  sleep 0.1
done

# The root trusts the CA the way a user's system would: through ca-certificates.
in_root apt-get install -y -q --no-install-recommends ca-certificates >/dev/null
cp "$h3/ca.pem" "$root/usr/local/share/ca-certificates/vesko-deb-test.crt"
in_root update-ca-certificates >/dev/null
printf '{\n    "server_url": "https://127.0.0.1:%s",\n    "default_expiration": "15m",\n    "default_download_count": 1\n}\n' \
  "$port" >"$root/root/.vesko/config.json"
mkdir -p "$root/tmp/send/holiday/photos" "$root/tmp/receive"
printf 'day one\n' >"$root/tmp/send/holiday/notes.txt"
head -c 3000000 /dev/urandom >"$root/tmp/send/holiday/photos/beach.jpg"
up=$(printf 'y\n' | in_root sh -c 'cd /tmp/send && vesko holiday' 2>"$h3/up.err" |
  sed 's/\x1b\[[0-9;]*m//g')
code=$(printf '%s\n' "$up" | sed -n 's/^Code: \([^ ]*\) .*/\1/p')
check "upload printed a share code" "$([ -n "$code" ] && echo yes)" yes
down=$(printf '%s\ny\n' "$code" | in_root sh -c 'cd /tmp/receive && vesko' 2>"$h3/down.err" |
  sed 's/\x1b\[[0-9;]*m//g')
check "download extracted the folder byte for byte" \
  "$(diff -r "$root/tmp/send/holiday" "$root/tmp/receive/holiday" && echo same)" same
check "caddy served the upload's PATCH over HTTP/3" \
  "$(grep '"method":"PATCH"' "$h3/caddy.log" | grep -c '"proto":"HTTP/3.0"' | sed 's/^[1-9][0-9]*$/yes/')" yes
check "caddy served the download over HTTP/3" \
  "$(grep '"uri":"/api/v1/download?' "$h3/caddy.log" | grep -c '"proto":"HTTP/3.0"' | sed 's/^[1-9][0-9]*$/yes/')" yes
if [ "$failures" -ne 0 ]; then
  echo "upload output:"; printf '%s\n' "$up"; cat "$h3/up.err"
  echo "download output:"; printf '%s\n' "$down"; cat "$h3/down.err"
fi

step "done"
remove_root
if [ "$failures" -ne 0 ]; then
  echo "deb-install-test: $failures check(s) failed" >&2
  exit 1
fi
echo "deb-install-test: all checks passed ($arch, ${SECONDS} s)"
