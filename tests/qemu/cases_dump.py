"""The test kernel's memory dump on the boot-loader road: QEMU's own tree as
the kernel received it, and UEFI tables of our making that a tree's /chosen
points at, followed only where they lie in RAM. The UEFI cases
(cases_uefi.py) rely on this dump for everything they check."""
import struct
import subprocess
import tempfile

import kernel_dump as kd
import qemu_boot as q

TREE_AT = 0x4F000000
TABLES_AT = 0x4C000000
RAM_END = 0x50000000  # -m 256
DESCRIPTOR_SIZE = 48


def small_image():
    return q.image(q.kernel(4096))[0]


def qemu_loader_tree():
    b = q.boot_virt(small_image(), extra=["-append", "console=ttyAMA0 tk-dump test"])
    b.expect_kernel(r1=0xFFFFFFFF, r2=0x48000000)
    d = b.dump
    assert d is not None and b.report.get("dump") == "01", f"no dump of QEMU's tree: {b.report}"
    assert d.tree_address == b.reg("r2") and len(d.records) == 1, [(hex(a), len(x)) for a, x in d.records]
    assert d.header("magic") == 0xD00DFEED and len(d.tree) == d.header("totalsize")
    assert d.fdtget("/chosen", "bootargs", "s") == "console=ttyAMA0 tk-dump test"
    assert d.fdtget("/memory@40000000", "reg") == "0 40000000 0 10000000"
    assert d.system_table is None
    # The machine model only: the part before the comma is not ours to name.
    compatible = d.fdtget("/", "compatible", "s")
    assert compatible is not None and compatible.split(",")[-1] == "dummy-virt", compatible


def guid_entry(guid, address):
    return kd.guid_bytes(guid) + struct.pack("<I", address)


OTHER_GUID = "12345678-9ABC-4DEF-8123-456789ABCDEF"


def fixture_tables(entries):
    """A system table at TABLES_AT + 0, its configuration table at + 0x100,
    a memory-map record at + 0x200 (two descriptors, the second a runtime
    one), a processor-state record at + 0x400; entries is the list of
    (GUID, address) to publish, count = len(entries) unless given."""
    blob = bytearray(0x600)
    blob[0:8] = b"IBI SYST"
    struct.pack_into("<II", blob, 0x40, len(entries), TABLES_AT + 0x100)
    for i, (guid, address) in enumerate(entries):
        blob[0x100 + 20 * i:0x100 + 20 * (i + 1)] = guid_entry(guid, address)
    struct.pack_into("<5I", blob, 0x200, 2 * DESCRIPTOR_SIZE, DESCRIPTOR_SIZE, 1, 0x77, 8 * DESCRIPTOR_SIZE)
    struct.pack_into("<I4xQQQQ", blob, 0x218, 7, 0x40000000, 0, 0x8000, 0xF)
    struct.pack_into("<I4xQQQQ", blob, 0x218 + DESCRIPTOR_SIZE, 5, 0x4E010000, 0x20010000, 4, (1 << 63) | 0xF)
    struct.pack_into("<4I", blob, 0x400, 0x600001D3, 0x30C5187D, 0x600001D3, 0x30C5187D)
    return bytes(blob)


def tree_pointing_at(system_table, mmap=True):
    path = q.dump_dtb()
    out = tempfile.mkdtemp(prefix="dump.") + "/tree.dtb"
    with open(path, "rb") as f, open(out, "wb") as g:
        g.write(f.read())

    def put(prop, kind, *values):
        subprocess.run(["fdtput", "-t", kind, out, "/chosen", prop, *map(str, values)], check=True)
    put("tavro,uefi-system-table", "x", "0", f"{system_table:x}")
    if mmap:
        put("tavro,uefi-mmap-start", "x", "0", f"{TABLES_AT + 0x218:x}")
        put("tavro,uefi-mmap-size", "u", 2 * DESCRIPTOR_SIZE)
        put("tavro,uefi-mmap-desc-size", "u", DESCRIPTOR_SIZE)
        put("tavro,uefi-mmap-desc-ver", "u", 1)
    return out


