#!/usr/bin/env bash
# Regenerates the environment maps into a temporary folder and compares them with the committed
# ones: check_envmaps.sh <generator> <committed folder>
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" "$work"
diff -r "$work" "$2"
echo OK
