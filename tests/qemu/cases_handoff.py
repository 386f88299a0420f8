"""The UEFI hand-off entry in the states that real firmware cannot be made to
leave on this machine (EDK2 hangs with virtualization=on): our test program
(tests/handoff) starts beside a real boot image and QEMU's device tree,
leaves the processor in HYP mode with the HYP MMU off or on, or in supervisor
or System mode with the MMU off or on (identity maps of ours), and calls the
image's uefi_handoff_entry as the UEFI stub does. The test kernel must start
in HYP mode with the HYP MMU and data cache off for both HYP cases, otherwise
in the mode and with the masks it was handed over in, MMU and data cache off;
always with r0 = 0, r1 = 0xFFFFFFFF, r2 = the tree, at kernel_image_address,
its payload intact."""
import os
import sys

import qemu_boot as q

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


def handoff_program():
    elf = os.path.join(q.ARM, "tests", "handoff", "handoff_test.elf")
    assert os.path.exists(elf), f"{elf} is not built (tests/handoff/handoff.cmake not in the ARM build?)"
    return elf


def run_handoff(name, machine):
    img, img_elf = q.image(q.kernel(4096))
    entry = IMAGE_AT + q.symbol(img_elf, "uefi_handoff_entry")
    args = ["-M", machine, "-cpu", "cortex-a15", "-m", "256", "-kernel", handoff_program(),
            "-device", f"loader,file={img},addr={IMAGE_AT:#x},force-raw=on",
            "-device", f"loader,file={q.dump_dtb(machine=machine)},addr={TREE_AT:#x},force-raw=on"]
    for i, value in enumerate((PARAMETERS_MAGIC, CASE_NUMBERS[name], entry, KERNEL, TREE_AT)):
        args += ["-device", f"loader,addr={PARAMETERS + 4 * i:#x},data={value:#x},data-len=4"]
    b = q.qemu(args, timeout=60)
    setup = {}
    for line in b.output.splitlines():
        if line.startswith("HS:"):
            assert "FAIL" not in line, b.output
            setup = dict(f.split("=", 1) for f in line[3:].split())
    assert setup, f"the test program did not reach the hand-off:\n{b.output}"
    code = IMAGE_AT + q.symbol(img_elf, "boot_entry")
    return b, {k: int(v, 16) for k, v in setup.items()}, code


def handoff_case(name, machine, firmware_mode, mmu_on):
    def case():
        b, setup, code = run_handoff(name, machine)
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
