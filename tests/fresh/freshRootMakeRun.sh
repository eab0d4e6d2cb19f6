#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first command on a fresh Debian 12: a minimal root
# (debootstrap --variant=minbase bookworm, plus make, which the README asks a
# machine to have), the commit of this tree cloned into it, and `make run`
# inside with nothing else installed. It passes when the run ends with
# quillon-run's passing summary against the simulated module.
#
#   freshRootMakeRun.sh SOURCE_TREE CACHE_DIR
#
# The root comes from the machine's configured apt source and is kept as a
# tarball in CACHE_DIR, so that a second run costs only `make run` itself.
# Everything runs in a mount namespace of its own: the mounts the root needs
# (/proc, /dev, /dev/pts) are never seen outside it, are taken down by a trap
# on every path, and go with the namespace whatever ends it. Needs root
# (exit 77, skipped, otherwise).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: freshRootMakeRun.sh SOURCE_TREE CACHE_DIR" >&2
    exit 2
fi
src=$(cd "$1" && pwd)
cache=$(mkdir -p "$2" && cd "$2" && pwd)
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "freshRootMakeRun.sh: skipped: debootstrap and chroot need root" >&2
    exit 77
fi
for tool in debootstrap unshare setpriv chroot git tar flock; do
    command -v "$tool" >/dev/null || { echo "freshRootMakeRun.sh: $tool not found (scripts/deps.sh test)" >&2; exit 1; }
done

# The machine's Debian archive for the suite: the first URI of the deb822
# stanza (or the sources.list line) that serves it.
mirror_of() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '
            /^[ \t]*$/ { if (ok && uri != "" && deb) { print uri; exit } ok = 0; uri = ""; deb = 0; next }
            tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
            END { if (ok && uri != "" && deb) print uri }' "$f" | head -n 1
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -E 's/\[[^]]*\]//' "$f" | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
    done
}
mirror=$(mirror_of | head -n 1)
if [ -z "$mirror" ]; then
    echo "freshRootMakeRun.sh: no apt source of this machine serves $suite (/etc/apt/sources.list.d/*.sources, /etc/apt/sources.list)" >&2
    exit 1
fi

commit=$(git -C "$src" rev-parse HEAD)
# The cache is kept per archive: another source makes another root.
key=$(printf '%s %s minbase make' "$mirror" "$suite" | sha1sum | cut -c1-12)
tarball="$cache/$suite-minbase-$key.tar"
# A root a run killed outright (no trap ran) is left behind: one whose lock
# nobody holds goes now. Its mounts were never seen here.
for stale in "$cache"/root.*; do
    [ -d "$stale" ] || continue
    if flock -n "$stale/lock" true 2>/dev/null; then rm -rf "$stale"; fi
done
work=$(mktemp -d "$cache/root.XXXXXX")
exec 9>"$work/lock"
flock 9
root="$work/root"
log="$work/make-run.log"

cleanup() {
    local status=$?
    # The namespace's mounts are gone with it; nothing of the host's /dev or
    # /proc is under the root here, so the folder goes as plain files.
    # unshare passes no signal on to its namespace; killed, it takes the
    # namespace's processes with it (--kill-child), and their mounts.
    if [ -n "${ns_pid:-}" ] && kill -0 "$ns_pid" 2>/dev/null; then
        kill -KILL "$ns_pid" 2>/dev/null || true
        wait "$ns_pid" 2>/dev/null || true
    fi
    if findmnt -rn -o TARGET | grep -qF "$root"; then
        echo "freshRootMakeRun.sh: mounts under $root are still there; $work is left in place" >&2
        status=1
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$root"
started=$(date +%s)
if [ -f "$tarball" ]; then
    tar -C "$root" --numeric-owner -xpf "$tarball"
    echo "Root from $tarball"
else
    echo "Making a $suite minbase root from $mirror (debootstrap, a few minutes) ..."
    # debootstrap mounts /proc and /sys in the root while it works: in a
    # namespace of its own, they cannot outlive it.
    if ! setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --kill-child \
        debootstrap --variant=minbase --include=make "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
        tail -n 30 "$work/debootstrap.log" >&2
        echo "freshRootMakeRun.sh: debootstrap failed (log above)" >&2
        exit 1
    fi
    rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*
    tar -C "$root" --numeric-owner -cpf "$tarball.tmp" .
    mv "$tarball.tmp" "$tarball"
    echo "Root made in $(($(date +%s) - started)) s and kept in $tarball"
fi

# The machine's apt sources, and whether it checks the archive's dates, are
# the root's (nothing else of the machine's configuration goes in).
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' >"$root/etc/apt/apt.conf.d/99machine" || true
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The commit, as a user clones it (the root has no git: it is cloned from here).
git clone -q --no-hardlinks "$src" "$root/root/quillon"
git -C "$root/root/quillon" -c advice.detachedHead=false checkout -q "$commit"

# Inside: the mounts a Debian system has, taken down by the trap however
# make ends; the namespace takes them in any case. The build is niced: the
# suites beside it have time-outs to keep.
inner='
set -u
root=$1
umount_all() { umount -R "$root/dev" 2>/dev/null; umount "$root/proc" 2>/dev/null; }
trap umount_all EXIT
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
nice -n 10 chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 /bin/sh -c "cd /root/quillon && make run"
'
echo "make run in a fresh $suite root (commit $commit) ..."
run_started=$(date +%s)
set +e
# The namespace ends with this script, even when it is killed outright.
setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --kill-child \
    bash -c "$inner" inner "$root" </dev/null >"$log" 2>&1 &
ns_pid=$!
wait "$ns_pid"
status=$?
ns_pid=
set -e
echo "make run: exit status $status after $(($(date +%s) - run_started)) s"

# The runner's summary is the end of the run: five cycles, no timeout, a
# passing verdict, against the simulated module on COM1.
tail -n 25 "$log"
fail=0
grep -q '^Simulated Orvan-LK420 on COM1' "$log" || { echo "FAIL: the simulated module did not start" >&2; fail=1; }
grep -q '^cycles: 5$' "$log" || { echo "FAIL: no summary of five cycles" >&2; fail=1; }
grep -q '^timeouts: 0$' "$log" || { echo "FAIL: the summary has timeouts" >&2; fail=1; }
[ "$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)" = "verdict: passed" ] ||
    { echo "FAIL: the run does not end with 'verdict: passed'" >&2; fail=1; }
[ "$status" -eq 0 ] || { echo "FAIL: make run exited with status $status" >&2; fail=1; }
if [ "$fail" -ne 0 ]; then
    echo "--- make run (start of its log)" >&2
    head -n 60 "$log" >&2
    exit 1
fi
echo "PASS: make run on a fresh $suite root in $(($(date +%s) - run_started)) s"
