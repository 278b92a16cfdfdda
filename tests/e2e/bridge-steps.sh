# vantrel-cli bridge on the test segment, sourced by run-discover.sh: a
# Mosquitto broker of the test's own on 127.0.0.1 in the tool's namespace,
# and the bridge there finding the boards by --discover --interface, as
# discover did. Expects say, fail, start_boards, stop_boards, cli, board,
# work, tool_ns, tool_if, ToolIp, Subnet, Boards and board_ns from the script.
# shellcheck shell=bash disable=SC2154

readonly BridgeId=e2e
# Polls often, so that a stopped board is offline within seconds.
readonly PollMs=1000
readonly PollTimeoutMs=250
readonly DiscoverEveryMs=3000
# How long the bridge may take to find, switch or give up on a board.
readonly BridgeWaitS=15

# The broker and its clients live in the tool's namespace, beside the bridge.
broker_net=(ip netns exec "$tool_ns")
# shellcheck source=tests/support/mqtt-broker.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/mqtt-broker.sh"

# board_name K: the name discovery gives board K, after its address.
board_name() { echo "${Subnet//./_}_1$1"; }

# udp_no_ports NAMESPACE: the datagrams NAMESPACE has received for a port
# nothing listens on (the kernel's count, as netstat -su shows it).
udp_no_ports() {
    ip netns exec "$1" awk '$1 == "Udp:" {
        if (!column) { for (i = 2; i <= NF; i++) if ($i == "NoPorts") column = i }
        else print $column }' /proc/net/snmp
}

# start_bridge: the bridge in the tool's namespace, looking through the
# tool's card; sets bridge_pid and bridge_port once it listens.
start_bridge() {
    ip netns exec "$tool_ns" "$cli" bridge --broker "$BrokerAddress:$broker_port" --id $BridgeId \
        --discover --interface "$tool_if" --discover-every $DiscoverEveryMs \
        --poll $PollMs --timeout $PollTimeoutMs --port 0 \
        >"$work/bridge-stdout.log" 2>"$work/bridge.log" &
    bridge_pid=$!
    for _ in $(seq 100); do
        grep -q "connected to broker $BrokerAddress:$broker_port$" "$work/bridge.log" && break
        kill -0 "$bridge_pid" 2>/dev/null || fail "the bridge ended at start: $(cat "$work/bridge.log")"
        sleep 0.1
    done
    bridge_port=$(sed -n 's/^vantrel-cli: listening on 0\.0\.0\.0:\([0-9]*\)$/\1/p' "$work/bridge.log")
    [ -n "$bridge_port" ] || fail "the bridge named no answering port: $(cat "$work/bridge.log")"
    grep -q "connected to broker" "$work/bridge.log" || fail "the bridge did not reach the broker: $(cat "$work/bridge.log")"
}

# check_boards_announced: each board has its switch config under
# homeassistant/, pointing at its own topics, and is online.
check_boards_announced() {
    local k name configs expected
    wait_retained $BridgeWaitS "vantrel/bridge/$BridgeId/status" online
    for k in $(seq 1 $Boards); do
        wait_retained $BridgeWaitS "vantrel/$(board_name "$k")/availability" online
    done
    configs=$(retained_under "homeassistant/switch/vantrel_$BridgeId/+/config")
    expected=$(for k in $(seq 1 $Boards); do echo "homeassistant/switch/vantrel_$BridgeId/$(board_name "$k")/config"; done | sort)
    [ "$(cut -d' ' -f1 <<<"$configs")" = "$expected" ] \
        || fail "the switch configs are at '$(cut -d' ' -f1 <<<"$configs" | tr '\n' ' ')', expected one for each of the $Boards boards"
    for k in $(seq 1 $Boards); do
        name=$(board_name "$k")
        grep -F "/$name/config " <<<"$configs" | grep -F "\"command_topic\":\"vantrel/$name/led/set\"" \
            | grep -F "\"state_topic\":\"vantrel/$name/led\"" | grep -F "{\"topic\":\"vantrel/$name/availability\"}" \
            | grep -qF "{\"topic\":\"vantrel/bridge/$BridgeId/status\"}" \
            || fail "board $k's switch config is not its own: $(grep -F "/$name/config " <<<"$configs")"
    done
    grep -q "discovery: $Boards new boards, $Boards in all$" "$work/bridge.log" \
        || fail "the bridge did not note finding the $Boards boards: $(cat "$work/bridge.log")"
}

