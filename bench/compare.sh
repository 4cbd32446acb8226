#!/usr/bin/env bash
# Whole-process comparison of tavelix-index with three commands that read
# the same masth.ind:
#   plain copy  build/bench/bench/plain_copy, a static program that reads
#               masth.ind and writes its bytes to masth.sor: the floor for
#               one run, which must read and write as much;
#   cat         cat masth.ind > out;
#   sort -f     LC_ALL=C sort -f masth.ind > out, what one would use
#               otherwise (it sorts, but does not recast).
#
#   bench/compare.sh [BUILD_DIR]     (default build/bench, made by the bench preset)
#
# Needs valgrind, GNU time and python3. For each input, the four commands
# run in turn, RUNS times each (default 1000), by bench/paired_runs; the
# ratios are those of their median wall times in that one paired run.
# Instructions are counted by callgrind. Commands run without a shell, in
# the folder of their input, in the caller's locale (sort in LC_ALL=C),
# with standard output going to a new file `out` there.
set -euo pipefail

build=$(cd "${1:-build/bench}" && pwd)
program=$build/tavelix-index
plain_copy=$build/bench/plain_copy
paired_runs=$build/bench/paired_runs
runs=${RUNS:-1000}
big_megabytes=${BIG_MB:-500}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_index" --write-inputs="$work"
for input in typical worst dense; do
    mkdir "$work/$input"
    mv "$work/$input.ind" "$work/$input/masth.ind"
done
# A huge index whose first 900 records are the typical ones: reading stops
# when the table is full, so it should cost the same.
mkdir "$work/big"
{
    cat "$work/typical/masth.ind"
    yes '!filler entry never read!1' | head -c $((big_megabytes * 1000 * 1000)) || true
} > "$work/big/masth.ind"

# An empty C++ program, the base line for peak memory.
echo 'int main() {}' > "$work/empty.cpp"
g++ -O2 -o "$work/empty" "$work/empty.cpp"

# instructions FOLDER [NAME=VALUE...] COMMAND...: what callgrind counts.
instructions() {
    local folder=$1 settings=()
    shift
    while [[ $1 == *=* ]]; do
        settings+=("$1")
        shift
    done
    (cd "$folder" && env "${settings[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null |
        sed -n 's/.*Collected : //p')
}

# peak_kib FOLDER COMMAND...: the median over 5 runs of the maximum resident
# set size in KiB (a single reading varies by a few pages).
peak_kib() {
    local readings=()
    for _ in 1 2 3 4 5; do
        readings+=("$(cd "$1" && /usr/bin/time -f %M "${@:2}" 2>&1 > /dev/null | tail -1)")
    done
    python3 -c 'import statistics, sys; print(int(statistics.median(map(int, sys.argv[1:]))))' "${readings[@]}"
}

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "| input | tavelix-index (ms) | / plain copy | / cat | / sort -f | instructions | / plain copy | / sort -f |"
echo "|---|---|---|---|---|---|---|---|"
for input in typical worst dense; do
    folder=$work/$input
    read -r -d '' ours floor cat sort < <("$paired_runs" "$runs" -- "$folder" "$program" -- "$folder" "$plain_copy" \
        -- "$folder" cat masth.ind -- "$folder" LC_ALL=C sort -f masth.ind && printf '\0') || true
    ours_count=$(instructions "$folder" "$program")
    floor_count=$(instructions "$folder" "$plain_copy")
    sort_count=$(instructions "$folder" LC_ALL=C sort -f masth.ind)
    echo "| $input | $ours | $(ratio "$ours" "$floor")× | $(ratio "$ours" "$cat")× | $(ratio "$ours" "$sort")×" \
        "| $ours_count | $(ratio "$ours_count" "$floor_count")× | $(ratio "$ours_count" "$sort_count")× |"
done

echo
echo "| big (${big_megabytes} MB) against typical | wall time | peak memory |"
echo "|---|---|---|"
read -r -d '' big typical < <("$paired_runs" "$((runs / 5 + 1))" -- "$work/big" "$program" \
    -- "$work/typical" "$program" && printf '\0') || true
typical_kib=$(peak_kib "$work/typical" "$program")
worst_kib=$(peak_kib "$work/worst" "$program")
big_kib=$(peak_kib "$work/big" "$program")
empty_kib=$(peak_kib "$work" "$work/empty")
echo "| big / typical | $(ratio "$big" "$typical")× | $(ratio "$big_kib" "$typical_kib")× |"

echo
echo "| peak memory (KiB, maximum resident set) | empty C++ program | typical | worst | big |"
echo "|---|---|---|---|---|"
echo "| | $empty_kib | $typical_kib | $worst_kib | $big_kib |"
