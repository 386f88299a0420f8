"""Just enough of 32-bit little-endian ELF to read sections, symbols and
relocations of the boot image's link (the ARM binutils' own output)."""
import struct

SHT_SYMTAB = 2
SHT_REL = 9
STT_FUNC = 2
SHN_ABS = 0xFFF1
SHF_ALLOC = 2

R_ARM_ABS32 = 2
R_ARM_REL32 = 3
R_ARM_GOTOFF32 = 24
R_ARM_BASE_PREL = 25
R_ARM_GOT_BREL = 26
R_ARM_GOT_PREL = 96
GOT_ENTRY_RELOCS = {R_ARM_GOT_BREL, R_ARM_GOT_PREL}


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        shoff, = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        self.sections = []
        for i in range(shnum):
            f = struct.unpack_from("<10I", d, shoff + i * shentsize)
            self.sections.append(dict(name_off=f[0], type=f[1], flags=f[2], addr=f[3], offset=f[4],
                                      size=f[5], link=f[6], info=f[7], entsize=f[9]))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._str(names["offset"] + s["name_off"])
        self.symbols = self._read_symbols()

    def _str(self, off):
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode()

    def _read_symbols(self):
        syms = []
        for s in self.sections:
            if s["type"] != SHT_SYMTAB:
                continue
            strtab = self.sections[s["link"]]
            for i in range(s["size"] // 16):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, s["offset"] + i * 16)
                syms.append(dict(name=self._str(strtab["offset"] + name), value=value, size=size,
                                 type=info & 0xF, bind=info >> 4, shndx=shndx))
        return syms

    def symbol(self, name):
        for s in self.symbols:
            if s["name"] == name:
                return s["value"]
        raise KeyError(name)

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        raise KeyError(name)

    def relocations(self):
        """(section name it applies to, address, type, symbol) for every REL
        entry that applies to memory the image loads (debug data left out)."""
        out = []
        for s in self.sections:
            if s["type"] != SHT_REL or not self.sections[s["info"]]["flags"] & SHF_ALLOC:
                continue
            target = self.sections[s["info"]]["name"]
            symtab = self.sections[s["link"]]
            strtab = self.sections[symtab["link"]]
            for i in range(s["size"] // 8):
                off, info = struct.unpack_from("<II", self.data, s["offset"] + i * 8)
                idx = info >> 8
                name, value, size, sinfo, _, shndx = struct.unpack_from("<IIIBBH", self.data, symtab["offset"] + idx * 16)
                out.append((target, off, info & 0xFF,
                            dict(name=self._str(strtab["offset"] + name), value=value, shndx=shndx)))
        return out

    def function_at(self, addr):
        for s in self.symbols:
            if s["type"] == STT_FUNC and s["value"] & ~1 <= addr < (s["value"] & ~1) + s["size"]:
                return s["name"]
        return None
