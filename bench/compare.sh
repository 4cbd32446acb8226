#!/usr/bin/env bash
# Whole-process figures of tavelix-index against the limit of its job, in
# two builds:
#   static        the bench preset (BUILD_DIR, default build/bench): Release,
#                 a static PIE;
#   distribution  dynamic, as a distribution builds it: CMAKE_BUILD_TYPE=None,
#                 the flags of dpkg-buildflags, TAVELIX_STATIC=OFF; made here
#                 in DIST_DIR (default build/bench-dist).
# Each build is measured against its own limit (bench/limit.c, built the
# same way, which writes the same bytes), its own floor (bench/plain_copy:
# a copy of masth.ind to masth.sor through a 128 KiB buffer), `cat` and
# `LC_ALL=C sort -f`, on the disk and in a tmpfs folder.
#
#   bench/compare.sh [--update] [BUILD_DIR]
#
# --update also writes the figures into bench/README.md, between its
# "figures" markers. Settings, from the environment:
#   PAIRS      pairs in one call of bench/paired_runs (default 100)
#   CALLS      calls of it for each figure (default 3)
#   CORE       the processor every timed command is pinned to (default 12,
#              or the last one on a machine with fewer)
#   BIG_MB     size of the big index (default 500)
#   TRICKS     1 (default) measures the program without each speed trick of
#              bench/tricks/; 0 only checks that their patches still apply
#   TRICK_CALLS  calls for each trick's figures (default 5): their gains
#              are small, and three calls let a verdict turn with the noise
#   DISK_DIR   a folder on the disk for the inputs (default build/ of the
#              source; the big index goes there too)
#   TMPFS_DIR  a folder on a tmpfs (default /dev/shm); without one the
#              tmpfs rows are left out
#
# Every command is started as `sh -c 'exec COMMAND > /dev/null'` in a
# folder holding masth.ind, in turn with the others of its row, by
# bench/paired_runs; one call's ratio of two commands is the median of their
# pairs' ratios, and a figure is the median of the calls, with the range of
# the calls after it.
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
trick_calls=${TRICK_CALLS:-5}
disk_root=${DISK_DIR:-$source_dir/build}
tmpfs_root=${TMPFS_DIR:-/dev/shm}

dist_flags=(-DCMAKE_BUILD_TYPE=None -DTAVELIX_STATIC=OFF -DBUILD_TESTING=OFF
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)")
cmake -S "$source_dir" -B "$dist" "${dist_flags[@]}" -DTAVELIX_BENCH=ON > /dev/null
cmake --build "$dist" --target tavelix-index tavelix-index-check plain_copy limit > /dev/null

paired_runs=$build/bench/paired_runs
declare -A program=([static]=$build/tavelix-index [distribution]=$dist/tavelix-index)
declare -A checker=([static]=$build/tavelix-index-check [distribution]=$dist/tavelix-index-check)
declare -A floor=([static]=$build/bench/plain_copy [distribution]=$dist/bench/plain_copy)
declare -A limit=([static]=$build/bench/limit [distribution]=$dist/bench/limit)
builds=(static distribution)
inputs=(typical worst dense)

mkdir -p "$disk_root"
disk=$(mktemp -d "$disk_root/compare.XXXXXX")
# Every program is timed from a copy that cp wrote into one folder: the
# page cache holds a file that a linker wrote otherwise than a copy, and
# the same program ran about 0.04 slower from the linker's file.
mkdir "$disk/bin"
# copied PROGRAM NAME: the path of a copy of PROGRAM named NAME.
copied() {
    cp "$1" "$disk/bin/$2"
    echo "$disk/bin/$2"
}
for kind in "${builds[@]}"; do
    program[$kind]=$(copied "${program[$kind]}" "$kind-tavelix-index")
    checker[$kind]=$(copied "${checker[$kind]}" "$kind-tavelix-index-check")
    floor[$kind]=$(copied "${floor[$kind]}" "$kind-plain_copy")
    limit[$kind]=$(copied "${limit[$kind]}" "$kind-limit")
done
places=(disk)
declare -A work=([disk]=$disk)
if [[ $(stat -f -c %T "$tmpfs_root" 2> /dev/null) == tmpfs ]]; then
    work[tmpfs]=$(mktemp -d "$tmpfs_root/compare.XXXXXX")
    places+=(tmpfs)
else
    echo "compare.sh: $tmpfs_root is no tmpfs folder; the tmpfs rows are left out" >&2
fi
trap 'rm -rf "${work[@]}"' EXIT

