#!/usr/bin/env bash
# Whole-process comparison of tavelix-index with `cat masth.ind > out` (the
# floor: the same bytes read and written, nothing else) and with
# `LC_ALL=C sort -f masth.ind > out` (what one would use otherwise).
#
#   bench/compare.sh [BUILD_DIR]     (default build/bench, made by the bench preset)
#
# Needs hyperfine, valgrind, GNU time, python3 and g++. Prints a Markdown
# table of ratios: the median of ROUNDS rounds (default 5), each round the
# ratio of the medians of RUNS runs (default 200) of the two commands, run
# one after the other with the order alternating between rounds. Commands run
# without a shell, in the folder of their input and in the caller's locale
# (sort in LC_ALL=C); standard output goes to a new file `out` there.
set -euo pipefail

build=$(cd "${1:-build/bench}" && pwd)
program=$build/tavelix-index
rounds=${ROUNDS:-5}
runs=${RUNS:-200}
big_megabytes=${BIG_MB:-500}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_index" --write-inputs="$work"
for input in typical worst; do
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

# median_time FOLDER COMMAND: the median wall time in seconds of RUNS runs
# of COMMAND in FOLDER, its standard output written to FOLDER/out. COMMAND
# may begin with NAME=VALUE settings for its environment. Before each run
# the outputs of the last one are removed, so that every command writes a
# new file and none pays for truncating an old one.
median_time() {
    local words settings=()
    read -ra words <<<"$2"
    while [[ ${words[0]} == *=* ]]; do
        settings+=("${words[0]}")
        words=("${words[@]:1}")
    done
    (cd "$1" && env "${settings[@]}" hyperfine --shell=none --style none --warmup 30 --runs "$runs" --output=./out \
        --prepare "rm -f masth.sor out" --export-json "$work/run.json" "${words[*]}" > /dev/null)
    python3 -c 'import json, statistics, sys
print(statistics.median(json.load(open(sys.argv[1]))["results"][0]["times"]))' "$work/run.json"
}

# ratio FOLDER_A COMMAND_A FOLDER_B COMMAND_B: over ROUNDS rounds of one
# measurement of A and one of B, in alternating order, the median of the
# rounds' ratios A / B.
ratio() {
    local ratios=() a b
    for ((round = 0; round < rounds; ++round)); do
        if ((round % 2 == 0)); then
            a=$(median_time "$1" "$2")
            b=$(median_time "$3" "$4")
        else
            b=$(median_time "$3" "$4")
            a=$(median_time "$1" "$2")
        fi
        ratios+=("$(python3 -c "print($a / $b)")")
    done
    python3 -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.argv[1:])):.2f}")' "${ratios[@]}"
}

instructions() {
    (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "${@:2}" 2>&1 > /dev/null |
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

cat_command="cat masth.ind"
sort_command="LC_ALL=C sort -f masth.ind"

echo "| input | tavelix-index / cat (wall) | tavelix-index / sort -f (wall) | instructions, tavelix-index / sort -f |"
echo "|---|---|---|---|"
for input in typical worst; do
    folder=$work/$input
    against_cat=$(ratio "$folder" "$program" "$folder" "$cat_command")
    against_sort=$(ratio "$folder" "$program" "$folder" "$sort_command")
    ours=$(instructions "$folder" "$program")
    theirs=$(LC_ALL=C instructions "$folder" sort -f masth.ind)
    echo "| $input | ${against_cat}× | ${against_sort}× | $(python3 -c "print(f'{$ours / $theirs:.2f}')")× ($ours / $theirs) |"
done

echo
echo "| big (${big_megabytes} MB) against typical | wall time | peak memory |"
echo "|---|---|---|"
big_time=$(ratio "$work/big" "$program" "$work/typical" "$program")
typical_kib=$(peak_kib "$work/typical" "$program")
worst_kib=$(peak_kib "$work/worst" "$program")
big_kib=$(peak_kib "$work/big" "$program")
empty_kib=$(peak_kib "$work" "$work/empty")
echo "| big / typical | ${big_time}× | $(python3 -c "print(f'{$big_kib / $typical_kib:.2f}')")× |"

echo
echo "| peak memory (KiB, maximum resident set) | empty C++ program | typical | worst | big |"
echo "|---|---|---|---|---|"
echo "| | $empty_kib | $typical_kib | $worst_kib | $big_kib |"
