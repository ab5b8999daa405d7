#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the app's pictures: logos, tool and toolbar icons, window edges, file icons, model
monograms and the application icon.

Icons are drawn at twice the size they are shown at (the screens scale them down), except the
window edge and toolbar band pieces, which tile at their natural size.

Usage: icons.py OUT_DIR
"""
import math
import os
import sys

from PIL import Image, ImageChops, ImageFilter

from gfx import (BLUE, BRIGHT, NAVY, PALE, TITLE_DARK, TITLE_MID, FONT_BOLD, FONT_BOLD_OBLIQUE,
                 FONT_SANS, Pic, arc_pts, bezier, heart_pts, mix, rgba, rotate_pts, save_png,
                 star_pts)

OUT = None


def out(rel, pic_or_img):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img = pic_or_img.result() if isinstance(pic_or_img, Pic) else pic_or_img
    save_png(img, path)


def blue_paint(p, y0, y1):
    return p.linear(0, y0, 0, y1, [(0, "#8AD0FF"), (0.45, BRIGHT), (1, TITLE_DARK)])


def green_paint(p, y0, y1):
    return p.linear(0, y0, 0, y1, [(0, "#B8F5A0"), (0.5, "#3CB84A"), (1, "#1A7A20")])


def orange_paint(p, y0, y1):
    return p.linear(0, y0, 0, y1, [(0, "#FFE0A0"), (0.5, "#FF9A20"), (1, "#D05A00")])


# -- brand --------------------------------------------------------------------------------------

def bubble_mask(p, x, y, w, h, tail="left"):
    """A rounded speech bubble in the box (x, y, w, h), its tail at the bottom."""
    m = p.m_ellipse(x + w / 2, y + h * 0.42, w / 2, h * 0.42)
    if tail == "left":
        tp = [(x + w * 0.22, y + h * 0.62), (x + w * 0.1, y + h), (x + w * 0.48, y + h * 0.78)]
    else:
        tp = [(x + w * 0.78, y + h * 0.62), (x + w * 0.9, y + h), (x + w * 0.52, y + h * 0.78)]
    return p.m_poly(tp, m=m)


def quib_mark(p, x, y, s, wink=False, badge=False):
    """The Quib mark: a glossy blue chat bubble with a friendly face, and a small orange bubble
    peeking out behind it. Drawn in the square (x, y, s)."""
    u = s / 48.0
    back = bubble_mask(p, x + 22 * u, y + 2 * u, 24 * u, 20 * u, tail="right")
    p.shape(back, orange_paint(p, y + 2 * u, y + 22 * u), outline="#8A3A00", ow=1.0 * u, gloss=True)
    front = bubble_mask(p, x + 2 * u, y + 9 * u, 38 * u, 36 * u)
    p.shape(front, blue_paint(p, y + 9 * u, y + 42 * u), outline="#00206A", ow=1.2 * u)
    cx, cy = x + 21 * u, y + 24 * u
    p.ellipse(cx - 6 * u, cy - 2 * u, 2.4 * u, 3.3 * u, "#FFFFFF")
    if wink:
        p.arc(cx + 6 * u, cy - 1.5 * u, 2.8 * u, 1.8 * u, 200, 340, 1.8 * u, "#FFFFFF")
    else:
        p.ellipse(cx + 6 * u, cy - 2 * u, 2.4 * u, 3.3 * u, "#FFFFFF")
    p.arc(cx, cy + 1 * u, 8.5 * u, 6.5 * u, 25, 155, 2.4 * u, "#FFFFFF")
    p.gloss(front, strength=0.7, height=0.45)
    if badge:
        bx, by, br = x + 38 * u, y + 38 * u, 9 * u
        p.ellipse(bx, by, br, paint=p.radial(bx - br * 0.3, by - br * 0.4, br * 1.6,
                                             [(0, "#FFB0A0"), (0.5, "#F02A20"), (1, "#A00800")]),
                  outline="#FFFFFF", ow=1.6 * u)
        p.gloss(p.m_ellipse(bx, by, br), strength=0.6)


def wordmark(p, x, y, size, colour_top="#2A8AF0", colour_bottom="#0A3AA8", text="tolvan"):
    m = p.m_text(x, y, text, size, FONT_BOLD_OBLIQUE, anchor="ls")
    p.shape(m, p.linear(0, y - size * 0.75, 0, y, [(0, colour_top), (1, colour_bottom)]),
            outline="#FFFFFF", ow=size * 0.06)
    p.fill(p.outline_mask(m, size * 0.06), rgba("#FFFFFF", 0))
    p.fill(m, p.linear(0, y - size * 0.75, 0, y, [(0, colour_top), (1, colour_bottom)]))
    p.gloss(m, strength=0.5, height=0.45)


def tolvan_logo(h):
    """Wordmark "tolvan" with the mark, h output pixels high (drawn at 2x)."""
    from PIL import ImageFont
    text_w = ImageFont.truetype(FONT_BOLD_OBLIQUE, int(h * 0.82 * 4)).getlength("tolvan") / 4
    w = int(math.ceil(h * 1.02 + text_w + h * 0.12))
    p = Pic(w, h, ss=4)
    quib_mark(p, 0, 0, h)
    wordmark(p, h * 1.02, h * 0.78, h * 0.82)
    return p


def draw_brand(out_dir):
    p = Pic(48, 48)
    quib_mark(p, 0, 0, 48)
    out("quib-logo.png", p)
    out("quib.png", p)
    out("tolvan-logo.png", tolvan_logo(72))

    # Dialog banner: 88 px high at the top right of the add-contact forms.
    w, h = 560, 176
    p = Pic(w, h, ss=2)
    band = p.m_rect(0, 0, w, h, r=16)
    p.fill(band, p.linear(0, 0, w, 0, [(0, rgba("#FFFFFF", 0)), (0.25, rgba(PALE, 160)), (1, BRIGHT)]))
    for i, (cx, cy, r) in enumerate(((470, 40, 90), (520, 150, 70), (380, 190, 80))):
        p.fill(p.m_ellipse(cx, cy, r), rgba("#FFFFFF", 40))
    p.gloss(band, strength=0.5, height=0.5)
    quib_mark(p, 380, 14, 148)
    wordmark(p, 50, 108, 70, text="tolvan")
    p.text(58, 146, "messenger", 30, NAVY, font=FONT_BOLD_OBLIQUE, anchor="ls")
    out("tolvan-banner.png", p)

    # Watermark behind lists: a soft monochrome bubble mark, shown at 256 px and 15 % opacity.
    p = Pic(512, 512, ss=2)
    back = bubble_mask(p, 236, 20, 256, 214, tail="right")
    front = bubble_mask(p, 20, 96, 405, 384)
    p.fill(p.outline_mask(back, 8), "#6A8AC8")
    p.fill(back, p.linear(0, 20, 0, 234, [(0, "#C8D8F0"), (1, "#8AA8DA")]))
    p.fill(p.outline_mask(front, 8), "#3A5AA0")
    p.fill(front, p.linear(0, 96, 0, 480, [(0, "#B8CCEE"), (1, "#5A7ABA")]))
    cx, cy = 224, 256
    p.ellipse(cx - 64, cy - 20, 26, 35, "#FFFFFF")
    p.ellipse(cx + 64, cy - 20, 26, 35, "#FFFFFF")
    p.arc(cx, cy + 10, 90, 70, 25, 155, 24, "#FFFFFF")
    p.gloss(front, strength=0.5, height=0.45)
    out("background-logo.png", p)

    # Chat window backdrop, 600 px wide in the bottom-right corner: pale swooshes and bubbles
    # that fade out towards the top left.
    w, h = 600, 400
    p = Pic(w, h, ss=2)
    for i, (a, col) in enumerate(((0.0, "#FFFFFF"), (0.5, "#DCE6F8"), (1.0, "#B8C6EA"))):
        pts = bezier((w * 0.05 + i * 60, h), (w * 0.45, h * 0.45 - i * 40), (w * 0.8, h * 0.6), (w, h * 0.15 + i * 60), n=60)
        m = p.m_poly(pts + [(w, h)])
        p.fill(m, rgba(col, 150))
    for cx, cy, r in ((470, 250, 70), (540, 150, 38), (395, 330, 32), (560, 340, 50)):
        m = p.m_ellipse(cx, cy, r)
        p.fill(m, p.radial(cx - r * 0.3, cy - r * 0.4, r * 1.6,
                           [(0, rgba("#FFFFFF", 150)), (1, rgba("#8AB0E8", 90))]))
        p.fill(ImageChops.subtract(p.outline_mask(m, 2), m), rgba("#FFFFFF", 170))
    img = p.result()
    import numpy as np
    a = np.asarray(img, dtype=np.float32).copy()
    ys, xs = np.mgrid[0:h, 0:w]
    fade = np.clip((xs / w) * 0.9 + (ys / h) * 0.6 - 0.35, 0, 1)
    a[..., 3] *= fade
    out("quib-background.png", Image.fromarray(a.astype(np.uint8), "RGBA"))


# -- icons ------------------------------------------------------------------------------------

def person_shape(p, x, y, s, paint_body, paint_head, edge):
    """A friendly bust: round head over rounded shoulders, in the square (x, y, s)."""
    u = s / 48.0
    body = p.m_ellipse(x + 24 * u, y + 50 * u, 19 * u, 20 * u)
    body = ImageChops.multiply(body, p.m_rect(x, y, x + s, y + 45 * u, r=0))
    p.shape(body, paint_body, outline=edge, ow=1.1 * u, gloss=True)
    head = p.m_ellipse(x + 24 * u, y + 17 * u, 11 * u)
    p.shape(head, paint_head, outline=edge, ow=1.1 * u, gloss=True)


def icon_person(p, x=0, y=0, s=48, green=False):
    u = s / 48.0
    paint = green_paint(p, y, y + s) if green else blue_paint(p, y + 4 * u, y + 45 * u)
    edge = "#1A5A10" if green else "#00206A"
    person_shape(p, x, y, s, paint, paint, edge)


def plus_badge(p, x, y, r, minus=False, colour="green"):
    paint = green_paint(p, y - r, y + r) if colour == "green" else p.linear(0, y - r, 0, y + r, [(0, "#FFB0A0"), (0.5, "#F02A20"), (1, "#A00800")])
    edge = "#1A5A10" if colour == "green" else "#700000"
    p.ellipse(x, y, r, paint=paint, outline=edge, ow=r * 0.1, gloss=True)
    t = r * 0.28
    p.rect(x - r * 0.6, y - t, x + r * 0.6, y + t, "#FFFFFF", r=t * 0.5)
    if not minus:
        p.rect(x - t, y - r * 0.6, x + t, y + r * 0.6, "#FFFFFF", r=t * 0.5)


def doc_shape(p, x, y, w, h, fold=None):
    fold = fold or w * 0.28
    pts = [(x, y), (x + w - fold, y), (x + w, y + fold), (x + w, y + h), (x, y + h)]
    m = p.m_poly(pts)
    p.shape(m, p.linear(x, y, x + w, y + h, [(0, "#FFFFFF"), (1, "#D8E2F4")]), outline="#4A5A80", ow=w * 0.025,
            shadow=True)
    p.poly([(x + w - fold, y), (x + w - fold, y + fold), (x + w, y + fold)],
           p.linear(x + w - fold, y, x + w, y + fold, [(0, "#F0F4FF"), (1, "#A8B8D8")]), outline="#4A5A80", ow=w * 0.02)
    return m


def mic_shape(p, cx, top, s, colour="blue"):
    u = s / 48.0
    head = p.m_rect(cx - 8 * u, top, cx + 8 * u, top + 26 * u, r=8 * u)
    paint = blue_paint(p, top, top + 26 * u) if colour == "blue" else p.linear(0, top, 0, top + 26 * u, [(0, "#FFB0A0"), (0.5, "#F02A20"), (1, "#A00800")])
    p.shape(head, paint, outline="#00206A" if colour == "blue" else "#700000", ow=1.1 * u, gloss=True)
    for i in range(3):
        yy = top + (8 + i * 5) * u
        p.line([(cx - 5 * u, yy), (cx + 5 * u, yy)], 1.0 * u, rgba("#FFFFFF", 120))
    p.arc(cx, top + 16 * u, 12 * u, 13 * u, 0, 180, 2.6 * u, "#5A6A8A")
    p.line([(cx, top + 29 * u), (cx, top + 38 * u)], 2.6 * u, "#5A6A8A")
    p.rect(cx - 8 * u, top + 37 * u, cx + 8 * u, top + 41 * u, "#5A6A8A", r=2 * u)


def speaker_shape(p, x, y, s, waves=2):
    u = s / 48.0
    pts = [(x + 5 * u, y + 17 * u), (x + 14 * u, y + 17 * u), (x + 25 * u, y + 7 * u), (x + 25 * u, y + 41 * u),
           (x + 14 * u, y + 31 * u), (x + 5 * u, y + 31 * u)]
    m = p.m_poly(pts)
    p.shape(m, p.linear(0, y + 7 * u, 0, y + 41 * u, [(0, "#C8D4EE"), (0.5, "#6A80B0"), (1, "#31497C")]),
            outline="#1A2A50", ow=1.2 * u, gloss=True)
    for i in range(waves):
        r = (9 + i * 7) * u
        p.arc(x + 26 * u, y + 24 * u, r, r, -45, 45, 2.8 * u, BLUE)


def webcam_shape(p, x, y, s):
    u = s / 48.0
    p.ellipse(x + 24 * u, y + 42 * u, 13 * u, 4 * u, p.linear(0, y + 38 * u, 0, y + 46 * u, [(0, "#C8D0E0"), (1, "#5A6A8A")]),
              outline="#2A3450", ow=1.0 * u)
    p.rect(x + 21 * u, y + 32 * u, x + 27 * u, y + 40 * u, "#7A88A8", outline="#2A3450", ow=0.8 * u)
    ball = p.m_ellipse(x + 24 * u, y + 19 * u, 17 * u)
    p.shape(ball, p.radial(x + 18 * u, y + 11 * u, 30 * u, [(0, "#FFFFFF"), (0.6, "#D8E2F4"), (1, "#8A9ACA")]),
            outline="#2A3450", ow=1.2 * u)
    p.ellipse(x + 24 * u, y + 19 * u, 9 * u, paint="#1A2030", outline="#000000", ow=0.6 * u)
    p.ellipse(x + 24 * u, y + 19 * u, 6 * u, paint=p.radial(x + 22 * u, y + 17 * u, 8 * u,
                                                              [(0, "#8AD0FF"), (0.5, "#0A4AB0"), (1, "#000820")]))
    p.ellipse(x + 21.5 * u, y + 16.5 * u, 1.8 * u, paint=rgba("#FFFFFF", 220))
    p.gloss(ball, strength=0.55, height=0.4)


def smiley(p, x, y, s, wink=False):
    import emoticons
    sub = Pic(48, 48, ss=4)
    if wink:
        emoticons.wink_smile(sub, 1)
    else:
        emoticons.regular_smile(sub, 0)
    p.paste_pic(sub, x, y) if s == 48 else p.paste_pic(_scaled(sub, s), x, y)


def _scaled(pic, s):
    q = Pic(s, s, ss=pic.ss)
    q.img = pic.img.resize((int(s * pic.ss), int(s * pic.ss)), Image.LANCZOS)
    return q


def cross_out(p, s):
    """Red circle with a diagonal, as the call controls use it."""
    pass


def draw_icons(out_dir):
    # Tabs and bars, shown 40-48 px.
    p = Pic(80, 80)
    icon_person(p, 4, 4, 72)
    out("quib-person.png", p)

    p = Pic(80, 80)
    u = 80 / 48
    head = p.m_rect(10 * u, 12 * u, 38 * u, 38 * u, r=8 * u)
    p.line([(24 * u, 12 * u), (24 * u, 5 * u)], 2 * u, "#31497C")
    p.ellipse(24 * u, 4.5 * u, 3 * u, paint=orange_paint(p, 1 * u, 8 * u), outline="#8A3A00", ow=0.8 * u)
    for sx in (-1, 1):
        p.rect(24 * u + sx * 14 * u - 2.5 * u, 20 * u, 24 * u + sx * 14 * u + 2.5 * u, 30 * u, "#5A6A8A", r=2 * u)
    p.shape(head, blue_paint(p, 12 * u, 38 * u), outline="#00206A", ow=1.2 * u)
    for sx in (-1, 1):
        p.ellipse(24 * u + sx * 6 * u, 22 * u, 3.6 * u, paint="#FFFFFF")
        p.ellipse(24 * u + sx * 6 * u, 22 * u, 1.8 * u, paint="#0A2A70")
    p.rect(17 * u, 30 * u, 31 * u, 33 * u, "#FFFFFF", r=1.5 * u)
    p.gloss(head, strength=0.6)
    for sx, sy, r in ((41, 10, 5), (44, 19, 3)):
        pts = star_pts(sx * u, sy * u, r * u, r * 0.3 * u, n=4)
        p.poly(pts, "#FFC020", outline="#8A5A00", ow=0.5 * u)
    p.rect(14 * u, 40 * u, 34 * u, 45 * u, p.linear(0, 40 * u, 0, 45 * u, [(0, "#C8D4EE"), (1, "#5A6A8A")]), r=2 * u,
           outline="#2A3450", ow=0.8 * u)
    out("quib-ai.png", p)

    p = Pic(96, 96)
    icon_person(p, 2, 6, 80)
    plus_badge(p, 72, 70, 18)
    out("quib-add.png", p)

    for name, minus in (("group-plus.png", False), ("group-minus.png", True)):
        p = Pic(80, 80)
        m = p.m_rect(14, 14, 66, 66, r=14)
        p.shape(m, p.linear(0, 14, 0, 66, [(0, "#FFFFFF"), (0.5, "#DCE6F8"), (1, "#9AB0DA")]), outline="#31497C",
                ow=2.2, gloss=True)
        p.rect(24, 36.5, 56, 43.5, BLUE, r=2.5)
        if not minus:
            p.rect(36.5, 24, 43.5, 56, BLUE, r=2.5)
        out(name, p)

    # Mail and the news butterfly, shown at 32 px.
    p = Pic(64, 64)
    body = p.m_rect(4, 14, 60, 52, r=4)
    p.shape(body, p.linear(0, 14, 0, 52, [(0, "#FFFFFF"), (1, "#B8C6EA")]), outline=NAVY, ow=1.6, shadow=True)
    p.line([(6, 50), (26, 32)], 1.5, "#7A8ABA")
    p.line([(58, 50), (38, 32)], 1.5, "#7A8ABA")
    p.poly([(6, 15), (58, 15), (32, 36)], p.linear(0, 15, 0, 36, [(0, "#F0F6FF"), (1, "#9AB0E0")]), outline=NAVY, ow=1.2)
    sub = Pic(48, 48)
    quib_mark(sub, 0, 0, 48)
    p.paste_pic(_scaled(sub, 28), 36, 0)
    out("quib-mail.png", p)

    p = Pic(64, 64)
    draw_butterfly(p, 32, 32, 1.0)
    out("butterfly.png", p)

    p = Pic(64, 64)
    m = bubble_mask(p, 3, 8, 50, 46)
    p.shape(m, p.linear(0, 8, 0, 54, [(0, "#FFFFFF"), (1, "#B8C6EA")]), outline=NAVY, ow=1.6, gloss=True)
    for i in range(3):
        p.ellipse(16 + i * 12, 28, 3, paint=BLUE)
    plus_badge(p, 50, 48, 12)
    out("chat-plus.png", p)

    # Trash (20 px in the conversation list).
    p = Pic(40, 40)
    p.rect(8, 9, 32, 13, "#7A88A8", r=1.5, outline="#2A3450", ow=0.8)
    p.rect(16, 5, 24, 9.5, "#7A88A8", r=1.5, outline="#2A3450", ow=0.8)
    can = p.m_poly([(10, 14), (30, 14), (28, 36), (12, 36)])
    p.shape(can, p.linear(10, 0, 30, 0, [(0, "#E8EEF8"), (0.5, "#A8B4CC"), (1, "#6A7898")]), outline="#2A3450", ow=1.0)
    for x in (15.5, 20, 24.5):
        p.line([(x, 18), (x, 32)], 1.2, "#4A5878")
    out("trash.png", p)

    # Info icon for the presence banner (about 16 px).
    p = Pic(32, 32)
    m = p.m_ellipse(16, 16, 14)
    p.shape(m, blue_paint(p, 2, 30), outline="#00206A", ow=1.0)
    p.ellipse(16, 9.5, 2.2, paint="#FFFFFF")
    p.rect(14, 13.5, 18, 24, "#FFFFFF", r=1.2)
    p.gloss(m, strength=0.6)
    out("info-icon.png", p)

    # Composer tool row, 32 px.
    p = Pic(64, 64)
    m = p.m_text(26, 36, "A", 44, FONT_BOLD)
    p.shape(m, p.linear(0, 10, 0, 50, [(0, "#4A6AA8"), (1, "#0A1A48")]), outline="#FFFFFF", ow=1.2)
    p.rect(8, 50, 56, 57, p.linear(8, 0, 56, 0, [(0, "#FF3A3A"), (0.33, "#FFC020"), (0.66, "#3CB84A"), (1, BRIGHT)]), r=2,
           outline="#31497C", ow=0.8)
    p.line([(46, 14), (58, 4)], 3.0, "#E8B040", outline="#704000", ow=0.6)
    out("text.png", p)

    p = Pic(64, 64)
    smiley_at(p, 4, 4, 56)
    out("emoticon.png", p)

    p = Pic(64, 64)
    mic_shape(p, 22, 6, 44)
    for i, hgt in enumerate((8, 16, 24, 14, 6)):
        x = 38 + i * 5
        p.line([(x, 30 - hgt / 2), (x, 30 + hgt / 2)], 2.6, BRIGHT)
    out("audio-clip.png", p)

    p = Pic(64, 64)
    mic_shape(p, 24, 6, 44, colour="red")
    p.ellipse(50, 12, 7, paint=p.radial(48, 10, 10, [(0, "#FFB0A0"), (0.5, "#F02A20"), (1, "#A00800")]), outline="#FFFFFF", ow=1.2)
    out("audio-recording.png", p)

    p = Pic(64, 64)
    smiley_at(p, 2, 8, 50, wink=True)
    for (x, y, r) in ((52, 12, 8), (58, 30, 5), (44, 4, 4)):
        pts = star_pts(x, y, r, r * 0.35, n=4)
        p.poly(pts, p.linear(0, y - r, 0, y + r, [(0, "#FFF8A0"), (1, "#FFB000")]), outline="#8A5A00", ow=0.7)
    out("wink.png", p)

    p = Pic(64, 64)
    smiley_at(p, 10, 8, 46)
    for sx in (-1, 1):
        for i in range(3):
            x = 33 + sx * (27 + i * 0.0) - sx * i * 3.5
            p.line([(x, 16 + i * 12), (x + sx * 3, 22 + i * 12)], 2.0, "#FF7D10")
    p.arc(33, 56, 20, 4, 0, 180, 1.5, rgba("#31497C", 140))
    out("nudge.png", p)

    # Sound preview entries, 40 px.
    p = Pic(80, 80)
    speaker_shape(p, 6, 8, 64, waves=3)
    out("sound.png", p)

    # Call controls, 14 px (drawn at 28 px for crispness).
    p = Pic(28, 28, ss=8)
    mic_shape(p, 14, 1.5, 26)
    out("mic.png", p)
    p = Pic(28, 28, ss=8)
    speaker_shape(p, -0.5, 1, 28, waves=2)
    out("speaker.png", p)
    p = Pic(28, 28, ss=8)
    webcam_shape(p, 0, 0, 28)
    out("webcam.png", p)

    # Display picture frame decorations.
    p = Pic(36, 36)
    m = p.m_rect(2, 2, 34, 34, r=8)
    p.shape(m, p.linear(0, 2, 0, 34, [(0, "#FFFFFF"), (0.5, "#DEE7F7"), (1, "#9AB0DA")]), outline="#586170", ow=1.2, gloss=True)
    p.poly([(22, 9), (12, 18), (22, 27)], BLUE, outline="#00206A", ow=0.6)
    out("expand-left.png", p)
    p = Pic(24, 24)
    p.poly([(5, 8), (19, 8), (12, 17)], p.linear(0, 8, 0, 17, [(0, "#5A7AB8"), (1, NAVY)]), outline="#1A2A50", ow=0.6)
    out("down.png", p)


def smiley_at(p, x, y, s, wink=False):
    import emoticons
    sub = Pic(48, 48, ss=4)
    if wink:
        emoticons.wink_smile(sub, 1)
    else:
        emoticons.regular_smile(sub, 0)
    p.paste_pic(_scaled(sub, s), x, y)


def draw_butterfly(p, cx, cy, scale):
    u = scale
    for sx in (-1, 1):
        up = [(cx, cy - 2 * u), (cx + sx * 10 * u, cy - 22 * u), (cx + sx * 27 * u, cy - 24 * u),
              (cx + sx * 28 * u, cy - 10 * u), (cx + sx * 16 * u, cy + 1 * u)]
        m = p.m_poly(bezier(up[0], up[1], up[2], up[3], n=30) + [up[4]])
        m = p.m_ellipse(cx + sx * 18 * u, cy - 13 * u, 10 * u, 10 * u, m=m)
        p.shape(m, p.radial(cx + sx * 8 * u, cy - 8 * u, 26 * u, [(0, "#BFE8FF"), (0.5, BRIGHT), (1, TITLE_DARK)]),
                outline="#00206A", ow=1.2 * u, gloss=True)
        p.ellipse(cx + sx * 19 * u, cy - 14 * u, 4 * u, paint="#FFFFFF", outline="#00206A", ow=0.6 * u)
        lo = p.m_ellipse(cx + sx * 12 * u, cy + 12 * u, 10 * u, 12 * u)
        p.shape(lo, p.radial(cx + sx * 8 * u, cy + 6 * u, 18 * u, [(0, "#FFE8A0"), (0.5, "#FF9A20"), (1, "#C04A00")]),
                outline="#6A2A00", ow=1.2 * u, gloss=True)
        p.ellipse(cx + sx * 13 * u, cy + 14 * u, 2.6 * u, paint="#FFFFFF")
    body = p.m_rect(cx - 2.6 * u, cy - 14 * u, cx + 2.6 * u, cy + 22 * u, r=2.6 * u)
    p.shape(body, p.linear(cx - 3 * u, 0, cx + 3 * u, 0, [(0, "#6A7A9A"), (1, "#1A2030")]), outline="#000010", ow=0.6 * u)
    for sx in (-1, 1):
        p.line(bezier((cx, cy - 13 * u), (cx + sx * 3 * u, cy - 22 * u), (cx + sx * 9 * u, cy - 27 * u)), 1.2 * u, "#1A2030")
        p.ellipse(cx + sx * 9 * u, cy - 27 * u, 1.8 * u, paint="#1A2030")


# -- toolbar --------------------------------------------------------------------------------------

def draw_toolbar(out_dir):
    # Toolbar icons, shown at 32 px above their labels.
    p = Pic(64, 64)
    icon_person(p, 0, 6, 46)
    icon_person(p, 18, 10, 46, green=True)
    plus_badge(p, 51, 51, 11)
    out("toolbar/invite.png", p)

    p = Pic(64, 64)
    m = p.m_poly([(4, 18), (4, 54), (52, 54), (52, 22), (26, 22), (22, 16), (6, 16)])
    p.shape(m, p.linear(0, 16, 0, 54, [(0, "#FFF0A0"), (1, "#E8B030")]), outline="#8A5A00", ow=1.2, shadow=True)
    doc_shape(p, 16, 6, 28, 34)
    for i in range(4):
        p.line([(20, 18 + i * 5), (38 - (i % 2) * 6, 18 + i * 5)], 1.3, "#8A9ACA")
    front = p.m_poly([(4, 28), (52, 28), (52, 54), (4, 54)])
    p.shape(front, p.linear(0, 28, 0, 54, [(0, "#FFE890"), (1, "#F0A820")]), outline="#8A5A00", ow=1.2, gloss=True)
    arrow = [(48, 26), (62, 38), (54, 38), (54, 50), (42, 50), (42, 38), (34, 38)]
    p.poly(rotate_pts(arrow, 48, 38, 0), green_paint(p, 26, 50), outline="#1A5A10", ow=1.0)
    out("toolbar/send-files.png", p)

    p = Pic(64, 64)
    webcam_shape(p, 4, 2, 56)
    out("toolbar/webcam.png", p)

    p = Pic(64, 64)
    # headset: band, ear cups, boom microphone
    p.arc(32, 32, 22, 22, 180, 360, 4.0, "#5A6A8A", outline="#1A2A50", ow=0.8)
    for sx in (-1, 1):
        cup = p.m_rect(32 + sx * 22 - 7, 26, 32 + sx * 22 + 7, 46, r=6)
        p.shape(cup, blue_paint(p, 26, 46), outline="#00206A", ow=1.2, gloss=True)
    p.line(bezier((26, 44), (22, 56), (36, 56)), 2.6, "#5A6A8A")
    p.ellipse(38, 55.5, 4, 3.2, "#31497C", outline="#1A2A50", ow=0.6)
    out("toolbar/voice.png", p)

    p = Pic(64, 64)
    pad = p.m_rect(4, 16, 60, 48, r=15)
    p.shape(pad, p.linear(0, 16, 0, 48, [(0, "#E8EEF8"), (0.5, "#A8B4CC"), (1, "#5A6A8A")]), outline="#1A2A50", ow=1.2,
            gloss=True, shadow=True)
    p.rect(12, 29, 24, 34, "#31497C", r=1.2)
    p.rect(15.5, 25.5, 20.5, 37.5, "#31497C", r=1.2)
    for (x, y, c) in ((44, 27, "#F02A20"), (50, 33, "#3CB84A"), (44, 38, BRIGHT), (38, 33, "#FFC020")):
        p.ellipse(x, y, 3.4, paint=c, outline="#1A2A50", ow=0.5)
    out("toolbar/games.png", p)

    # Small round buttons under the logo, about 20 px.
    p = Pic(40, 40)
    btn = p.m_ellipse(20, 20, 18)
    p.shape(btn, p.linear(0, 2, 0, 38, [(0, "#FFFFFF"), (0.5, "#DCE6F8"), (1, "#9AB0DA")]), outline=NAVY, ow=1.0, gloss=True)
    p.ellipse(20, 20, 10, paint="#FFFFFF", outline="#D02020", ow=2.2)
    p.line([(13, 27), (27, 13)], 3.2, "#D02020")
    out("toolbar/small-block.png", p)

    p = Pic(40, 40)
    btn = p.m_ellipse(20, 20, 18)
    p.shape(btn, p.linear(0, 2, 0, 38, [(0, "#FFFFFF"), (0.5, "#DCE6F8"), (1, "#9AB0DA")]), outline=NAVY, ow=1.0, gloss=True)
    p.line([(28, 10), (17, 23)], 3.4, "#C08040", outline="#5A3010", ow=0.6)
    tip = p.m_poly([(16, 21), (20, 25), (14, 31), (10, 30), (11, 26)])
    p.shape(tip, p.linear(10, 21, 20, 31, [(0, "#FF7A60"), (1, "#D02020")]), outline="#6A0000", ow=0.6)
    p.line(bezier((9, 32), (14, 34), (20, 30), (29, 31)), 1.4, BLUE)
    out("toolbar/small-paint.png", p)

    # Band pieces, 58 px high, shown at natural size: left end, repeating middle, right end.
    h = 58

    def band(w, left=False, right=False):
        p = Pic(w, h, ss=4)
        x0 = 0 if not left else 0.5
        x1 = w if not right else w - 0.5
        m = p.m_rect(x0 - (0 if left else 10), 0.5, x1 + (0 if right else 10), h - 0.5, r=6 if (left or right) else 0)
        p.fill(p.outline_mask(m, 0.5) if (left or right) else m, "#7F9DB9")
        p.fill(m, p.linear(0, 0, 0, h, [(0, "#FFFFFF"), (0.45, "#E8EEF8"), (0.5, "#D6E0F4"), (1, "#C2D2EE")]))
        p.fill(p.m_rect(-10, h - 2, w + 10, h), "#8AA2C8")
        p.fill(p.m_rect(-10, 0, w + 10, 1), "#FFFFFF")
        return p

    out("toolbar/background/left.png", band(12, left=True))
    out("toolbar/background/middle.png", band(16))
    out("toolbar/background/right.png", band(12, right=True))


# -- window edges ---------------------------------------------------------------------------------

def draw_edges(out_dir):
    """The chat window's blue frame around the light content: 4 px sides and bottom, 8 px
    rounded bottom corners. The sides and the bottom tile; shown at natural size."""
    stops_x = [(0, "#003DD7"), (0.35, "#0A6AF0"), (0.7, "#0053EE"), (1, "#1A4AB0")]
    p = Pic(4, 16, ss=8)
    p.fill(p.m_rect(0, -1, 4, 17), p.linear(0, 0, 4, 0, stops_x))
    out("main-left.png", p)
    p = Pic(4, 16, ss=8)
    p.fill(p.m_rect(0, -1, 4, 17), p.linear(4, 0, 0, 0, stops_x))
    out("main-right.png", p)
    p = Pic(16, 4, ss=8)
    p.fill(p.m_rect(-1, 0, 17, 4), p.linear(0, 4, 0, 0, stops_x))
    out("main-bottom.png", p)
    for name, flip in (("main-corner-left.png", False), ("main-corner-right.png", True)):
        p = Pic(8, 8, ss=8)
        outer = p.m_rect(0, -8, 16, 8, r=6)
        inner = p.m_rect(4, -8, 16, 4, r=2)
        ring = ImageChops.subtract(outer, inner)
        p.fill(ring, p.radial(8, 0, 8, [(0, "#1A4AB0"), (0.5, "#0053EE"), (0.7, "#0A6AF0"), (1, "#003DD7")]))
        img = p.result()
        if flip:
            img = img.transpose(Image.FLIP_LEFT_RIGHT)
        out(name, img)


# -- file icons ---------------------------------------------------------------------------------

def draw_file_icons(out_dir):
    def base():
        p = Pic(128, 128, ss=2)
        doc_shape(p, 22, 8, 84, 110)
        return p

    p = base()
    p.rect(30, 66, 98, 104, p.linear(0, 66, 0, 104, [(0, "#FFB040"), (1, "#E05A00")]), r=6, outline="#7A2A00", ow=1.5)
    p.text(64, 86, "GIF", 26, "#FFFFFF")
    for i, c in enumerate(("#F02A20", "#FFC020", "#3CB84A")):
        p.rect(34 + i * 14, 34, 44 + i * 14, 56, c, r=2, outline="#404040", ow=0.8)
    out("file-icons/gif.png", p)

    p = base()
    frame = p.m_rect(32, 36, 96, 96, r=3)
    p.shape(frame, p.linear(0, 36, 0, 96, [(0, "#8AD0FF"), (1, "#E0F4FF")]), outline="#31497C", ow=1.5)
    p.ellipse(80, 52, 7, paint="#FFD020", outline="#A07000", ow=1)
    hills = p.m_poly([(32, 96), (32, 80), (52, 60), (68, 78), (78, 70), (96, 88), (96, 96)])
    p.fill(ImageChops.multiply(hills, frame), p.linear(0, 60, 0, 96, [(0, "#8AE070"), (1, "#2A8A20")]))
    out("file-icons/image.png", p)

    p = base()
    for x, y in ((50, 92), (84, 84)):
        p.ellipse(x, y, 9, 7, p.radial(x - 3, y - 3, 14, [(0, "#5A90E0"), (1, "#0A2870")]), outline="#001040", ow=1.2)
    p.line([(58, 92), (58, 46)], 3.5, "#0A2870", caps=False)
    p.line([(92, 84), (92, 38)], 3.5, "#0A2870", caps=False)
    p.poly([(56.5, 46), (93.5, 38), (93.5, 50), (56.5, 58)], "#0A2870")
    out("file-icons/audio.png", p)

    p = base()
    for i in range(9):
        w = (56, 62, 48, 60, 58, 40, 62, 54, 30)[i]
        p.line([(34, 36 + i * 8.5), (34 + w, 36 + i * 8.5)], 3.0, "#6A7AA8")
    out("file-icons/text.png", p)

    p = base()
    p.ellipse(64, 72, 20, paint=p.radial(58, 64, 30, [(0, "#EEF3FC"), (1, "#B8C6EA")]), outline="#8A9ACA", ow=1.5)
    p.ellipse(64, 72, 6, paint="#FFFFFF", outline="#8A9ACA", ow=1.5)
    for a in range(0, 360, 45):
        x, y = 64 + 26 * math.cos(math.radians(a)), 72 + 26 * math.sin(math.radians(a))
    out("file-icons/file.png", p)


# -- AI model monograms -------------------------------------------------------------------------

MODELS = [
    ("chatgpt.png", "O", ("#7AF0C8", "#20A880", "#0A5A40")),
    ("google.png", "G", ("#8AD0FF", "#0A6AD8", "#003A8A")),
    ("claude.png", "C", ("#FFD0A0", "#FF7D10", "#A04000")),
    ("xai.png", "X", ("#A8B0C8", "#3A4660", "#101828")),
]


def draw_models(out_dir):
    for name, letter, (c0, c1, c2) in MODELS:
        p = Pic(32, 32, ss=8)
        m = p.m_rect(1, 1, 31, 31, r=7)
        p.shape(m, p.linear(0, 1, 0, 31, [(0, c0), (0.5, c1), (1, c2)]), outline=c2, ow=0.6)
        p.text(16, 16.8, letter, 20, "#FFFFFF", font=FONT_BOLD)
        p.gloss(m, strength=0.5, height=0.45)
        out(name, p)


# -- application icon ---------------------------------------------------------------------------

def draw_app_icon(out_dir):
    for name, badge in (("app-icon.png", False), ("app-icon-unread.png", True)):
        p = Pic(256, 256, ss=2)
        quib_mark(p, 4, 4, 248, badge=badge)
        out(name, p)


def main():
    global OUT
    OUT = sys.argv[1]
    draw_brand(OUT)
    draw_icons(OUT)
    draw_toolbar(OUT)
    draw_edges(OUT)
    draw_file_icons(OUT)
    draw_models(OUT)
    draw_app_icon(OUT)


if __name__ == "__main__":
    main()
