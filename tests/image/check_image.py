#!/usr/bin/python3
"""Checks every field of a built boot image against its own link: the boot
header, the PE/COFF header (read with pefile, as firmware tooling reads it),
the extension table, the payload framing and the data section."""
import os
import struct
import sys
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lib"))
import elf32  # noqa: E402

IMAGE = os.environ["TAVRO_IMAGE"]
KERNEL = os.environ["TAVRO_KERNEL"]


def word(data, off):
    return struct.unpack_from("<I", data, off)[0]


class ImageLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(IMAGE, "rb") as f:
            cls.data = f.read()
        cls.elf = elf32.Elf(IMAGE + ".elf")
        cls.sym = cls.elf.symbol
        cls.pe = pefile.PE(IMAGE)

    def test_boot_header_words(self):
        d, s = self.data, self.sym
        self.assertEqual(d[:2], b"MZ")
        self.assertEqual([word(d, o) for o in range(0, 0x20, 4)], [0xE2255A4D] * 2 + [0xE1A00000] * 6)
        self.assertEqual(word(d, 0x20), 0xEA0003F6, "branch to 0x1000")
        self.assertEqual(s("boot_entry"), 0x1000)
        self.assertEqual(word(d, 0x24), 0x016F2818)
        self.assertEqual(word(d, 0x28), 0)
        self.assertEqual(word(d, 0x2C), len(d), "end address is the file's size")
        self.assertEqual(word(d, 0x2C), s("bss_start"))
        self.assertEqual(word(d, 0x30), 0x04030201)
        self.assertEqual(word(d, 0x34), 0x45454545)
        self.assertEqual(word(d, 0x38), s("boot_extension_table"))
        self.assertEqual(word(d, 0x3C), 0x40)
        self.assertEqual(d[0x138:0x140], struct.pack("<2I", 0xE320F000, 0xE320F000))
        self.assertEqual(d[0x140:0x1000], bytes(0x1000 - 0x140))

    def test_pe_header(self):
        pe, s = self.pe, self.sym
        fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        data_start = s("pe_data_start")
        self.assertEqual(data_start % 0x1000, 0)
        self.assertEqual((fh.Machine, fh.NumberOfSections, fh.TimeDateStamp), (0x01C2, 2, 0))
        self.assertEqual((fh.PointerToSymbolTable, fh.NumberOfSymbols), (0, 0))
        self.assertEqual(fh.SizeOfOptionalHeader, 0x90)
        self.assertEqual(fh.Characteristics, 0x0306)
        self.assertEqual(oh.Magic, 0x010B)
        self.assertEqual((oh.MajorLinkerVersion, oh.MinorLinkerVersion), (2, 20))
        self.assertEqual(oh.SizeOfCode, data_start - 0x1000)
        # The data section's virtual size covers data, zero-initialised data,
        # stack and heap, so that the firmware's load owns all of them.
        heap_end = s("stack_top") + 0x10000
        vsize = (heap_end - data_start + 0x1FF) & ~0x1FF
        self.assertEqual(oh.SizeOfInitializedData, vsize)
        self.assertEqual(oh.SizeOfUninitializedData, 0)
        self.assertEqual(oh.AddressOfEntryPoint, s("uefi_app_entry"))
        self.assertEqual((oh.BaseOfCode, oh.BaseOfData, oh.ImageBase), (0x1000, data_start, 0))
        self.assertEqual((oh.SectionAlignment, oh.FileAlignment), (0x1000, 0x200))
        self.assertEqual((oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (0, 0))
        self.assertEqual((oh.MajorImageVersion, oh.MinorImageVersion), (3, 0))
        self.assertEqual((oh.MajorSubsystemVersion, oh.MinorSubsystemVersion, oh.Reserved1), (0, 0, 0))
        self.assertEqual(oh.SizeOfImage, data_start + vsize)
        self.assertEqual((oh.SizeOfHeaders, oh.CheckSum, oh.Subsystem, oh.DllCharacteristics), (0x1000, 0, 10, 0))
        self.assertEqual((oh.SizeOfStackReserve, oh.SizeOfStackCommit, oh.SizeOfHeapReserve,
                          oh.SizeOfHeapCommit, oh.LoaderFlags), (0, 0, 0, 0, 0))
        self.assertEqual(oh.NumberOfRvaAndSizes, 6)
        self.assertEqual([(d.VirtualAddress, d.Size) for d in oh.DATA_DIRECTORY], [(0, 0)] * 6)
        text, data = pe.sections
        self.assertEqual(text.Name, b".text\0\0\0")
        self.assertEqual((text.Misc_VirtualSize, text.VirtualAddress, text.SizeOfRawData, text.PointerToRawData),
                         (data_start - 0x1000, 0x1000, data_start - 0x1000, 0x1000))
        self.assertEqual(text.Characteristics, 0x60000020)
        self.assertEqual(data.Name, b".data\0\0\0")
        self.assertEqual((data.Misc_VirtualSize, data.VirtualAddress, data.SizeOfRawData, data.PointerToRawData),
                         (vsize, data_start, len(self.data) - data_start, data_start))
        self.assertEqual(data.Characteristics, 0xC0000040)
        for sec in (text, data):
            self.assertEqual((sec.PointerToRelocations, sec.PointerToLinenumbers,
                              sec.NumberOfRelocations, sec.NumberOfLinenumbers), (0, 0, 0, 0))
        self.assertEqual((len(self.data) - data_start) % 0x200, 0)

    def test_extension_table_and_payload(self):
        d, s = self.data, self.sym
        table = s("boot_extension_table")
        self.assertEqual(table, self.elf.section(".rodata")["addr"], "first in read-only data")
        size_word = s("kernel_size_word")
        self.assertEqual(struct.unpack_from("<7I", d, table),
                         (6, 0x5A534C4B, size_word, 0, 0x8000, 0x10000, 0))
        stream = s("compressed_kernel_image")
        self.assertEqual(d[stream:stream + 6], b"\xfd7zXZ\x00")
        self.assertEqual(d[size_word - 2:size_word], b"YZ", "the size word follows the stream directly")
        self.assertEqual(word(d, size_word), os.path.getsize(KERNEL))
        self.assertEqual(s("decoder_input_end"), size_word + 4)
        self.assertEqual(d[size_word + 4:s("pe_data_start")], bytes(s("pe_data_start") - size_word - 4))

    def test_data_section_starts_with_the_offset_table(self):
        s = self.sym
        got, end = s("global_offset_table"), s("global_offset_table_end")
        self.assertEqual(got, s("pe_data_start"))
        self.assertGreater(end, got)
        words = struct.unpack_from(f"<{(end - got) // 4}I", self.data, got)
        heap_end = s("stack_top") + 0x10000
        for w in words:  # link addresses of things inside the image
            self.assertTrue(0x1000 <= w < heap_end, hex(w))
        self.assertEqual(s("bss_end") - s("bss_start") + 0x1000, s("stack_top") - s("bss_start"))


if __name__ == "__main__":
    unittest.main()
