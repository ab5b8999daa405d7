# SPDX-License-Identifier: GPL-3.0-or-later
"""Small vector-ish drawing kit on top of PIL for the asset generators.

Everything is drawn on a supersampled RGBA canvas in output-pixel coordinates (floats) and scaled
down with a Lanczos filter at the end, which gives clean anti-aliased edges. Shapes are masks filled
with a paint (solid colour or gradient), optionally outlined and given a glossy highlight.
"""
import math

import numpy as np
from PIL import Image, ImageColor, ImageDraw, ImageFilter, ImageFont

# House palette.
BLUE = "#0066CC"
NAVY = "#31497C"
PALE = "#B8C6EA"
BRIGHT = "#0997FF"
TITLE_MID = "#0053EE"
TITLE_DARK = "#003DD7"
GREEN = "#3CB84A"
ORANGE = "#FF7D10"
GOLD = "#FFB238"
PINK = "#FF005B"
TEAL = "#4EDFB3"

FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD_OBLIQUE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf"


def rgba(c, a=None):
    if isinstance(c, tuple):
        col = c if len(c) == 4 else c + (255,)
    else:
        col = ImageColor.getrgb(c)
        if len(col) == 3:
            col = col + (255,)
    if a is not None:
        col = col[:3] + (int(a),)
    return col


def mix(c1, c2, t):
    a, b = rgba(c1), rgba(c2)
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(4))


def _stops_lookup(t, stops):
    """t: float array in [0, 1]; stops: [(pos, colour)]. Returns HxWx4 float array."""
    pos = np.array([s[0] for s in stops], dtype=np.float32)
    cols = np.array([rgba(s[1]) for s in stops], dtype=np.float32)
    t = np.clip(t, 0.0, 1.0)
    out = np.empty(t.shape + (4,), dtype=np.float32)
    for ch in range(4):
        out[..., ch] = np.interp(t, pos, cols[:, ch])
    return out


