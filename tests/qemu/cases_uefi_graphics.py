"""The framebuffer on the UEFI road: EDK2 with a ramfb display offers
graphics output (the device and its console splitter); the stub sets the mode
that "video=efifb:" asks for and publishes framebuffer_record, and the test
kernel finds the record through the configuration table, checks it and
paints a known pattern through it. A screen dump of the display must then
show that pattern pixel for pixel: base, line length and pixel format are
right together, as a kernel's console would see them.

This firmware's ramfb modes: 0 640x480, 1 800x600 (current at start),
2 1024x768, all blue-green-red with a reserved byte."""
import os
import shutil
import struct
import tempfile

import cases_uefi as cu

FRAMEBUFFER_GUID = "E03FC20A-85DC-406E-B90E-4AB502371D95"
RECORD_SIZE = 64
RAMFB = ("-device", "ramfb")
MODES = {0: (640, 480), 1: (800, 600), 2: (1024, 768)}
CURRENT = 1
BGR_COMPONENTS = bytes([8, 16, 8, 8, 8, 0, 8, 24])  # red, green, blue, spare: width, shift
REPORT_LINE = "TK:"
PRESS = "Press any key to continue (or wait 10 seconds)"
MODE_LIST = (
    "Available graphics modes are 0-2\n"
    "  * = current mode\n"
    "  - = unusable mode\n"
    "Mode   0   : Resolution 640x480-bgr\n"
    "Mode   1 * : Resolution 800x600-bgr\n"
    "Mode   2   : Resolution 1024x768-bgr\n"
    "\n" + PRESS + "\n")
KEY_WAIT = 10.0


def pattern(x, y):
    """The test kernel's colour of pixel (x, y) (tests/kernel/framebuffer_paint.h)."""
    return x & 0xFF, y & 0xFF, (((x >> 8) | ((y >> 8) << 4)) ^ 0xA5) & 0xFF


def expected_pixels(width, height):
    rows = []
    for y in range(height):
        rows.append(bytes(c for x in range(width) for c in pattern(x, y)))
    return rows


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, size, maximum, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and maximum == b"255", data[:20]
    width, height = map(int, size.split())
    assert len(pixels) == width * height * 3, (len(pixels), width, height)
    return width, height, pixels


def boot_ramfb(append, **kw):
    """Boots the UEFI road with a ramfb display; once the kernel has painted
    (it then waits), takes a screen dump. Returns (Boot, PPM path or None)."""
    img = cu.uefi_image()
    shot_dir = tempfile.mkdtemp(prefix="screendump.")
    shot = os.path.join(shot_dir, "screen.ppm")
    b = cu.boot("edk2", img, append=append, extra=RAMFB, until=(REPORT_LINE, *cu.BACK_IN_FIRMWARE.values(), cu.HALTED),
                monitor_commands=[f"screendump {shot}", "quit"], **kw)
    return b, shot


def record_bytes(d):
    tables = d.config_tables()
    assert FRAMEBUFFER_GUID in tables, f"no framebuffer record published: {sorted(tables)}"
    return d.read(tables[FRAMEBUFFER_GUID], RECORD_SIZE)


