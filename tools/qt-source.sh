# Shared by the scripts that build qtbase from Debian's qt6-base source
# package (tools/windows/build-qt, tools/tsan/build-qt). Sourced, not run.

# deb-src lines for the Debian archives this machine already installs from,
# read from its own sources (one-line and deb822 forms); written to a private
# list so the machine's apt configuration stays as it is.
debian_source_lines() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        grep -E '^\s*deb\s' "$file" | grep -E '/debian(-security)?/?\s' | sed -E 's/^\s*deb\s/deb-src /'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && uris ~ /\/debian(-security)?\/?( |$)/) {
                    n = split(uris, u, " "); m = split(suites, s, " ")
                    for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                        printf "deb-src %s%s %s %s\n", (key != "" ? "[signed-by=" key "] " : ""), u[i], s[j], comps
                }
                types = uris = suites = comps = key = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            { field = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
            field == "types:" { types = $0 } field == "uris:" { uris = $0 }
            field == "suites:" { suites = $0 } field == "components:" { comps = $0 }
            field == "signed-by:" { key = $0 }
            END { flush() }' "$file"
    done
}

fetch_source() {
    local work=$1 version=$2
    local apt_dir="$work/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/src"
    debian_source_lines | sort -u > "$apt_dir/sources.list"
    [ -s "$apt_dir/sources.list" ] || { echo "build-qt: no Debian archive in /etc/apt/sources.list*" >&2; exit 1; }
    if id _apt >/dev/null 2>&1; then chown -R _apt "$apt_dir/lists" "$work/src"; fi
    local apt_options=(
        -o Dir::Etc::SourceList="$apt_dir/sources.list"
        -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$apt_dir/lists"
        -o Dir::Cache="$apt_dir/cache"
        -o DPkg::Lock::Timeout=900
    )
    echo "build-qt: fetching qt6-base $version source from:" >&2
    sed 's/^/  /' "$apt_dir/sources.list" >&2
    apt-get "${apt_options[@]}" -q update >&2
    (cd "$work/src" && apt-get "${apt_options[@]}" -q --download-only source "qt6-base=$version" >&2)
    # Unpack with Debian's patches applied, as the binary packages were built.
    (cd "$work/src" && dpkg-source -x ./*.dsc qtbase >&2)
}
