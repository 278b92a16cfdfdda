#!/usr/bin/env bash
# Vantrel for Windows as a user gets it, under Wine with a fresh private
# WINEPREFIX, on an Xvfb of its own, driven with mouse clicks and key presses:
# first installed silently by the installer beside the zip (VERSION-setup.exe
# for VERSION.zip), started through its Start-menu shortcut, upgraded and
# removed again (install-steps.sh); then the zip unzipped into a fresh folder
# and run from there. The version resources and manifests are read back from
# the files. Last, the zip's vantrel-cli.exe bridge runs between Debian's own
# mosquitto and the native simulator (bridge-steps.sh). The whole run happens
# only in a network namespace of its own, holding loopback and a veth pair
# with both ends inside (tools/windows/test-windows makes it), so nothing sent
# can leave; and every send is made only once the window shows the address
# meant as destination.
#
#   run-wine-test.sh ZIP VANTREL-BOARD SEND-CLOSE-REQUEST ARTIFACT-DIR
#
# VANTREL-BOARD is the native simulator, the board on the far side of the
# sends; the zip's own vantrel-board.exe plays the board's toggle request.
# Exits 0 when every check passed, 1 when one failed, 77 when a tool is missing.
set -uo pipefail

readonly TitlePattern='^Vantrel - V[0-9.]+$'
readonly Loopback=127.0.0.1

