#!/usr/bin/env bash
# Builds the packages twice, from copies of the source in two different
# folders, with SOURCE_DATE_EPOCH set, and checks that the .deb, the
# .tar.gz, the Windows .zip and the .exe come out byte for byte the same.
#
#   tests/reproducible_build.sh        (from the top of a git clone)
set -euo pipefail
command -v git > /dev/null || {
    echo "reproducible build: needs git, to copy the tracked files" >&2
    exit 1
}
source_tree=$(pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2> /dev/null || echo 1798675200)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

artifacts=()
for copy in first second-copy-elsewhere; do
    mkdir -p "$work/$copy"
    (cd "$source_tree" && git ls-files -z | xargs -0 cp --parents -t "$work/$copy")
    (
        cd "$work/$copy"
        cmake --preset package > /dev/null && cmake --build --preset package > /dev/null &&
            cpack --preset package > /dev/null
        cmake --preset windows > /dev/null && cmake --build --preset windows > /dev/null &&
            cpack --preset windows > /dev/null
    )
done

status=0
for artifact in package/tavelix-index_*.deb package/tavelix-index-*.tar.gz windows/tavelix-index-*.zip \
    windows/tavelix-index.exe; do
    first=("$work"/first/build/$artifact)
    second=("$work"/second-copy-elsewhere/build/$artifact)
    if cmp -s "${first[0]}" "${second[0]}"; then
        echo "reproducible: $(basename "${first[0]}")"
    else
        echo "NOT reproducible: $(basename "${first[0]}")" >&2
        status=1
    fi
done
exit $status