# check_switch_on: led/set ON for board 1 switches that simulator alone, and
# its led topic follows the simulator's reply.
check_switch_on() {
    local name k
    name=$(board_name 1)
    publish "vantrel/$name/led/set" ON
    wait_retained $BridgeWaitS "vantrel/$name/led" ON
    grep -qx "vantrel-board: LED ON" "$work/board1-notes.log" || fail "board 1 did not switch its LED on: $(cat "$work/board1-notes.log")"
    grep -q "^received $ToolIp:[0-9]*	< 11> - ON$" "$work/board1.log" || fail "board 1 received no 11 ON from $ToolIp"
    for k in $(seq 2 $Boards); do
        grep -q "LED ON" "$work/board$k-notes.log" && fail "board $k switched its LED too"
    done
    return 0
}

# check_board_toggle: board 2's own toggle request, from another port of its
# address, reaches the bridge's answering port across the segment, is
# answered ON and counts for board 2.
check_board_toggle() {
    local ns=${board_ns[1]}
    timeout 20 ip netns exec "$ns" "$board" --port 0 --send-toggle "$ToolIp" --tool-port "$bridge_port" \
        --reply-timeout 2000 --exit-when-done >"$work/toggle.log" 2>&1 \
        || fail "board 2's toggle request got no answer: $(cat "$work/toggle.log")"
    grep -q "^received $ToolIp:$bridge_port	< 11> - ON$" "$work/toggle.log" \
        || fail "the bridge did not answer board 2's toggle request with 11 ON: $(cat "$work/toggle.log")"
    wait_retained $BridgeWaitS "vantrel/$(board_name 2)/led" ON
}

# check_stopped_board_offline: board 1 stopped, it is offline after no more
# than three polls have reached its address, counted there by the kernel;
# the other boards stay online.
check_stopped_board_offline() {
    local ns=${board_ns[0]} name before polls k
    name=$(board_name 1)
    before=$(udp_no_ports "$ns")
    stop_boards "$ns"
    wait_retained $BridgeWaitS "vantrel/$name/availability" offline
    polls=$(($(udp_no_ports "$ns") - before))
    [ "$polls" -ge 1 ] && [ "$polls" -le 3 ] \
        || fail "board 1 went offline after $polls polls reached its address, expected 1 to 3"
    grep -q "^vantrel-cli: board \"$name\" ($Subnet.11:33334) did not answer 2 times in a row: offline$" "$work/bridge.log" \
        || fail "the bridge did not note board 1 going offline: $(cat "$work/bridge.log")"
    for k in $(seq 2 $Boards); do
        [ "$(retained "vantrel/$(board_name "$k")/availability")" = online ] || fail "board $k is not online any more"
    done
    say "ok: board 1 stopped was offline after $polls polls, ${waited_ms} ms (poll every $PollMs ms); the others stayed online"
}

# check_bridge_sigterm: SIGTERM ends the bridge with 0, its status offline.
check_bridge_sigterm() {
    local rc
    [ "$(retained "vantrel/bridge/$BridgeId/status")" = online ] || fail "the bridge's status is not online before SIGTERM"
    kill -TERM "$bridge_pid"
    for _ in $(seq 100); do
        kill -0 "$bridge_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$bridge_pid" 2>/dev/null && fail "the bridge did not end within 10 s of SIGTERM"
    wait "$bridge_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "the bridge ended with exit code $rc after SIGTERM, expected 0: $(cat "$work/bridge.log")"
    [ "$(retained "vantrel/bridge/$BridgeId/status")" = offline ] || fail "the bridge's status is not offline after SIGTERM"
    [ -s "$work/bridge-stdout.log" ] && fail "the bridge wrote to standard output: $(cat "$work/bridge-stdout.log")"
    return 0
}

bridge_checks() {
    start_boards
    start_broker "$work" "$work/broker.log"
    start_bridge
    say "bridge up: broker on $BrokerAddress:$broker_port in the tool's namespace, the bridge answering on port $bridge_port"

    check_boards_announced
    say "ok: bridge --discover --interface $tool_if put the $Boards boards under homeassistant/, each with its own topics, and online"
    check_switch_on
    say "ok: vantrel/$(board_name 1)/led/set ON switched board 1 alone; vantrel/$(board_name 1)/led reads ON"
    check_board_toggle
    say "ok: board 2's own toggle request from another port was answered 11 ON by the bridge; vantrel/$(board_name 2)/led reads ON"
    check_stopped_board_offline
    check_bridge_sigterm
    say "ok: SIGTERM ended the bridge with 0 and left vantrel/bridge/$BridgeId/status offline"
}
