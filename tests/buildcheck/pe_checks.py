"""What Windows asks of an image it is to trust, checked with pefile on any of Tarn's images:
launcher.exe, installer.dll, a package and an uninstall.exe (the last two are launcher images
with an overlay). Each function returns a list of (passed, message) pairs; the build checks
and the Wine test of uninstall.exe print them the same way.

    flags        dynamic base with relocations kept, DEP, no SE handlers, never bound;
                 executables also terminal-server aware
    relocations  a base relocation table of well-formed blocks whose every entry is a 32-bit
                 address inside the image
    imports      descriptors outside every executable section; each with a lookup table and
                 an address table that name the same functions
    exports      every exported address inside an executable section
    checksum     the optional header's checksum equals the one computed over the whole file
    layout       sections in address order without overlap, aligned as the header says, the
                 section table inside the headers, SizeOfImage and SizeOfInitializedData
                 matching the sections, the resource directory inside one section (a package
                 whose resources tarnpkg moved into a section of their own included)
    manifest     resource 24/1 parsed as XML: the execution level and the supported systems
"""
import xml.etree.ElementTree as ElementTree

import pefile

CHARACTERISTICS = pefile.IMAGE_CHARACTERISTICS
DLL_CHARACTERISTICS = pefile.DLL_CHARACTERISTICS
EXECUTE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
HIGHLOW = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
ABSOLUTE = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
MANIFEST_ID = 1   # the process's own manifest (CREATEPROCESS_MANIFEST_RESOURCE_ID)

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
# The supportedOS identifiers from Windows Vista to Windows 11 (which shares Windows 10's).
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}

# Every image: DEP, no SE handlers, never bound, movable.
IMAGE_FLAGS = ("IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "IMAGE_DLLCHARACTERISTICS_NO_SEH",
               "IMAGE_DLLCHARACTERISTICS_NO_BIND", "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE")
EXECUTABLE_FLAGS = IMAGE_FLAGS + ("IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE",)


def load(path):
    """The image with every directory parsed."""
    return pefile.PE(path)


def flags(pe):
    dll = pe.FILE_HEADER.Characteristics & CHARACTERISTICS["IMAGE_FILE_DLL"]
    wanted = IMAGE_FLAGS if dll else EXECUTABLE_FLAGS
    have = pe.OPTIONAL_HEADER.DllCharacteristics
    missing = [name for name in wanted if not have & DLL_CHARACTERISTICS[name]]
    stripped = pe.FILE_HEADER.Characteristics & CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
    return [(not missing, f"dll characteristics {have:#x} set {', '.join(n[25:] for n in wanted)}"
                          f"; missing: {missing}"),
            (not stripped, "not marked relocations-stripped")]


def relocations(pe):
    base, size = pe.OPTIONAL_HEADER.ImageBase, pe.OPTIONAL_HEADER.SizeOfImage
    blocks = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
    count, bad = 0, []
    for block in blocks:
        for entry in block.entries:
            if entry.type == ABSOLUTE:
                continue
            target = pe.get_dword_at_rva(entry.rva)
            if entry.type != HIGHLOW or target is None or not base <= target < base + size:
                bad.append(hex(entry.rva))
            count += 1
    return [(count > 0 and not bad,
             f"base relocations: {count} in {len(blocks)} blocks, each a 32-bit address inside "
             f"the image; wrong: {bad[:5]}")]


def executable(pe, rva):
    section = pe.get_section_by_rva(rva)
    return section is not None and bool(section.Characteristics & EXECUTE)


def imports(pe):
    results = []
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    results.append((directory.Size and not executable(pe, directory.VirtualAddress),
                    f"import descriptors at {directory.VirtualAddress:#x}, outside the code"))
    for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        lookup = d.struct.OriginalFirstThunk
        same = lookup and [t.AddressOfData for t in pe.get_import_table(lookup)] == \
            [t.AddressOfData for t in pe.get_import_table(d.struct.FirstThunk)]
        results.append((bool(same), f"{d.dll.decode()}: lookup table at {lookup:#x} names the "
                                    f"same {len(d.imports)} functions as the address table"))
    return results


