#!/usr/bin/env python3
"""Many small objects and large shells through slice-to-sl1: wall time and peak memory.

Cases:
  cubes     as many 2 mm cubes as the tray's placement takes, one slice-to-sl1 run
            (the count is found by adding cubes until placement refuses one)
  project   a 3MF project placing one small cube N times (default 3000) in a grid on the
            tray, sliced with --open; per-object figures are the run's time and peak memory
            divided by N
  support   a 10 mm cube with a support shell of 50 mm (--support 50) on the J750 template, the
            shipped printer with a support material
  overlap   a 3MF project placing one small cube N times (default 3000) in one heap of 25 places
            near the tray centre, so that every item lies on the tray and is sliced; per-object
            figures as for project
  estimate  the tray memory estimate against the memory slicing really takes, on a table of trays
            (sizes, counts, voxel sizes, shells, support below plates on a post and under the
            bunny, on the three printers; plates open at the top or the bottom, with a stray
            sheet inside, facing inwards, on pins thinner than a leaf): per tray the estimate
            slice-to-sl1 prints, the
            run's peak memory less that of a one-cube run on the same printer (the program's
            own), and their ratio, which should stay between 1 and 1.5 (--trays picks trays)
  copies    one model of --copies copies (default 512000) of one tetrahedron's four triangles:
            built as one tetrahedron, in seconds and without growing
  refusal   the overlap project with --placements items (default 20000) sliced with the address
            space limited to --limit-gb (default 6): slicing must be refused before the first
            model, with the reason, within seconds and without growing (its wall time, peak
            memory and message are printed; a run that slices is reported as a failure)

usage: bench/many_objects.py --slicer build/rel/bin/slice-to-sl1
                             [--case cubes|project|support|overlap|refusal|estimate|copies]
                             [--cubes N] [--objects N] [--size MM] [--repeat K] [--work DIR]
                             [--placements N] [--limit-gb GB] [--trays LABEL,...]

Each line gives the median run's wall time, CPU time (user + system) and peak memory (the
child's maximum resident set), and the steps slice-to-sl1 prints; a run that fails prints its
error output. The layer images are written to a scratch folder under --work and removed after.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

J750Template = "d77d7fb8-5509-4c56-bea3-4a111e3b401c"
QuanticaTemplate = "9b35e1a4-e3a0-4829-935e-88a09db20568"


def cube_stl(path, side):
    s = side
    quads = [((0, 0, 0), (0, s, 0), (s, s, 0), (s, 0, 0)), ((0, 0, s), (s, 0, s), (s, s, s), (0, s, s)),
             ((0, 0, 0), (s, 0, 0), (s, 0, s), (0, 0, s)), ((0, s, 0), (0, s, s), (s, s, s), (s, s, 0)),
             ((0, 0, 0), (0, 0, s), (0, s, s), (0, s, 0)), ((s, 0, 0), (s, s, 0), (s, s, s), (s, 0, s))]
    with open(path, "w") as out:
        out.write("solid cube\n")
        for q in quads:
            for tri in ((q[0], q[1], q[2]), (q[0], q[2], q[3])):
                out.write(" facet normal 0 0 0\n  outer loop\n")
                for p in tri:
                    out.write("   vertex %g %g %g\n" % p)
                out.write("  endloop\n endfacet\n")
        out.write("endsolid cube\n")


def plate_obj(path, width, depth, height, variant=None, pitch=None):
    """An OBJ of a plate `width` x `depth` mm and 1 mm thick whose top lies at `height`, standing
    on a 2 x 2 mm post in its middle: nearly all of the room under the plate takes support.
    Variants whose inside is in doubt (slicing caps holes and ignores what bounds nothing):
      open      the plate's top face left out
      openbase  the plate's bottom face left out
      sheet     a level sheet of two triangles inside the plate, 1 mm in from its sides
      inverted  every triangle turned the other way round (the surface faces inwards)
      pins      instead of the post, pins 0.1 mm thick at `pitch` (x, y) mm, one in the middle
                of each such cell of the plate's footprint"""
    boxes = [((0.0, 0.0, height - 1.0), (width, depth, height))]
    if variant == "pins":
        for i in range(int(width / pitch[0] + 1e-6)):
            for j in range(int(depth / pitch[1] + 1e-6)):
                x, y = (i + 0.5) * pitch[0], (j + 0.5) * pitch[1]
                boxes.append(((x - 0.05, y - 0.05, 0.0), (x + 0.05, y + 0.05, height - 1.0)))
    else:
        boxes.append(((width / 2 - 1.0, depth / 2 - 1.0, 0.0),
                      (width / 2 + 1.0, depth / 2 + 1.0, height - 1.0)))
    # Bottom, top, front, back, left, right.
    faces = [(1, 3, 4, 2), (5, 6, 8, 7), (1, 2, 6, 5), (3, 7, 8, 4), (1, 5, 7, 3), (2, 4, 8, 6)]
    left_out = {"open": (0, 1), "openbase": (0, 0)}.get(variant)
    with open(path, "w") as out:
        for low, high in boxes:
            for corner in range(8):
                out.write("v %g %g %g\n" % tuple(high[a] if corner >> a & 1 else low[a]
                                                  for a in range(3)))
        quads = [(8 * box + a, 8 * box + b, 8 * box + c, 8 * box + d)
                 for box in range(len(boxes)) for f, (a, b, c, d) in enumerate(faces)
                 if (box, f) != left_out]
        if variant == "sheet":
            first = 8 * len(boxes)
            for x, y in ((1.0, 1.0), (width - 1.0, 1.0), (width - 1.0, depth - 1.0),
                         (1.0, depth - 1.0)):
                out.write("v %g %g %g\n" % (x, y, height - 0.5))
            quads.append((first + 1, first + 2, first + 3, first + 4))
        for a, b, c, d in quads:
            if variant == "inverted":
                out.write("f %d %d %d\nf %d %d %d\n" % (a, c, b, a, d, c))
            else:
                out.write("f %d %d %d\nf %d %d %d\n" % (a, b, c, a, c, d))


