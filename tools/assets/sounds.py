#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Synthesises the app's sounds and encodes them as MP3 with lame.

All four are built from soft bell and marimba-like tones (additive synthesis with decaying
partials), normalised to the same peak level, mono 44.1 kHz.

Usage: sounds.py OUT_DIR
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
PEAK = 0.85  # about -1.4 dBFS


def note(freq):
    """Frequency of a note name such as 'A4' or 'C#5'."""
    names = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    base = names[freq[0]]
    rest = freq[1:]
    if rest.startswith("#"):
        base += 1
        rest = rest[1:]
    elif rest.startswith("b"):
        base -= 1
        rest = rest[1:]
    octave = int(rest)
    return 440.0 * 2 ** ((base + (octave - 4) * 12) / 12)


def bell(freq, dur, decay=3.0, partials=((1, 1.0), (2.0, 0.35), (3.01, 0.12), (4.2, 0.05)), attack=0.004):
    t = np.arange(int(dur * RATE)) / RATE
    out = np.zeros_like(t)
    for mult, amp in partials:
        out += amp * np.sin(2 * np.pi * freq * mult * t) * np.exp(-t * decay * (0.7 + mult * 0.3))
    env = np.minimum(1.0, t / attack)
    return out * env


def marimba(freq, dur):
    return bell(freq, dur, decay=7.0, partials=((1, 1.0), (3.93, 0.25), (9.2, 0.04)), attack=0.002)


def place(track, sound, at):
    i = int(at * RATE)
    end = min(len(track), i + len(sound))
    track[i:end] += sound[: end - i]


def finish(track, fade=0.03):
    n = int(fade * RATE)
    if n:
        track[-n:] *= np.linspace(1, 0, n)
    peak = np.max(np.abs(track)) or 1.0
    return track * (PEAK / peak)


def new_message():
    tr = np.zeros(int(0.9 * RATE))
    place(tr, bell(note("E6"), 0.8, decay=5), 0.0)
    place(tr, bell(note("B6"), 0.7, decay=5) * 0.9, 0.13)
    return finish(tr)


def contact_online():
    tr = np.zeros(int(1.1 * RATE))
    for i, n in enumerate(("C5", "E5", "G5", "C6")):
        place(tr, marimba(note(n), 0.7) * (0.8 + 0.07 * i), i * 0.1)
    place(tr, bell(note("C7"), 0.6, decay=6) * 0.25, 0.32)
    return finish(tr)


def nudge():
    """A wobbling buzz that rattles like a shaken window, ending with a knock."""
    dur = 0.75
    t = np.arange(int(dur * RATE)) / RATE
    wobble = 1 + 0.06 * np.sin(2 * np.pi * 11 * t)
    phase = 2 * np.pi * np.cumsum(170 * wobble) / RATE
    buzz = np.sin(phase) + 0.4 * np.sin(2 * phase) + 0.2 * np.sin(3 * phase)
    trem = 0.55 + 0.45 * np.sign(np.sin(2 * np.pi * 16 * t)) * np.exp(-t * 1.5)
    env = np.minimum(1, t / 0.01) * np.exp(-t * 2.2)
    tr = buzz * trem * env
    rng = np.random.default_rng(7)
    for i, at in enumerate(np.arange(0.0, 0.6, 0.0625)):
        k = int(0.025 * RATE)
        click = rng.normal(0, 1, k) * np.exp(-np.arange(k) / (0.004 * RATE)) * 0.35
        place(tr, click, at)
    tail = np.zeros(int(0.2 * RATE))
    tr = np.concatenate([tr, tail])
    place(tr, marimba(note("G3"), 0.3) * 0.9, 0.62)
    return finish(tr)


def video_call():
    """A ring phrase played twice, then a pause: the whole file is exactly 7 s so it loops on
    the beat."""
    tr = np.zeros(7 * RATE)
    phrase = (("E5", 0.0), ("G5", 0.14), ("C6", 0.28), ("G5", 0.42), ("C6", 0.56), ("E6", 0.70))
    for start in (0.0, 1.3):
        for n, at in phrase:
            place(tr, bell(note(n), 0.6, decay=6), start + at)
            place(tr, marimba(note(n) / 2, 0.4) * 0.3, start + at)
    return finish(tr, fade=0.5)


SOUNDS = {
    "new_mesage.mp3": new_message,
    "contact_online.mp3": contact_online,
    "nudge.mp3": nudge,
    "video_call.mp3": video_call,
}


def write_mp3(samples, path):
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        with wave.open(tmp.name, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes((np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes())
        subprocess.run(["lame", "--quiet", "-m", "m", "-b", "96", "--noreplaygain", tmp.name, path],
                       check=True)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, fn in SOUNDS.items():
        write_mp3(fn(), os.path.join(out_dir, name))


if __name__ == "__main__":
    main()
