#!/usr/bin/env bash
# Packages the project as a distribution would, with nothing but
# `dh $@ --buildsystem=cmake` in debian/rules: from a `git archive` of HEAD
# and the debian/ folder that PACKAGING.md shows (the project ships none),
#  - dpkg-buildpackage, as a plain user, builds the source and binary
#    packages and runs the tests, and a build without GoogleTest still
#    makes the programs;
#  - lintian finds no error or warning on the .changes, but the one that
#    every first upload closing no bug gets, and names no tag that
#    PACKAGING.md does not; blhc finds nothing in the build log;
#  - as root, reprotest builds the source package twice under its default
#    variations, tests included, and the two builds' .debs are the same.
#
#   tests/distribution_build.sh     (from the top of the source tree)
# Run as root, the first build runs as the user nobody. Run as a plain user,
# or where the system makes no user namespace, reprotest is left out, with a
# message.
set -euo pipefail
source_tree=$(pwd)

fail() {
    echo "distribution build: $*" >&2
    exit 1
}

for tool in git dpkg-buildpackage dh lintian blhc; do
    command -v "$tool" > /dev/null || fail "needs $tool (Debian packages git, dpkg-dev, debhelper, lintian, blhc)"
done

version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
[[ -n $version ]] || fail "no VERSION in CMakeLists.txt"
epoch=$(git log -1 --format=%ct)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The upstream tarball, as a distribution would take it, and the source
# tree unpacked from it.
git -C "$source_tree" archive --format=tar --prefix="tavelix-index-$version/" HEAD |
    gzip -n > "$work/tavelix-index_$version.orig.tar.gz"
tar -xzf "$work/tavelix-index_$version.orig.tar.gz" -C "$work"
tree=$work/tavelix-index-$version
[[ ! -e $tree/debian ]] || fail "the project ships a debian/ folder"

# The debian/ folder is the one PACKAGING.md shows, file by file: each is
# the fenced block after a line "<!-- debian/NAME -->", in the folders its
# commands make. The copyright file is the project's, and the changelog
# one such as its dch command writes, signed by the maintainer.
mkdir -p "$tree/debian/source" "$tree/debian/upstream"
awk -v folder="$tree" '
    /^<!-- debian\/[a-z\/]+ -->$/ { name = $2; next }
    name != "" && !inside && /^```/ { inside = 1; next }
    inside && /^```$/ { inside = 0; close(folder "/" name); written[name] = 1; name = ""; next }
    inside { print > (folder "/" name) }
    END { for (file in written) print file }
' "$tree/PACKAGING.md" | sort > "$work/debian-files"
expected="debian/control debian/examples debian/rules debian/source/format debian/upstream/metadata "
[[ $(tr '\n' ' ' < "$work/debian-files") == "$expected" ]] ||
    fail "PACKAGING.md does not show the debian/ files: $(tr '\n' ' ' < "$work/debian-files")"
chmod 755 "$tree/debian/rules"
cp "$tree/packaging/copyright" "$tree/debian/copyright"
maintainer=$(sed -n 's/^Maintainer: //p' "$tree/debian/control")
[[ -n $maintainer ]] || fail "PACKAGING.md's debian/control names no Maintainer"
cat > "$tree/debian/changelog" << EOF
tavelix-index ($version-1) unstable; urgency=medium

  * Initial release.

 -- $maintainer  $(date -u -R -d "@$epoch")
EOF

# A plain user's build, with none of this script's settings but the number
# of build jobs.
as_plain_user=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" LC_ALL=C.UTF-8
    DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
if ((EUID == 0)); then
    chown -R nobody:nogroup "$work"
    as_plain_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${as_plain_user[@]}")
fi
builder=$("${as_plain_user[@]}" id -un)
echo "== dpkg-buildpackage -us -uc, as $builder"
log=$work/build.log
status=0
(cd "$tree" && "${as_plain_user[@]}" dpkg-buildpackage -us -uc) > "$log" 2>&1 || status=$?
((status == 0)) || {
    tail -n 60 "$log" >&2
    fail "dpkg-buildpackage ended with status $status"
}
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$log" || fail "the tests did not all run and pass"
grep -E 'tests passed|Skipped|not run:' "$log" || true

# Without GoogleTest, as in a build that skips the tests, the configure
# says so and the programs are still built.
echo "== a build without GoogleTest"
"${as_plain_user[@]}" cmake -S "$tree" -B "$work/without-gtest" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$work/without-gtest.log" 2>&1 ||
    fail "the configure without GoogleTest failed:"$'\n'"$(cat "$work/without-gtest.log")"
grep -q 'the tests are off' "$work/without-gtest.log" || fail "the configure without GoogleTest does not say the tests are off"
"${as_plain_user[@]}" cmake --build "$work/without-gtest" > /dev/null || fail "the build without GoogleTest failed"
[[ -x $work/without-gtest/tavelix-index ]] || fail "the build without GoogleTest made no program"

