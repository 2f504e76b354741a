#!/usr/bin/env python3
"""Writes tests/fixtures/symbolize/corrupt/: one bundle per fault shape the
symbolizer must survive, each made from a seed bundle of
tests/fuzz/corpus/symbolize/ (see tests/fuzz/symbolize_bundle.hpp) by
changing a few bytes of one section. Run from the repository root; the
output is committed, so the tests need no Python."""
import struct, sys, os

SEP = b"\n=KTLPART=\n"
SEEDS = "tests/fuzz/corpus/symbolize"
OUT = "tests/fixtures/symbolize/corrupt"

def parts(name):
    return open(os.path.join(SEEDS, name), "rb").read().split(SEP)

def section(elf, want):
    """(offset, size) of the section named `want` in a 64-bit LE ELF."""
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
    def hdr(i):
        return struct.unpack_from("<IIQQQQIIQQ", elf, shoff + i * shentsize)
    stroff = hdr(shstrndx)[4]
    for i in range(shnum):
        h = hdr(i)
        name = elf[stroff + h[0]:elf.index(b"\0", stroff + h[0])].decode()
        if name == want:
            return h[4], h[5]
    sys.exit("no section " + want)

def patch(buf, off, data):
    b = bytearray(buf)
    b[off:off + len(data)] = data
    return bytes(b)

def write(name, ps, why):
    open(os.path.join(OUT, name), "wb").write(SEP.join(ps))
    print(f"{name}: {why}")

def main():
    os.makedirs(OUT, exist_ok=True)
    # A unit length past the end of .debug_rnglists.
    p = parts("g5")
    off, _ = section(p[0], ".debug_rnglists")
    p[0] = patch(p[0], off, struct.pack("<I", 0x7ffffff0))
    write("rnglists_unit_length", p, "the range-list unit is longer than its section")
    # The same in a package's .debug_rnglists.dwo.
    p = parts("cdwp")
    off, _ = section(p[1], ".debug_rnglists.dwo")
    p[1] = patch(p[1], off, struct.pack("<I", 0xfffffff0))
    write("rnglists_dwo_unit_length", p, "a reserved unit length in a package's range lists")
    # A split-unit file of another build: its unit header is unreadable.
    p = parts("gsplit5")
    off, _ = section(p[3], ".debug_info.dwo")
    p[3] = patch(p[3], off + 4, struct.pack("<H", 0x7777))
    write("dwo_unreadable_unit", p, "a .dwo file whose only unit has an unknown version")
    # A DW_AT_sibling that names its own DIE (the namespace at 0x49 of g4).
    p = parts("g4")
    off, _ = section(p[0], ".debug_info")
    p[0] = patch(p[0], off + 0x51, struct.pack("<I", 0x49))
    write("sibling_self", p, "a sibling link back to its own DIE")

main()
