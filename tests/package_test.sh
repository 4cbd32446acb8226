#!/usr/bin/env bash
# Checks the packages that cpack made: the .deb's metadata and contents, the
# .tar.gz's contents, and the .deb's program, installed into a scratch root
# and run once on the sample index.
#
#   package_test.sh BUILD_DIR VERSION SAMPLE_INDEX
# The sorted sample is expected beside SAMPLE_INDEX as masth.sor.
set -euo pipefail
build=$1 version=$2 sample=$3
expected_output=$(dirname "$sample")/masth.sor

fail() {
    echo "package test: $*" >&2
    exit 1
}

debs=("$build"/tavelix-index_"$version"_*.deb)
tarballs=("$build"/tavelix-index-"$version"-*.tar.gz)
[[ -f ${debs[0]} ]] || fail "no .deb in $build"
[[ -f ${tarballs[0]} ]] || fail "no .tar.gz in $build"
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
for field in "Package: tavelix-index" "Version: $version" "Section: tex" "Priority: optional" \
    "Architecture: $(dpkg --print-architecture)" "Description: index massage and sort"; do
    grep -q "^ $field" <<<"$info" || fail "the .deb's control data lacks '$field':"$'\n'"$info"
done
# A statically linked program depends on nothing; a dynamic one on what
# dpkg-shlibdeps found, which always includes the C library.
if file -L "$build/tavelix-index" | grep -q 'statically linked'; then
    ! grep -q '^ Depends:' <<<"$info" || fail "a static program with dependencies:"$'\n'"$info"
else
    grep -q '^ Depends:.*libc6' <<<"$info" || fail "no computed dependencies:"$'\n'"$info"
fi

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/tavelix-index ./usr/share/man/man1/tavelix-index.1 \
    ./usr/share/doc/tavelix-index/README.md ./usr/share/doc/tavelix-index/LICENSE; do
    grep -q " $path\$" <<<"$contents" || fail "the .deb lacks $path:"$'\n'"$contents"
done
tar_contents=$(tar -tzf "${tarballs[0]}")
for path in bin/tavelix-index share/man/man1/tavelix-index.1 share/doc/tavelix-index/LICENSE; do
    grep -q "/$path\$" <<<"$tar_contents" || fail "the .tar.gz lacks $path:"$'\n'"$tar_contents"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# An install from the build folder goes under DESTDIR.
DESTDIR=$root/staged cmake --install "$build" > /dev/null
for path in bin/tavelix-index share/man/man1/tavelix-index.1; do
    [[ -f $root/staged/usr/local/$path || -f $root/staged/usr/$path ]] || fail "DESTDIR install lacks $path"
done

dpkg-deb -x "$deb" "$root"

mkdir "$root/document"
cp "$sample" "$root/document/masth.ind"
status=0
(cd "$root/document" && "$root/usr/bin/tavelix-index" > console.out) || status=$?
((status == 0)) || fail "the installed program ended with status $status"
cmp "$root/document/masth.sor" "$expected_output" || fail "the installed program wrote another masth.sor"
grep -q "index records were read and sorted" "$root/document/console.out" || fail "no count message"

warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/tavelix-index.1" 2>&1 > /dev/null)
[[ -z $warnings ]] || fail "man -l warns about the installed page:"$'\n'"$warnings"

echo "package test: $(basename "$deb") and $(basename "${tarballs[0]}") are sound"
