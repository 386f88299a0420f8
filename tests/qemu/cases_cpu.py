"""The processor table on every core that QEMU emulates.

Image boots: the boot image with the test kernel, under QEMU's instruction
log, on each core (and on a few other boards at other RAM addresses). The
kernel must start with the MMU or protection unit and the data cache off and
its payload intact; the row that the image's own table gives the core's
Main ID must be the row expected for it, and exactly that row's three slots
must have run; the translation table left below the kernel must follow the
flat-map rule (or be absent on rows without one); and the control register
must show what that row's enable routine turned on.

Contract runs: tests/cpu's program calls the three operations with sentinel
values in every register they keep, watches the memory around the
translation table and its own sentinel stack, and calls build_flat_section_map
directly for addresses no boot reaches. Its execution trace counts the clean
loops per call: the by-line clean's edge ranges, the read-to-clean's size and
step from the Cache Type register, the protection-unit clean's 512 entries.
"""
import os
import struct
import sys
import tempfile

import qemu_boot as q
import qemu_trace as qt

sys.path.insert(0, os.path.join(q.SOURCE, "tests", "cpu"))
import cpu_table  # noqa: E402

SCTLR_M, SCTLR_A, SCTLR_C, SCTLR_CP15BEN = 0x1, 0x2, 0x4, 0x20
SCTLR_I, SCTLR_RR, SCTLR_U, SCTLR_TRE = 0x1000, 0x4000, 0x400000, 0x10000000


class Core:
    def __init__(self, cpu, midr, row, machine="integratorcp", ram=0, memory=128, v7=False):
        self.cpu, self.midr, self.row = cpu, midr, row
        self.machine, self.ram, self.memory = machine, ram, memory
        self.v7 = v7  # ARMv7 or later: the CP15 barrier enable can be cleared

    def args(self):
        return ["-M", self.machine, "-cpu", self.cpu, "-m", str(self.memory)]


# Every ARM-state core that a QEMU machine starts with a raw image, with the
# Main ID QEMU gives it and the row of the table it must take.
CORES = [
    Core("arm946", 0x41059461, 5),
    Core("arm926", 0x41069265, 6),
    Core("sa1100", 0x4401A11B, 8),
    Core("sa1110", 0x6901B119, 9),
    Core("ti925t", 0x54029252, 14),
    Core("pxa270", 0x69054110, 15),
    Core("arm1026", 0x4106A262, 16),
    Core("arm1136", 0x4117B363, 17),
    Core("arm1136-r2", 0x4107B362, 17),
    Core("arm1176", 0x410FB767, 18),
    Core("arm11mpcore", 0x410FB022, 18),
    Core("cortex-a8", 0x410FC080, 18, v7=True),
    Core("cortex-a9", 0x410FC090, 18, v7=True),
    Core("cortex-a7", 0x410FC075, 18, machine="virt", ram=0x40000000, memory=256, v7=True),
    Core("cortex-a15", 0x414FC0F0, 18, machine="virt", ram=0x40000000, memory=256, v7=True),
    Core("max", 0x411FD070, 18, machine="virt", ram=0x40000000, memory=256, v7=True),
]
# The same cores on boards with RAM elsewhere (the window moves with it).
BOARDS = [
    Core("sa1110", 0x6901B119, 9, machine="collie", ram=0xC0000000, memory=512),
    Core("pxa270", 0x69054110, 15, machine="mainstone", ram=0xA0000000, memory=64),
    Core("ti925t", 0x54029252, 14, machine="cheetah", ram=0x10000000, memory=32),
    Core("arm1136", 0x4117B363, 17, machine="realview-eb", memory=128),
    Core("arm1176", 0x410FB767, 18, machine="versatilepb", memory=128),
    Core("cortex-a15", 0x414FC0F0, 18, machine="vexpress-a15", ram=0x80000000, memory=256),
]

# What each enable routine leaves set (and clear) in the control register
# once cache_disable has turned M and C off again.
ENABLE_MARKS = {
    "mmu_enable_v4": (SCTLR_I | SCTLR_RR, 0),
    "mmu_enable_v6": (SCTLR_I | SCTLR_RR | SCTLR_U, SCTLR_A),
    "mmu_enable_v7": (SCTLR_I | SCTLR_RR | SCTLR_U, SCTLR_A | SCTLR_TRE),
    "mpu_enable_v4": (SCTLR_I, 0),
}


