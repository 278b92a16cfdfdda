# A Mosquitto broker of a test script's own on 127.0.0.1, and bounded looks
# at what it holds through Mosquitto's own clients. Sourced, not run.
#
# The script that sources it defines fail and sets the array broker_net: the
# words that run a program in the network namespace where the broker listens
# (ip netns exec NAME, or none for the script's own); a command, so that a
# program started through it in the background has its own process id.
# shellcheck shell=bash

readonly BrokerAddress=127.0.0.1
# A look at one topic waits this long for its retained message.
readonly RetainedWaitS=2

# runnable PATH...: the first PATH that is a program that may run (bash's
# command -v names a file on the PATH even where it may not).
runnable() {
    local path
    for path; do
        [ -f "$path" ] && [ -x "$path" ] && { echo "$path"; return 0; }
    done
    return 1
}

# mosquitto_missing: true when the broker or one of its two clients is not
# installed, named in missing; else sets mosquitto to the broker's path
# (Debian puts it in /usr/sbin, which not every PATH holds).
mosquitto_missing() {
    local client
    mosquitto=$(runnable "$(command -v mosquitto)" /usr/sbin/mosquitto) || { missing=mosquitto; return 0; }
    for client in mosquitto_sub mosquitto_pub; do
        runnable "$(command -v "$client")" >/dev/null || { missing=$client; return 0; }
    done
    return 1
}

tcp_port_taken() { [ -n "$("${broker_net[@]}" ss -Hltn "sport = :$1")" ]; }

# start_broker DIR LOG: a broker on a free port of 127.0.0.1, its config in
# DIR, its notes in LOG; sets broker_port and broker_pid once it accepts.
start_broker() {
    local dir=$1 log=$2 tries
    for broker_port in $(seq 18830 18929); do
        tcp_port_taken "$broker_port" || break
    done
    tcp_port_taken "$broker_port" && fail "no free TCP port from 18830 to 18929 for the broker"
    # No log or persistence file: started as root, mosquitto drops to its own
    # user, which may not write where the test runs.
    printf 'listener %s %s\nallow_anonymous true\npersistence false\n' "$broker_port" $BrokerAddress \
        >"$dir/mosquitto.conf" || fail "cannot write the broker's config"
    "${broker_net[@]}" "$mosquitto" -c "$dir/mosquitto.conf" >"$log" 2>&1 &
    broker_pid=$!
    for ((tries = 100; tries > 0; tries--)); do
        tcp_port_taken "$broker_port" && return 0
        kill -0 "$broker_pid" 2>/dev/null || fail "mosquitto ended at start: $(cat "$log")"
        sleep 0.1
    done
    fail "mosquitto did not listen on $BrokerAddress:$broker_port within 10 s: $(cat "$log")"
}

# retained TOPIC: prints the retained payload of TOPIC, or nothing once
# RetainedWaitS passed without one.
retained() {
    "${broker_net[@]}" mosquitto_sub -h $BrokerAddress -p "$broker_port" -t "$1" -C 1 -W $RetainedWaitS 2>/dev/null
}

# retained_under FILTER: every retained message matching FILTER, one
# "TOPIC PAYLOAD" a line (sorted), as a new subscriber gets them.
retained_under() {
    "${broker_net[@]}" mosquitto_sub -h $BrokerAddress -p "$broker_port" -t "$1" -v -W $RetainedWaitS 2>/dev/null | sort
}

# wait_retained SECONDS TOPIC PAYLOAD: TOPIC's retained payload becomes
# PAYLOAD within SECONDS; sets waited_ms to how long that took.
wait_retained() {
    local limit=$1 topic=$2 payload=$3 started now last
    started=$(date +%s%N)
    while :; do
        last=$(retained "$topic")
        now=$(date +%s%N)
        waited_ms=$(((now - started) / 1000000))
        [ "$last" = "$payload" ] && return 0
        [ "$waited_ms" -ge $((limit * 1000)) ] && break
        sleep 0.1
    done
    fail "$topic read '$last' after ${limit}s, expected '$payload'"
}

# publish TOPIC PAYLOAD: one message, not retained, at QoS 1.
publish() {
    "${broker_net[@]}" timeout 10 mosquitto_pub -h $BrokerAddress -p "$broker_port" -q 1 -t "$1" -m "$2" \
        || fail "mosquitto_pub could not publish '$2' on $1"
}
