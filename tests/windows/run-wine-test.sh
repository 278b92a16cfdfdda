#!/usr/bin/env bash
# Vantrel for Windows as a user gets it: the zip unzipped into a fresh folder
# and run under Wine, with a private WINEPREFIX, on an Xvfb of its own, driven
# with mouse clicks and key presses. Everything it sends goes to 127.0.0.1:
# the destination is set before the first send.
#
#   run-wine-test.sh ZIP VANTREL-BOARD SEND-CLOSE-REQUEST ARTIFACT-DIR
#
# VANTREL-BOARD is the native simulator, the board on the far side of the
# sends; the zip's own vantrel-board.exe plays the board's toggle request.
# Binds UDP port 33333 on the host: run one at a time (ctest's port33333
# lock, or flock /tmp/vantrel-port33333.lock).
# Exits 0 when every check passed, 1 when one failed, 77 when a tool is missing.
set -uo pipefail

readonly Skip=77
readonly TitlePattern='^Vantrel - V[0-9.]+$'
readonly Loopback=127.0.0.1
readonly Tab=$'\t'

zip=${1:?ZIP}
board=${2:?VANTREL-BOARD}
close_helper=${3:?SEND-CLOSE-REQUEST}
artifacts=${4:?ARTIFACT-DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

started=$(date +%s)
work=$(mktemp -d /tmp/vantrel-wine.XXXXXX)
app="$work/app"
export WINEPREFIX="$work/prefix"
# Wine's own notes stay quiet except Winsock's, which say what Wine lacks.
export WINEDEBUG=-all,fixme+winsock
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH

say() { echo "wine: $*"; }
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

cleanup() {
    [ -n "${watchdog:-}" ] && kill "$watchdog" 2>/dev/null
    [ -n "${board_pid:-}" ] && kill "$board_pid" 2>/dev/null
    # Only the programs of this run's private prefix.
    [ -d "$WINEPREFIX" ] && timeout 20 wineserver -k 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- what the run needs ---------------------------------------------------------

for program in wine wineboot wineserver Xvfb xdotool xclip import convert unzip ss timeout md5sum od dd; do
    command -v "$program" >/dev/null || skip "'$program' is missing; tools/windows/test-packages.txt lists the packages"
done
wine --version >/dev/null 2>&1 || skip "wine does not start: $(wine --version 2>&1 | head -n 1)"
[ -x "$close_helper" ] || skip "send-close-request was not built (libx11-dev missing at configure time)"
[ -f "$zip" ] || fail "no zip at $zip"
[ -x "$board" ] || fail "no simulator at $board"
mkdir -p "$artifacts" || fail "cannot create $artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log
port_taken() { [ -n "$(ss -Hlun 'sport = :33333')" ]; }
port_taken && skip "UDP port 33333 is taken by another program: $(ss -Hlunp 'sport = :33333')"

# Every wait below is bounded; this bounds their sum, below ctest's time-out.
(
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep 400 &
    sleeper=$!
    wait "$sleeper" && say "FAILED: the run took longer than 400s" && kill -TERM $$
) &
watchdog=$!

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.2 s.
wait_until() {
    local limit=$1 what=$2 tries
    shift 2
    for ((tries = limit * 5; tries > 0; tries--)); do
        "$@" && return 0
        sleep 0.2
    done
    fail "timed out after ${limit}s waiting for $what"
}

# --- the folder and the prefix ---------------------------------------------------

mkdir -p "$app"
unzip -q "$zip" -d "$app" || fail "cannot unzip $zip"
folder=$(find "$app" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$folder/Vantrel.exe" ] || fail "the zip holds no folder with Vantrel.exe"
say "unzipped $(basename "$zip") into a fresh folder"

DISPLAY='' wineboot -i >"$artifacts/wineboot.log" 2>&1 || fail "wineboot could not make the prefix"
wineserver -w
# shellcheck source=tests/windows/prefix-fonts.sh
source "$here/prefix-fonts.sh"
prepare_prefix_fonts "$WINEPREFIX" || fail "cannot set up the prefix's fonts"
say "private prefix ready in $(($(date +%s) - started))s"

# --- X display -------------------------------------------------------------------

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >"$artifacts/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
wait_until 15 "Xvfb to report its display" grep -q '[0-9]' "$work/display"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"

# Runs a Windows program from the folder; its exit code lands in $work/NAME.rc.
start_windows() {
    local name=$1
    shift
    ( cd "$folder" && wine "$@" >"$artifacts/$name.log" 2>&1; echo $? >"$work/$name.rc" ) &
}

expect_exit() {
    local name=$1 limit=$2 expected=$3 code
    wait_until "$limit" "$name to end" test -s "$work/$name.rc"
    code=$(cat "$work/$name.rc")
    [ "$code" = "$expected" ] || fail "$name ended with exit code $code, expected $expected; its output: $(cat "$artifacts/$name.log")"
}

window_id() {
    timeout "${2:-30}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

shot() {
    import -window "$1" "$artifacts/$2.png" || fail "cannot take screenshot $2"
}

pixels() {
    import -window "$wid" png:- | convert png:- -crop "$1" +repage rgb:- | md5sum | cut -d' ' -f1
}
pixels_are() { [ "$(pixels "$1")" = "$2" ]; }
pixels_are_not() { [ "$(pixels "$1")" != "$2" ]; }

# Control places in window coordinates, from src/ui/tform1.ui, as in
# tests/e2e/run-e2e.sh; Wine shows the client area without a frame.
readonly SendUdp="53 76"
readonly DestinationField="368 66"
readonly PortField="472 66"
readonly ToBoardLog="116 246"
readonly FromBoardLog="484 246"
readonly BoardCommandLog="116 478"
readonly ToBoardReplyLog="484 478"
readonly EchoBox="280 376"
readonly ToggleButton="877 36"
readonly LedIndicator="17x17+768+32"

click() {
    local x y
    read -r x y <<<"$1"
    xdotool mousemove --window "$wid" "$x" "$y" click 1 || fail "xdotool cannot click at $1"
}

# The text at PLACE as a person copies it: click, select all, copy. Wine hands
# the clipboard to X with Windows line ends; they are dropped here.
copy_text() {
    local place=$1 tries
    sleep 0.5
    click "$place"
    for ((tries = 10; tries > 0; tries--)); do
        xdotool key --clearmodifiers ctrl+a ctrl+c
        sleep 0.2
        copied=$(timeout 2 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
        [ -n "$copied" ] && break
    done
    xdotool key --clearmodifiers End
}

copied_text_is() {
    local tries
    for ((tries = 5; tries > 0; tries--)); do
        copy_text "$1"
        [ "$copied" = "$2" ] && return 0
    done
    return 1
}

expect_text() {
    copied_text_is "$2" "$3" || fail "$1 shows '$copied', expected '$3'"
}

# expect_last_line WHAT PLACE LINE: the log's last line is LINE.
expect_last_line() {
    local tries
    for ((tries = 5; tries > 0; tries--)); do
        copy_text "$2"
        [ "$(tail -n 1 <<<"$copied")" = "$3" ] && return 0
    done
    fail "$1 ends with '$(tail -n 1 <<<"$copied")', expected '$3'"
}

type_into() {
    click "$1"
    xdotool key --clearmodifiers ctrl+a || fail "xdotool cannot press keys"
    xdotool type --delay 30 "$2" || fail "xdotool cannot type"
}

# exchange PAYLOAD: sends PAYLOAD (printf escapes) to Vantrel's port 33333 from
# a socket connected to it and prints the one reply in hex, or nothing after 5 s.
exchange() {
    local fd
    exec {fd}<>/dev/udp/$Loopback/33333 || return 1
    # shellcheck disable=SC2059
    printf "$1" >&"$fd"
    timeout 5 dd bs=4096 count=1 status=none <&"$fd" | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
    exec {fd}>&-
}

expect_answer() {
    local what=$1 payload=$2 expected=$3 reply
    reply=$(exchange "$payload")
    [ "$reply" = "$expected" ] || fail "$what: Vantrel answered '$reply', expected '$expected'"
}

# --- the far side of the sends: the native simulator on loopback only ----------------

( "$board" --bind $Loopback --port 0 --details >"$artifacts/board.log" 2>"$artifacts/board-notes.log" ) &
board_pid=$!
wait_until 10 "the simulator to listen" grep -q "listening on $Loopback:" "$artifacts/board-notes.log"
board_port=$(sed -n "s/.*listening on $Loopback:\([0-9]*\).*/\1/p" "$artifacts/board-notes.log" | head -n 1)
board_mark() { wc -l <"$artifacts/board.log"; }
board_has_line() { tail -n +$(($1 + 1)) "$artifacts/board.log" | grep -Eq -- "$2"; }
expect_board_line() { wait_until 10 "the simulator to print /$2/" board_has_line "$1" "$2"; }

# --- start ------------------------------------------------------------------------------

start_windows vantrel Vantrel.exe
wid=$(window_id "$TitlePattern" 60)
[ -n "$wid" ] || fail "no window titled like '$TitlePattern' appeared: $(cat "$artifacts/vantrel.log")"
wait_until 30 "Vantrel to listen on 33333" port_taken
last_look=
window_settled() {
    local look
    look=$(pixels 970x631+0+0)
    [ "$look" = "$last_look" ] && return 0
    last_look=$look
    return 1
}
wait_until 20 "the window to be painted" window_settled
led_off=$(pixels "$LedIndicator")
shot "$wid" 01-start
say "window shown, titled '$(xdotool getwindowname "$wid")'"

# --- 1. Destination first: loopback and the simulator's port ----------------------------

type_into "$DestinationField" $Loopback
type_into "$PortField" "$board_port"
expect_text "Destination IP" "$DestinationField" $Loopback
expect_text "Destination Port" "$PortField" "$board_port"
say "ok: destination set to $Loopback:$board_port before any send"

# --- 2. Send UDP: the frame arrives byte for byte, the reply is logged -------------------

mark=$(board_mark)
click "$SendUdp"
expect_board_line "$mark" "^received $Loopback:[0-9]+${Tab}<200> - Hi Quirnel${Tab}\(to $Loopback:$board_port, 13 bytes: 7b c8 7d 48 69 20 51 75 69 72 6e 65 6c\)$"
expect_board_line "$mark" "^sent $Loopback:[0-9]+${Tab}<255> - ACK${Tab}"
expect_text "Vantrel to WIZ200" "$ToBoardLog" "$Loopback:$board_port${Tab}<200> - Hi Quirnel"
expect_text "UDP-Response from WIZ200" "$FromBoardLog" "$Loopback:$board_port${Tab}<255> - ACK"
say "ok: Send UDP put 7B C8 7D 'Hi Quirnel' on the wire; the board's ACK is logged"

# --- 3. Toggle: the board's replies set the LED --------------------------------------------

for state in ON OFF; do
    mark=$(board_mark)
    click "$ToggleButton"
    expect_board_line "$mark" "^received $Loopback:[0-9]+${Tab}< 11> - $state${Tab}\(to $Loopback:$board_port, "
    if [ "$state" = ON ]; then
        wait_until 5 "the LED indicator to light" pixels_are_not "$LedIndicator" "$led_off"
        led_on=$(pixels "$LedIndicator")
    else
        wait_until 5 "the LED indicator to go dark" pixels_are "$LedIndicator" "$led_off"
    fi
    expect_last_line "UDP-Response from WIZ200" "$FromBoardLog" "$Loopback:$board_port${Tab}< 11> - $state"
done
say "ok: Toggle sent 11 ON, then 11 OFF; the board's replies lit the LED and put it out"

# --- 4. The listener: toggle from vantrel-board.exe, ACK and echo ------------------------------

start_windows board-exe vantrel-board.exe --bind $Loopback --port 0 --details \
    --send-toggle $Loopback --reply-timeout 5000 --exit-when-done
expect_exit board-exe 60 0
tr -d '\r' <"$artifacts/board-exe.log" | grep -Eq "^sent $Loopback:33333${Tab}<  1> - ${Tab}" \
    || fail "vantrel-board.exe did not send its toggle request: $(cat "$artifacts/board-exe.log")"
tr -d '\r' <"$artifacts/board-exe.log" | grep -Eq "^received $Loopback:33333${Tab}< 11> - ON${Tab}" \
    || fail "vantrel-board.exe did not receive 11 \"ON\": $(cat "$artifacts/board-exe.log")"
wait_until 5 "the LED indicator to light again" pixels_are "$LedIndicator" "$led_on"
say "ok: vantrel-board.exe's toggle request was answered with 11 \"ON\" from port 33333 and lit the LED"

expect_answer "{01}" '{\x01}' "7b 0b 7d 4f 46 46"
wait_until 5 "the LED indicator to go dark" pixels_are "$LedIndicator" "$led_off"
expect_answer "{05}xyz" '{\x05}xyz' "7b ff 7d 41 43 4b"
click "$EchoBox"
sleep 0.5
expect_answer "{07}hello with Send Echo" '{\x07}hello' "7b 07 7d 68 65 6c 6c 6f"
click "$EchoBox"
expect_last_line "Vantrel from WIZ200" "$BoardCommandLog" "$Loopback:33333${Tab}<  7> - hello"
expect_last_line "UDP-Response to WIZ200" "$ToBoardReplyLog" "$Loopback:33333${Tab}<  7> - hello"
say "ok: the listener answered {01} with 11 OFF, {05}xyz with 255 ACK and, with Send Echo, {07}hello with itself"

# --- 5. A datagram that is no frame opens its box ------------------------------------------------

printf 'no frame' >/dev/udp/$Loopback/33333
box=$(window_id '^Vantrel$' 20)
[ -n "$box" ] || fail "no 'Vantrel' box for the broken datagram"
sleep 1
shot root 05-broken-datagram
xdotool mousemove --window "$box" 10 10 click 1
sleep 0.5
# Qt's message box copies its text with Ctrl+C, as on Windows.
xdotool key --clearmodifiers ctrl+c
sleep 0.3
box_text=$(timeout 2 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
grep -q "Broken UDP-Message received from: $Loopback" <<<"$box_text" \
    || fail "the box says '$box_text', expected 'Broken UDP-Message received from: $Loopback…'"
xdotool key Return
box_gone() { ! xdotool search --onlyvisible --name '^Vantrel$' >/dev/null 2>&1; }
wait_until 10 "the box to close" box_gone
say "ok: 'no frame' opened the box captioned 'Vantrel': $(head -n 1 <<<"$box_text" | tr -s ' ')"

# --- 6. The picture for docs/ ---------------------------------------------------------------------

xdotool mousemove 5 5
sleep 0.5
shot "$wid" 06-after-exchange
say "window after the exchanges: $artifacts/06-after-exchange.png"

# --- 7. What Wine cannot show ---------------------------------------------------------------------

if grep -q "SIO_UDP_CONNRESET stub" "$artifacts/vantrel.log"; then
    say "NOT SHOWN under Wine: a send to a closed port ('Fehler beim Senden....' at once)."
    say "  Wine says: $(grep -m 1 "SIO_UDP_CONNRESET stub" "$artifacts/vantrel.log" | tr -d '\r')"
    say "  Wine reports no ICMP 'port unreachable' to the socket; only real Windows shows this path."
else
    say "NOT SHOWN under Wine: a send to a closed port; this run did not check it."
fi

# --- 8. A second copy -----------------------------------------------------------------------------

start_windows vantrel-second Vantrel.exe
error_box=$(window_id '^Application Error$' 60)
[ -n "$error_box" ] || fail "the second copy showed no 'Application Error' box: $(cat "$artifacts/vantrel-second.log")"
sleep 1
shot root 08-second-copy
xdotool mousemove --window "$error_box" 10 10 click 1
sleep 0.5
xdotool key Return
expect_exit vantrel-second 30 1
[ ! -s "$work/vantrel.rc" ] || fail "the first copy ended when the second started"
say "ok: a second copy showed 'Application Error' and ended with exit code 1"

# --- 9. Close request -----------------------------------------------------------------------------

"$close_helper" "$wid" || fail "cannot send the close request"
expect_exit vantrel 30 0
wait_until 10 "port 33333 to be free" eval '! port_taken'
say "ok: a close request ended Vantrel with exit code 0 and freed port 33333"

say "all checks passed in $(($(date +%s) - started))s; screenshots in $artifacts"
exit 0
