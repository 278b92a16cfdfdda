#!/usr/bin/env bash
# Runs a test program where no name can be looked up: in a network namespace
# of its own (loopback only) and a mount namespace of its own, with a
# resolv.conf naming 127.0.0.1, where nothing listens, a hosts file holding
# only localhost, and the C library asked to use just those two. The program
# sees VANTREL_NO_RESOLVER=1 and looks names up only then.
#   no-resolver.sh PROGRAM [ARGUMENT...]
# Exits 77 (skipped) when the namespaces cannot be made.
set -u

if [ "${VANTREL_NO_RESOLVER:-}" != inside ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--user --map-root-user)
    if ! unshare "${as_root[@]}" --net --mount true 2>/dev/null; then
        echo "SKIPPED: no network and mount namespace of its own (unshare --net --mount failed)"
        exit 77
    fi
    VANTREL_NO_RESOLVER=inside exec unshare "${as_root[@]}" --net --mount -- "$0" "$@"
fi

fail() { echo "no-resolver.sh: $*"; exit 1; }
# The namespace's own copy: binding over it changes nothing outside.
mount --make-rprivate / || fail "cannot make the mounts private"
ip link set lo up 2>/dev/null || true
work=$(mktemp -d) || fail "no folder for the files"
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
printf '127.0.0.1\tlocalhost\n' >"$work/hosts"
printf 'hosts: files dns\n' >"$work/nsswitch.conf"
for file in resolv.conf hosts nsswitch.conf; do
    target=$(readlink -f "/etc/$file")
    [ -f "$target" ] || fail "/etc/$file is no file to bind over"
    mount --bind "$work/$file" "$target" || fail "cannot bind over /etc/$file"
done
# A name service cache would answer from outside the namespace.
for cache in /run/nscd /var/run/nscd; do
    [ -d "$cache" ] && mount -t tmpfs none "$cache"
done
export VANTREL_NO_RESOLVER=1
"$@"
code=$?
rm -rf "$work"
exit "$code"
