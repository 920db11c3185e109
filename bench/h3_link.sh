#!/usr/bin/env bash
# vesko over HTTP/3 and over TCP on emulated links. Two network namespaces, ns-srv
# (10.77.0.1: the test service behind caddy) and ns-cli (10.77.0.2: vesko), are joined by
# vesko_linkemu, a user-space link emulator between two TUN devices (this kernel has no
# netem). For each link profile it first checks the link (ping RTT, and the rate of a
# plain-HTTP curl of a big file), then uploads a file of random data with vesko and
# downloads the share back, once over HTTP/3 and once over TCP, and prints a table:
#   up MB/s        the file's bytes over the wall time of `vesko FILE` (local packing included)
#   (wire)         the archive's bytes over the time caddy spent on the upload's PATCH requests,
#                  first start to last end, from its access log
#   down MB/s      the archive's bytes over the wall time of the download (check and extraction
#                  included)
#   (wire)         the same over the time caddy spent on the download's GET
#   up/down CPU    vesko's user+sys seconds per GiB, from /usr/bin/time (the upload's includes
#                  packing: deflate of random data)
# HTTP/3 is what vesko does against caddy's port with HTTP/3 on; TCP is what it does after
# the fallback, against a port of caddy with HTTP/3 off (the UDP port is closed, so the first
# QUIC attempt fails at once and the process keeps to TCP).
#
# Usage: bench/h3_link.sh [BUILD_DIR] [WORK_DIR]      (root only)
#   BUILD_DIR  where vesko, vesko-test-service and vesko_linkemu were built (default: build)
#   WORK_DIR   scratch space, about 1 GiB (default: /tmp/vesko-h3-link)
# Profiles: a 1 Gbit/s, 2 ms; b 100 Mbit/s, 40 ms, 0.5% loss; c 20 Mbit/s, 150 ms, 2% loss;
# d 100 Mbit/s, 20 ms, no loss (the plain home or office link). After each profile a line
# gives HTTP/3 / TCP for upload MB/s, download MB/s and CPU per GiB both ways.
# RUNS=N runs each profile N times, alternating HTTP/3 and TCP, and compares the medians
# (random loss moves single runs by a third).
# PROFILES="a b c d" picks profiles; SIZE_a=MiB (and SIZE_b, ...) fixes a profile's size,
# which otherwise follows the rate the check reached, for runs of about 10 s. TCP_CC=cubic
# (or reno, bbr) sets the TCP congestion control of both namespaces; by default they keep
# the host's. It matters: bbr shrugs off random loss, the QUIC stacks on both ends (ngtcp2
# in libcurl, quic-go in caddy) back off on it much as cubic does.
# The emulator runs at real-time priority (chrt -f 10) where allowed; EMU_RT=0 keeps it normal.
# CURL_MIN=1 also PATCHes the same number of bytes with vesko_curl_min, libcurl alone driven
# the way vesko drives it, over HTTP/3 and over HTTP/2: what libcurl costs without vesko.
# Every namespace, TUN device and process it starts is gone when it ends, also on Ctrl-C.
set -euo pipefail
if [[ $(id -u) != 0 ]]; then
  echo "skipped: needs root"
  exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/service.sh"

build=$(realpath "${1:-build}")
work=${2:-/tmp/vesko-h3-link}
vesko=$build/src/main/vesko
service_bin=$build/test/service/vesko-test-service
emu=$build/bench/vesko_linkemu
curl_min=$build/bench/vesko_curl_min
for f in "$vesko" "$service_bin" "$emu"; do
  [[ -x $f ]] || { echo "missing $f: build vesko, vesko-test-service and vesko_linkemu" >&2; exit 1; }
done
if [[ ${CURL_MIN:-0} == 1 && ! -x $curl_min ]]; then
  echo "missing $curl_min: build vesko_curl_min" >&2
  exit 1
fi
for t in caddy openssl curl ping ip unshare /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

