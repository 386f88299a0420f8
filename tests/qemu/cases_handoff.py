"""The UEFI hand-off entry in the states that real firmware cannot be made to
leave on this machine (EDK2 hangs with virtualization=on): our test program
(tests/handoff) starts beside a real boot image and QEMU's device tree,
leaves the processor in HYP mode with the HYP MMU off or on, or in supervisor
or System mode with the MMU off or on (identity maps of ours), and calls the
image's uefi_handoff_entry as the UEFI stub does. The test kernel must start
in HYP mode with the HYP MMU and data cache off for both HYP cases, otherwise
in the mode and with the masks it was handed over in, MMU and data cache off;
always with r0 = 0, r1 = 0xFFFFFFFF, r2 = the tree, at kernel_image_address,
its payload intact.

QEMU models no caches, so the hand-off's two cleans are proven from its
execution trace, with the registers at each block: the code that runs while
the caches go off (from cpu_cache_op_dispatch to the end of
uefi_handoff_entry), then the tree, line by line over exactly their bounds;
the tree's clean leaves the data cache alone when the caches were off; and
where the firmware left its caches on, nothing runs after its data cache
goes off but code of that cleaned stretch, up to the kernel."""
import os
import sys

import qemu_boot as q
import qemu_trace as qt

sys.path.insert(0, os.path.join(q.SOURCE, "tests", "cpu"))
import cpu_table  # noqa: E402

# As tests/handoff/handoff_test.h has them.
PARAMETERS = 0x40100000
PARAMETERS_MAGIC = 0x48414E44
CASE_NUMBERS = {"hyp_mmu_off": 1, "hyp_mmu_on": 2, "svc_mmu_off": 3, "svc_mmu_on": 4,
                "sys_mmu_off": 5, "sys_mmu_on": 6}

IMAGE_AT = 0x41000000
KERNEL = 0x44008000  # kernel_base on a 2 MiB boundary, + 0x8000
TREE_AT = 0x48000000
NO_MACHINE_TYPE = 0xFFFFFFFF
PSR_MODE_MASK = 0x1F
PSR_MODE_HYP = 0x1A
PSR_MODE_SVC = 0x13
PSR_MODE_SYS = 0x1F
PSR_MASKS_AND_MODE = 0x1FF  # A, I, F, T and the mode
SCTLR_M = 0x1
SCTLR_C = 0x4
SCTLR_TE = 0x40000000
SECTION_CACHED_V7 = 0x0E  # the cacheable attributes of the ARMv7 row's map

# The trace: every block QEMU runs, with the registers at its start.
TRACE = "in_asm,exec,cpu,nochain"
# QEMU's Cortex-A15 has no whole-cache operations (ID_MMFR1) and 64-byte
# data-cache lines (CTR.DminLine): cache_clean_v7 cleans line by line.
LINE = 64
# Instruction words, condition and Rt left out: MCR p15 to the PL1 or the HYP
# system control register, and MCR p15 to c7 (cache maintenance, barriers).
MCR_FIELDS = 0x0FFF0FFF
MCR_SCTLR = 0x0E010F10
MCR_HSCTLR = 0x0E810F10
MCR_C7_FIELDS, MCR_C7 = 0x0FFF0F10, 0x0E070F10
# c6 invalidate, c7 both caches, c10 clean, c11 clean to PoU, c14 clean and
# invalidate, c15 the unified cache.
DATA_CACHE_CRM = (6, 7, 10, 11, 14, 15)
BARRIERS = ((10, 4), (10, 5))  # CRm, opc2 of the CP15 DSB and DMB


def is_data_cache_op(word):
    crm, opc2 = word & 0xF, (word >> 5) & 7
    return word & MCR_C7_FIELDS == MCR_C7 and crm in DATA_CACHE_CRM and (crm, opc2) not in BARRIERS


def handoff_program():
    elf = os.path.join(q.ARM, "tests", "handoff", "handoff_test.elf")
    assert os.path.exists(elf), f"{elf} is not built (tests/handoff/handoff.cmake not in the ARM build?)"
    return elf


