#!/usr/bin/env bash
# The real Vantrel window against vantrel-board, with the program's own
# default addresses, on a test network that exists only for this run:
#
#   namespace "board"  192.168.1.200/24 --veth-- 192.168.1.10/24  namespace "tool"
#                                                 (default route: the veth)
#
# Nothing else is reachable from either namespace, so 192.168.1.200 and
# 255.255.255.255 reach the simulator only. Vantrel runs as an X11 window
# under an Xvfb of its own and is driven with mouse clicks and key presses.
#
#   run-e2e.sh VANTREL VANTREL-BOARD SEND-CLOSE-REQUEST ARTIFACT-DIR
#
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the
# machine cannot build the test network or lacks a tool.
set -uo pipefail

readonly Skip=77
readonly Title='Vantrel - V1.11'
readonly TitlePattern='^Vantrel - V1\.11$'
readonly BoardIp=192.168.1.200
readonly ToolIp=192.168.1.10
readonly Tab=$'\t'

vantrel=${1:?VANTREL}
board=${2:?VANTREL-BOARD}
close_helper=${3:?SEND-CLOSE-REQUEST}
artifacts=${4:?ARTIFACT-DIR}

started=$(date +%s)
board_ns="vantrel-e2e-board-$$"
tool_ns="vantrel-e2e-tool-$$"
board_if="vbrd$$"
tool_if="vtool$$"
work=$(mktemp -d)
namespaces=()

