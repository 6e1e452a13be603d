#!/usr/bin/env python3
"""Writes the program's icon glyphs into resources/Icons: single-colour 36 x 36 SVGs drawn with one
stroke width (the icon engine recolours them, so only their alpha matters), and the logo that
tools/make_app_icon rasterises into the application icon."""
import os
import sys

STROKE = 2.5
HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36">'
        f'<g fill="none" stroke="#000" stroke-width="{STROKE}" stroke-linecap="round" '
        'stroke-linejoin="round">')
TAIL = '</g></svg>\n'

def dot(x, y, r=1.6):
    return f'<circle cx="{x}" cy="{y}" r="{r}" fill="#000" stroke="none"/>'

# Shared pieces.
CHEVRON_DOWN = '<path d="M10 14l8 8 8-8"/>'
BOX = '<path d="M18 5l12 6v14l-12 6-12-6V11z"/><path d="M6 11l12 6 12-6M18 17v14"/>'
LAYERS = '<path d="M18 6l13 6-13 6-13-6z"/><path d="M5 18l13 6 13-6"/><path d="M5 24l13 6 13-6"/>'
FOLDER = '<path d="M4 9h10l3 3h15v16H4z"/>'
ALERT_TRI = '<path d="M18 5l14 25H4z"/><path d="M18 14v8"/>' + dot(18, 26)
EYE = '<path d="M3 18s6-9 15-9 15 9 15 9-6 9-15 9S3 18 3 18z"/><circle cx="18" cy="18" r="4"/>'
GLOBE = '<circle cx="16" cy="16" r="11"/><path d="M5 16h22M16 5c-6 7-6 15 0 22M16 5c6 7 6 15 0 22"/>'

