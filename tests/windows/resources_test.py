#!/usr/bin/python3
"""lumavo.exe's resources, read back from the file: subsystem, icon group, version record, manifest.

usage: resources_test.py <lumavo.exe> <host/config.cpp> <host/icon.cpp> <project version>
"""
import re
import struct
import sys
import unittest

import pefile

EXE, CONFIG, ICON, VERSION = sys.argv[1:5]


def resources(pe, type_id):
    """{name or id: [data bytes, one per language]} of one resource type."""
    out = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for named in entry.directory.entries:
            key = named.id if named.id is not None else str(named.name)
            out[key] = [pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                        for lang in named.directory.entries]
    return out


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_graphical_subsystem(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_icon_group(self):
        groups = resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual(list(groups), [32512])
        [group] = groups[32512]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 4))
        icons = resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])
        sizes = []
        for i in range(count):
            width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            pixels = width or 256
            sizes.append(pixels)
            self.assertEqual((width, height, planes, bits), (width, height, 1, 32))
            [image] = icons[icon_id]
            self.assertEqual(len(image), size)
            header_size, w, h, _, image_bits = struct.unpack_from("<IiiHH", image)
            self.assertEqual((header_size, w, h, image_bits), (40, pixels, 2 * pixels, 32))
        self.assertEqual(sizes, [16, 32, 128, 256])

    def test_small_icon_is_the_window_icon(self):
        text = open(ICON, encoding="utf-8").read()
        window = bytes(int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]{2})", text[text.index("kWindowIcon"):]))
        [group] = resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])[32512]
        icon_id = struct.unpack_from("<H", group, 6 + 12)[0]
        [image] = resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])[icon_id]
        rows = [image[40 + 64 * y:40 + 64 * (y + 1)] for y in range(16)][::-1]  # stored bottom-up, as BGRA
        rgba = b"".join(bytes((row[x + 2], row[x + 1], row[x], row[x + 3])) for row in rows for x in range(0, 64, 4))
        self.assertEqual(rgba, window)

    def test_larger_images_are_drawn_rather_than_scaled_up(self):
        # The small image scaled up would be blocks of one colour, size / 16 pixels square; drawn from the
        # vector icon, the edges are smooth, and some block holds more than one colour.
        [group] = resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])[32512]
        icons = resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])
        for i in range(struct.unpack_from("<H", group, 4)[0]):
            width, icon_id = group[6 + 14 * i], struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
            pixels = width or 256
            if pixels == 16:
                continue
            with self.subTest(pixels=pixels):
                [image] = icons[icon_id]
                stride, block = pixels * 4, pixels // 16
                rows = [image[40 + stride * y:40 + stride * (y + 1)] for y in range(pixels)]
                uniform = all(
                    len({rows[by * block + y][(bx * block + x) * 4:(bx * block + x) * 4 + 4]
                         for y in range(block) for x in range(block)}) == 1
                    for by in range(16) for bx in range(16))
                self.assertFalse(uniform, "the image is the 16 px one scaled up")

    def test_version_record(self):
        config = open(CONFIG, encoding="utf-8").read()
        description = re.search(r'\.description = "([^"]*)"', config).group(1)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = [int(n) for n in VERSION.split(".")] + [0]
        self.assertEqual((fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                          fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF), tuple(numbers))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (fixed.FileVersionMS, fixed.FileVersionLS))
        tables = [table for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo" for table in info.StringTable]
        self.assertEqual([table.LangID for table in tables], [b"000004b0"])
        self.assertEqual(tables[0].entries, {
            b"ProductVersion": VERSION.encode(),
            b"FileVersion": VERSION.encode(),
            b"ProductName": b"Lumavo",
            b"FileDescription": description.encode(),
        })

    def test_manifest(self):
        manifests = resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual(list(manifests), [1])
        [text] = manifests[1]
        identity = re.search(rb"<assemblyIdentity([^>]*)/>", text).group(1)
        attributes = dict(re.findall(rb'(\w+)="([^"]*)"', identity))
        self.assertEqual(attributes, {
            b"type": b"win32",
            b"name": b"Microsoft.Windows.Common-Controls",
            b"version": b"6.0.0.0",
            b"processorArchitecture": b"*",
            b"publicKeyToken": b"6595b64144ccf1df",
            b"language": b"*",
        })
        self.assertNotIn(b"requestedExecutionLevel", text)
        awareness = re.search(rb"<dpiAwareness[^>]*>([^<]*)</dpiAwareness>", text)
        self.assertIsNotNone(awareness, "the manifest declares no DPI awareness")
        self.assertEqual(awareness.group(1), b"PerMonitorV2")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
