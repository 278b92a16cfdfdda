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
missing=0
for file in resolv.conf hosts nsswitch.conf; do
    [ -f "$(readlink -f "/etc/$file")" ] || missing=1
done
if [ "$missing" -eq 0 ]; then
    for file in resolv.conf hosts nsswitch.conf; do
        mount --bind "$work/$file" "$(readlink -f "/etc/$file")" || fail "cannot bind over /etc/$file"
    done
else
    # A minimal system may have no hosts file (nothing to bind over, and
    # none may be made in the real /etc): a copy of /etc with the three goes
    # over it instead.
    mkdir "$work/etc" && cp -a /etc/. "$work/etc/" 2>/dev/null
    for file in resolv.conf hosts nsswitch.conf; do
        rm -f "$work/etc/$file" && cp "$work/$file" "$work/etc/$file" || fail "cannot put $file in the copy of /etc"
    done
    mount --bind "$work/etc" /etc || fail "cannot bind a copy over /etc"
fi
# A name service cache would answer from outside the namespace.
for cache in /run/nscd /var/run/nscd; do
    [ -d "$cache" ] && mount -t tmpfs none "$cache"
done
export VANTREL_NO_RESOLVER=1
"$@"
code=$?
umount /etc 2>/dev/null
rm -rf "$work"
exit "$code"