class Pic:
    """A canvas of w x h output pixels, drawn at ss times that resolution."""

    def __init__(self, w, h, ss=4, bg=None):
        self.w, self.h, self.ss = w, h, ss
        self.W, self.H = int(w * ss), int(h * ss)
        self.img = Image.new("RGBA", (self.W, self.H), rgba(bg) if bg else (0, 0, 0, 0))
        self._grid = None

    # -- coordinates -------------------------------------------------------------------------
    def S(self, v):
        return v * self.ss

    def pts(self, points):
        return [(x * self.ss, y * self.ss) for x, y in points]

    def grid(self):
        if self._grid is None:
            ys, xs = np.mgrid[0:self.H, 0:self.W].astype(np.float32)
            self._grid = ((xs + 0.5) / self.ss, (ys + 0.5) / self.ss)
        return self._grid

    # -- masks -------------------------------------------------------------------------------
    def mask(self):
        return Image.new("L", (self.W, self.H), 0)

    def m_ellipse(self, cx, cy, rx, ry=None, m=None):
        ry = rx if ry is None else ry
        m = m or self.mask()
        ImageDraw.Draw(m).ellipse([self.S(cx - rx), self.S(cy - ry), self.S(cx + rx), self.S(cy + ry)], fill=255)
        return m

    def m_rect(self, x0, y0, x1, y1, r=0, m=None):
        m = m or self.mask()
        d = ImageDraw.Draw(m)
        box = [self.S(x0), self.S(y0), self.S(x1), self.S(y1)]
        if r > 0:
            d.rounded_rectangle(box, radius=self.S(r), fill=255)
        else:
            d.rectangle(box, fill=255)
        return m

    def m_poly(self, points, m=None):
        m = m or self.mask()
        ImageDraw.Draw(m).polygon(self.pts(points), fill=255)
        return m

    def m_line(self, points, width, m=None, caps=True):
        m = m or self.mask()
        d = ImageDraw.Draw(m)
        p = self.pts(points)
        d.line(p, fill=255, width=max(1, int(round(self.S(width)))), joint="curve")
        if caps:
            r = self.S(width) / 2
            for x, y in (p[0], p[-1]):
                d.ellipse([x - r, y - r, x + r, y + r], fill=255)
        return m

    def m_text(self, x, y, text, size, font=FONT_BOLD, anchor="mm", m=None):
        m = m or self.mask()
        f = ImageFont.truetype(font, int(round(self.S(size))))
        ImageDraw.Draw(m).text((self.S(x), self.S(y)), text, font=f, fill=255, anchor=anchor)
        return m

    # -- paints ------------------------------------------------------------------------------
    def linear(self, x0, y0, x1, y1, stops):
        xs, ys = self.grid()
        dx, dy = x1 - x0, y1 - y0
        L = dx * dx + dy * dy or 1.0
        t = ((xs - x0) * dx + (ys - y0) * dy) / L
        return _stops_lookup(t, stops)

    def radial(self, cx, cy, r, stops, ry=None):
        xs, ys = self.grid()
        ry = r if ry is None else ry
        t = np.sqrt(((xs - cx) / r) ** 2 + ((ys - cy) / ry) ** 2)
        return _stops_lookup(t, stops)

    def solid(self, c):
        return rgba(c)

    # -- painting ----------------------------------------------------------------------------
    def fill(self, m, paint, opacity=1.0):
        ma = np.asarray(m, dtype=np.float32) / 255.0
        if isinstance(paint, tuple) or isinstance(paint, str):
            col = np.array(rgba(paint), dtype=np.float32)
            arr = np.empty((self.H, self.W, 4), dtype=np.float32)
            arr[...] = col
        else:
            arr = paint.copy()
        arr[..., 3] *= ma * opacity
        layer = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGBA")
        self.img = Image.alpha_composite(self.img, layer)

    def outline_mask(self, m, width):
        k = int(round(self.S(width))) * 2 + 1
        return m.filter(ImageFilter.MaxFilter(k)) if k > 1 else m

    def shape(self, m, paint, outline=None, ow=1.0, gloss=False, shadow=False):
        if shadow:
            sh = m.filter(ImageFilter.GaussianBlur(self.S(1.2)))
            sh = Image.new("L", sh.size, 0).copy() if False else sh
            off = Image.new("L", sh.size, 0)
            off.paste(sh, (0, int(self.S(1))))
            self.fill(off, (0, 0, 0, 70))
        if outline:
            self.fill(self.outline_mask(m, ow), outline)
        self.fill(m, paint)
        if gloss:
            self.gloss(m)

    def gloss(self, m, strength=0.75, top=0.0, height=0.55):
        """White sheen over the upper part of a shape's bounding box."""
        bb = m.getbbox()
        if not bb:
            return
        x0, y0, x1, y1 = [v / self.ss for v in bb]
        w, h = x1 - x0, y1 - y0
        hm = self.m_ellipse((x0 + x1) / 2, y0 + h * (top + height / 2) + h * 0.02, w * 0.42, h * height / 2)
        hm = Image.fromarray(np.minimum(np.asarray(hm), np.asarray(m)))
        self.fill(hm, self.linear(0, y0 + h * top, 0, y0 + h * (top + height),
                                  [(0, rgba("#FFFFFF", 255 * strength)), (1, rgba("#FFFFFF", 0))]))

    # convenience wrappers
    def ellipse(self, cx, cy, rx, ry=None, paint="#000", **kw):
        self.shape(self.m_ellipse(cx, cy, rx, ry), paint, **kw)

    def rect(self, x0, y0, x1, y1, paint="#000", r=0, **kw):
        self.shape(self.m_rect(x0, y0, x1, y1, r), paint, **kw)

    def poly(self, points, paint="#000", **kw):
        self.shape(self.m_poly(points), paint, **kw)

    def line(self, points, width, paint="#000", caps=True, **kw):
        self.shape(self.m_line(points, width, caps=caps), paint, **kw)

    def text(self, x, y, s, size, paint="#000", font=FONT_BOLD, anchor="mm", **kw):
        self.shape(self.m_text(x, y, s, size, font, anchor), paint, **kw)

    def arc(self, cx, cy, rx, ry, a0, a1, width, paint="#000", n=48, **kw):
        self.line(arc_pts(cx, cy, rx, ry, a0, a1, n), width, paint, **kw)

    def paste_pic(self, other, x, y, opacity=1.0):
        """Composites another Pic's final image (output pixels) at x, y."""
        im = other.result().resize((int(other.w * self.ss), int(other.h * self.ss)), Image.LANCZOS)
        if opacity < 1:
            a = np.asarray(im).copy()
            a[..., 3] = (a[..., 3] * opacity).astype(np.uint8)
            im = Image.fromarray(a, "RGBA")
        layer = Image.new("RGBA", self.img.size, (0, 0, 0, 0))
        layer.paste(im, (int(self.S(x)), int(self.S(y))))
        self.img = Image.alpha_composite(self.img, layer)

    def result(self):
        return self.img.resize((self.w, self.h), Image.LANCZOS)


