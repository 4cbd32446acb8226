#!/usr/bin/env bash
# Whole-process figures of tavelix-index against a floor, in two builds:
#   static        the bench preset (BUILD_DIR, default build/bench): Release,
#                 a static PIE;
#   distribution  dynamic, as a distribution builds it: CMAKE_BUILD_TYPE=None,
#                 the flags of dpkg-buildflags, TAVELIX_STATIC=OFF; made here
#                 in DIST_DIR (default build/bench-dist).
# Each build is measured against its own floor, bench/plain_copy built the
# same way: it only copies masth.ind to masth.sor with read and write
# calls through a 128 KiB buffer.
#
#   bench/compare.sh [--update] [BUILD_DIR]
#
# --update also writes the figures into bench/README.md, between its
# "figures" markers. Settings, from the environment:
#   PAIRS    pairs in one call of bench/paired_runs (default 100)
#   CALLS    calls of it for each figure (default 3)
#   CORE     the processor every timed command is pinned to (default 12,
#            or the last one on a machine with fewer)
#   BIG_MB   size of the big index (default 500)
#   TRICKS   1 (default) measures the program without each speed trick of
#            bench/tricks/; 0 only checks that their patches still apply
#
# Every command is started as `sh -c 'exec COMMAND > /dev/null'` in a
# folder holding masth.ind, in turn with the floor, by bench/paired_runs;
# one call's ratio is the median of its pairs' ratios, and a figure is the
# median of the calls, with the range of the calls after it.
# Needs GNU time, python3, patch and dpkg-dev.
set -euo pipefail
shopt -s nullglob

update=0
if [[ ${1-} == --update ]]; then
    update=1
    shift
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/bench}" && pwd)
dist=${DIST_DIR:-$source_dir/build/bench-dist}
pairs=${PAIRS:-100}
calls=${CALLS:-3}
core=${CORE:-$(($(nproc) > 12 ? 12 : $(nproc) - 1))}
big_megabytes=${BIG_MB:-500}
tricks=${TRICKS:-1}

dist_flags=(-DCMAKE_BUILD_TYPE=None -DTAVELIX_STATIC=OFF -DBUILD_TESTING=OFF
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)")
cmake -S "$source_dir" -B "$dist" "${dist_flags[@]}" -DTAVELIX_BENCH=ON > /dev/null
cmake --build "$dist" --target tavelix-index plain_copy limit > /dev/null

paired_runs=$build/bench/paired_runs
declare -A program=([static]=$build/tavelix-index [distribution]=$dist/tavelix-index)
declare -A floor=([static]=$build/bench/plain_copy [distribution]=$dist/bench/plain_copy)
declare -A limit=([static]=$build/bench/limit [distribution]=$dist/bench/limit)
builds=(static distribution)
inputs=(typical worst dense)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_index" --write-inputs="$work"
for input in "${inputs[@]}"; do
    mkdir "$work/$input"
    mv "$work/$input.ind" "$work/$input/masth.ind"
done
# A limit that wrote other bytes would be the limit of another job.
indexes=()
for input in "${inputs[@]}"; do
    indexes+=("$work/$input/masth.ind")
done
for kind in "${builds[@]}"; do
    "$source_dir/bench/check_limit.sh" "${program[$kind]}" "${limit[$kind]}" "${indexes[@]}" > /dev/null
done
# A huge index whose first 900 records are the typical ones: reading stops
# when the table is full, so it should cost the same.
mkdir "$work/big"
{
    cat "$work/typical/masth.ind"
    yes '!filler entry never read!1' | head -c $((big_megabytes * 1000 * 1000)) || true
} > "$work/big/masth.ind"

# calls_of FOLDER SCRIPT...: CALLS calls of paired_runs, pinned to CORE,
# of the shell scripts in FOLDER, the first of them the floor; prints each
# call's lines (milliseconds and ratio of each script), a blank line after
# each call.
calls_of() {
    local folder=$1 arguments=()
    shift
    for script in "$@"; do
        arguments+=(-- "$folder" "$script")
    done
    for ((call = 0; call < calls; ++call)); do
        taskset -c "$core" "$paired_runs" "$pairs" "${arguments[@]}"
        echo
    done
}

# figures EXPRESSION...: reads what calls_of printed and prints, for each
# expression over r (the ratios of one call, r[0] the floor's) and ms (its
# milliseconds), the median of the calls and their range, as "1.23 (1.21–1.25)".
figures() {
    python3 -c '
import statistics, sys
calls, call = [], []
for line in sys.stdin:
    if line.strip():
        call.append([float(x) for x in line.split()])
    elif call:
        calls.append(call)
        call = []
for expression in sys.argv[1:]:
    values = [eval(expression, {"ms": [c[0] for c in call], "r": [c[1] for c in call]}) for call in calls]
    print(f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})", end="|")