def exports(pe):
    table = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    symbols = table.symbols if table else []
    stray = [s.name.decode() for s in symbols if not executable(pe, s.address)]
    return [(symbols and not stray, f"{len(symbols)} exports, each inside the code; "
                                    f"elsewhere: {stray}")]


def checksum(pe):
    stored, computed = pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()
    return [(stored == computed, f"checksum {stored:#x}, computed over the file {computed:#x}")]


def layout(pe):
    header = pe.OPTIONAL_HEADER
    file_align, section_align = header.FileAlignment, header.SectionAlignment
    wrong, end, initialised = [], 0, 0
    table_end = pe.sections[-1].get_file_offset() + 40 if pe.sections else 0
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode(errors="replace")
        if s.VirtualAddress < end or s.VirtualAddress % section_align:
            wrong.append(f"{name} at {s.VirtualAddress:#x}")
        if s.PointerToRawData % file_align or s.SizeOfRawData % file_align:
            wrong.append(f"{name}'s raw data {s.PointerToRawData:#x}+{s.SizeOfRawData:#x}")
        end = s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)
        if s.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_INITIALIZED_DATA"]:
            initialised += s.SizeOfRawData
    aligned_end = (end + section_align - 1) // section_align * section_align
    resources = header.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    holder = pe.get_section_by_rva(resources.VirtualAddress) if resources.Size else None
    inside = not resources.Size or (holder is not None and resources.VirtualAddress +
                                    resources.Size <= holder.VirtualAddress +
                                    holder.Misc_VirtualSize)
    return [(not wrong, f"{len(pe.sections)} sections in order and aligned; wrong: {wrong}"),
            (table_end <= header.SizeOfHeaders,
             f"section table ends at {table_end:#x}, inside the {header.SizeOfHeaders:#x} "
             f"bytes of headers"),
            (header.SizeOfImage == aligned_end,
             f"SizeOfImage {header.SizeOfImage:#x}, sections end at {aligned_end:#x}"),
            (header.SizeOfInitializedData == initialised,
             f"SizeOfInitializedData {header.SizeOfInitializedData}, the sections' "
             f"{initialised}"),
            (inside, f"resource directory {resources.VirtualAddress:#x}+{resources.Size:#x} "
                     f"inside one section")]


def manifest_text(pe):
    """The bytes of resource 24/1 (any language), or None."""
    for kind in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id == MANIFEST_ID:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def manifest(pe, level):
    """The manifest asks for LEVEL, without UI access, in the trustInfo of the asm.v3
    namespace, and names every system from Vista to Windows 11."""
    text = manifest_text(pe)
    if text is None:
        return [(False, "manifest resource 24/1 present")]
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as e:
        return [(False, f"manifest parses as XML: {e}")]
    request = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                        f"{ASM_V3}requestedExecutionLevel")
    found = None if request is None else (request.get("level"), request.get("uiAccess"))
    systems = {e.get("Id") for e in root.findall(
        f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")}
    return [(found == (level, "false"), f"manifest: requestedExecutionLevel {found}, "
                                        f"wanted ({level!r}, 'false')"),
            (systems == set(SUPPORTED_OS),
             f"manifest: supportedOS {sorted(SUPPORTED_OS[s] for s in systems & set(SUPPORTED_OS))}"
             f", unknown {sorted(systems - set(SUPPORTED_OS))}")]


def hardened(pe, level=None):
    """Every check above for one image; LEVEL None: an image without a manifest (a DLL)."""
    results = (flags(pe) + relocations(pe) + imports(pe) + exports(pe) + checksum(pe) +
               layout(pe))
    return results + (manifest(pe, level) if level else [])
