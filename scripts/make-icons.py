#!/usr/bin/env python3
"""Draws the program's SVG icons and animation frames into resources/res/svg/ and lists them in
resources/svg.qrc. Run it again after changing a drawing; the output is committed."""
import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
YELLOW = "#efad0d"
WHITE = "#ffffff"
GREY = "#b2b2c0"
GREEN = "#7ed321"
RED = "#e83232"

written = []


def svg(path, width, height, body):
    full = os.path.join(ROOT, "res", "svg", path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                  f'viewBox="0 0 {width} {height}">\n{body}\n</svg>\n')
    written.append(f"res/svg/{path}")


def arc(cx, cy, r, start, sweep):
    """An open arc path from angle `start` through `sweep` degrees (clockwise, 0 = up)."""
    def point(a):
        rad = math.radians(a)
        return cx + r * math.sin(rad), cy - r * math.cos(rad)
    x0, y0 = point(start)
    x1, y1 = point(start + sweep)
    large = 1 if sweep > 180 else 0
    return f"M {x0:.2f} {y0:.2f} A {r} {r} 0 {large} 1 {x1:.2f} {y1:.2f}"


# The loader: a faint ring with a bright arc that turns once over the 31 frames.
for n in range(1, 32):
    angle = (n - 1) * 360 / 31
    svg(f"ui/loader/loader-{n}.svg", 64, 64,
        f'<circle cx="32" cy="32" r="24" fill="none" stroke="{YELLOW}" stroke-opacity="0.25" stroke-width="6"/>\n'
        f'<path d="{arc(32, 32, 24, angle, 100)}" fill="none" stroke="{YELLOW}" stroke-width="6" stroke-linecap="round"/>')

# The refresh button: a circular arrow at rest, and 12 frames of it turning.
def refresh(angle):
    tip = math.radians(angle + 300)
    tx, ty = 12 + 8 * math.sin(tip), 12 - 8 * math.cos(tip)
    return (f'<g transform="rotate({angle:.1f} 12 12)">'
            f'<path d="{arc(12, 12, 8, 0, 300)}" fill="none" stroke="{WHITE}" stroke-width="2.4" stroke-linecap="round"/>'
            f'<path d="M 12 0.5 L 17 4 L 12 7.5 Z" fill="{WHITE}" transform="rotate(300 12 12)"/></g>')
svg("ui/refresh/refresh.svg", 24, 24, refresh(0))
for n in range(1, 13):
    svg(f"ui/refresh/refresh-{n}.svg", 24, 24, refresh(n * 30))

svg("ui/close.svg", 16, 16,
    f'<path d="M 3 3 L 13 13 M 13 3 L 3 13" stroke="{WHITE}" stroke-width="2" stroke-linecap="round"/>')
svg("ui/qr-code.svg", 16, 16,
    "".join(f'<rect x="{x}" y="{y}" width="6" height="6" fill="none" stroke="{WHITE}" stroke-width="1.5"/>'
            f'<rect x="{x + 2}" y="{y + 2}" width="2" height="2" fill="{WHITE}"/>'
            for x, y in ((1, 1), (9, 1), (1, 9)))
    + f'<rect x="10" y="10" width="2" height="2" fill="{WHITE}"/><rect x="13" y="13" width="2" height="2" fill="{WHITE}"/>'
    f'<rect x="13" y="10" width="2" height="2" fill="{WHITE}"/><rect x="10" y="13" width="2" height="2" fill="{WHITE}"/>')
svg("ui/change-side.svg", 24, 24,
    f'<path d="M 7 3 L 7 19 M 3 15 L 7 20 L 11 15 M 17 21 L 17 5 M 13 9 L 17 4 L 21 9" fill="none" '
    f'stroke="{YELLOW}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')
svg("ui/divider.svg", 36, 8,
    f'<rect x="0" y="3" width="36" height="2" rx="1" fill="{GREY}"/><circle cx="18" cy="4" r="3" fill="{YELLOW}"/>')