zip=${1:?ZIP}
board=${2:?VANTREL-BOARD}
close_helper=${3:?SEND-CLOSE-REQUEST}
artifacts=${4:?ARTIFACT-DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
setup="${zip%.zip}-setup.exe"
version=$("$here/../../tools/project-version") || exit 1
# Debian's python3-pefile is for Debian's own python.
python=/usr/bin/python3

started=$(date +%s)
work=$(mktemp -d /tmp/vantrel-wine.XXXXXX)
app="$work/app"
export WINEPREFIX="$work/prefix"
# Wine's own notes stay quiet except Winsock's, which say what Wine lacks.
export WINEDEBUG=-all,fixme+winsock
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH

say_as=wine
# shellcheck source=tests/support/window-driver.sh
source "$here/../support/window-driver.sh"
# shellcheck source=tests/windows/install-steps.sh
source "$here/install-steps.sh"
# shellcheck source=tests/windows/log-steps.sh
source "$here/log-steps.sh"
# shellcheck source=tests/windows/bridge-steps.sh
source "$here/bridge-steps.sh"
# Wine's programs and the X tools all use the display exported below.
on_display() { "$@"; }

cleanup() {
    [ -n "${watchdog:-}" ] && kill "$watchdog" 2>/dev/null
    [ -n "${board_pid:-}" ] && kill "$board_pid" 2>/dev/null
    [ -n "${silent_pid:-}" ] && kill "$silent_pid" 2>/dev/null
    [ -n "${broadcast_pid:-}" ] && kill "$broadcast_pid" 2>/dev/null
    [ -n "${rack_pid:-}" ] && kill "$rack_pid" 2>/dev/null
    [ -n "${link_board_pid:-}" ] && kill "$link_board_pid" 2>/dev/null
    [ -n "${bridge_board_pid:-}" ] && kill "$bridge_board_pid" 2>/dev/null
    [ -n "${broker_pid:-}" ] && kill "$broker_pid" 2>/dev/null
    # Only the programs of this run's private prefix.
    [ -d "$WINEPREFIX" ] && timeout 20 wineserver -k 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- what the run needs ---------------------------------------------------------

for program in wine wineboot wineserver Xvfb xdotool xclip import convert unzip ss timeout md5sum od dd iconv; do
    command -v "$program" >/dev/null || skip "'$program' is missing; tools/windows/test-packages.txt lists the packages"
done
wine --version >/dev/null 2>&1 || skip "wine does not start: $(wine --version 2>&1 | head -n 1)"
[ -x "$close_helper" ] || skip "send-close-request was not built (libx11-dev missing at configure time)"
mosquitto_missing && skip "'$missing' is missing (the bridge's checks need Debian's broker and its clients); tools/windows/test-packages.txt lists the packages"
"$python" -c 'import pefile' 2>/dev/null || skip "python3-pefile is missing; tools/windows/test-packages.txt lists the packages"
[ -f "$zip" ] || fail "no zip at $zip"
[ -f "$setup" ] || fail "no installer beside the zip at $setup"
[ -x "$board" ] || fail "no simulator at $board"
command -v ip >/dev/null || skip "'ip' (iproute2) is missing"
mkdir -p "$artifacts" || fail "cannot create $artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log
# A network of its own: every link here is loopback or a veth pair whose two
# ends are both here, so nothing sent can leave the namespace.
for link in $(ip -o link show | awk -F': ' '{ print $2 }'); do
    [ "$link" = lo ] && continue
    [ "${link#*@}" != "$link" ] && ip link show "${link#*@}" >/dev/null 2>&1 && continue
    fail "link $link leads out of this network namespace; run the test through tools/windows/test-windows"
done
# The address of the namespace's own link, where a broadcast goes out.
link_ip=$(ip -4 -o addr show scope global | awk '{ sub(/\/.*/, "", $4); print $4; exit }')
link_name=$(ip -4 -o addr show scope global | awk '{ print $2; exit }')
[ -n "$link_ip" ] || fail "no link with an address for the broadcast; run the test through tools/windows/test-windows"
port_taken() { [ -n "$(ss -Hlun 'sport = :33333')" ]; }
port_taken && skip "UDP port 33333 is taken by another program: $(ss -Hlunp 'sport = :33333')"

start_watchdog 600

# --- the folder and the prefix ---------------------------------------------------

mkdir -p "$app"
unzip -q "$zip" -d "$app" || fail "cannot unzip $zip"
zip_folder=$(find "$app" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$zip_folder/Vantrel.exe" ] || fail "the zip holds no folder with Vantrel.exe"
[ -f "$zip_folder/wireshark/vantrel.lua" ] || fail "the zip holds no wireshark\\vantrel.lua"
say "unzipped $(basename "$zip") into a fresh folder"

"$python" "$here/check-pe.py" "$version" program "$zip_folder"/*.exe >"$work/resources" &&
    "$python" "$here/check-pe.py" "$version" setup "$setup" >>"$work/resources" ||
    fail "version resource or manifest: $(cat "$work/resources")"
while read -r line; do say "ok: $line"; done <"$work/resources"

DISPLAY='' wineboot -i >"$artifacts/wineboot.log" 2>&1 || fail "wineboot could not make the prefix"
wineserver -w
# shellcheck source=tests/windows/prefix-fonts.sh
source "$here/prefix-fonts.sh"
prepare_prefix_fonts "$WINEPREFIX" || fail "cannot set up the prefix's fonts"
# One Wine server for the whole run (clean-up ends it): otherwise each wine,
# reg and installer call between the windows starts it and Wine's services anew.
wineserver -p </dev/null >/dev/null 2>&1
say "private prefix ready in $(($(date +%s) - started))s"

# --- X display -------------------------------------------------------------------

start_xvfb
export DISPLAY=$display

# Runs a Windows program from the folder; its exit code lands in $work/NAME.rc.
start_windows() {
    local name=$1
    shift
    ( cd "$folder" && wine "$@" >"$artifacts/$name.log" 2>&1; echo $? >"$work/$name.rc" ) &
}

# close_box WHAT TEXT SHOT: the program's box captioned "Vantrel" says TEXT
# (its first line starts so); a screenshot is taken, then Return closes it.
box_gone() { ! xdotool search --onlyvisible --name '^Vantrel$' >/dev/null 2>&1; }
close_box() {
    local box
    box=$(window_id '^Vantrel$' 20)
    [ -n "$box" ] || fail "no 'Vantrel' box for $1"
    sleep 1
    shot root "$3"
    xdotool mousemove --window "$box" 10 10 click 1
    sleep 0.5
    # Qt's message box copies its text with Ctrl+C, as on Windows.
    xdotool key --clearmodifiers ctrl+c
    sleep 0.3
    box_text=$(timeout 2 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
    grep -qF -- "$2" <<<"$box_text" || fail "the box for $1 says '$box_text', expected '$2…'"
    xdotool key Return
    wait_until 10 "the box for $1 to close" box_gone
}

# press BUTTON [ADDRESS]: Send UDP or Toggle, both of which send, pressed only
# while the destination field shows ADDRESS, loopback unless said ("Send
# Echo" and "Send as Broadcast" rewrite that field when clicked).
press() {
    expect_text "Destination IP before a send" "$DestinationField" "${2:-$Loopback}"
    click "$1"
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
wait_until 10 "the simulator to listen" grep -Eq "listening on $Loopback:[0-9]+," "$artifacts/board-notes.log"
board_port=$(sed -n "s/.*listening on $Loopback:\([0-9]*\).*/\1/p" "$artifacts/board-notes.log" | head -n 1)
board_out="$artifacts/board.log"

# --- the window's checks, for the installed copy and for the zip's -------------------------

# window_checks PROGRAM: starts PROGRAM (a path Wine understands) in $folder
# and checks the window; its screenshots and logs replace the previous run's.
window_checks() {
    local program=$1
    rm -f "$work"/*.rc
    last_look=

    # --- start ------------------------------------------------------------------------------

    start_windows vantrel "$program"
    wid=$(window_id "$TitlePattern" 60)
    [ -n "$wid" ] || fail "no window titled like '$TitlePattern' appeared: $(cat "$artifacts/vantrel.log")"
    wait_until 30 "Vantrel to listen on 33333" port_taken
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
    press "$SendUdp"
    expect_board_line "$mark" "^received $Loopback:[0-9]+${Tab}<200> - Hi Quirnel${Tab}\(to $Loopback:$board_port, 13 bytes: 7b c8 7d 48 69 20 51 75 69 72 6e 65 6c\)$"
    expect_board_line "$mark" "^sent $Loopback:[0-9]+${Tab}<255> - ACK${Tab}"
    expect_text "Vantrel to WIZ200" "$ToBoardLog" "$Loopback:$board_port${Tab}<200> - Hi Quirnel"
    expect_text "UDP-Response from WIZ200" "$FromBoardLog" "$Loopback:$board_port${Tab}<255> - ACK"
    say "ok: Send UDP put 7B C8 7D 'Hi Quirnel' on the wire; the board's ACK is logged"

    # --- 3. Toggle: the board's replies set the LED --------------------------------------------

    for state in ON OFF; do
        mark=$(board_mark)
        press "$ToggleButton"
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

    # --- 3b. Send as Broadcast: 255.255.255.255 reaches a board on the link ------------------------

    # Emptied first: the installed copy's run left its simulator's port in
    # these files, and the subshell below may empty them only after the wait
    # has read the old port.
    : >"$artifacts/broadcast-board.log"
    : >"$artifacts/broadcast-board-notes.log"
    ( "$board" --port 0 --details >"$artifacts/broadcast-board.log" 2>"$artifacts/broadcast-board-notes.log" ) &
    broadcast_pid=$!
    wait_until 10 "the broadcast simulator to listen" grep -Eq "listening on 0\.0\.0\.0:[0-9]+," "$artifacts/broadcast-board-notes.log"
    broadcast_port=$(sed -n "s/.*listening on 0.0.0.0:\([0-9]*\).*/\1/p" "$artifacts/broadcast-board-notes.log" | head -n 1)
    click "$BroadcastBox"
    type_into "$PortField" "$broadcast_port"
    type_into "$CommandField" 200
    type_into "$ParameterField" "Hi all boards"
    press "$SendUdp" 255.255.255.255
    wait_until 10 "the broadcast to reach the simulator" grep -Eq \
        "^received $link_ip:[0-9]+${Tab}<200> - Hi all boards${Tab}\(to 255\.255\.255\.255:$broadcast_port, 16 bytes: " \
        "$artifacts/broadcast-board.log"
    expect_last_line "Vantrel to WIZ200" "$ToBoardLog" "255.255.255.255:$broadcast_port${Tab}<200> - Hi all boards"
    expect_last_line "UDP-Response from WIZ200" "$FromBoardLog" "$link_ip:$broadcast_port${Tab}<255> - ACK"
    kill "$broadcast_pid" 2>/dev/null
    click "$BroadcastBox"
    expect_text "Destination IP" "$DestinationField" 192.168.1.200
    type_into "$DestinationField" $Loopback
    say "ok: Send as Broadcast reached a board on the test link through 255.255.255.255; its ACK from $link_ip is logged"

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

    # --- 4a. A log's menu and keys: Save As… into a file on the prefix's drive, Ctrl+F (log-steps.sh)

    save_log_checks
    find_checks

    # --- 4b. Board commands sent while Send UDP waits are all answered afterwards ---------

    # A board that has hung keeps Send UDP waiting its whole time-out; meanwhile a
    # second one sends a burst of toggle requests to port 33333. The listener's
    # receiving thread keeps them all; they are answered once the wait ends. An
    # even number leaves the LED as it was: dark, after {01} above.
    local BurstCount=2000
    : >"$artifacts/silent-board.log"
    : >"$artifacts/silent-board-notes.log"
    ( "$board" --bind $Loopback --port 0 --silent >"$artifacts/silent-board.log" 2>"$artifacts/silent-board-notes.log" ) &
    silent_pid=$!
    wait_until 10 "the silent simulator to listen" grep -Eq "listening on $Loopback:[0-9]+," "$artifacts/silent-board-notes.log"
    silent_port=$(sed -n "s/.*listening on $Loopback:\([0-9]*\).*/\1/p" "$artifacts/silent-board-notes.log" | head -n 1)
    type_into "$DestinationField" $Loopback
    type_into "$PortField" "$silent_port"
    type_into "$TimeOutField" 6000
    expect_text "Destination Port" "$PortField" "$silent_port"
    press "$SendUdp"
    wait_until 10 "Send UDP to reach the silent simulator" grep -q "^received " "$artifacts/silent-board.log"
    burst_started=$(date +%s%N)
    ( "$board" --bind $Loopback --port 0 --send-toggle $Loopback --count $BurstCount --toggle-every 1 \
          --reply-timeout 20000 --exit-when-done >"$artifacts/burst-board.log" 2>&1
      echo $? >"$work/burst.rc" ) &
    close_box "the time-out" "No Response after 6000ms!" 04-no-response
    wait_until 60 "the burst's simulator to end" test -s "$work/burst.rc"
    sent=$(grep -c "^sent $Loopback:33333${Tab}<  1> - " "$artifacts/burst-board.log")
    answered=$(grep -c "^received $Loopback:33333${Tab}< 11> - " "$artifacts/burst-board.log")
    [ "$(cat "$work/burst.rc")" = 0 ] && [ "$sent" = $BurstCount ] && [ "$answered" = $BurstCount ] \
        || fail "burst during the send wait: $sent sent, $answered answered, simulator exit $(cat "$work/burst.rc")"
    kill "$silent_pid" 2>/dev/null
    wait_until 5 "the LED indicator to stay dark" pixels_are "$LedIndicator" "$led_off"
    say "ok: $BurstCount toggle requests sent during a 6 s send wait were all answered afterwards ($(( ($(date +%s%N) - burst_started) / 1000000 )) ms from first request to last answer)"

    # --- 5. A datagram that is no frame opens its box ------------------------------------------------

    printf 'no frame' >/dev/udp/$Loopback/33333
    close_box "the broken datagram" "Broken UDP-Message received from: $Loopback" 05-broken-datagram
    say "ok: 'no frame' opened the box captioned 'Vantrel': $(grep -m 1 "Broken" <<<"$box_text" | tr -s ' ')"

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

    start_windows vantrel-second "$program"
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
}

# --- the installer: silently into the fresh prefix, run, upgraded, removed -----------------

install_and_check
folder=$shortcut_folder
say_as="wine, installed"
window_checks "$shortcut_target"
upgrade_and_check
uninstall_and_check
say_as=wine

# --- the zip: the same checks from the unzipped folder ----------------------------------------

folder=$zip_folder
window_checks Vantrel.exe

# --- the command-line companion from the zip: one send, one listen answering a toggle --------

start_windows cli-send vantrel-cli.exe send --timeout 5000 $Loopback:$board_port 11 ON
mark=$(board_mark)
expect_exit cli-send 60 0
tr -d '\r' <"$artifacts/cli-send.log" | grep -Eq "^received $Loopback:$board_port${Tab}< 11> - ON$" \
    || fail "vantrel-cli.exe send printed no reply line: $(cat "$artifacts/cli-send.log")"
expect_board_line "$mark" "^received $Loopback:[0-9]+${Tab}< 11> - ON${Tab}\(to $Loopback:$board_port, 5 bytes: 7b 0b 7d 4f 4e\)$"
say "ok: vantrel-cli.exe send put 7B 0B 7D 'ON' on the wire, printed the board's reply and ended with 0"

start_windows cli-listen vantrel-cli.exe listen
wait_until 30 "vantrel-cli.exe to listen on 33333" port_taken
"$board" --bind $Loopback --port 0 --send-toggle $Loopback --reply-timeout 5000 --exit-when-done \
    >"$artifacts/cli-toggle.log" 2>&1 || fail "the simulator's toggle request got no answer: $(cat "$artifacts/cli-toggle.log")"
grep -Eq "^received $Loopback:33333${Tab}< 11> - ON$" "$artifacts/cli-toggle.log" \
    || fail "vantrel-cli.exe listen did not answer 11 \"ON\": $(cat "$artifacts/cli-toggle.log")"
wait_until 10 "vantrel-cli.exe to print the LED" eval 'tr -d "\r" <"$artifacts/cli-listen.log" | grep -q "^LED ON$"'
# Wine hands a Unix signal to no console handler: end it as Windows' task list would.
timeout 20 wine taskkill /F /IM vantrel-cli.exe >/dev/null 2>&1
wait_until 20 "port 33333 to be free" eval '! port_taken'
say "ok: vantrel-cli.exe listen answered the simulator's toggle request with 11 \"ON\" and printed 'LED ON'"

# --- discover from the zip: a rack on loopback, and a board through the link's card -------

( "$board" --boards 4 --one-port --bind 127.0.1.1 --port 0 >"$artifacts/rack.log" 2>"$artifacts/rack-notes.log" ) &
rack_pid=$!
wait_until 10 "the rack to listen" grep -q "every board hears 127\.255\.255\.255:[0-9]*$" "$artifacts/rack-notes.log"
rack_port=$(sed -n "s/.*every board hears 127\.255\.255\.255:\([0-9]*\)$/\1/p" "$artifacts/rack-notes.log")
start_windows cli-discover vantrel-cli.exe discover --to 127.255.255.255 --port "$rack_port" --timeout 3000
expect_exit cli-discover 60 0
listed=$(tr -d '\r' <"$artifacts/cli-discover.log" | grep -c "^board ")
found=$(tr -d '\r' <"$artifacts/cli-discover.log" \
    | grep -E "^board 127\.0\.1\.[1-4]:$rack_port${Tab}<255> - ACK${Tab}[0-9]+\.[0-9]{3} ms$" | cut -f1 | sort -u | wc -l)
[ "$listed" = 4 ] && [ "$found" = 4 ] || fail "vantrel-cli.exe discover listed: $(cat "$artifacts/cli-discover.log")"
kill "$rack_pid" 2>/dev/null
say "ok: vantrel-cli.exe discover found the 4 boards of a rack on loopback, each once, and ended with 0"

( "$board" --port 0 >"$artifacts/link-board.log" 2>"$artifacts/link-board-notes.log" ) &
link_board_pid=$!
wait_until 10 "the link's simulator to listen" grep -Eq "listening on 0\.0\.0\.0:[0-9]+," "$artifacts/link-board-notes.log"
link_port=$(sed -n "s/.*listening on 0.0.0.0:\([0-9]*\).*/\1/p" "$artifacts/link-board-notes.log" | head -n 1)
# The adapter by the name Windows shows for it, which Wine takes from the link.
# Wine 8 lists no adapter at all while a default route without a gateway is
# there (its GetAdaptersAddresses fails); --interface needs no route: the
# link's own broadcast address is on the link.
ip route del default dev "$link_name" || fail "cannot take the default route away for the --interface check"
start_windows cli-interface vantrel-cli.exe discover --interface "$link_name" --port "$link_port" --timeout 3000
expect_exit cli-interface 60 0
tr -d '\r' <"$artifacts/cli-interface.log" | grep -Eq "^vantrel-cli: sent ${link_ip%.*}\.255:$link_port${Tab}<200> - Hi Quirnel through [^ ]+ from $link_ip;" \
    || fail "vantrel-cli.exe discover --interface $link_name did not send to the link's broadcast address: $(cat "$artifacts/cli-interface.log")"
tr -d '\r' <"$artifacts/cli-interface.log" | grep -Eq "^board $link_ip:$link_port${Tab}<255> - ACK${Tab}" \
    || fail "vantrel-cli.exe discover --interface $link_name found no board: $(cat "$artifacts/cli-interface.log")"
start_windows cli-no-card vantrel-cli.exe discover --interface no-such-card
expect_exit cli-no-card 60 2
tr -d '\r' <"$artifacts/cli-no-card.log" | grep -q "no network interface \"no-such-card\"; there are: .*($link_name)" \
    || fail "vantrel-cli.exe discover --interface no-such-card: $(cat "$artifacts/cli-no-card.log")"
kill "$link_board_pid" 2>/dev/null
ip route add default dev "$link_name" || fail "cannot put the default route back"
say "ok: vantrel-cli.exe discover --interface $link_name broadcast to ${link_ip%.*}.255 from $link_ip and found the board; an unknown name lists the adapters"

# --- the MQTT bridge from the zip: Debian's broker and a simulator on loopback (bridge-steps.sh)

bridge_checks

say "all checks passed in $(($(date +%s) - started))s; screenshots in $artifacts"
exit 0