def boot_with_tables(blob, tree):
    path = tempfile.mkdtemp(prefix="dump.") + "/tables.bin"
    with open(path, "wb") as f:
        f.write(blob)
    b = q.boot_placed(small_image(), 0x41000000, memory=256, r2=TREE_AT, dtb=tree, dtb_addr=TREE_AT,
                      extra=["-device", f"loader,file={path},addr={TABLES_AT:#x},force-raw=on"])
    b.expect_kernel(r2=TREE_AT)
    assert b.dump is not None, f"no dump: {b.report}"
    return b.dump


def follows_tables_in_ram():
    # Vendor tables inside RAM are copied (256 bytes, or up to RAM's end);
    # one in device memory and one just past RAM are left alone, so the
    # kernel neither faults nor records them.
    entries = [(kd.BOOT_MEMORY_MAP_GUID, TABLES_AT + 0x200), (kd.CPU_STATE_GUID, TABLES_AT + 0x400),
               (OTHER_GUID, 0x09000000), (OTHER_GUID, RAM_END), (kd.MEMORY_RESERVATION_GUID, RAM_END - 16)]
    blob = fixture_tables(entries)
    d = boot_with_tables(blob, tree_pointing_at(TABLES_AT))
    assert d.read(TABLES_AT, 8) == b"IBI SYST"
    assert d.system_table == TABLES_AT
    tables = d.config_tables()
    assert tables == {kd.BOOT_MEMORY_MAP_GUID: TABLES_AT + 0x200, kd.CPU_STATE_GUID: TABLES_AT + 0x400,
                      OTHER_GUID: 0x09000000, kd.MEMORY_RESERVATION_GUID: RAM_END - 16}, tables
    assert d.read(TABLES_AT + 0x200, 256) == blob[0x200:0x300]
    assert d.read(TABLES_AT + 0x400, 16) == blob[0x400:0x410]
    assert d.has(RAM_END - 16, 16) and not d.has(RAM_END - 16, 17), "the copy must stop at RAM's end"
    assert not d.has(0x09000000, 1) and not d.has(RAM_END, 1)
    descriptors = d.memory_map()
    assert [(x.type, x.physical_start, x.virtual_start, x.pages, x.runtime) for x in descriptors] == \
        [(7, 0x40000000, 0, 0x8000, False), (5, 0x4E010000, 0x20010000, 4, True)], descriptors


def system_table_outside_ram():
    # A system table in device memory: only the tree is dumped.
    d = boot_with_tables(fixture_tables([]), tree_pointing_at(0x08000000, mmap=False))
    assert len(d.records) == 1 and d.system_table == 0x08000000


def entry_count_capped():
    # A count far beyond the array: the kernel copies 64 entries' worth and
    # stays inside RAM.
    blob = bytearray(fixture_tables([(kd.CPU_STATE_GUID, TABLES_AT + 0x400)]))
    struct.pack_into("<I", blob, 0x40, 0xFFFFFFF)
    d = boot_with_tables(bytes(blob), tree_pointing_at(TABLES_AT, mmap=False))
    assert d.has(TABLES_AT + 0x100, 64 * 20) and not d.has(TABLES_AT + 0x100, 64 * 20 + 1)


def malformed_tree():
    # A structure block that claims to run past the blob: the kernel copies
    # the tree as it is and follows none of its pointers.
    tree = tree_pointing_at(TABLES_AT)
    with open(tree, "r+b") as f:
        f.seek(36)  # size_dt_struct
        f.write(struct.pack(">I", 0xFFFFFF00))
    d = boot_with_tables(fixture_tables([(kd.CPU_STATE_GUID, TABLES_AT + 0x400)]), tree)
    assert [a for a, _ in d.records] == [TREE_AT], [hex(a) for a, _ in d.records]


def no_tree_no_dump():
    # A tag list at r2 (an older board): no dump file, no "dump" field.
    b = q.qemu(["-M", "versatilepb", "-cpu", "arm926", "-m", "128", "-kernel", small_image()])
    b.expect_kernel(r2=0x100)
    assert b.dump is None and "dump" not in b.report, b.report


CASES = {
    "dump_qemu_loader_tree": qemu_loader_tree,
    "dump_follows_tables_in_ram": follows_tables_in_ram,
    "dump_system_table_outside_ram": system_table_outside_ram,
    "dump_entry_count_capped": entry_count_capped,
    "dump_malformed_tree": malformed_tree,
    "dump_absent_without_tree": no_tree_no_dump,
}
