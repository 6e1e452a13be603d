#!/usr/bin/env bash
# Starts the program in a fresh HOME and checks what a user sees: the system-information block on
# the console and in the per-run log file, the start and shutdown lines with --verbose only, and a
# failing exit code when start-up fails.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home TMPDIR=$work
unset XDG_DATA_HOME
fail() { echo "FAILED: $*"; exit 1; }

"$program" > "$work/quiet.txt" || fail "exit code $? without --verbose"
logdir="$HOME/.local/share/Korvane/Lumetra 1.5.0/log"
[ "$(ls "$logdir" | wc -l)" = 1 ] || fail "expected one log file"
log="$logdir/$(ls "$logdir")"
grep -q "Message: System information$" "$log" || fail "no system information in the log"
grep -q "Message:   size: [0-9]* MiB$" "$log" || fail "no memory line"
grep -q "starting\.\|Shutting down" "$log" && fail "debug lines without --verbose"
diff <(grep -v "Exception in CPU Cache" "$work/quiet.txt") "$log" > /dev/null ||
    fail "console and log file differ"

"$program" --verbose > "$work/verbose.txt" || fail "exit code $? with --verbose"
grep -q "Debug: .*lumetra starting\.$" "$work/verbose.txt" || fail "no start line"
grep -q "Debug: Shutting down. The application ran for [0-9]*\.[0-9]\{6\} seconds\.$" \
    "$work/verbose.txt" || fail "no shutdown line"
[ "$(ls "$logdir" | wc -l)" = 2 ] || fail "expected a second log file"

"$program" --VERBOSE > "$work/upper.txt" || fail "exit code $?"
grep -q "starting\." "$work/upper.txt" && fail "--VERBOSE must change nothing"

# The controller starts: thread limit and printer profiles; the user's printer folder then holds
# the default profile and no templates, read back by the next run without a backup.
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

# A file where the per-user folder belongs: start-up fails, loudly.
rm -rf "$HOME" && mkdir -p "$HOME/.local/share" && touch "$HOME/.local/share/Korvane"
if "$program" > /dev/null 2> "$work/error.txt"; then fail "start-up failure reported as success"; fi
grep -q "^Fatal: .*Korvane" "$work/error.txt" || fail "no fatal line on standard error"
echo "OK"
