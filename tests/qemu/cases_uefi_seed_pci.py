"""The random seed and the PCI bus-master shutdown on EDK2: the seed record
the test kernel finds among its configuration tables (from the firmware's
generator and the "RandomSeed" variable, which is gone after the boot), and
the Bus Master Enable bits of PCIe root ports and of the devices behind them,
read by the test kernel through the ECAM window of the device tree's PCI host
node."""
import os
import re
import shutil
import subprocess
import tempfile

import cases_uefi as u
import qemu_boot as q

RANDOM_SEED_GUID = "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"
GENERATOR_BYTES = 32
RNG_DEVICE = ["-device", "virtio-rng-device"]
# Two root ports, each with a device behind it that EDK2 drives (a
# generator: the firmware connects it at once).
ROOT_PORTS = ["-device", "pcie-root-port,id=rp0,chassis=1", "-device", "virtio-rng-pci,bus=rp0",
              "-device", "pcie-root-port,id=rp1,chassis=2", "-device", "virtio-rng-pci,bus=rp1"]
SEED_MESSAGES = ("Failed to allocate memory for RNG seed", "Failed to obtain seed", "Retaining bootloader")

PCI_CLASS_BRIDGE = 0x0604
PCI_COMMAND_BUS_MASTER = 0x4


# ---- the firmware shell, for the variable store ----------------------------

def shell(variables, commands, timeout=90):
    """Runs commands in EDK2's shell (startup.nsh on a FAT drive, no -kernel)
    on the variable store file variables, then powers off; returns the
    console text without its colour codes."""
    work = tempfile.mkdtemp(prefix="shell.")
    try:
        with open(os.path.join(work, "startup.nsh"), "w", newline="\r\n") as f:
            f.write("\n".join(list(commands) + ["reset -s"]) + "\n")
        b = q.qemu(["-M", "virt", "-cpu", "cortex-a15", "-m", "512",
                    "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={q.AAVMF_CODE}",
                    "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
                    "-drive", f"file=fat:rw:{work},format=raw,if=virtio"], timeout=timeout)
        assert not b.timed_out, f"the shell did not power off:\n{b.output}"
        return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", b.output)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def show_seed_variable():
    return f"setvar RandomSeed -guid {RANDOM_SEED_GUID}"


# ---- what the test kernel found ----------------------------------------------

def seed_record(d):
    """(byte_count, seed bytes) of the random-seed table, or None."""
    tables = d.config_tables()
    if RANDOM_SEED_GUID not in tables:
        return None
    at = tables[RANDOM_SEED_GUID]
    count = d.u32(at)
    return count, d.read(at + 4, count)


def ecam_window(d):
    """(base, size) of the tree's PCI host node's configuration window."""
    nodes = subprocess.run(["fdtget", "-l", d.tree_file(), "/"], capture_output=True, text=True,
                           check=True).stdout.split()
    for node in nodes:
        compatible = d.fdtget(f"/{node}", "compatible", "s") or ""
        if "pci-host-ecam-generic" in compatible.split():
            cells = [int(c, 16) for c in d.fdtget(f"/{node}", "reg").split()]
            return (cells[0] << 32) | cells[1], (cells[2] << 32) | cells[3]
    raise AssertionError(f"no PCI host node in the tree:\n{d.fdtdump()}")


def pci_functions(d):
    """{(bus, device): (class word, command)} of the headers the kernel read."""
    base, size = ecam_window(d)
    out = {}
    for address, data in d.records:
        if base <= address < base + size and len(data) == 64:
            offset = address - base
            command = int.from_bytes(data[4:6], "little")
            class_word = int.from_bytes(data[10:12], "little")
            out[(offset >> 20, (offset >> 15) & 0x1F)] = (class_word, command)
    return out


def bridges_and_devices(d):
    """Command registers of the root ports on bus 0 and of the devices
    behind them."""
    functions = pci_functions(d)
    bridges = {at: command for at, (cls, command) in functions.items() if cls == PCI_CLASS_BRIDGE and at[0] == 0}
    devices = {at: command for at, (cls, command) in functions.items() if at[0] != 0}
    assert len(bridges) == 2 and len(devices) == 2, f"want two root ports with a device each: {functions}"
    return bridges, devices


