#!/usr/bin/env bash
# Starts the program in a fresh HOME without a display and checks what a user sees: the
# system-information block on the console and in the per-run log file, one Fatal line that says
# no display is available and how to run the program anyway, a failing exit code, and the start
# line and the shutdown line (last in the log) with --verbose only. The window itself is tested in
# process (gui_tests).
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home TMPDIR=$work
unset XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAILED: $*"; exit 1; }

"$program" > "$work/quiet.txt" 2> "$work/quiet-error.txt" && fail "no display reported as success"
logdir="$HOME/.local/share/Korvane/Lumetra 1.5.0/log"
[ "$(ls "$logdir" | wc -l)" = 1 ] || fail "expected one log file"
log="$logdir/$(ls "$logdir")"
grep -q "Message: System information$" "$log" || fail "no system information in the log"
grep -q "Message:   size: [0-9]* MiB$" "$log" || fail "no memory line"
grep -q "Message:   size: 0 MiB$" "$log" && fail "no memory found"
grep -q "Exception" "$work/quiet.txt" && fail "an exception reported on the console"
[ "$(grep -c "Fatal: " "$log")" = 1 ] || fail "expected one Fatal line in the log"
grep -q "Fatal: No display available.*xvfb-run" "$log" || fail "no display message in the log"
grep -q "^Fatal: No display available.*xvfb-run" "$work/quiet-error.txt" ||
    fail "no display message on standard error"
grep -q "starting\." "$log" && fail "debug lines without --verbose"
grep -q "Shutting down\." "$log" && fail "the shutdown line without --verbose"
grep -qi "core dumped\|Aborted" "$work/quiet-error.txt" && fail "aborted"

"$program" --verbose > "$work/verbose.txt" 2> /dev/null && fail "exit code 0 with --verbose"
grep -q "Debug: .*lumetra starting\.$" "$work/verbose.txt" || fail "no start line"
grep -q "Debug: Shutting down. The application ran for [0-9]*\.[0-9]\{6\} seconds\.$" \
    "$work/verbose.txt" || fail "no shutdown line"
[ "$(ls "$logdir" | wc -l)" = 2 ] || fail "expected a second log file"
for file in "$logdir"/*; do [ "$file" != "$log" ] && verboseLog=$file; done
tail -n 1 "$verboseLog" |
    grep -q " Debug: Shutting down. The application ran for [0-9]*\.[0-9]\{6\} seconds\.$" ||
    fail "the verbose log does not end with the shutdown line"

"$program" --VERBOSE > "$work/upper.txt" 2> /dev/null
grep -q "starting\." "$work/upper.txt" && fail "--VERBOSE must change nothing"

# The controller starts before the window is tried: thread limit and printer profiles; the user's
# printer folder then holds the default profile and no templates, read back by the next run
# without a backup.
grep -q "Message: Available hardware concurrency: [0-9]*$" "$log" || fail "no concurrency line"
grep -q "Message: Setting maximal allowed concurrency to: [0-9]*$" "$log" || fail "no limit line"
grep -q "Message: Loading printer profiles and templates$" "$log" || fail "no profile loading line"
grep -q "Message: Saving printer profiles and templates$" "$log" || fail "no profile saving line"
printers="$HOME/.local/share/Korvane/Lumetra 1.5.0/printers"
grep -q '"uuid": "110cc0c0-d87b-414d-9efe-5a1b67429117"' "$printers/profiles.json" ||
    fail "no default profile in profiles.json"
[ "$(tr -d ' \n' < "$printers/templates.json")" = "[]" ] || fail "templates.json is not empty"
grep -q "Loading user-defined profiles from .*profiles.json$" "$work/verbose.txt" ||
    fail "the second run did not read profiles.json"
ls "$printers" | grep -q "bck" && fail "a backup was made without external edits"

# A display that cannot be opened: the same kind of failure, never Qt's abort.
DISPLAY=:4711 "$program" > /dev/null 2> "$work/display-error.txt"
code=$?
[ "$code" = 1 ] || fail "exit code $code for a display that cannot be opened"
grep -q "xvfb-run" "$work/display-error.txt" || fail "no advice for a display that cannot be opened"

# A file where the per-user folder belongs: start-up fails, loudly, and the message (here with
# "%" characters from the folder's name) is written as it reads.
export HOME="$work/100%s %d home"
mkdir -p "$HOME/.local/share" && touch "$HOME/.local/share/Korvane"
if "$program" > /dev/null 2> "$work/error.txt"; then fail "start-up failure reported as success"; fi
grep -q "^Fatal: .*100%s %d home.*Korvane" "$work/error.txt" || fail "no fatal line on standard error"
echo "OK"
