#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the eleven default display pictures (192 x 192): small illustrated scenes in the same
glossy, softly lit style as the icons.

Usage: pictures.py OUT_DIR
"""
import math
import os
import random
import sys

from PIL import ImageChops, ImageFilter

from gfx import (BLUE, NAVY, Pic, arc_pts, bezier, rgba, rotate_pts, save_png, star_pts)
import emoticons

S = 192


def sky(p, top="#3A8AF0", bottom="#CDE8FF", horizon=S):
    p.fill(p.m_rect(0, 0, S, horizon), p.linear(0, 0, 0, horizon, [(0, top), (1, bottom)]))


def cloud(p, x, y, s=1.0, a=235):
    m = p.m_ellipse(x, y, 16 * s, 9 * s)
    m = p.m_ellipse(x - 13 * s, y + 4 * s, 10 * s, 6 * s, m=m)
    m = p.m_ellipse(x + 14 * s, y + 3 * s, 12 * s, 7 * s, m=m)
    m = p.m_ellipse(x + 2 * s, y - 6 * s, 10 * s, 8 * s, m=m)
    p.fill(m, p.linear(0, y - 14 * s, 0, y + 10 * s, [(0, rgba("#FFFFFF", a)), (1, rgba("#DDE8F8", a))]))


def sun(p, x, y, r, glow=True):
    if glow:
        p.fill(p.m_ellipse(x, y, r * 2.2), p.radial(x, y, r * 2.2, [(0, rgba("#FFF6C0", 200)), (1, rgba("#FFF6C0", 0))]))
    p.ellipse(x, y, r, paint=p.radial(x - r * 0.3, y - r * 0.3, r * 1.5, [(0, "#FFFFF0"), (0.5, "#FFE060"), (1, "#FFB020")]))


def grass(p, y, top="#8AD860", bottom="#2A8A20", wave=4):
    pts = [(x, y + wave * math.sin(x / 23.0)) for x in range(0, S + 1, 4)]
    m = p.m_poly(pts + [(S, S), (0, S)])
    p.fill(m, p.linear(0, y - wave, 0, S, [(0, top), (1, bottom)]))


def finish(p, path):
    save_png(p.result().convert("RGB"), path)


# -- scenes ---------------------------------------------------------------------------------------

def beach_chairs(p):
    sky(p, "#2A7AE8", "#BFE4FF", 110)
    sun(p, 150, 36, 14)
    cloud(p, 52, 34, 1.1)
    p.fill(p.m_rect(0, 96, S, 124), p.linear(0, 96, 0, 124, [(0, "#1A8AD8"), (1, "#6ACCF0")]))
    for i in range(5):
        p.line([(10 + i * 40, 104 + (i % 2) * 8), (26 + i * 40, 104 + (i % 2) * 8)], 1.6, rgba("#FFFFFF", 180))
    sand = p.m_poly([(0, 120)] + [(x, 118 + 4 * math.sin(x / 30)) for x in range(0, S + 1, 8)] + [(S, S), (0, S)])
    p.fill(sand, p.linear(0, 116, 0, S, [(0, "#FFF0C0"), (1, "#E8C478")]))
    # umbrella
    p.line([(96, 178), (96, 66)], 3, "#F4F4F4", outline="#806040", ow=0.8)
    canopy = p.m_poly(arc_pts(96, 74, 56, 30, 180, 360, 40))
    p.fill(canopy, "#FFFFFF")
    for i in range(4):
        seg = p.m_poly([(96, 44)] + arc_pts(96, 74, 58, 32, 180 + i * 45, 180 + (i + 1) * 45, 10))
        p.fill(ImageChops.multiply(seg, canopy), "#F04040" if i % 2 == 0 else "#FFFFFF")
    p.fill(p.outline_mask(canopy, 1.0), rgba("#802020", 0))
    p.gloss(canopy, strength=0.35)
    # two deck chairs
    for x0, stripe in ((34, "#0A6AD8"), (112, "#FF7D10")):
        frame = "#8A5A30"
        p.line([(x0, 176), (x0 + 14, 128)], 3, frame)
        p.line([(x0 + 44, 176), (x0 + 30, 146)], 3, frame)
        p.line([(x0 + 6, 160), (x0 + 52, 160)], 3, frame)
        cloth = p.m_poly([(x0 + 14, 126), (x0 + 26, 126), (x0 + 50, 160), (x0 + 38, 162)])
        p.fill(cloth, "#FFFFFF")
        for k in range(3):
            band = p.m_poly([(x0 + 14 + k * 4 + 0, 126), (x0 + 16 + k * 4 + 0, 126), (x0 + 40 + k * 4, 161), (x0 + 38 + k * 4, 161)])
            p.fill(ImageChops.multiply(band, cloth), stripe)
        p.fill(ImageChops.subtract(p.outline_mask(cloth, 0.8), cloth), "#404040")
    p.ellipse(160, 170, 10, 6, "#FFD040", outline="#A07000", ow=0.8)


def chess_pieces(p):
    p.fill(p.m_rect(0, 0, S, S), p.linear(0, 0, 0, 110, [(0, "#1A2A50"), (1, "#4A6AA8")]))
    # board in perspective
    top_y, bot_y = 100, S
    def bx(col, y):
        t = (y - top_y) / (bot_y - top_y)
        half = 60 + t * 80
        return 96 - half + col * (2 * half / 8)
    rows = [top_y + (bot_y - top_y) * ((i / 6) ** 1.3) for i in range(7)]
    for r in range(6):
        for c in range(8):
            y0, y1 = rows[r], rows[r + 1]
            pts = [(bx(c, y0), y0), (bx(c + 1, y0), y0), (bx(c + 1, y1), y1), (bx(c, y1), y1)]
            p.poly(pts, "#F4E8D0" if (r + c) % 2 == 0 else "#7A4A2A")
    p.fill(p.m_poly([(bx(0, top_y), top_y), (bx(8, top_y), top_y), (bx(8, bot_y), bot_y), (bx(0, bot_y), bot_y)]),
           p.linear(0, top_y, 0, bot_y, [(0, rgba("#000000", 60)), (1, rgba("#000000", 0))]))

    def piece(cx, base, h, white, kind):
        body = ("#FFFFFF", "#E8E0D0", "#A89878") if white else ("#6A6A78", "#2A2A34", "#08080C")
        edge = "#5A4A30" if white else "#000000"
        paint = p.linear(cx - 24, 0, cx + 24, 0, [(0, body[0]), (0.5, body[1]), (1, body[2])])
        u = h / 100
        p.ellipse(cx, base + 2 * u, 28 * u, 7 * u, rgba("#000000", 70))
        m = p.m_rect(cx - 24 * u, base - 12 * u, cx + 24 * u, base, r=4 * u)
        m = p.m_poly([(cx - 18 * u, base - 10 * u), (cx + 18 * u, base - 10 * u), (cx + 9 * u, base - 60 * u), (cx - 9 * u, base - 60 * u)], m=m)
        m = p.m_rect(cx - 16 * u, base - 64 * u, cx + 16 * u, base - 58 * u, r=3 * u, m=m)
        if kind == "pawn":
            m = p.m_ellipse(cx, base - 76 * u, 14 * u, m=m)
        elif kind == "king":
            m = p.m_poly([(cx - 13 * u, base - 62 * u), (cx + 13 * u, base - 62 * u), (cx + 17 * u, base - 84 * u), (cx - 17 * u, base - 84 * u)], m=m)
            m = p.m_rect(cx - 3.5 * u, base - 104 * u, cx + 3.5 * u, base - 84 * u, m=m)
            m = p.m_rect(cx - 10 * u, base - 98 * u, cx + 10 * u, base - 91 * u, m=m)
        elif kind == "rook":
            m = p.m_rect(cx - 16 * u, base - 84 * u, cx + 16 * u, base - 62 * u, m=m)
            for k in range(3):
                m = p.m_rect(cx - 16 * u + k * 12 * u, base - 94 * u, cx - 8 * u + k * 12 * u, base - 84 * u, m=m)
        p.shape(m, paint, outline=edge, ow=1.2)
        p.gloss(m, strength=0.35 if white else 0.25, height=0.5)

    piece(60, 170, 92, False, "king")
    piece(140, 160, 62, True, "rook")
    piece(104, 184, 56, True, "pawn")
    for i in range(18):
        random.seed(i)
        p.ellipse(random.uniform(0, S), random.uniform(0, 70), 0.9, paint=rgba("#FFFFFF", 150))


def dirt_bike(p):
    sky(p, "#FF9A40", "#FFE8B0", 140)
    sun(p, 42, 60, 18)
    hill = p.m_poly([(0, 150), (60, 118), (120, 128), (S, 108), (S, S), (0, S)])
    p.fill(hill, p.linear(0, 108, 0, S, [(0, "#C0803A"), (1, "#6A3A14")]))
    for i in range(14):
        random.seed(100 + i)
        p.ellipse(random.uniform(0, S), random.uniform(150, 190), random.uniform(1, 2.5), paint=rgba("#4A2808", 160))
    # dust cloud behind the bike
    for k, (x, y, r) in enumerate(((30, 134, 14), (18, 126, 10), (44, 140, 10))):
        p.fill(p.m_ellipse(x, y, r), rgba("#E8C8A0", 170))
    # bike, leaning up a little (wheelie)
    ang = -12
    cx, cy = 100, 130

    def R(pts):
        return rotate_pts(pts, cx, cy, ang)

    rear, front = R([(62, 146)])[0], R([(142, 146)])[0]
    for (x, y) in (rear, front):
        p.ellipse(x, y, 22, paint="#1A1A20")
        for k in range(16):
            a = math.radians(k * 22.5)
            p.ellipse(x + 22 * math.cos(a), y + 22 * math.sin(a), 2.6, paint="#1A1A20")
        p.ellipse(x, y, 15, paint="#505058")
        p.ellipse(x, y, 12, paint="#C8CCD8")
        p.ellipse(x, y, 4, paint="#505058")
    p.line(R([(62, 146), (92, 128), (104, 146)]), 4, "#808898")
    p.line(R([(142, 146), (126, 104)]), 4.5, "#C8CCD8", outline="#404048", ow=0.8)
    body = p.m_poly(R([(80, 118), (126, 106), (130, 116), (104, 132), (84, 130)]))
    p.shape(body, p.linear(0, 100, 0, 132, [(0, "#FFB060"), (0.5, "#FF7D10"), (1, "#C04A00")]), outline="#5A2000", ow=1.0, gloss=True)
    seat = p.m_poly(R([(66, 116), (102, 110), (102, 116), (70, 124)]))
    p.shape(seat, "#202028", outline="#000000", ow=0.8)
    p.poly(R([(58, 120), (72, 116), (80, 126), (62, 132)]), "#FF7D10", outline="#5A2000", ow=0.8)
    p.rect(*R([(88, 128)])[0], *R([(104, 140)])[0], paint="#606070")
    p.line(R([(124, 102), (116, 92), (108, 92)]), 3, "#303038")
    p.poly(R([(128, 110), (148, 112), (146, 120), (130, 118)]), "#FFFFFF", outline="#404048", ow=0.8)
    p.text(*R([(104, 120)])[0], "7", 16, "#FFFFFF")


def friendly_dog(p):
    p.fill(p.m_rect(0, 0, S, S), p.linear(0, 0, 0, S, [(0, "#8AD0FF"), (0.6, "#DDF2FF"), (1, "#FFFFFF")]))
    grass(p, 150)
    for x in (30, 160):
        cloud(p, x, 36 if x < 100 else 28, 1.0)
    fur = ("#FFF0D8", "#E8B070", "#B07030", "#5A3410")
    # body / chest
    chest = p.m_ellipse(96, 196, 70, 60)
    p.shape(chest, p.radial(80, 160, 90, [(0, fur[0]), (0.6, fur[1]), (1, fur[2])]), outline=fur[3], ow=1.4)
    # ears behind head
    for sx in (-1, 1):
        ear = p.m_poly([(96 + sx * 34, 44), (96 + sx * 64, 60), (96 + sx * 66, 118), (96 + sx * 44, 124)])
        ear = p.m_ellipse(96 + sx * 56, 114, 14, 16, m=ear)
        p.shape(ear, p.linear(0, 40, 0, 130, [(0, "#A0602A"), (1, "#5A3410")]), outline=fur[3], ow=1.4)
    head = p.m_ellipse(96, 92, 52, 54)
    p.shape(head, p.radial(78, 64, 100, [(0, fur[0]), (0.5, fur[1]), (1, fur[2])]), outline=fur[3], ow=1.6)
    p.fill(p.m_ellipse(96, 118, 34, 26), p.radial(92, 110, 40, [(0, "#FFFAF0"), (1, "#F0D8B0")]))
    for sx in (-1, 1):
        x = 96 + sx * 20
        p.ellipse(x, 82, 8, 9, "#2A1808")
        p.ellipse(x - 2.5, 78.5, 3, paint="#FFFFFF")
        p.arc(x, 72, 9, 5, 200, 340, 2.4, fur[3])
    p.ellipse(96, 104, 12, 8.5, p.radial(92, 100, 14, [(0, "#6A6A6A"), (1, "#101010")]))
    p.ellipse(92, 101.5, 3.2, 2, rgba("#FFFFFF", 170))
    p.line([(96, 112), (96, 120)], 2.2, "#2A1808")
    p.arc(86, 118, 10, 7, 20, 150, 2.4, "#2A1808")
    p.arc(106, 118, 10, 7, 30, 160, 2.4, "#2A1808")
    tongue = p.m_ellipse(96, 134, 10, 13)
    tongue = ImageChops.multiply(tongue, p.m_rect(80, 124, 112, 150))
    p.shape(tongue, p.linear(0, 124, 0, 148, [(0, "#FF8A9A"), (1, "#E04A5A")]), outline="#801828", ow=1.0)
    p.line([(96, 127), (96, 138)], 1.2, "#B0303E")
    p.gloss(head, strength=0.25, height=0.35)
    # collar with a tag
    p.arc(96, 150, 48, 14, 15, 165, 7, "#0A6AD8")
    p.ellipse(96, 168, 7, paint=p.radial(94, 166, 9, [(0, "#FFF8C0"), (1, "#E0A000")]), outline="#805000", ow=1)


def orange_daisy(p):
    p.fill(p.m_rect(0, 0, S, S), p.radial(96, 96, 140, [(0, "#D8F8C0"), (1, "#3A9A30")]))
    for i in range(6):
        random.seed(200 + i)
        x, y = random.uniform(0, S), random.uniform(0, S)
        p.fill(p.m_ellipse(x, y, 20), rgba("#FFFFFF", 35))
    p.line(bezier((96, 200), (100, 170), (94, 140)), 6, "#3A8A20", outline="#1A5010", ow=1)
    cx, cy = 96, 88
    for layer, (n, L, W, c0, c1, off) in enumerate(((18, 78, 15, "#FFB060", "#E05A00", 10), (18, 66, 13, "#FFD090", "#FF7D10", 0))):
        for i in range(n):
            a = i * 360 / n + off
            petal = p.m_ellipse(cx + L / 2, cy, L / 2, W / 2)
            petal = petal.rotate(-a, center=(p.S(cx), p.S(cy)))
            p.shape(petal, p.radial(cx, cy, L, [(0, c1), (0.45, c0), (1, c0)]), outline="#A03A00", ow=0.7)
    p.ellipse(cx, cy, 22, paint=p.radial(cx - 6, cy - 6, 30, [(0, "#8A5A20"), (1, "#2A1404")]), outline="#1A0800", ow=1)
    for i in range(40):
        a = i * 137.5
        r = 2.8 * math.sqrt(i)
        p.ellipse(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a)), 1.3, paint="#E0A020")
    p.gloss(p.m_ellipse(cx, cy, 22), strength=0.35)


def palm_trees(p):
    sky(p, "#FF7A50", "#FFE090", 130)
    sun(p, 120, 110, 26)
    p.fill(p.m_rect(0, 122, S, 150), p.linear(0, 122, 0, 150, [(0, "#4A5AB8"), (1, "#2A8AD8")]))
    for i in range(6):
        p.line([(104 + (i % 2) * 8, 126 + i * 4), (136 - (i % 2) * 8, 126 + i * 4)], 1.6, rgba("#FFE090", 200))
    sand = p.m_poly([(0, 146)] + [(x, 144 + 5 * math.sin(x / 40)) for x in range(0, S + 1, 8)] + [(S, S), (0, S)])
    p.fill(sand, p.linear(0, 140, 0, S, [(0, "#FFE0A0"), (1, "#D8A050")]))

    def palm(base_x, base_y, top_x, top_y, scale):
        trunk = bezier((base_x, base_y), (base_x + (top_x - base_x) * 0.1, (base_y + top_y) / 2), (top_x, top_y))
        for i in range(len(trunk) - 1):
            w = 9 * scale * (1 - i / len(trunk) * 0.45)
            p.line([trunk[i], trunk[i + 1]], w, "#8A5A2A" if i % 4 < 2 else "#6A4018")
        for ang, ln in ((-170, 58), (-140, 52), (-100, 40), (-60, 52), (-25, 58), (10, 48), (160, 44)):
            a = math.radians(ang)
            end = (top_x + ln * scale * math.cos(a), top_y + ln * scale * math.sin(a) + 26 * scale)
            mid = (top_x + ln * 0.55 * scale * math.cos(a), top_y + ln * 0.55 * scale * math.sin(a) - 8 * scale)
            frond = bezier((top_x, top_y), mid, end, n=24)
            for j, (x, y) in enumerate(frond[2:], 2):
                w = 9 * scale * math.sin(math.pi * j / len(frond))
                p.line([frond[j - 1], (x, y)], max(1, w), "#2A8A20")
            p.line(frond, 1.4 * scale, "#1A5010")
        for dx in (-5, 4):
            p.ellipse(top_x + dx * scale, top_y + 6 * scale, 4.5 * scale, paint="#6A3A10")

    palm(50, 176, 64, 58, 1.1)
    palm(150, 178, 140, 86, 0.85)
    for x, y in ((160, 34), (176, 44)):
        p.arc(x, y, 5, 3, 200, 340, 1.4, "#5A2A20")
        p.arc(x + 10, y, 5, 3, 200, 340, 1.4, "#5A2A20")


def rocket_launch(p):
    p.fill(p.m_rect(0, 0, S, S), p.linear(0, 0, 0, S, [(0, "#0A1040"), (0.6, "#2A4AA8"), (1, "#8AB8F0")]))
    for i in range(30):
        random.seed(300 + i)
        x, y = random.uniform(0, S), random.uniform(0, 110)
        p.poly(star_pts(x, y, random.uniform(1.2, 2.6), 0.5, n=4), rgba("#FFFFFF", 220))
    # smoke clouds at the launch pad
    for i in range(9):
        random.seed(400 + i)
        x = 20 + i * 19
        r = 18 + random.uniform(0, 12)
        p.fill(p.m_ellipse(x, 180 + random.uniform(-4, 8), r), p.radial(x - 4, 172, r * 1.4, [(0, "#FFFFFF"), (1, "#B8C0D0")]))
    # flame
    cx = 96
    flame = p.m_poly(bezier((cx - 14, 132), (cx - 18, 160), (cx, 186)) + bezier((cx, 186), (cx + 18, 160), (cx + 14, 132)))
    p.fill(flame.filter(ImageFilter.GaussianBlur(p.S(3))), rgba("#FFB020", 200))
    p.fill(flame, p.linear(0, 132, 0, 186, [(0, "#FFFFE0"), (0.4, "#FFD020"), (1, "#FF5A00")]))
    # rocket body
    body = p.m_poly(bezier((cx - 20, 130), (cx - 24, 70), (cx, 22)) + bezier((cx, 22), (cx + 24, 70), (cx + 20, 130)))
    for sx in (-1, 1):
        fin = [(cx + sx * 18, 96), (cx + sx * 38, 126), (cx + sx * 38, 140), (cx + sx * 18, 128)]
        p.poly(fin, p.linear(0, 96, 0, 140, [(0, "#FF6A50"), (1, "#B01810")]), outline="#500808", ow=1.2)
    p.shape(body, p.linear(cx - 22, 0, cx + 22, 0, [(0, "#FFFFFF"), (0.45, "#E8ECF4"), (1, "#8A98B8")]), outline="#2A3450", ow=1.4)
    nose = ImageChops.multiply(body, p.m_rect(0, 0, S, 52))
    p.fill(nose, p.linear(0, 22, 0, 52, [(0, "#FF6A50"), (1, "#D02818")]))
    p.ellipse(cx, 74, 11, paint="#5A6A8A")
    p.ellipse(cx, 74, 8, paint=p.radial(cx - 3, 71, 12, [(0, "#BFE8FF"), (0.5, "#3A90F0"), (1, "#0A2A70")]))
    p.ellipse(cx - 3, 71, 2.5, paint=rgba("#FFFFFF", 220))
    p.rect(cx - 20, 118, cx + 20, 124, BLUE)
    p.rect(cx - 5, 124, cx + 5, 134, "#6A7898", outline="#2A3450", ow=1)
    p.gloss(body, strength=0.3, height=0.7)


def rubber_ducky(p):
    p.fill(p.m_rect(0, 0, S, S), p.linear(0, 0, 0, S, [(0, "#E8F4FF"), (1, "#B8D8F8")]))
    for i in range(9):
        random.seed(500 + i)
        x, y, r = random.uniform(10, 180), random.uniform(10, 90), random.uniform(5, 13)
        m = p.m_ellipse(x, y, r)
        p.fill(m, rgba("#FFFFFF", 90))
        p.fill(ImageChops.subtract(p.outline_mask(m, 1), m), rgba("#7AA8E0", 150))
        p.ellipse(x - r * 0.4, y - r * 0.4, r * 0.25, paint=rgba("#FFFFFF", 230))
    water_y = 138
    yellow = ("#FFF8B0", "#FFD020", "#E09000", "#8A5400")
    body = p.m_ellipse(100, 128, 62, 36)
    body = p.m_poly([(150, 124), (170, 88), (166, 120)], m=body)
    p.shape(body, p.radial(80, 100, 100, [(0, yellow[0]), (0.5, yellow[1]), (1, yellow[2])]), outline=yellow[3], ow=1.5)
    wing = p.m_poly(bezier((80, 120), (110, 96), (142, 122)) + bezier((142, 122), (114, 142), (80, 120)))
    p.shape(wing, p.linear(0, 100, 0, 140, [(0, "#FFE060"), (1, "#E8A000")]), outline=yellow[3], ow=1.0)
    head = p.m_ellipse(66, 74, 34, 32)
    p.shape(head, p.radial(54, 58, 60, [(0, yellow[0]), (0.5, yellow[1]), (1, yellow[2])]), outline=yellow[3], ow=1.5)
    beak = p.m_poly(bezier((36, 78), (12, 74), (16, 88)) + bezier((16, 88), (26, 96), (40, 90)))
    p.shape(beak, p.linear(0, 72, 0, 96, [(0, "#FFB060"), (1, "#F05A00")]), outline="#803000", ow=1.0)
    p.line([(20, 87), (38, 86)], 1.2, "#A04000")
    p.ellipse(64, 66, 7.5, 8.5, "#1A1008")
    p.ellipse(61.5, 63, 2.6, paint="#FFFFFF")
    p.gloss(head, strength=0.45)
    p.gloss(body, strength=0.3, height=0.4)
    water = p.m_poly([(0, water_y)] + [(x, water_y + 4 * math.sin(x / 12)) for x in range(0, S + 1, 4)] + [(S, S), (0, S)])
    p.fill(water, p.linear(0, water_y, 0, S, [(0, rgba("#3AA0F0", 230)), (1, rgba("#0A5AC0", 255))]))
    for i in range(4):
        y = water_y + 14 + i * 11
        for x in range(10 + (i % 2) * 20, S, 44):
            p.arc(x, y, 10, 3, 200, 340, 1.4, rgba("#FFFFFF", 160))


def running_horses(p):
    sky(p, "#FF8A50", "#FFE8A8", 130)
    sun(p, 150, 70, 22)
    p.fill(p.m_poly([(0, 120), (50, 100), (100, 118), (150, 98), (S, 112), (S, 140), (0, 140)]), "#C89A70")
    grass(p, 130, "#C8D870", "#5A8A20")

    def horse(x, y, s, colour, mane, phase):
        c0, c1 = colour
        paint = p.linear(0, y - 40 * s, 0, y + 20 * s, [(0, c0), (1, c1)])
        edge = "#1A0800"

        def T(pts):
            return [(x + px * s, y + py * s) for px, py in pts]

        # legs: galloping pose, alternating with phase
        legs = [((-28, 6), (-44 - 8 * phase, 22), (-50 - 10 * phase, 38)),
                ((-22, 8), (-22 + 6 * phase, 26), (-12 + 6 * phase, 36)),
                ((22, 6), (38 + 4 * phase, 18), (48 + 6 * phase, 12)),
                ((26, 8), (34 - 2 * phase, 26), (26 - 4 * phase, 40))]
        for a, b, c in legs:
            p.line(T([a, b, c]), 5 * s, c1, outline=edge, ow=0.5)
            p.ellipse(*T([c])[0], 3.2 * s, paint="#2A1808")
        body = p.m_ellipse(x, y, 36 * s, 15 * s)
        neck = p.m_poly(T([(18, -8), (30, -38), (44, -42), (40, -26), (30, 4)]))
        head = p.m_poly(T([(30, -38), (40, -48), (62, -30), (60, -24), (48, -26), (40, -24)]))
        ear = p.m_poly(T([(36, -44), (38, -54), (43, -46)]))
        m = ImageChops.lighter(ImageChops.lighter(body, neck), ImageChops.lighter(head, ear))
        p.shape(m, paint, outline=edge, ow=0.7)
        p.gloss(body, strength=0.3, height=0.5)
        p.line(T([(32, -44), (22, -30), (16, -14)]), 4 * s, mane)
        p.line(T([(-34, -4), (-50, 2), (-60, 16 + 4 * phase)]), 5 * s, mane)
        p.ellipse(*T([(46, -38)])[0], 1.4 * s, paint="#000000")

    horse(70, 136, 1.1, ("#A0582A", "#5A2A10"), "#2A1404", 1)
    horse(132, 150, 1.0, ("#F4F0E8", "#B8B0A0"), "#8A8070", -1)
    for i in range(8):
        random.seed(600 + i)
        p.fill(p.m_ellipse(random.uniform(10, 60), random.uniform(168, 186), random.uniform(4, 9)), rgba("#E8D0A0", 120))


def skateboarder(p):
    sky(p, "#3A90F0", "#D8F0FF", 150)
    cloud(p, 150, 40, 1.2)
    cloud(p, 40, 28, 0.8)
    ramp = p.m_poly([(0, 192), (0, 150)] + arc_pts(0, 90, 110, 60, 90, 0, 20)[::-1][::-1] + [(S, 150), (S, 192)])
    ramp = p.m_poly(arc_pts(-20, 110, 96, 60, 90, 10, 30) + [(S, 170), (S, S), (0, S)])
    p.fill(p.m_rect(0, 160, S, S), p.linear(0, 160, 0, S, [(0, "#B8C0D0"), (1, "#7A8498")]))
    quarter = p.m_poly([(0, 60), (8, 60)] + bezier((8, 60), (14, 150), (96, 168)) + [(96, 170), (0, 170)])
    p.fill(quarter, p.linear(0, 60, 100, 170, [(0, "#E8ECF4"), (1, "#98A4BC")]))
    p.line([(0, 58), (12, 58)], 4, "#5A6478")
    p.line(bezier((8, 60), (14, 150), (96, 168)), 2, "#5A6478")
    # skater mid-air: board tilted, knees bent, arms out
    skin = "#F0B890"
    shirt = p.linear(0, 60, 0, 110, [(0, "#FF9A40"), (1, "#E05A00")])
    pants = "#2A4AA8"
    bx, by = 116, 128
    board = rotate_pts([(bx - 30, by), (bx + 30, by)], bx, by, -14)
    p.line(board, 6, "#202028")
    p.line(rotate_pts([(bx - 30, by - 2.5), (bx + 30, by - 2.5)], bx, by, -14), 2.2, "#E03A2A")
    for wx in (-20, 20):
        wp = rotate_pts([(bx + wx, by + 5)], bx, by, -14)[0]
        p.ellipse(wp[0], wp[1], 4, paint="#FFF0A0", outline="#202028", ow=1)
    hip = (108, 94)
    p.line([rotate_pts([(bx - 14, by - 4)], bx, by, -14)[0], (96, 110), hip], 8, pants)
    p.line([rotate_pts([(bx + 14, by - 4)], bx, by, -14)[0], (130, 104), hip], 8, pants)
    p.line([hip, (114, 64)], 16, shirt)
    p.line([(110, 70), (88, 58), (74, 64)], 6, shirt)
    p.line([(118, 70), (138, 80), (156, 72)], 6, shirt)
    p.ellipse(73, 64, 4, paint=skin)
    p.ellipse(157, 72, 4, paint=skin)
    p.ellipse(118, 46, 11, paint=p.radial(114, 42, 14, [(0, "#FFD8B8"), (1, skin)]), outline="#8A5030", ow=0.8)
    helmet = ImageChops.multiply(p.m_ellipse(118, 44, 12.5, 12), p.m_rect(100, 28, 140, 44))
    p.shape(helmet, p.linear(0, 30, 0, 44, [(0, "#5AB0FF"), (1, "#0050B8")]), outline="#00286A", ow=0.8, gloss=True)
    p.ellipse(124, 48, 1.5, paint="#1A1008")
    for i in range(3):
        p.line([(74 - i * 6, 120 + i * 10), (58 - i * 6, 126 + i * 10)], 2, rgba("#FFFFFF", 200))


def soccer_ball(p):
    sky(p, "#5AB0FF", "#E0F4FF", 110)
    # goal with net
    p.fill(p.m_rect(0, 40, 150, 112), rgba("#FFFFFF", 60))
    for x in range(0, 151, 10):
        p.line([(x, 40), (x, 112)], 0.8, rgba("#FFFFFF", 200), caps=False)
    for y in range(40, 113, 10):
        p.line([(0, y), (150, y)], 0.8, rgba("#FFFFFF", 200), caps=False)
    p.line([(150, 112), (150, 36), (0, 36)], 5, "#FFFFFF", outline="#8A98B8", ow=0.8)
    grass(p, 108, "#7AD050", "#2A8A20", wave=0)
    for i in range(6):
        x0 = i * 32
        p.fill(p.m_poly([(x0, 108), (x0 + 16, 108), (x0 + 16 + 20, S), (x0 + 20, S)]), rgba("#FFFFFF", 28))
    p.line([(0, 150), (S, 142)], 3, rgba("#FFFFFF", 220))
    p.ellipse(104, 178, 44, 9, rgba("#000000", 70))
    sub = Pic(96, 96, ss=4)
    emoticons.draw_soccer_ball(sub, 48, 48, 46, 12)
    p.paste_pic(sub, 58, 84)
    for i in range(5):
        random.seed(700 + i)
        x = random.uniform(10, 180)
        p.line([(x, 176), (x + 2, 168)], 1.6, "#2A8A20")


SCENES = [
    ("beach_chairs", beach_chairs),
    ("chess_pieces", chess_pieces),
    ("dirt_bike", dirt_bike),
    ("friendly_dog", friendly_dog),
    ("orange_daisy", orange_daisy),
    ("palm_trees", palm_trees),
    ("rocket_launch", rocket_launch),
    ("rubber_ducky", rubber_ducky),
    ("running_horses", running_horses),
    ("skateboarder", skateboarder),
    ("soccer_ball", soccer_ball),
]


def main():
    out_dir = sys.argv[1]
    only = set(sys.argv[2:])
    os.makedirs(out_dir, exist_ok=True)
    for name, fn in SCENES:
        if only and name not in only:
            continue
        p = Pic(S, S, ss=3, bg="#FFFFFF")
        fn(p)
        finish(p, os.path.join(out_dir, name + ".png"))


if __name__ == "__main__":
    main()
