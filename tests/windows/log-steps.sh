# A log's own menu and keys under Wine, sourced by run-wine-test.sh: "Save
# As…" typed into Qt's file dialog and read back from the prefix's drive,
# with and without the time column; Ctrl+F and a word found in the log. Expects the window driver (click, copy_text,
# window_id, wait_until, fail, say), install-steps.sh's unix_path, and wid,
# Loopback, Tab and expect_answer from the script.
# shellcheck shell=bash disable=SC2154

# save_log_as PLACE PATH [KEYS]: right-clicks the log at PLACE, picks "Save
# As…" by its underlined letter, types PATH (a C:\ path) into Qt's dialog,
# presses KEYS (xdotool key names) and Return; waits for the dialog to close
# and the file to appear in the prefix.
save_log_as() {
    local place=$1 path=$2 keys=${3:-} x y dialog file
    file=$(unix_path "$path")
    rm -f "$file"
    read -r x y <<<"$place"
    xdotool mousemove --window "$wid" "$x" "$y" click 3 || fail "xdotool cannot right-click at $place"
    sleep 1
    xdotool key s
    dialog=$(window_id '^Save ".*" As$' 20)
    [ -n "$dialog" ] || fail "\"Save As…\" in the log's menu opened no file dialog"
    sleep 1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$path"
    # shellcheck disable=SC2086
    [ -z "$keys" ] || xdotool key --clearmodifiers $keys
    sleep 0.5
    xdotool key Return
    # Qt's dialog takes about two seconds to close under Wine.
    wait_until 20 "the file dialog to close" eval '! xdotool search --onlyvisible --name "^Save \".*\" As$" >/dev/null 2>&1'
    wait_until 20 "$path to be written" test -f "$file"
    saved_file=$file
}

save_log_checks() {
    # A Latin-1 byte in the board's text: one byte in the file, as in the log.
    expect_answer "{05}caf\\xe9" '{\x05}caf\xe9' "7b ff 7d 41 43 4b"
    copy_text "$BoardCommandLog"
    local shown=$copied
    save_log_as "$BoardCommandLog" 'C:\vantrel-saved.log'
    [ "$(tail -n 1 "$saved_file" | od -An -tx1 | tr -d ' \n')" = \
        "$(printf '%s\t<  5> - caf\xe9\n' "$Loopback:33333" | od -An -tx1 | tr -d ' \n')" ] ||
        fail "the saved log's last line is '$(tail -n 1 "$saved_file" | od -An -c)', expected '$Loopback:33333\\t<  5> - caf\\351'"
    # The whole log as the clipboard has it (as UTF-8, without the last line end).
    [ "$(iconv -f LATIN1 -t UTF-8 "$saved_file")" = "$shown" ] && [ "$(tail -c 1 "$saved_file" | od -An -tx1)" = " 0a" ] ||
        fail "the saved log differs from what the log shows: '$(cat -A "$saved_file")' against '$shown'"
    say "ok: Save As… wrote the log to C:\\vantrel-saved.log as shown, 0xE9 as one byte, '\\n' after each line"

    # Alt+T ticks "Add each line's time as a first column" in the same dialog.
    save_log_as "$BoardCommandLog" 'C:\vantrel-times.log' alt+t
    local lines
    lines=$(wc -l <"$saved_file")
    [ "$lines" = "$(wc -l <<<"$shown")" ] &&
        [ "$(grep -cE "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$Tab$Loopback:33333$Tab<" "$saved_file")" = "$lines" ] ||
        fail "the log saved with times is not one ISO 8601 time, a tab and the line a line: '$(cat -A "$saved_file")'"
    [ "$(cut -f 2- "$saved_file" | iconv -f LATIN1 -t UTF-8)" = "$shown" ] ||
        fail "the log saved with times holds other lines than the log shows: '$(cat -A "$saved_file")'"
    say "ok: with the time column, each of the $lines lines starts with its time, e.g. '$(head -n 1 "$saved_file" | cut -f 1)'"
}

# find_in_log PLACE WORD: Ctrl+F in the log at PLACE, WORD typed into the find
# bar and Enter, Escape back to the log, Ctrl+C; sets copied to what the log
# had selected.
find_in_log() {
    local x y
    read -r x y <<<"$1"
    # A second click on a log within the double-click time would clear it.
    sleep 0.5
    xdotool mousemove --window "$wid" "$x" "$y" click 1 || fail "xdotool cannot click at $1"
    xdotool key --clearmodifiers ctrl+f
    sleep 0.5
    xdotool type --delay 30 "$2"
    xdotool key Return
    sleep 0.5
    xdotool key Escape
    sleep 0.3
    xdotool key --clearmodifiers ctrl+c
    sleep 0.3
    copied=$(timeout 2 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
}

# Typed in capitals: the search ignores case, so only the log's own
# selection, not the find bar's text, copies as "hello".
find_checks() {
    local tries
    for ((tries = 3; tries > 0; tries--)); do
        find_in_log "$BoardCommandLog" HELLO
        [ "$copied" = hello ] && break
    done
    [ "$copied" = hello ] || fail "Ctrl+F, 'HELLO' and Enter left '$copied' selected in \"Vantrel from WIZ200\", expected 'hello'"
    xdotool key --clearmodifiers End
    say "ok: Ctrl+F in \"Vantrel from WIZ200\", 'HELLO' and Enter selected the log's 'hello' (copied back with Ctrl+C)"
}
