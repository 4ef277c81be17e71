#!/usr/bin/python3
"""Reads back what a Windows executable shows of itself: the link time in
its PE header, the strings and numbers of its version resource, the sizes of
its icon's images (as the group lists them and as each image really is) and
its application manifest. Prints one "key: value" line each, the manifest
last, whole:

    pe_time: 0
    fixed_file_version: 1.0.0.0
    string ProductName: Ribbonwright
    icon: 16x16 32bpp png 16x16
    manifest:
    <?xml ...

With --check-manifest VERSION it checks the manifest instead (the one it
must have): Windows 7, 8, 8.1 and 10/11 declared, run as the invoker,
long paths, and VERSION.0 as the assembly's version; it says what differs
and fails otherwise.

Only the standard library: it runs wherever the tests run.
"""
import struct
import sys
import xml.etree.ElementTree as tree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        _, sections, self.time, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        """The file offset of an address in the loaded image."""
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def resources(self):
        """{(type, name, language): bytes} for every resource whose type and name are numbers."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def walk(directory, path):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                key = path + (None if name & 0x80000000 else name,)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size, _, _ = struct.unpack_from("<IIII", self.data, base + target)
                    start = self.offset(rva)
                    found[key] = self.data[start:start + size]

        walk(0, ())
        return found


def version_block(data, at=0):
    """One block of a version resource: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_start = at + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < end:
        block = version_block(data, child)
        children.append(block)
        child = (block[3] + 3) & ~3
    return key, value, children, end


def version_lines(data):
    key, value, children, _ = version_block(data)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"the version resource starts with {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value)
    if signature != 0xFEEF04BD:
        raise ValueError("the version resource has no VS_FIXEDFILEINFO")
    dotted = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    lines = [f"fixed_file_version: {dotted(file_ms, file_ls)}",
             f"fixed_product_version: {dotted(product_ms, product_ls)}"]
    for block_key, _, tables, _ in children:
        if block_key == "StringFileInfo":
            for table_key, _, strings, _ in tables:
                lines.append(f"string_table: {table_key}")
                for name, text, _, _ in strings:
                    lines.append(f"string {name}: {text.decode('utf-16-le').rstrip(chr(0))}")
        elif block_key == "VarFileInfo":
            for name, value, _, _ in tables:
                pairs = struct.unpack_from(f"<{len(value) // 2}H", value)
                lines.append(f"var {name}: " + " ".join(f"{v:#06x}" for v in pairs))
    return lines


def icon_lines(resources):
    """Each image of each icon group: the size the group says, and the size
    of the image itself (read from its PNG or bitmap header)."""
    lines = []
    icons = {name: data for (kind, name, _), data in resources.items() if kind == RT_ICON}
    for (kind, group, _), data in sorted(resources.items(), key=lambda item: str(item[0])):
        if kind != RT_GROUP_ICON:
            continue
        _, _, count = struct.unpack_from("<HHH", data)
        for i in range(count):
            width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            image = icons.get(icon_id)
            if image is None or len(image) != size:
                raise ValueError(f"icon group {group} lists image {icon_id}, which is missing or of another size")
            if image[:8] == b"\x89PNG\r\n\x1a\n":
                real_w, real_h = struct.unpack_from(">II", image, 16)
                form = "png"
            else:
                real_w, real_h = struct.unpack_from("<ii", image, 4)
                real_h //= 2  # the colour rows and then the mask's
                form = "bmp"
            lines.append(f"icon: {width or 256}x{height or 256} {bits}bpp {form} {real_w}x{real_h}")
    return lines


ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
# The supportedOS ids of Windows 7, 8, 8.1 and 10/11.
SUPPORTED_SYSTEMS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                     "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}


def manifest_problems(text, version):
    """What differs in the manifest TEXT from the one the program must carry."""
    root = tree.fromstring(text)
    problems = []
    systems = {e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")}
    if systems != SUPPORTED_SYSTEMS:
        problems.append(f"supportedOS {sorted(systems)}")
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != [("asInvoker", "false")]:
        problems.append(f"requestedExecutionLevel {levels}")
    paths = [e.text for e in root.iter(WINDOWS_SETTINGS + "longPathAware")]
    if paths != ["true"]:
        problems.append(f"longPathAware {paths}")
    identity = root.find(ASM_V1 + "assemblyIdentity")
    found = None if identity is None else identity.get("version")
    if found != version + ".0":
        problems.append(f"assemblyIdentity version {found}")
    return problems


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "--check-manifest":
        version, program = args[1:]
    elif len(args) == 1:
        version, program = None, args[0]
    else:
        sys.exit("usage: pe_resources.py [--check-manifest VERSION] PROGRAM.exe")
    with open(program, "rb") as file:
        pe = Pe(file.read())
    resources = pe.resources()
    manifests = [data for (kind, _, _), data in resources.items() if kind == RT_MANIFEST]
    if version is not None:
        if len(manifests) != 1:
            sys.exit(f"{len(manifests)} manifests")
        problems = manifest_problems(manifests[0].decode("utf-8"), version)
        if problems:
            sys.exit("\n".join(problems))
        return
    lines = [f"pe_time: {pe.time}"]
    for (kind, _, _), data in sorted(resources.items(), key=lambda item: str(item[0])):
        if kind == RT_VERSION:
            lines += version_lines(data)
    lines += icon_lines(resources)
    lines.append(f"manifests: {len(manifests)}")
    print("\n".join(lines))
    for data in manifests:
        print("manifest:")
        print(data.decode("utf-8"))


if __name__ == "__main__":
    main()