changes=("$work"/tavelix-index_"$version"-1_*.changes)
[[ -f ${changes[0]} ]] || fail "no .changes"

# The programs, manual pages and README of a plain install (debhelper
# compresses the README), the upstream
# changelog that debhelper found, and the distribution's own changelog and
# copyright file.
debs=("$work"/tavelix-index_"$version"-1_*.deb)
contents=$(dpkg-deb --contents "${debs[0]}")
for path in ./usr/bin/tavelix-index ./usr/share/man/man1/tavelix-index.1.gz \
    ./usr/bin/tavelix-index-check ./usr/share/man/man1/tavelix-index-check.1.gz \
    ./usr/share/doc/tavelix-index/README.md.gz ./usr/share/doc/tavelix-index/changelog.gz \
        ./usr/share/doc/tavelix-index/changelog.Debian.gz ./usr/share/doc/tavelix-index/copyright \
    ./usr/share/doc/tavelix-index/examples/masth.ind ./usr/share/doc/tavelix-index/examples/masth.sor; do
    grep -q " $path\$" <<<"$contents" || fail "the .deb lacks $path:"$'\n'"$contents"
done

# The changelog closes no bug, as a first upload's may not. Every tag that
# lintian names, of any kind, is one that PACKAGING.md names and explains.
# The plain user may not enter the source tree (a clone in root's home), so
# lintian starts in the work folder.
echo "== lintian"
status=0
(cd "$work" && "${as_plain_user[@]}" lintian --display-info --pedantic --fail-on error,warning \
    --suppress-tags initial-upload-closes-no-bugs "${changes[0]}") > "$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
((status == 0)) || fail "lintian finds errors or warnings"
for tag in $(sed -nE 's/^[A-Z]: [^:]+: ([a-z0-9][a-z0-9+.-]*).*/\1/p' "$work/lintian.log" | sort -u); do
    grep -qF "\`$tag\`" "$source_tree/PACKAGING.md" || fail "lintian names $tag, which PACKAGING.md does not"
done

# CMake prints "[ n%] Building CXX object X.o" before each compiler
# command, and blhc looks for that command only a few lines further on: in
# a parallel build another job's lines may come between, and blhc then
# calls the build non-verbose. So the progress lines are checked here, each
# against a compiler command anywhere after it, and blhc judges the flags
# of every command with the progress lines left out (blhc matches a whole
# line).
echo "== blhc"
progress='\[ *[0-9]+%\] Building (C|CXX) object .*'
progress=$progress awk '
    $0 ~ ("^" ENVIRON["progress"] "$") { n = split($NF, part, "/"); name = part[n]; sub(/\.o$/, "", name)
                    waiting[name]++; line[name] = $0; next }
    / -c / && $NF ~ /\.(c|cc|cpp)$/ { n = split($NF, part, "/"); name = part[n]
                                      if (waiting[name] > 0) waiting[name]-- }
    END { for (name in waiting) if (waiting[name] > 0) { print "no compiler command after: " line[name]; hidden = 1 }
          exit hidden }
' "$log" || fail "the build log hides a compiler command"
blhc --ignore-line "$progress" "$log" || fail "blhc finds flags missing from the build"

if ((EUID != 0)); then
    echo "== reprotest left out: it runs as root"
    exit 0
fi
command -v reprotest > /dev/null || fail "needs reprotest (Debian packages reprotest, disorderfs, faketime)"
# Its variation of host and domain names runs the build in a user
# namespace of its own, which a system may not make (in a chroot, none).
if ! unshare -r --uts true 2> /dev/null; then
    echo "== reprotest left out: this system makes no user namespace (as in a chroot), which its variations need"
    exit 0
fi
echo "== reprotest, default variations"
# Its log is long; what matters of it is shown: the cases a variation kept
# from running, and the verdict.
reprotest_log=$work/reprotest.log
status=0
(cd "$work" && reprotest "tavelix-index_$version-1.dsc" -- null) > "$reprotest_log" 2>&1 || status=$?
grep -E 'not run:|\(Skipped\)|tests passed|^Reproduction|differences' "$reprotest_log" || true
((status == 0)) || {
        grep -E -A 12 ': Failure$|^The following tests FAILED' "$reprotest_log" | head -n 150 >&2 || true
    # A variation the machine cannot give (no user namespaces or FUSE here)
    # says so early in the log.
    grep -E -m 20 '^(unshare|fusermount|disorderfs|faketime|dpkg-[a-z]+): |Operation not permitted' "$reprotest_log" >&2 ||
        true
    tail -n 40 "$reprotest_log" >&2
    fail "the two builds of reprotest differ, or one failed (status $status)"
}
