#!/usr/bin/python3
"""The macOS bundle's pieces, checked on any build machine: the Info.plist that CMake generates
for the bundle and the .icns icon that the asset tools draw.

Usage: macos_bundle_test.py INFO_PLIST ICNS PROJECT_VERSION
"""
import plistlib
import struct
import sys

# The pixel size of each icon type a bundle icon carries.
ICNS_SIZES = {"icp4": 16, "icp5": 32, "icp6": 64, "ic07": 128, "ic08": 256, "ic09": 512, "ic10": 1024,
              "ic11": 32, "ic12": 64, "ic13": 256, "ic14": 512}


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def check_plist(path, version):
    with open(path, "rb") as f:
        info = plistlib.load(f)
    expected = {
        "CFBundleIdentifier": "com.halvern.tolvan-messenger",
        "CFBundleExecutable": "tolvan-messenger",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundleIconFile": "tolvan-messenger.icns",
    }
    for key, value in expected.items():
        if info.get(key) != value:
            fail(f"{key} is {info.get(key)!r}, not {value!r}")
    for key, word in (("NSMicrophoneUsageDescription", "microphone"), ("NSCameraUsageDescription", "camera")):
        text = info.get(key, "")
        if word not in text.lower():
            fail(f"{key} does not say what the {word} is for: {text!r}")
    if "@" in plistlib.dumps(info).decode():
        fail("an unreplaced @VARIABLE@ is left in the Info.plist")


def check_icns(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"icns" or struct.unpack(">I", data[4:8])[0] != len(data):
        fail("the .icns header does not hold the file's length")
    seen = set()
    offset = 8
    while offset < len(data):
        kind = data[offset:offset + 4].decode("ascii")
        length = struct.unpack(">I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + length]
        if length < 8 or offset + length > len(data):
            fail(f"entry {kind} runs past the end")
        if kind in ICNS_SIZES:
            if body[:8] != b"\x89PNG\r\n\x1a\n":
                fail(f"entry {kind} is not PNG data")
            w, h = struct.unpack(">II", body[16:24])
            if (w, h) != (ICNS_SIZES[kind], ICNS_SIZES[kind]):
                fail(f"entry {kind} is {w}x{h}, not {ICNS_SIZES[kind]} px")
            seen.add(kind)
        offset += length
    missing = set(ICNS_SIZES) - seen
    if missing:
        fail(f"the .icns lacks {sorted(missing)}")


def main():
    plist, icns, version = sys.argv[1:4]
    check_plist(plist, version)
    check_icns(icns)
    print("Info.plist and .icns hold what the bundle needs")


if __name__ == "__main__":
    main()
