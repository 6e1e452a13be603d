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

# A file where the per-user folder belongs: start-up fails, loudly.
rm -rf "$HOME" && mkdir -p "$HOME/.local/share" && touch "$HOME/.local/share/Korvane"
if "$program" > /dev/null 2> "$work/error.txt"; then fail "start-up failure reported as success"; fi
grep -q "^Fatal: .*Korvane" "$work/error.txt" || fail "no fatal line on standard error"
echo "OK"