svg("ui/travoske-logo.svg", 78, 14,
    f'<rect x="0" y="0" width="14" height="14" rx="3" fill="{YELLOW}"/>'
    f'<path d="M 3 4 L 11 4 M 7 4 L 7 11" stroke="#2e3136" stroke-width="2" stroke-linecap="round"/>'
    + "".join(f'<rect x="{18 + 10 * i}" y="{3 + (i % 2) * 2}" width="7" height="{8 - (i % 2) * 2}" rx="1" fill="{WHITE}"/>'
              for i in range(6)))

# The password field's eye: open shows the text, struck through hides it.
EYE = (f'<path d="M 1 10 Q 10 1 19 10 Q 10 19 1 10 Z" fill="none" stroke="{GREY}" stroke-width="1.6"/>'
       f'<circle cx="10" cy="10" r="3" fill="{GREY}"/>')
svg("ui/peephole-show.svg", 20, 20, EYE)
svg("ui/peephole-hide.svg", 20, 20,
    EYE + f'<path d="M 3 17 L 17 3" stroke="{GREY}" stroke-width="1.8" stroke-linecap="round"/>')

svg("ui/plus.svg", 12, 12, f'<path d="M 6 1 L 6 11 M 1 6 L 11 6" stroke="{WHITE}" stroke-width="2"/>')
svg("ui/minus.svg", 12, 12, f'<path d="M 1 6 L 11 6" stroke="{WHITE}" stroke-width="2"/>')

for name, colour in (("gray", "#8a8d93"), ("white", WHITE), ("green", GREEN), ("red", RED)):
    svg(f"ui/{name}-flag.svg", 16, 16,
        f'<path d="M 3 1 L 3 15" stroke="{colour}" stroke-width="1.6" stroke-linecap="round"/>'
        f'<path d="M 3.8 2 L 14 4.5 L 3.8 8 Z" fill="{colour}"/>')

for name, colour in (("checked", YELLOW), ("normal", WHITE), ("green", GREEN), ("yellow", YELLOW), ("red", RED)):
    svg(f"ui/right-arrow-{name}.svg", 20, 15,
        f'<path d="M 2 7.5 L 17 7.5 M 11 2 L 17 7.5 L 11 13" fill="none" stroke="{colour}" '
        f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')

svg("ui/quotes-triangle-green.svg", 12, 12, '<path d="M 6 1 L 11 11 L 1 11 Z" fill="#00FF00"/>')
svg("ui/quotes-triangle-red.svg", 12, 12, '<path d="M 1 1 L 11 1 L 6 11 Z" fill="#FF0000"/>')

# Currencies: a plain coloured disc with the code's first letter drawn from strokes, so no
# font is needed to show it.
LETTERS = {
    "B": "M 12 9 L 12 23 M 12 9 L 18 9 Q 21 9 21 12.5 Q 21 16 18 16 L 12 16 M 18 16 Q 22 16 22 19.5 Q 22 23 18 23 L 12 23",
    "E": "M 21 9 L 12 9 L 12 23 L 21 23 M 12 16 L 19 16",
    "U": "M 11 9 L 11 18 Q 11 23 16 23 Q 21 23 21 18 L 21 9",
}
for code, letter, colour in (("BTC", "B", "#f7931a"), ("ETH", "E", "#7b8bd4"), ("USDT", "U", "#26a17b")):
    svg(f"currencies/{code}.svg", 32, 32,
        f'<circle cx="16" cy="16" r="15" fill="{colour}"/>'
        f'<path d="{LETTERS[letter]}" fill="none" stroke="{WHITE}" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>')

with open(os.path.join(ROOT, "svg.qrc"), "w") as out:
    out.write("<!DOCTYPE RCC>\n<!-- Written by scripts/make-icons.py -->\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n")
    for path in written:
        out.write(f"    <file>{path}</file>\n")
    out.write("  </qresource>\n</RCC>\n")
