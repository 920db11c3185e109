#!/usr/bin/env bash
# Signs release executables and writes the release manifest that vesko checks at start-up.
# The secret key lives outside the repository; this script refuses to make one inside it.
#
#   scripts/release-sign.sh new-key KEY.pem
#       Makes a new ed25519 key pair in KEY.pem (mode 0600) and prints its public key.
#   scripts/release-sign.sh public-key KEY.pem
#       Prints the public key as 64 hexadecimal digits: the value of the build setting
#       VESKO_RELEASE_PUBLIC_KEY.
#   scripts/release-sign.sh sign KEY.pem VERSION BASE_URL OUT_DIR PLATFORM=FILE...
#       VERSION is vMAJOR.MINOR.PATCH. For each PLATFORM (linux_amd64, linux_arm64,
#       darwin_amd64, darwin_arm64, windows_amd64) copies FILE to OUT_DIR as
#       vesko-VERSION-PLATFORM with "-" for "_" (vesko-v0.3.0-linux-amd64; ".exe" added
#       for windows_amd64) and writes its signed statement next to it with ".sig" added:
#           vesko-release 1
#           version VERSION
#           platform PLATFORM
#           size BYTES
#           blake3 64 lower-case hexadecimal digits of the file's BLAKE3
#           signature 128 lower-case hexadecimal digits
#       each line ended by a line feed; the signature is ed25519 over every byte above
#       its line. Then writes OUT_DIR/version.json, whose url_PLATFORM is BASE_URL/NAME
#       for each file (empty for platforms not given). The manifest is written last, so
#       it never names a file that is not signed yet. COMMIT and BUILD_DATE in the
#       environment fill "commit" and "build_date" (defaults: this checkout's HEAD, and
#       the time now in UTC).
#
# Publish OUT_DIR as the folder whose version.json the build's VESKO_RELEASE_MANIFEST_URL
# names, with BASE_URL the address of that folder.
set -euo pipefail

platforms=(linux_amd64 linux_arm64 darwin_amd64 darwin_arm64 windows_amd64)
repo=$(cd "$(dirname "$0")/.." && pwd -P)
pub=""
trap 'rm -f "$pub"' EXIT

die() {
  echo "release-sign: $*" >&2
  exit 1
}

usage() {
  awk 'NR >= 5 && /^set -e/ { exit } NR >= 5' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

command -v openssl >/dev/null || die "openssl is needed (Debian package openssl)"
command -v b3sum >/dev/null || die "b3sum is needed (Debian package b3sum)"

public_key() {
  # The DER form of an ed25519 public key ends with the 32 raw key bytes.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
  echo
}

# Keys stay out of the source tree, so they can never be committed.
refuse_inside_repo() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd -P) || die "no folder for $1"
  case "$dir/" in
    "$repo"/*) die "keep the key outside the repository ($repo)" ;;
  esac
}

# Versions and addresses go into JSON texts and file names unescaped, so only plain
# characters are accepted.
check_text() {
  local what=$1 value=$2 pattern=$3
  [ -n "$value" ] || die "empty $what"
  [[ $value =~ $pattern ]] || die "unexpected character in $what: $value"
}

new_key() {
  local key=$1
  if [ -e "$key" ]; then die "$key exists; it is not replaced"; fi
  refuse_inside_repo "$key"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
  public_key "$key"
}

sign() {
  local key=$1 version=$2 base_url=${3%/} out=$4
  shift 4
  [ $# -gt 0 ] || usage
  [ -r "$key" ] || die "cannot read the key $key"
  # The only form vesko installs: it compares the numbers to refuse older releases.
  [[ $version =~ ^v[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "the version must be vMAJOR.MINOR.PATCH: $version"
  check_text "base URL" "$base_url" '^https?://[A-Za-z0-9._~:/?#@!$&()*+,;=%-]+$'
  mkdir -p "$out"

  pub=$(mktemp "${TMPDIR:-/tmp}/release-sign-pub.XXXXXX")
  openssl pkey -in "$key" -pubout -out "$pub"

  declare -A urls=()
  local arg platform file name
  for arg in "$@"; do
    platform=${arg%%=*}
    file=${arg#*=}
    [[ $arg == *=* ]] || die "expected PLATFORM=FILE, got $arg"
    [[ " ${platforms[*]} " == *" $platform "* ]] || die "unknown platform $platform"
    [ -f "$file" ] || die "no file $file"
    name="vesko-$version-${platform/_/-}"
    if [ "$platform" = windows_amd64 ]; then name+=".exe"; fi
    # Copy and sign under temporary names, then move into place: a reader of OUT_DIR never
    # sees a file without its statement.
    local tmp="$out/.$name.tmp" head="$out/.$name.head.tmp" raw="$out/.$name.raw.tmp"
    local size sum signature
    cp "$file" "$tmp"
    size=$(wc -c <"$tmp" | tr -d ' ')
    sum=$(b3sum --no-names "$tmp")
    [[ $sum =~ ^[0-9a-f]{64}$ ]] || die "unexpected BLAKE3 text for $file: $sum"
    printf 'vesko-release 1\nversion %s\nplatform %s\nsize %s\nblake3 %s\n' \
      "$version" "$platform" "$size" "$sum" >"$head"
    openssl pkeyutl -sign -inkey "$key" -rawin -in "$head" -out "$raw"
    [ "$(wc -c <"$raw")" -eq 64 ] || die "the signature of $file is not 64 bytes"
    openssl pkeyutl -verify -pubin -inkey "$pub" -rawin -in "$head" -sigfile "$raw" \
      >/dev/null || die "the signature of $file does not verify"
    signature=$(od -An -v -tx1 "$raw" | tr -d ' \n')
    { cat "$head"; printf 'signature %s\n' "$signature"; } >"$out/.$name.sig.tmp"
    rm -f "$head" "$raw"
    mv -f "$tmp" "$out/$name"
    mv -f "$out/.$name.sig.tmp" "$out/$name.sig"
    urls[$platform]="$base_url/$name"
  done

  local commit=${COMMIT:-$(git -C "$repo" rev-parse HEAD 2>/dev/null || true)}
  local build_date=${BUILD_DATE:-$(date -u +%Y-%m-%dT%H:%M:%SZ)}
  [ -z "$commit" ] || check_text "commit" "$commit" '^[A-Za-z0-9._+-]+$'
  [ -z "$build_date" ] || check_text "build date" "$build_date" '^[A-Za-z0-9:._+-]+$'
  {
    printf '{\n'
    printf '    "version": "%s",\n' "$version"
    printf '    "commit": "%s",\n' "$commit"
    printf '    "build_date": "%s"' "$build_date"
    for platform in "${platforms[@]}"; do
      printf ',\n    "url_%s": "%s"' "$platform" "${urls[$platform]:-}"
    done
    printf '\n}\n'
  } >"$out/.version.json.tmp"
  mv -f "$out/.version.json.tmp" "$out/version.json"
}

case "${1:-}" in
  new-key) [ $# -eq 2 ] || usage; new_key "$2" ;;
  public-key) [ $# -eq 2 ] || usage; public_key "$2" ;;
  sign) [ $# -ge 6 ] || usage; shift; sign "$@" ;;
  *) usage ;;
esac
