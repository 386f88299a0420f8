"""Builds test kernels and boot images and boots them under QEMU.

Everything a QEMU test needs: make a test kernel of some size, wrap it with
tools/mkbootimage, boot it on a machine (through QEMU's own loader, our test
boot loader, or U-Boot) and read back what the test kernel reported.
"""
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from kernel_dump import DUMP_FILE, Dump

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("TAVRO_BUILD", os.path.join(SOURCE, "build")))
ARM = os.path.join(BUILD, "arm")
CACHE = os.path.join(BUILD, "tests", "qemu-cache")
PYTHON = "/usr/bin/python3"
REPORT = re.compile(r"^TK:(.*)$", re.M)
# The boot wrapper's counter marks (test images on cores with the generic timer).
ICOUNT_MARK = re.compile(r"ICOUNT ([^=\n]+)=([0-9a-f]{16})\n")
MODES = {"fiq": 0x11, "irq": 0x12, "svc": 0x13, "abt": 0x17, "und": 0x1B, "sys": 0x1F, "usr": 0x10}
MASKED = 0xC0  # the loader enters with IRQ and FIQ masked unless told otherwise


class Skip(Exception):
    """A case that cannot run on this build (tests/qemu/run.py reports it as
    skipped)."""


def _cached(kind, key, make):
    os.makedirs(CACHE, exist_ok=True)
    digest = hashlib.sha256(repr(key).encode()).hexdigest()[:16]
    path = os.path.join(CACHE, f"{kind}-{digest}")
    if not os.path.exists(path):
        # Tests run in parallel: build under a private name, then rename.
        tmp = f"{path}.{os.getpid()}.tmp"
        make(tmp)
        for suffix in ("", ".elf"):
            if os.path.exists(tmp + suffix):
                os.replace(tmp + suffix, path + suffix)
    return path


def _stamp(path):
    st = os.stat(path)
    return (path, st.st_size, st.st_mtime_ns)


def kernel(payload_size=4096, content="mixed", seed=1):
    """A test kernel binary whose payload the kernel checks at run time."""
    code = os.path.join(ARM, "tests", "kernel", "test_kernel_code.bin")

    def make(out):
        subprocess.run([PYTHON, os.path.join(SOURCE, "tests", "kernel", "mkkernel"), code, out,
                        "--payload-size", str(payload_size), "--content", content, "--seed", str(seed)],
                       check=True)
    return _cached("kernel", (_stamp(code), payload_size, content, seed), make)


def image(kernel_path, console="semihosting", preset="6", extra=(), stream=None, kernel_size=None):
    """Wraps a kernel (or a given .xz stream) with tools/mkbootimage; returns
    (image path, ELF path)."""
    objs = [_stamp(os.path.join(ARM, f)) for f in ("image.ld", "image-objects.txt")]
    with open(os.path.join(ARM, "image-objects.txt")) as f:
        objs += [_stamp(line.strip()) for line in f if line.strip()]
    key = (objs, _stamp(os.path.join(SOURCE, "tools", "mkbootimage")), kernel_path and _stamp(kernel_path),
           console, preset, tuple(extra), stream and _stamp(stream), kernel_size)

    def make(out):
        cmd = [PYTHON, os.path.join(SOURCE, "tools", "mkbootimage"), "--objects", ARM,
               "--console", console, "--preset", preset, "--elf", out + ".elf", *extra]
        if stream:
            cmd += ["--stream", stream, "--kernel-size", str(kernel_size)]
        cmd += [kernel_path or stream, out]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode:
            raise AssertionError(f"mkbootimage failed: {r.stderr}")
    path = _cached("image", key, make)
    return path, path + ".elf"


def loader(target, r0=0, r1=0, r2=0, mode=None, masks=MASKED):
    """Our test boot loader, set up to enter target in the given mode."""
    code = os.path.join(ARM, "tests", "kernel", "test_loader.bin")
    with open(code, "rb") as f:
        data = bytearray(f.read())
    psr = 0 if mode is None else MODES[mode] | masks
    struct.pack_into("<5I", data, len(data) - 20, target, r1, r2, r0, psr)
    out = os.path.join(tempfile.mkdtemp(prefix="loader."), "loader.bin")
    with open(out, "wb") as f:
        f.write(data)
    return out


