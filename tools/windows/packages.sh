# Helpers for the Windows scripts: Debian packages named in a list file, one a
# line, # comments allowed.

missing_packages() {
    local package missing=()
    while read -r package; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done < <(grep -v -E '^\s*(#|$)' "$1")
    echo "${missing[*]}"
}

install_packages() {
    local missing sudo=""
    missing=$(missing_packages "$1")
    [ -z "$missing" ] && return 0
    echo "Installing missing packages: $missing"
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # shellcheck disable=SC2086
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends $missing
}
