# Shared by the transfer benchmarks: pinning and the statistics of paired runs.
# Source it from bash.
#
#   pinned CMD...        runs CMD on the cores TASKSET names (e.g. TASKSET=0,1), or as is
#   service_cores        the cores the test service may use: all but TASKSET's (empty
#                        when TASKSET is unset or names every core)
#   pair_add NAIVE VESKO KB
#                        records one pair of wall times (seconds) and vesko's peak RSS (KiB)
#   pair_stats           prints "NAIVE VESKO KB RATIO": by default (STAT=best) the fastest
#                        run of each side, vesko's peak RSS in that run and their ratio;
#                        with STAT=median the medians, the RSS of vesko's median run and
#                        the median of the pairs' ratios vesko / naive
#   pair_reset           forgets the pairs recorded

pinned() {
  if [ -n "${TASKSET:-}" ]; then taskset -c "$TASKSET" "$@"; else "$@"; fi
}

service_cores() {
  [ -n "${TASKSET:-}" ] || return 0
  local n all=() c
  n=$(nproc --all)
  for ((c = 0; c < n; c++)); do
    [[ ",$TASKSET," == *",$c,"* ]] || all+=("$c")
  done
  (IFS=,; echo "${all[*]}")
}

_pairs=()
pair_add() { _pairs+=("$1 $2 $3"); }

# Prints: naive-seconds vesko-seconds vesko-peak-KiB ratio
pair_stats() {
  printf '%s\n' "${_pairs[@]}" | awk -v stat="${STAT:-best}" '
    { n[NR] = $1; v[NR] = $2; kb[NR] = $3; r[NR] = $2 / $1 }
    function median(a, k,   i, j, t, b) {
      for (i = 1; i <= k; i++) b[i] = a[i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
      return k % 2 ? b[(k + 1) / 2] : (b[k / 2] + b[k / 2 + 1]) / 2
    }
    END {
      k = NR
      if (stat == "best") {
        bn = n[1]; bv = v[1]; bk = kb[1]
        for (i = 2; i <= k; i++) { if (n[i] < bn) bn = n[i]; if (v[i] < bv) { bv = v[i]; bk = kb[i] } }
        printf "%s %s %s %.3f\n", bn, bv, bk, bv / bn
        exit
      }
      mv = median(v, k); mk = kb[1]; d = -1
      for (i = 1; i <= k; i++) { e = v[i] - mv; if (e < 0) e = -e; if (d < 0 || e < d) { d = e; mk = kb[i] } }
      printf "%s %s %s %.3f\n", median(n, k), mv, mk, median(r, k)
    }'
}

pair_reset() { _pairs=(); }
