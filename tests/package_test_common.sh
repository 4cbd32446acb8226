# What the package tests share; sourced by package_test.sh and
# windows_package_test.sh, which set `test_name` first.
#
#   SCRIPT BUILD_DIR VERSION SAMPLE_INDEX
# The sorted sample is expected beside SAMPLE_INDEX as masth.sor.
set -euo pipefail
build=$1 version=$2 sample=$3
expected_output=$(dirname "$sample")/masth.sor

fail() {
    echo "$test_name: $*" >&2
    exit 1
}

# Fails unless every tool named is on the PATH; `hint` says where to get them.
need_tools() {
    local hint=$1
    shift
    for tool in "$@"; do
        command -v "$tool" > /dev/null || fail "needs $tool${hint:+ ($hint)}"
    done
}

# The one file in BUILD_DIR that PATTERN (a glob) names.
package_file() {
    local matches=("$build"/$1)
    [[ -f ${matches[0]} ]] || fail "no $1 in $build"
    echo "${matches[0]}"
}

# A scratch folder for the test, removed when it ends.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Runs the sorter (the words given: a launcher and the program) on the
# sample in a fresh folder; it must end with status 0, write the sorted
# sample and print the count.
sorts_the_sample() {
    local folder status=0
    folder=$(mktemp -d -p "$root")
    cp "$sample" "$folder/masth.ind"
    (cd "$folder" && "$@" > console.out 2> console.err) || status=$?
    ((status == 0)) || fail "$* ended with status $status: $(cat "$folder/console.err")"
    cmp "$folder/masth.sor" "$expected_output" || fail "$* wrote another masth.sor"
    grep -q "index records were read and sorted" "$folder/console.out" || fail "no count message from $*"
}
