#!/usr/bin/env python3
"""A small 3MF package whose model part inflates to gigabytes, opened through slice-to-sl1: wall
time, peak memory and the message of the refusal.

The model part is a sound model padded with blanks before its closing tag. Its deflated data is
one block of blanks compressed once and repeated (each block ends with a full flush, so every
copy is the same bytes), which writes a package of a few megabytes in seconds; the part's sizes
are announced in a zip64 extra field. Other cases pad with something else:
  blanks         blanks before the model's closing tag (the default)
  elements       empty unknown elements <a/> before the model's closing tag
  relationships  empty unknown elements <a/> in _rels/.rels, with a sound model
  metadata       the text of one metadata entry of the model

usage: bench/inflating_3mf.py --slicer build/release/bin/slice-to-sl1 [--case blanks] [--gib 9]
                              [--work DIR]

Runs the package once as a project (--open) and once as a model file, and prints for each the
wall time, the peak memory (the child's maximum resident set) and the last line of its output.
"""
import argparse
import os
import struct
import subprocess
import tempfile
import time
import zlib

CORE = 'http://schemas.microsoft.com/3dmanufacturing/core/2015/02'
RELS = ('<?xml version="1.0" encoding="UTF-8"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Target="/3D/3dmodel.model" Id="rel0" '
        'Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>')
BLOCK = 64 << 20


def model_parts():
    """The head of a sound model up to its metadata, and the rest from its resources."""
    corners = [(10 * (i & 1), 10 * ((i >> 1) & 1), 10 * ((i >> 2) & 1)) for i in range(8)]
    faces = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
             (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
    vertices = ''.join(f'<vertex x="{x}" y="{y}" z="{z}"/>' for x, y, z in corners)
    triangles = ''.join(f'<triangle v1="{a}" v2="{b}" v3="{c}"/>' for a, b, c in faces)
    return (f'<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="{CORE}">',
            f'<resources><object id="1" type="model"><mesh><vertices>{vertices}</vertices>'
            f'<triangles>{triangles}</triangles></mesh></object></resources>'
            f'<build><item objectid="1"/></build>')


def model_head():
    start, rest = model_parts()
    return (start + rest).encode()


def deflated(head, filler, size, tail):
    """(deflated bytes, crc, unpacked size) of head, filler repeated to about size bytes, tail."""
    unit = filler * (BLOCK // len(filler))
    blocks = max(0, round((size - len(head) - len(tail)) / len(unit)))
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = [compressor.compress(head) + compressor.flush(zlib.Z_FULL_FLUSH)]
    block = compressor.compress(unit) + compressor.flush(zlib.Z_FULL_FLUSH) if blocks else b''
    crc = zlib.crc32(head)
    for _ in range(blocks):
        crc = zlib.crc32(unit, crc)
    data.append(block * blocks)
    data.append(compressor.compress(tail) + compressor.flush(zlib.Z_FINISH))
    crc = zlib.crc32(tail, crc)
    return b''.join(data), crc, len(head) + blocks * len(unit) + len(tail)


def inflating_part(size):
    """(deflated bytes, crc, unpacked size) of a model padded with blanks to about size bytes."""
    return deflated(model_head(), b' ', size, b'</model>')


def inflating_parts(case, size):
    """The package's parts for a case: (name, deflated bytes, crc, unpacked size); the first of
    them is the one that inflates."""
    start, rest = model_parts()
    rels = RELS.encode()
    sound = (start + rest + '</model>').encode()
    if case == 'blanks':
        big = ('3D/3dmodel.model',) + inflating_part(size)
    elif case == 'elements':
        big = ('3D/3dmodel.model',) + deflated(model_head(), b'<a/>', size, b'</model>')
    elif case == 'relationships':
        cut = rels.index(b'</Relationships>')
        big = ('_rels/.rels',) + deflated(rels[:cut], b'<a/>', size, rels[cut:])
    elif case == 'metadata':
        big = ('3D/3dmodel.model',) + deflated(
            (start + '<metadata name="Description">').encode(), b'x', size,
            ('</metadata>' + rest + '</model>').encode())
    else:
        raise ValueError(case)
    small = ('3D/3dmodel.model', sound) if big[0] == '_rels/.rels' else ('_rels/.rels', rels)
    packed, crc, unpacked = deflated(small[1], b' ', 0, b'')
    return [big, (small[0], packed, crc, unpacked)]


def write_package(path, size, case='blanks'):
    entries = []  # (name, local header offset, crc, packed, unpacked, method)
    with open(path, 'wb') as out:
        def add(name, packed, crc, unpacked, method):
            name = name.encode()
            offset = out.tell()
            big = unpacked >= 0xFFFFFFFF
            extra = struct.pack('<HHQ', 1, 8, unpacked) if big else b''
            out.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, method, 0, 0x21, crc,
                                  len(packed), 0xFFFFFFFF if big else unpacked, len(name),
                                  len(extra)) + name + extra + packed)
            entries.append((name, offset, crc, len(packed), unpacked, method))

        parts = inflating_parts(case, size)
        # The relationships first, as packages usually have them.
        for name, packed, crc, unpacked in sorted(parts, key=lambda part: part[0] != '_rels/.rels'):
            add(name, packed, crc, unpacked, 8)
        directory = out.tell()
        for name, offset, crc, packed_size, unpacked, method in entries:
            big = unpacked >= 0xFFFFFFFF
            extra = struct.pack('<HHQ', 1, 8, unpacked) if big else b''
            out.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, method, 0, 0x21,
                                  crc, packed_size, 0xFFFFFFFF if big else unpacked, len(name),
                                  len(extra), 0, 0, 0, 0, offset) + name + extra)
        end = out.tell()
        out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries),
                              end - directory, directory, 0))
    return parts[0][3]


def run(command):
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.read().decode(errors='replace')
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    lines = [line for line in output.splitlines() if line.strip()]
    return time.monotonic() - start, usage.ru_maxrss / 1024, child.returncode, lines[-1:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--slicer', required=True)
    parser.add_argument('--case', default='blanks',
                        choices=('blanks', 'elements', 'relationships', 'metadata'))
    parser.add_argument('--gib', type=float, default=9)
    parser.add_argument('--work', default=None)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=arguments.work) as work:
        package = os.path.join(work, 'inflating.3mf')
        unpacked = write_package(package, int(arguments.gib * (1 << 30)), arguments.case)
        print(f'{arguments.case}: package {os.path.getsize(package) / 1e6:.1f} MB, inflating '
              f'part {unpacked / (1 << 30):.2f} GiB')
        out = os.path.join(work, 'out.sl1')
        for case, command in (('project', [arguments.slicer, '--out', out, '--open', package]),
                              ('model', [arguments.slicer, '--out', out, package])):
            seconds, mebibytes, code, last = run(command)
            print(f'{case}: {seconds:.1f} s, peak {mebibytes:.0f} MiB, exit {code}: '
                  f'{last[0] if last else ""}')


if __name__ == '__main__':
    main()
