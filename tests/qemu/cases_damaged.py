"""Damaged boot images that the stream's own checks cannot see: a size word
that disagrees with the stream, and a file cut short before the end of the
global offset table. Each must end in the fatal stop with its message (the
product image silently spinning in fatal_halt's loop), or boot the right
kernel; none may run garbage."""
import os
import shutil
import tempfile

import qemu_boot as q
from cases_boot import VIRT_KERNEL, good_stream, write_stream, xz

VIRT_IMAGE = 0x40010000  # where QEMU's loader puts a raw image on virt
HALTED = "\n\n -- System halted"
CORRUPT = "Uncompressing Tavro...\n\nXZ-compressed data is corrupt" + HALTED
TOO_LARGE = "\n\nKernel size word is damaged: the kernel or the moved image would pass 4 GiB" + HALTED
INCOMPLETE = "\n\nBoot image is incomplete: the file was cut short" + HALTED
BOOTS = None
FOUR_GIB = 1 << 32
MOVING_KERNEL = 256 << 10  # ends above the head code on virt: the image moves first


def size_word_image(word, console):
    """The small test kernel's image with its size word replaced by word(true size)."""
    data, stream = good_stream()
    return q.image(None, console=console, stream=write_stream(stream), kernel_size=word(len(data)))


def moving_size_word_image(word, console):
    """The same for a kernel large enough to make the image move."""
    with open(q.kernel(MOVING_KERNEL), "rb") as f:
        data = f.read()
    stream = xz(data, "--check=crc32", "--arm", "--lzma2=preset=6")
    return q.image(None, console=console, stream=write_stream(stream), kernel_size=word(len(data)))


def run_base(img, elf):
    """Where the image runs when it stops: QEMU's load address, or above the
    kernel when the size word made the head move it."""
    with open(img, "rb") as f:
        data = f.read()
    at = q.symbol(elf, "kernel_size_word")
    size = int.from_bytes(data[at:at + 4], "little") if at + 4 <= len(data) else 0
    end = VIRT_KERNEL + size
    if end <= VIRT_IMAGE + q.symbol(elf, "boot_got_step"):
        return VIRT_IMAGE
    copy_start = (VIRT_IMAGE + q.symbol(elf, "boot_restart")) & ~31
    offset = ((end + 0x900) & ~0xFF) - copy_start
    if VIRT_IMAGE + q.symbol(elf, "boot_heap_end") + offset >= FOUR_GIB:
        return VIRT_IMAGE  # refused before the move
    return VIRT_IMAGE + offset


def cut_image(where, console):
    """The small test kernel's image cut short at where(ELF), a file offset."""
    img, elf = q.image(q.kernel(4096), console=console)
    work = tempfile.mkdtemp(prefix="cut.")
    out = os.path.join(work, "cut.img")
    with open(img, "rb") as f:
        data = f.read()
    length = where(elf)
    assert 0 < length < len(data), f"cut at {length:#x} outside the file ({len(data):#x} bytes)"
    with open(out, "wb") as f:
        f.write(data[:length])
    shutil.copy(elf, out + ".elf")
    return out, out + ".elf"


def sym(name, delta=0):
    return lambda elf: q.symbol(elf, name) + delta


def got_middle(elf):
    start, end = q.symbol(elf, "global_offset_table"), q.symbol(elf, "global_offset_table_end")
    return (start + end) // 2 + 2  # not on a word boundary


def stream_middle(elf):
    start, end = q.symbol(elf, "compressed_kernel_image"), q.symbol(elf, "kernel_size_word")
    return (start + end) // 2


def fill_middle(elf):
    return (q.symbol(elf, "decoder_input_end") + q.symbol(elf, "global_offset_table")) // 2


