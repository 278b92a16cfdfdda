# Shell functions the end-to-end scripts share for the network namespaces they
# make. The caller keeps their names in the array "namespaces" and has "say".

# signal_namespace_processes SIGNAL: every process in the test namespaces.
signal_namespace_processes() {
    local ns pids
    for ns in "${namespaces[@]}"; do
        mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null)
        [ "${#pids[@]}" -gt 0 ] && kill "-$1" "${pids[@]}" 2>/dev/null
    done
}

# delete_namespaces: the namespaces go, once nothing runs in them.
delete_namespaces() {
    local ns
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null || say "could not delete namespace $ns"
    done
}