say() { echo "e2e: $*"; }
skip() { say "SKIPPED: $*"; exit "$Skip"; }
fail() {
    local log
    say "FAILED: $*"
    for log in "$artifacts"/*.log; do
        [ -s "$log" ] || continue
        say "--- last lines of $log"
        tail -n 5 "$log"
    done
    say "artifacts (screenshots, program output) are in $artifacts"
    exit 1
}

# signal_namespace_processes SIGNAL: every process in the test namespaces.
signal_namespace_processes() {
    local ns pids
    for ns in "${namespaces[@]}"; do
        mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null)
        [ "${#pids[@]}" -gt 0 ] && kill "-$1" "${pids[@]}" 2>/dev/null
    done
}

cleanup() {
    local ns
    [ -n "${watchdog:-}" ] && kill "$watchdog" 2>/dev/null
    # Everything in the namespaces was started by this script.
    signal_namespace_processes TERM
    sleep 0.3
    signal_namespace_processes KILL
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null || say "could not delete namespace $ns"
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- what the run needs --------------------------------------------------------

[ "$(id -u)" -eq 0 ] || skip "not root: creating network namespaces needs root (run as root, as CI does)"
command -v ip >/dev/null || skip "'ip' (iproute2) is missing"
for program in Xvfb xdotool xclip import convert ss timeout md5sum; do
    command -v "$program" >/dev/null || skip "'$program' is missing; tools/debian-packages.txt lists the packages"
done
[ -x "$close_helper" ] || skip "send-close-request was not built (libx11-dev missing at configure time)"
[ -x "$vantrel" ] || fail "no program at $vantrel"
[ -x "$board" ] || fail "no program at $board"
mkdir -p "$artifacts" || fail "cannot create $artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log

# Every wait below is bounded; this bounds their sum, below ctest's time-out,
# so the clean-up above still runs when something hangs.
(
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep 240 &
    sleeper=$!
    wait "$sleeper" && say "FAILED: the run took longer than 240s" && kill -TERM $$
) &
watchdog=$!

# --- the test network, before anything else starts -----------------------------

ip netns add "$board_ns" 2>"$work/netns.err" || skip "cannot create network namespaces: $(cat "$work/netns.err")"
namespaces+=("$board_ns")
ip netns add "$tool_ns" 2>"$work/netns.err" || skip "cannot create network namespaces: $(cat "$work/netns.err")"
namespaces+=("$tool_ns")
for ns in "$board_ns" "$tool_ns"; do
    ip netns list | grep -qw -- "$ns" || skip "namespace $ns does not show after creating it"
done
ip link add "$board_if" netns "$board_ns" type veth peer name "$tool_if" netns "$tool_ns" \
    2>"$work/veth.err" || skip "cannot create a veth pair: $(cat "$work/veth.err")"
ip -n "$board_ns" addr add "$BoardIp/24" dev "$board_if" || fail "cannot address $board_if"
ip -n "$tool_ns" addr add "$ToolIp/24" dev "$tool_if" || fail "cannot address $tool_if"
for ns in "$board_ns" "$tool_ns"; do
    ip -n "$ns" link set lo up || fail "cannot bring up lo in $ns"
done
ip -n "$board_ns" link set "$board_if" up || fail "cannot bring up $board_if"
ip -n "$tool_ns" link set "$tool_if" up || fail "cannot bring up $tool_if"
# 255.255.255.255 needs a route to leave by; this one leads to the board only.
ip -n "$tool_ns" route add default dev "$tool_if" || fail "cannot add the default route"

# Each namespace holds its loopback and its end of the pair, nothing else.
for pair in "$board_ns:$board_if" "$tool_ns:$tool_if"; do
    ns=${pair%%:*}
    links=$(ip -n "$ns" -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort | tr '\n' ' ')
    expected=$(printf '%s\n' lo "${pair#*:}" | sort | tr '\n' ' ')
    [ "$links" = "$expected" ] || fail "namespace $ns holds links '$links', expected '$expected'"
done
ip -n "$tool_ns" -4 addr show dev "$tool_if" | grep -q "inet $ToolIp/24" || fail "$ToolIp missing in $tool_ns"
ip -n "$board_ns" -4 addr show dev "$board_if" | grep -q "inet $BoardIp/24" || fail "$BoardIp missing in $board_ns"
for ns in "$board_ns" "$tool_ns"; do
    ip netns exec "$ns" true 2>"$work/exec.err" \
        || skip "cannot run programs in namespace $ns: $(cat "$work/exec.err")"
done
say "test network up: $board_ns ($BoardIp) <-> $tool_ns ($ToolIp)"

# The X tools use no network; they stay in the host's namespace with Xvfb.
on_display() { DISPLAY="$display" "$@"; }

# Runs a program in the background; its exit code lands in $work/NAME.rc.
start_in() {
    local ns=$1 name=$2
    shift 2
    ( ip netns exec "$ns" "$@" >"$artifacts/$name.log" 2>&1; echo $? >"$work/$name.rc" ) &
}

# --- waiting, always bounded -----------------------------------------------------

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
    local limit=$1 what=$2 tries
    shift 2
    for ((tries = limit * 10; tries > 0; tries--)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "timed out after ${limit}s waiting for $what"
}

# expect_exit NAME SECONDS CODE: the program started as NAME ends with CODE.
expect_exit() {
    local name=$1 limit=$2 expected=$3 code
    wait_until "$limit" "$name to end" test -s "$work/$name.rc"
    code=$(cat "$work/$name.rc")
    [ "$code" = "$expected" ] || fail "$name ended with exit code $code, expected $expected; its output: $(cat "$artifacts/$name.log")"
}

# --- X display and window --------------------------------------------------------

# Xvfb stays in the host's namespace, where it sees every other X server and
# so picks a display number that is really free. Vantrel, in its namespace,
# reaches it through the socket file in /tmp/.X11-unix.
display=
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp \
    >"$artifacts/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
wait_until 15 "Xvfb to report its display" grep -q '[0-9]' "$work/display"
display=":$(tr -dc '0-9' <"$work/display")"
say "Xvfb on display $display"

window_id() {
    on_display timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

# Screenshot of one window, or of the whole screen for "root".
shot() {
    on_display import -window "$1" "$artifacts/$2.png" || fail "cannot take screenshot $2"
}

# Fingerprint of a rectangle of the window (WxH+X+Y, window coordinates).
pixels() {
    on_display import -window "$wid" png:- | convert png:- -crop "$1" +repage rgb:- | md5sum | cut -d' ' -f1
}

pixels_are() {
    [ "$(pixels "$1")" = "$2" ]
}

pixels_are_not() {
    [ "$(pixels "$1")" != "$2" ]
}

# Control places in window coordinates, from src/ui/tform1.ui: the scroll
# area's content starts at the window's 0,0; a group box child is offset by
# its group box (GroupBox3 8,8; GroupBox1 inside it 296,8; GroupBox4 8,344;
# BoardStatus 760,8).
readonly SendUdp="53 76"
readonly CommandField="116 58"
readonly ParameterField="192 106"
readonly DestinationField="368 66"
readonly BroadcastBox="328 96"
readonly ToBoardLog="116 246"
readonly FromBoardLog="484 246"
readonly BoardCommandLog="116 478"
readonly ToBoardReplyLog="484 478"
readonly ToggleButton="877 36"
readonly LedIndicator="17x17+768+32"

click() {
    local x y
    read -r x y <<<"$1"
    on_display xdotool mousemove --window "$wid" "$x" "$y" click 1 || fail "xdotool cannot click at $1"
}

# The text of the field or log at PLACE, copied as a person would: click,
# select all, copy. Copying is retried until the text is as expected, since
# the clipboard changes hands only once the window has handled the keys.
copied_text_is() {
    local place=$1 expected=$2 tries
    # A second click on a log within the double-click time would clear it.
    sleep 0.5
    click "$place"
    for ((tries = 20; tries > 0; tries--)); do
        on_display xdotool key --clearmodifiers ctrl+a ctrl+c
        sleep 0.1
        copied=$(on_display timeout 2 xclip -o -selection clipboard 2>/dev/null)
        if [ "$copied" = "$expected" ]; then
            # Leave no selection behind for the screenshots.
            on_display xdotool key --clearmodifiers End
            return 0
        fi
    done
    return 1
}

expect_text() {
    local what=$1 place=$2 expected=$3
    copied_text_is "$place" "$expected" \
        || fail "$what shows '$copied', expected '$expected'"
}

type_into() {
    click "$1"
    on_display xdotool key --clearmodifiers ctrl+a || fail "xdotool cannot press keys"
    on_display xdotool type --delay 20 "$2" || fail "xdotool cannot type"
}

# --- the simulator -----------------------------------------------------------------

board_out="$artifacts/board.log"
( ip netns exec "$board_ns" "$board" --details >"$board_out" 2>"$artifacts/board-notes.log"
  echo $? >"$work/board.rc" ) &
wait_until 10 "the simulator to listen" grep -q "listening on 0.0.0.0:33334" "$artifacts/board-notes.log"

board_lines_after() {
    tail -n +$(($1 + 1)) "$board_out"
}

# expect_board_line MARK REGEX: a line printed after MARK lines matches REGEX.
expect_board_line() {
    wait_until 10 "the simulator to print /$2/" board_has_line "$1" "$2"
}

board_has_line() {
    board_lines_after "$1" | grep -Eq -- "$2"
}

board_mark() {
    wc -l <"$board_out"
}

# --- start -------------------------------------------------------------------------------

start_in "$tool_ns" vantrel env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$vantrel"
wid=$(window_id "$TitlePattern")
[ -n "$wid" ] || fail "no window titled '$Title' appeared"
on_display xdotool windowfocus --sync "$wid" || fail "cannot give the window the keyboard focus"
# Painted once two screenshots in a row agree.
last_look=
window_settled() {
    local look
    look=$(pixels 970x631+0+0)
    [ "$look" = "$last_look" ] && return 0
    last_look=$look
    return 1
}
wait_until 10 "the window to be painted" window_settled
led_off=$(pixels "$LedIndicator")
shot "$wid" 01-start
say "window $wid shown"

# --- 1. Send UDP with every default untouched --------------------------------------------

mark=$(board_mark)
click "$SendUdp"
expect_board_line "$mark" "^received $ToolIp:[0-9]+${Tab}<200> - Hi Quirnel${Tab}\(to $BoardIp:33334, 13 bytes: 7b c8 7d 48 69 20 51 75 69 72 6e 65 6c\)$"
port=$(board_lines_after "$mark" | sed -n "s/^received $ToolIp:\([0-9]*\)${Tab}<200>.*/\1/p" | head -n 1)
expect_board_line "$mark" "^sent $ToolIp:$port${Tab}<255> - ACK${Tab}"
[ "$(board_lines_after "$mark" | wc -l)" -eq 2 ] || fail "the simulator saw more than one datagram: $(board_lines_after "$mark")"
expect_text "Vantrel to WIZ200" "$ToBoardLog" "$BoardIp:33334${Tab}<200> - Hi Quirnel"
expect_text "UDP-Response from WIZ200" "$FromBoardLog" "$BoardIp:33334${Tab}<255> - ACK"
shot "$wid" 02-default-send
say "ok: defaults sent 7B C8 7D 'Hi Quirnel' to $BoardIp:33334; the ACK is shown"

# --- 2. Toggle twice ------------------------------------------------------------------

for state in ON OFF; do
    mark=$(board_mark)
    click "$ToggleButton"
    expect_board_line "$mark" "^received $ToolIp:[0-9]+${Tab}< 11> - $state${Tab}\(to $BoardIp:33334, "
    expect_board_line "$mark" "^sent $ToolIp:[0-9]+${Tab}< 11> - $state${Tab}"
    if [ "$state" = ON ]; then
        wait_until 5 "the LED indicator to light" pixels_are_not "$LedIndicator" "$led_off"
        led_on=$(pixels "$LedIndicator")
        shot "$wid" 03-led-on
    else
        wait_until 5 "the LED indicator to go dark" pixels_are "$LedIndicator" "$led_off"
    fi
done
expect_text "UDP-Response from WIZ200" "$FromBoardLog" \
    "$BoardIp:33334${Tab}<255> - ACK
$BoardIp:33334${Tab}< 11> - ON
$BoardIp:33334${Tab}< 11> - OFF"
say "ok: Toggle turned the LED indicator on, then off, following the board's replies"

# --- 3. Send as Broadcast -----------------------------------------------------------------

click "$BroadcastBox"
expect_text "Destination IP" "$DestinationField" "255.255.255.255"
type_into "$CommandField" 200
type_into "$ParameterField" "Hi all boards"
mark=$(board_mark)
click "$SendUdp"
expect_board_line "$mark" "^received $ToolIp:[0-9]+${Tab}<200> - Hi all boards${Tab}\(to 255\.255\.255\.255:33334, 16 bytes: "
expect_board_line "$mark" "^sent $ToolIp:[0-9]+${Tab}<255> - ACK${Tab}"
expect_text "Vantrel to WIZ200" "$ToBoardLog" \
    "$BoardIp:33334${Tab}<200> - Hi Quirnel
$BoardIp:33334${Tab}< 11> - ON
$BoardIp:33334${Tab}< 11> - OFF
255.255.255.255:33334${Tab}<200> - Hi all boards"
expect_text "UDP-Response from WIZ200" "$FromBoardLog" \
    "$BoardIp:33334${Tab}<255> - ACK
$BoardIp:33334${Tab}< 11> - ON
$BoardIp:33334${Tab}< 11> - OFF
$BoardIp:33334${Tab}<255> - ACK"
say "ok: the broadcast reached the board through 255.255.255.255 and its reply was accepted"

# --- 4. The board's own toggle request ---------------------------------------------------

start_in "$board_ns" board-toggle "$board" --port 0 --details --send-toggle "$ToolIp" \
    --reply-timeout 5000 --exit-when-done
expect_exit board-toggle 15 0
grep -Eq "^sent $ToolIp:33333${Tab}<  1> - ${Tab}" "$artifacts/board-toggle.log" \
    || fail "the board did not send its toggle request: $(cat "$artifacts/board-toggle.log")"
grep -Eq "^received $ToolIp:33333${Tab}< 11> - ON${Tab}" "$artifacts/board-toggle.log" \
    || fail "the board did not receive 11 \"ON\": $(cat "$artifacts/board-toggle.log")"
wait_until 5 "the LED indicator to light again" pixels_are "$LedIndicator" "$led_on"
expect_text "Vantrel from WIZ200" "$BoardCommandLog" "$BoardIp:33333${Tab}<  1> - "
expect_text "UDP-Response to WIZ200" "$ToBoardReplyLog" "$BoardIp:33333${Tab}< 11> - ON"
# Away from the controls, so the picture shows no hover highlight.
on_display xdotool mousemove 5 5
sleep 0.3
shot "$wid" 04-after-exchange
say "ok: the board's toggle request to $ToolIp:33333 lit the indicator; the board received 11 \"ON\""

# --- 5. A second copy -------------------------------------------------------------------

start_in "$tool_ns" vantrel-second env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$vantrel"
error_box=$(window_id '^Application Error$')
[ -n "$error_box" ] || fail "the second copy showed no 'Application Error' box"
shot root 05-second-copy
on_display xdotool windowfocus --sync "$error_box" key Return || fail "cannot dismiss the error box"
expect_exit vantrel-second 10 1
[ ! -s "$work/vantrel.rc" ] || fail "the first copy ended when the second started"
say "ok: a second copy showed 'Application Error' and ended with exit code 1"

# --- 6. Close request ---------------------------------------------------------------------

listening_on_33333() {
    [ -n "$(ip netns exec "$tool_ns" ss -Hlun 'sport = :33333')" ]
}
listening_on_33333 || fail "nothing listens on 33333 before the close"
on_display "$close_helper" "$wid" || fail "cannot send the close request"
expect_exit vantrel 10 0
listening_on_33333 && fail "port 33333 is still taken after Vantrel ended"
# A new copy can take the port again, and closes the same way.
start_in "$tool_ns" vantrel-again env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$vantrel"
wid=$(window_id "$TitlePattern")
[ -n "$wid" ] || fail "Vantrel did not start again after the close"
on_display "$close_helper" "$wid" || fail "cannot send the second close request"
expect_exit vantrel-again 10 0
say "ok: a close request ended Vantrel with exit code 0 and freed port 33333"

say "all checks passed in $(($(date +%s) - started))s; screenshots in $artifacts"
exit 0
