# Driving the real window from outside, for the end-to-end scripts: bounded
# waits, screenshots, clicks at the layout's places, copying what a field or
# log shows, and reading the simulator's output. Sourced, not run.
#
# The script that sources it sets: say_as (its name in messages), artifacts
# and work (folders), and defines on_display COMMAND... (runs an X client on
# the test's display). It sets wid once the window shows and board_out to
# the simulator's output file.

readonly Skip=77
readonly Tab=$'\t'

say() { echo "$say_as: $*"; }
skip() { say "SKIPPED: $*"; exit "$Skip"; }
fail() {
    local log
    say "FAILED: $*"
    # What the screen showed when it went wrong.
    [ -n "${display:-}" ] && on_display import -window root "$artifacts/failed.png" 2>/dev/null
    for log in "$artifacts"/*.log; do
        [ -s "$log" ] || continue
        say "--- last lines of $log"
        tail -n 5 "$log"
    done
    say "artifacts (screenshots, program output) are in $artifacts"
    exit 1
}

# start_watchdog SECONDS: every wait is bounded; this bounds their sum, below
# ctest's time-out, so the script's clean-up still runs when something hangs.
start_watchdog() {
    (
        trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
        sleep "$1" &
        sleeper=$!
        wait "$sleeper" && say "FAILED: the run took longer than $1s" && kill -TERM $$
    ) &
    watchdog=$!
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
    local limit=$1 what=$2 tries
    shift 2
    for ((tries = limit * 10; tries > 0; tries--)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "timed out after ${limit}s waiting for $what"
}

# expect_exit NAME SECONDS CODE: the program started as NAME (its exit code
# written to $work/NAME.rc) ends with CODE.
expect_exit() {
    local name=$1 limit=$2 expected=$3 code
    wait_until "$limit" "$name to end" test -s "$work/$name.rc"
    code=$(cat "$work/$name.rc")
    [ "$code" = "$expected" ] || fail "$name ended with exit code $code, expected $expected; its output: $(cat "$artifacts/$name.log")"
}

# start_xvfb: an X server of its own, which picks a display number that is
# really free; sets display.
start_xvfb() {
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >"$artifacts/xvfb.log" 2>&1 &
    xvfb=$!
    exec 3>&-
    wait_until 15 "Xvfb to report its display" grep -q '[0-9]' "$work/display"
    display=":$(tr -dc '0-9' <"$work/display")"
}

# window_id TITLE-REGEX [SECONDS]: the first visible window so titled.
window_id() {
    on_display timeout "${2:-20}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

# Screenshot of one window, or of the whole screen for "root".
shot() {
    on_display import -window "$1" "$artifacts/$2.png" || fail "cannot take screenshot $2"
}

# Fingerprint of a rectangle of the window (WxH+X+Y, window coordinates).
pixels() {
    on_display import -window "$wid" png:- | convert png:- -crop "$1" +repage rgb:- | md5sum | cut -d' ' -f1
}
pixels_are() { [ "$(pixels "$1")" = "$2" ]; }
pixels_are_not() { [ "$(pixels "$1")" != "$2" ]; }

# Painted once two screenshots in a row agree.
last_look=
window_settled() {
    local look
    look=$(pixels 970x631+0+0)
    [ "$look" = "$last_look" ] && return 0
    last_look=$look
    return 1
}

# Control places in window coordinates, from src/ui/tform1.ui: the scroll
# area's content starts at the window's 0,0; a group box child is offset by
# its group box (GroupBox3 8,8; GroupBox1 inside it 296,8; GroupBox4 8,344;
# BoardStatus 760,8).
readonly SendUdp="53 76"
readonly CommandField="116 58"
readonly ParameterField="192 106"
readonly DestinationField="368 66"
readonly PortField="472 66"
readonly TimeOutField="548 66"
readonly BroadcastBox="328 96"
readonly ToBoardLog="116 246"
readonly FromBoardLog="484 246"
readonly BoardCommandLog="116 478"
readonly ToBoardReplyLog="484 478"
readonly EchoBox="280 376"
readonly ToggleButton="877 36"
readonly LedIndicator="17x17+768+32"

click() {
    local x y
    read -r x y <<<"$1"
    on_display xdotool mousemove --window "$wid" "$x" "$y" click 1 || fail "xdotool cannot click at $1"
}

type_into() {
    click "$1"
    on_display xdotool key --clearmodifiers ctrl+a || fail "xdotool cannot press keys"
    on_display xdotool type --delay 30 "$2" || fail "xdotool cannot type"
}

# copy_text PLACE: sets copied to the text of the field or log at PLACE, as
# a person copies it: click, select all, copy. Wine hands the clipboard to X
# with Windows line ends; they are dropped.
copy_text() {
    local tries
    # A second click on a log within the double-click time would clear it.
    sleep 0.5
    click "$1"
    for ((tries = 10; tries > 0; tries--)); do
        on_display xdotool key --clearmodifiers ctrl+a ctrl+c
        sleep 0.2
        copied=$(on_display timeout 2 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
        [ -n "$copied" ] && break
    done
    # Leave no selection behind for the screenshots.
    on_display xdotool key --clearmodifiers End
}

# The clipboard changes hands only once the window has handled the keys, so
# copying is tried again until the text is as expected.
copied_text_is() {
    local tries
    for ((tries = 5; tries > 0; tries--)); do
        copy_text "$1"
        [ "$copied" = "$2" ] && return 0
    done
    return 1
}

expect_text() {
    copied_text_is "$2" "$3" || fail "$1 shows '$copied', expected '$3'"
}

# expect_last_line WHAT PLACE LINE: the log's last line is LINE.
expect_last_line() {
    local tries
    for ((tries = 5; tries > 0; tries--)); do
        copy_text "$2"
        [ "$(tail -n 1 <<<"$copied")" = "$3" ] && return 0
    done
    fail "$1 ends with '$(tail -n 1 <<<"$copied")', expected '$3'"
}

# The simulator's output: marks are line counts; lines after a mark are new.
board_mark() { wc -l <"$board_out"; }
board_lines_after() { tail -n +$(($1 + 1)) "$board_out" | tr -d '\r'; }
board_has_line() { board_lines_after "$1" | grep -Eq -- "$2"; }
# expect_board_line MARK REGEX: a line printed after MARK lines matches REGEX.
expect_board_line() { wait_until 10 "the simulator to print /$2/" board_has_line "$1" "$2"; }
