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
# dumpcap records the tool's end of the link; at the end tshark decodes that
# capture with the Wireshark dissector and the test compares it with what was
# sent.
#
#   VANTREL_VERSION=$(tools/project-version) run-e2e.sh VANTREL VANTREL-BOARD SEND-CLOSE-REQUEST ARTIFACT-DIR DISSECTOR
#
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the
# machine cannot build the test network or lacks a tool.
set -uo pipefail

readonly Version=${VANTREL_VERSION:?set VANTREL_VERSION to the version of project()}
readonly Title="Vantrel - V$Version"
readonly TitlePattern="^Vantrel - V${Version//./\\.}\$"
readonly BoardIp=192.168.1.200
readonly ToolIp=192.168.1.10

vantrel=${1:?VANTREL}
board=${2:?VANTREL-BOARD}
close_helper=${3:?SEND-CLOSE-REQUEST}
artifacts=${4:?ARTIFACT-DIR}
dissector=${5:?DISSECTOR}

started=$(date +%s)
board_ns="vantrel-e2e-board-$$"
tool_ns="vantrel-e2e-tool-$$"
board_if="vbrd$$"
tool_if="vtool$$"
work=$(mktemp -d)
namespaces=()

say_as=e2e
# shellcheck source=tests/support/window-driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/window-driver.sh"
run_tshark=$(dirname "${BASH_SOURCE[0]}")/../wireshark/run-tshark

# shellcheck source=tests/e2e/namespaces.sh
source "$(dirname "${BASH_SOURCE[0]}")/namespaces.sh"

