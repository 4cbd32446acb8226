#!/usr/bin/env bash
# Whole-process comparison of tavelix-index with a plain copy, the floor for
# one run (bench/plain_copy: it copies masth.ind to masth.sor with read and
# write calls through a 128 KiB buffer, and is linked as tavelix-index is),
# and with `cat masth.ind > masth.sor`, in two builds:
#   static        the bench preset (BUILD_DIR, default build/bench);
#   distribution  dynamic, as a distribution builds it: CMAKE_BUILD_TYPE=None,
#                 the flags of dpkg-buildflags, TAVELIX_STATIC=OFF; made here
#                 in DIST_DIR (default build/bench-dist).
#
#   bench/compare.sh [BUILD_DIR]     (PAIRS, BIG_MB and DIST_DIR change it)
#
# Needs valgrind, GNU time, python3 and dpkg-dev. Every command is started
# as `sh -c 'exec COMMAND'` in a folder holding masth.ind, in pairs with the
# floor (PAIRS rounds, default 200) by bench/paired_runs; a ratio is the
# median of the ratios of the pairs. Instructions are counted by callgrind.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/bench}" && pwd)
dist=${DIST_DIR:-$source_dir/build/bench-dist}
pairs=${PAIRS:-200}
big_megabytes=${BIG_MB:-500}

cmake -S "$source_dir" -B "$dist" -DCMAKE_BUILD_TYPE=None -DTAVELIX_STATIC=OFF -DTAVELIX_BENCH=ON \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" > /dev/null
cmake --build "$dist" --target tavelix-index plain_copy > /dev/null

program=$build/tavelix-index
floor=$build/bench/plain_copy
dist_program=$dist/tavelix-index
dist_floor=$dist/bench/plain_copy
paired_runs=$build/bench/paired_runs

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

# instructions FOLDER PROGRAM: what callgrind counts for one run.
instructions() {
    (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 > /dev/null |
        sed -n 's/.*Collected : //p')
}

# peak_kib FOLDER PROGRAM: the median over 5 runs of the maximum resident
# set size in KiB (a single reading varies by a few pages).
peak_kib() {
    local readings=()
    for _ in 1 2 3 4 5; do
        readings+=("$(cd "$1" && /usr/bin/time -f %M "$2" 2>&1 > /dev/null | tail -1)")
    done
    python3 -c 'import statistics, sys; print(int(statistics.median(map(int, sys.argv[1:]))))' "${readings[@]}"
}

# ratios FOLDER FLOOR COMMAND...: the median ratio of each command to the
# floor, paired, with each command's median milliseconds before it.
ratios() {
    local folder=$1 first=$2 arguments=()
    shift 2
    for command in "$first" "$@"; do
        arguments+=(-- "$folder" "exec $command")
    done
    "$paired_runs" "$pairs" "${arguments[@]}" | tail -n +2
}

echo "| input | build | tavelix-index (ms) | / plain copy | / cat | instructions |"
echo "|---|---|---|---|---|---|"
for input in typical worst dense; do
    folder=$work/$input
    { read -r ours ours_ratio; read -r cat cat_ratio; } < <(ratios "$folder" "$floor > /dev/null" \
        "$program > /dev/null" "cat masth.ind > masth.sor")
    cat_vs=$(python3 -c "print(f'{$ours_ratio / $cat_ratio:.2f}')")
    echo "| $input | static | $ours | ${ours_ratio}× | ${cat_vs}× | $(instructions "$folder" "$program") |"
done
for input in typical worst; do
    folder=$work/$input
    { read -r ours ours_ratio; read -r static_floor static_floor_ratio; } < <(ratios "$folder" \
        "$dist_floor > /dev/null" "$dist_program > /dev/null" "$floor > /dev/null")
    static_vs=$(python3 -c "print(f'{$ours_ratio / $static_floor_ratio:.2f}')")
    echo "| $input | distribution | $ours | ${ours_ratio}× (static floor: ${static_vs}×) | | $(instructions "$folder" "$dist_program") |"
done

echo
echo "| peak memory (KiB, maximum resident set) | plain copy | typical | worst | big (${big_megabytes} MB) |"
echo "|---|---|---|---|---|"
echo "| static | $(peak_kib "$work/worst" "$floor") | $(peak_kib "$work/typical" "$program")" \
    "| $(peak_kib "$work/worst" "$program") | $(peak_kib "$work/big" "$program") |"
{ read -r _; read -r big big_ratio; } < <("$paired_runs" "$((pairs / 4 + 1))" -- "$work/typical" \
    "exec $program > /dev/null" -- "$work/big" "exec $program > /dev/null")
echo
echo "big against typical, wall time: ${big_ratio}× ($big ms)"
