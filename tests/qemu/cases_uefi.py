"""The UEFI road end to end: EDK2 (-kernel) and U-Boot (bootefi) start the
image as an EFI application, the UEFI stub leaves boot services and the boot
wrapper starts the test kernel, whose memory dump shows the device tree and
the configuration tables it received."""
import os
import struct
import subprocess
import tempfile

import kernel_dump as kd
import qemu_boot as q

NO_MACHINE_TYPE = 0xFFFFFFFF
TWO_MIB = 0x200000
SCTLR_M, SCTLR_C = 1 << 0, 1 << 2
MODE_SVC = 0x13
EDK2_DESCRIPTOR_SIZE = 48
RT_PROPERTIES_GUID = "EB66918A-7EEF-402A-842E-931D21C38AE9"
SET_VIRTUAL_ADDRESS_MAP_SUPPORTED = 0x80
VIRTUAL_BASE = 0x20000000
EFI_LOADER_CODE, EFI_LOADER_DATA = 1, 2

STUB_MESSAGES = ["EFI stub: Booting Tavro Kernel...", "EFI stub: Entering in SVC mode with MMU %sabled",
                 "EFI stub: Using DTB from configuration table", "EFI stub: Exiting boot services..."]


def uefi_image(payload=4096, content="mixed"):
    """A test image whose boot wrapper reports through semihosting."""
    return q.image(q.kernel(payload, content=content), console="semihosting")[0]


# What each firmware shows once the application has returned to it; with the
# fatal stop's last words, a boot that goes wrong ends at once.
BACK_IN_FIRMWARE = {"edk2": "Mapping table", "uboot": "## Application failed, r = "}
HALTED = "-- System halted"


def boot(road, img, append=None, **kw):
    kw.setdefault("until", (BACK_IN_FIRMWARE[road], HALTED))
    if road == "edk2":
        return q.boot_edk2(img, append=append, **kw)
    return q.boot_uboot_efi(img, bootargs=append, **kw)


def expected_virtual_starts(descriptors):
    """Runtime regions get virtual addresses from VIRTUAL_BASE up, in map
    order: a 2 MiB boundary for a region of 2 MiB or more that starts on
    one, else a 64 KiB boundary, each keeping its offset within 64 KiB."""
    base, out = VIRTUAL_BASE, {}
    for i, d in enumerate(descriptors):
        if not d.runtime:
            continue
        start = d.physical_start & ~0xFFFF
        size = d.physical_start + d.pages * 4096 - start
        align = TWO_MIB if (d.physical_start & (TWO_MIB - 1)) == 0 and size >= TWO_MIB else 0x10000
        base = ((base - 1) | (align - 1)) + 1
        out[i] = base + (d.physical_start - start)
        base += size
    return out


def expect_loader_memory(descriptors, start, end, what):
    """[start, end) lies in memory the loader took (adjacent descriptors of
    loader code or data, as the firmware may split or merge them)."""
    at = start
    while at < end:
        for d in descriptors:
            if d.physical_start <= at < d.physical_start + d.pages * 4096:
                assert d.type in (EFI_LOADER_CODE, EFI_LOADER_DATA), \
                    f"the {what} at {at:#x} lies in memory of type {d.type}: {d}"
                at = d.physical_start + d.pages * 4096
                break
        else:
            raise AssertionError(f"the {what} at {at:#x} lies in no descriptor of the map")


def expect_uefi_kernel(b, road, append=None, messages=STUB_MESSAGES):
    """Everything the kernel must find when the UEFI road handed it over;
    returns the dump."""
    assert "Uncompressing Tavro... done, booting the kernel." in b.output, b.output
    return expect_handed_over(b, road, append, messages)


def expect_handed_over(b, road, append, messages=STUB_MESSAGES):
    b.expect_kernel(r1=NO_MACHINE_TYPE)
    sctlr, pc, cpsr = b.reg("sctlr"), b.reg("pc"), b.reg("cpsr")
    assert sctlr & (SCTLR_M | SCTLR_C) == 0, f"MMU or data cache still on: sctlr={sctlr:#x}"
    assert pc % TWO_MIB == 0x8000, f"kernel at {pc:#x}, not a 2 MiB boundary + 0x8000"
    assert cpsr & 0x1F == MODE_SVC, f"kernel not in SVC mode: cpsr={cpsr:#x}"

    d = b.dump
    assert d is not None, f"the kernel found no device tree at r2:\n{b.output}"
    assert d.tree_address == b.reg("r2")
    # Rebuilt and packed: version 17, the strings block ends the blob.
    assert d.header("version") == 17, d.header("version")
    assert d.header("totalsize") == d.header("off_dt_strings") + d.header("size_dt_strings"), "not packed"
    assert d.memory_reservations() == [], d.memory_reservations()
    want_bootargs = append if append else None
    assert d.fdtget("/chosen", "bootargs", "s") == want_bootargs, d.fdtget("/chosen", "bootargs", "s")

    st = d.system_table
    assert st is not None, d.fdtdump()
    assert d.read(st, 8) == b"IBI SYST", d.read(st, 8)
    tables = d.config_tables()
    for guid in (kd.BOOT_MEMORY_MAP_GUID, kd.CPU_STATE_GUID, kd.MEMORY_RESERVATION_GUID):
        assert guid in tables, f"{guid} not published: {sorted(tables)}"

    # /chosen's memory map is the published record's.
    record = tables[kd.BOOT_MEMORY_MAP_GUID]
    size, desc_size, desc_ver, _key, capacity = struct.unpack("<5I", d.read(record, 20))
    assert d.chosen_int("tavro,uefi-mmap-start") == record + 24
    assert d.chosen_int("tavro,uefi-mmap-size") == size
    assert d.chosen_int("tavro,uefi-mmap-desc-size") == desc_size
    assert d.chosen_int("tavro,uefi-mmap-desc-ver") == desc_ver
    assert 0 < size <= capacity and size % desc_size == 0, (size, capacity, desc_size)
    if road == "edk2":
        assert desc_size == EDK2_DESCRIPTOR_SIZE, desc_size
    descriptors = d.memory_map()
    expect_loader_memory(descriptors, pc, pc + int(b.report["size"], 16), "kernel")
    expect_loader_memory(descriptors, d.tree_address, d.tree_address + len(d.tree), "device tree")

    entry_mode, entry_control, exit_mode, _exit_control = struct.unpack("<4I", d.read(tables[kd.CPU_STATE_GUID], 16))
    assert entry_mode & 0x1F == MODE_SVC and exit_mode & 0x1F == MODE_SVC, (hex(entry_mode), hex(exit_mode))
    if road == "edk2":
        assert entry_control & SCTLR_M, f"entry control {entry_control:#x}: EDK2 runs with its MMU on"

    # The stub's messages (level 6: "quiet" hides them all), the mode line
    # telling the MMU state that the processor-state record holds.
    quiet = append is not None and "quiet" in append.split()
    for m in messages:
        if "%s" in m:
            m = m % ("en" if entry_control & SCTLR_M else "dis")
        assert (m in b.output) != quiet, f"{m!r} {'shown under quiet' if quiet else 'missing'}:\n{b.output}"
    assert d.read(tables[kd.MEMORY_RESERVATION_GUID], 16) == bytes(16)
    return d