def arc_pts(cx, cy, rx, ry, a0, a1, n=48):
    """Points along an ellipse, angles in degrees, 0 = right, 90 = down."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def bezier(p0, p1, p2, p3=None, n=32):
    pts = []
    for i in range(n + 1):
        t = i / n
        if p3 is None:
            x = (1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0]
            y = (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1]
        else:
            x = ((1 - t) ** 3 * p0[0] + 3 * (1 - t) ** 2 * t * p1[0] + 3 * (1 - t) * t * t * p2[0]
                 + t ** 3 * p3[0])
            y = ((1 - t) ** 3 * p0[1] + 3 * (1 - t) ** 2 * t * p1[1] + 3 * (1 - t) * t * t * p2[1]
                 + t ** 3 * p3[1])
        pts.append((x, y))
    return pts


def star_pts(cx, cy, r_out, r_in, n=5, rot=-90):
    pts = []
    for i in range(n * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(rot + i * 180 / n)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def heart_pts(cx, cy, s, n=80):
    """A heart centred near (cx, cy), about 2*s wide."""
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        x = 16 * math.sin(t) ** 3
        y = 13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t)
        pts.append((cx + x * s / 16, cy - y * s / 16 - s * 0.1))
    return pts


def rotate_pts(points, cx, cy, deg):
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c) for x, y in points]


def save_png(img, path):
    img.save(path, optimize=True)


def save_gif(frames, durations, path, matte=(255, 255, 255)):
    """Saves RGBA frames as a looping GIF with one shared palette and 1-bit transparency.

    Half-transparent edge pixels are blended onto the matte (the chat's white background) so
    the edges stay smooth where the pictures are shown.
    """
    solid = []
    masks = []
    for fr in frames:
        a = np.asarray(fr, dtype=np.float32)
        alpha = a[..., 3:4] / 255.0
        rgb = a[..., :3] * alpha + np.array(matte, dtype=np.float32) * (1 - alpha)
        solid.append(Image.fromarray(rgb.astype(np.uint8), "RGB"))
        masks.append(a[..., 3] < 96)
    w, h = frames[0].size
    strip = Image.new("RGB", (w * len(frames), h))
    for i, s in enumerate(solid):
        strip.paste(s, (i * w, 0))
    pal_img = strip.quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    out = []
    for s, tm in zip(solid, masks):
        q = s.quantize(palette=pal_img, dither=Image.Dither.NONE)
        arr = np.asarray(q).copy()
        arr[tm] = 255
        p = Image.fromarray(arr, "P")
        pal = pal_img.getpalette()[: 255 * 3] + [255, 0, 255]
        p.putpalette(pal)
        out.append(p)
    out[0].save(path, save_all=True, append_images=out[1:], duration=durations, loop=0,
                transparency=255, disposal=2, optimize=False)
