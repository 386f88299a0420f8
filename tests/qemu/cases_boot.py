"""The boot-loader road end to end: QEMU's loader, our test boot loader in
every privileged mode and at other addresses, an older board, U-Boot, and
payloads that must end in the fatal stop with their message."""
import os
import subprocess
import tempfile

import qemu_boot as q

VIRT_RAM = 0x40000000
VIRT_KERNEL = VIRT_RAM + 0x8000
VIRT_DTB_256M = 0x48000000
NO_MACHINE_TYPE = 0xFFFFFFFF
MOVING_KERNEL = 12 << 20  # far past the image QEMU places at RAM + 0x10000


def small_image(console="semihosting"):
    return q.image(q.kernel(4096), console=console)[0]


def virt_small_kernel_no_move():
    b = q.boot_virt(small_image())
    b.expect_kernel(r1=NO_MACHINE_TYPE, r2=VIRT_DTB_256M, pc=VIRT_KERNEL)
    assert b.report["cpsr"][-2:] == "d3", f"not SVC with IRQ and FIQ masked: {b.report}"
    assert "Uncompressing Tavro... done, booting the kernel.\n" in b.output


def virt_large_kernel_moves_image():
    img = q.image(q.kernel(MOVING_KERNEL))[0]
    q.boot_virt(img, memory=512).expect_kernel(r1=NO_MACHINE_TYPE, pc=VIRT_KERNEL)


def versatilepb_passes_machine_type_and_tags():
    # QEMU's loader: image at 0x10000, machine type 0x183, tag list at 0x100.
    b = q.qemu(["-M", "versatilepb", "-cpu", "arm926", "-m", "128", "-kernel", small_image()])
    b.expect_kernel(r1=0x183, r2=0x100, pc=0x8000)
    assert not b.marks, f"counter marks on a core without the generic timer: {b.marks}"


def icount_marks_bound_the_decode():
    # With one count per instruction the two marks lie in order between reset
    # and the kernel's own reading.
    b = q.boot_virt(small_image(), extra=["-icount", "shift=4,sleep=off"])
    b.expect_kernel()
    start, end, entry = b.marks.get("decode-start"), b.marks.get("decode-end"), b.reg("icount")
    assert start is not None and end is not None, f"no counter marks:\n{b.output}"
    assert 0 < start < end < entry, (start, end, entry)


def entry_mode_case(mode):
    def case():
        dtb = q.dump_dtb()
        b = q.boot_placed(small_image(), 0x41000000, mode=mode, r1=0x1234, r2=VIRT_DTB_256M,
                          dtb=dtb, dtb_addr=VIRT_DTB_256M)
        b.expect_kernel(r1=0x1234, r2=VIRT_DTB_256M, pc=VIRT_KERNEL)
        assert b.report["cpsr"][-2:] == "d3", f"kernel not entered in SVC, masked: {b.report}"
    return case


def user_mode_asks_debugger_for_svc():
    # Entered in user mode, the image asks the debugger for supervisor mode
    # (semihosting request 0x17). QEMU does not grant it and stops there,
    # which shows the request was made, first thing.
    b = q.boot_placed(small_image(), 0x41000000, mode="usr", r2=VIRT_DTB_256M, timeout=20)
    assert "Unsupported SemiHosting SWI 0x17" in b.output, b.output
    assert not b.report


def placed_unaligned_moves():
    # A word-aligned (not page-aligned) load address, with a kernel that
    # overlaps the image: the copy and the global offset table follow.
    img = q.image(q.kernel(MOVING_KERNEL))[0]
    b = q.boot_placed(img, 0x40123454, memory=512, r1=7, r2=VIRT_DTB_256M + 0x100)
    b.expect_kernel(r1=7, r2=VIRT_DTB_256M + 0x100, pc=VIRT_KERNEL)


def placed_below_kernel_end_without_move():
    # Image above 128 MiB of RAM: the guess rounds down to the 128 MiB
    # boundary above RAM's start and the kernel lands there.
    b = q.boot_placed(small_image(), 0x48400000, memory=256, r2=0)
    b.expect_kernel(r2=0, pc=0x48008000)


def uboot_bootz():
    # U-Boot loads the file, checks the magic in bootz and enters it at
    # 0x40400000 with r1 = 0.
    b = q.qemu(["-M", "virt", "-cpu", "cortex-a15", "-m", "256",
                "-bios", "/usr/lib/u-boot/qemu_arm/u-boot.bin", "-kernel", small_image()], timeout=60)
    b.expect_kernel(r1=0, pc=VIRT_KERNEL)


def xz(data, *flags):
    r = subprocess.run(["xz", "-T1", "--format=xz", *flags, "-c"], input=data, capture_output=True, check=True)
    return r.stdout


def write_stream(data):
    fd, path = tempfile.mkstemp(suffix=".xz")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def good_stream():
    with open(q.kernel(4096), "rb") as f:
        data = f.read()
    return data, xz(data, "--check=crc32", "--arm", "--lzma2=preset=6")


def corrupt_case(mutate, message):
    def case():
        data, stream = good_stream()
        stream = mutate(bytearray(stream), data)
        img = q.image(None, stream=write_stream(stream), kernel_size=len(data))[0]
        b = q.boot_virt(img, until="-- System halted", timeout=30)
        assert not b.report, f"a corrupt payload reached the kernel: {b.report}"
        want = f"Uncompressing Tavro...\n\n{message}\n\n -- System halted"
        assert want in b.output, f"expected {message!r}, got:\n{b.output}"
    return case


