#!/usr/bin/env bash
# A second copy cannot take port 33333: it shows "Application Error" naming
# the first copy, shows no main window, and exits 1 once the box is dismissed.
set -u
program=$1

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The first copy holds the port; it needs no screen.
QT_QPA_PLATFORM=offscreen "$program" >"$work/first.log" 2>&1 &
pids+=($!)
first=$!
for _ in $(seq 100); do
    ss -Huln 'sport = :33333' | grep -q . && break
    sleep 0.1
done
ss -Huln 'sport = :33333' | grep -q . || fail "first copy does not listen on 33333"
# Make sure the port holder is the first copy, not a stranger.
kill -0 "$first" || fail "first copy ended: $(cat "$work/first.log")"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

QT_QPA_PLATFORM=xcb "$program" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)

box=$(timeout 20 xdotool search --sync --name '^Application Error$' | head -n 1)
[ -n "$box" ] || fail "no Application Error box: $(cat "$work/second.log")"
if xdotool search --name '^Vantrel - V' >/dev/null 2>&1; then
    fail "the second copy showed its main window"
fi
# The reason names the first copy, as the box's informative text does.
reason="UDP port 33333 is in use by another program: Vantrel (process $first)."
grep -qF "$reason" "$work/second.log" || fail "the reason is not \"$reason\": $(cat "$work/second.log")"
xdotool windowfocus --sync "$box" key Return

for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "second copy still running after the box was dismissed"
wait "$second"
code=$?
[ "$code" -eq 1 ] || fail "second copy exited with $code, expected 1"
kill -0 "$first" 2>/dev/null || fail "first copy died"
echo "PASS: second copy refused with exit code 1"