class Boot:
    def __init__(self, returncode, output, timed_out, monitor=""):
        self.returncode = returncode
        # The marks come out between the wrapper's messages: keep them apart,
        # so that the messages read as the console shows them without marks.
        self.marks = {m.group(1): int(m.group(2), 16) for m in ICOUNT_MARK.finditer(output)}
        self.output = ICOUNT_MARK.sub("", output)
        self.timed_out = timed_out
        self.monitor = monitor
        self.dump = None  # the test kernel's memory dump (Dump), when it wrote one
        m = REPORT.search(output)
        self.report = {}
        if m:
            for field in m.group(1).split():
                k, _, v = field.partition("=")
                self.report[k] = v

    def reg(self, name):
        return int(self.report[name], 16)

    def expect_kernel(self, r1=None, r2=None, pc=None):
        """The test kernel ran, got r0 = 0 and the given values, in SVC mode
        with IRQ and FIQ masked, its payload intact."""
        assert self.report, f"the test kernel did not report:\n{self.output}"
        assert self.report.get("sum") == "ok", f"payload damaged: {self.report}"
        assert self.returncode == 0, f"QEMU exit {self.returncode}:\n{self.output}"
        assert self.reg("r0") == 0, self.report
        for name, want in (("r1", r1), ("r2", r2), ("pc", pc)):
            if want is not None:
                assert self.reg(name) == want, f"{name}: {self.reg(name):#x} != {want:#x} ({self.report})"
        return self


def qemu(args, timeout=120, until=None, monitor_commands=None, until_monitor=None, send=(), watch=()):
    """Runs qemu-system-arm with semihosting output captured, in a fresh
    working directory, so that the test kernel's dump lands there. With until
    (a text, or a tuple of texts), stops QEMU once one appears in its
    semihosting output or on its console (for boots that end in a spin or in
    a firmware's prompt); with monitor_commands, sends them to the HMP
    monitor first (a last "quit" lets QEMU end by itself). With until_monitor
    as well (a test of the monitor's answer), sends them every second until
    the answer passes the test (for silent spins). send holds pairs of a
    text and bytes: once the text appears, the bytes go to the serial
    console. Boot.seen gives, for each text of until, send and watch, the
    seconds from the start until it first appeared."""
    if isinstance(until, str):
        until = (until,)
    watched = tuple(until or ()) + tuple(t for t, _ in send) + tuple(watch)
    work = tempfile.mkdtemp(prefix="qemu.")
    out = os.path.join(work, "semihosting.txt")
    con = os.path.join(work, "console.txt")
    mon = os.path.join(work, "monitor.sock")
    cmd = ["qemu-system-arm", "-nographic", "-nic", "none", "-no-reboot",
           "-chardev", f"file,id=sh0,path={out}",
           "-semihosting-config", "enable=on,userspace=on,target=native,chardev=sh0",
           "-monitor", f"unix:{mon},server=on,wait=off", *args]
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    with open(con, "wb") as console_file:
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE if send else subprocess.DEVNULL, stdout=console_file,
                             stderr=subprocess.STDOUT, env=env, cwd=work)
    start = time.time()
    deadline = start + timeout
    next_poll = time.time() + 1
    timed_out = False
    monitor_text = ""
    seen, pending = {}, list(send)
    try:
        while p.poll() is None:
            if time.time() > deadline:
                timed_out = True
                break
            if watched:
                text = _read_text(out) + _read_text(con)
                seen.update({w: time.time() - start for w in watched if w not in seen and w in text})
                for trigger, data in [x for x in pending if x[0] in seen]:
                    p.stdin.write(data)
                    p.stdin.flush()
                    pending.remove((trigger, data))
            if until and any(u in seen for u in until):
                time.sleep(0.3)  # let it settle in its loop
                break
            if until_monitor and time.time() > next_poll:
                monitor_text = _monitor(mon, monitor_commands)
                if until_monitor(monitor_text):
                    break
                next_poll = time.time() + 1
            time.sleep(0.05)
        if p.poll() is None and monitor_commands and not until_monitor:
            monitor_text = _monitor(mon, monitor_commands)
            if monitor_commands[-1] == "quit":
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
    finally:
        if p.poll() is None:
            p.kill()
        p.wait()
    dump_path = os.path.join(work, DUMP_FILE)
    dump = None
    if os.path.exists(dump_path):
        with open(dump_path, "rb") as f:
            dump = Dump(f.read())
    text = _read_text(out) + _read_text(con)
    shutil.rmtree(work, ignore_errors=True)
    b = Boot(p.returncode, text, timed_out, monitor_text)
    b.dump = dump
    b.seen = seen
    return b


def _read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


def _monitor(path, commands):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.settimeout(2)
    text = b""
    for c in commands:
        s.sendall(c.encode() + b"\n")
        time.sleep(0.5)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                text += chunk
        except socket.timeout:
            pass
    s.close()
    return text.decode(errors="replace")


def boot_virt(img, cpu="cortex-a15", memory=256, machine="virt", extra=(), **kw):
    """QEMU's own loader on virt: image at RAM base + 0x10000, r1 = 0xFFFFFFFF."""
    return qemu(["-M", machine, "-cpu", cpu, "-m", str(memory), "-kernel", img, *extra], **kw)


def dump_dtb(machine="virt", cpu="cortex-a15", memory=256):
    def make(out):
        subprocess.run(["qemu-system-arm", "-M", f"{machine},dumpdtb={out}", "-cpu", cpu, "-m", str(memory),
                        "-nographic", "-nic", "none"], check=True, capture_output=True)
    return _cached("dtb", (machine, cpu, memory), make)