def run_handoff(name, machine, img, img_elf, extra=()):
    entry = IMAGE_AT + q.symbol(img_elf, "uefi_handoff_entry")
    args = ["-M", machine, "-cpu", "cortex-a15", "-m", "256", "-kernel", handoff_program(),
            "-device", f"loader,file={img},addr={IMAGE_AT:#x},force-raw=on",
            "-device", f"loader,file={q.dump_dtb(machine=machine)},addr={TREE_AT:#x},force-raw=on"]
    for i, value in enumerate((PARAMETERS_MAGIC, CASE_NUMBERS[name], entry, KERNEL, TREE_AT)):
        args += ["-device", f"loader,addr={PARAMETERS + 4 * i:#x},data={value:#x},data-len=4"]
    b = q.qemu([*args, *extra], timeout=60)
    setup = {}
    for line in b.output.splitlines():
        if line.startswith("HS:"):
            assert "FAIL" not in line, b.output
            setup = dict(f.split("=", 1) for f in line[3:].split())
    assert setup, f"the test program did not reach the hand-off:\n{b.output}"
    code = IMAGE_AT + q.symbol(img_elf, "boot_entry")
    return b, {k: int(v, 16) for k, v in setup.items()}, code


class Clean:
    """One call of sync_caches_for_range, as the trace shows it."""

    def __init__(self, registers):
        self.call = registers[14] - 4  # the bl
        self.start, self.end = registers[0], registers[1]
        self.flag = registers[4] & 1
        self.lines = []  # the addresses cleaned by line, in order
        self.data_cache_ops = 0  # data-cache operations run, any kind


def read_trace(lines, img_elf, control_write):
    """From the trace up to the kernel's first block: every clean, and the
    addresses run after the last write of the control register that the
    control_write word names (None when there was none)."""
    sync = IMAGE_AT + q.symbol(img_elf, "sync_caches_for_range")
    line_op = IMAGE_AT + q.symbol(img_elf, "cache_clean_v7_line")
    cleans, clean, after_write = [], None, None
    for pc, block, registers in qt.block_runs(lines):
        if pc == KERNEL:
            break
        if pc == sync:
            clean = Clean(registers)
            cleans.append(clean)
        elif clean and pc == clean.call + 4:
            clean = None
        if clean:
            if pc == line_op:
                clean.lines.append(registers[0])
            clean.data_cache_ops += sum(is_data_cache_op(w) for _, w in block)
        writes = [i for i, (_, w) in enumerate(block) if w & MCR_FIELDS == control_write]
        if writes:
            after_write = [a for a, _ in block[writes[-1] + 1:]]
        elif after_write is not None:
            after_write += [a for a, _ in block]
    return cleans, after_write


def describe(cleans):
    return ", ".join(f"{caller} [{start:#x}, {end:#x}) flag {flag}" for caller, start, end, flag in cleans)


def span(addresses):
    return f"{len(addresses)} from {addresses[0]:#x} to {addresses[-1]:#x}" if addresses else "none"


def check_cleans(cleans, after_off, img_elf, kernel_size, tree_size, mmu_on):
    elf = cpu_table.elf32.Elf(img_elf)
    stretch = (IMAGE_AT + elf.symbol("cpu_cache_op_dispatch"), IMAGE_AT + elf.symbol("uefi_handoff_end"))
    # (the routine that calls, start, end, the caches-not-on flag); the
    # kernel's own clean comes last, from the boot wrapper's head.
    want = [("uefi_handoff_entry", *stretch, 0),
            ("uefi_handoff_entry", TREE_AT, TREE_AT + tree_size, 0 if mmu_on else 1),
            ("boot_entry", KERNEL, KERNEL + kernel_size, 0)]
    got = [(elf.function_at(c.call - IMAGE_AT), c.start, c.end, c.flag) for c in cleans]
    assert got == want, f"cleans: {describe(got)}; want {describe(want)}"
    for c, (caller, start, end, flag) in zip(cleans, want):
        what = f"the clean of [{start:#x}, {end:#x}) from {caller}"
        if flag:
            # The caches were off: nothing of ours can be in the data cache.
            assert c.data_cache_ops == 0, f"{what} worked on the data cache with the flag set"
        else:
            lines = list(cpu_table.lines_by_address(start, end, LINE))
            assert c.lines == lines, f"{what} cleaned lines {span(c.lines)}, want {span(lines)}"

    if mmu_on:
        # What the firmware's caches held must be in memory once they are
        # off. (With them off the image never passed through a data cache.)
        assert after_off is not None, "the firmware's data cache never went off"
        outside = sorted({a for a in after_off if not stretch[0] <= a < stretch[1]})
        names = sorted({elf.function_at(a - IMAGE_AT) or hex(a) for a in outside})
        assert not outside, (f"ran with the data cache off, outside the cleaned stretch: "
                             f"{span(outside)} ({', '.join(names)})")


