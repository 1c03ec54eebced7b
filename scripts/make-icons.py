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
svg("ui/combobox-arrow.svg", 10, 6,
    f'<path d="M 1 1 L 5 5 L 9 1" fill="none" stroke="{WHITE}" stroke-width="1.5"/>')
svg("ui/divider.svg", 36, 8,
    f'<rect x="0" y="3" width="36" height="2" rx="1" fill="{GREY}"/><circle cx="18" cy="4" r="3" fill="{YELLOW}"/>')
# The maker's mark: a "T" badge and the rest of the name in stroked capitals, each drawn in a
# 7 x 8 cell and narrowed to fit the side bar's 78 x 14.
LOGO_LETTERS = {
    "R": "M 0 8 L 0 0 L 4.5 0 Q 7 0 7 2.2 Q 7 4.4 4.5 4.4 L 0 4.4 M 3.5 4.4 L 7 8",
    "A": "M 0 8 L 3.5 0 L 7 8 M 1.5 5.2 L 5.5 5.2",
    "V": "M 0 0 L 3.5 8 L 7 0",
    "O": "M 3.5 0 Q 7 0 7 4 Q 7 8 3.5 8 Q 0 8 0 4 Q 0 0 3.5 0 Z",
    "S": "M 7 1 Q 6 0 3.5 0 Q 0 0 0 2 Q 0 4 3.5 4 Q 7 4 7 6 Q 7 8 3.5 8 Q 1 8 0 7",
    "K": "M 0 0 L 0 8 M 7 0 L 0 4.6 M 2.4 3.1 L 7 8",
    "E": "M 7 0 L 0 0 L 0 8 L 7 8 M 0 4 L 5.5 4",
}
svg("ui/travoske-logo.svg", 78, 14,
    f'<rect x="0" y="0" width="14" height="14" rx="3" fill="{YELLOW}"/>'
    f'<path d="M 3 4 L 11 4 M 7 4 L 7 11" stroke="#2e3136" stroke-width="2" stroke-linecap="round"/>'
    + "".join(f'<path transform="translate({18 + 8.5 * i:g} 3) scale(0.85 1)" d="{LOGO_LETTERS[letter]}" fill="none" '
              f'stroke="{WHITE}" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>'
              for i, letter in enumerate("RAVOSKE")))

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

# The page buttons of the main window: white at rest, yellow on the page shown.
def exchange_icon(colour):
    return (f'<path d="M 3 7 L 18 7 M 14 3 L 18 7 L 14 11 M 19 15 L 4 15 M 8 11 L 4 15 L 8 19" fill="none" '
            f'stroke="{colour}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')


def history_icon(colour):
    return (f'<circle cx="11" cy="11" r="8.5" fill="none" stroke="{colour}" stroke-width="2"/>'
            f'<path d="M 11 6 L 11 11 L 15 13.5" fill="none" stroke="{colour}" stroke-width="2" '
            f'stroke-linecap="round" stroke-linejoin="round"/>')


def settings_icon(colour):
    """A gear of eight teeth around a hole."""
    points = []
    for tooth in range(8):
        centre = tooth * 45
        for angle, radius in ((centre - 14, 7.4), (centre - 8, 10), (centre + 8, 10), (centre + 14, 7.4)):
            rad = math.radians(angle)
            points.append(f"{11 + radius * math.sin(rad):.2f} {11 - radius * math.cos(rad):.2f}")
    return (f'<path d="M {" L ".join(points)} Z" fill="{colour}"/>'
            f'<circle cx="11" cy="11" r="3.2" fill="#272a2d"/>')


for name, draw in (("exchange", exchange_icon), ("history", history_icon), ("settings", settings_icon)):
    svg(f"ui/{name}-normal.svg", 22, 22, draw(WHITE))
    svg(f"ui/{name}-checked.svg", 22, 22, draw(YELLOW))


# The application icon: the logo's mark, a yellow tile with a dark T, as SVG and as a Windows
# icon of several sizes (32-bit images that Qt reads without any other plug-in).
APP_TILE = "#efad0d"
APP_LETTER = "#2e3136"
APP_STROKES = ((4, 5, 12, 5), (8, 5, 8, 12.5))


def app_icon_svg():
    path = " ".join(f"M {x0} {y0} L {x1} {y1}" for x0, y0, x1, y1 in APP_STROKES)
    return (f'<rect x="0.5" y="0.5" width="15" height="15" rx="3" fill="{APP_TILE}"/>'
            f'<path d="{path}" stroke="{APP_LETTER}" stroke-width="2.2" stroke-linecap="round"/>')


def app_icon_pixel(x, y):
    """The colour (r, g, b, a) at (x, y) of the 16-unit drawing."""
    def near_stroke(x0, y0, x1, y1):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= 1.1
    qx, qy = max(3.5 - x, 0, x - 12.5), max(3.5 - y, 0, y - 12.5)
    if math.hypot(qx, qy) > 3:
        return (0, 0, 0, 0)
    colour = APP_LETTER if any(near_stroke(*stroke) for stroke in APP_STROKES) else APP_TILE
    return (int(colour[1:3], 16), int(colour[3:5], 16), int(colour[5:7], 16), 255)


def app_icon_dib(size, samples=4):
    """One icon image: a bottom-up 32-bit BGRA bitmap and its (empty) transparency mask."""
    import struct
    rows = []
    for row in range(size - 1, -1, -1):
        line = bytearray()
        for col in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    pixel = app_icon_pixel((col + (sx + 0.5) / samples) * 16 / size,
                                           (row + (sy + 0.5) / samples) * 16 / size)
                    for i in range(4):
                        total[i] += pixel[i] * (pixel[3] if i < 3 else 255)
            alpha = total[3] / 255
            rgb = [round(total[i] / alpha) if alpha else 0 for i in range(3)]
            line += bytes((rgb[2], rgb[1], rgb[0], round(alpha / samples / samples)))
        rows.append(bytes(line))
    mask_row = bytes(((size + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * size


def app_icon_ico(sizes):
    import struct
    images = [app_icon_dib(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


os.makedirs(os.path.join(ROOT, "res", "icons"), exist_ok=True)
with open(os.path.join(ROOT, "res", "icons", "travoske.svg"), "w") as out:
    out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">\n'
              f'{app_icon_svg()}\n</svg>\n')
with open(os.path.join(ROOT, "res", "icons", "travoske.ico"), "wb") as out:
    out.write(app_icon_ico((16, 32, 48, 64, 128)))
written += ["res/icons/travoske.svg", "res/icons/travoske.ico"]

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
