#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the 69 emoticons as small looping GIFs (48 x 48, shown at 20-24 px).

Each emoticon is a function of (canvas, frame index); the table below lists them in the app's
order with their frame timings. Faces share one glossy yellow ball; objects share the same light
from the upper left, dark outline and sheen.

Usage: emoticons.py OUT_DIR
"""
import math
import os
import sys

from gfx import (Pic, arc_pts, bezier, heart_pts, rgba, rotate_pts, save_gif, star_pts, mix,
                 FONT_BOLD)

SIZE = 48
INK = "#3A2400"
CX, CY = 24.0, 25.0

SKINS = {
    "yellow": ("#FFF8C0", "#FFD936", "#F0A400", "#A86C00"),
    "red": ("#FFC8A8", "#FF6A3A", "#D42A12", "#8E1A08"),
    "green": ("#EEFFC8", "#BCE05A", "#7FAF2A", "#4A720E"),
    "purple": ("#EBC0FF", "#A656E6", "#6A22B0", "#44107A"),
    "pink": ("#FFE0D0", "#FFB088", "#F07E50", "#A84A20"),
}

EMOTICONS = []


def emo(eid, durations):
    def reg(fn):
        EMOTICONS.append((eid, durations, fn))
        return fn
    return reg


# -- face parts -------------------------------------------------------------------------------

def face(p, skin="yellow", cx=CX, cy=CY, r=20.0):
    light, mid, dark, edge = SKINS[skin]
    m = p.m_ellipse(cx, cy, r)
    p.shape(m, p.radial(cx - r * 0.35, cy - r * 0.45, r * 1.55,
                        [(0, light), (0.45, mid), (1, dark)]), outline=edge, ow=1.1)
    return m


def sheen(p, cx=CX, cy=CY, r=20.0, strength=0.7):
    hm = p.m_ellipse(cx, cy - r * 0.52, r * 0.62, r * 0.36)
    p.fill(hm, p.linear(0, cy - r * 0.9, 0, cy - r * 0.15,
                        [(0, rgba("#FFFFFF", 230 * strength)), (1, rgba("#FFFFFF", 0))]))


def eye(p, x, y, rx=2.4, ry=3.6, look=(0, 0)):
    p.ellipse(x + look[0], y + look[1], rx, ry, INK)
    p.ellipse(x + look[0] - rx * 0.35, y + look[1] - ry * 0.4, rx * 0.38, paint="#FFFFFF")


def eyes(p, cx=CX, cy=CY, dy=0.0, look=(0, 0), closed=False, ry=3.6):
    for sx in (-1, 1):
        x, y = cx + sx * 6.8, cy - 4 + dy
        if closed:
            p.arc(x, y + 0.5, 3.0, 2.0, 200, 340, 1.8, INK)
        else:
            eye(p, x, y, ry=ry, look=look)


def white_eye(p, x, y, r=4.2, look=(0, 0), pupil=2.0):
    p.ellipse(x, y, r * 0.85, r, "#FFFFFF", outline=INK, ow=0.7)
    p.ellipse(x + look[0], y + look[1], pupil, pupil * 1.15, INK)


def smile(p, cx=CX, cy=CY, w=10.5, h=9.0, a0=25, a1=155, dy=1.0, width=2.3):
    p.arc(cx, cy + dy, w, h, a0, a1, width, INK)


def frown(p, cx=CX, cy=CY, w=8.0, h=6.0, dy=12.0, width=2.3):
    p.arc(cx, cy + dy, w, h, 205, 335, width, INK)


def open_mouth(p, cx=CX, cy=CY, top=29.0, w=11.0, depth=10.0, teeth=True, tongue=True):
    pts = [(cx - w, top)] + arc_pts(cx, top, w, depth, 180, 0, 40)[::-1][::-1]
    pts = [(cx + w * math.cos(math.radians(a)), top + depth * math.sin(math.radians(a)))
           for a in range(0, 181, 6)]
    m = p.m_poly(pts)
    p.shape(m, p.linear(0, top, 0, top + depth, [(0, "#7A1A0A"), (1, "#4A0800")]), outline=INK, ow=0.6)
    if tongue:
        t = p.m_ellipse(cx, top + depth * 0.92, w * 0.55, depth * 0.42)
        t = _clip(t, m)
        p.fill(t, "#FF6E7A")
    if teeth:
        tm = _clip(p.m_rect(cx - w, top, cx + w, top + depth * 0.32), m)
        p.fill(tm, "#FFFFFF")


def _clip(m, by):
    from PIL import ImageChops
    return ImageChops.multiply(m, by)


def blush(p, cx=CX, cy=CY, a=150, dy=3.0):
    for sx in (-1, 1):
        m = p.m_ellipse(cx + sx * 11.5, cy + dy, 4.2, 2.6)
        p.fill(m.filter(__import__("PIL.ImageFilter", fromlist=["x"]).GaussianBlur(p.S(0.9))),
               rgba("#FF4A5A", a))


def brows(p, cx=CX, cy=CY, tilt=20, dy=-10.5, width=2.0, inner_down=True):
    for sx in (-1, 1):
        x = cx + sx * 6.8
        d = tilt / 10.0 * (1 if inner_down else -1)
        p.line([(x - sx * 3.4, dy + cy + d), (x + sx * 3.4, dy + cy - d)], width, INK)


def hand(p, x, y, s=1.0, rot=0, skin="yellow"):
    """A rounded little mitten hand with a thumb bump."""
    light, mid, dark, edge = SKINS[skin]
    pts = rotate_pts([(x - 4.2 * s, y + 3 * s), (x - 4.5 * s, y - 2 * s), (x - 2 * s, y - 4.5 * s),
                      (x + 3 * s, y - 4 * s), (x + 4.6 * s, y - 0.5 * s), (x + 3.5 * s, y + 3.6 * s)],
                     x, y, rot)
    m = p.m_poly(pts)
    m = p.m_ellipse(x, y - 0.3 * s, 4.5 * s, 4.1 * s, m=m)
    p.shape(m, p.radial(x - 2 * s, y - 2 * s, 7 * s, [(0, light), (0.5, mid), (1, dark)]),
            outline=edge, ow=0.9)


def sparkle(p, x, y, r, a=255, colour="#FFFFFF"):
    pts = star_pts(x, y, r, r * 0.28, n=4, rot=-90)
    p.poly(pts, rgba(colour, a))


# -- smiles -----------------------------------------------------------------------------------

@emo("regular_smile", [1800, 120, 600])
def regular_smile(p, k):
    face(p)
    eyes(p, closed=(k == 1))
    smile(p)
    sheen(p)


@emo("sad_smile", [900, 900])
def sad_smile(p, k):
    face(p)
    eyes(p, dy=1, look=(0, 0.8))
    brows(p, tilt=-14, dy=-11, inner_down=False, width=1.7)
    frown(p, dy=14)
    if k == 1:
        p.ellipse(CX - 8, CY + 3.5, 1.4, 2.0, "#7CC8FF", outline="#2A70C0", ow=0.4)
    sheen(p)


@emo("wink_smile", [1200, 700])
def wink_smile(p, k):
    face(p)
    eye(p, CX - 6.8, CY - 4)
    if k == 1:
        p.arc(CX + 6.8, CY - 3, 3.2, 2.2, 200, 340, 2.0, INK)
    else:
        eye(p, CX + 6.8, CY - 4)
    smile(p, a0=20, a1=150)
    sheen(p)


@emo("tongue_smile", [300, 300])
def tongue_smile(p, k):
    face(p)
    eyes(p)
    p.arc(CX, CY + 4, 9, 6, 15, 165, 2.2, INK)
    tx = CX + (1.2 if k else -1.2)
    m = p.m_ellipse(tx, CY + 13.5, 4.6, 5.0)
    m = p.m_rect(tx - 4.6, CY + 9.8, tx + 4.6, CY + 13.5, m=m)
    p.shape(m, p.linear(0, CY + 9, 0, CY + 19, [(0, "#FF8A96"), (1, "#E0404E")]), outline="#8E1A20", ow=0.7)
    p.line([(tx, CY + 11.5), (tx, CY + 15)], 0.8, "#B02030")
    sheen(p)


@emo("teeth_smile", [220, 220])
def teeth_smile(p, k):
    dy = -1.2 if k == 0 else 0.8
    face(p, cy=CY + dy)
    eyes(p, cy=CY + dy, closed=False, ry=3.2)
    open_mouth(p, cy=CY + dy, top=CY + dy + 3, w=11.5, depth=11)
    sheen(p, cy=CY + dy)


@emo("confused_smile", [500, 500])
def confused_smile(p, k):
    face(p)
    eye(p, CX - 6.8, CY - 4, look=(1 if k else -1, 0))
    eye(p, CX + 6.8, CY - 3, ry=2.8, look=(1 if k else -1, 0))
    ph = math.pi if k else 0
    pts = [(CX - 9 + i * 0.6, CY + 9 + 2.0 * math.sin(i * 0.6 * 0.7 + ph)) for i in range(31)]
    p.line(pts, 2.2, INK)
    sheen(p)


@emo("cry_smile", [200, 200, 200])
def cry_smile(p, k):
    face(p)
    eyes(p, closed=True, dy=1)
    brows(p, tilt=-12, dy=-10, inner_down=False, width=1.6)
    p.ellipse(CX, CY + 11, 4.2, 3.6, "#5A1004", outline=INK, ow=0.6)
    for sx in (-1, 1):
        x = CX + sx * 7.5
        for i in range(2):
            y = CY + 1 + ((k * 4 + i * 6) % 12)
            p.poly([(x, y - 3), (x - 1.7, y + 0.4), (x, y + 2.2), (x + 1.7, y + 0.4)], "#7CC8FF",
                   outline="#2A70C0", ow=0.4)
    sheen(p)


@emo("angry_smile", [120, 120, 600])
def angry_smile(p, k):
    dx = (-0.8, 0.8, 0)[k]
    face(p, "red", cx=CX + dx)
    brows(p, cx=CX + dx, tilt=22, dy=-9, width=2.4)
    eyes(p, cx=CX + dx, dy=1.5, ry=2.8)
    frown(p, cx=CX + dx, dy=15, w=7, h=4)
    sheen(p, cx=CX + dx)


@emo("angel_smile", [500, 500])
def angel_smile(p, k):
    hy = 6.5 + (0 if k == 0 else -1.2)
    face(p, cy=CY + 3, r=18.5)
    eyes(p, cy=CY + 3, closed=True)
    smile(p, cy=CY + 3, w=8, h=7)
    sheen(p, cy=CY + 3, r=18.5)
    m = p.m_ellipse(CX, hy, 12, 3.6)
    inner = p.m_ellipse(CX, hy, 8.8, 1.7)
    from PIL import ImageChops
    ring = ImageChops.subtract(m, inner)
    p.shape(ring, p.linear(0, hy - 4, 0, hy + 4, [(0, "#FFF9C0"), (1, "#F0B800")]), outline="#A07800", ow=0.6)
    if k == 1:
        sparkle(p, CX + 11, hy - 2.5, 3)


@emo("devil_smile", [700, 300])
def devil_smile(p, k):
    for sx in (-1, 1):
        base = CX + sx * 10
        p.poly([(base - sx * 3.5, 14), (base + sx * 5.5, 1.5 + (k * -1)), (base + sx * 4.2, 16)],
               p.linear(0, 2, 0, 16, [(0, "#FFE0F0"), (1, "#C02020")]), outline="#5A0808", ow=0.8)
    face(p, "purple", cy=CY + 2, r=19)
    brows(p, cy=CY + 2, tilt=18, dy=-9, width=2.0)
    eyes(p, cy=CY + 2, ry=3.0)
    p.arc(CX + 1, CY + 5, 10, 7, 15, 150, 2.3, INK)
    p.poly([(CX - 3, CY + 11.5), (CX - 1.5, CY + 9), (CX, CY + 12)], "#FFFFFF")
    sheen(p, cy=CY + 2, r=19)
    if k == 1:
        sparkle(p, CX + 14, 4, 3.2)


@emo("red_smile", [500, 500])
def red_smile(p, k):
    face(p)
    eyes(p, look=(-1.2, 0.8), ry=3.2)
    blush(p, a=140 if k == 0 else 230)
    p.arc(CX - 1, CY + 6, 5, 4, 25, 155, 2.0, INK)
    sheen(p)


@emo("shades_smile", [1000, 120, 120, 120])
def shades_smile(p, k):
    face(p)
    p.line([(CX - 17, CY - 5), (CX + 17, CY - 5)], 1.6, "#111111")
    for sx in (-1, 1):
        x = CX + sx * 7.4
        m = p.m_rect(x - 6.8, CY - 7.5, x + 6.8, CY + 0.5, r=3.2)
        p.shape(m, p.linear(0, CY - 8, 0, CY + 1, [(0, "#4A5A70"), (1, "#08080C")]), outline="#000000", ow=0.5)
        p.gloss(m, strength=0.45, height=0.45)
    if k > 0:
        sparkle(p, CX - 13 + k * 6, CY - 6, 3.2)
    smile(p, w=9, h=7.5, dy=3, a0=20, a1=150)
    sheen(p, strength=0.5)


@emo("omg_smile", [250, 250, 700])
def omg_smile(p, k):
    face(p)
    for sx in (-1, 1):
        white_eye(p, CX + sx * 6.8, CY - 5, r=4.6 + (0.4 if k else 0), pupil=1.9)
    rr = (3.6, 5.0, 5.6)[k]
    p.ellipse(CX, CY + 9, rr * 0.85, rr, "#5A1004", outline=INK, ow=0.8)
    sheen(p)


@emo("what_smile", [600, 600, 600])
def what_smile(p, k):
    face(p)
    look = ((-1.5, 0), (1.5, 0), (0, 0))[k]
    eyes(p, look=look)
    p.line([(CX - 6, CY + 9), (CX + 6, CY + 9)], 2.3, INK)
    sheen(p)


@emo("kiss", [300, 300, 300, 300])
def kiss(p, k):
    face(p, cx=CX - 3, r=19)
    eyes(p, cx=CX - 3, closed=True)
    blush(p, cx=CX - 3, a=110)
    for dy in (-1.8, 1.8):
        p.ellipse(CX - 3, CY + 9 + dy, 3.2, 2.0, "#E8304A", outline="#8E1020", ow=0.5)
    sheen(p, cx=CX - 3, r=19)
    y = 22 - k * 4.5
    p.poly(heart_pts(CX + 15, y, 5.0 + k * 0.4), p.linear(0, y - 6, 0, y + 6, [(0, "#FF8AA0"), (1, "#D0102E")]),
           outline="#7A0818", ow=0.6)


@emo("baring_teeth_smile", [140, 140])
def baring_teeth_smile(p, k):
    dx = (-0.7, 0.7)[k]
    face(p, cx=CX + dx)
    brows(p, cx=CX + dx, tilt=-10, dy=-10.5, inner_down=False, width=1.8)
    eyes(p, cx=CX + dx, ry=3.0)
    x0, x1, y0, y1 = CX + dx - 11, CX + dx + 11, CY + 5, CY + 13
    m = p.m_rect(x0, y0, x1, y1, r=3)
    p.shape(m, "#FFFFFF", outline=INK, ow=0.9)
    p.line([(x0 + 0.5, (y0 + y1) / 2), (x1 - 0.5, (y0 + y1) / 2)], 0.9, INK, caps=False)
    for i in range(1, 6):
        x = x0 + i * (x1 - x0) / 6
        p.line([(x, y0 + 0.5), (x, y1 - 0.5)], 0.8, INK, caps=False)
    sheen(p, cx=CX + dx)


@emo("eye_rolling_smile", [250, 250, 250, 250, 700])
def eye_rolling_smile(p, k):
    face(p)
    look = ((-1.8, -0.8), (-0.8, -2.2), (0.8, -2.2), (1.8, -0.8), (0, -2.4))[k]
    for sx in (-1, 1):
        white_eye(p, CX + sx * 6.5, CY - 4, r=4.6, look=look, pupil=1.9)
    p.line([(CX - 5, CY + 10), (CX + 5, CY + 9)], 2.2, INK)
    sheen(p, strength=0.5)


@emo("idk_smile", [500, 500])
def idk_smile(p, k):
    up = 2.5 if k == 0 else 0
    face(p, r=17.5, cy=CY + 1)
    for sx in (-1, 1):
        p.arc(CX + sx * 6.2, CY - 9 - up * 0.5, 3, 2, 200, 340, 1.6, INK)
    eyes(p, cy=CY + 1, ry=3.0)
    p.line(bezier((CX - 5, CY + 10), (CX, CY + 7.5), (CX + 5, CY + 10)), 2.0, INK)
    sheen(p, r=17.5, cy=CY + 1)
    hand(p, 5.5, 36 - up, 1.0, rot=-20)
    hand(p, 42.5, 36 - up, 1.0, rot=20)


@emo("nerd_smile", [1600, 120])
def nerd_smile(p, k):
    face(p)
    eyes(p, closed=(k == 1), ry=2.6, dy=-0.5)
    for sx in (-1, 1):
        x = CX + sx * 7.2
        m = p.m_ellipse(x, CY - 4.5, 6.2, 5.4)
        p.fill(m, rgba("#C8E8FF", 70))
        p.arc(x, CY - 4.5, 6.2, 5.4, 0, 360, 1.6, "#202020", n=60)
    p.line([(CX - 1.2, CY - 5), (CX + 1.2, CY - 5)], 1.6, "#202020")
    p.arc(CX, CY + 3, 8, 6, 25, 155, 2.0, INK)
    p.rect(CX - 2.6, CY + 8.2, CX - 0.1, CY + 11.6, "#FFFFFF", r=0.6, outline=INK, ow=0.4)
    p.rect(CX + 0.1, CY + 8.2, CX + 2.6, CY + 11.6, "#FFFFFF", r=0.6, outline=INK, ow=0.4)
    sheen(p, strength=0.5)


@emo("party_smile", [250, 250, 250])
def party_smile(p, k):
    face(p, cy=CY + 4, r=18)
    eyes(p, cy=CY + 5)
    open_mouth(p, cy=CY + 4, top=CY + 8, w=8, depth=7, teeth=False)
    sheen(p, cy=CY + 4, r=18)
    hat = [(CX - 9, 12.5), (CX + 3, -0.5 + 2), (CX + 6, 11)]
    m = p.m_poly(hat)
    p.shape(m, p.linear(CX - 9, 0, CX + 6, 0, [(0, "#3AA0FF"), (1, "#0056C0")]), outline="#002E80", ow=0.6)
    from PIL import ImageChops
    for i in range(3):
        st = p.m_poly([(CX - 8 + i * 4, 12), (CX - 5 + i * 4, 12), (CX + 3, 1.5)])
        p.fill(ImageChops.multiply(st, m), rgba("#FFD936", 220))
    p.ellipse(CX + 3, 2.2, 2.2, paint="#FF3A6A", outline="#900020", ow=0.4)
    cols = ["#FF3A6A", "#3AC060", "#FFB238", "#0997FF", "#A656E6"]
    for i, (x, y) in enumerate([(6, 8), (40, 6), (9, 18), (41, 17), (35, 2)]):
        yy = (y + k * 4) % 24
        p.rect(x - 1.1, yy - 1.1, x + 1.1, yy + 1.1, cols[i])


@emo("sarcastic_smile", [800, 500])
def sarcastic_smile(p, k):
    face(p)
    for sx in (-1, 1):
        x = CX + sx * 6.8
        eye(p, x, CY - 3.5, ry=3.0)
        lid = p.m_rect(x - 3.2, CY - 8, x + 3.2, CY - 3.8)
        light, mid, dark, edge = SKINS["yellow"]
        p.fill(lid, mid)
        p.line([(x - 3, CY - 3.8), (x + 3, CY - 3.8)], 1.2, INK)
    lift = 2.2 if k == 1 else 0
    p.line([(CX + 3.5, CY - 9.5 - lift), (CX + 10, CY - 11 - lift)], 1.8, INK)
    p.line([(CX - 10, CY - 9.5), (CX - 3.5, CY - 9.5)], 1.8, INK)
    p.line(bezier((CX - 6, CY + 10), (CX + 2, CY + 10), (CX + 8, CY + 6)), 2.2, INK)
    sheen(p, strength=0.5)


@emo("secret_telling_smile", [500, 500])
def secret_telling_smile(p, k):
    face(p, cx=CX - 4, r=18.5)
    eyes(p, cx=CX - 4, look=(2, 0), ry=3.2)
    p.ellipse(CX + 2, CY + 9, 2.4, 2.2, "#5A1004")
    sheen(p, cx=CX - 4, r=18.5)
    hand(p, CX + 13, CY + 8 + (0 if k == 0 else -1), 1.25, rot=-15)
    a = 255 if k == 0 else 120
    for i, (ang) in enumerate((-35, 0, 35)):
        r0, r1 = 4 + k, 7 + k
        ca, sa = math.cos(math.radians(ang)), math.sin(math.radians(ang))
        ox, oy = CX + 19, CY + 4
        p.line([(ox + r0 * ca, oy + r0 * sa), (ox + r1 * ca, oy + r1 * sa)], 1.3, rgba("#0066CC", a))


@emo("sick_smile", [600, 600])
def sick_smile(p, k):
    face(p, "green")
    for sx in (-1, 1):
        p.arc(CX + sx * 6.8, CY - 3, 3.2, 2.2, 200, 340, 1.8, INK)
    pts = [(CX - 8 + i * 0.8, CY + 10 + 1.3 * math.sin(i * 0.8 + k * math.pi)) for i in range(21)]
    p.line(pts, 2.1, INK)
    # thermometer
    t = rotate_pts([(CX + 4, CY + 8.5), (CX + 19, CY + 8.5)], CX + 4, CY + 8.5, -25)
    p.line(t, 2.6, "#FFFFFF", outline="#606060", ow=0.5)
    p.ellipse(t[1][0], t[1][1], 2.2, paint="#E02020", outline="#701010", ow=0.5)
    if k == 1:
        p.ellipse(CX + 12, CY - 10, 1.6, 2.2, "#A8DFFF", outline="#3080C0", ow=0.4)
    sheen(p, strength=0.5)


@emo("sleepy_smile", [400, 400, 400])
def sleepy_smile(p, k):
    face(p, cx=CX - 3, cy=CY + 2, r=18.5)
    for sx in (-1, 1):
        p.arc(CX - 3 + sx * 6.5, CY - 1, 3.2, 2.0, 20, 160, 1.8, INK)
    p.ellipse(CX - 3, CY + 11, 2.4, 1.8 + (0.6 if k == 1 else 0), "#5A1004")
    sheen(p, cx=CX - 3, cy=CY + 2, r=18.5)
    for i in range(3):
        if i <= k:
            s = 8 + i * 2.5
            p.text(33 + i * 5, 15 - i * 5.5, "z", s, "#0066CC", outline="#FFFFFF", ow=0.8)


@emo("thinking_smile", [400, 400, 400, 800])
def thinking_smile(p, k):
    face(p, cx=CX - 2, cy=CY + 2, r=18.5)
    eyes(p, cx=CX - 2, cy=CY + 2, look=(1.2, -1.4), ry=3.2)
    p.line([(CX - 7, CY + 12), (CX + 3, CY + 11)], 2.0, INK)
    sheen(p, cx=CX - 2, cy=CY + 2, r=18.5)
    hand(p, CX + 6, CY + 18, 1.1, rot=-10)
    for i in range(3):
        if i <= k:
            r = (1.2, 1.8, 0)[i]
            if i < 2:
                p.ellipse((33, 37)[i], (13, 8)[i], r, paint="#FFFFFF", outline=NAVY_LINE, ow=0.5)
            else:
                p.ellipse(40.5, 3.8, 5.5, 3.6, "#FFFFFF", outline=NAVY_LINE, ow=0.5)
                p.text(40.5, 3.9, "?", 5.5, "#0066CC")


NAVY_LINE = "#31497C"


@emo("zip_smile", [300, 300, 300, 900])
def zip_smile(p, k):
    face(p)
    eyes(p, ry=3.2)
    x0, x1, y = CX - 10, CX + 10, CY + 9
    p.line([(x0, y), (x1, y)], 3.2, "#B8B8C0", outline="#505058", ow=0.5)
    for i in range(11):
        x = x0 + 1 + i * 1.8
        p.line([(x, y - 1.5), (x, y + 1.5)], 0.6, "#505058", caps=False)
    tx = x0 + 2 + (0, 6, 12, 17)[k]
    p.rect(tx - 2, y - 2, tx + 2, y + 2, "#E0E0E8", r=0.8, outline="#404048", ow=0.5)
    p.rect(tx - 1.2, y + 1.5, tx + 1.2, y + 6, "#D0D0D8", r=0.8, outline="#404048", ow=0.5)
    sheen(p)


# -- objects ----------------------------------------------------------------------------------

def red_heart(p, cx, cy, s, paint=None):
    pts = heart_pts(cx, cy, s)
    m = p.m_poly(pts)
    p.shape(m, paint or p.radial(cx - s * 0.4, cy - s * 0.5, s * 2.2, [(0, "#FF9AAA"), (0.4, "#F02040"), (1, "#A00018")]),
            outline="#600010", ow=1.0, gloss=True)


@emo("heart", [500, 180, 180])
def heart(p, k):
    s = (17.5, 19.5, 18)[k]
    red_heart(p, CX, CY, s)


@emo("broken_heart", [600, 600])
def broken_heart(p, k):
    pts = heart_pts(CX, CY, 18)
    crack = [(CX + 1, 2), (CX - 3, 14), (CX + 3, 22), (CX - 2, 32), (CX + 1, 48)]
    gap = 0.8 if k == 0 else 2.6
    from PIL import ImageChops
    whole = p.m_poly(pts)
    for side in (-1, 1):
        if side < 0:
            region = p.m_poly([(0, 0)] + crack + [(0, 48)])
        else:
            region = p.m_poly([(48, 0)] + crack + [(48, 48)])
        half = ImageChops.multiply(whole, region)
        off = half.transform(half.size, 0, (1, 0, -p.S(side * gap), 0, 1, 0))
        if k == 1:
            off = off.rotate(side * -6, center=(p.S(CX), p.S(44)))
        p.shape(off, p.radial(CX - 7, CY - 9, 40, [(0, "#FF9AAA"), (0.4, "#E02040"), (1, "#900018")]),
                outline="#600010", ow=1.0, gloss=True)


def rose_head(p, cx, cy, r, colours, edge):
    light, mid, dark = colours
    p.ellipse(cx, cy, r, r * 0.9, p.radial(cx - r * 0.3, cy - r * 0.4, r * 1.6, [(0, light), (0.5, mid), (1, dark)]),
              outline=edge, ow=0.9)
    p.arc(cx, cy - r * 0.1, r * 0.55, r * 0.45, 180, 520, 1.2, dark, n=60)
    p.arc(cx - r * 0.2, cy + r * 0.1, r * 0.85, r * 0.6, 200, 340, 1.0, dark)
    p.gloss(p.m_ellipse(cx, cy, r, r * 0.9), strength=0.5)


@emo("rose", [600, 600])
def rose(p, k):
    sway = (-3, 3)[k]
    stem = bezier((24, 46), (22, 32), (24 + sway, 20))
    p.line(stem, 2.4, "#3A9A30", outline="#1A5A10", ow=0.5)
    leaf = [(23, 36), (14, 30), (13, 36), (23, 38)]
    p.poly(leaf, p.linear(13, 30, 23, 38, [(0, "#8AE070"), (1, "#2A8A20")]), outline="#1A5A10", ow=0.6)
    rose_head(p, 24 + sway, 15, 11, ("#FF9AAA", "#E01838", "#8A0018"), "#500008")


@emo("wilted_rose", [700, 700])
def wilted_rose(p, k):
    stem = bezier((18, 46), (20, 10), (34, 14))
    p.line(stem, 2.4, "#7A8A40", outline="#3A4A10", ow=0.5)
    p.poly([(19, 36), (10, 33), (9, 38), (19, 39)], p.linear(9, 33, 19, 39, [(0, "#C8C070"), (1, "#707A30")]),
           outline="#3A4A10", ow=0.6)
    rose_head(p, 35, 23, 10, ("#C08078", "#8A4040", "#4A1A18"), "#2A0808")
    py = 36 + k * 6
    px = 36 - k * 3
    p.ellipse(px, py, 3.0, 1.7, "#8A4040", outline="#3A1010", ow=0.4)


@emo("cake", [220, 220])
def cake(p, k):
    p.ellipse(24, 41, 20, 4.5, "#E8EEF8", outline="#8090B0", ow=0.7)
    body = p.m_rect(8, 24, 40, 40, r=3)
    p.shape(body, p.linear(8, 0, 40, 0, [(0, "#FFD0E0"), (0.4, "#FFB0C8"), (1, "#E07098")]), outline="#903050", ow=0.9)
    icing = p.m_poly([(8, 24), (40, 24)] + [(40 - i * 4, 28 + (2.5 if i % 2 else 0)) for i in range(9)])
    icing = p.m_rect(8, 22, 40, 27, r=2.5, m=icing)
    p.shape(icing, "#FFFFFF", outline="#C08098", ow=0.5)
    p.line([(9, 33), (39, 33)], 1.2, "#FF6A9A", caps=False)
    for x in (16, 24, 32):
        p.rect(x - 1.3, 13, x + 1.3, 23, "#7CC8FF" if x != 24 else "#FFE06A", r=0.6, outline="#305070", ow=0.4)
        fl = 3.2 + (0.8 if (k + x // 8) % 2 else 0)
        p.poly([(x, 12.5 - fl * 1.6), (x - 1.6, 11), (x, 13), (x + 1.6, 11)], p.linear(0, 6, 0, 13,
               [(0, "#FFF0A0"), (1, "#FF8A10")]))
    p.gloss(body, strength=0.35, height=0.4)


@emo("present", [600, 150, 150])
def present(p, k):
    hop = (0, -2.5, 0)[k]
    box = p.m_rect(8, 22, 40, 44, r=2)
    p.shape(box, p.linear(8, 0, 40, 0, [(0, "#5AB0FF"), (1, "#0050B8")]), outline="#00286A", ow=0.9)
    lid = p.m_rect(6, 15 + hop, 42, 23 + hop, r=2)
    p.shape(lid, p.linear(6, 0, 42, 0, [(0, "#7AC4FF"), (1, "#0A64D0")]), outline="#00286A", ow=0.9, gloss=True)
    for x0, y0, x1, y1 in ((21.5, 22, 26.5, 44), (21.5, 15 + hop, 26.5, 23 + hop)):
        p.rect(x0, y0, x1, y1, p.linear(x0, 0, x1, 0, [(0, "#FFE070"), (1, "#E0A000")]))
    for sx in (-1, 1):
        p.ellipse(24 + sx * 5.5, 11 + hop, 5.5, 3.6, "#FFD040", outline="#A07000", ow=0.7)
    p.ellipse(24, 12 + hop, 2.6, paint="#FFC020", outline="#A07000", ow=0.7)


@emo("beer_mug", [300, 300, 300])
def beer_mug(p, k):
    p.arc(35, 29, 6, 7, -90, 90, 3.0, "#E8F0F8", outline="#607080", ow=0.7)
    glass = p.m_rect(9, 12, 35, 45, r=3)
    p.shape(glass, p.linear(9, 0, 35, 0, [(0, "#FFE080"), (0.5, "#FFB820"), (1, "#D07800")]), outline="#704000", ow=0.9)
    for i in range(4):
        x = 14 + i * 5.5
        y = 42 - ((k * 7 + i * 9) % 24)
        p.ellipse(x, y, 1.0, paint=rgba("#FFFFFF", 190))
    foam = p.m_ellipse(14, 12, 6.5, 5)
    for x in (21, 29):
        foam = p.m_ellipse(x, 11.5, 6.5, 5.5, m=foam)
    foam = p.m_rect(8, 11, 36, 16, r=2, m=foam)
    p.shape(foam, p.linear(0, 6, 0, 16, [(0, "#FFFFFF"), (1, "#F0E8D8")]), outline="#A09070", ow=0.7)
    p.gloss(glass, strength=0.4, height=0.5, top=0.15)


@emo("martini", [500, 500])
def martini(p, k):
    cup = [(6, 8), (42, 8), (24, 27)]
    m = p.m_poly(cup)
    p.shape(m, rgba("#E0F0FF", 120), outline="#506080", ow=0.9)
    liquid = p.m_poly([(10, 11), (38, 11), (24, 25)])
    p.fill(liquid, p.linear(0, 11, 0, 25, [(0, "#D8F8D0"), (1, "#90D8A0")]))
    p.line([(24, 27), (24, 41)], 2.0, "#E0F0FF", outline="#506080", ow=0.6)
    p.ellipse(24, 42.5, 9, 2.4, "#E0F0FF", outline="#506080", ow=0.7)
    oy = 15 + (0 if k == 0 else 1.5)
    p.line([(18, 4), (27, oy + 1)], 0.9, "#8A5A20")
    p.ellipse(26, oy, 3.6, 3.0, p.radial(25, oy - 1, 5, [(0, "#B8E070"), (1, "#4A8A10")]), outline="#2A5A08", ow=0.5)
    p.ellipse(27.4, oy, 1.1, paint="#E04020")
    p.gloss(m, strength=0.6, height=0.35)


@emo("coffee", [350, 350, 350])
def coffee(p, k):
    for i in range(3):
        x = 16 + i * 7
        ph = k * 2.1 + i
        pts = [(x + 1.6 * math.sin(ph + j * 0.5), 15 - j * 1.0) for j in range(12)]
        p.line(pts, 1.4, rgba("#A0B0C8", 200))
    p.arc(36, 30, 5.5, 6.5, -90, 90, 3.0, "#FFFFFF", outline="#506080", ow=0.7)
    cup = p.m_rect(9, 18, 37, 44, r=5)
    p.shape(cup, p.linear(9, 0, 37, 0, [(0, "#FFFFFF"), (1, "#B8C6EA")]), outline="#31497C", ow=0.9)
    p.ellipse(23, 19.5, 13, 2.8, p.linear(0, 17, 0, 22, [(0, "#8A4A20"), (1, "#4A2008")]), outline="#31497C", ow=0.5)
    p.rect(10, 30, 36, 34, "#0066CC")
    p.gloss(cup, strength=0.4, top=0.2)


@emo("phone", [120, 120, 120, 120, 600])
def phone(p, k):
    shake = (-1.5, 1.5, -1.5, 1.5, 0)[k]
    body = [(9 + shake, 44), (39 + shake, 44), (35 + shake, 24), (13 + shake, 24)]
    p.poly(body, p.linear(0, 24, 0, 44, [(0, "#FF6A60"), (1, "#B01810")]), outline="#600808", ow=0.9)
    p.ellipse(24 + shake, 34, 6, paint="#FFF4E0", outline="#600808", ow=0.7)
    for i in range(8):
        a = math.radians(i * 45)
        p.ellipse(24 + shake + 3.8 * math.cos(a), 34 + 3.8 * math.sin(a), 0.8, paint="#600808")
    rec = p.m_line(bezier((9, 19), (24, 10), (39, 19)), 5.0)
    rec = p.m_rect(5, 16, 15, 23, r=2.5, m=rec)
    rec = p.m_rect(33, 16, 43, 23, r=2.5, m=rec)
    rec = rec.rotate(-shake * 3, center=(p.S(24), p.S(18)))
    p.shape(rec, p.linear(0, 10, 0, 24, [(0, "#FF8A80"), (1, "#C02018")]), outline="#600808", ow=0.9, gloss=True)
    if k < 4:
        for sx in (-1, 1):
            p.arc(24, 16, 22, 14, 200 if sx < 0 else -20, 230 if sx < 0 else -50, 1.2, "#0066CC")


@emo("camera", [900, 120, 200])
def camera(p, k):
    p.rect(12, 10, 22, 15, "#404850", r=1, outline="#101418", ow=0.6)
    body = p.m_rect(5, 13, 43, 39, r=4)
    p.shape(body, p.linear(0, 13, 0, 39, [(0, "#8090A0"), (1, "#303840")]), outline="#101418", ow=0.9, gloss=True)
    p.ellipse(25, 26.5, 10, paint="#E8E8F0", outline="#101418", ow=0.8)
    p.ellipse(25, 26.5, 7.2, paint=p.radial(23, 24, 9, [(0, "#60A0FF"), (0.5, "#102860"), (1, "#000010")]))
    p.ellipse(22.5, 24, 1.8, paint=rgba("#FFFFFF", 220))
    p.rect(33, 16, 39, 20, "#FFFFE0" if k == 1 else "#C8D0D8", r=1, outline="#101418", ow=0.5)
    if k == 1:
        sparkle(p, 36, 18, 9, colour="#FFFFA0")
        sparkle(p, 36, 18, 5)


@emo("film", [200, 200, 200])
def film(p, k):
    strip = p.m_rect(3, 12, 45, 36, r=1)
    p.shape(strip, "#202428", outline="#000000", ow=0.8)
    off = k * 2.5
    for i in range(-1, 9):
        x = 4 + i * 5 + off
        if 3 < x < 44:
            p.rect(x, 13.5, x + 2.5, 16, "#F0F0F0", r=0.5)
            p.rect(x, 32, x + 2.5, 34.5, "#F0F0F0", r=0.5)
    cols = [("#8AD0FF", "#3A80E0"), ("#FFE080", "#F08020"), ("#A8F0A0", "#30A040")]
    for i in range(3):
        x = 5 + i * 13.5
        c = cols[(i + k) % 3]
        p.rect(x, 18, x + 11.5, 30, p.linear(0, 18, 0, 30, [(0, c[0]), (1, c[1])]), r=0.8)
    p.gloss(strip, strength=0.3)


@emo("note", [300, 300])
def note(p, k):
    dy = (0, -2.5)[k]
    p.poly([(19, 9 + dy), (41, 4 + dy), (41, 10 + dy), (19, 15 + dy)], "#31497C")
    for x, y in ((19, 9), (41, 4)):
        p.line([(x, y + dy), (x, y + 29 + dy)], 2.0, "#31497C", caps=False)
    for x, y in ((14.5, 38), (36.5, 33)):
        p.ellipse(x, y + dy, 5.2, 4.0, p.radial(x - 2, y + dy - 2, 8, [(0, "#5A90E0"), (1, "#0A2870")]),
                  outline="#001040", ow=0.7)
        p.ellipse(x - 1.8, y - 1.2 + dy, 1.4, 0.9, rgba("#FFFFFF", 200))
    if k == 1:
        sparkle(p, 8, 14, 3.5, colour="#FFD936")


@emo("envelope", [900, 300])
def envelope(p, k):
    body = p.m_rect(4, 12, 44, 38, r=2.5)
    p.shape(body, p.linear(0, 12, 0, 38, [(0, "#FFFFFF"), (1, "#C8D4EE")]), outline="#31497C", ow=0.9)
    p.line([(5, 37), (20, 24)], 1.0, "#8A9ACA")
    p.line([(43, 37), (28, 24)], 1.0, "#8A9ACA")
    p.poly([(5, 13), (43, 13), (24, 28)], p.linear(0, 12, 0, 28, [(0, "#E8F0FF"), (1, "#A8BCE8")]), outline="#31497C", ow=0.7)
    p.ellipse(24, 26, 3.2, paint="#E02040", outline="#700010", ow=0.5)
    if k == 1:
        sparkle(p, 40, 10, 5, colour="#FFE060")


@emo("clock", [250, 250, 250, 250])
def clock(p, k):
    p.ellipse(24, 24, 20, paint=p.linear(0, 4, 0, 44, [(0, "#5AB0FF"), (1, "#0050B8")]), outline="#00286A", ow=1.0)
    p.ellipse(24, 24, 16, paint=p.radial(20, 18, 24, [(0, "#FFFFFF"), (1, "#D8E4F8")]), outline="#00286A", ow=0.5)
    for i in range(12):
        a = math.radians(i * 30)
        r0 = 13 if i % 3 else 11.5
        p.line([(24 + r0 * math.cos(a), 24 + r0 * math.sin(a)), (24 + 14.5 * math.cos(a), 24 + 14.5 * math.sin(a))],
               0.9 if i % 3 else 1.5, "#31497C")
    am = math.radians(-90 + k * 90)
    p.line([(24, 24), (24 + 11 * math.cos(am), 24 + 11 * math.sin(am))], 1.4, "#202020")
    ah = math.radians(-90 + 120 + k * 7.5)
    p.line([(24, 24), (24 + 7 * math.cos(ah), 24 + 7 * math.sin(ah))], 2.0, "#202020")
    p.ellipse(24, 24, 1.6, paint="#E02020")
    p.gloss(p.m_ellipse(24, 24, 20), strength=0.55, height=0.45)


@emo("lightbulb", [500, 500])
def lightbulb(p, k):
    on = k == 0
    if on:
        glow = p.m_ellipse(24, 18, 20)
        p.fill(glow.filter(__import__("PIL.ImageFilter", fromlist=["x"]).GaussianBlur(p.S(3))), rgba("#FFF080", 150))
    bulb = p.m_ellipse(24, 18, 13, 13)
    bulb = p.m_poly([(16, 26), (32, 26), (29, 34), (19, 34)], m=bulb)
    stops = [(0, "#FFFFF0"), (0.5, "#FFF070"), (1, "#F0B000")] if on else [(0, "#FFFFFF"), (0.6, "#F0F0D8"), (1, "#C8C8A8")]
    p.shape(bulb, p.radial(20, 12, 22, stops), outline="#8A7000", ow=0.9, gloss=True)
    p.line([(21, 33), (21, 24)], 0.8, "#A08040")
    p.line([(27, 33), (27, 24)], 0.8, "#A08040")
    coil = [(21 + 6 * i / 40, 22 + 1.6 * math.sin(i * math.pi / 5)) for i in range(41)]
    p.line(coil, 0.9, "#C06000" if on else "#807050")
    for i in range(3):
        p.rect(18.5, 34 + i * 3, 29.5, 36.5 + i * 3, p.linear(18, 0, 30, 0, [(0, "#E0E0E8"), (1, "#70707C")]), r=1.2,
               outline="#404048", ow=0.5)
    p.ellipse(24, 43.5, 3, 1.6, "#303038")


@emo("airplane", [300, 300])
def airplane(p, k):
    dy = (0, -1.5)[k]
    for i, (x, y) in enumerate(((8, 38), (40, 42))):
        xx = x - k * 2 - i
        p.ellipse(xx, y, 5, 2.6, rgba("#FFFFFF", 230), outline=rgba("#B8C6EA"), ow=0.6)
    pts = [(4, 26), (10, 21), (36, 21), (44, 17), (44, 23), (38, 29), (10, 29)]
    body = p.m_ellipse(24, 25 + dy, 19, 4.5)
    p.shape(body, p.linear(0, 20, 0, 30, [(0, "#FFFFFF"), (1, "#A8B8D8")]), outline="#31497C", ow=0.8)
    p.poly([(20, 24 + dy), (30, 24 + dy), (20, 40 + dy), (15, 40 + dy)], p.linear(0, 24, 0, 40, [(0, "#5AB0FF"), (1, "#0050B8")]),
           outline="#00286A", ow=0.7)
    p.poly([(20, 24 + dy), (28, 24 + dy), (18, 11 + dy), (14, 11 + dy)], p.linear(0, 11, 0, 24, [(0, "#0050B8"), (1, "#3A90F0")]),
           outline="#00286A", ow=0.7)
    p.poly([(38, 23 + dy), (43, 23 + dy), (46, 13 + dy), (42, 13 + dy)], "#0066CC", outline="#00286A", ow=0.6)
    for x in (12, 16, 20, 24, 28, 32):
        p.ellipse(x, 24 + dy, 0.9, paint="#31497C")


@emo("bowl", [350, 350, 350])
def bowl(p, k):
    for i in range(2):
        x = 19 + i * 10
        pts = [(x + 1.4 * math.sin(k * 2.1 + i + j * 0.6), 17 - j * 1.1) for j in range(11)]
        p.line(pts, 1.3, rgba("#A0B0C8", 200))
    p.ellipse(24, 24, 19, 4.6, p.linear(0, 20, 0, 28, [(0, "#F8E0A0"), (1, "#E0A040")]), outline="#803808", ow=0.6)
    for x in (16, 22, 29):
        p.arc(x, 24, 3, 1.6, 180, 540, 0.9, "#C07820", n=30)
    body = p.m_ellipse(24, 24, 20, 18)
    from PIL import ImageChops
    body = ImageChops.multiply(body, p.m_rect(0, 24, 48, 48))
    p.shape(body, p.linear(4, 0, 44, 0, [(0, "#FFFFFF"), (0.5, "#8AC4FF"), (1, "#0A5AC0")]), outline="#00286A", ow=0.9)
    p.rect(13, 30, 35, 32.5, "#FFFFFF", r=1)
    p.ellipse(24, 42.5, 7, 2, "#0A5AC0", outline="#00286A", ow=0.5)
    p.line([(28, 19), (44, 6)], 1.3, "#8A5A20")
    p.line([(31, 20), (46, 9)], 1.3, "#8A5A20")


@emo("car", [200, 200])
def car(p, k):
    b = (0, -0.8)[k]
    p.ellipse(24, 42, 20, 2.4, rgba("#000000", 60))
    body = p.m_rect(3, 24 + b, 45, 37 + b, r=4)
    body = p.m_poly([(11, 25 + b), (16, 14 + b), (32, 14 + b), (38, 25 + b)], m=body)
    p.shape(body, p.linear(0, 14, 0, 37, [(0, "#FF8060"), (0.5, "#E02010"), (1, "#900808")]), outline="#500404", ow=0.9, gloss=True)
    for x0, x1 in ((15, 23.5), (25, 34)):
        p.poly([(x0, 24 + b), (x0 + (2.5 if x0 == 15 else 0), 17 + b), (x1 - (0 if x0 == 15 else 2.5), 17 + b), (x1, 24 + b)],
               p.linear(0, 17, 0, 24, [(0, "#E0F0FF"), (1, "#6A9AD0")]), outline="#500404", ow=0.5)
    p.rect(41, 27 + b, 45, 30 + b, "#FFF080", r=1)
    for x in (13, 35):
        p.ellipse(x, 37, 5.4, paint="#202020", outline="#000000", ow=0.5)
        p.ellipse(x, 37, 2.6, paint="#C8C8D0")
        a = math.radians(k * 45)
        p.line([(x - 2 * math.cos(a), 37 - 2 * math.sin(a)), (x + 2 * math.cos(a), 37 + 2 * math.sin(a))], 0.7, "#606068")


@emo("computer", [600, 600])
def computer(p, k):
    mon = p.m_rect(6, 4, 42, 32, r=3)
    p.shape(mon, p.linear(0, 4, 0, 32, [(0, "#F4F4EC"), (1, "#C8C8BC")]), outline="#505048", ow=0.9)
    scr = p.m_rect(10, 8, 38, 27, r=1.5)
    p.fill(scr, p.linear(10, 8, 38, 27, [(0, "#6AC0FF"), (1, "#0050C0")]))
    p.rect(13, 11, 26, 16, "#FFFFFF", r=0.6)
    p.rect(13, 11, 26, 12.5, "#0066CC")
    if k == 1:
        p.rect(28, 19, 35, 24, "#FFFFFF", r=0.6)
        p.rect(28, 19, 35, 20.5, "#FF7D10")
    p.gloss(scr, strength=0.35, height=0.5)
    p.rect(20, 32, 28, 36, "#C8C8BC", outline="#505048", ow=0.6)
    p.poly([(5, 45), (43, 45), (39, 37), (9, 37)], p.linear(0, 37, 0, 45, [(0, "#F4F4EC"), (1, "#B8B8AC")]), outline="#505048", ow=0.8)
    for r in range(2):
        for c in range(7):
            p.rect(11 + c * 3.9 - r * 0.8, 38.6 + r * 2.8, 13.6 + c * 3.9 - r * 0.8, 40.6 + r * 2.8, "#8A8A80", r=0.3)


@emo("island", [400, 400])
def island(p, k):
    p.ellipse(24, 38, 22, 8, p.linear(0, 30, 0, 46, [(0, "#6AC8FF"), (1, "#0A60C0")]), outline="#00306A", ow=0.7)
    sand = p.m_ellipse(22, 36, 12, 5)
    p.shape(sand, p.linear(0, 31, 0, 41, [(0, "#FFF0B0"), (1, "#E0B860")]), outline="#906010", ow=0.6)
    trunk = bezier((22, 35), (22, 24), (28, 14))
    p.line(trunk, 2.6, "#A06020", outline="#503008", ow=0.5)
    tx, ty = 28, 14
    sway = (0, 1.5)[k]
    for ang in (-160, -110, -60, -10, 30):
        a = math.radians(ang + sway * 4)
        end = (tx + 13 * math.cos(a), ty + 9 * math.sin(a) + 5)
        mid = (tx + 7 * math.cos(a), ty + 7 * math.sin(a) - 2)
        p.line(bezier((tx, ty), mid, end), 3.2, p.linear(0, 4, 0, 24, [(0, "#8AE060"), (1, "#2A8A20")]),
               outline="#1A5010", ow=0.5)
    p.ellipse(27, 16, 1.8, paint="#704010")
    p.ellipse(30, 15.5, 1.8, paint="#704010")
    for i in range(3):
        x = 6 + i * 14 + k * 2
        p.arc(x, 43, 2.5, 1.2, 200, 340, 0.8, rgba("#FFFFFF", 200))


@emo("mobile_phone", [100, 100, 100, 100, 700])
def mobile_phone(p, k):
    sh = (-1.2, 1.2, -1.2, 1.2, 0)[k]
    body = p.m_rect(14 + sh, 3, 34 + sh, 45, r=4)
    p.shape(body, p.linear(14, 0, 34, 0, [(0, "#6A7890"), (1, "#1A2030")]), outline="#000008", ow=0.9, gloss=True)
    p.rect(17 + sh, 8, 31 + sh, 22, p.linear(0, 8, 0, 22, [(0, "#C8F0C0") if k < 4 else (0, "#A8C8B0"), (1, "#70B070")]), r=1)
    for r in range(4):
        for c in range(3):
            p.rect(17.5 + sh + c * 4.8, 25.5 + r * 4.4, 20.5 + sh + c * 4.8, 28 + r * 4.4, "#E0E4EC", r=0.8)
    if k < 4:
        for sx in (-1, 1):
            for i in range(2):
                x = 24 + sx * (14 + i * 3.5)
                p.arc(24, 14, 14 + i * 3.5, 10 + i * 3, 150 if sx < 0 else -30, 210 if sx < 0 else 30, 1.1, "#0066CC")


@emo("money", [400, 200, 400])
def money(p, k):
    for i, (dx, dy, ang) in enumerate(((0, 6, -8), (0, 0, 4))):
        m = p.m_rect(5 + dx, 13 + dy, 43 + dx, 33 + dy, r=1.5).rotate(ang, center=(p.S(24), p.S(24)))
        p.shape(m, p.linear(5, 0, 43, 0, [(0, "#C8F0B0"), (1, "#5AAA40")]), outline="#1A5A10", ow=0.8)
    inner = p.m_rect(8, 16, 40, 30, r=1).rotate(4, center=(p.S(24), p.S(24)))
    p.fill(inner, rgba("#2A7A20", 60))
    p.ellipse(24, 23, 6, 6, "#E8FFD8", outline="#1A5A10", ow=0.6)
    p.text(24, 23.3, "$", 9, "#1A6A10")
    for x, y in ((9, 40), (15, 42)):
        p.ellipse(x, y, 5.5, 3.6, p.linear(0, y - 4, 0, y + 4, [(0, "#FFF0A0"), (1, "#D09000")]), outline="#705000", ow=0.6)
    if k == 1:
        sparkle(p, 38, 10, 5, colour="#FFFFFF")
        sparkle(p, 14, 39, 3)


@emo("pizza", [500, 500])
def pizza(p, k):
    tip = (24, 45)
    crust = p.m_line(arc_pts(24, 45, 36, 36, 235, 305, 30), 5.0)
    slice_m = p.m_poly([tip] + arc_pts(24, 45, 36, 36, 235, 305, 30))
    p.shape(slice_m, p.linear(0, 10, 0, 45, [(0, "#FFE070"), (1, "#F8B820")]), outline="#905000", ow=0.8)
    p.shape(crust, p.linear(0, 6, 0, 15, [(0, "#F0B060"), (1, "#B06820")]), outline="#603000", ow=0.7)
    for x, y in ((19, 19), (29, 20), (24, 29), (22, 38)):
        p.ellipse(x, y, 3.0, paint="#D8301A", outline="#801000", ow=0.4)
        p.ellipse(x - 1, y - 1, 0.9, paint=rgba("#FFFFFF", 160))
    drip = 2.5 + k * 2.5
    p.line([(31, 30), (31, 30 + drip)], 2.0, "#FFD040")


@emo("plate", [700, 200])
def plate(p, k):
    p.ellipse(24, 26, 15.5, 15.5, p.radial(20, 20, 22, [(0, "#FFFFFF"), (1, "#C8D4EE")]), outline="#31497C", ow=0.9)
    p.ellipse(24, 26, 10.5, 10.5, p.radial(26, 30, 14, [(0, "#FFFFFF"), (1, "#DDE6F6")]), outline="#8A9ACA", ow=0.5)
    p.line([(4, 12), (4, 42)], 2.0, "#A8B0C0", outline="#404858", ow=0.5)
    for dx in (-1.6, 0, 1.6):
        p.line([(4 + dx, 8), (4 + dx, 14)], 0.7, "#404858")
    p.line([(44, 8), (44, 42)], 2.0, "#A8B0C0", outline="#404858", ow=0.5)
    p.poly([(43, 8), (46, 10), (46, 22), (43, 22)], "#C8D0E0", outline="#404858", ow=0.5)
    if k == 1:
        sparkle(p, 18, 17, 4.5)


@emo("soccer", [150, 150, 150, 150])
def soccer(p, k):
    y = 22 + (0, -2.5, -3.5, -2.5)[k]
    p.ellipse(24, 45, 12 - k * 0.5, 1.8, rgba("#000000", 60))
    draw_soccer_ball(p, 24, y, 19, k * 18)


def draw_soccer_ball(p, cx, cy, r, rot=0):
    m = p.m_ellipse(cx, cy, r)
    p.shape(m, p.radial(cx - r * 0.35, cy - r * 0.4, r * 1.8, [(0, "#FFFFFF"), (0.6, "#E8ECF4"), (1, "#9098A8")]),
            outline="#202028", ow=1.0 * r / 19)
    from PIL import ImageChops
    pent = star_pts(cx, cy, r * 0.33, r * 0.33, n=5, rot=-90 + rot)
    pent = [pent[i] for i in range(0, 10, 2)]
    layer = p.m_poly(pent)
    for i in range(5):
        a = math.radians(-90 + rot + i * 72)
        ox, oy = cx + r * 0.92 * math.cos(a), cy + r * 0.92 * math.sin(a)
        pp = star_pts(ox, oy, r * 0.3, r * 0.3, n=5, rot=90 + rot + i * 72)
        layer = p.m_poly([pp[j] for j in range(0, 10, 2)], m=layer)
        p.line([(cx + r * 0.33 * math.cos(a), cy + r * 0.33 * math.sin(a)),
                (cx + r * 0.62 * math.cos(a), cy + r * 0.62 * math.sin(a))], 0.8 * r / 19, "#303038")
    p.fill(ImageChops.multiply(layer, m), "#202028")
    p.gloss(m, strength=0.55, height=0.45)


@emo("umbrella", [300, 300])
def umbrella(p, k):
    for i in range(6):
        x = 4 + i * 8
        y = (k * 6 + i * 13) % 14 + (30 if i % 2 else 32)
        if x < 10 or x > 38:
            y = (k * 6 + i * 11) % 30 + 8
        p.line([(x, y), (x - 0.8, y + 3)], 1.0, "#5AA8F0")
    canopy = p.m_poly(arc_pts(24, 22, 19, 15, 180, 360, 40) + [(43, 22)] +
                      [(43 - i * 6.33 - 3.16, 22 - (2.2 if True else 0)) for i in range(0)] + [(5, 22)])
    p.shape(canopy, p.radial(18, 10, 30, [(0, "#FF9A80"), (0.5, "#F02A3A"), (1, "#90081A")]), outline="#50040C", ow=0.9, gloss=True)
    for i in range(3):
        x = 11.3 + i * 12.7
        p.ellipse(x, 22, 6.35, 2.2, "#FFFFFF" if False else rgba("#FFFFFF", 0))
    for x in (11.3, 24, 36.7):
        p.line([(24, 7), (x, 22)], 0.7, rgba("#50040C", 180))
    p.line([(24, 22), (24, 40)], 1.6, "#404048")
    p.arc(27, 40, 3, 3, 0, 180, 1.6, "#404048")
    p.line([(24, 5), (24, 7.5)], 1.2, "#404048")


# -- symbols ----------------------------------------------------------------------------------

@emo("star", [250, 250, 250])
def star(p, k):
    s = (19, 20.5, 19)[k]
    m = p.m_poly(star_pts(24, 26, s, s * 0.45))
    p.shape(m, p.radial(19, 16, 28, [(0, "#FFFCD0"), (0.4, "#FFD936"), (1, "#E08A00")]), outline="#8A5200", ow=1.0, gloss=True)
    sp = ((40, 8), (9, 9), (41, 38))[k]
    sparkle(p, sp[0], sp[1], 4.2, colour="#FFE870")
    sparkle(p, sp[0], sp[1], 2.2)


@emo("moon", [400, 400])
def moon(p, k):
    from PIL import ImageChops
    m = ImageChops.subtract(p.m_ellipse(22, 24, 17), p.m_ellipse(30, 19, 14.5))
    p.shape(m, p.radial(12, 18, 30, [(0, "#FFFCD0"), (0.5, "#FFE060"), (1, "#E0A000")]), outline="#806000", ow=0.9)
    p.ellipse(13, 30, 1.2, paint=INK)
    p.arc(14, 33.5, 2.5, 1.6, 20, 140, 1.0, INK)
    for i, (x, y, r) in enumerate(((37, 31, 3.2), (40, 12, 2.4), (30, 40, 2.0))):
        rr = r * (1.0 if (i + k) % 2 else 0.55)
        sparkle(p, x, y, rr * 1.4, colour="#FFE870")


def thumb(p, k, down=False):
    dy = (0, -2)[k] * (-1 if down else 1)
    pts = [(12, 44), (12, 24), (18, 22), (22, 12), (23, 4), (29, 5), (31, 12), (29, 22),
           (39, 22), (42, 26), (41, 30), (42, 34), (40, 38), (40, 41), (36, 44)]
    pts = [(x, y + dy) for x, y in pts]
    if down:
        pts = [(x, 48 - y) for x, y in pts]
    m = p.m_poly(pts)
    light, mid, dark, edge = SKINS["yellow"]
    p.shape(m, p.radial(18, 14 if not down else 34, 34, [(0, light), (0.5, mid), (1, dark)]), outline=edge, ow=1.0)
    for y in (30, 34.5, 39):
        yy = y + dy if not down else 48 - y - dy
        p.line([(31, yy), (40, yy)], 0.8, edge)
    cuff = p.m_rect(4, 22 + dy, 13, 45 + dy, r=1.5) if not down else p.m_rect(4, 3 - dy, 13, 26 - dy, r=1.5)
    p.shape(cuff, p.linear(4, 0, 13, 0, [(0, "#5AB0FF"), (1, "#0050B8")]), outline="#00286A", ow=0.8)
    p.gloss(m, strength=0.45)


@emo("thumbs_up", [400, 300])
def thumbs_up(p, k):
    thumb(p, k)


@emo("thumbs_down", [400, 300])
def thumbs_down(p, k):
    thumb(p, k, down=True)


def bolt(p, x, y, s=1.0, flash=False):
    pts = [(x + 4 * s, y), (x - 8 * s, y + 22 * s), (x + 1 * s, y + 22 * s), (x - 5 * s, y + 40 * s),
           (x + 12 * s, y + 15 * s), (x + 3 * s, y + 15 * s), (x + 11 * s, y)]
    m = p.m_poly(pts)
    if flash:
        glow = p.outline_mask(m, 3).filter(__import__("PIL.ImageFilter", fromlist=["x"]).GaussianBlur(p.S(2)))
        p.fill(glow, rgba("#FFF8A0", 200))
    p.shape(m, p.linear(x - 8 * s, y, x + 12 * s, y + 40 * s, [(0, "#FFFCC0"), (0.5, "#FFD020"), (1, "#F08000")]),
            outline="#804000", ow=0.9)


@emo("lightning", [500, 120, 120])
def lightning(p, k):
    bolt(p, 21, 4, 1.0, flash=(k != 0))


@emo("stormy", [600, 100, 400])
def stormy(p, k):
    cloud_col = p.linear(0, 4, 0, 28, [(0, "#A0A8B8"), (1, "#4A5060")])
    m = p.m_ellipse(15, 19, 9, 8)
    for cx, cy, r in ((26, 13, 11), (36, 19, 8), (24, 22, 9)):
        m = p.m_ellipse(cx, cy, r, r * 0.85, m=m)
    p.shape(m, cloud_col, outline="#2A3040", ow=0.9, gloss=True)
    for i in range(4):
        x = 10 + i * 9
        y = 32 + (k * 4 + i * 5) % 10
        p.line([(x, y), (x - 1.2, y + 3.5)], 1.2, "#4A9AE8")
    if k == 1:
        bolt(p, 25, 24, 0.5, flash=True)


# -- others -----------------------------------------------------------------------------------

@emo("cat", [1500, 120, 400])
def cat(p, k):
    fur = ("#FFE0B0", "#F0A040", "#B06010", "#603000")
    for sx in (-1, 1):
        ear = [(24 + sx * 17, 22), (24 + sx * 15, 3), (24 + sx * 5, 12)]
        p.poly(ear, p.linear(0, 3, 0, 22, [(0, fur[1]), (1, fur[2])]), outline=fur[3], ow=0.9)
        p.poly([(24 + sx * 14.5, 16), (24 + sx * 14.2, 7), (24 + sx * 8.5, 12.5)], "#FFA8B0")
    head = p.m_ellipse(24, 27, 19, 16)
    p.shape(head, p.radial(18, 18, 32, [(0, fur[0]), (0.5, fur[1]), (1, fur[2])]), outline=fur[3], ow=1.0)
    for x in (18, 30):
        p.line([(x - 1, 13), (x + 1, 19)], 1.2, fur[2])
    for sx in (-1, 1):
        x = 24 + sx * 7
        if k == 1:
            p.arc(x, 24, 3, 1.6, 200, 340, 1.6, INK)
        else:
            p.ellipse(x, 24, 3.0, 3.6, "#7AD040", outline=INK, ow=0.6)
            p.ellipse(x, 24, 0.9 if k == 0 else 1.5, 3.0, INK)
    p.poly([(22, 30), (26, 30), (24, 32.5)], "#FF7A8A", outline="#803040", ow=0.4)
    p.arc(22, 33, 2, 1.8, 0, 150, 1.0, INK)
    p.arc(26, 33, 2, 1.8, 30, 180, 1.0, INK)
    for sx in (-1, 1):
        for dy in (-1.2, 1.6):
            p.line([(24 + sx * 6, 32 + dy * 0.5), (24 + sx * 19, 30 + dy * 2.2)], 0.6, "#402000")
    p.gloss(head, strength=0.45, height=0.4)


@emo("dog", [300, 300])
def dog(p, k):
    fur = ("#F8E0C0", "#C8904A", "#8A5418", "#4A2A08")
    head = p.m_ellipse(24, 25, 16, 17)
    p.shape(head, p.radial(19, 16, 32, [(0, fur[0]), (0.5, fur[1]), (1, fur[2])]), outline=fur[3], ow=1.0)
    for sx in (-1, 1):
        flop = (0, 1.5)[k] * sx
        ear = rotate_pts([(24 + sx * 12, 10), (24 + sx * 21, 13), (24 + sx * 21, 30), (24 + sx * 15, 32)],
                         24 + sx * 14, 11, flop * 6)
        m = p.m_poly(ear)
        m = p.m_ellipse(24 + sx * 18, 29 + abs(flop), 4, 4, m=m)
        p.shape(m, p.linear(0, 10, 0, 34, [(0, "#8A5418"), (1, "#4A2A08")]), outline=fur[3], ow=0.8)
    p.ellipse(24, 31, 9, 7, p.radial(22, 28, 12, [(0, "#FFF4E4"), (1, "#E8C8A0")]), outline=fur[2], ow=0.5)
    for sx in (-1, 1):
        eye(p, 24 + sx * 6.5, 20, rx=2.2, ry=2.8)
    p.ellipse(24, 28, 3.6, 2.6, p.radial(23, 27, 4, [(0, "#707070"), (1, "#101010")]))
    p.line([(24, 30.5), (24, 33)], 0.9, INK)
    p.arc(24, 31, 4, 3, 20, 160, 1.0, INK)
    if k == 0:
        p.ellipse(25, 37, 2.8, 3.6, "#FF7A8A", outline="#803040", ow=0.5)
    p.gloss(head, strength=0.4, height=0.4)


@emo("bat", [200, 200, 200])
def bat(p, k):
    lift = (-5, 0, 5)[k]
    body_y = 24 - lift * 0.2
    for sx in (-1, 1):
        pts = [(24, body_y - 2), (24 + sx * 12, body_y - 6 + lift), (24 + sx * 22, body_y - 5 + lift * 1.3),
               (24 + sx * 19, body_y + 2 + lift), (24 + sx * 16, body_y + 0 + lift * 0.8),
               (24 + sx * 13, body_y + 6 + lift * 0.6), (24 + sx * 10, body_y + 3 + lift * 0.5),
               (24 + sx * 7, body_y + 8 + lift * 0.3), (24, body_y + 6)]
        p.poly(pts, p.linear(0, body_y - 10, 0, body_y + 10, [(0, "#5A4A7A"), (1, "#1A1028")]), outline="#000000", ow=0.7)
    p.ellipse(24, body_y + 2, 6, 8, p.radial(22, body_y - 2, 10, [(0, "#6A5A8A"), (1, "#1A1028")]), outline="#000000", ow=0.7)
    for sx in (-1, 1):
        p.poly([(24 + sx * 2, body_y - 4), (24 + sx * 5, body_y - 11), (24 + sx * 5.5, body_y - 3)], "#2A2038",
               outline="#000000", ow=0.5)
        p.ellipse(24 + sx * 2.4, body_y - 1, 1.3, paint="#FFD020")
    p.poly([(22.5, body_y + 3), (23.3, body_y + 5.2), (24, body_y + 3)], "#FFFFFF")
    p.poly([(24, body_y + 3), (24.7, body_y + 5.2), (25.5, body_y + 3)], "#FFFFFF")


def person(p, k, girl=False, hug=False):
    shirt = ("#FF9AC0", "#E03A80", "#7A1040") if girl else ("#7AC4FF", "#0A6AD8", "#002E80")
    hair = ("#E0A050", "#9A5A18", "#4A2A08") if girl else ("#8A6038", "#4A2A10", "#201004")
    sway = (0, 1)[k]
    if girl:
        hm = p.m_ellipse(24, 17, 12, 12)
        hm = p.m_rect(12, 16, 36, 34, r=5, m=hm)
        p.shape(hm, p.linear(0, 5, 0, 34, [(0, hair[0]), (1, hair[1])]), outline=hair[2], ow=0.8)
    body = p.m_ellipse(24, 48, 16, 16)
    p.shape(body, p.linear(0, 32, 0, 48, [(0, shirt[0]), (1, shirt[1])]), outline=shirt[2], ow=0.9)
    if hug:
        up = (0, -4)[k]
        for sx in (-1, 1):
            arm = [(24 + sx * 10, 37), (24 + sx * 18, 30 + up), (24 + sx * 21, 20 + up)]
            p.line(arm, 5, shirt[1], outline=shirt[2], ow=0.8)
            light, mid, dark, edge = SKINS["pink"]
            p.ellipse(24 + sx * 21, 19 + up, 3.0, paint=p.radial(24 + sx * 20, 17, 5, [(0, light), (1, mid)]), outline=edge, ow=0.6)
    light, mid, dark, edge = SKINS["pink"]
    head = p.m_ellipse(24, 18 + sway * 0.3, 10.5, 11)
    p.shape(head, p.radial(20, 12, 20, [(0, light), (0.6, mid), (1, dark)]), outline=edge, ow=0.9)
    if girl:
        fr = p.m_ellipse(24, 11, 11, 6.5)
        fr = p.m_poly([(14, 13), (34, 13), (33, 9), (15, 9)], m=fr)
        p.shape(fr, p.linear(0, 5, 0, 15, [(0, hair[0]), (1, hair[1])]), outline=hair[2], ow=0.6)
        p.ellipse(34, 10, 2.5, paint="#FF4A8A", outline="#801040", ow=0.5)
    else:
        hm = p.m_ellipse(24, 11.5, 11, 6.5)
        hm = p.m_poly([(13.5, 15), (18, 9), (34.5, 14), (33, 8), (20, 5)], m=hm)
        p.shape(hm, p.linear(0, 4, 0, 15, [(0, hair[0]), (1, hair[1])]), outline=hair[2], ow=0.6)
    for sx in (-1, 1):
        if k == 1 and not hug:
            p.arc(24 + sx * 4, 19, 1.6, 1.0, 200, 340, 1.2, INK)
        else:
            p.ellipse(24 + sx * 4, 19, 1.3, 1.7, INK)
    p.arc(24, 22, 4, 3, 25, 155, 1.3, INK)
    if girl:
        for sx in (-1, 1):
            p.fill(p.m_ellipse(24 + sx * 7, 23, 2, 1.2), rgba("#FF6A7A", 110))
    p.gloss(head, strength=0.35, height=0.4)


@emo("guy", [1400, 150])
def guy(p, k):
    person(p, k)


@emo("girl", [1400, 150])
def girl(p, k):
    person(p, k, girl=True)


@emo("guy_hug", [500, 500])
def guy_hug(p, k):
    person(p, k, hug=True)


@emo("girl_hug", [500, 500])
def girl_hug(p, k):
    person(p, k, girl=True, hug=True)


@emo("messenger", [900, 200, 200])
def messenger(p, k):
    import icons
    bob = (0, -1.5, 0)[k]
    icons.quib_mark(p, 2, 3 + bob, 44, wink=(k == 1))


@emo("black_sheep", [400, 400])
def black_sheep(p, k):
    legs = (0, 1.2)[k]
    for x, d in ((14, legs), (20, -legs), (29, legs), (35, -legs)):
        p.line([(x, 32), (x + d, 42)], 2.4, "#202020")
    wool = p.m_ellipse(25, 25, 14, 10)
    for cx, cy in ((14, 22), (20, 16), (28, 15), (36, 20), (37, 29), (29, 33), (19, 33), (13, 28)):
        wool = p.m_ellipse(cx, cy, 5.5, m=wool)
    p.shape(wool, p.radial(20, 16, 30, [(0, "#6A6A78"), (0.5, "#2A2A34"), (1, "#0A0A10")]), outline="#000000", ow=0.8)
    for cx, cy in ((20, 18), (28, 17), (33, 24), (24, 27)):
        p.arc(cx, cy, 2.5, 2.0, 180, 360, 0.8, rgba("#8A8A9A", 200))
    hx, hy = 10, 22 + (0, 0.8)[k]
    p.ellipse(hx, hy, 6, 7.5, p.radial(8, 19, 10, [(0, "#505060"), (1, "#0A0A10")]), outline="#000000", ow=0.8)
    p.ellipse(hx - 4.5, hy - 5, 3.2, 1.6, "#3A3A48", outline="#000000", ow=0.5)
    p.ellipse(hx + 4, hy - 5.5, 3.2, 1.6, "#3A3A48", outline="#000000", ow=0.5)
    for sx in (-1, 1):
        p.ellipse(hx + sx * 2.3, hy - 1.5, 1.6, 1.8, "#FFFFFF")
        p.ellipse(hx + sx * 2.3 - 0.4, hy - 1.2, 0.8, 1.0, INK)
    p.arc(hx, hy + 3.5, 1.6, 1.0, 20, 160, 0.8, "#B0B0C0")


@emo("snail", [400, 400, 400])
def snail(p, k):
    x = 2 + k * 1.2
    body = p.m_line([(x + 6, 38), (x + 38, 38)], 6.5)
    body = p.m_line([(x + 36, 38), (x + 40, 30)], 5.5, m=body)
    p.shape(body, p.linear(0, 30, 0, 42, [(0, "#E8F0A0"), (1, "#A0B040")]), outline="#5A6010", ow=0.8)
    for sx in (0, 1):
        tx = x + 39 + sx * 3
        p.line([(x + 40, 30), (tx, 22)], 1.0, "#5A6010")
        p.ellipse(tx, 22, 1.5, paint=INK)
    shell = p.m_ellipse(x + 20, 25, 13, 12.5)
    p.shape(shell, p.radial(x + 15, 18, 24, [(0, "#FFD8A0"), (0.5, "#E08A30"), (1, "#8A4A10")]), outline="#4A2008", ow=0.9)
    spiral = [(x + 20 + (1.2 + t * 0.55) * math.cos(t), 25 + (1.2 + t * 0.55) * math.sin(t)) for t in
              [i * 0.25 for i in range(int(4.2 * math.pi / 0.25))]]
    p.line(spiral, 1.3, "#6A3008")
    p.gloss(shell, strength=0.45, height=0.45)
    p.arc(x + 42, 29, 1.5, 1.0, 20, 160, 0.7, INK)


def render(eid):
    for e, durations, fn in EMOTICONS:
        if e == eid:
            frames = []
            for k in range(len(durations)):
                pic = Pic(SIZE, SIZE, ss=4)
                fn(pic, k)
                frames.append(pic.result())
            return frames, durations
    raise KeyError(eid)


def main():
    out_dir = sys.argv[1]
    only = set(sys.argv[2:])
    os.makedirs(out_dir, exist_ok=True)
    for eid, durations, fn in EMOTICONS:
        if only and eid not in only:
            continue
        frames, durs = render(eid)
        save_gif(frames, durs, os.path.join(out_dir, eid + ".gif"))


if __name__ == "__main__":
    main()
