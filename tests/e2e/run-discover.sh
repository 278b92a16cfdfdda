#!/usr/bin/env bash
# vantrel-cli discover against a rack of simulated boards, each in a network
# namespace of its own, all on one segment: a Linux bridge in a namespace of
# its own joins one veth from every board and one from the tool.
#
#   namespace vantrel-disc-boardK-PID  10.77.1.1K/24 --veth--+
#   ...                                                      +-- bridge (namespace vantrel-disc-hub-PID)
#   namespace vantrel-disc-tool-PID    10.77.1.1/24  --veth--+
#
# Nothing else is reachable from any of them, so the broadcasts reach the
# simulators only. Checked: discover --interface finds every board once
# (exit 0), so does a plain discover to 255.255.255.255 and its JSON lines,
# and with the boards gone discover ends with exit 3. Then the boards start
# again and vantrel-cli bridge finds them the same way and puts them on a
# broker of the test's own on the tool's 127.0.0.1 (bridge-steps.sh).
#
#   run-discover.sh VANTREL-CLI VANTREL-BOARD
#
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the
# machine cannot build the test network or has no Mosquitto.
set -uo pipefail

readonly Skip=77
readonly Boards=3
readonly Subnet=10.77.1
readonly ToolIp=$Subnet.1

cli=${1:?VANTREL-CLI}
board=${2:?VANTREL-BOARD}
work=$(mktemp -d)
hub_ns="vantrel-disc-hub-$$"
tool_ns="vantrel-disc-tool-$$"
tool_if="vdt$$"
namespaces=()

say() { echo "e2e-discover: $*"; }
skip() { say "SKIPPED: $*"; exit "$Skip"; }
fail() {
    local log
    say "FAILED: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }
    done
    exit 1
}

# shellcheck source=tests/e2e/namespaces.sh
source "$(dirname "${BASH_SOURCE[0]}")/namespaces.sh"
# shellcheck source=tests/e2e/bridge-steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/bridge-steps.sh"

