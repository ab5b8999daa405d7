#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Renders every asset under app/assets into one PNG for review.

Pictures are shown at their natural size (large ones scaled down), animated GIFs with all their
frames, sounds as waveforms with their length, fonts as a line of sample text.

Usage: contact_sheet.py ASSETS_DIR OUT.png [SUBFOLDER...]
"""
import io
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
from PIL import Image, ImageDraw, ImageFont, ImageSequence

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
CELL_W, CELL_H = 250, 190
BOX = 150
COLS = 8


def checker(w, h, s=8):
    img = Image.new("RGB", (w, h), "#FFFFFF")
    d = ImageDraw.Draw(img)
    for y in range(0, h, s):
        for x in range(0, w, s):
            if (x // s + y // s) % 2:
                d.rectangle([x, y, x + s - 1, y + s - 1], fill="#E4E8F0")
    return img


def fit(img, box):
    w, h = img.size
    k = min(1.0, box / w, box / h)
    if w <= box / 2 and h <= box / 2:
        k = min(box / 2 / w, box / 2 / h, 2.0) if max(w, h) < 40 else 1.0
    return img.resize((max(1, int(w * k)), max(1, int(h * k))), Image.LANCZOS)


def picture_cell(path):
    img = Image.open(path)
    frames = [f.convert("RGBA") for f in ImageSequence.Iterator(img)]
    cell = Image.new("RGB", (CELL_W, CELL_H - 34), "#F4F6FB")
    bg = checker(BOX, BOX - 20)
    if len(frames) == 1:
        f = fit(frames[0], BOX - 24)
        bg.paste(f, ((BOX - f.width) // 2, (BOX - 20 - f.height) // 2), f)
        cell.paste(bg, ((CELL_W - BOX) // 2, 2))
        info = f"{img.size[0]}x{img.size[1]}"
    else:
        big = frames[0]
        cell.paste(bg, ((CELL_W - BOX) // 2, 2))
        b2 = big.resize((big.width * 2, big.height * 2), Image.NEAREST) if big.width <= 48 else big
        cell.paste(b2, ((CELL_W - b2.width) // 2, 6), b2)
        n = len(frames)
        step = min(26, (CELL_W - 8) // n)
        x0 = (CELL_W - step * n) // 2
        for i, f in enumerate(frames):
            s = f.resize((24, 24), Image.LANCZOS)
            cell.paste(s, (x0 + i * step, 6 + b2.height + 6), s)
        info = f"{img.size[0]}x{img.size[1]}, {n} frames"
    return cell, info


def mp3_cell(path):
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        subprocess.run(["mpg123", "-q", "-m", "-w", tmp.name, path], check=True)
        pcm = open(tmp.name, "rb").read()
    with wave.open(io.BytesIO(pcm)) as w:
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768
    cell = Image.new("RGB", (CELL_W, CELL_H - 34), "#F4F6FB")
    d = ImageDraw.Draw(cell)
    W, H, y0 = CELL_W - 20, 100, 20
    d.rectangle([10, y0, 10 + W, y0 + H], fill="#FFFFFF", outline="#B8C6EA")
    if len(data):
        chunks = np.array_split(np.abs(data), W)
        for x, c in enumerate(chunks):
            v = float(c.max()) if len(c) else 0
            d.line([(10 + x, y0 + H / 2 - v * H / 2), (10 + x, y0 + H / 2 + v * H / 2)], fill="#0066CC")
    dur = len(data) / rate
    peak = float(np.abs(data).max()) if len(data) else 0
    return cell, f"{dur:.2f} s, peak {peak:.2f}"


def font_cell(path):
    from fontTools.ttLib import TTFont
    tt = TTFont(path)
    fam = tt["name"].getDebugName(1)
    style = tt["name"].getDebugName(2)
    cell = Image.new("RGB", (CELL_W, CELL_H - 34), "#F4F6FB")
    d = ImageDraw.Draw(cell)
    for i, size in enumerate((11, 13, 16, 22)):
        f = ImageFont.truetype(path, size)
        d.text((8, 8 + i * 30), "Quib Messenger 123", font=f, fill="#31497C")
    return cell, f"{fam} {style}"


def main():
    root, out = sys.argv[1], sys.argv[2]
    only = sys.argv[3:]
    entries = []
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        for fn in sorted(files):
            rel = os.path.relpath(os.path.join(dirpath, fn), root)
            if only and not any(rel.startswith(o) for o in only):
                continue
            ext = fn.rsplit(".", 1)[-1].lower()
            if ext in ("png", "gif", "mp3", "ttf"):
                entries.append((rel, ext))
    entries.sort(key=lambda e: (e[0].count("/") > 0, e[0]))
    rows = (len(entries) + COLS - 1) // COLS
    sheet = Image.new("RGB", (COLS * CELL_W, rows * CELL_H + 40), "#DCE4F4")
    d = ImageDraw.Draw(sheet)
    d.text((10, 10), f"Tolvan Messenger assets: {len(entries)} files", font=ImageFont.truetype(FONT_BOLD, 18), fill="#0066CC")
    small = ImageFont.truetype(FONT, 10)
    for i, (rel, ext) in enumerate(entries):
        x, y = (i % COLS) * CELL_W, 40 + (i // COLS) * CELL_H
        path = os.path.join(root, rel)
        if ext in ("png", "gif"):
            cell, info = picture_cell(path)
        elif ext == "mp3":
            cell, info = mp3_cell(path)
        else:
            cell, info = font_cell(path)
        sheet.paste(cell, (x + 1, y + 1))
        d.text((x + 6, y + CELL_H - 32), "/" + rel, font=small, fill="#0A1A48")
        d.text((x + 6, y + CELL_H - 17), info, font=small, fill="#5A6A8A")
    sheet.save(out)
    print(out)


if __name__ == "__main__":
    main()
