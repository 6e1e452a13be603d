#!/usr/bin/env python3
"""Writes the colour token table resources/Stylesheet/spectrum_light.csv (ASCII, CR LF).

Each colour gets two lines: its components ("--spectrum-<hue>-<step>-rgb: r, g, b") and the colour
itself, which refers to them. The anchor colours below are kept exactly; every other step of a hue
follows a smooth lightness ramp through that hue's anchors, with the hue and saturation of the
nearest anchor."""
import colorsys
import os
import sys

GRAY = {50: (255, 255, 255), 75: (253, 253, 253), 100: (248, 248, 248), 200: (230, 230, 230),
        300: (213, 213, 213), 400: (177, 177, 177), 500: (144, 144, 144), 600: (109, 109, 109),
        700: (70, 70, 70), 800: (34, 34, 34), 900: (0, 0, 0)}
STEPS = list(range(100, 1500, 100))
ANCHORS = {
    "blue": {400: (150, 206, 253), 700: (56, 146, 243), 800: (20, 122, 243), 900: (2, 101, 220),
             1000: (0, 84, 182), 1100: (0, 68, 145)},
    "red": {400: (255, 183, 169), 700: (247, 92, 70), 900: (211, 21, 16)},
    "orange": {600: (246, 133, 17)},
    "yellow": {900: (186, 135, 0)},
    "chartreuse": {900: (110, 140, 0)},
    "celery": {300: (150, 238, 133), 600: (39, 187, 54)},
    "green": {900: (0, 122, 77)},
    "seafoam": {900: (0, 124, 122)},
    "cyan": {900: (0, 118, 170)},
    "indigo": {900: (80, 86, 226)},
    "purple": {900: (142, 54, 206)},
    "fuchsia": {900: (166, 40, 180)},
    "magenta": {900: (196, 38, 110)},
}


def ramp(index):
    """Default lightness of step index 0 (100) .. 13 (1400)."""
    return 0.95 - index * (0.75 / 13)


def fill(anchors):
    known = {STEPS.index(step): colorsys.rgb_to_hls(*(c / 255 for c in rgb))
             for step, rgb in anchors.items()}
    indices = sorted(known)
    offsets = {i: known[i][1] - ramp(i) for i in indices}
    colours = {}
    for index, step in enumerate(STEPS):
        if step in anchors:
            colours[step] = anchors[step]
            continue
        below = [i for i in indices if i < index]
        above = [i for i in indices if i > index]
        if below and above:
            a, b = below[-1], above[0]
            t = (index - a) / (b - a)
            offset = offsets[a] * (1 - t) + offsets[b] * t
        else:
            offset = offsets[below[-1] if below else above[0]]
        nearest = min(indices, key=lambda i: abs(i - index))
        hue, _, saturation = known[nearest]
        lightness = min(0.98, max(0.05, ramp(index) + offset))
        colours[step] = tuple(round(c * 255) for c in colorsys.hls_to_rgb(hue, lightness, saturation))
    return colours


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "resources", "Stylesheet", "spectrum_light.csv")
    lines = []

    def add(hue, step, rgb):
        name = f"--spectrum-{hue}-{step}"
        lines.append(f"{name}-rgb: {rgb[0]}, {rgb[1]}, {rgb[2]}")
        lines.append(f"{name}: rgb(var({name}-rgb))")

    for step, rgb in GRAY.items():
        add("gray", step, rgb)
    for hue, anchors in ANCHORS.items():
        for step, rgb in fill(anchors).items():
            add(hue, step, rgb)
    with open(path, "w", newline="") as out:
        out.write("".join(line + "\r\n" for line in lines))
    print(len(lines), "lines")


if __name__ == "__main__":
    main()
