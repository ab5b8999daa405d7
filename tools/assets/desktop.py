#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the application icon for the desktops: the hicolor theme's sizes (16 to 256 px) and
its scalable form for Linux, and the .icns file of the macOS bundle.

Each size is drawn at that size (not scaled down from the largest), so the small ones stay sharp.
The scalable icon is the same mark written as SVG shapes.

Usage: desktop.py OUT_DIR   (writes OUT_DIR/hicolor/... and OUT_DIR/tolvan-messenger.icns)
"""
import io
import os
import struct
import sys

from gfx import BRIGHT, TITLE_DARK, Pic
from icons import quib_mark

APP_ID = "com.halvern.tolvan-messenger"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# .icns entries: PNG data under the type of each pixel size (the @2x types repeat a size).
ICNS_TYPES = (("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512),
              ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256), ("ic14", 512))


def mark(size):
    """The mark filling a square of `size` pixels, with a margin of 1/64 of it."""
    p = Pic(size, size, ss=4 if size <= 64 else 2 if size <= 256 else 1)
    m = size / 64.0
    quib_mark(p, m, m, size - 2 * m)
    return p.result()


def png_bytes(img):
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=True)
    return buf.getvalue()


def bubble_path(x, y, w, h, tail):
    """An SVG path of the rounded speech bubble of icons.bubble_mask (ellipse plus tail)."""
    cx, cy, rx, ry = x + w / 2, y + h * 0.42, w / 2, h * 0.42
    if tail == "left":
        t = [(x + w * 0.22, y + h * 0.62), (x + w * 0.1, y + h), (x + w * 0.48, y + h * 0.78)]
    else:
        t = [(x + w * 0.78, y + h * 0.62), (x + w * 0.9, y + h), (x + w * 0.52, y + h * 0.78)]
    ellipse = (f"M{cx - rx:.2f},{cy:.2f} a{rx:.2f},{ry:.2f} 0 1,0 {2 * rx:.2f},0 "
               f"a{rx:.2f},{ry:.2f} 0 1,0 {-2 * rx:.2f},0 Z")
    tail_path = "M" + " L".join(f"{px:.2f},{py:.2f}" for px, py in t) + " Z"
    return ellipse + " " + tail_path


def svg():
    """The mark on a 48-unit grid, as icons.quib_mark draws it (without the unread badge)."""
    u = 1.0
    back = bubble_path(22 * u, 2 * u, 24 * u, 20 * u, "right")
    front = bubble_path(2 * u, 9 * u, 38 * u, 36 * u, "left")
    cx, cy = 21 * u, 24 * u
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <defs>
    <linearGradient id="orange" x1="0" y1="2" x2="0" y2="22" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#FFE0A0"/><stop offset="0.5" stop-color="#FF9A20"/>
      <stop offset="1" stop-color="#D05A00"/>
    </linearGradient>
    <linearGradient id="blue" x1="0" y1="9" x2="0" y2="42" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#8AD0FF"/><stop offset="0.45" stop-color="{BRIGHT}"/>
      <stop offset="1" stop-color="{TITLE_DARK}"/>
    </linearGradient>
    <linearGradient id="gloss" x1="0" y1="9" x2="0" y2="26" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#FFFFFF" stop-opacity="0.7"/>
      <stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/>
    </linearGradient>
  </defs>
  <path d="{back}" fill="url(#orange)" fill-rule="nonzero" stroke="#8A3A00" stroke-width="1"
        stroke-linejoin="round"/>
  <path d="{front}" fill="url(#blue)" fill-rule="nonzero" stroke="#00206A" stroke-width="1.2"
        stroke-linejoin="round"/>
  <ellipse cx="{cx - 6:.2f}" cy="{cy - 2:.2f}" rx="2.4" ry="3.3" fill="#FFFFFF"/>
  <ellipse cx="{cx + 6:.2f}" cy="{cy - 2:.2f}" rx="2.4" ry="3.3" fill="#FFFFFF"/>
  <path d="M{cx - 7.70:.2f},{cy + 3.75:.2f} A8.5,6.5 0 0,0 {cx + 7.70:.2f},{cy + 3.75:.2f}"
        fill="none" stroke="#FFFFFF" stroke-width="2.4" stroke-linecap="round"/>
  <ellipse cx="21" cy="17" rx="16" ry="7.5" fill="url(#gloss)"/>
</svg>
"""


def icns(images):
    """An .icns file holding `images` ({pixel size: PNG bytes}) under the types of ICNS_TYPES."""
    body = b""
    for kind, size in ICNS_TYPES:
        data = images[size]
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = sys.argv[1]
    for size in HICOLOR_SIZES:
        folder = os.path.join(out, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        mark(size).save(os.path.join(folder, APP_ID + ".png"), optimize=True)
    scalable = os.path.join(out, "hicolor", "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, APP_ID + ".svg"), "w", encoding="utf-8") as f:
        f.write(svg())
    images = {size: png_bytes(mark(size)) for size in sorted({s for _, s in ICNS_TYPES})}
    with open(os.path.join(out, "tolvan-messenger.icns"), "wb") as f:
        f.write(icns(images))


if __name__ == "__main__":
    main()
