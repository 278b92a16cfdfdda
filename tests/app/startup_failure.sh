#!/usr/bin/env bash
# A copy that cannot take port 33333 says why, in its "Application Error" box
# (and on standard error, which the test reads): the program that holds the
# port, named with its process id, or the permission the system denies. It
# shows no main window and exits 1 once the box is dismissed.
#   startup_failure.sh in-use|denied VANTREL BOARD
# in-use: the simulator, started by the test, holds the port.
# denied: an unprivileged user, with ports up to 40000 kept for root in the
# test's network namespace (needs root).
# Each case runs in a network namespace of its own.
set -u
case=$1
program=$2
board=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

if [ "${VANTREL_OWN_NAMESPACE:-}" != 1 ]; then
    for tool in Xvfb xdotool unshare; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        [ "$case" = denied ] && skip "denied needs root: it sets a sysctl and changes user"
        as_root=(--user --map-root-user)
    fi
    unshare "${as_root[@]}" --net true 2>/dev/null || skip "no network namespace of its own"
    VANTREL_OWN_NAMESPACE=1 exec unshare "${as_root[@]}" --net -- "$0" "$@"
fi

ip link set lo up 2>/dev/null || true
work=$(mktemp -d)
chmod 755 "$work"
pids=()
stage_reports=""
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    # The sanitizer's reports of the unprivileged run join the stage's own.
    if [ -n "$stage_reports" ]; then
        for report in "$work"/reports/*; do
            [ -e "$report" ] && cp "$report" "$stage_reports.nobody.${report##*.}"
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

run_as=()
case $case in
in-use)
    "$board" --bind 0.0.0.0 --port 33333 >"$work/board.log" 2>&1 &
    holder=$!
    pids+=("$holder")
    for _ in $(seq 100); do
        ss -Huln 'sport = :33333' | grep -q . && break
        sleep 0.1
    done
    kill -0 "$holder" 2>/dev/null || fail "the simulator did not start: $(cat "$work/board.log")"
    reason="UDP port 33333 is in use by another program: vantrel-board (process $holder)."
    ;;
denied)
    # The kernel keeps the privileged ports below the ephemeral range: move
    # that up first, in this namespace only.
    sysctl -q -w net.ipv4.ip_local_port_range="50000 60999" \
        && sysctl -q -w net.ipv4.ip_unprivileged_port_start=40000 \
        || skip "cannot keep ports for root in the namespace"
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work")
    # A copy that user may reach: the build may sit in root's own folder.
    cp "$program" "$work/Vantrel"
    chmod 755 "$work/Vantrel"
    program=$work/Vantrel
    # In the sanitizer stage its reports go where that user may write them.
    if [[ "${ASAN_OPTIONS:-}" =~ (^|:)log_path=([^:]*) ]]; then
        stage_reports=${BASH_REMATCH[2]}
        mkdir -m 1777 "$work/reports"
        run_as+=("ASAN_OPTIONS=${ASAN_OPTIONS/log_path=$stage_reports/log_path=$work/reports/asan}")
    fi
    # ... and reads its leak suppressions from a copy that user may read.
    if [[ "${LSAN_OPTIONS:-}" =~ (^|:)suppressions=([^:]*) ]]; then
        cp "${BASH_REMATCH[2]}" "$work/lsan.supp"
        chmod 644 "$work/lsan.supp"
        run_as+=("LSAN_OPTIONS=${LSAN_OPTIONS/suppressions=${BASH_REMATCH[2]}/suppressions=$work/lsan.supp}")
    fi
    reason="The system does not let this program use UDP port 33333 (permission denied)."
    ;;
*)
    fail "no case $case"
    ;;
esac

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

"${run_as[@]}" env QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
copy=$!
pids+=("$copy")

box=$(timeout 20 xdotool search --sync --name '^Application Error$' | head -n 1)
[ -n "$box" ] || fail "no Application Error box: $(cat "$work/program.log")"
if xdotool search --name '^Vantrel - V' >/dev/null 2>&1; then
    fail "the program showed its main window"
fi
expected="Vantrel: Could not bind socket. Address and port are already in use. $reason"
grep -qxF "$expected" "$work/program.log" \
    || fail "the reason is not \"$reason\": $(cat "$work/program.log")"
xdotool windowfocus --sync "$box" key Return

for _ in $(seq 100); do kill -0 "$copy" 2>/dev/null || break; sleep 0.1; done
kill -0 "$copy" 2>/dev/null && fail "still running after the box was dismissed"
wait "$copy"
code=$?
[ "$code" -eq 1 ] || fail "exited with $code, expected 1"
echo "PASS: $case: \"$reason\", exit code 1"