for place in "${places[@]}"; do
    "$build/bench/bench_index" --write-inputs="${work[$place]}"
    for input in "${inputs[@]}" book; do
        mkdir "${work[$place]}/$input"
        mv "${work[$place]}/$input.ind" "${work[$place]}/$input/masth.ind"
    done
done
# A limit that wrote other bytes would be the limit of another job.
indexes=()
for input in "${inputs[@]}" book; do
    indexes+=("$disk/$input/masth.ind")
done
for kind in "${builds[@]}"; do
    "$source_dir/bench/check_limit.sh" "${program[$kind]}" "${limit[$kind]}" "${indexes[@]}" > /dev/null
done
# A huge index whose first 900 records are the typical ones: reading stops
# when the table is full, so it should cost the same.
mkdir "$disk/big"
{
    cat "$disk/typical/masth.ind"
    yes '!filler entry never read!1' | head -c $((big_megabytes * 1000 * 1000)) || true
} > "$disk/big/masth.ind"

# calls_of FOLDER SCRIPT...: CALLS calls of paired_runs, pinned to CORE,
# of the shell scripts in FOLDER (a script may end in " STATUS", the status
# it must end with); prints each call's lines (milliseconds, then the
# ratios to each script), a blank line after each call.
calls_of() {
    local folder=$1 arguments=()
    shift
    for script in "$@"; do
        if [[ $script =~ ^(.*)\ ([0-9]+)$ ]]; then
            arguments+=(-- "$folder" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
        else
            arguments+=(-- "$folder" "$script")
        fi
    done
    for ((call = 0; call < calls; ++call)); do
        taskset -c "$core" "$paired_runs" "$pairs" "${arguments[@]}"
        echo
    done
}

# figures EXPRESSION...: reads what calls_of printed and prints, for each
# expression over ms[i] (the milliseconds of script i in one call) and
# r[i][j] (the ratio of script i to script j), the median of the calls and
# their range, as "1.234 (1.221–1.250)", each followed by "|".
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
    values = [eval(expression, {"ms": [c[0] for c in call], "r": [c[1:] for c in call]}) for call in calls]
    print(f"{statistics.median(values):.3f} ({min(values):.3f}–{max(values):.3f})", end="|")
print()
' "$@"
}

# faults FOLDER PROGRAM: the minor page faults of 5 runs, as "MEDIAN MIN MAX".
faults() {
    local readings=()
    for _ in 1 2 3 4 5; do
        readings+=("$(cd "$1" && /usr/bin/time -f %R "$2" 2>&1 > /dev/null | tail -1)")
    done
    python3 -c 'import statistics, sys; v = sorted(map(int, sys.argv[1:])); print(int(statistics.median(v)), v[0], v[-1])' \
        "${readings[@]}"
}

report=$disk/report.md
{
    for place in "${places[@]}"; do
        echo "Whole runs in a folder on the $place: the program's time, and its ratio to its limit, its floor,"
        echo "\`cat masth.ind > masth.sor\` and \`LC_ALL=C sort -f masth.ind > masth.sor\`, each paired:"
        echo
        echo "| input | build | tavelix-index (ms) | limit (ms) | / limit | / plain copy | / \`cat\` | / \`sort -f\` |"
        echo "|---|---|---|---|---|---|---|---|"
        for input in "${inputs[@]}"; do
            for kind in "${builds[@]}"; do
                IFS='|' read -r ms limit_ms to_limit to_floor to_cat to_sort < <(calls_of "${work[$place]}/$input" \
                    "exec ${limit[$kind]} > /dev/null" "exec ${program[$kind]} > /dev/null" \
                    "exec ${floor[$kind]} > /dev/null" "exec cat masth.ind > masth.sor" \
                    "LC_ALL=C exec sort -f masth.ind > masth.sor" |
                    figures 'ms[1]' 'ms[0]' 'r[1][0]' 'r[1][2]' 'r[1][3]' 'r[1][4]')
                echo "| $input | $kind | $ms | $limit_ms | $to_limit | $to_floor | $to_cat | $to_sort |"
            done
        done
        echo
    done

    echo "Minor page faults of one run (\`/usr/bin/time -f %R\`), the median of five with their range:"
    echo
    echo "| input | build | tavelix-index | limit | / limit |"
    echo "|---|---|---|---|---|"
    for input in "${inputs[@]}" big; do
        for kind in "${builds[@]}"; do
            read -r mine mine_low mine_high < <(faults "$disk/$input" "${program[$kind]}")
            read -r yardstick low high < <(faults "$disk/$input" "${limit[$kind]}")
            ratio=$(python3 -c "print(f'{$mine / $yardstick:.3f}')")
            echo "| $input | $kind | $mine ($mine_low–$mine_high) | $yardstick ($low–$high) | $ratio |"
        done
    done

    echo
    echo "| build | big (${big_megabytes} MB) against typical |"
    echo "|---|---|"
    for kind in "${builds[@]}"; do
        # The first of this pair is the typical run, in its own folder.
        big=$(for ((call = 0; call < calls; ++call)); do
            taskset -c "$core" "$paired_runs" "$pairs" -- "$disk/typical" "exec ${program[$kind]} > /dev/null" \
                -- "$disk/big" "exec ${program[$kind]} > /dev/null"
            echo
        done | figures 'r[1][0]')
        echo "| $kind | ${big%|} |"
    done

    place=${places[-1]}
    echo
    echo "The checker against the sorter of its build, paired, in a folder on the $place:"
    echo
    echo "| build | typical: check / sort | book: check / sort |"
    echo "|---|---|---|"
    for kind in "${builds[@]}"; do
        row="| $kind"
        for input in typical book; do
            # The checker ends with 1 where it warns.
            status=$(cd "${work[$place]}/$input" && { "${checker[$kind]}" > /dev/null 2>&1 && echo 0 || echo $?; })
            figure=$(calls_of "${work[$place]}/$input" "exec ${program[$kind]} > /dev/null" \
                "exec ${checker[$kind]} > /dev/null $status" | figures 'r[1][0]')
            row+=" | ${figure%|}"
        done
        echo "$row |"
    done
} | tee "$report"