def expect_painted(b, shot, mode, append):
    """The kernel booted, found the record describing mode, painted it, and
    the display shows exactly the pattern."""
    try:
        cu.expect_uefi_kernel(b, "edk2", append)
        assert b.report.get("fb") == "painted", f"the kernel did not paint: {b.report}"
        width, height = MODES[mode]
        raw = record_bytes(b.dump)
        base = struct.unpack_from("<I", raw, 0x18)[0]
        want = bytearray(RECORD_SIZE)
        want[0x0F] = 0x70
        struct.pack_into("<HHHII", want, 0x12, width, height, 32, base, width * 4 * height)
        struct.pack_into("<H", want, 0x24, width * 4)
        want[0x26:0x2E] = BGR_COMPONENTS
        struct.pack_into("<H", want, 0x32, 1)
        struct.pack_into("<II", want, 0x36, 1, 0)
        assert raw == bytes(want), f"record\n{raw.hex(' ')}\nwant\n{bytes(want).hex(' ')}"
        assert base != 0 and base % 4096 == 0, hex(base)

        assert os.path.exists(shot), f"no screen dump: {b.monitor}"
        got_w, got_h, pixels = read_ppm(shot)
        assert (got_w, got_h) == (width, height), f"display is {got_w}x{got_h}, the record says {width}x{height}"
        for y, row in enumerate(expected_pixels(width, height)):
            line = pixels[y * width * 3:(y + 1) * width * 3]
            if line != row:
                x = next(i for i in range(width) if line[3 * i:3 * i + 3] != row[3 * i:3 * i + 3])
                raise AssertionError(f"pixel ({x}, {y}) shows {tuple(line[3 * x:3 * x + 3])}, "
                                     f"painted {pattern(x, y)}")
        return b.dump
    finally:
        shutil.rmtree(os.path.dirname(shot), ignore_errors=True)


def console_text(b):
    return b.output.replace("\r", "")


def shows_mode(append, mode, message=None):
    def case():
        b, shot = boot_ramfb(append)
        expect_painted(b, shot, mode, append)
        text = console_text(b)
        if message:
            assert f"EFI stub: {message}\n" in text, text
        else:
            assert "EFI stub: ERROR" not in text, text
        assert "Available graphics modes" not in text, text
    return case


def lists_modes(key):
    def case():
        append = "video=efifb:list"
        b, shot = boot_ramfb(append, send=[(PRESS, b" ")] if key else (), watch=(PRESS,), timeout=180)
        expect_painted(b, shot, CURRENT, append)
        text = console_text(b)
        assert MODE_LIST in text, f"mode list not as expected:\n{text}"
        assert "EFI stub: ERROR" not in text, text
        waited = b.seen[REPORT_LINE] - b.seen[PRESS]
        if key:
            assert waited < KEY_WAIT / 2, f"{waited:.1f} s from the list to the kernel after a key"
        else:
            assert KEY_WAIT - 0.5 <= waited < 3 * KEY_WAIT, f"{waited:.1f} s from the list to the kernel without a key"
    return case


def no_display():
    def case():
        append = "video=efifb:list"
        b = cu.boot("edk2", cu.uefi_image(), append=append)
        d = cu.expect_uefi_kernel(b, "edk2", append)
        assert FRAMEBUFFER_GUID not in d.config_tables(), sorted(d.config_tables())
        assert "fb" not in b.report, b.report
        text = console_text(b)
        assert "Available graphics modes" not in text and PRESS not in text, text
        assert "EFI stub: ERROR" not in text, text
    return case


CASES = {
    "uefi_edk2_ramfb_current_mode": shows_mode(None, CURRENT),
    "uefi_edk2_ramfb_resolution": shows_mode("video=efifb:1024x768", 2),
    "uefi_edk2_ramfb_resolution_bgr": shows_mode("console=ttyAMA0 video=efifb:640x480-bgr", 0),
    "uefi_edk2_ramfb_mode_number": shows_mode("video=efifb:mode=0", 0),
    "uefi_edk2_ramfb_auto": shows_mode("video=efifb:auto", 2),
    "uefi_edk2_ramfb_invalid_mode": shows_mode("video=efifb:mode=99", CURRENT, "ERROR: Requested mode is invalid"),
    "uefi_edk2_ramfb_no_such_resolution": shows_mode("video=efifb:1280x1024", CURRENT,
                                                     "ERROR: Couldn't find requested mode"),
    "uefi_edk2_ramfb_list_key": lists_modes(key=True),
    "uefi_edk2_ramfb_list_timeout": lists_modes(key=False),
    "uefi_edk2_no_display": no_display(),
}
