#!/usr/bin/python3
"""Lists the DLLs that a 64-bit Windows program or library loads by name.

    read-windows-imports.py FILE

Prints one line per DLL, "import NAME" for the import table and
"delay-load NAME" for DLLs loaded on the first call into them, and exits 0.
Exits 2, saying why on standard error, when FILE is not an x86-64 PE32+
program or library.

Delay-loaded DLLs are found two ways: the delay-import directory, which
Microsoft's and LLVM's linkers fill, and the descriptors themselves, which
GNU ld links in from a dlltool delay library without naming them in the
directory (the helper that loads them finds them through its own symbols).
"""

import re
import string
import struct
import sys

import pefile

MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
EXECUTABLE_IMAGE = 0x0002
DELAY_DESCRIPTOR = struct.Struct("<8I")
RVA_BASED = 1
NAME_CHARS = set((string.ascii_letters + string.digits + "._- ").encode())


def refuse(path, why):
    print(f"{path}: not a 64-bit Windows program or library: {why}", file=sys.stderr)
    sys.exit(2)


def dll_name_at(pe, rva):
    """The DLL name at RVA, or None when no plausible one lies there."""
    try:
        raw = pe.get_string_at_rva(rva, max_length=256)
    except pefile.PEFormatError:
        return None
    if not raw or len(raw) >= 256 or not set(raw) <= NAME_CHARS:
        return None
    if not raw.lower().endswith(b".dll"):
        return None
    return raw.decode()


def scanned_delay_loads(pe):
    """Delay-import descriptors wherever they lie in the image's sections."""
    image_size = pe.OPTIONAL_HEADER.SizeOfImage

    def inside(rva):
        return 0 < rva < image_size and pe.get_section_by_rva(rva) is not None

    names = []
    for section in pe.sections:
        data = section.get_data()
        for match in re.finditer(rb"\x01\x00\x00\x00", data):
            offset = match.start()
            if offset % 4 or offset + DELAY_DESCRIPTOR.size > len(data):
                continue
            attributes, name, handle, iat, int_, _, _, _ = DELAY_DESCRIPTOR.unpack_from(data, offset)
            if attributes != RVA_BASED or not all(inside(rva) for rva in (name, handle, iat, int_)):
                continue
            dll = dll_name_at(pe, name)
            if dll is not None:
                names.append(dll)
    return names


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        sys.exit(64)
    path = sys.argv[1]
    try:
        pe = pefile.PE(path, fast_load=True)
    except OSError as error:
        refuse(path, error.strerror)
    except pefile.PEFormatError as error:
        refuse(path, error.value)
    if pe.FILE_HEADER.Machine != MACHINE_AMD64:
        refuse(path, f"machine 0x{pe.FILE_HEADER.Machine:04x}, not x86-64 (0x8664)")
    if pe.OPTIONAL_HEADER.Magic != PE32_PLUS:
        refuse(path, f"optional header 0x{pe.OPTIONAL_HEADER.Magic:03x}, not PE32+ (0x20b)")
    if not pe.FILE_HEADER.Characteristics & EXECUTABLE_IMAGE:
        refuse(path, "not marked as an executable image")

    pe.parse_data_directories(
        directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
        ]
    )
    imports = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    delay_loads = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    delay_loads += scanned_delay_loads(pe)
    for kind, names in (("import", imports), ("delay-load", delay_loads)):
        for name in dict.fromkeys(names):
            print(kind, name)


if __name__ == "__main__":
    main()