GLYPHS = {
    "Spectrum": {
        "ShowAllLayers": LAYERS,
        "BoxImport": BOX.replace("M18 17v14", "M18 17v14") + '<path d="M30 2v7M27 6l3 3 3-3"/>',
        "BoxAdd": BOX + '<path d="M30 1v8M26 5h8"/>',
        "FolderOpen": '<path d="M4 28V9h10l3 3h13v5"/><path d="M4 28l5-11h25l-5 11z"/>',
        "FlashOn": '<path d="M20 3L8 20h9l-2 13 13-18h-9z"/>',
        "Camera": '<path d="M4 11h7l3-4h8l3 4h7v18H4z"/><circle cx="18" cy="19" r="6"/>',
        "SaveFloppy": '<path d="M5 5h21l5 5v21H5z"/><path d="M11 5v8h12V5M10 31V21h16v10"/>',
        "TableMergeCells": '<rect x="4" y="6" width="28" height="24" rx="2"/><path d="M4 14h28M4 22h28M12 18h12M16 15l-4 3 4 3M20 15l4 3-4 3"/>',
        "Print": '<path d="M10 13V4h16v9"/><rect x="4" y="13" width="28" height="12" rx="2"/><path d="M10 21h16v11H10z"/>',
        "FilePrint": '<path d="M7 3h14l7 7v9M21 3v7h7M7 3v14"/><rect x="4" y="19" width="28" height="9" rx="2"/><path d="M10 25h16v8H10z"/>',
        "ViewColumn": '<rect x="4" y="6" width="28" height="24" rx="2"/><path d="M18 6v24"/>',
        "ViewGrid": '<rect x="4" y="6" width="28" height="24" rx="2"/><path d="M18 6v24M4 18h28"/>',
        "LoupeView": '<rect x="4" y="6" width="28" height="24" rx="2"/><circle cx="17" cy="17" r="5"/><path d="M21 21l5 5"/>',
        "Select": '<path d="M9 4v24l6-6 4 10 4-2-4-10h8z"/>',
        "Rotate": '<path d="M29 18a11 11 0 1 1-4-8.5"/><path d="M26 3v7h-7"/>',
        "Resize": '<path d="M4 32V18h14v14z"/><path d="M12 4h20v20M20 16L32 4M24 4h8v8"/>',
        "Move": '<path d="M18 3v30M3 18h30M14 7l4-4 4 4M14 29l4 4 4-4M7 14l-4 4 4 4M29 14l4 4-4 4"/>',
        "FlipHorizontal": '<path d="M18 3v30"/><path d="M14 8L4 28h10zM22 8l10 20H22z"/>',
        "History": '<path d="M5 18a13 13 0 1 0 4-9.4"/><path d="M4 4v7h7M18 10v8l6 4"/>',
        "Home": '<path d="M4 17L18 5l14 12"/><path d="M8 14v17h7v-9h6v9h7V14"/>',
        "Perspective": '<path d="M4 8l28-4v28L4 28z"/><path d="M4 18h28M14 6.6v22.8M23 5.3v25.4"/>',
        "Folder": FOLDER,
        "ChevronDown": CHEVRON_DOWN,
        "ChevronUp": '<path d="M10 22l8-8 8 8"/>',
        "ChevronLeft": '<path d="M22 10l-8 8 8 8"/>',
        "ChevronRight": '<path d="M14 10l8 8-8 8"/>',
        "Add": '<path d="M18 6v24M6 18h24"/>',
        "Cancel": '<circle cx="18" cy="18" r="13"/><path d="M9 27L27 9"/>',
        "Close": '<path d="M9 9l18 18M27 9L9 27"/>',
        "ColorPalette": '<path d="M18 4C9 4 4 10 4 17c0 9 8 15 14 15 3 0 3-3 2-5s0-4 3-4h4c4 0 6-3 6-6 0-8-7-13-15-13z"/>' + dot(11, 15, 2) + dot(17, 10, 2) + dot(24, 13, 2),
        "DeleteOutline": '<path d="M5 9h26M14 9V5h8v4M8 9l2 23h16l2-23M15 14v13M21 14v13"/>',
        "Delete": '<path d="M5 9h26M14 9V5h8v4"/><path d="M8 9l2 23h16l2-23z" fill="#000"/>',
        "Duplicate": '<rect x="12" y="12" width="20" height="20" rx="2"/><path d="M24 8V4H4v20h4M22 17v10M17 22h10"/>',
        "AlertCircle": '<circle cx="18" cy="18" r="14"/><path d="M18 10v10"/>' + dot(18, 25),
        "Alert": ALERT_TRI,
        "Image": '<rect x="4" y="6" width="28" height="24" rx="2"/><path d="M4 26l8-8 6 6 4-4 10 10"/><circle cx="23" cy="13" r="3"/>',
        "Info": '<circle cx="18" cy="18" r="14"/><path d="M18 16v10"/>' + dot(18, 11),
        "New": '<path d="M8 3h14l7 7v23H8z"/><path d="M22 3v7h7M18 15v12M12 21h12"/>',
        "Asterisk": '<path d="M18 5v26M7 11.5l22 13M29 11.5l-22 13"/>',
        "LockClosed": '<rect x="7" y="16" width="22" height="16" rx="2"/><path d="M11 16v-5a7 7 0 0 1 14 0v5"/>',
        "VisibilityOff": EYE + '<path d="M5 31L31 5"/>',
        "Visibility": EYE,
        "Undo": '<path d="M10 6L4 12l6 6"/><path d="M4 12h17a9 9 0 0 1 0 18H12"/>',
        "Link": '<path d="M15 21l6-6M14 12l3-3a6 6 0 0 1 9 9l-3 3M22 24l-3 3a6 6 0 0 1-9-9l3-3"/>',
        "ColorFill": '<path d="M15 4l14 14-10 10L5 18z"/><path d="M5 18h24M31 24c-2 3-3 5-3 6a2 2 0 0 0 5 0c0-1-1-3-2-6z"/>',
        "Edit": '<path d="M24 5l7 7-18 18H6v-7z"/><path d="M20 9l7 7"/>',
        "Gears": '<circle cx="13" cy="14" r="4"/><path d="M13 4v3M13 21v3M3 14h3M20 14h3M6 7l2 2M18 19l2 2M6 21l2-2M18 9l2-2"/><circle cx="26" cy="27" r="3"/><path d="M26 21v2M26 31v2M20 27h2M30 27h2"/>',
        "Gradient": '<rect x="4" y="4" width="28" height="28" rx="2"/><path d="M4 32L32 4M4 22L22 4M14 32L32 14"/>',
        "Refresh": '<path d="M30 16a12 12 0 0 0-22-6M6 20a12 12 0 0 0 22 6"/><path d="M7 3v7h7M29 33v-7h-7"/>',
        "Search": '<circle cx="15" cy="15" r="10"/><path d="M22 22l10 10"/>',
        "GlobeSearch": GLOBE + '<circle cx="27" cy="27" r="4"/><path d="M30 30l4 4"/>',
        "Plug": '<path d="M12 3v8M24 3v8M7 11h22v7a11 11 0 0 1-22 0zM18 29v5"/>',
        "Export": '<path d="M14 8H5v23h26v-9"/><path d="M16 20L31 5M22 5h9v9"/>',
        "Import": '<path d="M22 8h9v23H5v-9"/><path d="M20 16L5 31M5 22v9h9"/>',
        "DataAdd": '<ellipse cx="16" cy="8" rx="11" ry="4"/><path d="M5 8v18c0 2 5 4 11 4M27 8v8M5 17c0 2 5 4 11 4M28 21v12M22 27h12"/>',
        "Group": '<rect x="3" y="3" width="30" height="30" rx="2" stroke-dasharray="4 3"/><rect x="8" y="8" width="10" height="10"/><rect x="18" y="18" width="10" height="10"/>',
        "Box": BOX,
        "Ruler": '<path d="M3 24L24 3l9 9-21 21z"/><path d="M9 18l3 3M13 14l4 4M17 10l3 3M21 6l4 4"/>',
        "Ungroup": '<rect x="4" y="4" width="12" height="12"/><rect x="20" y="20" width="12" height="12"/><path d="M20 4h12v12M4 20v12h12" stroke-dasharray="4 3"/>',
        "Properties": '<path d="M12 9h20M12 18h20M12 27h20"/>' + dot(5, 9, 2) + dot(5, 18, 2) + dot(5, 27, 2),
        "Network": '<rect x="13" y="3" width="10" height="8" rx="1"/><rect x="3" y="25" width="10" height="8" rx="1"/><rect x="23" y="25" width="10" height="8" rx="1"/><path d="M18 11v7M8 25v-7h20v7"/>',
        "Sliders": '<path d="M4 9h28M4 18h28M4 27h28"/><circle cx="12" cy="9" r="3" fill="#fff"/><circle cx="24" cy="18" r="3" fill="#fff"/><circle cx="15" cy="27" r="3" fill="#fff"/>',
        "MoreCircle": '<circle cx="18" cy="18" r="14"/>' + dot(11, 18, 2) + dot(18, 18, 2) + dot(25, 18, 2),
    },
    "SpectrumCustom": {
        "ThreeView": '<rect x="4" y="6" width="28" height="24" rx="2"/><path d="M18 6v24M18 18h14"/>',
        "GraphBarVerticalMirrored": '<path d="M4 32h28M8 32V10M15 32V20M22 32V5M29 32V15"/>',
        "FocusOnSelection": '<path d="M4 11V4h7M25 4h7v7M32 25v7h-7M11 32H4v-7"/><rect x="12" y="12" width="12" height="12"/>',
        "FocusOnTray": '<path d="M4 11V4h7M25 4h7v7M32 25v7h-7M11 32H4v-7"/><path d="M8 24l5-8h10l5 8z"/>',
        "ShowAllLayersRemove": '<path d="M16 6l12 6-12 6L4 12z"/><path d="M4 18l12 6 6-3M4 24l12 6 4-2M24 26l8 8M32 26l-8 8"/>',
    },
    "SpectrumWhite": {
        "Checkmark": '<path d="M7 19l7 7 15-16" stroke="#fff"/>',
    },
}

LOGO = ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
        '<rect x="8" y="8" width="240" height="240" rx="48" fill="#0265dc"/>'
        '<path d="M128 40l76 40v96l-76 40-76-40V80z" fill="#fff"/>'
        '<path d="M52 80l76 40 76-40M128 120v96" fill="none" stroke="#0265dc" stroke-width="12" '
        'stroke-linejoin="round"/>'
        '<path d="M52 128l76 40 76-40" fill="none" stroke="#96cefd" stroke-width="10" '
        'stroke-linejoin="round"/></svg>\n')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..",
                                                              "resources", "Icons")
    for folder, glyphs in GLYPHS.items():
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for name, body in glyphs.items():
            with open(os.path.join(root, folder, name + ".svg"), "w", newline="\n") as out:
                out.write(HEAD + body + TAIL)
    with open(os.path.join(root, "..", "Logo.svg"), "w") as out:
        out.write(LOGO)
    print({folder: len(glyphs) for folder, glyphs in GLYPHS.items()})


if __name__ == "__main__":
    main()
