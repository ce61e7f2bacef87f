#!/usr/bin/env bash
# Packs an application bundle as an update release: the archive the update
# service serves, its minisign signature and the latest.json manifest.
#
#   release.sh [--legacy] [--notes TEXT] <bundle-dir> <version> <secret-key> <download-url> <out-dir>
#
#   <bundle-dir>    the bundle, e.g. build/Quilo.app; its name becomes the
#                   archive's top directory
#   <version>       the release's semantic version, e.g. 0.2.4
#   <secret-key>    the deployment's minisign secret key file (keep it out of
#                   the repository); minisign asks for its password itself
#   <download-url>  where the archive will be served; a URL ending in "/" gets
#                   the archive's file name appended
#   <out-dir>       receives <name>_<version>_<arch>.app.tar.gz, its .minisig
#                   and latest.json (made if missing)
#   --legacy        sign the archive itself instead of its BLAKE2b digest
#   --notes TEXT    the release notes in latest.json (default: empty)
#
# latest.json: {"version", "notes", "pub_date" (RFC 3339, UTC), "platforms":
# {"linux-<arch>-app": {"url", "signature"}}}, the signature being the base64
# of the whole .minisig file. <arch> is `uname -m`.
set -euo pipefail

usage() {
  sed -n '4,5p' "$0" | sed 's/^# *//' >&2
  exit 2
}

legacy=()
notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --legacy) legacy=(-l); shift ;;
    --notes) [ $# -ge 2 ] || usage; notes="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "release.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -eq 5 ] || usage
bundle="$1" version="$2" secret_key="$3" download_url="$4" out_dir="$5"

fail() { echo "release.sh: $*" >&2; exit 1; }
[ -d "$bundle" ] || fail "no bundle directory at $bundle"
[ -f "$bundle/Contents/Info.plist" ] || fail "$bundle has no Contents/Info.plist"
[ -f "$secret_key" ] || fail "no secret key at $secret_key"
[[ "$version" =~ ^v?[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]] || fail "not a semantic version: $version"
case "$download_url" in
  http://* | https://*) ;;
  *) fail "the download URL must be an http or https address: $download_url" ;;
esac
command -v minisign >/dev/null || fail "minisign is not installed"

bundle_parent="$(cd "$(dirname "$bundle")" && pwd -P)"
name="$(basename "$bundle")"
arch="$(uname -m)"
platform="linux-$arch-app"
archive_name="${name%.app}_${version}_${arch}.app.tar.gz"
mkdir -p "$out_dir"
out_dir="$(cd "$out_dir" && pwd -P)"
archive="$out_dir/$archive_name"
signature="$archive.minisig"
case "$download_url" in
  */) url="$download_url$archive_name" ;;
  *) url="$download_url" ;;
esac

# Nothing half-made stays behind: a failed signing leaves no release.
trap 'rm -f "$archive.part" "$signature.part" "$out_dir/latest.json.part"' EXIT

# The installer drops the top directory, so its name is free; owner and order
# are fixed so that the archive depends on the bundle alone.
tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$archive.part" -C "$bundle_parent" "$name"

timestamp="$(date -u +%s)"
minisign -S "${legacy[@]}" -s "$secret_key" -m "$archive.part" -x "$signature.part" \
  -t "timestamp:$timestamp	file:$archive_name	version:${version#v}" >/dev/null \
  || fail "minisign could not sign the archive"

pub_date="$(date -u -d "@$timestamp" +%Y-%m-%dT%H:%M:%SZ)"
python3 - "$version" "$notes" "$pub_date" "$platform" "$url" "$signature.part" "$out_dir/latest.json.part" <<'PY'
import base64, json, sys
version, notes, pub_date, platform, url, sig_path, out = sys.argv[1:]
with open(sig_path, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": pub_date,
    "platforms": {platform: {"url": url, "signature": signature}},
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
PY

mv "$archive.part" "$archive"
mv "$signature.part" "$signature"
mv "$out_dir/latest.json.part" "$out_dir/latest.json"
echo "$archive"
