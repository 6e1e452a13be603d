#!/usr/bin/env python3
"""Writes data/printers/templates.json, the built-in printer templates.

The file is written exactly as the program writes template lists (four-space indent, fixed
member order, 32-bit float values widened to double), so loading and saving it again through the
program yields the same bytes.

Usage: tools/printer_templates.py [output path]
"""
import json
import struct
import sys
from pathlib import Path


def f32(value):
    """The double that a 32-bit float of value widens to."""
    return struct.unpack("f", struct.pack("f", value))[0]


def dpi(dots_per_inch):
    return f32(25.4 / dots_per_inch)


def material(manufacturer, name, friendly, rgba, support=False):
    return {
        "manufacturer": manufacturer,
        "name": name,
        "friendlyName": friendly,
        "displayColor": [f32(c) for c in rgba],
        "isSupport": support,
    }


def elephant_foot(height, offset, exponent):
    return {"heightMM": f32(height), "offsetMM": f32(offset), "exponent": f32(exponent)}


def template(uuid, manufacturer, name, description, voxel, volume_max, materials, foot,
             properties=None):
    entry = {
        "uuid": uuid,
        "manufacturer": manufacturer,
        "name": name,
        "description": description,
        "location": "",
        "url": "",
        "voxelSize": [f32(v) for v in voxel],
        "buildVolume": {"min": [0.0, 0.0, 0.0], "max": [f32(v) for v in volume_max]},
        "materialConfig": {"materials": materials, "elephantFoot": foot},
    }
    if properties:
        entry["properties"] = properties
    return entry


PRUSAMENT = "Prusa Polymers"
# The five model resins that the built-in colour table is made for, plus the clear resin.
PRUSAMENT_COLOURS = [
    material(PRUSAMENT, "Prusament Resin Model Bright Cyan", "Cyan", (0.0, 0.682, 0.937, 1.0)),
    material(PRUSAMENT, "Prusament Resin Model Bright Magenta", "Magenta",
             (0.925, 0.0, 0.549, 1.0)),
    material(PRUSAMENT, "Prusament Resin Model Bright Yellow", "Yellow", (1.0, 0.925, 0.0, 1.0)),
    material(PRUSAMENT, "Prusament Resin Model Rich Black", "Black", (0.1, 0.1, 0.1, 1.0)),
    material(PRUSAMENT, "Prusament Resin Model Alabaster White", "White",
             (0.961, 0.961, 0.941, 1.0), support=True),
]

TEMPLATES = [
    # Default template of a fresh installation: a full-colour voxel resin printer.
    template(
        "9b35e1a4-e3a0-4829-935e-88a09db20568", "Quantica", "Quantica Voxel Printer",
        "Full-colour multi-material voxel resin printer, 600 x 600 dpi, 25.4 um layers",
        (dpi(600), dpi(600), dpi(1000)), (192.0, 120.0, 100.0),
        PRUSAMENT_COLOURS + [
            material(PRUSAMENT, "Prusament Resin Model Transparent Clear", "Clear",
                     (0.9, 0.95, 1.0, 0.25), support=True),
        ],
        elephant_foot(0.3, 0.1, 2.0)),
    # Single-resin MSLA printer: a 2560 x 1440 display of 120.96 x 68.04 mm (47.25 um pixels),
    # 0.05 mm layers of the Normal print mode; slices export as SL1 slice folders.
    template(
        "173a6a37-462f-445f-a07c-5d5184fda108", "Prusa", "Original Prusa SL1",
        "MSLA resin printer, 2560 x 1440 px display, Normal print mode (0.05 mm layers)",
        (0.04725, 0.04725, 0.05), (120.96, 68.04, 150.0),
        [material(PRUSAMENT, "Prusament Resin Tough Prusa Orange", "Prusa Orange",
                  (0.98, 0.42, 0.05, 1.0), support=True)],
        elephant_foot(0.5, 0.2, 1.0),
        {"mode": "Normal"}),
    # PolyJet voxel printer of the slice-stack (GCVF) family.
    template(
        "d77d7fb8-5509-4c56-bea3-4a111e3b401c", "Stratasys", "Stratasys J750",
        "PolyJet full-colour printer, 600 x 300 dpi, 27 um layers",
        (dpi(600), dpi(300), 0.027), (490.0, 390.0, 200.0),
        [
            material("Stratasys", "VeroCyanV", "Cyan", (0.0, 0.6, 0.86, 1.0)),
            material("Stratasys", "VeroMagentaV", "Magenta", (0.85, 0.0, 0.45, 1.0)),
            material("Stratasys", "VeroYellowV", "Yellow", (0.97, 0.86, 0.0, 1.0)),
            material("Stratasys", "VeroBlackPlus", "Black", (0.08, 0.08, 0.08, 1.0)),
            material("Stratasys", "VeroPureWhite", "White", (0.97, 0.97, 0.97, 1.0)),
            material("Stratasys", "VeroClear", "Clear", (0.92, 0.96, 1.0, 0.2)),
            material("Stratasys", "SUP706", "Support", (0.85, 0.8, 0.6, 1.0), support=True),
        ],
        elephant_foot(0.0, 0.0, 1.0)),
]


def main():
    default = Path(__file__).resolve().parent.parent / "data" / "printers" / "templates.json"
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    text = json.dumps(TEMPLATES, indent=4, ensure_ascii=False) + "\n"
    output.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