cleanup() {
    # Everything in the namespaces was started by this script.
    signal_namespace_processes TERM
    sleep 0.2
    signal_namespace_processes KILL
    delete_namespaces
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

[ "$(id -u)" -eq 0 ] || skip "not root: creating network namespaces needs root (run as root, as CI does)"
command -v ip >/dev/null || skip "'ip' (iproute2) is missing"
mosquitto_missing && skip "'$missing' is missing: the bridge's checks need Mosquitto's broker and clients (tools/build packages test installs them)"
[ -x "$cli" ] || fail "no program at $cli"
[ -x "$board" ] || fail "no program at $board"

# --- the segment, before anything starts ----------------------------------------

add_namespace() {
    ip netns add "$1" 2>"$work/netns.err" || skip "cannot create network namespaces: $(cat "$work/netns.err")"
    namespaces+=("$1")
    ip -n "$1" link set lo up || fail "cannot bring up lo in $1"
}
add_namespace "$hub_ns"
ip -n "$hub_ns" link add br0 type bridge 2>"$work/bridge.err" || skip "cannot create a bridge: $(cat "$work/bridge.err")"
ip -n "$hub_ns" link set br0 up || fail "cannot bring up the bridge"

# join NS IF ADDRESS: a veth from NS (named IF there) to the bridge.
join() {
    local ns=$1 ifname=$2 address=$3 port
    port="h${ifname}"
    ip link add "$ifname" netns "$ns" type veth peer name "$port" netns "$hub_ns" 2>"$work/veth.err" \
        || skip "cannot create a veth pair: $(cat "$work/veth.err")"
    ip -n "$hub_ns" link set "$port" master br0 up || fail "cannot join $port to the bridge"
    ip -n "$ns" addr add "$address/24" dev "$ifname" || fail "cannot address $ifname"
    ip -n "$ns" link set "$ifname" up || fail "cannot bring up $ifname"
}

board_ns=()
for k in $(seq 1 $Boards); do
    add_namespace "vantrel-disc-board$k-$$"
    board_ns+=("vantrel-disc-board$k-$$")
    join "vantrel-disc-board$k-$$" "vdb$k$$" "$Subnet.1$k"
done
add_namespace "$tool_ns"
join "$tool_ns" "$tool_if" "$ToolIp"
# 255.255.255.255 needs a route to leave by; this one leads to the bridge only.
ip -n "$tool_ns" route add default dev "$tool_if" || fail "cannot add the default route"

# Each board's and the tool's namespace holds its loopback and its veth, nothing else.
for ns in "${board_ns[@]}" "$tool_ns"; do
    links=$(ip -n "$ns" -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort | tr '\n' ' ')
    [ "$(wc -w <<<"$links")" -eq 2 ] && [[ " $links" == *" lo "* ]] || fail "namespace $ns holds links '$links'"
    ip netns exec "$ns" true 2>"$work/exec.err" || skip "cannot run programs in namespace $ns: $(cat "$work/exec.err")"
done
say "segment up: $Boards boards ($Subnet.11-1$Boards) and the tool ($ToolIp) on one bridge"

# --- the boards -------------------------------------------------------------------------

# start_boards: a simulator in every board's namespace, LED off, fresh logs.
start_boards() {
    local k
    for k in $(seq 1 $Boards); do
        : >"$work/board$k-notes.log"
        ( ip netns exec "vantrel-disc-board$k-$$" "$board" >"$work/board$k.log" 2>"$work/board$k-notes.log" ) &
    done
    for k in $(seq 1 $Boards); do
        for _ in $(seq 50); do
            grep -q "listening on 0.0.0.0:33334, LED OFF" "$work/board$k-notes.log" && break
            sleep 0.1
        done
        grep -q "listening on 0.0.0.0:33334, LED OFF" "$work/board$k-notes.log" || fail "board $k did not start"
    done
}

# stop_boards NAMESPACE...: their simulators end.
stop_boards() {
    local ns alive pids
    for ns in "$@"; do
        mapfile -t pids < <(ip netns pids "$ns")
        [ "${#pids[@]}" -gt 0 ] && kill -TERM "${pids[@]}" 2>/dev/null
    done
    for _ in $(seq 50); do
        alive=0
        for ns in "$@"; do [ -n "$(ip netns pids "$ns")" ] && alive=1; done
        [ "$alive" -eq 0 ] && return 0
        sleep 0.1
    done
    fail "the boards in $* did not stop"
}

start_boards

expected=$(for k in $(seq 1 $Boards); do echo "$Subnet.1$k:33334"; done | sort)

# discover ARGS...: runs it in the tool's namespace; its lines in $work/out, exit code in $rc.
discover() {
    timeout 20 ip netns exec "$tool_ns" "$cli" discover --timeout 1000 "$@" >"$work/out" 2>"$work/discover.log"
    rc=$?
}

# check_found WHAT: every board once in $work/out's first field.
check_found() {
    local found
    [ "$rc" -eq 0 ] || fail "$1: exit $rc, expected 0"
    found=$(awk '{ print $2 }' "$work/out" | cut -f1 | sort)
    [ "$found" = "$expected" ] || fail "$1 listed '$(tr '\n' ' ' <"$work/out")', expected each of $(tr '\n' ' ' <<<"$expected")once"
    grep -q "^vantrel-cli: $Boards boards answered within 1000 ms$" "$work/discover.log" || fail "$1: no summary"
}

discover --interface "$tool_if"
check_found "discover --interface $tool_if"
grep -q "^vantrel-cli: sent $Subnet.255:33334	<200> - Hi Quirnel through $tool_if from $ToolIp;" "$work/discover.log" \
    || fail "discover --interface did not send to $Subnet.255 from $ToolIp: $(cat "$work/discover.log")"
for k in $(seq 1 $Boards); do
    grep -q "^received $ToolIp:[0-9]*	<200> - Hi Quirnel$" "$work/board$k.log" || fail "board $k did not receive the broadcast"
done
say "ok: discover --interface $tool_if sent to $Subnet.255 and found the $Boards boards, each once"

discover
check_found "discover to 255.255.255.255"
say "ok: discover to 255.255.255.255 found the $Boards boards, each once"

discover --interface "$tool_if" --json 11 ON
[ "$rc" -eq 0 ] || fail "discover --json: exit $rc"
[ "$(grep -c '^{"address":"10\.77\.1\.1[0-9]","led":"ON","port":33334,"reply_command":11,"reply_text":"ON","rtt_ms":[0-9.e-]*}$' "$work/out")" -eq "$Boards" ] \
    || fail "discover --json printed: $(cat "$work/out")"
for k in $(seq 1 $Boards); do
    grep -q "LED ON" "$work/board$k-notes.log" || fail "board $k did not switch its LED on"
done
say "ok: discover --json 11 ON switched every board's LED on and printed one JSON line each"

stop_boards "${board_ns[@]}"
discover --interface "$tool_if"
[ "$rc" -eq 3 ] || fail "with the boards gone: exit $rc, expected 3"
[ -s "$work/out" ] && fail "with the boards gone it listed: $(cat "$work/out")"
grep -q "no board answered within 1000 ms" "$work/discover.log" || fail "with the boards gone: $(cat "$work/discover.log")"
say "ok: with the boards gone discover found none and ended with exit 3"

bridge_checks
say "all checks passed"
exit 0
