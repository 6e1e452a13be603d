#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into the given folder, one subfolder per target:
small sound inputs of each format (and a few near misses) from which the fuzzer mutates."""
import gzip
import io
import json
import pathlib
import re
import struct
import sys
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORE = 'http://schemas.microsoft.com/3dmanufacturing/core/2015/02'
OURS = 'http://schemas.korvane.com/lumetra/3mf/2024'
RELS = ('<?xml version="1.0" encoding="UTF-8"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Target="/3D/3dmodel.model" Id="rel0" '
        'Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>')
TYPES = ('<?xml version="1.0" encoding="UTF-8"?>'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" '
         'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="model" '
         'ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>')
MATERIALS = {
    'materials': [
        {'manufacturer': 'Stratasys', 'name': 'VeroCyan', 'friendlyName': 'Cyan',
         'displayColor': [0.0, 0.6, 0.9, 1.0], 'isSupport': False},
        {'manufacturer': 'Stratasys', 'name': 'SUP706', 'friendlyName': 'Support',
         'displayColor': [0.9, 0.9, 0.9, 1.0], 'isSupport': True},
    ],
    'elephantFoot': {'heightMM': 0.2, 'offsetMM': 0.1, 'exponent': 2.0},
}

# The deepest nesting of arrays and objects the JSON readers take, as the program defines it.
MAX_JSON_DEPTH = int(re.search(r'MaxJsonDepth = (\d+);', (
    ROOT / 'materials' / 'BoundedJsonParser.h').read_text()).group(1))


def deepened(value, levels):
    """The JSON text of value with its string "@deep@" replaced by arrays nested levels deep."""
    return json.dumps(value).replace('"@deep@"', '[' * levels + ']' * levels)


def deep_config(depth):
    """A materials configuration nested depth levels deep in all, in a member followed by others:
    members added after a deep one move it in memory."""
    config = dict({'deep': '@deep@'}, **MATERIALS, **{f'later{i}': i for i in range(8)})
    return deepened(config, depth - 1)


def cube(object_id, size=10, metadata=''):
    corners = [(size * (i & 1), size * ((i >> 1) & 1), size * ((i >> 2) & 1)) for i in range(8)]
    triangles = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
                 (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
    vertices = ''.join(f'<vertex x="{x}" y="{y}" z="{z}"/>' for x, y, z in corners)
    faces = ''.join(f'<triangle v1="{a}" v2="{b}" v3="{c}"/>' for a, b, c in triangles)
    return (f'<object id="{object_id}" name="cube {object_id}" type="model">{metadata}'
            f'<mesh><vertices>{vertices}</vertices><triangles>{faces}</triangles></mesh></object>')


def model(resources, build, head=''):
    return (f'<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xml:lang="en-US" '
            f'xmlns="{CORE}" xmlns:lumetra="{OURS}">{head}<resources>{resources}</resources>'
            f'<build>{build}</build></model>')


def package(model_xml, extra=(), compression=zipfile.ZIP_DEFLATED, rels=RELS):
    data = io.BytesIO()
    with zipfile.ZipFile(data, 'w', compression) as archive:
        archive.writestr('[Content_Types].xml', TYPES)
        archive.writestr('_rels/.rels', rels)
        archive.writestr('3D/3dmodel.model', model_xml)
        for name, content in extra:
            archive.writestr(name, content)
    return data.getvalue()


def announce(data, name, size):
    """The package with the unpacked size of one part, in its local header and its directory
    entry, changed to size (the data and its checksum stay)."""
    data = bytearray(data)
    encoded = name.encode()
    for signature, name_at, size_at in ((b'PK\x03\x04', 30, 22), (b'PK\x01\x02', 46, 24)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                data[at + size_at:at + size_at + 4] = struct.pack('<I', size)
            at = data.find(signature, at + 4)
    return bytes(data)


def threemf_seeds():
    ratios = ('<metadatagroup><metadata name="lumetra:MaterialRatios">1; 0</metadata>'
              '<metadata name="lumetra:Transformation">1 0 0 0 1 0 0 0 1 0 0 0</metadata>'
              '</metadatagroup>')

    def head_with(config_text):
        config = config_text.replace('&', '&amp;').replace('"', '&quot;')
        return (f'<metadata name="Application">Lumetra</metadata>'
                f'<metadata name="lumetra:MaterialConfig">{config}</metadata>')

    head = head_with(json.dumps(MATERIALS))
    components = ('<object id="3" type="model"><components>'
                  '<component objectid="1" transform="1 0 0 0 1 0 0 0 1 5 0 0"/>'
                  '<component objectid="2"/></components></object>')
    return {
        'cube.3mf': package(model(cube(1), '<item objectid="1"/>')),
        'stored.3mf': package(model(cube(1, 2), '<item objectid="1" transform="1 0 0 0 1 0 0 0 1 '
                                                '1 2 3"/>'), compression=zipfile.ZIP_STORED),
        'assembly.3mf': package(model(cube(1) + cube(2, 4) + components,
                                      '<item objectid="3"/><item objectid="2"/>')),
        'project.3mf': package(model(cube(1, 5, ratios), '<item objectid="1"/>', head)),
        # A materials configuration nested as deep as the reader takes, and one level deeper.
        'deepest-config.3mf': package(model(cube(1), '<item objectid="1"/>',
                                            head_with(deep_config(MAX_JSON_DEPTH)))),
        'too-deep-config.3mf': package(model(cube(1), '<item objectid="1"/>',
                                             head_with(deep_config(MAX_JSON_DEPTH + 1)))),
        'texture.3mf': package(model(cube(1), '<item objectid="1"/>'),
                               [('3D/Textures/t.png', b'\x89PNG\r\n\x1a\n' + bytes(32))]),
        'cycle.3mf': package(model(cube(1) + '<object id="2" type="model"><components>'
                                   '<component objectid="2"/></components></object>',
                                   '<item objectid="2"/>')),
        # Objects other readers take apart from ours: a mesh object with components (here its
        # own), a second list of components, a second list of triangles.
        'mesh-and-components.3mf': package(model(
            cube(1).replace('</mesh>', '</mesh><components><component objectid="1"/>'
                                       '</components>'), '<item objectid="1"/>')),
        'two-component-lists.3mf': package(model(
            cube(1) + '<object id="2" type="other"><components><component objectid="1"/>'
            '</components><components><component objectid="2"/></components></object>',
            '<item objectid="2"/>')),
        'two-triangle-lists.3mf': package(model(
            cube(1).replace('</mesh>', '<triangles><triangle v1="0" v2="1" v3="99"/>'
                                       '</triangles></mesh>'), '<item objectid="1"/>')),
        # Two models to start from, and part names that differ only in case.
        'two-starts.3mf': package(
            model(cube(1), '<item objectid="1"/>'),
            [('3D/other.model', model(cube(1), '<item objectid="1"/>'))],
            rels=RELS.replace('</Relationships>', '<Relationship Id="rel1" '
                              'Target="/3D/other.model" Type="http://schemas.microsoft.com/'
                              '3dmanufacturing/2013/01/3dmodel"/></Relationships>')),
        'case-twins.3mf': package(model(cube(1), '<item objectid="1"/>'),
                                  [('3D/3DModel.model', model(cube(1), '<item objectid="1"/>'))]),
        # Entries whose data is longer or shorter than the directory says, with a right checksum.
        'entry-longer.3mf': announce(package(model(cube(1), '<item objectid="1"/>'),
                                             [('Metadata/thumbnail.png', bytes(4096))]),
                                     'Metadata/thumbnail.png', 10),
        'entry-shorter.3mf': announce(package(model(cube(1), '<item objectid="1"/>'),
                                              [('Metadata/thumbnail.png', bytes(16))]),
                                      'Metadata/thumbnail.png', 4096),
        # Content the reader passes over (unknown and extension elements, nested), prefixes
        # declared on the elements that use them, and an entity declaration.
        'passed-over.3mf': package(model(
            cube(1, 3, '<metadatagroup><m:metadata xmlns:m="' + CORE + '" '
                       'name="x:Note" xmlns:x="urn:x">a<b>c</b>d</m:metadata></metadatagroup>')
            .replace('<vertices>', '<vertices><x:v xmlns:x="urn:x"><a/></x:v>') +
            '<a>' * 200 + '</a>' * 200, '<item objectid="1"/><item objectid="1"/>',
            '<metadata name="Title"><![CDATA[a&b]]></metadata>')),
        'entity.3mf': package('<?xml version="1.0"?><!DOCTYPE model [<!ENTITY e "xx">]>' +
                              model(cube(1), '<item objectid="1"/>', '<metadata name="T">&e;'
                                    '</metadata>').split('?>', 1)[1]),
    }


def colour_table(samples):
    records = b''.join(struct.pack('<5d', r / (samples - 1), g / (samples - 1), b, 0.0, 1.0)
                       for r in range(samples) for g in range(samples) for b in range(samples))
    return struct.pack('<i', samples) + records


def dns_name(name, known=None):
    labels = [label.encode() for label in name.strip('.').split('.')]
    return b''.join(bytes([len(label)]) + label for label in labels) + b'\0'


def dns_record(name, rtype, rclass, ttl, rdata):
    return name + struct.pack('>HHIH', rtype, rclass, ttl, len(rdata)) + rdata


def dns_seeds():
    """Multicast DNS datagrams: an announcement with compressed names, a query, a goodbye."""
    header = struct.pack('>HHHHHH', 0, 0x8400, 0, 1, 0, 3)
    ptr = dns_record(dns_name('_http._tcp.local.'), 12, 1, 4500, b'\x08Quantica\xc0\x0c')
    srv = dns_record(b'\xc0\x28', 33, 0x8001, 120,
                     struct.pack('>HHH', 0, 0, 80) + b'\x07printer\xc0\x17')
    txt = dns_record(b'\xc0\x28', 16, 0x8001, 120, b'\x0ddesc=Quantica\x04path')
    a = dns_record(b'\xc0\x45', 1, 0x8001, 0, bytes([10, 0, 0, 7]))
    query = (struct.pack('>HHHHHH', 7, 0, 2, 0, 0, 0) + dns_name('printer.local.') +
             struct.pack('>HH', 1, 0x8001) + b'\xc0\x0c' + struct.pack('>HH', 28, 1))
    aaaa = dns_record(dns_name('printer.local.'), 28, 1, 0, bytes(16))
    return {'announcement.bin': header + ptr + srv + txt + a,
            'query.bin': query,
            'goodbye.bin': struct.pack('>HHHHHH', 0, 0x8400, 0, 1, 0, 0) + aaaa}


def main():
    out = pathlib.Path(sys.argv[1])
    seeds = {'threemf': threemf_seeds()}
    configs = {'config.json': json.dumps(MATERIALS, indent=4).encode(),
               'empty.json': b'{"materials": []}',
               'no-foot.json': json.dumps({'materials': MATERIALS['materials']}).encode()}
    templates = json.loads((ROOT / 'data' / 'printers' / 'templates.json').read_text())
    configs.update({f'template-{i}.json': json.dumps(t['materialConfig']).encode()
                    for i, t in enumerate(templates)})
    configs.update({f'deep-{depth}.json': deep_config(depth).encode()
                    for depth in (MAX_JSON_DEPTH, MAX_JSON_DEPTH + 1)})
    seeds['material_config'] = configs
    profiles = [dict(t, templateUuid=t['uuid']) for t in templates]
    seeds['profile_json'] = {
        'templates.json': (ROOT / 'data' / 'printers' / 'templates.json').read_bytes(),
        'profiles.json': json.dumps(profiles[:1]).encode(),
    }
    # A list whose one profile holds a property nested as deep as the reader takes (the list, the
    # profile and its properties take three levels), and one level deeper.
    deep = dict(profiles[0], properties=dict({'deep': '@deep@'}, **{f'p{i}': i for i in range(8)}))
    seeds['profile_json'].update({f'deep-{depth}.json': deepened([deep], depth - 3).encode()
                                  for depth in (MAX_JSON_DEPTH, MAX_JSON_DEPTH + 1)})
    seeds['colour_table'] = {
        'two.gz': gzip.compress(colour_table(2)),
        'three.zlib': zlib.compress(colour_table(3)),
        'two.raw': colour_table(2),
    }
    seeds['dns_message'] = dns_seeds()
    for target, files in seeds.items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)


if __name__ == '__main__':
    main()