# What the protection-unit enables leave in the registers the program reads
# (region 7 data and instruction, cacheable data and instruction, bufferable,
# access permissions data and instruction): region 7 all 4 GiB, cacheable,
# bufferable, full access.
PU_ENABLES = {
    "mpu_enable_v4": ",".join(f"{v:08x}" for v in (0x3F, 0x3F, 0x80, 0x80, 0x80, 0xC000, 0xC000)),
}


# ---- expectations from the table in the image --------------------------

def map_expectation(row, kernel, code_address):
    """The runs the flat map must have, or None for a row without one."""
    r6 = cpu_table.MAP_R6.get(row.routine("enable"))
    return None if r6 is None else cpu_table.expected_runs(kernel, code_address, r6)


def check_map(report_value, want, what):
    if want is None:
        assert report_value == "none", f"{what}: a table where the row builds none: {report_value}"
    else:
        got = cpu_table.parse_runs(report_value)
        assert got == want, f"{what}: {cpu_table.format_runs(got)} != {cpu_table.format_runs(want)}"


def check_row(table, core):
    row = table.match(core.midr)
    assert row.number == core.row, f"{core.cpu}: the table gives row {row.number}, not {core.row}"
    return row


# ---- image boots ---------------------------------------------------------

def image_boot_case(core):
    def case():
        img, elf = q.image(q.kernel(4096))
        table = cpu_table.Table(elf)
        row = check_row(table, core)
        base = core.ram + 0x10000  # where QEMU's loader puts a raw image
        kernel = core.ram + 0x8000
        b, log = qt.run_logged([*core.args(), "-kernel", img], "in_asm")
        b.expect_kernel(pc=kernel)
        check_kernel_after_table(b, log, table, row, core, base, kernel, elf)
    return case


def check_kernel_after_table(b, log, table, row, core, base, kernel, elf):
    assert b.reg("midr") == core.midr, b.report
    sctlr = b.reg("sctlr")
    assert sctlr & (SCTLR_M | SCTLR_C) == 0, f"MMU or data cache still on: {sctlr:#x}"
    ran = {a for block in qt.translated_blocks(log.splitlines()).values() for a in block}
    slots = {base + table.base + i for i in range(0, cpu_table.ROW_SIZE * len(table.rows), 4)} & ran
    want = {base + row.slot_address(s) for s in cpu_table.SLOTS}
    assert slots == want, (f"slots run: {sorted(hex(a - base) for a in slots)}, "
                           f"row {row.number} has {sorted(hex(a - base) for a in want)}")
    set_bits, clear_bits = ENABLE_MARKS.get(row.routine("enable"), (0, 0))
    assert sctlr & set_bits == set_bits and sctlr & clear_bits == 0, \
        f"{row.routine('enable')} did not leave its mark in {sctlr:#x}"
    code = base + q.symbol(elf, "boot_entry")
    check_map(b.report["tt"], map_expectation(row, kernel, code), "table below the kernel")


def image_top_of_memory():
    # The image in the last megabyte of a 32-bit address space: the kernel
    # goes to the 128 MiB boundary below (no device tree), the table's window
    # would end past 4 GiB and so holds no section, and only the image's own
    # megabyte (the last one) is cacheable; nothing lies past the table.
    core = Core("cortex-a15", 0x414FC0F0, 18, machine="virt", ram=0x40000000, memory=3072)
    img, elf = q.image(q.kernel(4096))
    table = cpu_table.Table(elf)
    row = check_row(table, core)
    base, kernel = 0xFFF00000, 0xF8008000
    with qt.logged("in_asm") as (extra, log):
        b = q.boot_placed(img, base, memory=3072, r2=0, extra=extra)
        with open(log, errors="replace") as f:
            text = f.read()
    b.expect_kernel(r2=0, pc=kernel)
    check_kernel_after_table(b, text, table, row, core, base, kernel, elf)
    assert b.report["tt"] == "000:c12,fff:c0e", b.report["tt"]


# ---- contract runs ---------------------------------------------------------

CONTRACT = os.path.join(q.ARM, "tests", "cpu", "cpu_contract_test")