def damaged_case(make, damage, expect, memory=256):
    def case():
        img, _ = make(damage, "semihosting")
        args = ["-M", "virt", "-cpu", "cortex-a15", "-m", str(memory), "-kernel", img]
        if expect is BOOTS:
            q.qemu(args, timeout=60).expect_kernel(pc=VIRT_KERNEL)
            return
        b = q.qemu(args, until=HALTED, timeout=30)
        assert not b.report, f"a damaged image reached the kernel: {b.report}"
        # All the image wrote: the head's own stops come before decompression.
        assert b.output.startswith(expect), f"expected {expect!r}, got:\n{b.output!r}"
        # The product image: no console, so only the pc shows the stop.
        img, elf = make(damage, "null")
        args[-1] = img
        b = q.spin_in_routine(args, elf, "fatal_halt", run_base(img, elf))
        assert b.output.strip() == "", f"the product image printed: {b.output!r}"
        assert b.spinning, f"not spinning in fatal_halt: pcs {[hex(p) for p in q.monitor_pcs(b.monitor)]}"
    return case


# (name, make, damage, expected ending of the console output or BOOTS, RAM in MiB)
TABLE = [
    # The size word disagrees with the stream. Smaller than what the stream
    # holds: the decoder's output is bounded by it.
    ("size_zero", size_word_image, lambda n: 0, CORRUPT),
    ("size_one", size_word_image, lambda n: 1, CORRUPT),
    ("size_half", size_word_image, lambda n: n // 2, CORRUPT),
    ("size_less_0x1000", size_word_image, lambda n: n - 0x1000, CORRUPT),
    ("size_less_0xa00", size_word_image, lambda n: n - 0xA00, CORRUPT),
    ("size_less_4", size_word_image, lambda n: n - 4, CORRUPT),
    # The same with a kernel that moves the image: the stop comes from the copy.
    ("moving_size_half", moving_size_word_image, lambda n: n // 2, CORRUPT),
    ("moving_size_less_0x1000", moving_size_word_image, lambda n: n - 0x1000, CORRUPT),
    ("moving_size_less_0x10000", moving_size_word_image, lambda n: n - 0x10000, CORRUPT),
    ("moving_size_more_4_boots", moving_size_word_image, lambda n: n + 4, BOOTS),
    # Larger: the decoder stops at the stream's end, so a size that fits in
    # RAM (even one that moves the image) boots.
    ("size_more_4_boots", size_word_image, lambda n: n + 4, BOOTS),
    ("size_16m_moves_and_boots", size_word_image, lambda n: 16 << 20, BOOTS),
    ("size_192m_in_512m_boots", size_word_image, lambda n: 192 << 20, BOOTS, 512),
    # Past 4 GiB: the kernel's end, the moved image's start, its heap's end.
    ("size_ffffffff", size_word_image, lambda n: 0xFFFFFFFF, TOO_LARGE),
    ("size_kernel_ends_at_4g", size_word_image, lambda n: FOUR_GIB - VIRT_KERNEL, TOO_LARGE),
    ("size_move_starts_past_4g", size_word_image, lambda n: FOUR_GIB - VIRT_KERNEL - 0x100, TOO_LARGE),
    ("size_moved_heap_past_4g", size_word_image, lambda n: FOUR_GIB - VIRT_KERNEL - 0x10000, TOO_LARGE),
    # The file cut short before the end of the global offset table.
    ("cut_in_stream", cut_image, stream_middle, INCOMPLETE),
    ("cut_before_size_word", cut_image, sym("kernel_size_word"), INCOMPLETE),
    ("cut_in_size_word", cut_image, sym("kernel_size_word", 2), INCOMPLETE),
    ("cut_after_size_word", cut_image, sym("decoder_input_end"), INCOMPLETE),
    ("cut_in_fill", cut_image, fill_middle, INCOMPLETE),
    ("cut_at_data_section", cut_image, sym("global_offset_table"), INCOMPLETE),
    ("cut_after_got_word_0", cut_image, sym("global_offset_table", 4), INCOMPLETE),
    ("cut_in_got", cut_image, got_middle, INCOMPLETE),
    ("cut_before_last_got_word", cut_image, sym("global_offset_table_end", -4), INCOMPLETE),
    # Cut after the table: the rest of the data section is not used on this road.
    ("cut_after_got_boots", cut_image, sym("global_offset_table_end"), BOOTS),
    ("cut_in_data_boots", cut_image, sym("global_offset_table", 0x80), BOOTS),
]

CASES = {f"damaged_{row[0]}": damaged_case(*row[1:]) for row in TABLE}
