#!/usr/bin/env bash
# Checks the Windows archive that cpack made: its contents, and its program,
# unpacked into a scratch folder and run once on the sample index under
# wine.
#
#   windows_package_test.sh BUILD_DIR VERSION SAMPLE_INDEX
test_name="windows package test"
source "$(dirname "$0")/package_test_common.sh"

need_tools "Debian packages unzip, wine" unzip wine
archive=$(package_file "tavelix-index-$version-windows-*.zip")
top=$(basename "$archive" .zip)

listing=$(unzip -Z1 "$archive")
expected_listing=$(printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/tavelix-index-check.exe" \
    "$top/tavelix-index-check.html" "$top/tavelix-index.exe" "$top/tavelix-index.html" | LC_ALL=C sort)
[[ $(grep -v '/$' <<<"$listing" | LC_ALL=C sort) == "$expected_listing" ]] ||
    fail "the archive holds:"$'\n'"$listing"$'\n'"instead of:"$'\n'"$expected_listing"

unzip -q "$archive" -d "$root"
grep -q '<title>TAVELIX-INDEX(1)</title>' "$root/$top/tavelix-index.html" || fail "the manual page is not HTML"

# Wine talks on standard error while it sets up a new prefix.
wine wineboot --init > /dev/null 2>&1 || true
sorts_the_sample wine "$root/$top/tavelix-index.exe"

mkdir "$root/document"
cp "$sample" "$root/document/masth.ind"

# The checker reads the sample, which is not clean, from standard input.
status=0
(cd "$root/document" && wine "$root/$top/tavelix-index-check.exe" - < masth.ind > check.out 2> check.err) || status=$?
((status == 1)) || fail "the checker ended with status $status: $(cat "$root/document/check.err")"
tr -d '\r' < "$root/document/check.out" | grep -q '^<stdin>: 20 records, [1-9][0-9]* warnings (.*)$' ||
    fail "no summary from the checker: $(cat "$root/document/check.out")"

echo "windows package test: $(basename "$archive") is sound"
