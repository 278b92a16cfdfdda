# The installer's steps under Wine, sourced by run-wine-test.sh: a silent
# install into the fresh prefix, an upgrade over it and the silent removal,
# each checked from the files, the registry, the Start-menu shortcut and the
# firewall commands the installer ran. Expects the window driver's say, fail
# and wait_until, and setup, version, python, here, work, artifacts and
# zip_folder. Sets shortcut_target and shortcut_folder.
# shellcheck shell=bash disable=SC2154

readonly InstallFolder='C:\Program Files\Vantrel'
readonly UninstallKeys='Software\Microsoft\Windows\CurrentVersion\Uninstall'
readonly UninstallKey="HKEY_LOCAL_MACHINE\\$UninstallKeys\\Vantrel"
readonly StartMenuShortcut='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Vantrel.lnk'
readonly RuleName='Vantrel UDP 33333'

# C:\ paths as the prefix's own folders, without starting a Wine program.
unix_path() {
    local path=${1#[Cc]:}
    echo "$WINEPREFIX/drive_c${path//\\//}"
}

# The programs that listen on port 33333 and get a firewall rule each.
listeners() {
    echo Vantrel.exe
    [ -f "$zip_folder/vantrel-cli.exe" ] && echo vantrel-cli.exe
}

# rule_commands add PROFILES | rule_commands delete: the netsh lines the
# installer records for its rules, each followed by netsh's exit code.
rule_commands() {
    local program
    for program in $(listeners); do
        if [ "$1" = add ]; then
            echo "netsh advfirewall firewall add rule name=\"$RuleName\" dir=in action=allow program=\"$InstallFolder\\$program\" protocol=UDP localport=33333 profile=$2 => 0"
        else
            echo "netsh advfirewall firewall delete rule name=\"$RuleName\" dir=in program=\"$InstallFolder\\$program\" protocol=UDP localport=33333 => 0"
        fi
    done
}

# say_commands TEXT VERB [PROFILES]: one line of TEXT per command.
say_commands() {
    local line
    while read -r line; do
        say "$1: ${line% => 0}"
    done < <(rule_commands "$2" "${3:-}")
}

# expect_commands WHAT: the installer's recorded commands so far are the lines
# expected_commands holds.
expect_commands() {
    local ran
    ran=$(tr -d '\r' <"$artifacts/setup-commands.log" 2>/dev/null)
    [ "$ran" = "$expected_commands" ] ||
        fail "$1: the installer ran
$ran
expected
$expected_commands"
}

# run_setup NAME PROGRAM ARGUMENTS...: a Windows program of the installer's,
# with the firewall commands recorded; its output goes to NAME.log.
run_setup() {
    local name=$1
    shift
    # Wine's drive Z: is the root folder.
    VANTREL_SETUP_COMMAND_LOG="Z:${artifacts//\//\\}\\setup-commands.log" \
        wine "$@" >"$artifacts/$name.log" 2>&1
}

# read_entries: what "Apps & features" lists, for all users and the current
# one, into $work/entries (one Wine program for both).
# A hive without the key makes reg fail; what the other hive lists still counts.
read_entries() {
    wine cmd /c "reg query HKLM\\$UninstallKeys /s & reg query HKCU\\$UninstallKeys /s" 2>/dev/null |
        tr -d '\r' >"$work/entries"
}

# NAME=VALUE lines of Vantrel's machine-wide entry, as read_entries read it.
entry_values() {
    sed -n "/^${UninstallKey//\\/\\\\}\$/I,/^\$/p" "$work/entries" |
        sed -n -E 's/^ +([A-Za-z]+) +REG_[A-Z_]+ +(.*)$/\1=\2/p'
}

entry_count() { grep -c -E '^ +DisplayName +REG_SZ +Vantrel$' "$work/entries"; }

entry_removed() {
    read_entries
    [ -z "$(entry_values)" ]
}

# check_installation WHAT: the folder holds exactly the zip's files and the
# uninstaller, and the entry describes it.
check_installation() {
    local installed values size publisher expected
    installed=$(unix_path "$InstallFolder")
    diff <(cd "$zip_folder" && find . -type f | LC_ALL=C sort) \
         <(cd "$installed" && find . -type f ! -path ./Uninstall.exe | LC_ALL=C sort) >"$work/files.diff" ||
        fail "$1: the installed folder's files differ from the zip's: $(cat "$work/files.diff")"
    [ -f "$installed/Uninstall.exe" ] || fail "$1: no Uninstall.exe in $InstallFolder"

    read_entries
    values=$(entry_values)
    publisher=$(sed -n -E 's/^Copyright \([cC]\) [0-9-]+ //p' "$here/../../LICENSE" | head -n 1)
    for expected in "DisplayName=Vantrel" "DisplayVersion=$version" "Publisher=$publisher" \
                    "DisplayIcon=$InstallFolder\\Vantrel.exe,0" "InstallLocation=$InstallFolder" \
                    "UninstallString=\"$InstallFolder\\Uninstall.exe\"" \
                    "QuietUninstallString=\"$InstallFolder\\Uninstall.exe\" /S"; do
        grep -qxF -- "$expected" <<<"$values" || fail "$1: $UninstallKey lacks $expected; it holds: $values"
    done
    # Windows shows the size in KiB; it should be the folder's.
    size=$(sed -n 's/^EstimatedSize=//p' <<<"$values")
    [ -n "$size" ] && (( size * 10 >= $(du -sk "$installed" | cut -f1) * 9 )) ||
        fail "$1: EstimatedSize is '$size' KiB for a folder of $(du -sk "$installed" | cut -f1) KiB"
    [ "$(entry_count)" = 1 ] || fail "$1: $(entry_count) entries named Vantrel under Apps & features, expected 1"
}

install_and_check() {
    local shortcut start_in
    run_setup setup-install "$setup" /S || fail "the silent install ended with exit code $?"
    check_installation "install"
    expected_commands=$(rule_commands add private,domain)
    expect_commands "install"

    shortcut=$(unix_path "$StartMenuShortcut")
    [ -f "$shortcut" ] || fail "no Start-menu shortcut at $StartMenuShortcut"
    { read -r shortcut_target; read -r start_in; } < <("$python" "$here/lnk-target.py" "$shortcut")
    [ "$shortcut_target" = "$InstallFolder\\Vantrel.exe" ] ||
        fail "the Start-menu shortcut starts '$shortcut_target', expected $InstallFolder\\Vantrel.exe"
    shortcut_folder=$(unix_path "$start_in")
    [ -d "$shortcut_folder" ] || fail "the Start-menu shortcut's folder '$shortcut_folder' does not exist"

    # NSIS's uninstaller carries the installer's version resource.
    "$python" "$here/check-pe.py" "$version" setup \
        "$(unix_path "$InstallFolder")/Uninstall.exe=$(basename "$setup")" >"$work/resources" ||
        fail "uninstaller: $(cat "$work/resources")"
    say "ok: installed silently into $InstallFolder for all users; one entry under Apps & features with name, version, publisher, icon, size and uninstall strings"
    say "ok: the Start-menu shortcut starts $shortcut_target in $start_in"
    say "ok: $(cat "$work/resources")"
    say_commands "ok: the installer ran" add private,domain
}

upgrade_and_check() {
    run_setup setup-upgrade "$setup" /S /profiles=private || fail "the silent upgrade ended with exit code $?"
    check_installation "upgrade"
    expected_commands+=$'\n'$(rule_commands delete)$'\n'$(rule_commands add private)
    expect_commands "upgrade"
    say "ok: a second silent install replaced the first in place: one entry, the zip's files only; its rule now for /profiles=private"
}

uninstall_and_check() {
    local installed shortcut shown
    installed=$(unix_path "$InstallFolder")
    shortcut=$(unix_path "$StartMenuShortcut")
    # The uninstaller hands over to a copy of itself in %TEMP% and returns at once.
    run_setup setup-uninstall "$InstallFolder\\Uninstall.exe" /S || fail "the silent uninstall ended with exit code $?"
    wait_until 60 "the uninstaller to remove $InstallFolder" test ! -e "$installed"
    wait_until 30 "the uninstaller to remove its entry" entry_removed
    [ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there after the uninstall"
    read_entries
    [ "$(entry_count)" = 0 ] || fail "an entry named Vantrel is left under Apps & features"
    expected_commands+=$'\n'$(rule_commands delete)
    expect_commands "uninstall"
    say "ok: the silent uninstall left no folder, no shortcut, no entry under Apps & features"
    say_commands "ok: the uninstaller ran" delete

    shown=$(wine netsh advfirewall firewall show rule name="$RuleName" 2>&1 | tr -d '\r')
    say "NOT SHOWN under Wine: the firewall rule itself. Wine's netsh accepts the advfirewall commands (exit code 0) but keeps no rule;"
    say "  'netsh advfirewall firewall show rule name=\"$RuleName\"' answers '${shown:-nothing}'. Only the commands the installer ran are checked."
}
