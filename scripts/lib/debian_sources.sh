# Finds this machine's Debian bookworm entry (the main suite, not the security one) in the
# apt sources: the first deb822 .sources file that carries it, else /etc/apt/sources.list.
# bookworm_entry prints "URI FILE" (FILE is the .sources file, or sources.list), or nothing.
bookworm_entry() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      BEGIN { RS=""; FS="\n" }
      {
        ok = 0
        for (i = 1; i <= NF; i++) if ($i ~ /^Suites:/ && ($i " ") ~ /[ \t]bookworm[ \t]/) ok = 1
        if (!ok || $0 ~ /debian-security/) next
        for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, a, /[ \t]+/); print a[1]; exit }
      }' "$f")
    if [ -n "$uri" ]; then
      echo "$uri $f"
      return 0
    fi
  done
  if [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 ~ / bookworm( |$)/ && $0 !~ /security/ {
      for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    if [ -n "$uri" ]; then echo "$uri /etc/apt/sources.list"; fi
  fi
  return 0
}
