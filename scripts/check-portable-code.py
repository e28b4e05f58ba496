#!/usr/bin/env python3
"""Checks that a library built for a baseline without SSE2 (32-bit x86) uses SSE registers only
in functions that come from the files built for an instruction set (*_sse2.cpp, *_avx2.cpp).

usage: check-portable-code.py LIBRARY OBJECT_DIR [OBJDUMP [NM]]

A function is accepted when its disassembly in LIBRARY names no %xmm/%ymm register, or when
it is defined by an instruction-set object and is no global or weak symbol of any other object
(an inline function compiled into both kinds could otherwise be kept by the linker in its SSE2
form and be run by the portable routines).
"""
import os
import re
import subprocess
import sys

ISA_OBJECT = re.compile(r"_(sse2|avx2)\.cpp\.o(bj)?$")


def defined_symbols(nm, path, shared_only):
    """Code symbols of an object; with shared_only, only those the linker may merge across
    objects (global and weak), not the ones local to the object."""
    out = subprocess.run([nm, "--defined-only", path], capture_output=True, text=True, check=True)
    kinds = ("T", "W") if shared_only else ("t", "T", "W")
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in kinds:
            names.add(parts[2])
    return names


def vector_functions(objdump, library):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", library], capture_output=True,
                         text=True, check=True)
    found = set()
    current = None
    for line in out.stdout.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m and not m.group(1).startswith(".L"):
            # a section's own label (.gcc_except_table merged into .text) starts data, not code
            current = None if m.group(1).startswith(".") else m.group(1)
            continue
        if current and re.search(r"%[xy]mm\d", line):
            found.add(current)
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    library, objdir = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) > 3 else "objdump"
    nm = sys.argv[4] if len(sys.argv) > 4 else "nm"
    isa, portable = set(), set()
    objects = 0
    for root, _, files in os.walk(objdir):
        for f in files:
            if f.endswith((".o", ".obj")):
                objects += 1
                path = os.path.join(root, f)
                if ISA_OBJECT.search(f):
                    isa.update(defined_symbols(nm, path, False))
                else:
                    portable.update(defined_symbols(nm, path, True))
    if objects == 0:
        print(f"no objects under {objdir}")
        return 2
    vector = vector_functions(objdump, library)
    bad = sorted(fn for fn in vector
                 if fn.split("@")[0] not in isa or fn.split("@")[0] in portable)
    if bad:
        print("SSE registers outside the instruction-set files:")
        for fn in bad:
            print("  " + fn)
        return 1
    print(f"portable code checked: {objects} objects, {len(vector)} functions with SSE registers,"
          " all from the instruction-set files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
