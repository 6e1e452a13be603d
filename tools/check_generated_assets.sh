#!/usr/bin/env bash
# Reruns the asset generators into a temporary folder and compares their output with the
# committed resources: the icon glyphs and the colour token table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Icons"
python3 "$root/tools/make_glyphs.py" "$work/Icons" > /dev/null
diff -r "$work/Icons" "$root/resources/Icons" --exclude=Korvane_icon.ico
cmp "$work/Logo.svg" "$root/resources/Logo.svg"
python3 "$root/tools/make_colour_tokens.py" "$work/spectrum_light.csv" > /dev/null
cmp "$work/spectrum_light.csv" "$root/resources/Stylesheet/spectrum_light.csv"
mkdir -p "$work/Printers"
python3 "$root/tools/make_printer_pictures.py" "$work/Printers"
diff -r "$work/Printers" "$root/resources/Images/Printers"
echo OK
