#!/usr/bin/env bash
# Checks the packages that cpack made: the .deb's metadata, contents,
# lintian's verdict and the hardening of its program; the portable .tar.gz's
# contents and its static program; both programs run once on the sample
# index, from a scratch root; and what a plain install from the build folder
# gives, and that its uninstall takes all of it away again.
#
#   package_test.sh BUILD_DIR VERSION SAMPLE_INDEX
test_name="package test"
source "$(dirname "$0")/package_test_common.sh"

need_tools "Debian packages lintian, devscripts, file, binutils" lintian hardening-check file readelf objdump
deb=$(package_file "tavelix-index_${version}_*.deb")
tarball=$(package_file "tavelix-index-$version-*.tar.gz")

info=$(dpkg-deb --info "$deb")
for field in "Package: tavelix-index" "Version: $version" "Section: tex" "Priority: optional" \
    "Architecture: $(dpkg --print-architecture)" "Description: index massage and sort"; do
    grep -q "^ $field" <<<"$info" || fail "the .deb's control data lacks '$field':"$'\n'"$info"
done
grep -Eq '^ Maintainer: [^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$info" || fail "no maintainer of the form Name <address>"
# The program is linked against the system's C library, which
# dpkg-shlibdeps names; nothing else.
grep -Eq '^ Depends: libc6 \(>= [0-9.]+\)$' <<<"$info" || fail "not the computed dependency on libc6:"$'\n'"$info"

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/tavelix-index ./usr/share/man/man1/tavelix-index.1.gz \
    ./usr/bin/tavelix-index-check ./usr/share/man/man1/tavelix-index-check.1.gz \
        ./usr/share/doc/tavelix-index/README.md ./usr/share/doc/tavelix-index/copyright \
    ./usr/share/doc/tavelix-index/changelog.gz ./usr/share/doc/tavelix-index/examples/masth.ind \
    ./usr/share/doc/tavelix-index/examples/masth.sor; do
    grep -q " $path\$" <<<"$contents" || fail "the .deb lacks $path:"$'\n'"$contents"
done

lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $(basename "$deb")"

tar_contents=$(tar -tzf "$tarball")
for path in bin/tavelix-index share/man/man1/tavelix-index.1.gz share/doc/tavelix-index/copyright \
    bin/tavelix-index-check share/man/man1/tavelix-index-check.1.gz share/doc/tavelix-index/examples/masth.ind; do
    grep -q "^tavelix-index-$version-[^/]*/$path\$" <<<"$tar_contents" ||
        fail "the .tar.gz lacks $path:"$'\n'"$tar_contents"
done

# A plain install goes under DESTDIR and holds the programs, the manual
# page and the README, but not the packages' own copyright file and
# changelog; uninstalling through its manifest leaves no file and no folder
# of the project's behind.
DESTDIR=$root/staged cmake --install "$build" > /dev/null
staged=$(cd "$root/staged" && find . -type f | sort)
for path in bin/tavelix-index bin/tavelix-index-check share/doc/tavelix-index/README.md \
    share/man/man1/tavelix-index.1.gz share/man/man1/tavelix-index-check.1.gz; do
    grep -Eq "^\./usr(/local)?/$path\$" <<<"$staged" || fail "a plain install lacks $path:"$'\n'"$staged"
done
! grep -Eq '/(copyright|changelog[^/]*|examples/.*)$' <<<"$staged" || fail "a plain install holds the packages' own files:"$'\n'"$staged"
DESTDIR=$root/staged cmake --build "$build" --target uninstall > /dev/null
left=$(cd "$root/staged" && find . \( -type f -o -name 'tavelix-index*' \) -print)
[[ -z $left ]] || fail "uninstalling leaves:"$'\n'"$left"

dpkg-deb -x "$deb" "$root/deb"
mkdir "$root/portable"
tar -xzf "$tarball" -C "$root/portable" --strip-components=1

program=$root/deb/usr/bin/tavelix-index
# The packages' programs are stripped of the compilers' version notes too.
for stripped in "$program" "$root/portable/bin/tavelix-index"; do
    ! readelf -S "$stripped" | grep -q '\.comment' || fail "$stripped keeps its .comment section"
done
checks=$(hardening-check "$program" 2>/dev/null || true)
for line in "Position Independent Executable: yes" "Stack protected: yes" "Read-only relocations: yes" \
    "Immediate binding: yes"; do
    grep -q " $line" <<<"$checks" || fail "hardening-check: not '$line':"$'\n'"$checks"
done
# Fortify and stack clash protection say "unknown" when the code has
# nothing they would change.
grep -Eq ' Fortify Source functions: (yes|unknown)' <<<"$checks" || fail "hardening-check: no fortify:"$'\n'"$checks"
grep -Eq ' Stack clash protection: (yes|unknown)' <<<"$checks" || fail "hardening-check: no stack clash:"$'\n'"$checks"
# The linker marks a program as fit for control-flow protection only when
# every object in it is; where the C library's start files lack the mark
# (as Debian 12's do), the program's own code must still carry the
# protection's landing pads.
if ! grep -q ' Control flow integrity: yes' <<<"$checks"; then
    start_files=$(gcc -print-file-name=Scrt1.o)
    if readelf -n "$start_files" | grep -c 'x86 feature: IBT' > /dev/null; then
        fail "hardening-check: no control flow integrity:"$'\n'"$checks"
    fi
    objdump -d "$program" | grep -c endbr64 > /dev/null || fail "no control-flow protection in the program's code"
fi

# The portable program needs no libraries and no loader.
file "$root/portable/bin/tavelix-index" | grep -c 'static-pie linked' > /dev/null ||
    fail "the portable program is not a static PIE: $(file "$root/portable/bin/tavelix-index")"

for installed in "$program" "$root/portable/bin/tavelix-index"; do
    sorts_the_sample "$installed"
done

warnings=$(MANWIDTH=80 man --warnings -l "$root/deb/usr/share/man/man1/tavelix-index.1.gz" 2>&1 > /dev/null)
[[ -z $warnings ]] || fail "man -l warns about the installed page:"$'\n'"$warnings"

# The checker of each package reads the sample, which is not clean, and
# writes nothing.
file "$root/portable/bin/tavelix-index-check" | grep -c 'static-pie linked' > /dev/null ||
    fail "the portable checker is not a static PIE: $(file "$root/portable/bin/tavelix-index-check")"
for installed in "$root/deb/usr/bin/tavelix-index-check" "$root/portable/bin/tavelix-index-check"; do
    status=0
    report=$("$installed" "$sample") || status=$?
    ((status == 1)) || fail "$installed ended with status $status on the sample"
    grep -q "^$sample: 20 records, [1-9][0-9]* warnings (.*)\$" <<<"$report" ||
        fail "no summary from $installed:"$'\n'"$report"
done
warnings=$(MANWIDTH=80 man --warnings -l "$root/deb/usr/share/man/man1/tavelix-index-check.1.gz" 2>&1 > /dev/null)
[[ -z $warnings ]] || fail "man -l warns about the checker's installed page:"$'\n'"$warnings"

echo "package test: $(basename "$deb") and $(basename "$tarball") are sound"
