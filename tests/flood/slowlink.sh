#!/usr/bin/env bash
# Runs a test program in a network namespace of its own whose loopback link
# carries about 1 Mbit/s (some 2,000 small datagrams a second), slower than
# the window answers a backlog: the listener's send buffer fills up.
# Exits 77 (skipped) where namespaces or traffic shaping are not available.
set -u
unshare --net true 2>/dev/null || { echo "skipped: cannot make a network namespace (needs root)"; exit 77; }
exec unshare --net bash -c '
    ip link set lo up || { echo "skipped: cannot bring the namespace'"'"'s loopback up"; exit 77; }
    tc qdisc add dev lo root tbf rate 1mbit burst 4kb limit 1mb \
        || { echo "skipped: no token bucket shaping (tc, sch_tbf)"; exit 77; }
    VANTREL_SLOW_LINK=1 exec "$@"' slowlink "$@"