# Each patch in bench/tricks/ takes one speed trick out of the program
# ("Kept:" in its header) or puts back one that was taken out ("Taken
# out:"). The program is built with it in a copy of the source, in both
# builds, and timed in the same pairs as the program itself and its limit,
# in the tmpfs folder where there is one: a trick's gain is the ratio to
# the limit without it less the ratio with it.
tricks_report=$disk/tricks.md
: > "$tricks_report"
place=${places[-1]}
for patch in "$source_dir"/bench/tricks/*.patch; do
    name=$(basename "$patch" .patch)
    copy=$disk/source-$name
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
    cmake -S "$copy" -B "$copy/build/dist" --no-warn-unused-cli "${dist_flags[@]}" > /dev/null
    cmake --build "$copy/build/dist" --target tavelix-index > /dev/null
    declare -A variant=([static]=$(copied "$copy/build/bench/tavelix-index" "static-$name")
        [distribution]=$(copied "$copy/build/dist/tavelix-index" "distribution-$name"))
    row="| $name | $state"
    for kind in "${builds[@]}"; do
        for input in "${inputs[@]}"; do
            if ((kept)); then gain='r[2][0] - r[1][0]'; else gain='r[1][0] - r[2][0]'; fi
            figure=$(calls=$trick_calls calls_of "${work[$place]}/$input" "exec ${limit[$kind]} > /dev/null" \
                "exec ${program[$kind]} > /dev/null" "exec ${variant[$kind]} > /dev/null" | figures "$gain")
            row+=" | ${figure%|}"
        done
    done
    # A gain counts where it is at least 0.01 of the limit and the lowest of
    # its calls is above 0, a loss where it is at most -0.01 and the highest
    # is below 0. A kept trick with no gain that counts, in either build,
    # goes; one taken out comes back where a gain counts and no loss does.
    verdict=$(python3 -c '
import re, sys
figures = [(float(m[0]), float(m[1]), float(m[2]))
           for m in re.findall(r"(-?[0-9.]+) \((-?[0-9.]+)–(-?[0-9.]+)\)", sys.argv[1])]
gains = any(median >= 0.01 and low > 0 for median, low, high in figures)
losses = any(median <= -0.01 and high < 0 for median, low, high in figures)
if sys.argv[2] == "1":
    print("stays" if gains else "goes")
else:
    print("comes back" if gains and not losses else "stays out")
' "$row" "$kept")
    echo "$row | $verdict |" >> "$tricks_report"
    rm -rf "$copy"
done
if ((tricks)); then
    {
        echo
        echo "Gain of each speed trick, in the ratio to the limit (the ratio without it less the ratio with it),"
        echo "in a folder on the $place:"
        echo
        echo "| trick | now | static typical | static worst | static dense | distribution typical" \
            "| distribution worst | distribution dense | by its gain |"
        echo "|---|---|---|---|---|---|---|---|---|"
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
