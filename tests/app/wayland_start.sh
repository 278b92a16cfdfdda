#!/usr/bin/env bash
# Vantrel as a native Wayland client: under a headless weston of its own the
# real program maps its window (the compositor lists a toplevel of its
# process with its caption and the app_id its desktop entry is named by),
# answers a command on 33333 byte for byte, and ends on the SIGTERM a
# session sends at logout, freeing the port.
set -u
program=$1
qt_plugins=$2
app_id=$3

for tool in weston weston-debug ss od dd; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
if ! ls "$qt_plugins"/platforms/libqwayland-*.so >/dev/null 2>&1; then
    echo "SKIP: Qt's Wayland platform plugin is not in $qt_plugins/platforms (package qt6-wayland)"
    exit 77
fi

work=$(mktemp -d)
artifacts=$PWD/wayland-artifacts
mkdir -p "$artifacts"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    cp "$work"/*.log "$artifacts"/ 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Nothing of a desktop session this runs in may leak in: a runtime
# directory of our own, no display, no session bus.
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORMTHEME
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY=wayland-vantrel
# In the sanitizer stage: the graphics drivers Qt's Wayland plugin loads have
# no frame pointers, and only the slow unwinder reaches the frames that the
# leak suppressions name.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
fi

# Weston 12 renamed the backend and renderer switches; the pixman renderer
# is only wanted for the screenshot. Take the first way that starts.
started=""
for switches in "--backend=headless --renderer=pixman" "--backend=headless-backend.so --use-pixman" \
                "--backend=headless-backend.so"; do
    # --debug opens the compositor's debug streams, where its scene graph is read.
    # shellcheck disable=SC2086
    weston $switches --socket="$WAYLAND_DISPLAY" --idle-time=0 --debug \
        --width=1280 --height=800 --log="$work/weston.log" >/dev/null 2>&1 &
    weston=$!
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break
        kill -0 "$weston" 2>/dev/null || break
        sleep 0.1
    done
    if [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && kill -0 "$weston" 2>/dev/null; then
        pids+=($weston)
        started=$switches
        break
    fi
    kill "$weston" 2>/dev/null
    wait "$weston" 2>/dev/null
    rm -f "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY.lock"
done
[ -n "$started" ] || fail "weston did not start headless: $(cat "$work/weston.log")"
echo "$(weston --version) runs with $started"

ss -Huln 'sport = :33333' | grep -q . && fail "port 33333 is taken before the start"

QT_QPA_PLATFORM=wayland QT_LOGGING_RULES='qt.qpa.wayland=true' \
    "$program" >"$work/vantrel.log" 2>&1 &
vantrel=$!
pids+=($vantrel)

# The compositor's own view: a toplevel of this process with the window's
# caption, placed on the output. The shell lists a view only once the
# surface is mapped, that is, once the program has committed a drawn buffer.
mapped=""
for _ in $(seq 100); do
    kill -0 "$vantrel" 2>/dev/null || fail "Vantrel ended at start: $(cat "$work/vantrel.log")"
    timeout 5 weston-debug scene-graph >"$work/scene-graph.log" 2>/dev/null
    mapped=$(grep -A6 "role xdg_toplevel, PID $vantrel," "$work/scene-graph.log")
    if grep -q "top-level window 'Vantrel - V[0-9.]*'" <<<"$mapped" \
            && grep -q -E 'position: \(-?[0-9]+, -?[0-9]+\) -> \(-?[0-9]+, -?[0-9]+\)' <<<"$mapped"; then
        break
    fi
    mapped=""
    sleep 0.2
done
[ -n "$mapped" ] || fail "no mapped toplevel of Vantrel in weston's scene graph: $(cat "$work/scene-graph.log")"
echo "weston shows: $(head -n 2 <<<"$mapped" | sed 's/^[[:space:]]*//' | tr '\n' ' ')"
# The desktop shell finds the window's desktop entry, and so its name and
# icon, by the app_id alone.
grep -q -F "' of $app_id, " <<<"$mapped" ||
    fail "the toplevel's app_id is not $app_id, the name of the desktop entry: $(head -n 1 <<<"$mapped")"
# The program took the Wayland path, not some other platform.
grep -q "qt.qpa.wayland" "$work/vantrel.log" || fail "Vantrel did not log as a Wayland client"

# A screenshot for people to look at; the checks above do not depend on it.
(cd "$artifacts" && rm -f wayland-screenshot-*.png && timeout 10 weston-screenshooter >/dev/null 2>&1)

# One command from a loopback socket of our own: {05}xyz must come back as
# exactly {FF}ACK from port 33333.
for _ in $(seq 100); do
    ss -Huln 'sport = :33333' | grep -q . && break
    sleep 0.1
done
exec 3<>/dev/udp/127.0.0.1/33333 || fail "cannot open a loopback UDP socket"
printf '{\x05}xyz' >&3
reply=$(timeout 5 dd bs=65536 count=1 status=none <&3 | od -An -tx1 | tr -s ' \n' ' ')
exec 3>&-
[ "$reply" = " 7b ff 7d 41 43 4b " ] || fail "reply to {05}xyz was [${reply}], expected [ 7b ff 7d 41 43 4b ]"
echo "reply to {05}xyz: {FF}ACK"

# The session ends the program as a close request: exit 0 and the port free.
kill -TERM "$vantrel"
for _ in $(seq 100); do kill -0 "$vantrel" 2>/dev/null || break; sleep 0.1; done
kill -0 "$vantrel" 2>/dev/null && fail "Vantrel still runs 10 s after SIGTERM"
status=0
wait "$vantrel" || status=$?
[ "$status" -eq 0 ] || fail "Vantrel ended with status $status after SIGTERM, expected 0"
for _ in $(seq 50); do ss -Huln 'sport = :33333' | grep -q . || break; sleep 0.1; done
ss -Huln 'sport = :33333' | grep -q . && fail "port 33333 still taken after Vantrel ended"
echo "PASS: Vantrel ran as a Wayland client, answered on 33333 and ended"