def handoff_case(name, machine, firmware_mode, mmu_on):
    def case():
        kernel = q.kernel(4096)
        img, img_elf = q.image(kernel)
        # The firmware's data cache goes off with a write of its mode's
        # system control register.
        control_write = MCR_HSCTLR if firmware_mode == PSR_MODE_HYP else MCR_SCTLR
        with qt.logged(TRACE) as (extra, log):
            b, setup, code = run_handoff(name, machine, img, img_elf, extra)
            with open(log, errors="replace") as f:
                cleans, after_off = read_trace(f, img_elf, control_write)
        # The firmware state the boot wrapper was handed.
        assert setup["cpsr"] & PSR_MODE_MASK == firmware_mode, setup
        control = setup["hsctlr"] if firmware_mode == PSR_MODE_HYP else setup["sctlr"]
        on = SCTLR_M | SCTLR_C
        assert control & on == (on if mmu_on else 0), f"MMU state not set up: {setup}"
        if firmware_mode == PSR_MODE_HYP and mmu_on:
            assert control & SCTLR_TE, f"HYP exceptions not in Thumb state: {setup}"

        b.expect_kernel(r1=NO_MACHINE_TYPE, r2=TREE_AT, pc=KERNEL)
        assert "Uncompressing Tavro... done, booting the kernel.\n" in b.output, b.output
        cpsr = b.reg("cpsr")
        if firmware_mode == PSR_MODE_HYP:
            assert cpsr & PSR_MODE_MASK == PSR_MODE_HYP, f"kernel not entered in HYP mode: {b.report}"
            assert b.reg("hsctlr") & on == 0, f"HYP MMU or data cache on: {b.report}"
        else:
            # The mode and masks the firmware left, whatever the mode.
            assert cpsr & PSR_MASKS_AND_MODE == setup["cpsr"] & PSR_MASKS_AND_MODE, \
                f"kernel cpsr {cpsr:#x}, handed over in {setup['cpsr']:#x}"
        assert b.reg("sctlr") & on == 0, f"MMU or data cache on: {b.report}"

        # With the firmware's MMU on, the boot wrapper decompresses under the
        # firmware's map and never writes its own; with it off, it turns the
        # caches on itself with its flat map 16 KiB below the kernel.
        if mmu_on:
            assert b.report["tt"] == "none", f"the boot wrapper built its own map: {b.report['tt']}"
        else:
            want = cpu_table.format_runs(cpu_table.expected_runs(KERNEL, code, SECTION_CACHED_V7))
            assert b.report["tt"] == want, f"map below the kernel: {b.report['tt']}, want {want}"

        check_cleans(cleans, after_off, img_elf, os.path.getsize(kernel), setup["size"], mmu_on)
    return case


HYP = "virt,virtualization=on"
CASES = {
    "handoff_hyp_mmu_off": handoff_case("hyp_mmu_off", HYP, PSR_MODE_HYP, mmu_on=False),
    "handoff_hyp_mmu_on": handoff_case("hyp_mmu_on", HYP, PSR_MODE_HYP, mmu_on=True),
    "handoff_svc_mmu_off": handoff_case("svc_mmu_off", "virt", PSR_MODE_SVC, mmu_on=False),
    "handoff_svc_mmu_on": handoff_case("svc_mmu_on", "virt", PSR_MODE_SVC, mmu_on=True),
    # System mode has no SPSR: the test program plants HYP in the one QEMU
    # keeps for it, which the boot wrapper must neither trust nor need.
    "handoff_sys_mmu_off": handoff_case("sys_mmu_off", "virt", PSR_MODE_SYS, mmu_on=False),
    "handoff_sys_mmu_on": handoff_case("sys_mmu_on", "virt", PSR_MODE_SYS, mmu_on=True),
}