# ---- the cases -------------------------------------------------------------------

def seed_from_generator():
    b = u.boot("edk2", u.uefi_image(), append="console=ttyAMA0", extra=RNG_DEVICE)
    d = u.expect_uefi_kernel(b, "edk2", "console=ttyAMA0")
    record = seed_record(d)
    assert record is not None, f"no random-seed table: {sorted(d.config_tables())}"
    count, seed = record
    assert count == GENERATOR_BYTES, count
    assert seed != bytes(GENERATOR_BYTES), "an all-zero seed"
    assert not any(m in b.output for m in SEED_MESSAGES), b.output


def no_seed_without_generator():
    # No generator and no variable: nothing is allocated or printed.
    b = u.boot("edk2", u.uefi_image(), append="console=ttyAMA0")
    d = u.expect_uefi_kernel(b, "edk2", "console=ttyAMA0")
    assert seed_record(d) is None, seed_record(d)
    assert not any(m in b.output for m in SEED_MESSAGES), b.output


def seed_from_generator_and_variable():
    # The variable joins the generator's bytes and is deleted before use: a
    # later shell no longer finds it.
    img = u.uefi_image()
    value = bytes(range(0xA0, 0xB8))  # 24 bytes
    work = tempfile.mkdtemp(prefix="seed.")
    try:
        variables = os.path.join(work, "vars.fd")
        shutil.copyfile(q.AAVMF_VARS, variables)
        shown = shell(variables, [f"setvar RandomSeed -guid {RANDOM_SEED_GUID} -nv -bs -rt ={value.hex().upper()}",
                                  show_seed_variable()])
        assert f"RandomSeed - {len(value):04X} Bytes" in shown, f"the variable was not written:\n{shown}"

        b = q.boot_edk2(img, append="console=ttyAMA0", extra=RNG_DEVICE, variables=variables,
                        until=(u.BACK_IN_FIRMWARE["edk2"], u.HALTED))
        d = u.expect_uefi_kernel(b, "edk2", "console=ttyAMA0")
        record = seed_record(d)
        assert record is not None, f"no random-seed table: {sorted(d.config_tables())}"
        count, seed = record
        assert count == GENERATOR_BYTES + len(value), count
        assert seed[GENERATOR_BYTES:] == value, seed.hex()

        after = shell(variables, [show_seed_variable()])
        assert "RandomSeed - " not in after and "Unable to get" in after, f"the variable survived the boot:\n{after}"
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bus_master(option, want_set):
    # Asked: every bridge loses Bus Master Enable and the devices behind them
    # lose their drivers, which turn off their own bus mastering as they stop.
    # Otherwise all stay as the firmware left them, bus masters all.
    def case():
        append = "console=ttyAMA0" + (f" {option}" if option else "")
        b = u.boot("edk2", u.uefi_image(), append=append, extra=ROOT_PORTS)
        d = u.expect_uefi_kernel(b, "edk2", append)
        bridges, devices = bridges_and_devices(d)
        for what, commands in (("root port", bridges), ("device", devices)):
            for at, command in commands.items():
                assert bool(command & PCI_COMMAND_BUS_MASTER) == want_set, \
                    f"{what} {at}: command {command:#06x}, Bus Master Enable should be {'set' if want_set else 'clear'}"
        assert "Failed to disable PCI busmastering" not in b.output, b.output
    return case


CASES = {
    "uefi_edk2_seed_from_generator": seed_from_generator,
    "uefi_edk2_no_seed_without_generator": no_seed_without_generator,
    "uefi_edk2_seed_from_generator_and_variable": seed_from_generator_and_variable,
    "uefi_edk2_bus_master_kept_by_default": bus_master(None, True),
    "uefi_edk2_bus_master_cleared_on_request": bus_master("efi=disable_early_pci_dma", False),
    "uefi_edk2_bus_master_kept_when_option_withdrawn":
        bus_master("efi=disable_early_pci_dma,no_disable_early_pci_dma", True),
}
