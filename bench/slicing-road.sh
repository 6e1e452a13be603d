#!/usr/bin/env bash
# Times the main road, mesh files to an SL1 slice folder through slice-to-sl1, on the standard
# slicing cases: seconds per step as the driver prints them, the export in layers per second, and
# the peak resident memory of the whole run (GNU time). Run it against a Release build:
#
#   bench/slicing-road.sh [--driver PATH] [--runs N] [CASE...]
#
# --driver  the slice-to-sl1 to time (default build/rel/bin/slice-to-sl1)
# --runs    runs per case; every figure printed is the median over the runs (default 1)
# CASE      any of the names below (default: all, in this order)
#
#   a         bunny 48 mm, SL1, one material, no shell or support
#   a-1t      case a on one thread
#   b         bunny 48 mm, J750, three materials, 0.5 mm clear shell, 0.5 mm support
#   c         bunny at the greatest height the SL1 tray takes (53.2 mm), distance field at 600 dpi
#   d         ten spot models of 20 mm on the SL1 tray
#   e         as many 2 mm cubes as the SL1 tray's placement takes (the count is printed)
#   e-1t      case e on one thread
#   f         10 mm cube, 50 mm support, J750
#   g         assimp's OBJ/regr01.obj at 10 mm, SL1
#   q39       bunny 39 mm, Quantica (600 x 600 dpi, 25.4 um layers), three materials (1,1,1)
#   q55       as q39 at 55 mm
#   q78       as q39 at 78 mm
#   qtray     as many 40 mm bunnies as the Quantica tray's arrangement packs (the count is
#             printed), three materials
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
driver=$root/build/rel/bin/slice-to-sl1
runs=1
cases=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --driver) driver=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) cases+=("$1"); shift ;;
  esac
done
[[ ${#cases[@]} -gt 0 ]] || cases=(a a-1t b c d e e-1t f g q39 q55 q78 qtray)
[[ -x $driver ]] || { echo "no slice-to-sl1 at $driver (build a Release build first)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed for peak memory" >&2; exit 2; }

testdata=$root/testdata
bunny=$testdata/bunny/bunny.obj
spot=$testdata/spot/spot.obj
regr01=/usr/share/assimp/models/OBJ/regr01.obj
sl1=173a6a37-462f-445f-a07c-5d5184fda108
j750=d77d7fb8-5509-4c56-bea3-4a111e3b401c
quantica=9b35e1a4-e3a0-4829-935e-88a09db20568

temp=$(mktemp -d "${TMPDIR:-/tmp}/slicing-road.XXXXXX")
trap 'rm -rf "$temp"' EXIT

# A closed cube of 1 mm, scaled by --height.
cube=$temp/cube.stl
{
  echo "solid cube"
  facet() {
    printf '  facet normal 0 0 0\n    outer loop\n'
    printf '      vertex %s\n      vertex %s\n      vertex %s\n' "$1" "$2" "$3"
    printf '    endloop\n  endfacet\n'
  }
  facet "0 0 0" "0 1 0" "1 1 0"; facet "0 0 0" "1 1 0" "1 0 0"   # bottom
  facet "0 0 1" "1 0 1" "1 1 1"; facet "0 0 1" "1 1 1" "0 1 1"   # top
  facet "0 0 0" "1 0 0" "1 0 1"; facet "0 0 0" "1 0 1" "0 0 1"   # front
  facet "0 1 0" "0 1 1" "1 1 1"; facet "0 1 0" "1 1 1" "1 1 0"   # back
  facet "0 0 0" "0 0 1" "0 1 1"; facet "0 0 0" "0 1 1" "0 1 0"   # left
  facet "1 0 0" "1 1 0" "1 1 1"; facet "1 0 0" "1 1 1" "1 0 1"   # right
  echo "endsolid cube"
} > "$cube"

repeat() {  # repeat COUNT WORD: the word COUNT times
  local i
  for ((i = 0; i < $1; ++i)); do printf '%s\n' "$2"; done
}

# The driver's arguments of a case, one a line.
arguments() {
  case $1 in
    a) printf '%s\n' --height 48 "$bunny" ;;
    a-1t) printf '%s\n' --threads 1 --height 48 "$bunny" ;;
    b) printf '%s\n' --template "$j750" --ratios 1,1,1,0,0,0,0 --clear 0.5 --support 0.5 \
         --height 48 "$bunny" ;;
    c) printf '%s\n' --sdf-dpi 600 --height 53.2 "$bunny" ;;
    d) printf '%s\n' --height 20; repeat 10 "$spot" ;;
    # More cubes than the tray takes; the driver leaves out those that do not fit.
    e) printf '%s\n' --fill-tray 1 --height 2; repeat 400 "$cube" ;;
    e-1t) printf '%s\n' --threads 1 --fill-tray 1 --height 2; repeat 400 "$cube" ;;
    f) printf '%s\n' --template "$j750" --support 50 --height 10 "$cube" ;;
    g) printf '%s\n' --height 10 "$regr01" ;;
    q39|q55|q78) printf '%s\n' --template "$quantica" --ratios 1,1,1,0,0,0 --height "${1#q}" \
         "$bunny" ;;
    # More bunnies than the tray takes; the arrangement leaves out those that do not fit.
    qtray) printf '%s\n' --template "$quantica" --ratios 1,1,1,0,0,0 --fill-tray 1 --arrange 1 \
             --height 40; repeat 40 "$bunny" ;;
    *) echo "unknown case $1" >&2; return 1 ;;
  esac
}

median() {  # the median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 }
                 END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
                       else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

steps=(start load place slice export total)
printf '%-5s' case
printf ' %8s' "${steps[@]}"
printf ' %7s %9s %8s %s\n' layers layers/s peak-MB notes
for name in "${cases[@]}"; do
  mapfile -t args < <(arguments "$name")
  declare -A figures=()
  notes=""
  for ((run = 0; run < runs; ++run)); do
    out=$temp/$name.sl1
    rm -rf "$out"
    if ! /usr/bin/time -v -o "$temp/time.txt" "$driver" --out "$out" "${args[@]}" \
        > "$temp/steps.txt" 2> "$temp/errors.txt"; then
      notes="failed: $(tail -n 1 "$temp/errors.txt")"
      break
    fi
    for step in "${steps[@]}"; do
      figures[$step]+="$(awk -v s="$step:" '$1 == s { print $2 }' "$temp/steps.txt") "
    done
    figures[layers]+="$(awk '$2 == "layers," { print $1 }' "$temp/steps.txt") "
    figures[rate]+="$(awk '$2 == "layers," { print $3 }' "$temp/steps.txt") "
    figures[peak]+="$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' \
                      "$temp/time.txt") "
    notes=$(grep -E 'objects fit on the tray' "$temp/steps.txt" || true)
  done
  printf '%-5s' "$name"
  for step in "${steps[@]}"; do
    printf ' %8s' "$(tr ' ' '\n' <<< "${figures[$step]:-}" | grep . | median)"
  done
  printf ' %7s %9s %8s %s\n' \
    "$(tr ' ' '\n' <<< "${figures[layers]:-}" | grep . | median)" \
    "$(tr ' ' '\n' <<< "${figures[rate]:-}" | grep . | median)" \
    "$(tr ' ' '\n' <<< "${figures[peak]:-}" | grep . | median)" "$notes"
  unset figures
  rm -rf "$temp/$name.sl1"
done