def run(command):
    """Runs one command in a child; returns (seconds, peak MiB, CPU seconds, stdout) or raises
    with its errors. Called in a process of its own per run, so the children's figures are this
    command's."""
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (command[0], done.returncode, done.stderr[-2000:]))
    return seconds, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime, done.stdout


def steps(stdout):
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"^(\w+):\s+([0-9.]+) s$", stdout, re.MULTILINE)}


def measure(label, command, repeat, per=1):
    # Each repeat runs in a child of its own so that its peak memory is its own.
    results = []
    for _ in range(repeat):
        wrapper = [sys.executable, __file__, "--measure-one", "--"] + command
        done = subprocess.run(wrapper, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            print("%s: failed\n%s" % (label, done.stderr[-3000:]))
            return
        seconds, peak, cpu, rest = done.stdout.split("\n", 3)
        results.append((float(seconds), float(peak), float(cpu), steps(rest)))
    results.sort(key=lambda r: r[0])
    seconds, peak, cpu, parts = results[len(results) // 2]
    detail = " ".join("%s %.3f" % (k, v) for k, v in parts.items() if k != "total")
    line = "%-8s wall %.3f s  cpu %.1f s  peak %.1f MiB  (%s)" % (label, seconds, cpu, peak, detail)
    if per > 1:
        line += "  per object %.2f ms, %.3f MiB" % (1000.0 * seconds / per, peak / per)
    print(line)
    sys.stdout.flush()


def refused(label, command, limit_gb):
    """Runs one command whose slicing must be refused under an address-space limit; prints its
    wall time, peak memory and the refusal."""
    limit = int(limit_gb * (1 << 30))

    def bounded():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          preexec_fn=bounded)
    seconds = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    message = (done.stderr.strip().splitlines() or [""])[-1]
    if done.returncode == 0 or "cannot be sliced in the memory" not in done.stderr:
        print("%s: not refused (exit %d) after %.1f s, peak %.1f MiB\n%s"
              % (label, done.returncode, seconds, peak, done.stderr[-2000:]))
        return
    print("%-8s refused after %.3f s  peak %.1f MiB  (%s)" % (label, seconds, peak, message))
    sys.stdout.flush()


def copies_project(path, copies):
    """A 3MF project of one model whose mesh is `copies` copies of one tetrahedron of 5 mm."""
    vertices = [(0, 0, 0), (5, 0, 0), (0, 5, 0), (0, 0, 5)]
    triangles = "".join('<triangle v1="%d" v2="%d" v3="%d"/>' % t
                        for t in ((0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)))
    model = "".join([
        '<?xml version="1.0" encoding="UTF-8"?>\n<model unit="millimeter" xml:lang="en-US" '
        'xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" '
        'xmlns:lumetra="http://schemas.korvane.com/lumetra/3mf/2024"><resources>'
        '<object id="1" name="tetrahedra" type="model"><metadatagroup>'
        '<metadata name="lumetra:MaterialRatios">1</metadata></metadatagroup><mesh><vertices>',
        "".join('<vertex x="%g" y="%g" z="%g"/>' % v for v in vertices),
        '</vertices><triangles>', triangles * copies, '</triangles></mesh></object></resources>'
        '<build><item objectid="1" transform="1 0 0 0 1 0 0 0 1 50 30 0"/></build></model>\n'])
    write_package(path, model)


# The trays of the estimate case: (label, slice-to-sl1 arguments after --out, with {cube10},
# {cube2}, {bunny} and {project:N:SIDE} standing for files made in the scratch folder).
EstimateTrays = [
    ("cube10", ["{cube10}"]),
    ("bunny48", ["--height", "48", "{bunny}"]),
    ("bunny48-j750", ["--template", J750Template, "--ratios", "1,1,1,0,0,0,0", "--clear", "0.5",
                      "--support", "0.5", "--height", "48", "{bunny}"]),
    ("q39", ["--template", "9b35e1a4-e3a0-4829-935e-88a09db20568", "--ratios", "1,1,1,0,0,0",
             "--height", "39", "{bunny}"]),
    ("q78", ["--template", "9b35e1a4-e3a0-4829-935e-88a09db20568", "--ratios", "1,1,1,0,0,0",
             "--height", "78", "{bunny}"]),
    ("cubes2x40", ["{cube2}"] * 40),
    ("place100x10", ["--open", "{project:100:10}"]),
    ("place300x1", ["--open", "{project:300:1}"]),
    # Support below fills the room under the plate down to the tray: the largest grids of the run.
    ("plate40-sl1", ["--support", "1", "--support-below", "1", "{plate40}"]),
    ("plate40-j750", ["--template", J750Template, "--support", "1", "--support-below", "1",
                      "{plate40}"]),
    ("plate40-q", ["--template", QuanticaTemplate, "--support", "1", "--support-below", "1",
                   "{plate40}"]),
    ("bunny48-below", ["--support", "1", "--support-below", "1", "--height", "48", "{bunny}"]),
    # Plates on a post whose inside is in doubt, and a plate on pins thinner than a leaf of the
    # printer's grids, one in each column of leaves (see plate_obj).
    ("open40-sl1", ["--support", "1", "--support-below", "1", "{open40}"]),
    ("open40-j750", ["--template", J750Template, "--support", "1", "--support-below", "1",
                     "{open40}"]),
    ("open40-q", ["--template", QuanticaTemplate, "--support", "1", "--support-below", "1",
                  "{open40}"]),
    ("openbase40-sl1", ["--support", "1", "--support-below", "1", "{openbase40}"]),
    ("sheet40-sl1", ["--support", "1", "--support-below", "1", "{sheet40}"]),
    ("inverted40-sl1", ["--support", "1", "--support-below", "1", "{inverted40}"]),
    ("pins40-sl1", ["--support", "1", "--support-below", "1", "{pins40-sl1}"]),
    ("pins40-j750", ["--template", J750Template, "--support", "1", "--support-below", "1",
                     "{pins40-j750}"]),
    ("plate100-sl1", ["--support", "1", "--support-below", "1", "{plate100}"]),
    ("plate100-j750", ["--template", J750Template, "--support", "1", "--support-below", "1",
                       "{plate100}"]),
    # About 20 GB: last, so that the others are measured first.
    ("plate100-q", ["--template", QuanticaTemplate, "--support", "1", "--support-below", "1",
                    "{plate100}"]),
]


def estimate_table(args, scratch):
    """Prints, per tray, the estimate, the measured use and their ratio."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = {"bunny": os.path.join(root, "testdata", "bunny", "bunny.obj")}
    for name, side in (("cube10", 10.0), ("cube2", 2.0), ("cube1", 1.0)):
        files[name] = os.path.join(scratch, name + ".stl")
        cube_stl(files[name], side)
    for name, size in (("plate40", (40.0, 30.0, 50.0)), ("plate100", (100.0, 60.0, 90.0))):
        files[name] = os.path.join(scratch, name + ".obj")
        plate_obj(files[name], *size)
    for variant in ("open", "openbase", "sheet", "inverted"):
        files[variant + "40"] = os.path.join(scratch, variant + "40.obj")
        plate_obj(files[variant + "40"], 40.0, 30.0, 50.0, variant)
    # A leaf is 8 voxels a side: SL1 0.04725 mm, J750 0.04233 x 0.08467 mm.
    for printer, pitch in (("sl1", (8 * 0.04725, 8 * 0.04725)),
                           ("j750", (8 * 0.04233333, 8 * 0.08466667))):
        files["pins40-" + printer] = os.path.join(scratch, "pins40-%s.obj" % printer)
        plate_obj(files["pins40-" + printer], 40.0, 30.0, 50.0, "pins", pitch)

    def expand(argument):
        if argument.startswith("{project:"):
            count, side = argument[9:-1].split(":")
            path = os.path.join(scratch, "place%sx%s.3mf" % (count, side))
            if not os.path.exists(path):
                write_project(path, int(count), float(side), float(side) + 1.0, heap=True)
            return path
        return files[argument[1:-1]] if argument.startswith("{") else argument

    def peak_and_estimate(arguments):
        command = [sys.executable, __file__, "--measure-one", "--"] + \
            slicer(args, os.path.join(scratch, "out"), *arguments)
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr[-2000:])
        seconds, peak, _, rest = done.stdout.split("\n", 3)
        found = re.search(r"^memory estimate: ([0-9.]+) MiB$", rest, re.MULTILINE)
        return float(seconds), float(peak), float(found.group(1)) if found else float("nan")

    # The program's own memory on the tray's printer: the layer images and buffers of the export
    # follow the printer's tray and resolution, not the objects.
    bases = {}

    def base_of(arguments):
        printer = [a for i, a in enumerate(arguments)
                   if a in ("--template", "--ratios") or
                   (i > 0 and arguments[i - 1] in ("--template", "--ratios"))]
        key = tuple(printer)
        if key not in bases:
            bases[key] = peak_and_estimate(printer + [files["cube1"]])[1]
        return bases[key]

    print("%-14s %10s %10s %10s %7s %8s" % ("tray", "estimate", "peak", "used", "ratio", "wall"))
    for label, arguments in EstimateTrays:
        if args.trays and label not in args.trays.split(","):
            continue
        try:
            base = base_of(arguments)
            seconds, peak, estimate = peak_and_estimate([expand(a) for a in arguments])
        except RuntimeError as error:
            print("%-14s failed: %s" % (label, str(error).strip().splitlines()[-1:]))
            continue
        used = max(peak - base, 1.0)
        print("%-14s %8.0f M %8.0f M %8.0f M %7.2f %7.1fs"
              % (label, estimate, peak, used, estimate / used, seconds))
        sys.stdout.flush()


def slicer(args, out, *extra):
    return [args.slicer, "--out", out] + list(extra)


def count_placeable(args, cube, scratch):
    """The number of cubes the tray's placement takes: the first count that fails, minus one."""
    low, high = 1, 8
    def fits(n):
        command = slicer(args, os.path.join(scratch, "fit"), *([cube] * n))
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return done.returncode == 0
    while fits(high):
        low, high = high, high * 2
        if high > 4096:
            return low
    while high - low > 1:
        middle = (low + high) // 2
        if fits(middle):
            low = middle
        else:
            high = middle
    return low


def write_project(path, count, side, spacing, heap=False):
    """A 3MF project with one cube object placed `count` times in rows on the tray, or with
    `heap`, on 25 places 0.1 mm apart near the tray centre."""
    vertices = [(x, y, z) for z in (0, side) for y in (0, side) for x in (0, side)]
    triangles = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
                 (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
    columns = max(1, int(110.0 // spacing))
    items = []
    for i in range(count):
        if heap:
            x = 60.0 + 0.1 * (i % 5)
            y = 34.0 + 0.1 * ((i // 5) % 5)
        else:
            x = 2.0 + (i % columns) * spacing
            y = 2.0 + (i // columns) * spacing
        items.append('    <item objectid="1" transform="1 0 0 0 1 0 0 0 1 %g %g 0"/>' % (x, y))
    model = "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<model unit="millimeter" xml:lang="en-US" '
        'xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" '
        'xmlns:lumetra="http://schemas.korvane.com/lumetra/3mf/2024">',
        '  <resources>',
        '    <object id="1" name="cube" type="model">',
        '      <metadatagroup><metadata name="lumetra:MaterialRatios">1</metadata></metadatagroup>',
        '      <mesh>',
        '        <vertices>',
    ] + ['          <vertex x="%g" y="%g" z="%g"/>' % v for v in vertices] + [
        '        </vertices>',
        '        <triangles>',
    ] + ['          <triangle v1="%d" v2="%d" v3="%d"/>' % t for t in triangles] + [
        '        </triangles>',
        '      </mesh>',
        '    </object>',
        '  </resources>',
        '  <build>',
    ] + items + ['  </build>', '</model>', ''])
    write_package(path, model)


def write_package(path, model):
    """A 3MF package holding the model part."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml",
                         '<?xml version="1.0" encoding="UTF-8"?>\n'
                         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                         '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>'
                         '</Types>\n')
        package.writestr("_rels/.rels",
                         '<?xml version="1.0" encoding="UTF-8"?>\n'
                         '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                         '<Relationship Target="/3D/3dmodel.model" Id="rel0" '
                         'Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>'
                         '</Relationships>\n')
        package.writestr("3D/3dmodel.model", model)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--measure-one":
        seconds, peak, cpu, stdout = run(sys.argv[3:])
        print("%f\n%f\n%f\n%s" % (seconds, peak, cpu, stdout))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--slicer", required=True)
    parser.add_argument("--case",
                        choices=["cubes", "project", "support", "overlap", "refusal", "estimate",
                                 "copies", "all"],
                        default="all")
    parser.add_argument("--objects", type=int, default=3000)
    parser.add_argument("--size", type=float, default=0.5, help="side of the project's cubes, mm")
    parser.add_argument("--cubes", type=int, default=0, help="2 mm cube count (0: as many as fit)")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--placements", type=int, default=20000,
                        help="build items of the refusal case")
    parser.add_argument("--limit-gb", type=float, default=6.0,
                        help="address space of the refusal case, GiB")
    parser.add_argument("--copies", type=int, default=512000,
                        help="tetrahedron copies of the copies case")
    parser.add_argument("--trays", default="",
                        help="estimate case: only these trays (comma-separated labels)")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    args.slicer = os.path.abspath(args.slicer)

    scratch = tempfile.mkdtemp(prefix="many-objects-", dir=args.work)
    try:
        out = os.path.join(scratch, "out")
        if args.case in ("cubes", "all"):
            cube = os.path.join(scratch, "cube2.stl")
            cube_stl(cube, 2.0)
            count = args.cubes or count_placeable(args, cube, scratch)
            measure("cubes%d" % count, slicer(args, out, *([cube] * count)), args.repeat, count)
        if args.case in ("project", "all"):
            project = os.path.join(scratch, "many.3mf")
            write_project(project, args.objects, args.size, args.size + 1.0)
            measure("project%d" % args.objects, slicer(args, out, "--open", project),
                    args.repeat, args.objects)
        if args.case in ("overlap", "all"):
            project = os.path.join(scratch, "heap.3mf")
            write_project(project, args.objects, args.size, args.size + 1.0, heap=True)
            measure("overlap%d" % args.objects, slicer(args, out, "--open", project),
                    args.repeat, args.objects)
        if args.case in ("refusal", "all"):
            project = os.path.join(scratch, "placements.3mf")
            write_project(project, args.placements, 1.0, 2.0, heap=True)
            refused("refusal%d" % args.placements, slicer(args, out, "--open", project),
                    args.limit_gb)
        if args.case in ("estimate", "all"):
            estimate_table(args, scratch)
        if args.case in ("copies", "all"):
            project = os.path.join(scratch, "copies.3mf")
            copies_project(project, args.copies)
            measure("copies%d" % args.copies, slicer(args, out, "--open", project), args.repeat)
        if args.case in ("support", "all"):
            cube = os.path.join(scratch, "cube10.stl")
            cube_stl(cube, 10.0)
            measure("support50", slicer(args, out, "--template", J750Template, "--support", "50", cube),
                    args.repeat)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
