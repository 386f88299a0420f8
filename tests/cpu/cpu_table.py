"""cpu_cache_op_table as the built image (or test program) holds it, and what
it must say: reads the rows out of a linked ELF, decodes every slot into the
routine it branches to, and finds the row a Main ID selects.

Used by the host test of the table and by the QEMU cases, so that a boot is
checked against the table that is really in the image."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lib"))
import elf32  # noqa: E402

ROW_SIZE = 20
ROW_COUNT = 19
SLOTS = ("enable", "disable", "clean")
RETURN = 0xE1A0F00E  # mov pc, lr
BRANCH_MASK, BRANCH = 0xFF000000, 0xEA000000  # b, condition "always"

# The table the image must hold: (value, mask, enable, disable, clean), None
# for a plain return.
V4 = ("mmu_enable_v4", "mmu_disable_v4")
EXPECTED = [
    (0x41000000, 0xFF00F000, None, None, None),
    (0x41007000, 0xFFF8FE00, None, None, None),
    (0x41807200, 0xFFFFFF00, *V4, None),
    (0x41007400, 0xFF00FF00, "mpu_enable_v3", "mpu_disable_v3", "mpu_clean_v3"),
    (0x41009400, 0xFF00FF00, "mpu_enable_v4", "mpu_disable_v4", "mpu_clean_v4"),
    (0x41069260, 0xFF0FFFF0, *V4, "cache_clean_v5tej"),
    (0x00007000, 0x0000F000, None, None, None),
    (0x4401A100, 0xFFFFFFE0, *V4, "cache_clean_v4"),
    (0x6901B110, 0xFFFFFFF0, *V4, "cache_clean_v4"),
    (0x56056900, 0xFFFFFF00, *V4, "cache_clean_v4"),
    (0x56158000, 0xFFFFF000, *V4, "cache_clean_v5tej"),
    (0x56050000, 0xFF0F0000, *V4, "cache_clean_v5tej"),
    (0x66015261, 0xFF01FFF1, "mmu_enable_faraday", "mmu_disable_v4", "cache_clean_faraday"),
    (0x00020000, 0x000F0000, *V4, "cache_clean_v4"),
    (0x00050000, 0x000F0000, *V4, "cache_clean_v4"),
    (0x00060000, 0x000F0000, *V4, "cache_clean_v5tej"),
    (0x0007B000, 0x000FF000, "mmu_enable_v6", "mmu_disable_v4", "cache_clean_v6"),
    (0x000F0000, 0x000F0000, "mmu_enable_v7", "mmu_disable_v7", "cache_clean_v7"),
    (0x00000000, 0x00000000, None, None, None),
]

# The cacheable attributes (r6 of build_flat_section_map) that each enable
# routine's flat map uses.
MAP_R6 = {
    "mmu_enable_v4": 0x1E,
    "mmu_enable_v6": 0x1E,
    "mmu_enable_faraday": 0x1E,
    "mmu_enable_v7": 0x0E,
}
SHT_NOBITS = 8


class Row:
    def __init__(self, number, address, value, mask, words, targets):
        self.number = number          # 1-based, as the table is numbered
        self.address = address        # link address of the row
        self.value = value
        self.mask = mask
        self.words = words            # the three slot instructions
        self.targets = targets        # routine name per slot, None for a return

    def slot_address(self, slot):
        return self.address + 8 + 4 * SLOTS.index(slot)

    def routine(self, slot):
        return self.targets[SLOTS.index(slot)]


class Table:
    """The rows of cpu_cache_op_table in a linked ELF (link addresses)."""

    def __init__(self, elf_path):
        self.elf = elf32.Elf(elf_path)
        self.base = self.elf.symbol("cpu_cache_op_table")
        self.functions = {s["value"] & ~1: s["name"] for s in self.elf.symbols
                          if s["type"] == elf32.STT_FUNC and s["size"]}
        self.rows = []
        size = self._symbol_size("cpu_cache_op_table")
        if size % ROW_SIZE:
            raise ValueError(f"cpu_cache_op_table is {size} bytes, not whole rows")
        for i in range(size // ROW_SIZE):
            address = self.base + i * ROW_SIZE
            value, mask, *words = struct.unpack("<5I", self.read(address, ROW_SIZE))
            targets = [self._slot_target(address + 8 + 4 * k, w) for k, w in enumerate(words)]
            self.rows.append(Row(i + 1, address, value, mask, words, targets))

    def _symbol_size(self, name):
        for s in self.elf.symbols:
            if s["name"] == name:
                return s["size"]
        raise KeyError(name)

    def read(self, address, size):
        for s in self.elf.sections:
            if s["flags"] & elf32.SHF_ALLOC and s["type"] != SHT_NOBITS and s["addr"] <= address < s["addr"] + s["size"]:
                off = s["offset"] + address - s["addr"]
                return self.elf.data[off:off + size]
        raise ValueError(f"{address:#x} is in no loaded section")

    def _slot_target(self, address, word):
        if word == RETURN:
            return None
        if word & BRANCH_MASK != BRANCH:
            raise ValueError(f"slot at {address:#x} holds {word:#010x}, neither a branch nor a return")
        offset = word & 0xFFFFFF
        if offset & 0x800000:
            offset -= 1 << 24
        target = (address + 8 + (offset << 2)) & 0xFFFFFFFF
        if target not in self.functions:
            raise ValueError(f"slot at {address:#x} branches to {target:#x}, not to the start of a routine")
        return self.functions[target]

    def match(self, midr):
        """The first row whose value and mask select midr (None if none does)."""
        for row in self.rows:
            if (midr ^ row.value) & row.mask == 0:
                return row
        return None


def expected_runs(kernel_address, code_address, r6):
    """The flat map's runs of equal attributes by the map's rule, as the test
    kernel and the test program report them: [(first section, attributes)].
    code_address is where the running code starts (boot_entry)."""
    table = ((kernel_address - 0x4000) & 0xFFFFFFFF) & ~0x3FFF
    start = table & ~0x3FFFF
    end = (start + 0x10000000) & 0xFFFFFFFF
    entries = [0xC02 | r6 if start <= i << 20 < end else 0xC12 for i in range(4096)]
    m = code_address >> 20
    for i in (m, m + 1):
        if i < 4096:
            entries[i] = 0xC04 | r6
    runs = []
    for i, a in enumerate(entries):
        if not runs or runs[-1][1] != a:
            runs.append((i, a))
    return runs


def lines_by_address(start, end, line):
    """The lines that cache_clean_v7 cleans by address for [start, end): from
    the one holding start through the one holding end - 1, none when that
    is below start, up to the top of memory for an end of 0."""
    first = start & ~(line - 1)
    last = ((end - 1) & 0xFFFFFFFF) & ~(line - 1)
    return range(first, last + line, line)


def format_runs(runs):
    return ",".join(f"{i:03x}:{a:03x}" for i, a in runs)


def parse_runs(text):
    return [(int(i, 16), int(a, 16)) for i, a in (r.split(":") for r in text.split(","))]


def attrs_at(runs, section):
    """The attributes that the runs give one section."""
    found = None
    for i, a in runs:
        if i > section:
            break
        found = a
    return found