# name: rate Mbit/s, RTT ms, loss, default MiB
declare -A profile=(
  [a]="1000 2 0 256"
  [b]="100 40 0.005 128"
  [c]="20 150 0.02 32"
  [d]="100 20 0 128"
)
profiles=${PROFILES:-a b c d}
runs=${RUNS:-1}
srv=10.77.0.1
cli=10.77.0.2
h3_port=8443   # caddy: HTTP/3, HTTP/2 and HTTP/1.1
tcp_port=8444  # caddy: HTTP/2 and HTTP/1.1 only
plain_port=8080

mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work/run"
mkdir -p "$work/run"
run=$work/run
cd "$run"
mkdir -p tmp home/.vesko bin data store caddy www

in_srv() { ip netns exec ns-srv "$@"; }
in_cli() { ip netns exec ns-cli "$@"; }

cleanup_net() {
  ip netns del ns-cli 2>/dev/null || true
  ip netns del ns-srv 2>/dev/null || true
}
cleanup_net
at_exit cleanup_net
at_exit 'rm -rf "$run"'

# The link: a TUN device in each namespace, the emulator in between.
ip netns add ns-srv
ip netns add ns-cli
in_srv ip tuntap add mode tun name tsrv
in_cli ip tuntap add mode tun name tcli
in_srv ip link set lo up
in_cli ip link set lo up
in_srv ip addr add $srv/24 dev tsrv
in_cli ip addr add $cli/24 dev tcli
in_srv ip link set tsrv mtu 1500 up
in_cli ip link set tcli mtu 1500 up
# Set on the link's route: a namespace's sysctl only takes the algorithms the host allows.
if [[ -n ${TCP_CC:-} ]]; then
  in_srv ip route replace 10.77.0.0/24 dev tsrv src $srv congctl "$TCP_CC"
  in_cli ip route replace 10.77.0.0/24 dev tcli src $cli congctl "$TCP_CC"
  tcp_cc="$TCP_CC (on the route)"
else
  tcp_cc=$(in_cli sysctl -n net.ipv4.tcp_congestion_control)
fi

emu_pid=
stop_emu() {
  [[ -n $emu_pid ]] || return 0
  kill -TERM "$emu_pid" 2>/dev/null || true
  wait "$emu_pid" 2>/dev/null || true
  emu_pid=
}
at_exit stop_emu
start_emu() {  # rate rtt loss
  stop_emu
  # Real-time priority: on a busy machine a descheduled emulator reads a burst of packets
  # at once, and they overflow the queue as if they had all arrived together.
  local rt=()
  [[ ${EMU_RT:-1} == 1 ]] && chrt -f 10 true 2>/dev/null && rt=(chrt -f 10)
  "${rt[@]}" "$emu" --a ns-srv:tsrv --b ns-cli:tcli --rate-mbit "$1" --rtt-ms "$2" --loss "$3" --seed 7 \
    2>"$run/emu.log" &
  emu_pid=$!
  local i
  for ((i = 0; i < 50; i++)); do
    in_cli ping -c 1 -W 1 $srv >/dev/null 2>&1 && return 0
  done
  echo "the emulated link does not carry packets:" >&2
  cat "$run/emu.log" >&2
  exit 1
}

# TLS for caddy: a throw-away CA that only vesko's mount namespace trusts.
(cd caddy &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout ca.key -out ca.pem -subj /CN=vesko-link-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key \
    -out leaf.csr -subj /CN=vesko-link &&
  printf 'subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
    $srv >leaf.ext &&
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile leaf.ext -out leaf.pem) >/dev/null 2>&1
cat /etc/ssl/certs/ca-certificates.crt caddy/ca.pem >caddy/bundle.pem

# The test service listens on ns-srv's loopback; caddy is its only way in.
printf '#!/bin/sh\nexec ip netns exec ns-srv "%s" "$@"\n' "$service_bin" >bin/service-in-srv
chmod +x bin/service-in-srv
start_test_service "$run/bin/service-in-srv" "$run" --store "$run/store" --host 127.0.0.1
svc=$TEST_SERVICE_URL
in_srv curl -sf -XPOST "$svc/_test/switches" \
  -d '{"limits":{"max_file_size_mb":0,"max_expiration":""},"upload":{"location":"relative"}}' >/dev/null

