#!/bin/sh
# Runs a test with folders that fail as disks do, in a mount namespace of its
# own, so nothing of the machine's mounts changes:
#   VANTREL_TEST_FULL_DIR      a 64 KiB tmpfs, soon full
#   VANTREL_TEST_WRITABLE_DIR  a folder, and VANTREL_TEST_READONLY_DIR the same
#                              folder mounted read-only (file modes do not stop root)
#   with-small-mounts.sh TEST [ARGUMENTS...]
# Exits 77 (skipped) where no mount namespace can be made.
test=${1:?TEST}
shift
if ! unshare --mount true 2>/dev/null; then
    echo "SKIP: cannot make a mount namespace for the disk-full and read-only folders (needs root and unshare from util-linux)"
    exit 77
fi
base=$(mktemp -d /tmp/vantrel-mounts.XXXXXX) || exit 1
trap 'rm -rf "$base"' EXIT
mkdir "$base/full" "$base/writable" "$base/readonly" || exit 1
rc=0
# The inner shell expands its own arguments.
# shellcheck disable=SC2016
unshare --mount --propagation private sh -c '
    base=$1
    shift
    if ! mount -t tmpfs -o size=64k vantrel-full "$base/full" ||
        ! mount --bind "$base/writable" "$base/readonly" ||
        ! mount -o remount,bind,ro "$base/readonly"; then
        echo "SKIP: cannot mount a small tmpfs or a read-only folder in the mount namespace"
        exit 77
    fi
    VANTREL_TEST_FULL_DIR=$base/full VANTREL_TEST_WRITABLE_DIR=$base/writable \
        VANTREL_TEST_READONLY_DIR=$base/readonly exec "$@"' with-small-mounts "$base" "$test" "$@" || rc=$?
exit $rc