def contract_program(enable_address=0, maps=(), read_pu=False, clear_cp15ben=False):
    """The test program with its parameter block filled in."""
    elf = CONTRACT + ".elf"
    if not os.path.exists(elf):
        raise AssertionError(f"{elf} is missing: the ARM build must include tests/cpu/cpu.cmake")
    with open(CONTRACT + ".bin", "rb") as f:
        data = bytearray(f.read())
    at = q.symbol(elf, "contract_params")
    magic, = struct.unpack_from("<I", data, at)
    assert magic == 0x4D505443, "contract_params is not where the ELF says"
    struct.pack_into("<5I", data, at, magic, enable_address, int(read_pu), int(clear_cp15ben), len(maps))
    for i, (address, attrs) in enumerate(maps):
        struct.pack_into("<2I", data, at + 20 + 8 * i, address, attrs)
    fd, path = tempfile.mkstemp(prefix="contract.", suffix=".bin")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path, elf


def parse_ct(b):
    for line in b.output.splitlines():
        if line.startswith("CT:"):
            return dict(f.partition("=")[::2] for f in line[3:].split())
    raise AssertionError(f"the test program did not report:\n{b.output}")


def expect_contract_kept(ct):
    for key in ("enable", "sync", "syncflag", "ranges", "disable"):
        assert ct[key] == "ok", f"{key}: {ct[key]} (changed registers, mode, masks or stack)"
    assert ct["written"] == "ok", f"cache_enable wrote outside its table: {ct['written']}"
    assert ct["quiet"] == "ok", "sync_caches_for_range or cache_disable wrote memory"


def v4_reads(ctr, midr):
    if ctr == midr:
        return 0x10000 // 32
    size = 0x400 << ((ctr >> 18) & 7)
    if ctr & (1 << 14):
        size += size // 2
    return size // (8 << ((ctr >> 12) & 3))


# Edge ranges the program cleans, in its order (tests/cpu/main.cpp).
EDGE_RANGES = [(0x1000, 0x1000), (0x1001, 0x1001), (0x7FFFFFC0, 0x80000040), (0xFFFFFF00, 0)]
PIECE_ENABLE, PIECE_SYNC = 1, 2  # pieces of the run: one per operation, in order


def clean_loop_counts(row, ct, midr):
    """(loop label, expected count per piece from PIECE_SYNC on) for the row's
    clean routine, or None when its loop cannot be counted."""
    clean = row.routine("clean")
    kernel = int(ct["kernel"], 16)
    table = ((kernel - 0x4000) & 0xFFFFFFFF) & ~0x3FFF
    ctr = int(ct["ctr"], 16)
    n = 1 + len(EDGE_RANGES)
    if clean == "cache_clean_v4":
        reads = v4_reads(ctr, midr)
        return "cache_clean_v4_read", [reads, 0] + [reads] * (n - 1)
    if clean == "mpu_clean_v4":
        return "mpu_clean_v4_entry", [512, 0] + [512] * (n - 1)
    if clean == "cache_clean_v7":
        if int(ct["mmfr1"], 16) & 0xF0000:
            return "cache_clean_v7_line", [0] * (n + 1)  # whole-cache operations instead
        line = 4 << ((ctr >> 16) & 0xF)
        lines = [len(cpu_table.lines_by_address(s, e, line)) for s, e in [(table, table + 0x4000), *EDGE_RANGES]]
        counts = [lines[0], 0, *lines[1:]]  # the flag set: no line
        if line == 64:  # with 64-byte lines: nothing, one line, two lines, the last four
            assert counts[2:] == [0, 1, 2, 4], counts
        return "cache_clean_v7_line", counts
    return None


def contract_case(core):
    def case():
        elf = CONTRACT + ".elf"
        row = check_row(cpu_table.Table(elf), core)
        # On ARMv7 the program clears the CP15 barrier enable before the
        # enable and the first clean: both must set it before their barriers.
        program, _ = contract_program(read_pu=row.routine("enable") in PU_ENABLES, clear_cp15ben=core.v7)
        base = core.ram + 0x10000
        b, log = qt.run_logged([*core.args(), "-kernel", program], "in_asm,exec,nochain")
        os.unlink(program)
        ct = parse_ct(b)
        assert int(ct["midr"], 16) == core.midr, ct
        expect_contract_kept(ct)
        on, off = int(ct["sctlr1"], 16), int(ct["sctlr2"], 16)
        if row.routine("enable") in PU_ENABLES:
            # QEMU keeps the protection unit's enable bit at 0; what shows is
            # the data cache bit and the registers the routine programmed.
            assert on & SCTLR_C, f"cache_enable left {on:#x}"
            assert ct["pu"] == PU_ENABLES[row.routine("enable")], ct["pu"]
        elif row.routine("enable"):
            assert on & (SCTLR_M | SCTLR_C) == SCTLR_M | SCTLR_C, f"cache_enable left {on:#x}"
        assert off & (SCTLR_M | SCTLR_C) == 0, f"cache_disable left {off:#x}"
        if core.v7:
            assert on & SCTLR_CP15BEN and int(ct["sctlr_sync"], 16) & SCTLR_CP15BEN, ct
        kernel = int(ct["kernel"], 16)
        code = base + q.symbol(elf, "boot_entry")
        check_map(ct["tt"], map_expectation(row, kernel, code), "cache_enable's table")

        counted = clean_loop_counts(row, ct, core.midr)
        if counted:
            label, want = counted
            at = base + q.symbol(elf, label)
            pieces = qt.executions(log.splitlines(), {at}, base + q.symbol(elf, "contract_mark"))
            got = [pieces[i].get(at, 0) for i in range(PIECE_SYNC, PIECE_SYNC + len(want))]
            assert got == want, f"{label} ran {got} times per clean, not {want}"
            assert pieces[PIECE_ENABLE].get(at, 0) == 0
    return case


