# The zip's vantrel-cli.exe bridge under Wine, sourced by run-wine-test.sh:
# Debian's own mosquitto and the native simulator on 127.0.0.1 in the test's
# network namespace, the bridge between them, watched with Mosquitto's own
# clients. Expects the window driver's say, fail, wait_until and expect_exit,
# and start_windows, board, version, here, work, artifacts, Loopback and Tab
# from the script. Sets broker_pid and bridge_board_pid for its clean-up.
# shellcheck shell=bash disable=SC2154

readonly WineBridgeId=wine
readonly WineBridgeBoard=b1

# The broker, its clients and Wine share the test's own namespace.
broker_net=()
# shellcheck source=tests/support/mqtt-broker.sh
source "$here/../support/mqtt-broker.sh"

# bridge_log NAME: what the Windows program started as NAME wrote so far
# (nothing before it made its file), without Windows' line ends.
bridge_log() { { tr -d '\r' <"$artifacts/$1.log"; } 2>/dev/null; }

bridge_checks() {
    local board_port board_topic="vantrel/$WineBridgeBoard" status="vantrel/bridge/$WineBridgeId/status" config

    start_broker "$work" "$artifacts/broker.log"
    "$board" --bind $Loopback --port 0 >"$artifacts/bridge-board.log" 2>"$artifacts/bridge-board-notes.log" &
    bridge_board_pid=$!
    wait_until 10 "the bridge's simulator to listen" grep -Eq "listening on $Loopback:[0-9]+," "$artifacts/bridge-board-notes.log"
    board_port=$(sed -n "s/.*listening on $Loopback:\([0-9]*\).*/\1/p" "$artifacts/bridge-board-notes.log" | head -n 1)
    say "broker on $Loopback:$broker_port (Debian's mosquitto), simulator on $Loopback:$board_port"

    # This build's libmosquitto has no TLS: refused before anything is sent.
    start_windows cli-bridge-tls vantrel-cli.exe bridge --broker "mqtts://$Loopback:$broker_port" \
        --board "$WineBridgeBoard=$Loopback:$board_port" --port 0 --id $WineBridgeId
    expect_exit cli-bridge-tls 60 2
    bridge_log cli-bridge-tls | grep -q "^vantrel-cli: this build's libmosquitto has no TLS (see platforms.md): give a broker without mqtts:// or --tls" \
        || fail "vantrel-cli.exe bridge with an mqtts:// broker said: $(bridge_log cli-bridge-tls)"
    say "ok: vantrel-cli.exe bridge refused an mqtts:// broker with exit code 2: $(bridge_log cli-bridge-tls | head -n 1)"

    start_windows cli-bridge vantrel-cli.exe bridge --broker "$Loopback:$broker_port" \
        --board "$WineBridgeBoard=$Loopback:$board_port" --port 0 --id $WineBridgeId --poll 1000
    wait_until 60 "vantrel-cli.exe bridge to reach the broker" eval \
        'bridge_log cli-bridge | grep -q "^vantrel-cli: connected to broker $Loopback:$broker_port$"'
    wait_retained 20 "$status" online
    wait_retained 20 "$board_topic/availability" online
    config=$(retained "homeassistant/switch/vantrel_$WineBridgeId/$WineBridgeBoard/config")
    grep -F "\"command_topic\":\"$board_topic/led/set\"" <<<"$config" | grep -F "\"state_topic\":\"$board_topic/led\"" \
        | grep -qF "\"sw_version\":\"$version\"" \
        || fail "the board's switch config under homeassistant/ is '$config'"
    say "ok: vantrel-cli.exe bridge put board $WineBridgeBoard under homeassistant/ (its switch, version $version) and online"

    publish "$board_topic/led/set" ON
    wait_retained 20 "$board_topic/led" ON
    wait_until 10 "the simulator to switch its LED on" grep -qx "vantrel-board: LED ON" "$artifacts/bridge-board-notes.log"
    grep -q "^received $Loopback:[0-9]*$Tab< 11> - ON$" "$artifacts/bridge-board.log" \
        || fail "the simulator received no 11 ON: $(cat "$artifacts/bridge-board.log")"
    say "ok: $board_topic/led/set ON through vantrel-cli.exe switched the simulator's LED on; $board_topic/led reads ON"

    # As for listen: Wine hands no Unix signal on, so the bridge is ended as
    # Windows' task list ends it, without a goodbye; the broker then
    # publishes its last will, as for a crashed bridge.
    timeout 20 wine taskkill /F /IM vantrel-cli.exe >/dev/null 2>&1
    wait_until 20 "vantrel-cli.exe bridge to end" test -s "$work/cli-bridge.rc"
    wait_retained 20 "$status" offline
    say "ok: taskkill /F ended vantrel-cli.exe bridge; its last will set $status offline"
    kill "$bridge_board_pid" "$broker_pid" 2>/dev/null
}
