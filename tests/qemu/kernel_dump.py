"""Reads the test kernel's memory dump (tests/kernel/memory_dump.h): records
of (address, bytes) copied from guest memory, the first one the device tree
the kernel received. Properties of that tree are read with fdtget, the way a
user would look at it; the UEFI tables are decoded from the records."""
import os
import struct
import subprocess
import tempfile

DUMP_FILE = "tk-dump.bin"
MAGIC = b"TKD1"
SYSTEM_TABLE_SIZE = 0x48
CONFIG_ENTRY_SIZE = 20
MEMORY_DESCRIPTOR_SIZE = 40  # the UEFI layout; the firmware's stride may be larger
EFI_MEMORY_RUNTIME = 1 << 63

# Configuration tables that the kernel is given.
BOOT_MEMORY_MAP_GUID = "800F683F-D08B-423A-A293-965C3C6FE2B4"
CPU_STATE_GUID = "EF79E4AA-3C3D-4989-B902-07A943E550D2"
MEMORY_RESERVATION_GUID = "888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2"
DTB_GUID = "B1B621D5-F19C-41A5-830B-D9152C69AAE0"


def guid_text(raw):
    """The registry form of a GUID stored in UEFI byte order."""
    a, b, c = struct.unpack_from("<IHH", raw)
    return f"{a:08X}-{b:04X}-{c:04X}-{raw[8:10].hex().upper()}-{raw[10:16].hex().upper()}"


def guid_bytes(text):
    parts = text.split("-")
    return struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)) + \
        bytes.fromhex(parts[3] + parts[4])


class Descriptor:
    def __init__(self, raw):
        (self.type, self.physical_start, self.virtual_start, self.pages,
         self.attribute) = struct.unpack_from("<I4xQQQQ", raw)

    @property
    def runtime(self):
        return bool(self.attribute & EFI_MEMORY_RUNTIME)

    def __repr__(self):
        return (f"Descriptor(type={self.type}, phys={self.physical_start:#x}, virt={self.virtual_start:#x}, "
                f"pages={self.pages:#x}, attr={self.attribute:#x})")


class Dump:
    def __init__(self, data):
        assert data[:4] == MAGIC, f"not a test kernel dump: {data[:4]!r}"
        self.records = []
        at = 4
        while at + 8 <= len(data):
            address, length = struct.unpack_from("<II", data, at)
            at += 8
            assert at + length <= len(data), "the dump breaks off inside a record"
            self.records.append((address, data[at:at + length]))
            at += length
        assert self.records, "a dump without the device tree"
        self.tree_address, self.tree = self.records[0]
        self._tree_file = None

    def has(self, address, n):
        return any(a <= address and address + n <= a + len(d) for a, d in self.records)

    def read(self, address, n):
        """n bytes from guest memory at address, from the record holding them."""
        for a, d in self.records:
            if a <= address and address + n <= a + len(d):
                return d[address - a:address - a + n]
        raise KeyError(f"the dump holds no {n} bytes at {address:#x}")

    def u32(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    # ---- the device tree, through the device-tree tools ----
    def tree_file(self):
        if self._tree_file is None:
            fd, self._tree_file = tempfile.mkstemp(prefix="tk-tree.", suffix=".dtb")
            with os.fdopen(fd, "wb") as f:
                f.write(self.tree)
        return self._tree_file

    def fdtget(self, node, prop, kind="x"):
        """fdtget's text for the property, or None when the tree lacks it."""
        r = subprocess.run(["fdtget", "-t", kind, self.tree_file(), node, prop], capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else None

    def fdtdump(self):
        return subprocess.run(["fdtdump", self.tree_file()], capture_output=True, text=True, check=True).stdout

    def chosen_int(self, prop):
        """A /chosen number of one or two cells (big-endian), or None."""
        text = self.fdtget("/chosen", prop)
        if text is None:
            return None
        value = 0
        for cell in text.split():
            value = (value << 32) | int(cell, 16)
        return value

    def header(self, name):
        fields = ("magic", "totalsize", "off_dt_struct", "off_dt_strings", "off_mem_rsvmap", "version",
                  "last_comp_version", "boot_cpuid_phys", "size_dt_strings", "size_dt_struct")
        return struct.unpack_from(">10I", self.tree)[fields.index(name)]

    def memory_reservations(self):
        at = self.header("off_mem_rsvmap")
        out = []
        while True:
            address, size = struct.unpack_from(">QQ", self.tree, at)
            if address == 0 and size == 0:
                return out
            out.append((address, size))
            at += 16

    # ---- the UEFI tables /chosen leads to ----
    @property
    def system_table(self):
        return self.chosen_int("tavro,uefi-system-table")

    def physical(self, address):
        """Where a pointer of the firmware's runtime tables lies: once the
        firmware has switched to its virtual map they hold virtual addresses,
        which the runtime descriptors take back to physical ones."""
        if self.chosen_int("tavro,uefi-mmap-start") is None:
            return address
        for d in self.memory_map():
            if d.runtime and d.virtual_start <= address < d.virtual_start + d.pages * 4096:
                return d.physical_start + (address - d.virtual_start)
        return address

    def config_tables(self):
        """GUID text -> vendor-table address (physical), in table order
        (first wins)."""
        st = self.system_table
        count, entries = struct.unpack("<II", self.read(st + 0x40, 8))
        entries = self.physical(entries)
        tables = {}
        for i in range(count):
            raw = self.read(entries + i * CONFIG_ENTRY_SIZE, CONFIG_ENTRY_SIZE)
            tables.setdefault(guid_text(raw[:16]), self.physical(struct.unpack_from("<I", raw, 16)[0]))
        return tables

    def memory_map(self):
        """The descriptors at /chosen's memory-map start, by its descriptor size."""
        start = self.chosen_int("tavro,uefi-mmap-start")
        size = self.chosen_int("tavro,uefi-mmap-size")
        stride = self.chosen_int("tavro,uefi-mmap-desc-size")
        assert stride >= MEMORY_DESCRIPTOR_SIZE, f"descriptor size {stride}"
        raw = self.read(start, size)
        return [Descriptor(raw[at:at + stride]) for at in range(0, size - stride + 1, stride)]
