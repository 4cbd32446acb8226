#!/usr/bin/env bash
# Follows the README's "Get the source" and "Set up" sections on a fresh
# Debian minbase system, as a newcomer would: the commands in those
# sections' code blocks run as a plain user, in a home folder of their own,
# and each command the text marks "as root: `...`" runs as root before the
# block it prepares, so that the distribution's next release cannot break
# them unseen. The source is a `git archive` of HEAD, made as the release
# tarball is.
#
#   tests/fresh_debian_build.sh [SUITE]     (from the top of the source tree; SUITE is trixie unless given)
#
# It needs root (debootstrap, chroot and the mounts inside it), debootstrap,
# and a Debian mirror in this machine's apt sources that serves SUITE;
# without one of them it says so in a line and does nothing else.
set -euo pipefail
suite=${1:-trixie}

fail() {
    echo "fresh Debian build: $*" >&2
    exit 1
}

left_out() {
    echo "== fresh Debian build left out: $*"
    exit 0
}

((EUID == 0)) || left_out "it needs root, for debootstrap and chroot"
command -v debootstrap > /dev/null || left_out "no debootstrap (Debian package debootstrap)"
command -v git > /dev/null || fail "needs git (Debian package git)"

# The mirror of the main archive that this machine's apt sources name.
mirror=
if command -v apt-get > /dev/null && [[ -r /etc/os-release ]]; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
    mirror=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Identifier: Packages' 'COMPONENT: main' |
        awk -v codename="$codename" '$1 == codename { print $2; exit }')
fi
[[ -n $mirror ]] || left_out "no Debian mirror in this machine's apt sources"
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
/usr/lib/apt/apt-helper download-file "${mirror%/}/dists/$suite/InRelease" "$probe" > /dev/null 2>&1 ||
    left_out "the mirror $mirror does not serve $suite"

version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
[[ -n $version ]] || fail "no VERSION in CMakeLists.txt"

# The README's commands: "root COMMAND" and "user COMMAND" lines, in the
# order they are to run. The prose after a code block says what the block
# needs, so its root commands come first.
commands=$(awk '
    /^## / { section = substr($0, 4); next }
    section != "Get the source" && section != "Set up" { next }
    /^```/ {
        if (inside) inside = 0; else { inside = 1; blocks++ }
        next
    }
    inside { block[blocks] = block[blocks] "user " $0 "\n"; next }
    { prose[blocks] = prose[blocks] " " $0 }
    END {
        for (i = 1; i <= blocks; i++) {
            text = prose[i]
            gsub(/[ \t]+/, " ", text)
            while (match(text, /as root: `[^`]+`/)) {
                print "root " substr(text, RSTART + 10, RLENGTH - 11)
                text = substr(text, RSTART + RLENGTH)
            }
            printf "%s", block[i]
        }
    }' README.md)
grep -q '^user cmake --workflow --preset test$' <<< "$commands" ||
    fail "the README's Set up section has no 'cmake --workflow --preset test'"

work=$(mktemp -d /var/tmp/fresh-debian.XXXXXX)
trap 'rm -f "$probe"; rm -rf --one-file-system "$work"' EXIT
root=$work/root
echo "== debootstrap --variant=minbase $suite from $mirror"
started=$SECONDS
debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap failed"
}
echo "== $suite installed in $((SECONDS - started)) s"

# Nobody answers apt-get's question, so the root commands take yes for it.
echo 'APT::Get::Assume-Yes "true";' > "$root/etc/apt/apt.conf.d/90assume-yes"
chroot "$root" useradd --create-home --shell /bin/bash newcomer
git archive --format=tar --prefix="tavelix-index-$version/" HEAD | gzip -n > "$root/home/newcomer/tavelix-index-$version.tar.gz"
chroot "$root" chown newcomer:newcomer "/home/newcomer/tavelix-index-$version.tar.gz"

# Each command runs in a shell of its own, as root or as the newcomer with a
# plain environment (but for the number of build jobs), from the folder the
# newcomer's last command ended in. The mounts belong to a mount namespace of
# this run alone and go with it.
echo /home/newcomer > "$root/tmp/folder"
chroot "$root" chown newcomer:newcomer /tmp/folder
run_commands() {
    local who command folder
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    while IFS= read -r line; do
        who=${line%% *} command=${line#* }
        [[ -n ${command// /} ]] || continue
        folder=$(< "$root/tmp/folder")
        echo "== as $who: $command"
        if [[ $who == root ]]; then
            chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
                /bin/bash -c "cd $folder && $command" < /dev/null > "$work/command.log" 2>&1 || {
                tail -n 40 "$work/command.log" >&2
                return 1
            }
        else
            chroot --userspec=newcomer:newcomer "$root" /usr/bin/env -i HOME=/home/newcomer USER=newcomer \
                PATH=/usr/local/bin:/usr/bin:/bin CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
                /bin/bash -c "cd $folder && $command && pwd > /tmp/folder" < /dev/null > "$work/command.log" 2>&1 || {
                tail -n 60 "$work/command.log" >&2
                return 1
            }
            # What the tests left out, and the verdict.
            grep -E 'tests passed|not run:' "$work/command.log" || true
        fi
    done <<< "$commands"
}
# In a chroot, "/" is no mount point that could be made private: there
# the mounts are left as they are, when none of them passes new mounts on.
private_mounts=(unshare --mount --propagation private)
if ! "${private_mounts[@]}" true 2> /dev/null; then
    ! grep -q ' shared:' /proc/self/mountinfo ||
        fail "cannot make the mounts of this run private (a chroot whose mounts are shared)"
    private_mounts=(unshare --mount --propagation unchanged)
fi
export root work commands
export -f run_commands
"${private_mounts[@]}" bash -c 'set -euo pipefail; run_commands' || fail "a command of the README failed"
echo "== the README's commands passed on a fresh $suite"