def expect_runtime_map(d, novamap):
    """Runtime descriptors: virtual addresses by the map's rule, or equal
    to the physical ones without a virtual map (asked for, or the firmware
    cannot set one)."""
    descriptors = d.memory_map()
    runtime = [x for x in descriptors if x.runtime]
    assert runtime, f"no runtime descriptor in the map: {descriptors}"
    tables = d.config_tables()
    if RT_PROPERTIES_GUID in tables:
        supported = d.u32(tables[RT_PROPERTIES_GUID] + 4)
        novamap = novamap or not supported & SET_VIRTUAL_ADDRESS_MAP_SUPPORTED
    want = {i: x.physical_start for i, x in enumerate(descriptors) if x.runtime} if novamap \
        else expected_virtual_starts(descriptors)
    got = {i: x.virtual_start for i, x in enumerate(descriptors) if x.runtime}
    assert got == want, "\n".join(f"{descriptors[i]}: want {want[i]:#x}" for i in got if got[i] != want[i])


def boots(road, append=None, novamap=False):
    def case():
        b = boot(road, uefi_image(), append=append)
        expect_runtime_map(expect_uefi_kernel(b, road, append), novamap)
    return case


def large_kernel(road):
    # Beyond the 32 MiB a fixed reserve would give: the stub sizes the
    # reserve from the kernel.
    def case():
        b = boot(road, uefi_image(40 * 1000 * 1000, content="zero"), append="console=ttyAMA0", timeout=300)
        expect_uefi_kernel(b, road, "console=ttyAMA0")
        assert b.report["size"] == f"{40 * 1000 * 1000:08x}", b.report
    return case


def kernel_too_large_for_ram(road):
    # A kernel whose size alone exceeds RAM: placement refuses while boot
    # services are up, and the firmware gets the error back (EDK2 goes on
    # to its shell, U-Boot to its prompt).
    def case():
        # A small stream that claims 300 MiB: placement fails before any of
        # it is decoded.
        fd, stream = tempfile.mkstemp(suffix=".xz")
        with open(q.kernel(4096), "rb") as f, os.fdopen(fd, "wb") as out:
            out.write(subprocess.run(["xz", "-T1", "--format=xz", "--check=crc32", "--arm", "--lzma2=preset=6", "-c"],
                                     input=f.read(), capture_output=True, check=True).stdout)
        img = q.image(None, console="semihosting", stream=stream, kernel_size=300 << 20)[0]
        back = BACK_IN_FIRMWARE[road]
        b = boot(road, img, append="console=ttyAMA0", memory=256, timeout=120)
        assert not b.report, f"the kernel ran: {b.report}"
        assert "Uncompressing Tavro" not in b.output, b.output
        failed = b.output.find("EFI stub: ERROR: Failed to relocate kernel")
        assert failed >= 0, f"no placement error:\n{b.output}"
        assert b.output.find("EFI stub: ERROR:") < failed, "placement's own message must come first"
        assert b.output.find(back, failed) > failed, f"did not return to the firmware:\n{b.output}"
        assert "Exiting boot services" not in b.output
    return case


CASES = {}
for _road in ("edk2", "uboot"):
    CASES[f"uefi_{_road}_boots"] = boots(_road, append="console=ttyAMA0 tavro.test=1")
    CASES[f"uefi_{_road}_no_load_options"] = boots(_road)
    CASES[f"uefi_{_road}_empty_load_options"] = boots(_road, append="")
    CASES[f"uefi_{_road}_quiet"] = boots(_road, append="quiet")
    CASES[f"uefi_{_road}_novamap"] = boots(_road, append="efi=novamap", novamap=True)
    CASES[f"uefi_{_road}_kernel_too_large_for_ram"] = kernel_too_large_for_ram(_road)
CASES["uefi_edk2_kernel_above_32m"] = large_kernel("edk2")
