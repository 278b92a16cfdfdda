#!/usr/bin/env bash
# SIGTERM and SIGINT (a session ending, Ctrl+C in a terminal) close the
# program as closing its window does: exit code 0, port 33333 free at once.
# Also with a message box open, which would otherwise hold the program.
set -u
program=$1

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
listening() { ss -Huln 'sport = :33333' | grep -q .; }

# signal  what to do first
cases=(
    "TERM idle"
    "INT idle"
    "TERM box"
    "INT box"
)
for case in "${cases[@]}"; do
    read -r signal setup <<<"$case"
    listening && fail "port 33333 is taken before the $signal/$setup run"
    QT_QPA_PLATFORM=offscreen "$program" >"$work/program.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do listening && break; sleep 0.1; done
    listening || fail "$signal/$setup: the program does not listen on 33333: $(cat "$work/program.log")"
    if [ "$setup" = box ]; then
        # Not a command frame: the program shows "Broken UDP-Message" in a
        # modal box and waits for it to be dismissed.
        printf 'junk' >/dev/udp/127.0.0.1/33333
        sleep 0.5
        kill -0 "$pid" 2>/dev/null || fail "$signal/$setup: the program ended on a broken datagram"
    fi
    kill -"$signal" "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$signal/$setup: still running 10 s after SIG$signal"
    wait "$pid"
    code=$?
    pid=
    [ "$code" -eq 0 ] || fail "$signal/$setup: exit code $code after SIG$signal, expected 0: $(cat "$work/program.log")"
    listening && fail "$signal/$setup: port 33333 still taken after the program ended"
    echo "ok: SIG$signal ($setup) ends the program with 0 and frees the port"
done
echo "PASS: SIGTERM and SIGINT close the program"
