#!/usr/bin/env bash
# Checks the Windows archive that cpack made: its contents, and its program,
# unpacked into a scratch folder and run once on the sample index under
# wine.
#
#   windows_package_test.sh BUILD_DIR VERSION SAMPLE_INDEX
# The sorted sample is expected beside SAMPLE_INDEX as masth.sor.
set -euo pipefail
build=$1 version=$2 sample=$3
expected_output=$(dirname "$sample")/masth.sor

fail() {
    echo "windows package test: $*" >&2
    exit 1
}

for tool in unzip wine; do
    command -v "$tool" > /dev/null || fail "needs $tool"
done
archives=("$build"/tavelix-index-"$version"-windows-*.zip)
[[ -f ${archives[0]} ]] || fail "no .zip in $build"
archive=${archives[0]}
top=$(basename "$archive" .zip)

listing=$(unzip -Z1 "$archive")
expected_listing=$(printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/tavelix-index-check.exe" \
    "$top/tavelix-index-check.html" "$top/tavelix-index.exe" "$top/tavelix-index.html" | LC_ALL=C sort)
[[ $(grep -v '/$' <<<"$listing" | LC_ALL=C sort) == "$expected_listing" ]] ||
    fail "the archive holds:"$'\n'"$listing"$'\n'"instead of:"$'\n'"$expected_listing"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
unzip -q "$archive" -d "$root"
grep -q '<title>TAVELIX-INDEX(1)</title>' "$root/$top/tavelix-index.html" || fail "the manual page is not HTML"

mkdir "$root/document"
cp "$sample" "$root/document/masth.ind"
# Wine talks on standard error while it sets up a new prefix.
wine wineboot --init > /dev/null 2>&1 || true
status=0
(cd "$root/document" && wine "$root/$top/tavelix-index.exe" > console.out 2> console.err) || status=$?
((status == 0)) || fail "the program ended with status $status: $(cat "$root/document/console.err")"
cmp "$root/document/masth.sor" "$expected_output" || fail "the program wrote another masth.sor"
grep -q "index records were read and sorted" "$root/document/console.out" || fail "no count message"

# The checker reads the sample, which is not clean, from standard input.
status=0
(cd "$root/document" && wine "$root/$top/tavelix-index-check.exe" - < masth.ind > check.out 2> check.err) || status=$?
((status == 1)) || fail "the checker ended with status $status: $(cat "$root/document/check.err")"
tr -d '\r' < "$root/document/check.out" | grep -q '^<stdin>: 20 records, 19 entries, [1-9][0-9]* warnings$' ||
    fail "no summary from the checker: $(cat "$root/document/check.out")"

echo "windows package test: $(basename "$archive") is sound"