def run_contract(machine, memory, enable_address=0, maps=(), placed_at=None):
    program, elf = contract_program(enable_address, maps)
    try:
        if placed_at is None:
            b = q.qemu(["-M", machine, "-cpu", "cortex-a15", "-m", str(memory), "-kernel", program])
        else:
            b = q.boot_placed(program, placed_at, machine=machine, memory=memory)
    finally:
        os.unlink(program)
    return parse_ct(b), elf


def check_direct_map(ct, i, address, r6, code):
    value = ct[f"map{i}"]
    kept, table, runs = value.split(":", 2)
    assert kept == "ok", f"build_flat_section_map changed {kept}"
    want_table = ((address - 0x4000) & 0xFFFFFFFF) & ~0x3FFF
    assert int(table, 16) == want_table, f"table at {table}, not {want_table:#x}"
    assert ct[f"mapw{i}"] == "ok", f"written outside the table: {ct[f'mapw{i}']}"
    want = cpu_table.expected_runs(address, code, r6)
    check_map(runs, want, f"map for {address:#x}")
    return want


def contract_window_edges():
    # Kernel at RAM + 0x448000 (not on a megabyte): the window starts at the
    # table's 256 KiB boundary 0x40440000, so the section holding the start
    # is uncached and the one holding the end (0x50440000) is cacheable.
    # Kernel at 0x80008000: window [0x80000000, 0x90000000).
    maps = [(0x40448000, 0x0E), (0x80008000, 0x1E)]
    ct, elf = run_contract("virt", 2048, maps=maps)
    expect_contract_kept(ct)
    code = 0x40010000 + q.symbol(elf, "boot_entry")
    runs = [check_direct_map(ct, i, a, r6, code) for i, (a, r6) in enumerate(maps)]
    assert cpu_table.attrs_at(runs[0], 0x404) == 0xC12 and cpu_table.attrs_at(runs[0], 0x504) == 0xC0E
    assert cpu_table.attrs_at(runs[1], 0x8FF) == 0xC1E and cpu_table.attrs_at(runs[1], 0x900) == 0xC12


def contract_top_of_memory():
    # Running in the last megabyte: its entry is the only cacheable one when
    # the window wraps, and no entry is written past the table (the watched
    # memory after it keeps its pattern).
    maps = [(0xF0008000, 0x1E)]
    ct, elf = run_contract("virt", 3072, enable_address=0xF8008000, maps=maps, placed_at=0xFFF10000)
    expect_contract_kept(ct)
    assert ct["tt"] == "000:c12,fff:c0e", ct["tt"]
    code = 0xFFF10000 + q.symbol(elf, "boot_entry")
    runs = check_direct_map(ct, 0, 0xF0008000, 0x1E, code)
    assert cpu_table.format_runs(runs) == "000:c12,fff:c1e"


CASES = {}
for _core in CORES:
    CASES[f"cpu_boot_{_core.cpu}"] = image_boot_case(_core)
    CASES[f"cpu_contract_{_core.cpu}"] = contract_case(_core)
for _core in BOARDS:
    CASES[f"cpu_boot_{_core.machine}_{_core.cpu}"] = image_boot_case(_core)
CASES["cpu_boot_top_of_memory"] = image_top_of_memory
CASES["cpu_contract_window_edges"] = contract_window_edges
CASES["cpu_contract_top_of_memory"] = contract_top_of_memory