server_json() {  # name port protocols(json) tls(0/1) handler(json)
  printf '"%s":{"listen":["%s:%s"],"protocols":%s,"automatic_https":{"disable":true},"logs":{},%s"routes":[{"handle":[%s]}]}' \
    "$1" $srv "$2" "$3" "$([[ $4 == 1 ]] && echo '"tls_connection_policies":[{}],')" "$5"
}
proxy='{"handler":"reverse_proxy","upstreams":[{"dial":"127.0.0.1:'$TEST_SERVICE_PORT'"}]}'
files='{"handler":"file_server","root":"'$run/www'"}'
cat >caddy/caddy.json <<EOF
{"admin":{"disabled":true},
 "logging":{"logs":{"default":{"level":"INFO","writer":{"output":"file","filename":"$run/caddy/caddy.log"}}}},
 "storage":{"module":"file_system","root":"$run/caddy/data"},
 "apps":{"tls":{"certificates":{"load_files":[{"certificate":"$run/caddy/leaf.pem","key":"$run/caddy/leaf.key"}]}},
  "http":{"http_port":8081,"https_port":$h3_port,"servers":{
   $(server_json h3 $h3_port '["h1","h2","h3"]' 1 "$proxy"),
   $(server_json tcp $tcp_port '["h1","h2"]' 1 "$proxy"),
   $(server_json plain $plain_port '["h1"]' 0 "$files")}}}}
EOF
HOME=$run/caddy XDG_DATA_HOME=$run/caddy/xdg XDG_CONFIG_HOME=$run/caddy/xdg \
  ip netns exec ns-srv caddy run --config "$run/caddy/caddy.json" >"$run/caddy/caddy.out" 2>&1 &
caddy_pid=$!
at_exit 'kill -TERM $caddy_pid 2>/dev/null; wait $caddy_pid 2>/dev/null'

# vesko's side: its own home, a clipboard tool that keeps the share code, and the CA.
printf '#!/bin/sh\ncat > "%s/code.txt"\n' "$run" >bin/xsel
chmod +x bin/xsel
printf '{\n    "user_id": "bench",\n    "token": ""\n}\n' >home/.vesko/credentials.json
chmod 600 home/.vesko/credentials.json
config_for() {  # port
  printf '{\n    "server_url": "https://%s:%s",\n    "default_expiration": "15m",\n    "default_download_count": 1\n}\n' \
    $srv "$1" >home/.vesko/config.json
}

# Runs vesko in ns-cli, in a mount namespace where the system CA bundle also holds ours.
# Writes "wall user sys" to $run/time.out.
vesko_in_cli() {  # dir stdin-text args...
  local dir=$1 input=$2
  shift 2
  printf '%s' "$input" | in_cli unshare -m --propagation private sh -c '
    mount --bind "$1" /etc/ssl/certs/ca-certificates.crt || exit 1
    shift
    cd "$1" && shift
    exec /usr/bin/time -f "%e %U %S" -o "$TIMEOUT_FILE" "$@"' sh "$run/caddy/bundle.pem" "$dir" \
    env HOME="$run/home" TMPDIR="$run/tmp" PATH="$run/bin:/usr/bin:/bin" "$vesko" "$@" \
    >"$run/vesko.out" 2>"$run/vesko.err"
}
export TIMEOUT_FILE=$run/time.out

wait_https() {  # port: caddy answers over TLS through the link
  local i
  for ((i = 0; i < 100; i++)); do
    in_cli curl -sf --cacert caddy/ca.pem -o /dev/null "https://$srv:$1/api/v1/user-configure" && return 0
    sleep 0.2
  done
  echo "caddy does not answer on $1:" >&2
  tail -n 20 caddy/caddy.out caddy/caddy.log >&2 2>/dev/null
  exit 1
}

head -c $((512 << 20)) /dev/urandom >www/big.bin