print()
' "$@"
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

report=$work/report.md
{
    echo "| input | build | tavelix-index (ms) | / plain copy | / \`cat\` | / \`LC_ALL=C sort -f\` |"
    echo "|---|---|---|---|---|---|"
    for input in "${inputs[@]}"; do
        for kind in "${builds[@]}"; do
            IFS='|' read -r ms ratio cat sort < <(calls_of "$work/$input" "exec ${floor[$kind]} > /dev/null" \
                "exec ${program[$kind]} > /dev/null" "exec cat masth.ind > masth.sor" \
                "LC_ALL=C exec sort -f masth.ind > masth.sor" | figures 'ms[1]' 'r[1]' 'r[1] / r[2]' 'r[1] / r[3]')
            echo "| $input | $kind | $ms | $ratio | $cat | $sort |"
        done
    done

    echo
    echo "| build | big (${big_megabytes} MB) against typical |"
    echo "|---|---|"
    for kind in "${builds[@]}"; do
        # The floor of this pair is the typical run, in its own folder.
        big=$(for ((call = 0; call < calls; ++call)); do
            taskset -c "$core" "$paired_runs" "$pairs" -- "$work/typical" "exec ${program[$kind]} > /dev/null" \
                -- "$work/big" "exec ${program[$kind]} > /dev/null"
            echo
        done | figures 'r[1]')
        echo "| $kind | ${big%|} |"
    done

    echo
    echo "| peak memory (KiB, maximum resident set) | plain copy, worst | typical | worst | dense | big |"
    echo "|---|---|---|---|---|---|"
    for kind in "${builds[@]}"; do
        echo "| $kind | $(peak_kib "$work/worst" "${floor[$kind]}") | $(peak_kib "$work/typical" "${program[$kind]}")" \
            "| $(peak_kib "$work/worst" "${program[$kind]}") | $(peak_kib "$work/dense" "${program[$kind]}")" \
            "| $(peak_kib "$work/big" "${program[$kind]}") |"
    done
} | tee "$report"

# Each patch in bench/tricks/ takes one speed trick out of the program
# ("Kept:" in its header) or puts back one that was taken out ("Taken
# out:"). The program is built with it in a copy of the source, in both
# builds, and timed in the same pairs as the program itself: a trick's gain
# is the ratio without it less the ratio with it.
tricks_report=$work/tricks.md
: > "$tricks_report"
for patch in "$source_dir"/bench/tricks/*.patch; do
    name=$(basename "$patch" .patch)
    copy=$work/source-$name
    mkdir "$copy"
    tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
    if ! patch -s -p1 -d "$copy" < "$patch" > /dev/null; then
        echo "bench/tricks/$name.patch no longer applies" >&2
        exit 1
    fi
    if ((!tricks)); then
        continue
    fi
    if grep -q '^Kept:' "$patch"; then kept=1 state=kept; else kept=0 state="taken out"; fi
    (cd "$copy" && cmake --preset bench -DTAVELIX_BENCH=OFF > /dev/null)
    cmake --build "$copy/build/bench" --target tavelix-index > /dev/null
    cmake -S "$copy" -B "$copy/build/dist" "${dist_flags[@]}" > /dev/null
    cmake --build "$copy/build/dist" --target tavelix-index > /dev/null
    declare -A variant=([static]=$copy/build/bench/tavelix-index [distribution]=$copy/build/dist/tavelix-index)
    row="| $name | $state"
    for kind in "${builds[@]}"; do
        for input in "${inputs[@]}"; do
            if ((kept)); then gain='r[2] - r[1]'; else gain='r[1] - r[2]'; fi
            figure=$(calls_of "$work/$input" "exec ${floor[$kind]} > /dev/null" \
                "exec ${program[$kind]} > /dev/null" "exec ${variant[$kind]} > /dev/null" | figures "$gain")
            row+=" | ${figure%|}"
        done
    done
    echo "$row |" >> "$tricks_report"
done
if ((tricks)); then
    {
        echo
        echo "Gain of each speed trick, in the ratio to the floor (the ratio without it less the ratio with it):"
        echo
        echo "| trick | now | static typical | static worst | static dense | distribution typical" \
            "| distribution worst | distribution dense |"
        echo "|---|---|---|---|---|---|---|---|"
        cat "$tricks_report"
    } | tee -a "$report"
fi

if ((update)); then
    readme=$source_dir/bench/README.md
    python3 - "$readme" "$report" <<'EOF'
import sys
readme, report = sys.argv[1], open(sys.argv[2]).read()
text = open(readme).read()
begin, end = "<!-- figures: written by compare.sh --update -->\n", "<!-- end of figures -->\n"
head, rest = text.split(begin)
tail = rest.split(end)[1]
open(readme, "w").write(head + begin + report + end + tail)
EOF
fi