def boot_placed(img, addr, machine="virt", cpu="cortex-a15", memory=256, mode=None, r1=0, r2=0,
                dtb=None, dtb_addr=None, masks=MASKED, extra=(), **kw):
    """Our test boot loader: the image at addr, entered in mode with r1, r2."""
    ram = {"virt": 0x40000000}.get(machine, 0)
    ldr_addr = ram + 0x100000  # above the 1 MiB QEMU keeps for its own tree on virt
    args = ["-M", machine, "-cpu", cpu, "-m", str(memory),
            "-device", f"loader,file={loader(addr, r1=r1, r2=r2, mode=mode, masks=masks)},addr={ldr_addr:#x},cpu-num=0",
            "-device", f"loader,file={img},addr={addr:#x},force-raw=on"]
    if dtb:
        args += ["-device", f"loader,file={dtb},addr={dtb_addr:#x},force-raw=on"]
    return qemu(args + list(extra), **kw)


def symbol(elf, name):
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise KeyError(name)


def symbol_extent(elf, name):
    """(start, end) of a sized symbol (a routine), as link addresses."""
    out = subprocess.run(["arm-none-eabi-nm", "-S", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3] == name:
            start = int(parts[0], 16)
            return start, start + int(parts[1], 16)
    raise KeyError(name)


def monitor_pcs(text):
    """The program counters in the monitor's "info registers" answers."""
    return [int(line.split("R15=")[1].split()[0], 16) for line in text.splitlines() if "R15=" in line]


def spin_in_routine(args, elf, name, base, timeout=30):
    """Runs a silent image until the monitor shows the pc spinning inside the
    routine name of the image at base (two reads in a row at one address in
    it). Returns the Boot, with spinning set and the last two reads in its
    monitor text."""
    start, end = symbol_extent(elf, name)

    def spinning(text):
        pcs = monitor_pcs(text)
        return len(pcs) >= 2 and pcs[-1] == pcs[-2] and base + start <= pcs[-1] < base + end
    b = qemu(args, timeout=timeout, monitor_commands=["info registers", "info registers"],
             until_monitor=spinning)
    b.spinning = spinning(b.monitor)
    return b


# ---- UEFI firmware ----------------------------------------------------------

AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UBOOT_KERNEL_ADDR = 0x40400000
UBOOT_RAMDISK_ADDR = 0x44000000


def boot_edk2(img, append=None, memory=1024, extra=(), variables=None, **kw):
    """EDK2 starts img as an EFI application (-kernel), with -append as its
    load options (none when append is None), on a fresh copy of the variable
    store (or on the store file variables, which keeps what the boot changed).
    Returns the Boot, its dump holding what the test kernel received."""
    work = tempfile.mkdtemp(prefix="edk2.")
    try:
        if variables is None:
            variables = os.path.join(work, "vars.fd")
            shutil.copyfile(AAVMF_VARS, variables)
        args = ["-M", "virt", "-cpu", "cortex-a15", "-m", str(memory),
                "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={AAVMF_CODE}",
                "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
                "-kernel", os.path.abspath(img), *extra]
        if append is not None:
            args += ["-append", append]
        return qemu(args, **kw)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def uboot_env_image(out, bootargs=None):
    """A U-Boot environment that boots at once: QEMU's -kernel file loaded by
    qfw and run by bootefi with U-Boot's own tree; bootargs become the load
    options."""
    lines = ["bootdelay=0", f"kernel_addr_r={UBOOT_KERNEL_ADDR:#x}", f"ramdisk_addr_r={UBOOT_RAMDISK_ADDR:#x}",
             "bootcmd=qfw load ${kernel_addr_r} ${ramdisk_addr_r}; "
             "bootefi ${kernel_addr_r}:${filesize} ${fdtcontroladdr}"]
    if bootargs is not None:
        lines.append(f"bootargs={bootargs}")
    text = out + ".txt"
    with open(text, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", out, text], check=True, capture_output=True)
    os.truncate(out, 64 << 20)  # the size of the flash bank
    return out


def boot_uboot_efi(img, bootargs=None, memory=1024, extra=(), **kw):
    """U-Boot's bootefi runs img as an EFI application, with bootargs as its
    load options. Returns the Boot, as boot_edk2 does."""
    work = tempfile.mkdtemp(prefix="uboot.")
    try:
        env = uboot_env_image(os.path.join(work, "env.img"), bootargs)
        args = ["-M", "virt", "-cpu", "cortex-a15", "-m", str(memory), "-bios", UBOOT,
                "-drive", f"if=pflash,format=raw,unit=1,file={env}", "-kernel", os.path.abspath(img), *extra]
        return qemu(args, **kw)
    finally:
        shutil.rmtree(work, ignore_errors=True)
