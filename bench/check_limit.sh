#!/usr/bin/env bash
# Checks that the limit program writes what tavelix-index writes: the same
# masth.sor, console and exit status on each index given, run in a fresh
# folder and then again over the masth.sor of that run.
#
#   bench/check_limit.sh PROGRAM LIMIT INDEX...
#
# Prints one line for each index and ends with status 1 after the first
# difference.
set -euo pipefail

if (($# < 3)); then
    echo "usage: bench/check_limit.sh PROGRAM LIMIT INDEX..." >&2
    exit 2
fi
program=$(realpath "$1")
limit=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME PATH INDEX: the run's status, console and masth.sor in $work/NAME,
# twice.
run() {
    local folder=$work/$1
    mkdir -p "$folder/run"
    cp "$3" "$folder/run/masth.ind"
    for pass in first second; do
        local status=0
        (cd "$folder/run" && "$2" > "$folder/$pass.console" 2> /dev/null) || status=$?
        echo "$status" > "$folder/$pass.status"
        cp "$folder/run/masth.sor" "$folder/$pass.sor" 2> /dev/null || echo "(none)" > "$folder/$pass.sor"
    done
    rm -r "$folder/run"
}

for index in "$@"; do
    run program "$program" "$index"
    run limit "$limit" "$index"
    if ! diff -r "$work/program" "$work/limit" > /dev/null; then
        echo "the limit writes other bytes than tavelix-index on $index:" >&2
        diff -r "$work/program" "$work/limit" | head -20 >&2 || true
        exit 1
    fi
    echo "same bytes: $(basename "$index")"
    rm -r "$work/program" "$work/limit"
done
