#!/usr/bin/python3
"""The processor table as the built image holds it: links a product image
(tools/mkbootimage) from an ARM build, reads cpu_cache_op_table out of the
linked ELF and checks its rows, the row that each known Main ID selects, the
placement of the cache stretch and what the cache objects may contain.

Usage: cpu_table_test.py --objects ARM_BUILD --kernel KERNEL [unittest args]"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import cpu_table  # noqa: E402
from cpu_table import elf32  # noqa: E402

ARGS = None
IMAGE_ELF = None

# Main IDs and the row they must select: the tricky ones first (a specific
# row before a general one, odd and even revisions, Main ID 0), then every
# core that QEMU emulates (tests/qemu/cases_cpu.py boots those), then one
# example for each row that no emulated core reaches.
MIDR_ROWS = [
    (0x41069265, 6, "ARM926EJ-S: architecture 6, but row 6 comes before row 16"),
    (0x41129200, 14, "ARMv4T core with an ARM implementer"),
    (0x4107B362, 17, "ARM1136 r0"),
    (0x410FC075, 18, "Cortex-A7"),
    (0x66015261, 13, "FA526, odd revision"),
    (0x66015260, 19, "FA526-like with an even revision: no cache control"),
    (0x00000000, 19, "Main ID 0"),
    (0x41059461, 5, "ARM946E-S (protection unit)"),
    (0x4106A262, 16, "ARM1026EJ-S"),
    (0x4401A11B, 8, "SA-1100"),
    (0x6901B119, 9, "SA-1110"),
    (0x54029252, 14, "TI925T"),
    (0x69054110, 15, "PXA270"),
    (0x69054117, 15, "PXA270 (mainstone)"),
    (0x69052D00, 15, "PXA255 (tosa)"),
    (0x4117B363, 17, "ARM1136 r1"),
    (0x410FB767, 18, "ARM1176"),
    (0x410FB022, 18, "ARM11 MPCore"),
    (0x410FC080, 18, "Cortex-A8"),
    (0x410FC090, 18, "Cortex-A9"),
    (0x414FC0F0, 18, "Cortex-A15"),
    (0x411FD070, 18, "max (ARMv8 in AArch32)"),
    (0x41807200, 3, "ARM720T"),
    (0x41007400, 4, "ARM740T"),
    (0x41009400, 5, "ARM940T"),
    (0x41007100, 2, "ARM7 without MMU"),
    (0x41000610, 1, "ARM6"),
    (0x56056930, 10, "Marvell, part 0x693"),
    (0x56158100, 11, "Marvell, variant 1, part 0x81x"),
    (0x56251300, 12, "Marvell, other variant and part"),
    (0x4100A000, 19, "ARMv3-architecture core of another family"),
]

DISABLE_AND_CLEAN = ("mmu_disable_v4", "mmu_disable_v7", "mpu_disable_v4", "mpu_disable_v3",
                     "cache_clean_v7", "cache_clean_v6", "cache_clean_v5tej", "cache_clean_v4",
                     "cache_clean_faraday", "mpu_clean_v4", "mpu_clean_v3")
MCR_SCTLR_R0 = 0xEE010F10  # mcr p15, 0, r0, c1, c0, 0
MRC_SCTLR_R0 = 0xEE110F10  # mrc p15, 0, r0, c1, c0, 0
SUB_PC_LR_R0_LSR_32 = 0xE04EF020  # sub pc, lr, r0, lsr #32


def setUpModule():
    global IMAGE_ELF
    work = tempfile.mkdtemp(prefix="cpu_table.")
    IMAGE_ELF = os.path.join(work, "image.elf")
    subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "mkbootimage"), "--objects", ARGS.objects,
                    "--elf", IMAGE_ELF, ARGS.kernel, os.path.join(work, "image.img")],
                   check=True, capture_output=True)


class TableRows(unittest.TestCase):
    def setUp(self):
        self.table = cpu_table.Table(IMAGE_ELF)

    def test_rows_hold_the_values_masks_and_routines_in_order(self):
        self.assertEqual(len(self.table.rows), cpu_table.ROW_COUNT)
        for row, want in zip(self.table.rows, cpu_table.EXPECTED):
            with self.subTest(row=row.number):
                self.assertEqual((row.value, row.mask, *row.targets), want)

    def test_every_row_can_match_and_is_the_first_match_of_its_own_value(self):
        # A value bit outside the mask can never match; an earlier row that
        # takes a row's own value hides the row.
        for row in self.table.rows:
            with self.subTest(row=row.number):
                self.assertEqual(row.value & ~row.mask, 0)
                self.assertIs(self.table.match(row.value), row)

    def test_last_row_matches_every_main_id(self):
        last = self.table.rows[-1]
        self.assertEqual((last.value, last.mask), (0, 0))
        for midr in (0, 0xFFFFFFFF, 0x12345678, 0x66015260):
            self.assertIsNotNone(self.table.match(midr))

    def test_main_ids_select_their_rows(self):
        for midr, row, what in MIDR_ROWS:
            with self.subTest(midr=f"{midr:#010x}", what=what):
                self.assertEqual(self.table.match(midr).number, row)


class Placement(unittest.TestCase):
    def setUp(self):
        self.elf = elf32.Elf(IMAGE_ELF)
        self.sym = {s["name"]: s for s in self.elf.symbols if s["name"]}

    def test_dispatcher_table_and_routines_open_the_stretch_in_order(self):
        # The UEFI hand-off cleans exactly the stretch before the caches go
        # off: everything that runs from then on must lie inside it.
        start = self.elf.symbol("cache_op_stretch_start")
        end = self.elf.symbol("cache_op_stretch_end")
        dispatch = self.elf.symbol("cpu_cache_op_dispatch")
        table = self.elf.symbol("cpu_cache_op_table")
        routines = [self.elf.symbol(n) for n in DISABLE_AND_CLEAN]
        kernel_entry = self.elf.symbol("kernel_entry_hyp_vectors")
        self.assertEqual(dispatch, start)
        self.assertLess(dispatch, table)
        for name in ("cache_disable", "sync_caches_for_range"):
            self.assertTrue(start <= self.elf.symbol(name) < end, name)
        self.assertTrue(all(table < r < kernel_entry for r in routines))
        for name in ("disable_caches_and_enter_kernel", "kernel_entry_hyp_vectors", "branch_to_kernel",
                     "hyp_mmu_off_and_branch_to_kernel"):
            self.assertTrue(start <= self.elf.symbol(name) < end, name)
        if "uefi_handoff_entry" in self.sym:
            self.assertTrue(kernel_entry < self.elf.symbol("uefi_handoff_entry") < end)

    def test_mmu_switch_on_ends_in_one_32_byte_block(self):
        # Write the control register, read it back, return through a target
        # that depends on the read: fetched together while the MMU goes on.
        tail = self.sym["mmu_switch_on_tail"]
        last3 = tail["value"] + tail["size"] - 12
        self.assertEqual(last3 % 32, 0)
        words = struct.unpack("<3I", cpu_table.Table(IMAGE_ELF).read(last3, 12))
        self.assertEqual(words, (MCR_SCTLR_R0, MRC_SCTLR_R0, SUB_PC_LR_R0_LSR_32))


class CacheObjects(unittest.TestCase):
    def test_cache_objects_carry_no_data(self):
        # The operations run before the global offset table is fixed up and
        # before the zero-initialised data is cleared: no data of their own.
        with open(os.path.join(ARGS.objects, "image-objects.txt")) as f:
            objects = [line.strip() for line in f if "/boot/cache/" in line]
        self.assertTrue(objects, "no boot/cache objects in the image")
        for path in objects:
            o = elf32.Elf(path)
            for s in o.sections:
                if s["flags"] & elf32.SHF_ALLOC and s["flags"] & 1 and s["size"]:  # SHF_WRITE
                    self.fail(f"{os.path.basename(path)} has writable section {s['name']}")


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--objects", required=True, help="ARM build directory")
    p.add_argument("--kernel", required=True, help="raw kernel to wrap")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
