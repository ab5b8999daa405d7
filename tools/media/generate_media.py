#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the service's bundled media catalogue: animated GIFs, stickers and memes.

Every picture is drawn here from simple shapes, so the catalogue is entirely our own. The script
writes the pictures and catalogue.json (titles, search tags, file names) into server/media/.

    /usr/bin/python3 tools/media/generate_media.py [output dir]

The output is deterministic; run it again after changing a motif and commit the result.
"""

import json
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "server", "media")
FONT = os.path.join(ROOT, "app", "assets", "fonts", "TolvanSans-Bold.ttf")

PALETTES = {
    "red": ((230, 57, 70), (255, 214, 214)),
    "blue": ((49, 73, 124), (216, 232, 247)),
    "green": ((46, 160, 67), (220, 245, 222)),
    "orange": ((244, 140, 6), (255, 236, 204)),
    "purple": ((128, 64, 176), (236, 222, 248)),
    "teal": ((0, 150, 160), (210, 244, 246)),
}

GIF_SIZE = 160
GIF_FRAMES = 10
STICKER_SIZE = 128


def lerp(a, b, t):
    return a + (b - a) * t


def face(draw, cx, cy, r, fill, blink=False, mouth="smile", outline=(40, 40, 40)):
    draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=fill, outline=outline, width=max(2, r // 14))
    ex, ey, er = r * 0.35, r * 0.25, max(2, r // 9)
    for sx in (-1, 1):
        if blink and sx == 1:
            draw.line((cx + sx * ex - er, cy - ey, cx + sx * ex + er, cy - ey), fill=outline, width=3)
        else:
            draw.ellipse((cx + sx * ex - er, cy - ey - er, cx + sx * ex + er, cy - ey + er), fill=outline)
    box = (cx - r * 0.5, cy - r * 0.1, cx + r * 0.5, cy + r * 0.55)
    if mouth == "smile":
        draw.arc(box, 20, 160, fill=outline, width=max(2, r // 12))
    elif mouth == "laugh":
        draw.chord(box, 0, 180, fill=(120, 20, 30), outline=outline, width=2)
    elif mouth == "sad":
        draw.arc((box[0], cy + r * 0.25, box[2], cy + r * 0.85), 200, 340, fill=outline, width=max(2, r // 12))
    elif mouth == "o":
        draw.ellipse((cx - r * 0.15, cy + r * 0.2, cx + r * 0.15, cy + r * 0.5), fill=outline)


def heart(draw, cx, cy, s, fill, outline=None):
    pts = []
    for i in range(64):
        t = 2 * math.pi * i / 64
        x = 16 * math.sin(t) ** 3
        y = 13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t)
        pts.append((cx + x * s / 17, cy - y * s / 17))
    draw.polygon(pts, fill=fill, outline=outline)


def star(draw, cx, cy, r, fill, rot=0.0, points=5, outline=None):
    pts = []
    for i in range(points * 2):
        rr = r if i % 2 == 0 else r * 0.45
        a = rot + math.pi * i / points - math.pi / 2
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    draw.polygon(pts, fill=fill, outline=outline)


def cloud(draw, cx, cy, s, fill):
    for dx, dy, r in ((-0.5, 0.1, 0.35), (0.0, -0.15, 0.45), (0.5, 0.1, 0.35)):
        draw.ellipse((cx + dx * s - r * s, cy + dy * s - r * s, cx + dx * s + r * s, cy + dy * s + r * s), fill=fill)
    draw.rectangle((cx - 0.5 * s, cy + 0.05 * s, cx + 0.5 * s, cy + 0.45 * s), fill=fill)


def cat_face(draw, cx, cy, r, fill, dark):
    draw.polygon([(cx - r, cy - r * 0.2), (cx - r * 0.8, cy - r * 1.2), (cx - r * 0.2, cy - r * 0.8)], fill=fill, outline=dark)
    draw.polygon([(cx + r, cy - r * 0.2), (cx + r * 0.8, cy - r * 1.2), (cx + r * 0.2, cy - r * 0.8)], fill=fill, outline=dark)
    draw.ellipse((cx - r, cy - r * 0.9, cx + r, cy + r * 0.9), fill=fill, outline=dark, width=3)
    for sx in (-1, 1):
        draw.ellipse((cx + sx * r * 0.4 - 7, cy - r * 0.3 - 9, cx + sx * r * 0.4 + 7, cy - r * 0.3 + 9), fill=dark)
        for dy in (-6, 4):
            draw.line((cx + sx * r * 0.3, cy + r * 0.2, cx + sx * r * 1.1, cy + r * 0.2 + dy), fill=dark, width=2)
    draw.polygon([(cx - 6, cy + r * 0.05), (cx + 6, cy + r * 0.05), (cx, cy + r * 0.18)], fill=(240, 120, 150))
    draw.arc((cx - 12, cy + r * 0.1, cx, cy + r * 0.4), 0, 180, fill=dark, width=2)
    draw.arc((cx, cy + r * 0.1, cx + 12, cy + r * 0.4), 0, 180, fill=dark, width=2)


def dog_face(draw, cx, cy, r, fill, dark):
    for sx in (-1, 1):
        draw.ellipse((cx + sx * r * 0.95 - r * 0.35, cy - r * 0.7, cx + sx * r * 0.95 + r * 0.35, cy + r * 0.4), fill=dark)
    draw.ellipse((cx - r * 0.85, cy - r * 0.9, cx + r * 0.85, cy + r * 0.9), fill=fill, outline=dark, width=3)
    for sx in (-1, 1):
        draw.ellipse((cx + sx * r * 0.35 - 6, cy - r * 0.3 - 6, cx + sx * r * 0.35 + 6, cy - r * 0.3 + 6), fill=dark)
    draw.ellipse((cx - r * 0.4, cy + r * 0.05, cx + r * 0.4, cy + r * 0.6), fill=(250, 240, 225), outline=dark, width=2)
    draw.ellipse((cx - 9, cy + r * 0.1, cx + 9, cy + r * 0.28), fill=dark)
    draw.arc((cx - 14, cy + r * 0.2, cx + 14, cy + r * 0.5), 20, 160, fill=dark, width=2)


# --- animated GIFs ---------------------------------------------------------------------------

def gif_bounce(d, t, fg, bg):
    y = 120 - 80 * abs(math.sin(math.pi * t))
    squash = 1.0 if y < 110 else 0.8
    d.ellipse((80 - 24 / squash, y - 24 * squash, 80 + 24 / squash, y + 24 * squash), fill=fg, outline=(30, 30, 30), width=3)
    d.line((20, 146, 140, 146), fill=(90, 90, 90), width=3)


def gif_heart(d, t, fg, bg):
    s = 44 + 12 * math.sin(2 * math.pi * t)
    heart(d, 80, 78, s, fg, outline=(60, 10, 20))


def gif_star(d, t, fg, bg):
    star(d, 80, 80, 56, fg, rot=2 * math.pi * t / 5, outline=(60, 60, 20))
    for i in range(4):
        a = 2 * math.pi * (t + i / 4)
        star(d, 80 + 66 * math.cos(a), 80 + 66 * math.sin(a), 8, (255, 230, 90))


def gif_blink(d, t, fg, bg):
    face(d, 80, 80, 58, (255, 214, 64), blink=0.4 < t < 0.7, mouth="smile")
    d.rectangle((0, 0, 160, 10), fill=fg)


def gif_laugh(d, t, fg, bg):
    dy = 6 * math.sin(4 * math.pi * t)
    face(d, 80, 80 + dy, 56, (255, 214, 64), mouth="laugh")
    for sx in (-1, 1):
        d.ellipse((80 + sx * 46 - 5, 70 + dy + 20 * t, 80 + sx * 46 + 5, 84 + dy + 20 * t), fill=(90, 170, 255))
    d.rectangle((0, 150, 160, 160), fill=fg)


def gif_wave(d, t, fg, bg):
    for k in range(3):
        pts = [(x, 60 + k * 30 + 12 * math.sin(2 * math.pi * (x / 80.0 + t) + k)) for x in range(0, 161, 4)]
        d.line(pts, fill=fg if k != 1 else (30, 30, 30), width=6)


def gif_fireworks(d, t, fg, bg):
    d.rectangle((0, 0, 160, 160), fill=(20, 24, 60))
    r = 8 + 60 * t
    for i in range(12):
        a = 2 * math.pi * i / 12
        x0, y0 = 80 + r * 0.6 * math.cos(a), 75 + r * 0.6 * math.sin(a)
        x1, y1 = 80 + r * math.cos(a), 75 + r * math.sin(a)
        d.line((x0, y0, x1, y1), fill=fg if i % 2 else (255, 230, 90), width=4)
    star(d, 80, 75, 10 * (1 - t) + 2, (255, 255, 255))


def gif_rain(d, t, fg, bg):
    cloud(d, 80, 50, 70, (150, 160, 175))
    for i in range(7):
        x = 30 + i * 16
        y = 80 + ((t * 80 + i * 23) % 70)
        d.line((x, y, x - 3, y + 12), fill=fg, width=3)


def gif_sun(d, t, fg, bg):
    for i in range(12):
        a = 2 * math.pi * (i / 12 + t / 12)
        d.line((80 + 42 * math.cos(a), 80 + 42 * math.sin(a), 80 + 70 * math.cos(a), 80 + 70 * math.sin(a)),
               fill=(255, 180, 0), width=6)
    d.ellipse((42, 42, 118, 118), fill=(255, 214, 64), outline=fg, width=4)


def gif_spinner(d, t, fg, bg):
    for i in range(8):
        a = 2 * math.pi * (i / 8 + t)
        shade = int(lerp(0.2, 1.0, i / 7) * 255)
        col = tuple(int(lerp(255, c, shade / 255)) for c in fg)
        d.ellipse((80 + 48 * math.cos(a) - 10, 80 + 48 * math.sin(a) - 10, 80 + 48 * math.cos(a) + 10, 80 + 48 * math.sin(a) + 10), fill=col)


def gif_cat(d, t, fg, bg):
    dx = 8 * math.sin(2 * math.pi * t)
    cat_face(d, 80 + dx, 90, 46, (250, 250, 250), fg)


def gif_dance(d, t, fg, bg):
    a = math.sin(2 * math.pi * t)
    d.ellipse((66, 22, 94, 50), fill=(255, 214, 64), outline=(30, 30, 30), width=2)
    d.line((80, 50, 80, 100), fill=(30, 30, 30), width=5)
    d.line((80, 62, 50, 50 - 25 * a), fill=fg, width=5)
    d.line((80, 62, 110, 50 + 25 * a), fill=fg, width=5)
    d.line((80, 100, 60 + 10 * a, 140), fill=(30, 30, 30), width=5)
    d.line((80, 100, 100 + 10 * a, 140), fill=(30, 30, 30), width=5)


GIF_MOTIFS = [
    ("bounce", gif_bounce, "Bouncing {c} Ball", ["ball", "bounce", "jump", "fun", "sport"]),
    ("heart", gif_heart, "{c} Heartbeat", ["heart", "love", "beat", "romance", "like"]),
    ("star", gif_star, "Spinning {c} Star", ["star", "spin", "sparkle", "wow", "awesome"]),
    ("blink", gif_blink, "Winking Face", ["wink", "face", "smile", "blink", "happy"]),
    ("laugh", gif_laugh, "Laughing Out Loud", ["laugh", "lol", "funny", "happy", "tears"]),
    ("wave", gif_wave, "{c} Waves", ["wave", "water", "sea", "calm", "relax"]),
    ("fireworks", gif_fireworks, "{c} Fireworks", ["fireworks", "party", "celebrate", "new year", "congrats"]),
    ("rain", gif_rain, "Rainy Day", ["rain", "cloud", "weather", "sad", "gloomy"]),
    ("sun", gif_sun, "Sunny Day", ["sun", "weather", "summer", "happy", "bright"]),
    ("spinner", gif_spinner, "{c} Loading Spinner", ["loading", "wait", "spinner", "busy", "brb"]),
    ("cat", gif_cat, "Cat Says Hi", ["cat", "kitty", "hello", "hi", "animal"]),
    ("dance", gif_dance, "Happy Dance", ["dance", "party", "happy", "celebrate", "yay"]),
]


def draw_gifs(items):
    colours = ["red", "blue", "green", "orange", "purple", "teal"]
    n = 0
    for round_ in range(2):
        for i, (key, fn, title, tags) in enumerate(GIF_MOTIFS):
            colour = colours[(i + round_ * 3) % len(colours)]
            fg, bg = PALETTES[colour]
            if round_ == 1:
                bg = (255, 255, 255)
            frames = []
            for f in range(GIF_FRAMES):
                im = Image.new("RGB", (GIF_SIZE, GIF_SIZE), bg)
                fn(ImageDraw.Draw(im), f / GIF_FRAMES, fg, bg)
                frames.append(im.convert("P", palette=Image.ADAPTIVE, colors=32))
            n += 1
            name = f"{key}-{colour}.gif"
            frames[0].save(os.path.join(OUT, "gifs", name), save_all=True, append_images=frames[1:],
                           duration=90, loop=0, optimize=True, disposal=1)
            label = title.format(c=colour.capitalize())
            if "{c}" not in title and round_ == 1:
                label += " Too"
            items.append({"id": f"gif-{n:02d}", "title": label, "tags": tags + [colour], "file": name})


# --- stickers ---------------------------------------------------------------------------------

def st_cat(d, fg, bg):
    cat_face(d, 64, 70, 44, (255, 255, 255), fg)


def st_dog(d, fg, bg):
    dog_face(d, 64, 66, 46, (235, 200, 150), fg)


def st_heart(d, fg, bg):
    heart(d, 64, 62, 52, fg, outline=(255, 255, 255))


def st_star(d, fg, bg):
    star(d, 64, 66, 56, fg, outline=(255, 255, 255))


def st_smile(d, fg, bg):
    face(d, 64, 64, 54, (255, 214, 64), mouth="smile", outline=fg)


def st_sad(d, fg, bg):
    face(d, 64, 64, 54, (150, 200, 255), mouth="sad", outline=fg)


def st_wow(d, fg, bg):
    face(d, 64, 64, 54, (255, 214, 64), mouth="o", outline=fg)


def st_coffee(d, fg, bg):
    d.rounded_rectangle((26, 44, 90, 112), radius=10, fill=fg, outline=(40, 40, 40), width=3)
    d.arc((78, 56, 112, 92), 270, 90, fill=(40, 40, 40), width=6)
    for x in (40, 58, 76):
        d.arc((x - 8, 10, x + 8, 40), 90, 270, fill=(120, 120, 120), width=3)


def st_flower(d, fg, bg):
    for i in range(6):
        a = 2 * math.pi * i / 6
        d.ellipse((64 + 30 * math.cos(a) - 20, 60 + 30 * math.sin(a) - 20, 64 + 30 * math.cos(a) + 20, 60 + 30 * math.sin(a) + 20), fill=fg)
    d.ellipse((50, 46, 78, 74), fill=(255, 214, 64))
    d.line((64, 90, 64, 126), fill=(46, 140, 67), width=6)


def st_moon(d, fg, bg):
    d.ellipse((16, 16, 112, 112), fill=(255, 230, 120))
    d.ellipse((40, 6, 126, 92), fill=(0, 0, 0, 0))
    star(d, 96, 98, 12, fg)


def st_check(d, fg, bg):
    d.ellipse((8, 8, 120, 120), fill=fg, outline=(255, 255, 255), width=4)
    d.line((36, 66, 56, 88, 94, 40), fill=(255, 255, 255), width=14, joint="curve")


def st_cloud(d, fg, bg):
    cloud(d, 64, 60, 80, (255, 255, 255))
    face(d, 64, 74, 16, (255, 255, 255), mouth="smile", outline=fg)


STICKER_MOTIFS = [
    ("cat", st_cat, "Curious Cat", ["cat", "kitty", "animal", "cute", "pet"]),
    ("dog", st_dog, "Good Dog", ["dog", "puppy", "animal", "cute", "pet"]),
    ("heart", st_heart, "Big Heart", ["heart", "love", "like", "romance"]),
    ("star", st_star, "Gold Star", ["star", "awesome", "great", "well done"]),
    ("smile", st_smile, "Smiley", ["smile", "happy", "face", "glad"]),
    ("sad", st_sad, "Feeling Blue", ["sad", "blue", "face", "down", "sorry"]),
    ("wow", st_wow, "Wow Face", ["wow", "surprised", "face", "shock", "omg"]),
    ("coffee", st_coffee, "Coffee Break", ["coffee", "break", "drink", "morning", "brb"]),
    ("flower", st_flower, "Flower for You", ["flower", "gift", "spring", "thanks", "love"]),
    ("moon", st_moon, "Good Night", ["moon", "night", "sleep", "bed", "bye"]),
    ("check", st_check, "All Good", ["ok", "yes", "done", "agree", "check"]),
    ("cloud", st_cloud, "Happy Cloud", ["cloud", "weather", "happy", "sky", "cat nap"]),
]


def draw_stickers(items):
    colours = ["blue", "red", "purple", "teal"]
    n = 0
    for round_ in range(2):
        for i, (key, fn, title, tags) in enumerate(STICKER_MOTIFS):
            colour = colours[(i + round_) % len(colours)] if round_ == 0 else colours[(i + 2) % len(colours)]
            fg, bg = PALETTES[colour]
            im = Image.new("RGBA", (STICKER_SIZE, STICKER_SIZE), (0, 0, 0, 0))
            fn(ImageDraw.Draw(im), fg, bg)
            if round_ == 1:
                im = im.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
            n += 1
            name = f"{key}-{colour}.png"
            im.save(os.path.join(OUT, "stickers", name), optimize=True)
            label = title if round_ == 0 else f"{title} ({colour.capitalize()})"
            items.append({"id": f"sticker-{n:02d}", "title": label, "tags": tags + [colour], "file": name})


# --- memes ------------------------------------------------------------------------------------

MEMES = [
    ("build", "WHEN THE BUILD", "PASSES FIRST TRY", ["build", "code", "success", "win", "developer"]),
    ("monday", "MONDAY MORNING", "STILL LOADING", ["monday", "morning", "tired", "work", "coffee"]),
    ("brb", "BRB", "BACK IN FIVE HOURS", ["brb", "away", "later", "busy", "afk"]),
    ("typing", "SEES 'IS TYPING'", "WAITS FOREVER", ["typing", "waiting", "chat", "reply", "patience"]),
    ("nudge", "ONE NUDGE", "IS NEVER ENOUGH", ["nudge", "attention", "hello", "wake up", "chat"]),
    ("cat", "THE CAT SAT", "ON THE KEYBOARD", ["cat", "keyboard", "typo", "animal", "oops"]),
    ("friday", "IT'S FRIDAY", "SAY NO MORE", ["friday", "weekend", "party", "happy", "free"]),
    ("snack", "JUST ONE SNACK", "SAID NO ONE", ["snack", "food", "hungry", "eat", "kitchen"]),
    ("wifi", "WIFI DOWN", "TIME TO READ A BOOK", ["wifi", "internet", "offline", "book", "bored"]),
    ("deadline", "DEADLINE TOMORROW", "START TONIGHT", ["deadline", "work", "panic", "late", "school"]),
    ("sleep", "GOING TO SLEEP EARLY", "3 AM: STILL HERE", ["sleep", "night", "tired", "late", "awake"]),
    ("reply", "READ AT 9:00", "REPLIED AT 9:47", ["reply", "chat", "slow", "waiting", "read"]),
    ("rain", "FORGOT UMBRELLA", "OF COURSE IT RAINS", ["rain", "weather", "umbrella", "sad", "oops"]),
    ("win", "FOUND THE BUG", "IT WAS A SEMICOLON", ["bug", "code", "win", "developer", "finally"]),
    ("hello", "HELLO", "IS IT ME YOU'RE CHATTING WITH", ["hello", "hi", "greeting", "chat", "friend"]),
    ("online", "APPEARS OFFLINE", "SEES EVERYTHING", ["offline", "online", "status", "sneaky", "chat"]),
    ("pizza", "PIZZA FOR DINNER", "AND BREAKFAST", ["pizza", "food", "dinner", "breakfast", "eat"]),
    ("weekend", "WEEKEND PLANS", "SOFA", ["weekend", "relax", "sofa", "lazy", "plans"]),
    ("update", "RESTART TO UPDATE", "LATER. ALWAYS LATER", ["update", "computer", "restart", "later", "tech"]),
    ("coffee", "COFFEE FIRST", "TALK LATER", ["coffee", "morning", "drink", "tired", "brb"]),
    ("party", "THE PARTY", "HAS ARRIVED", ["party", "celebrate", "fun", "friends", "dance"]),
    ("music", "ONE MORE SONG", "TWELVE SONGS LATER", ["music", "song", "listen", "playlist", "fun"]),
    ("love", "YOU + ME", "BEST FRIENDS", ["love", "friend", "heart", "best friends", "hug"]),
    ("game", "ONE MORE ROUND", "SUNRISE", ["game", "play", "night", "fun", "round"]),
]

MEME_W, MEME_H = 240, 180


def outlined_text(d, text, cy, font, width):
    size = font.size
    f = font
    while f.getlength(text) > width - 12 and size > 10:
        size -= 1
        f = ImageFont.truetype(FONT, size)
    w = f.getlength(text)
    x = (width - w) / 2
    d.text((x, cy), text, font=f, fill=(255, 255, 255), stroke_width=2, stroke_fill=(0, 0, 0), anchor="la")


def meme_scene(d, i, fg, bg):
    top = tuple(int(c * 0.6) for c in fg)
    for y in range(MEME_H):
        t = y / MEME_H
        d.line((0, y, MEME_W, y), fill=tuple(int(lerp(a, b, t)) for a, b in zip(top, bg)))
    kind = i % 6
    if kind == 0:
        face(d, 120, 95, 44, (255, 214, 64), mouth="laugh")
    elif kind == 1:
        cat_face(d, 120, 100, 40, (255, 255, 255), fg)
    elif kind == 2:
        dog_face(d, 120, 95, 40, (235, 200, 150), (60, 40, 30))
    elif kind == 3:
        face(d, 120, 95, 44, (150, 200, 255), mouth="sad")
    elif kind == 4:
        star(d, 120, 95, 46, (255, 214, 64), outline=(60, 60, 20))
    else:
        heart(d, 120, 92, 44, (230, 57, 70), outline=(60, 10, 20))


def draw_memes(items):
    font = ImageFont.truetype(FONT, 20)
    colours = list(PALETTES)
    for i, (key, top, bottom, tags) in enumerate(MEMES):
        fg, bg = PALETTES[colours[i % len(colours)]]
        im = Image.new("RGB", (MEME_W, MEME_H), bg)
        d = ImageDraw.Draw(im)
        meme_scene(d, i, fg, bg)
        outlined_text(d, top, 8, font, MEME_W)
        outlined_text(d, bottom, MEME_H - 32, font, MEME_W)
        name = f"{key}.png"
        im.convert("P", palette=Image.ADAPTIVE, colors=64).save(os.path.join(OUT, "memes", name), optimize=True)
        thumb = im.copy()
        thumb.thumbnail((120, 90))
        preview = f"{key}-preview.png"
        thumb.convert("P", palette=Image.ADAPTIVE, colors=64).save(os.path.join(OUT, "memes", preview), optimize=True)
        title = " ".join(w.capitalize() for w in (top + " " + bottom).split())
        items.append({"id": f"meme-{i + 1:02d}", "title": title, "tags": tags, "file": name, "preview": preview})


def main():
    for kind in ("gifs", "stickers", "memes"):
        os.makedirs(os.path.join(OUT, kind), exist_ok=True)
        for old in os.listdir(os.path.join(OUT, kind)):
            os.remove(os.path.join(OUT, kind, old))
    catalogue = {"gifs": [], "stickers": [], "memes": []}
    draw_gifs(catalogue["gifs"])
    draw_stickers(catalogue["stickers"])
    draw_memes(catalogue["memes"])
    with open(os.path.join(OUT, "catalogue.json"), "w", encoding="utf-8") as f:
        json.dump(catalogue, f, indent=2)
        f.write("\n")
    print({k: len(v) for k, v in catalogue.items()})


if __name__ == "__main__":
    main()
