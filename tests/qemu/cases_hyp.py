"""Entry in HYP mode: an image entered in HYP mode does its work in supervisor
mode and enters the kernel in HYP mode, HYP MMU and data cache off, also after
moving itself; and the HYP stub's own test program (tests/hyp) on the
emulated core, which checks the setup and the hypervisor-call protocol."""
import os

import qemu_boot as q

VIRT_RAM = 0x40000000
VIRT_KERNEL = VIRT_RAM + 0x8000
VIRT_IMAGE = VIRT_RAM + 0x10000  # where QEMU's loader puts a raw image
VIRT_DTB_256M = 0x48000000
NO_MACHINE_TYPE = 0xFFFFFFFF
MOVING_KERNEL = 12 << 20
HYP = "virt,virtualization=on"
HYP_GICV3 = HYP + ",gic-version=3"
PSR_MODE_HYP = 0x1A
HSCTLR_M = 0x1
HSCTLR_C = 0x4


def expect_hyp_kernel(b, **regs):
    b.expect_kernel(**regs)
    mode = b.reg("cpsr") & 0x1F
    assert mode == PSR_MODE_HYP, f"kernel entered in mode {mode:#x}, not HYP: {b.report}"
    assert b.reg("hsctlr") & (HSCTLR_M | HSCTLR_C) == 0, f"HYP MMU or data cache on: {b.report}"


def boot_case(payload, machine=HYP, cpu="cortex-a15", memory=256, r1=NO_MACHINE_TYPE, r2=VIRT_DTB_256M,
              kernel=VIRT_KERNEL, image_at=VIRT_IMAGE):
    def case():
        img, elf = q.image(q.kernel(payload))
        if payload == MOVING_KERNEL:
            # The kernel overwrites the stub's table where the image started:
            # the boot gets through only if the vector base followed the copy.
            table = image_at + q.symbol(elf, "hyp_vector_table")
            assert kernel <= table < kernel + payload, "the move test would prove nothing"
        b = q.boot_virt(img, cpu=cpu, memory=memory, machine=machine)
        expect_hyp_kernel(b, r1=r1, r2=r2, pc=kernel)
    return case


def hyp_placed_keeps_boot_registers():
    # Our loader leaves the processor in HYP mode: r1 and r2 pass through the
    # stub, which runs before they are saved.
    img = q.image(q.kernel(4096))[0]
    b = q.boot_placed(img, 0x41000000, machine=HYP, r1=0x1234, r2=VIRT_DTB_256M,
                      dtb=q.dump_dtb(machine=HYP), dtb_addr=VIRT_DTB_256M)
    expect_hyp_kernel(b, r1=0x1234, r2=VIRT_DTB_256M, pc=VIRT_KERNEL)


def stub_program_case(machine, gic):
    def case():
        elf = os.path.join(q.ARM, "tests", "hyp", "hyp_test.elf")
        assert os.path.exists(elf), f"{elf} is not built (tests/hyp/hyp.cmake not in the ARM build?)"
        b = q.qemu(["-M", machine, "-cpu", "cortex-a15", "-m", "256", "-kernel", elf], timeout=60)
        failed = [line for line in b.output.splitlines() if line.startswith("FAIL")]
        assert not failed and "HT: checks=" in b.output and " failures=0" in b.output, b.output
        assert b.returncode == 0, f"QEMU exit {b.returncode}:\n{b.output}"
        # It ran to its end, and took the GIC branch exactly when there is one.
        assert "ok kernel_entry_registers" in b.output, b.output
        assert ("ok setup_gic_ich_hcr_clear" in b.output) == gic, b.output
    return case


CASES = {
    "hyp_small_kernel": boot_case(4096),
    "hyp_moving_kernel": boot_case(MOVING_KERNEL, memory=512),
    "hyp_gicv3_cortex_a7": boot_case(4096, machine=HYP_GICV3, cpu="cortex-a7"),
    # An older board whose Cortex-A15 starts in HYP mode, with a tag list.
    "hyp_integratorcp_tag_list": boot_case(4096, machine="integratorcp", memory=128, r1=0x113, r2=0x100,
                                           kernel=0x8000, image_at=0x10000),
    "hyp_placed_keeps_boot_registers": hyp_placed_keeps_boot_registers,
    "hyp_stub_protocol": stub_program_case(HYP, gic=False),
    "hyp_stub_protocol_gicv3": stub_program_case(HYP_GICV3, gic=True),
}