cleanup() {
    [ -n "${watchdog:-}" ] && kill "$watchdog" 2>/dev/null
    # Everything in the namespaces was started by this script.
    signal_namespace_processes TERM
    sleep 0.3
    signal_namespace_processes KILL
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    delete_namespaces
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- what the run needs --------------------------------------------------------

[ "$(id -u)" -eq 0 ] || skip "not root: creating network namespaces needs root (run as root, as CI does)"
command -v ip >/dev/null || skip "'ip' (iproute2) is missing"
for program in Xvfb xdotool xclip import convert ss timeout md5sum dumpcap tshark; do
    command -v "$program" >/dev/null || skip "'$program' is missing; tools/debian-packages.txt lists the packages"
done
[ -x "$close_helper" ] || skip "send-close-request was not built (libx11-dev missing at configure time)"
[ -x "$vantrel" ] || fail "no program at $vantrel"
[ -x "$board" ] || fail "no program at $board"
mkdir -p "$artifacts" || fail "cannot create $artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/*.pcapng

start_watchdog 240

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

# --- the capture, before any traffic --------------------------------------------

# Every UDP datagram of the run, the broken one last. dumpcap ends by itself
# after the last: stopped by a signal, it may drop what it has not yet read.
readonly CapturedDatagrams=11
capture="$artifacts/tool-link.pcapng"
start_in "$tool_ns" dumpcap dumpcap -q -c "$CapturedDatagrams" -i "$tool_if" -f udp -w "$capture"
wait_until 10 "dumpcap to capture on $tool_if" grep -q "^Capturing on" "$artifacts/dumpcap.log"
say "recording the traffic on $tool_if to $capture"

# --- X display and window --------------------------------------------------------

# Xvfb stays in the host's namespace, where it sees every other X server and
# so picks a display number that is really free. Vantrel, in its namespace,
# reaches it through the socket file in /tmp/.X11-unix.
display=
start_xvfb
say "Xvfb on display $display"

# --- the simulator -----------------------------------------------------------------

board_out="$artifacts/board.log"
( ip netns exec "$board_ns" "$board" --details >"$board_out" 2>"$artifacts/board-notes.log"
  echo $? >"$work/board.rc" ) &
wait_until 10 "the simulator to listen" grep -q "listening on 0.0.0.0:33334" "$artifacts/board-notes.log"

# --- start -------------------------------------------------------------------------------

start_in "$tool_ns" vantrel env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$vantrel"
wid=$(window_id "$TitlePattern")
[ -n "$wid" ] || fail "no window titled '$Title' appeared"
on_display xdotool windowfocus --sync "$wid" || fail "cannot give the window the keyboard focus"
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

# --- 7. The capture, decoded by the Wireshark dissector -----------------------------

mark=$(board_mark)
ip netns exec "$tool_ns" bash -c "printf '{ab}' >/dev/udp/$BoardIp/33334" || fail "cannot send the broken datagram"
expect_board_line "$mark" "^received $ToolIp:[0-9]+${Tab}.*4 bytes: 7b 61 62 7d\)$"
expect_exit dumpcap 10 0

# One row a datagram: addresses and ports, then the dissector's fields.
decoded=$("$run_tshark" -2 -X "lua_script:$dissector" -r "$capture" -T fields -E separator='|' \
    -e ip.src -e udp.srcport -e ip.dst -e udp.dstport -e vantrel.cmd -e vantrel.cmd_name \
    -e vantrel.text -e vantrel.led -e vantrel.request_in -e vantrel.response_in -e vantrel.time \
    -e _ws.expert.message 2>"$work/tshark.err") || fail "tshark cannot read the capture: $(cat "$work/tshark.err")"
printf '%s\n' "$decoded" >"$artifacts/tool-link.decoded"
# <port> stands for a port the system chose, <time> for a time under a second.
expected=(
    "$ToolIp|$port|$BoardIp|33334|200|default command|Hi Quirnel|||2||"
    "$BoardIp|33334|$ToolIp|$port|255|acknowledgement|ACK||1||<time>|"
    "$ToolIp|<port>|$BoardIp|33334|11|LED state|ON|ON||4||"
    "$BoardIp|33334|$ToolIp|<port>|11|LED state|ON|ON|3||<time>|"
    "$ToolIp|<port>|$BoardIp|33334|11|LED state|OFF|OFF||6||"
    "$BoardIp|33334|$ToolIp|<port>|11|LED state|OFF|OFF|5||<time>|"
    "$ToolIp|<port>|255.255.255.255|33334|200|default command|Hi all boards|||8||"
    "$BoardIp|33334|$ToolIp|<port>|255|acknowledgement|ACK||7||<time>|"
    "$BoardIp|<port>|$ToolIp|33333|1|toggle request||||10||"
    "$ToolIp|33333|$BoardIp|<port>|11|LED state|ON|ON|9||<time>|"
    "$ToolIp|<port>|$BoardIp|33334||||||||Not a command frame: byte 2 is 0x62, not '}'"
)
row_matches() {
    awk -F'|' -v want="$2" '
        BEGIN { fields = split(want, w, "|") }
        NF != fields { exit 1 }
        {
            for (i = 1; i <= fields; i++) {
                if (w[i] == "<port>") { if ($i !~ /^[0-9]+$/) exit 1 }
                else if (w[i] == "<time>") { if ($i !~ /^0\.[0-9]+$/ || length($i) != 11) exit 1 }
                else if ($i != w[i]) exit 1
            }
        }' <<<"$1"
}
[ "${#expected[@]}" -eq "$CapturedDatagrams" ] || fail "the test expects ${#expected[@]} datagrams but captures $CapturedDatagrams"
mapfile -t rows <<<"$decoded"
[ "${#rows[@]}" -eq "${#expected[@]}" ] ||
    fail "the capture holds ${#rows[@]} UDP datagrams, expected ${#expected[@]}: $decoded"
for i in "${!expected[@]}"; do
    row_matches "${rows[i]}" "${expected[i]}" ||
        fail "datagram $((i + 1)) decoded as '${rows[i]}', expected '${expected[i]}'"
done
say "ok: tshark decoded the ${#rows[@]} datagrams of the capture, both ways, the broadcast and the broken one, as sent"

say "all checks passed in $(($(date +%s) - started))s; screenshots in $artifacts"
exit 0