# From caddy's access log, from line N on, the requests of one method whose path matches:
# the seconds from the first one's start to the last one's end, and their protocol.
access_log() {  # from-line method path-regex
  tail -n +"$1" caddy/caddy.log |
    jq -rs --arg m "$2" --arg u "$3" '
      [.[] | select((.logger // "") | startswith("http.log.access"))
           | select(.request.method == $m and (.request.uri | test($u)))]
      | "\((map(.ts) | max) - (map(.ts - .duration) | min)) \(.[0].request.proto)"'
}

# A tus upload of N bytes made over TCP; prints its path.
create_upload() {  # bytes
  local b64 meta
  b64() { printf %s "$1" | base64 -w0; }
  meta="filename $(b64 x.zip),checksum $(b64 0),encrypted $(b64 false),expiration $(b64 15m),maxDownloadCount $(b64 1)"
  in_cli curl -sf --cacert caddy/ca.pem -o /dev/null -w "%header{location}" -X POST \
    "https://$srv:$tcp_port/api/v1/upload/" -H "Tus-Resumable: 1.0.0" -H "X-Vesko-User-ID: bench" \
    -H "Upload-Length: $1" -H "Upload-Metadata: $meta"
}

results=()
ratios=()
for p in $profiles; do
  read -r rate rtt loss mib <<<"${profile[$p]}"
  start_emu "$rate" "$rtt" "$loss"
  wait_https $h3_port
  wait_https $tcp_port

  # The link itself: RTT by ping, rate by a plain-HTTP TCP transfer of at most 10 s.
  ping_avg=$(in_cli ping -q -c 20 -i 0.05 $srv | sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p')
  emu_cpu0=$(awk '{print $14 + $15}' /proc/$emu_pid/stat)
  got=$(in_cli curl -s -o /dev/null --max-time 10 -w '%{size_download} %{time_total}' \
    http://$srv:$plain_port/big.bin || true)
  emu_cpu1=$(awk '{print $14 + $15}' /proc/$emu_pid/stat)
  read -r got_bytes got_s <<<"$got"
  tcp_mbit=$(awk -v b="$got_bytes" -v s="$got_s" 'BEGIN { printf "%.0f", b * 8 / 1e6 / s }')
  emu_pct=$(awk -v c=$((emu_cpu1 - emu_cpu0)) -v s="$got_s" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.0f", 100 * c / hz / s }')
  echo "profile $p: ${rate} Mbit/s, RTT ${rtt} ms, loss $loss: ping RTT avg ${ping_avg} ms;" \
    "plain HTTP curl ${tcp_mbit} Mbit/s over ${got_s} s; emulator CPU ${emu_pct}% of a core"

  # About 10 s per run at the rate TCP reached, unless fixed.
  size_var=SIZE_$p
  if [[ -n ${!size_var:-} ]]; then
    mib=${!size_var}
  else
    fit=$(awk -v m="$tcp_mbit" 'BEGIN { v = m * 10 / 8 / 1.048576; p = 1; while (p * 2 <= v) p *= 2; print p }')
    ((fit < mib)) && mib=$fit
  fi
  rm -f data/random.bin
  head -c $((mib << 20)) /dev/urandom >data/random.bin
  bytes=$((mib << 20))

  profile_rows=()
  for ((r = 1; r <= runs; r++)); do
  for proto in HTTP/3 TCP; do
    if [[ $proto == HTTP/3 ]]; then
      config_for $h3_port
      want=HTTP/3.0
    else
      config_for $tcp_port
      want=HTTP/2.0
    fi
    rm -f code.txt
    log_from=$(($(wc -l <caddy/caddy.log) + 1))
    vesko_in_cli "$run/data" 'y
' random.bin || true
    if ! grep -q "Code copied" vesko.out || [[ ! -s code.txt ]]; then
      echo "upload over $proto failed:" >&2
      tail -c 500 vesko.err >&2
      exit 1
    fi
    read -r up_s up_u up_sys <time.out
    read -r up_net up_proto < <(access_log "$log_from" PATCH '^/api/v1/upload/')
    code=$(tr -d '\n' <code.txt)
    archive=$(ls -S store/uploads/*.bin 2>/dev/null | head -1)
    archive_bytes=$(stat -c %s "$archive")

    rm -rf x && mkdir x
    vesko_in_cli "$run/x" "$code
y
" || true
    if ! cmp -s x/random.bin data/random.bin; then
      echo "download over $proto failed:" >&2
      tail -c 500 vesko.err >&2
      exit 1
    fi
    read -r down_s down_u down_sys <time.out
    read -r down_net down_proto < <(access_log "$log_from" GET '^/api/v1/download[?]')
    if [[ $up_proto/$down_proto != "$want/$want" ]]; then
      echo "expected $want, caddy saw $up_proto for the upload and $down_proto for the download" >&2
      exit 1
    fi
    rm -rf x store/uploads/*

    results+=("$(awk -v p="$p ($rate Mbit/s, $rtt ms, loss $loss)" -v proto="$proto" -v mib="$mib" \
      -v ub="$bytes" -v ab="$archive_bytes" -v us="$up_s" -v uc="$(awk -v a="$up_u" -v b="$up_sys" 'BEGIN{print a+b}')" \
      -v db="$archive_bytes" -v ds="$down_s" -v dc="$(awk -v a="$down_u" -v b="$down_sys" 'BEGIN{print a+b}')" \
      -v un="$up_net" -v dn="$down_net" \
      'BEGIN { printf "%-30s %-6s %4d %8.2f %8.2f %9.2f %9.2f %8.1f %8.1f", p, proto, mib,
               ub / 1e6 / us, ab / 1e6 / un, db / 1e6 / ds, db / 1e6 / dn, uc / (ub / 2^30), dc / (db / 2^30) }')")
    echo "  ${results[-1]}"
    profile_rows+=("${results[-1]}")
  done
  done
  # Medians per protocol over the runs, then HTTP/3 / TCP. The numeric fields are the last
  # seven of a row: MiB, up, (wire), down, (wire), up CPU, down CPU.
  summary=$(printf '%s\n' "${profile_rows[@]}" | awk -v runs="$runs" '
    function median(list, n,   i, j, t, a) {
      n = split(list, a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { proto = $(NF - 7); for (k = 0; k < 6; k++) v[proto, k] = v[proto, k] " " $(NF - 5 + k) }
    END {
      for (k = 0; k < 6; k++) { h[k] = median(v["HTTP/3", k]); t[k] = median(v["TCP", k]) }
      if (runs > 1) {
        printf "    median of %d: HTTP/3 up %.2f (%.2f) down %.2f (%.2f) CPU %.1f/%.1f; TCP up %.2f (%.2f) down %.2f (%.2f) CPU %.1f/%.1f\n",
          runs, h[0], h[1], h[2], h[3], h[4], h[5], t[0], t[1], t[2], t[3], t[4], t[5]
      }
      printf "    HTTP/3 / TCP: up MB/s %.2f, down MB/s %.2f, up CPU/GiB %.2f, down CPU/GiB %.2f\n",
        h[0] / t[0], h[2] / t[2], h[4] / t[4], h[5] / t[5]
    }')
  echo "$summary"
  ratios+=("$p: ${summary##*HTTP/3 / TCP: }")
  if [[ ${CURL_MIN:-0} == 1 ]]; then
    for ver in 3 2; do
      port=$h3_port
      [[ $ver == 2 ]] && port=$tcp_port
      loc=$(create_upload "$bytes")
      echo "  libcurl alone, PATCH of $mib MiB over HTTP/$ver: $(in_cli "$curl_min" "https://$srv:$port$loc" \
        "$mib" caddy/ca.pem $ver "Tus-Resumable: 1.0.0" "X-Vesko-User-ID: bench" \
        "Content-Type: application/offset+octet-stream" "Upload-Offset: 0" || true)"
      rm -rf store/uploads/*
    done
  fi
  stop_emu
  sed -n 's/^vesko_linkemu: //p' emu.log | sed 's/^/    emulator: /'
done

echo
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg), TCP congestion control: $tcp_cc"
printf '%-30s %-6s %4s %8s %8s %9s %9s %8s %8s\n' profile proto MiB "up MB/s" "(wire)" "down MB/s" \
  "(wire)" "up CPU" "down CPU"
printf '%s\n' "${results[@]}"
echo
echo "HTTP/3 / TCP (medians of $runs run(s) per protocol):"
printf '  %s\n' "${ratios[@]}"
