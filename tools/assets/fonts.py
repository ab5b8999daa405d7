#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the bundled fonts into app/assets/fonts/.

* "Pixelated Sans Serif" (regular, bold): Pixelify Sans (SIL OFL 1.1) from the npm package
  @fontsource/pixelify-sans; its latin, latin-ext and cyrillic pieces are merged into one TrueType
  file per weight and the family is renamed.
* "Tolvan Sans" (Verdana stand-in) and "Tolvan Sans Narrow" (Tahoma stand-in): DejaVu Sans and
  DejaVu Sans Condensed from Debian's fonts-dejavu-core / fonts-dejavu-extra.
* "Tolvan Humanist" (Trebuchet stand-in): Open Sans from Debian's fonts-open-sans.

The Debian faces are subset to the European scripts and common symbols to keep the binary small;
Qt falls back to system fonts for anything else. Renaming keeps our copies apart from any
system-installed original, so the app's look does not depend on the machine.

Usage: fonts.py OUT_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from fontTools import subset
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

PIXELIFY_PACKAGE = "@fontsource/pixelify-sans@5.3.0"

UNICODES = (
    list(range(0x20, 0x7F)) + list(range(0xA0, 0x250)) + list(range(0x370, 0x400))
    + list(range(0x400, 0x530)) + list(range(0x2000, 0x2070)) + list(range(0x20A0, 0x20C0))
    + list(range(0x2100, 0x2200)) + list(range(0x2190, 0x2200)) + list(range(0x2200, 0x2300))
    + list(range(0x2500, 0x2600)) + list(range(0x25A0, 0x2600)) + list(range(0x2600, 0x2700))
    + list(range(0x2700, 0x27C0))
)


def rename(font, family, style):
    """Sets every name record that identifies the face to family/style."""
    full = family if style == "Regular" else f"{family} {style}"
    ps = (family + "-" + style).replace(" ", "")
    names = font["name"]
    for rec in list(names.names):
        if rec.nameID in (16, 17, 21, 22):
            names.removeNames(nameID=rec.nameID)
    for pid, eid, lid in ((3, 1, 0x409), (1, 0, 0)):
        names.setName(family, 1, pid, eid, lid)
        names.setName(style, 2, pid, eid, lid)
        names.setName(f"{full}; Tolvan build", 3, pid, eid, lid)
        names.setName(full, 4, pid, eid, lid)
        names.setName(ps, 6, pid, eid, lid)
    bold = style == "Bold"
    font["OS/2"].usWeightClass = 700 if bold else 400
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0b1100001) | (0b100000 if bold else 0b1000000)
    font["head"].macStyle = 1 if bold else 0


def subset_font(font, unicodes):
    opts = subset.Options()
    opts.name_IDs = ["*"]
    opts.name_languages = ["*"]
    opts.layout_features = ["*"]
    opts.notdef_outline = True
    opts.hinting = True
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=unicodes)
    sub.subset(font)


def pixelify(out_dir):
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["npm", "pack", "--silent", PIXELIFY_PACKAGE], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL)
        tgz = glob.glob(os.path.join(tmp, "*.tgz"))[0]
        subprocess.run(["tar", "xzf", tgz, "-C", tmp], check=True)
        files = os.path.join(tmp, "package", "files")
        for weight, style, fname in (("400", "Regular", "PixelatedSansSerif-Regular.ttf"),
                                     ("700", "Bold", "PixelatedSansSerif-Bold.ttf")):
            parts = []
            for piece in ("latin", "latin-ext", "cyrillic"):
                src = os.path.join(files, f"pixelify-sans-{piece}-{weight}-normal.woff2")
                f = TTFont(src, recalcTimestamp=False)
                f.flavor = None
                dst = os.path.join(tmp, f"{piece}-{weight}.ttf")
                f.save(dst)
                parts.append(dst)
            merged = Merger().merge(parts)
            merged.recalcTimestamp = False
            stamp = TTFont(parts[0])["head"]
            merged["head"].created, merged["head"].modified = stamp.created, stamp.modified
            rename(merged, "Pixelated Sans Serif", style)
            merged.save(os.path.join(out_dir, fname))
        shutil.copy(os.path.join(tmp, "package", "LICENSE"),
                    os.path.join(out_dir, "LICENSE-PixelatedSansSerif-OFL.txt"))


DEBIAN_FACES = [
    ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Tolvan Sans", "Regular", "TolvanSans-Regular.ttf"),
    ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "Tolvan Sans", "Bold", "TolvanSans-Bold.ttf"),
    ("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf", "Tolvan Sans Narrow", "Regular",
     "TolvanSansNarrow-Regular.ttf"),
    ("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf", "Tolvan Sans Narrow", "Bold",
     "TolvanSansNarrow-Bold.ttf"),
    ("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf", "Tolvan Humanist", "Regular",
     "TolvanHumanist-Regular.ttf"),
    ("/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf", "Tolvan Humanist", "Bold",
     "TolvanHumanist-Bold.ttf"),
]

LICENCE_FILES = [
    ("/usr/share/doc/fonts-dejavu-core/copyright", "LICENSE-TolvanSans-DejaVu.txt"),
    ("/usr/share/doc/fonts-open-sans/copyright", "LICENSE-TolvanHumanist-OpenSans.txt"),
]


def debian_faces(out_dir):
    for src, family, style, fname in DEBIAN_FACES:
        f = TTFont(src, recalcTimestamp=False)
        subset_font(f, UNICODES)
        rename(f, family, style)
        f.save(os.path.join(out_dir, fname))
    for src, fname in LICENCE_FILES:
        shutil.copy(src, os.path.join(out_dir, fname))
    # Open Sans' copyright file points at the shared licence text; carry it in full.
    with open(os.path.join(out_dir, "LICENSE-TolvanHumanist-OpenSans.txt"), "a") as out, \
            open("/usr/share/common-licenses/Apache-2.0") as apache:
        out.write("\n\n" + apache.read())


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    pixelify(out_dir)
    debian_faces(out_dir)


if __name__ == "__main__":
    main()
