#!/usr/bin/env python3
"""Reads talvenor.exe's resources and headers as Windows would, instead of trusting the build:
the manifest (per-monitor DPI awareness v2, common controls 6, the caller's rights), the version
resource, the application icon, and the windowed (GUI) subsystem.

    executable_resources_test.py EXE OBJDUMP VERSION
"""
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def resource(exe, kind, name):
    result = subprocess.run(["wrestool", "--extract", "--raw", f"--type={kind}", f"--name={name}", exe],
                            capture_output=True, check=True)
    return result.stdout


def check_manifest(exe):
    # Windows reads the process's manifest from resource 1 of type RT_MANIFEST.
    text = resource(exe, RT_MANIFEST, 1)
    check(bool(text), "a manifest is embedded as resource 1 of type RT_MANIFEST")
    if not text:
        return
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        check(False, f"the manifest is well-formed XML ({error})")
        return
    check(root.tag == ASM_V1 + "assembly" and root.get("manifestVersion") == "1.0", "the manifest is an assembly manifest 1.0")
    settings = f"{ASM_V3}application/{ASM_V3}windowsSettings/"
    awareness = root.find(settings + SETTINGS_2016 + "dpiAwareness")
    check(awareness is not None and awareness.text.strip() == "PerMonitorV2", "dpiAwareness is PerMonitorV2")
    # Windows before 10 version 1607 reads only the older element.
    aware = root.find(settings + SETTINGS_2005 + "dpiAware")
    check(aware is not None and aware.text.strip() == "true/pm", "dpiAware is true/pm")
    controls = [identity for identity in root.iter(ASM_V1 + "assemblyIdentity")
                if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
          and controls[0].get("publicKeyToken") == "6595b64144ccf1df" and controls[0].get("type") == "win32",
          "common controls 6.0.0.0 are a dependency")
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false",
          "it runs asInvoker, without UI access")


def version_node(data, offset):
    """One node of a VS_VERSIONINFO tree: (key, value, children); a text value as str."""
    length, value_length, is_text = struct.unpack_from("<3H", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if is_text:
        value = data[position:position + 2 * value_length].decode("utf-16-le").rstrip("\0")
        position += 2 * value_length
    else:
        value = data[position:position + value_length]
        position += value_length
    children = []
    position = (position + 3) & ~3
    while position < end:
        child = version_node(data, position)
        children.append(child[:3])
        position = (child[3] + 3) & ~3
    return key, value, children, end


def check_version(exe, version):
    data = resource(exe, RT_VERSION, 1)
    check(bool(data), "a version resource is embedded")
    if not data:
        return
    key, fixed, blocks, _ = version_node(data, 0)
    check(key == "VS_VERSION_INFO" and struct.unpack_from("<I", fixed)[0] == 0xFEEF04BD,
          "the version resource starts with a VS_FIXEDFILEINFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)
    major, minor, patch = (int(part) for part in version.split("."))
    expected = ((major << 16) | minor, patch << 16)
    check((file_ms, file_ls) == expected and (product_ms, product_ls) == expected,
          f"the file and product versions are {version}.0")
    tables = [table for name, _, children in blocks if name == "StringFileInfo" for table in children]
    strings = {name: value for table in tables for name, value, _ in table[2]}
    for name, value in (("ProductName", "Talvenor"), ("FileDescription", "Talvenor trading client"),
                        ("FileVersion", version), ("ProductVersion", version),
                        ("OriginalFilename", "talvenor.exe"), ("CompanyName", "The Talvenor developers")):
        check(strings.get(name) == value, f"{name} is {value!r}")


def check_icon(exe):
    # Qt gives its windows the executable's icon named IDI_ICON1; the shell takes the first group.
    group = resource(exe, RT_GROUP_ICON, "IDI_ICON1")
    check(len(group) >= 6, "the icon group IDI_ICON1 is embedded")
    if len(group) < 6:
        return
    _, kind, count = struct.unpack_from("<3H", group)
    sizes = set()
    for entry in range(count):
        width, height, _, _, _, _, _, icon_id = struct.unpack_from("<4B2HIH", group, 6 + 14 * entry)
        check(bool(resource(exe, RT_ICON, icon_id)), f"icon image {icon_id} is embedded")
        sizes.add(width or 256)
    check(kind == 1 and sizes >= {32, 48, 256}, f"the icon has 32, 48 and 256 pixel images (has {sorted(sizes)})")


def check_subsystem(exe, objdump):
    headers = subprocess.run([objdump, "--private-headers", exe], capture_output=True, text=True, check=True).stdout
    subsystem = re.search(r"^Subsystem\s+(\S+)", headers, re.MULTILINE)
    check(subsystem is not None and int(subsystem.group(1), 16) == 2, "it is a windowed program (GUI subsystem, no console)")


def main(exe, objdump, version):
    check_manifest(exe)
    check_version(exe, version)
    check_icon(exe)
    check_subsystem(exe, objdump)
    if failures:
        sys.exit(f"{len(failures)} checks failed")
    print("PASS")


if __name__ == "__main__":
    main(*sys.argv[1:])
