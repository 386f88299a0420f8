"""QEMU's instruction log, read back: which instructions QEMU translated,
which blocks of them ran in which order, and (with -d cpu) the registers at
the start of each run. QEMU models no caches, so this is how the QEMU cases
prove what a cache routine was given and which addresses it worked on.

Blocks come from in_asm, runs from exec; nochain makes every run of a block
show, so that runs can be counted. The readers take the log as lines (a
text's splitlines() or an open file, for logs too large to hold)."""
import contextlib
import os
import tempfile

import qemu_boot as q


@contextlib.contextmanager
def logged(items):
    """QEMU arguments that log items (-d) to a file of its own: yields
    (arguments, the log's path) and removes the log afterwards."""
    fd, log = tempfile.mkstemp(prefix="qemu-log.")
    os.close(fd)
    try:
        yield ["-d", items, "-D", log], log
    finally:
        os.unlink(log)


def run_logged(args, items, **kw):
    """Runs QEMU with -d items into a log; returns (Boot, log text)."""
    with logged(items) as (extra, log):
        b = q.qemu([*args, *extra], **kw)
        with open(log, errors="replace") as f:
            return b, f.read()


def translated_blocks(lines):
    """{block start: [instruction addresses]} from an in_asm log."""
    return {b[0][0]: [a for a, _ in b] for kind, b in _entries(lines) if kind == "block"}


def block_runs(lines):
    """Every run of a block, in order, from an in_asm,exec,nochain log:
    yields (pc, [(address, instruction word)], registers). registers maps
    0-15 and "psr" to their values at the start of the run when the log has
    -d cpu as well; it is empty otherwise."""
    blocks, run = {}, None
    for kind, value in _entries(lines):
        if kind == "block":
            blocks[value[0][0]] = value
        elif kind == "run":
            if run:
                yield run
            run = (value, blocks.get(value, []), {})
        elif run:
            for field in value.split():
                name, equals, number = field.partition("=")
                if equals:
                    run[2]["psr" if name == "PSR" else int(name[1:])] = int(number, 16)
    if run:
        yield run


def executions(lines, addresses, mark):
    """Counts, per piece of the run between two executions of mark, how often
    each of addresses ran: [{address: count}]."""
    pieces = [{}]
    for pc, block, _ in block_runs(lines):
        if pc == mark:
            pieces.append({})
        for a, _ in block:
            if a in addresses:
                pieces[-1][a] = pieces[-1].get(a, 0) + 1
    return pieces


def _entries(lines):
    """The log's entries: ("block", [(address, word)]) per translated block,
    ("run", pc) per run, ("registers", line) per line of a register dump."""
    current = None
    for line in lines:
        if line.startswith("IN:"):
            current = []
        elif current is not None and line.startswith("0x"):
            address, word = line.split()[:2]
            current.append((int(address.rstrip(":"), 16), int(word, 16)))
        else:
            if current:
                yield "block", current
            current = None
            if line.startswith("Trace "):
                yield "run", int(line.split("[")[1].split("/")[1], 16)
            elif "=" in line[:4]:  # R00=... and PSR=...
                yield "registers", line
    if current:
        yield "block", current
