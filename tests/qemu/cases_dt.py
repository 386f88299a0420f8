"""The RAM base follows the device tree: boots with trees whose memory starts
elsewhere than the 128 MiB guess, with a usable-memory range, and with QEMU's
own loader handing over a tree of ours."""
import os
import subprocess
import tempfile

import qemu_boot as q

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
TREE_AT = 0x4F000000


def dtb(name):
    out = os.path.join(tempfile.mkdtemp(prefix="dtb."), name + ".dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out, os.path.join(FIXTURES, name + ".dts")],
                   check=True)
    return out


def small_image():
    return q.image(q.kernel(4096))[0]


def placed_case(tree, image_at, kernel_at, payload=4096):
    def case():
        img = q.image(q.kernel(payload))[0]
        b = q.boot_placed(img, image_at, memory=256, r2=TREE_AT, dtb=dtb(tree), dtb_addr=TREE_AT)
        b.expect_kernel(r2=TREE_AT, pc=kernel_at)
    return case


def qemu_loader_with_our_tree():
    # QEMU rewrites the memory node of a -dtb tree to the RAM it has, but
    # keeps our /chosen range: the guess (0x40000000) gives way to it.
    b = q.boot_virt(small_image(), extra=["-dtb", dtb("ram_base_usable_range")])
    b.expect_kernel(r1=0xFFFFFFFF, pc=0x45208000)


def code_straddling_a_megabyte_outside_the_window():
    # ARMv7 maps everything outside the cacheable window execute-never. With
    # a megabyte boundary between the head code and the processor table's
    # routines, both megabytes of the code must stay executable, or the
    # return from cache_enable faults.
    img, elf = q.image(q.kernel(4096))
    boundary = 0x5FF00000
    base = boundary - (q.symbol(elf, "build_flat_section_map") - 0x40)
    assert q.symbol(elf, "boot_entry") + base < boundary, "the head code must lie below the boundary"
    b = q.boot_placed(img, base, memory=1024, r2=TREE_AT, dtb=dtb("ram_base_low_range"), dtb_addr=TREE_AT)
    b.expect_kernel(r2=TREE_AT, pc=0x40008000)


def caches_postponed(image_at, payload):
    # The kernel lies just above the running code, so the caches wait until
    # just before decompressing: the map must still be there, built for the
    # kernel's address, when the kernel starts.
    def case():
        img = q.image(q.kernel(payload))[0]
        b = q.boot_placed(img, image_at, memory=256, r2=TREE_AT, dtb=dtb("ram_base_above_image"),
                          dtb_addr=TREE_AT)
        b.expect_kernel(r2=TREE_AT, pc=0x40408000)
        assert b.report.get("tt", "none") != "none", f"no section map below the kernel: {b.report}"
    return case


CASES = {
    # No move: the table (0x40404000) lies clear of the image.
    "dt_caches_postponed_without_move": caches_postponed(0x40300000, 4096),
    # With a move: the table would lie on the image's own data and heap, so
    # enabling before the move would wreck the boot.
    "dt_caches_postponed_with_move": caches_postponed(0x403F0000, 1 << 20),
    "dt_code_straddling_a_megabyte_outside_the_window": code_straddling_a_megabyte_outside_the_window,
    "dt_bank_above_guess": placed_case("ram_base_bank_48000000", 0x41000000, 0x48008000),
    "dt_usable_memory_range": placed_case("ram_base_usable_range", 0x41000000, 0x45208000),
    # The guess inside the second bank stands; the kernel overlaps the image,
    # which moves.
    "dt_guess_in_second_bank": placed_case("ram_base_guess_in_second_bank", 0x48010000, 0x48008000,
                                           payload=1 << 20),
    "dt_qemu_loader_with_our_tree": qemu_loader_with_our_tree,
}