def flip_magic(s, _):
    s[0] ^= 0xFF
    return bytes(s)


def sha256_check(_, data):
    return xz(data, "--check=sha256", "--arm", "--lzma2=preset=6")


def truncate(s, _):
    # Cut in the middle but keep a multiple of 4 bytes, as a stream must be.
    return bytes(s[: (len(s) // 2) & ~3])


def flip_middle_byte(s, _):
    s[len(s) // 2] ^= 0x01
    return bytes(s)


def product_image_is_silent_and_spins():
    # The product image has no console: a bad payload stops without a word,
    # spinning in fatal_halt's loop, which the monitor shows.
    data, stream = good_stream()
    img, elf = q.image(None, console="null", stream=write_stream(flip_magic(bytearray(stream), data)),
                       kernel_size=len(data))
    b = q.qemu(["-M", "virt", "-cpu", "cortex-a15", "-m", "256", "-kernel", img], timeout=4,
               monitor_commands=["info registers"])
    assert b.output.strip() == "", f"the product image printed: {b.output!r}"
    pcs = [int(line.split("R15=")[1].split()[0], 16) for line in b.monitor.splitlines() if "R15=" in line]
    assert pcs, f"no registers from the monitor: {b.monitor}"
    start = q.symbol(elf, "fatal_halt")
    assert 0x40010000 + start <= pcs[0] < 0x40010000 + start + 0x40, \
        f"pc {pcs[0]:#x} is not in fatal_halt ({0x40010000 + start:#x})"


def signed_image_verifies_and_boots():
    # A Secure Boot signature goes into the PE certificate table; the file is
    # still a raw boot image that a boot loader can start.
    work = tempfile.mkdtemp(prefix="sign.")
    key, cert, signed = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "signed.img"))
    subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Tavro test/",
                    "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True)
    subprocess.run(["sbsign", "--key", key, "--cert", cert, "--output", signed, small_image()],
                   check=True, capture_output=True)
    r = subprocess.run(["sbverify", "--cert", cert, signed], capture_output=True, text=True)
    assert r.returncode == 0, f"sbverify refused the signed image: {r.stdout}{r.stderr}"
    q.boot_virt(signed).expect_kernel(r1=NO_MACHINE_TYPE, pc=VIRT_KERNEL)


FOREIGN_KERNEL = r"""
	.arm
	adr	r1, msg
	mov	r0, #4			@ SYS_WRITE0
	svc	#0x123456
	mov	r0, #0x18		@ SYS_EXIT
	ldr	r1, =0x20026
	svc	#0x123456
1:	b	1b
msg:	.asciz	"hello from a foreign kernel\n"
"""


def foreign_kernel_with_default_options():
    # A raw binary the tests did not build, wrapped the way a user would.
    work = tempfile.mkdtemp(prefix="foreign.")
    src, obj, raw, img = (os.path.join(work, n) for n in ("k.S", "k.o", "k.bin", "k.img"))
    with open(src, "w") as f:
        f.write(FOREIGN_KERNEL)
    subprocess.run(["arm-none-eabi-as", src, "-o", obj], check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", obj, raw], check=True)
    subprocess.run([q.PYTHON, os.path.join(q.SOURCE, "tools", "mkbootimage"), "--objects", q.ARM, raw, img],
                   check=True, capture_output=True)
    for args in (["-M", "virt", "-cpu", "cortex-a15", "-m", "256"], ["-M", "versatilepb", "-cpu", "arm926"]):
        b = q.qemu(args + ["-kernel", img], timeout=30)
        assert b.returncode == 0 and "hello from a foreign kernel\n" in b.output, (args, b.output)


CASES = {
    "foreign_kernel_with_default_options": foreign_kernel_with_default_options,
    "signed_image_verifies_and_boots": signed_image_verifies_and_boots,
    "virt_small_kernel_no_move": virt_small_kernel_no_move,
    "virt_large_kernel_moves_image": virt_large_kernel_moves_image,
    "versatilepb_passes_machine_type_and_tags": versatilepb_passes_machine_type_and_tags,
    "icount_marks_bound_the_decode": icount_marks_bound_the_decode,
    "placed_unaligned_moves": placed_unaligned_moves,
    "user_mode_asks_debugger_for_svc": user_mode_asks_debugger_for_svc,
    "placed_above_128m": placed_below_kernel_end_without_move,
    "uboot_bootz": uboot_bootz,
    "corrupt_magic": corrupt_case(flip_magic, "Input is not in the XZ format (wrong magic bytes)"),
    "corrupt_check_type": corrupt_case(
        sha256_check, "Input was encoded with settings that are not supported by this XZ decoder"),
    "corrupt_truncated": corrupt_case(truncate, "XZ-compressed data is corrupt"),
    "corrupt_flipped_byte": corrupt_case(flip_middle_byte, "XZ-compressed data is corrupt"),
    "product_image_silent_spin": product_image_is_silent_and_spins,
}
for _mode in ("fiq", "irq", "abt", "und", "sys", "svc"):
    CASES[f"entry_mode_{_mode}"] = entry_mode_case(_mode)
