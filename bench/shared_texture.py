#!/usr/bin/env python3
"""One texture named by many meshes, loaded through slice-to-sl1: wall time and peak memory.

The model is an OBJ of N groups (default 100), each a small box with a material of its own whose
map_Kd names the same RGB PNG of S x S pixels (default 4096). The program reads the image once
for the whole load; a copy per group would cost S x S x 4 bytes each. The object is scaled to a
height of 1 mm (--height 1), so that slicing it costs little next to the load.

usage: bench/shared_texture.py --slicer build/release/bin/slice-to-sl1
                               [--groups N] [--size S] [--work DIR]

Prints the run's wall time, its peak memory (the child's maximum resident set, as
/usr/bin/time -v gives it) and the last line of its output.
"""
import argparse
import os
import resource
import struct
import subprocess
import tempfile
import time
import zlib


def write_png(path, size):
    # A gradient, so that the file stays small while every pixel is decoded.
    row = bytes(((x * 255) // max(size - 1, 1)) for x in range(size) for _ in range(3))
    raw = b''.join(b'\0' + row for _ in range(size))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))

    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', zlib.compress(raw, 6)))
        out.write(chunk(b'IEND', b''))


def write_obj(folder, groups, texture):
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    with open(os.path.join(folder, 'parts.mtl'), 'w') as mtl:
        for g in range(groups):
            mtl.write(f'newmtl m{g}\nKd 1 1 1\nmap_Kd {texture}\n')
    with open(os.path.join(folder, 'parts.obj'), 'w') as obj:
        obj.write('mtllib parts.mtl\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n')
        for g in range(groups):
            x0 = 2 * (g % 10)
            y0 = 2 * (g // 10)
            obj.write(f'g part{g}\nusemtl m{g}\n')
            for c in range(8):
                obj.write(f'v {x0 + (c & 1)} {y0 + ((c >> 1) & 1)} {(c >> 2) & 1}\n')
            first = 8 * g + 1
            for q in quads:
                corners = ' '.join(f'{first + v}/{k + 1}' for k, v in enumerate(q))
                obj.write(f'f {corners}\n')
    return os.path.join(folder, 'parts.obj')


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--slicer', required=True)
    parser.add_argument('--groups', type=int, default=100)
    parser.add_argument('--size', type=int, default=4096)
    parser.add_argument('--work', default=None)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.work) as work:
        write_png(os.path.join(work, 'shared.png'), args.size)
        model = write_obj(work, args.groups, 'shared.png')
        command = [args.slicer, '--out', os.path.join(work, 'out'), '--height', '1', model]
        start = time.monotonic()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        seconds = time.monotonic() - start
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
        lines = done.stdout.strip().splitlines()
        print(f'{args.groups} groups sharing one {args.size} x {args.size} PNG: '
              f'{seconds:.1f} s, peak {peak:.0f} MB, exit {done.returncode}')
        print('  ' + (lines[-1] if lines else '(no output)'))


if __name__ == '__main__':
    main()
