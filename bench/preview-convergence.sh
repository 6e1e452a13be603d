#!/usr/bin/env bash
# Equal-time comparison of the preview's convergence between two builds of
# PreviewConvergenceBench, for example the starting commit's (built into a folder of its own) and
# the current one. For each rig: a reference at many samples per pixel from the new build (kept
# when it exists); the old build at its samples per pixel; the new build at the same samples,
# from which the samples per pixel of equal CPU time are scaled (the machine may be shared, and
# CPU time varies less with other load than wall time does); the new build at those samples;
# the old build once more, interleaved, to show how far the timings drift. Prints wall and CPU
# seconds of each run and the relative mean squared error of the raw and denoised images.
# Usage: bench/preview-convergence.sh <old bench> <new bench> <output folder> [size=512]
#        [old spp=64] [reference spp=4096] [rigs="spot bunny-spot"]
set -euo pipefail
old=$1 new=$2 out=$3
size=${4:-512} spp=${5:-64} referenceSpp=${6:-4096} rigs=${7:-"spot bunny-spot"}
mkdir -p "$out"

# Runs one render; prints "wall cpu" seconds.
run() {
    local bench=$1 rig=$2 samples=$3 stem=$4
    /usr/bin/time -f "%e %U %S" -o "$stem.time" "$bench" render "$rig" "$size" "$samples" "$stem" > "$stem.log"
    awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$stem.time"
}

for rig in $rigs; do
    reference="$out/$rig-reference"
    if [[ ! -f "$reference-raw.pfm" ]]; then
        echo "$rig: reference at $referenceSpp spp: $(run "$new" "$rig" "$referenceSpp" "$reference") (wall, cpu s)"
    fi
    read -r oldWall oldCpu < <(run "$old" "$rig" "$spp" "$out/$rig-old")
    read -r probeWall probeCpu < <(run "$new" "$rig" "$spp" "$out/$rig-new-same-spp")
    equal=$(awk -v s="$spp" -v a="$oldCpu" -v b="$probeCpu" 'BEGIN { n = int(s * a / b + 0.5); print (n < 1 ? 1 : n) }')
    read -r newWall newCpu < <(run "$new" "$rig" "$equal" "$out/$rig-new")
    read -r againWall againCpu < <(run "$old" "$rig" "$spp" "$out/$rig-old-again")
    echo "$rig: old $spp spp ${oldWall} s wall ${oldCpu} s cpu (again: ${againWall} s, ${againCpu} s);" \
         "new $spp spp ${probeWall} s, ${probeCpu} s; new $equal spp ${newWall} s wall ${newCpu} s cpu"
    "$new" compare "$reference-raw.pfm" "$out/$rig-old-raw.pfm" "$out/$rig-old-again-raw.pfm" \
        "$out/$rig-new-raw.pfm" "$out/$rig-old-denoised.pfm" "$out/$rig-old-again-denoised.pfm" \
        "$out/$rig-new-denoised.pfm"
done
