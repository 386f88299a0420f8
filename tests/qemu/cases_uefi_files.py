"""The UEFI road with an initial RAM disk, a device tree of the user's own and
a TPM, on EDK2: the firmware's load-file-2 path (QEMU's -initrd), "dtb="
files on the image's own volume, and measurements into PCR 9 replayed from
the TPM event log the kernel receives (swtpm as the TPM)."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import cases_uefi as cu
import kernel_dump as kd
import qemu_boot as q

INITRD_GUID = "5568E427-68FC-4F3D-AC74-CA555231CC68"
TPM_LOG_GUID = "B7799CB0-ECA2-4943-9667-1FAE07B747FA"
FINAL_EVENTS_GUID = "1E2ED096-30E2-4254-BD89-863BBEF82325"
FROM_PATH = "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path"
MEASURED = "EFI stub: Measured initrd data into PCR 9"
FROM_FILES_TREE = "EFI stub: Using DTB from command line"
EV_EVENT_TAG = 6
INITRD_TAG, LOAD_OPTIONS_TAG = 0x8F3B22EC, 0x8F3B22ED
SHA256 = 0x000B


def payload(size, seed):
    """Bytes that differ from run to run of the same size only by seed."""
    out = bytearray()
    block = hashlib.sha256(bytes([seed])).digest()
    while len(out) < size:
        out += block
        block = hashlib.sha256(block).digest()
    return bytes(out[:size])


def temp_file(data, suffix):
    fd, path = tempfile.mkstemp(prefix="tavro-", suffix=suffix)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def user_tree():
    """A tree of the user's own: two reservations the kernel must not see,
    and a marker it must."""
    dts = ("/dts-v1/;\n/memreserve/ 0x48000000 0x100000;\n/memreserve/ 0x49000000 0x2000;\n"
           "/ {\n #address-cells = <2>;\n #size-cells = <2>;\n tavro,user-tree = \"marker\";\n"
           " memory@40000000 { device_type = \"memory\"; reg = <0x0 0x40000000 0x0 0x40000000>; };\n};\n")
    src = temp_file(dts.encode(), ".dts")
    out = src[:-4] + ".dtb"
    try:
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out, src], check=True)
        with open(out, "rb") as f:
            return f.read()
    finally:
        os.unlink(src)
        if os.path.exists(out):
            os.unlink(out)


def ramdisk_of(d):
    """The bytes the initial RAM disk record points to, or None without one."""
    tables = d.config_tables()
    if INITRD_GUID not in tables:
        return None
    start, length = struct.unpack("<II", d.read(tables[INITRD_GUID], 8))
    return d.read(start, length)


def boot_with_initrd(data, append, extra=(), suffix=".img", **kw):
    path = temp_file(data, suffix)
    try:
        return cu.boot("edk2", cu.uefi_image(), append=append, extra=["-initrd", path, *extra], **kw)
    finally:
        os.unlink(path)


def initrd_from_load_file_path():
    data = payload(123457, 1)
    b = boot_with_initrd(data, "console=ttyAMA0")
    assert FROM_PATH in b.output, b.output
    assert MEASURED not in b.output, "no TPM, so nothing measured"
    # The firmware adds " initrd=initrd"; with its own path it is not read.
    d = cu.expect_uefi_kernel(b, "edk2", "console=ttyAMA0 initrd=initrd")
    got = ramdisk_of(d)
    assert got is not None, sorted(d.config_tables())
    assert hashlib.sha256(got).digest() == hashlib.sha256(data).digest(), (len(got), len(data))


def noinitrd():
    b = boot_with_initrd(payload(5000, 2), "noinitrd")
    d = cu.expect_uefi_kernel(b, "edk2", "noinitrd initrd=initrd")
    assert "Loaded initrd" not in b.output, b.output
    assert ramdisk_of(d) is None


def no_initrd_at_all():
    b = cu.boot("edk2", cu.uefi_image(), append="console=ttyAMA0")
    d = cu.expect_uefi_kernel(b, "edk2", "console=ttyAMA0")
    assert "initrd" not in b.output, b.output
    assert ramdisk_of(d) is None


def dtb_from_image_volume():
    # The image's volume holds the -initrd file as "initrd": "dtb=initrd"
    # reads the tree from there.
    tree = user_tree()
    b = boot_with_initrd(tree, "dtb=initrd", suffix=".dtb")
    messages = [FROM_FILES_TREE if "configuration table" in m else m for m in cu.STUB_MESSAGES]
    d = cu.expect_uefi_kernel(b, "edk2", "dtb=initrd initrd=initrd", messages)
    assert "Using DTB from configuration table" not in b.output
    assert d.fdtget("/", "tavro,user-tree", "s") == "marker", d.fdtdump()
    assert d.memory_reservations() == []


def dtb_file_missing():
    # A "dtb=" file that the volume does not hold: the step fails before the
    # exit and the firmware gets the error back.
    b = cu.boot("edk2", cu.uefi_image(), append="dtb=absent.dtb")
    for m in ("EFI stub: ERROR: Failed to open file: absent.dtb", "EFI stub: ERROR: Failed to load device tree!",
              "EFI stub: ERROR: Failed to update FDT and exit boot services"):
        assert m in b.output, f"{m!r} missing:\n{b.output}"
    assert not b.report, f"the kernel ran: {b.report}"
    assert "Exiting boot services" not in b.output


def dtb_truncated():
    tree = user_tree()
    b = boot_with_initrd(tree[:len(tree) - 8], "dtb=initrd", suffix=".dtb")
    for m in ("EFI stub: ERROR: Truncated device tree! foo!", "EFI stub: ERROR: Unable to construct new device tree."):
        assert m in b.output, f"{m!r} missing:\n{b.output}"
    assert not b.report, f"the kernel ran: {b.report}"


FDT_MAGIC, FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_END = 0xD00DFEED, 1, 2, 3, 9
FIRMWARE_GOT_IT_BACK = "BdsDxe: failed to load Boot0001"


def unterminated_reservations():
    """72 bytes with a valid header whose reservation block has one entry of
    size 1 and no terminating entry before the structure, which holds only
    the root."""
    header = struct.pack(">10I", FDT_MAGIC, 72, 56, 72, 40, 17, 16, 0, 0, 16)
    return header + struct.pack(">QQ", 0, 1) + struct.pack(">4I", FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END)


def property_length_back_to_its_tag():
    """The user's tree with the root's first property 12 bytes short of
    4 GiB long: stepping over it lands on its own tag again."""
    tree = bytearray(user_tree())
    first = struct.unpack(">I", tree[8:12])[0] + 8  # after the root's tag and empty name
    assert struct.unpack(">I", tree[first:first + 4])[0] == FDT_PROP
    tree[first + 4:first + 8] = struct.pack(">I", 0xFFFFFFF4)
    return bytes(tree)


def reservations_at_an_odd_offset():
    """The user's tree with its reservation block said to start a byte later:
    libfdt reads each entry with word loads."""
    tree = bytearray(user_tree())
    tree[16:20] = struct.pack(">I", struct.unpack(">I", tree[16:20])[0] + 1)
    return bytes(tree)


def damaged_dtb(tree):
    """A "dtb=" tree that libfdt would walk off or loop in: the step fails
    with its messages, in order, and the firmware gets the error back."""
    def case():
        b = boot_with_initrd(tree(), "dtb=initrd noinitrd", suffix=".dtb",
                             until=(cu.BACK_IN_FIRMWARE["edk2"], cu.HALTED, "Data Abort"))
        expected = [FROM_FILES_TREE, "EFI stub: Exiting boot services...",
                    "EFI stub: ERROR: Unable to construct new device tree.",
                    "EFI stub: ERROR: Failed to update FDT and exit boot services", FIRMWARE_GOT_IT_BACK]
        at = [b.output.find(m) for m in expected]
        assert all(i >= 0 for i in at) and at == sorted(at), f"{expected} in order:\n{b.output}"
        assert "Data Abort" not in b.output[:at[-1]], f"the image crashed the firmware:\n{b.output}"
        assert not b.report, f"the kernel ran: {b.report}"
    return case


# ---- A FAT disk and the firmware's shell --------------------------------------

RETURNED = "tavro-returned"


def boot_from_shell(files, command, variables=None):
    """EDK2 without -kernel: its shell runs startup.nsh from a FAT disk made
    of files (QEMU's fat: directory), which starts the image with command
    and, should the image return, echoes RETURNED. With variables, on that
    variable store (kept)."""
    disk = tempfile.mkdtemp(prefix="fat.")
    work = tempfile.mkdtemp(prefix="edk2.")
    try:
        shutil.copyfile(cu.uefi_image(), os.path.join(disk, "IMAGE.EFI"))
        for name, data in files.items():
            with open(os.path.join(disk, name), "wb") as f:
                f.write(data)
        with open(os.path.join(disk, "startup.nsh"), "w") as f:
            f.write(f"{command}\r\necho {RETURNED}\r\n")
        if variables is None:
            variables = os.path.join(work, "vars.fd")
            shutil.copyfile(q.AAVMF_VARS, variables)
        args = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1024",
                "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={q.AAVMF_CODE}",
                "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
                "-drive", f"file=fat:rw:{disk},format=raw,if=virtio"]
        return q.qemu(args, timeout=120, until=(cu.HALTED, RETURNED))
    finally:
        shutil.rmtree(disk, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


def fat_initrd_files():
    a, b_ = payload(3000, 4), payload(9000, 5)
    command = "fs0:\\IMAGE.EFI initrd=\\a.img initrd=/b.img"
    b = boot_from_shell({"a.img": a, "b.img": b_}, command)
    assert "EFI stub: Loaded initrd from command line option" in b.output, b.output
    assert MEASURED not in b.output
    # The shell's load options begin with the program's path.
    d = cu.expect_uefi_kernel(b, "edk2", command)
    assert ramdisk_of(d) == a + b_, "the record must hold a, then b"


def fat_dtb_file():
    command = "fs0:\\IMAGE.EFI dtb=\\t.dtb"
    b = boot_from_shell({"t.dtb": user_tree()}, command)
    messages = [FROM_FILES_TREE if "configuration table" in m else m for m in cu.STUB_MESSAGES]
    d = cu.expect_uefi_kernel(b, "edk2", command, messages)
    assert d.fdtget("/", "tavro,user-tree", "s") == "marker", d.fdtdump()
    assert d.memory_reservations() == []


def fat_dtb_truncated():
    tree = user_tree()
    b = boot_from_shell({"t.dtb": tree[:len(tree) // 2]}, "fs0:\\IMAGE.EFI dtb=\\t.dtb")
    expected = ["EFI stub: ERROR: Truncated device tree! foo!", "EFI stub: ERROR: Unable to construct new device tree.",
                "EFI stub: ERROR: Failed to update FDT and exit boot services"]
    at = [b.output.find(m) for m in expected]
    assert all(i >= 0 for i in at) and at == sorted(at), f"{expected} in order:\n{b.output}"
    assert not b.report, f"the kernel ran: {b.report}"
    assert "Exiting boot services" in b.output and b.output.rfind(RETURNED) > at[-1], \
        f"did not return to the shell:\n{b.output}"


# ---- Secure Boot --------------------------------------------------------------

GLOBAL_VARIABLE = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
IMAGE_SECURITY_DATABASE = "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"
TIME_BASED_AUTHENTICATED = 0x27  # non-volatile, boot and runtime access, time-based authenticated writes
OWNER = "5A5A5A5A-0000-4000-8000-000000000009"


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def dmpstore_record(name, guid, attributes, data):
    """One variable as the shell's dmpstore saves and loads it: name size,
    data size, name, GUID, attributes, data, CRC32 of all before."""
    name16 = (name + "\0").encode("utf-16-le")
    body = struct.pack("<II", len(name16), len(data)) + name16 + kd.guid_bytes(guid) + \
        struct.pack("<I", attributes) + data
    return body + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)


def enrolled_keys(keys):
    """A PK, KEK and db of our own made in keys; returns the dmpstore file
    that enrols them (KEK, db, then PK, which ends setup mode)."""
    for n in ("PK", "KEK", "db"):
        run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-subj", f"/CN=Tavro test {n}/",
             "-keyout", f"{n}.key", "-out", f"{n}.crt", "-days", "3650", "-nodes", "-sha256"], keys)
        run(["cert-to-efi-sig-list", "-g", OWNER, f"{n}.crt", f"{n}.esl"], keys)
    run(["sign-efi-sig-list", "-k", "PK.key", "-c", "PK.crt", "PK", "PK.esl", "PK.auth"], keys)
    run(["sign-efi-sig-list", "-k", "PK.key", "-c", "PK.crt", "KEK", "KEK.esl", "KEK.auth"], keys)
    run(["sign-efi-sig-list", "-k", "KEK.key", "-c", "KEK.crt", "db", "db.esl", "db.auth"], keys)
    out = b""
    for name, guid in (("KEK", GLOBAL_VARIABLE), ("db", IMAGE_SECURITY_DATABASE), ("PK", GLOBAL_VARIABLE)):
        with open(os.path.join(keys, f"{name}.auth"), "rb") as f:
            out += dmpstore_record(name, guid, TIME_BASED_AUTHENTICATED, f.read())
    return out


def secure_boot_refuses_dtb():
    for tool in ("openssl", "cert-to-efi-sig-list", "sign-efi-sig-list", "sbsign"):
        if shutil.which(tool) is None:
            raise q.Skip(f"{tool} is not installed")
    image = cu.uefi_image()
    keys = tempfile.mkdtemp(prefix="keys.")
    try:
        variables = os.path.join(keys, "vars.fd")
        shutil.copyfile(q.AAVMF_VARS, variables)
        enrol = boot_from_shell({"keys.bin": enrolled_keys(keys)}, "dmpstore -all -l fs0:\\keys.bin",
                                variables=variables)
        shown = re.sub(r"\x1b\[[0-9;=]*[A-Za-z]", "", enrol.output)  # the shell's colours
        for name in ("KEK", "db", "PK"):
            assert f":{name}' DataSize" in shown, f"{name} not enrolled:\n{shown}"
        signed = os.path.join(keys, "signed.efi")
        run(["sbsign", "--key", "db.key", "--cert", "db.crt", "--output", signed, image], keys)
        tree = temp_file(user_tree(), ".dtb")
        try:
            b = cu.boot("edk2", signed, append="dtb=initrd", extra=["-initrd", tree], variables=variables)
        finally:
            os.unlink(tree)
        assert "EFI stub: UEFI Secure Boot is enabled." in b.output, b.output
        assert b.output.index("EFI stub: UEFI Secure Boot is enabled.") < \
            b.output.index("EFI stub: ERROR: Ignoring DTB from command line.") < \
            b.output.index("EFI stub: Using DTB from configuration table"), b.output
        d = cu.expect_uefi_kernel(b, "edk2", "dtb=initrd initrd=initrd")
        assert d.fdtget("/", "tavro,user-tree", "s") is None, "the user's tree must not be used"

        # The unsigned image is not started at all.
        refused = cu.boot("edk2", image, append="quiet", variables=variables, timeout=60,
                          until="No bootable option or device was found")
        assert not refused.timed_out, refused.output
        assert "EFI stub" not in refused.output and not refused.report, refused.output
    finally:
        shutil.rmtree(keys, ignore_errors=True)


# ---- TPM --------------------------------------------------------------------

class Swtpm:
    """One software TPM 2.0 for one run, on a control socket of its own."""

    def __init__(self):
        if shutil.which("swtpm") is None:
            raise q.Skip("swtpm is not installed")
        self.dir = tempfile.mkdtemp(prefix="swtpm.")
        self.sock = os.path.join(self.dir, "sock")
        self.proc = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={self.dir}",
                                      "--ctrl", f"type=unixio,path={self.sock}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(self.sock):
            assert time.time() < deadline and self.proc.poll() is None, "swtpm did not start"
            time.sleep(0.05)

    def qemu_args(self):
        return ["-chardev", f"socket,id=chrtpm,path={self.sock}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def crypto_agile_events(data, at, algorithms, count=None):
    """(pcr, type, {algorithm: digest}, event data) of the crypto-agile
    entries from at, count of them or to the end."""
    out = []
    while (count is None and at < len(data)) or (count is not None and len(out) < count):
        pcr, kind, n = struct.unpack_from("<III", data, at)
        at += 12
        digests = {}
        for _ in range(n):
            algorithm = struct.unpack_from("<H", data, at)[0]
            digests[algorithm] = data[at + 2:at + 2 + algorithms[algorithm]]
            at += 2 + algorithms[algorithm]
        size = struct.unpack_from("<I", data, at)[0]
        out.append((pcr, kind, digests, data[at + 4:at + 4 + size]))
        at += 4 + size
    return out, at


def header_algorithms(log):
    """The {id: digest size} table of a crypto-agile log's header event."""
    assert log[32:48] == b"Spec ID Event03\0", log[:64]
    count = struct.unpack_from("<I", log, 56)[0]
    return dict(struct.unpack_from("<HH", log, 60 + 4 * j) for j in range(count)), \
        32 + struct.unpack_from("<I", log, 28)[0]


def tagged(events, tag):
    return [e for e in events if e[0] == 9 and e[1] == EV_EVENT_TAG and struct.unpack_from("<I", e[3])[0] == tag]


def tpm_measures_load_options_and_initrd():
    tpm = Swtpm()
    path = None
    try:
        data = payload(40000, 3)
        path = temp_file(data, ".img")
        append = "console=ttyAMA0 tavro.tpm=1"
        b = cu.boot("edk2", cu.uefi_image(), append=append, extra=["-initrd", path, *tpm.qemu_args()])
    finally:
        tpm.close()
        if path:
            os.unlink(path)
    assert FROM_PATH in b.output and MEASURED in b.output, b.output
    assert b.output.index(FROM_PATH) < b.output.index(MEASURED)
    assert "WARNING" not in b.output, b.output
    d = cu.expect_uefi_kernel(b, "edk2", append + " initrd=initrd")
    tables = d.config_tables()
    assert TPM_LOG_GUID in tables, sorted(tables)
    log_length, final_length, log_format = struct.unpack("<IIB", d.read(tables[TPM_LOG_GUID], 9))
    assert log_format == 2, log_format
    log = d.read(tables[TPM_LOG_GUID] + 9, log_length)
    algorithms, first = header_algorithms(log)
    assert SHA256 in algorithms, algorithms
    events, end = crypto_agile_events(log, first, algorithms)
    assert end == log_length, "the log's length reaches exactly to the end of its last entry"

    # The load options were measured before the copy: in the log, their
    # digest the SHA-256 of the raw bytes EDK2 handed over (UTF-16, with its
    # NUL).
    raw = (append + " initrd=initrd").encode("utf-16-le") + b"\0\0"
    options = tagged(events, LOAD_OPTIONS_TAG)
    assert len(options) == 1, events
    assert options[0][2][SHA256] == hashlib.sha256(raw).digest()
    assert options[0][3][4:8] == struct.pack("<I", 26) and options[0][3][8:] == b"LOADED_IMAGE::LoadOptions\0"

    # The RAM disk was measured after the copy: the firmware's final-events
    # table holds it (what it held at the copy is final_length bytes).
    final_table = tables[FINAL_EVENTS_GUID]
    _version, number = struct.unpack("<QQ", d.read(final_table, 16))
    raw_final = d.read(final_table, 0x10000)
    final_events, _ = crypto_agile_events(raw_final, 16, algorithms, count=number)
    ramdisk = tagged(final_events, INITRD_TAG)
    assert len(ramdisk) == 1, final_events
    assert ramdisk[0][2][SHA256] == hashlib.sha256(data).digest()
    assert ramdisk[0][3][8:] == b"Tavro initrd\0"
    assert final_length == 0, "no events were final yet when the log was copied"

    # PCR 9, replayed over both: exactly these two events, in this order.
    pcr9 = [e for e in events + final_events if e[0] == 9]
    assert [struct.unpack_from("<I", e[3])[0] for e in pcr9] == [LOAD_OPTIONS_TAG, INITRD_TAG], pcr9


def tpm_without_initrd():
    tpm = Swtpm()
    try:
        b = cu.boot("edk2", cu.uefi_image(), append="quiet", extra=tpm.qemu_args())
    finally:
        tpm.close()
    d = cu.expect_uefi_kernel(b, "edk2", "quiet")
    tables = d.config_tables()
    assert TPM_LOG_GUID in tables and ramdisk_of(d) is None, sorted(tables)


CASES = {
    "uefi_edk2_initrd_from_load_file_path": initrd_from_load_file_path,
    "uefi_edk2_noinitrd": noinitrd,
    "uefi_edk2_no_initrd_at_all": no_initrd_at_all,
    "uefi_edk2_dtb_from_image_volume": dtb_from_image_volume,
    "uefi_edk2_dtb_file_missing": dtb_file_missing,
    "uefi_edk2_dtb_truncated": dtb_truncated,
    "uefi_edk2_dtb_unterminated_reservations": damaged_dtb(unterminated_reservations),
    "uefi_edk2_dtb_property_length_back_to_its_tag": damaged_dtb(property_length_back_to_its_tag),
    "uefi_edk2_dtb_reservations_at_an_odd_offset": damaged_dtb(reservations_at_an_odd_offset),
    "uefi_edk2_fat_initrd_files": fat_initrd_files,
    "uefi_edk2_fat_dtb_file": fat_dtb_file,
    "uefi_edk2_fat_dtb_truncated": fat_dtb_truncated,
    "uefi_edk2_secure_boot_refuses_dtb": secure_boot_refuses_dtb,
    "uefi_edk2_tpm_measures_load_options_and_initrd": tpm_measures_load_options_and_initrd,
    "uefi_edk2_tpm_without_initrd": tpm_without_initrd,
}
