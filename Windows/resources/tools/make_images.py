#!/usr/bin/env python3
"""Draws the UI's pictures into ../images (PNG, GIF, ICO and SVG).

Run once after changing a picture; the output is committed and the build never runs this.
Plain Python: shapes are rasterised with 4x4 supersampling and written by the small
PNG, GIF and ICO writers below, so no imaging library is needed.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "images")

BRAND = (0x1F, 0x6F, 0xEB)


def write(rel, data):
    path = os.path.join(IMAGES, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


# ---- rasterising -------------------------------------------------------------------

def render(w, h, shapes, background=(0, 0, 0, 0), ss=4):
    """shapes: list of (inside(x, y) -> bool, (r, g, b)); later shapes paint over earlier."""
    pixels = []
    for y in range(h):
        row = []
        for x in range(w):
            r, g, b, a = [float(c) for c in background[:3]] + [background[3] / 255.0]
            for inside, color in shapes:
                hits = 0
                for sy in range(ss):
                    for sx in range(ss):
                        if inside(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss):
                            hits += 1
                if hits:
                    cov = hits / (ss * ss)
                    na = cov + a * (1 - cov)
                    r = (color[0] * cov + r * a * (1 - cov)) / na
                    g = (color[1] * cov + g * a * (1 - cov)) / na
                    b = (color[2] * cov + b * a * (1 - cov)) / na
                    a = na
            row.append((round(r), round(g), round(b), round(a * 255)))
        pixels.append(row)
    return pixels


def circle(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def segment(ax, ay, bx, by, width):
    """A stroke with round caps."""
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


# ---- file writers ------------------------------------------------------------------

def png(pixels):
    h, w = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(1)  # Sub filter: gradients and flat areas shrink to runs of small deltas
        prev = (0, 0, 0, 0)
        for p in row:
            raw.extend((p[i] - prev[i]) & 0xFF for i in range(4))
            prev = p

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    emit(clear)
    current = ()
    for index in indices:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if nxt < 4096:
            table[candidate] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            nxt, size = end + 1, min_size + 1
        current = (index,)
    emit(table[current])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(frames, delay_cs):
    """frames: RGBA pixel rows; alpha below 128 becomes the transparent colour 0."""
    h, w = len(frames[0]), len(frames[0][0])
    palette, lookup, encoded = [(255, 255, 255)], {}, []
    for frame in frames:
        indices = []
        for row in frame:
            for r, g, b, a in row:
                if a < 128:
                    indices.append(0)
                    continue
                key = (r & 0xF8, g & 0xF8, b & 0xF8)
                if key not in lookup:
                    lookup[key] = len(palette)
                    palette.append(key)
                indices.append(lookup[key])
        encoded.append(indices)
    assert len(palette) <= 256, "too many colours"
    depth = max(1, math.ceil(math.log2(len(palette))))
    palette += [(0, 0, 0)] * ((1 << depth) - len(palette))
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | (depth - 1), 0, 0))
    for rgb in palette:
        data.extend(rgb)
    data.extend(b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00")  # loop for ever
    min_size = max(2, depth)
    for indices in encoded:
        data.extend(b"\x21\xF9\x04" + struct.pack("<BHB", 0x09, delay_cs, 0) + b"\x00")
        data.extend(b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0))
        data.append(min_size)
        stream = lzw(indices, min_size)
        for i in range(0, len(stream), 255):
            block = stream[i:i + 255]
            data.append(len(block))
            data.extend(block)
        data.append(0)
    data.append(0x3B)
    return bytes(data)


def ico(images):
    """images: square RGBA pixel rows, stored as 32-bit bitmaps."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for pixels in images:
        n = len(pixels)
        mask_row = ((n + 31) // 32) * 4
        blob = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
        for row in reversed(pixels):
            for r, g, b, a in row:
                blob += bytes((b, g, r, a))
        blob += b"\x00" * (mask_row * n)
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return header + entries + blobs


# ---- pictures ----------------------------------------------------------------------

def welcome_background():
    w, h = 305, 520
    top, bottom = (0xF4, 0xF8, 0xFF), (0xD3, 0xE3, 0xFA)
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            t = 0.85 * y / (h - 1) + 0.15 * x / (w - 1)
            row.append(tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,))
        rows.append(row)
    return png(rows)


def letter_mark(n):
    """The application icon: a white Z on a rounded brand square."""
    s = n / 32.0
    shapes = [
        (rounded_rect(1 * s, 1 * s, 31 * s, 31 * s, 7 * s), BRAND),
        (segment(10 * s, 10 * s, 22 * s, 10 * s, 3.6 * s), (255, 255, 255)),
        (segment(22 * s, 10 * s, 10 * s, 22 * s, 3.6 * s), (255, 255, 255)),
        (segment(10 * s, 22 * s, 22 * s, 22 * s, 3.6 * s), (255, 255, 255)),
    ]
    return render(n, n, shapes)


def sign_in_mark():
    """A four-colour G for the sign-in button: a broken ring and a bar into its centre."""
    n, c = 40, 20.0
    outer, inner = 17.0, 10.5
    colors = [(0xE5, 0x48, 0x3B), (0xF5, 0xB4, 0x00), (0x22, 0xA5, 0x5B), (0x3B, 0x82, 0xF6)]

    def ring(start, stop):
        def inside(x, y):
            d2 = (x - c) ** 2 + (y - c) ** 2
            if not inner * inner <= d2 <= outer * outer:
                return False
            ang = math.degrees(math.atan2(y - c, x - c)) % 360  # 0 = right, clockwise
            return start <= ang < stop
        return inside

    bar = lambda x, y: c - 0.2 <= x <= c + outer and c - 3.2 <= y <= c + 3.2
    shapes = [
        (ring(210, 320), colors[0]),   # top
        (ring(150, 210), colors[1]),   # left
        (ring(45, 150), colors[2]),    # bottom
        (ring(0, 45), colors[3]),      # right, below the bar
        (bar, colors[3]),
    ]
    return png(render(n, n, shapes))


def spinner():
    n, dots, frames = 32, 8, []
    for f in range(dots):
        shapes = []
        for i in range(dots):
            ang = 2 * math.pi * i / dots - math.pi / 2
            age = (f - i) % dots  # 0: the leading dot
            shade = 0.15 + 0.85 * (1 - age / dots)
            color = tuple(round(255 - (255 - BRAND[k]) * shade) for k in range(3))
            shapes.append((circle(16 + 11 * math.cos(ang), 16 + 11 * math.sin(ang), 3.2), color))
        frames.append(render(n, n, shapes))
    return gif(frames, 10)


# ---- SVG pictures ------------------------------------------------------------------

def svg(w, h, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>\n'
            % (w, h, w, h, body))


def rect(x, y, w, h, fill):
    return '<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>' % (x, y, w, h, fill)


def stripes(colors, vertical=False):
    n, out = len(colors), ""
    for i, c in enumerate(colors):
        out += rect(24 * i / n, 0, 24 / n + 0.01, 16, c) if vertical else rect(0, 16 * i / n, 24, 16 / n + 0.01, c)
    return out


def nordic(field, cross, inner=None):
    out = rect(0, 0, 24, 16, field) + rect(7, 0, 4, 16, cross) + rect(0, 6, 24, 4, cross)
    if inner:
        out += rect(8, 0, 2, 16, inner) + rect(0, 7, 24, 2, inner)
    return out


def us():
    out = "".join(rect(0, 16 * i / 13, 24, 16 / 13 + 0.01, "#B22234" if i % 2 == 0 else "#FFFFFF") for i in range(13))
    out += rect(0, 0, 10, 16 * 7 / 13, "#3C3B6E")
    for row in range(4):
        for col in range(4):
            out += '<circle cx="%g" cy="%g" r="0.45" fill="#FFFFFF"/>' % (1.4 + col * 2.4 + (row % 2) * 1.2 - 0.3, 1.3 + row * 1.9)
    return out


FLAGS = {
    "da": nordic("#C8102E", "#FFFFFF"),
    "de": stripes(["#000000", "#DD0000", "#FFCE00"]),
    "en-US": us(),
    "es": rect(0, 0, 24, 16, "#AA151B") + rect(0, 4, 24, 8, "#F1BF00"),
    "fi": nordic("#FFFFFF", "#003580"),
    "fr": stripes(["#0055A4", "#FFFFFF", "#EF4135"], vertical=True),
    "it": stripes(["#009246", "#FFFFFF", "#CE2B37"], vertical=True),
    "nl": stripes(["#AE1C28", "#FFFFFF", "#21468B"]),
    "no": nordic("#BA0C2F", "#FFFFFF", "#00205B"),
    "pl": stripes(["#FFFFFF", "#DC143C"]),
    "pt": rect(0, 0, 24, 16, "#FF0000") + rect(0, 0, 9.6, 16, "#006600") +
          '<circle cx="9.6" cy="8" r="3.2" fill="#FFCC00"/>',
    "pt-BR": rect(0, 0, 24, 16, "#009C3B") + '<path d="M12 2 L22 8 L12 14 L2 8 Z" fill="#FFDF00"/>' +
             '<circle cx="12" cy="8" r="3.4" fill="#002776"/>',
    "sv": nordic("#006AA7", "#FECC00"),
}

EDGE = '<rect x="0.25" y="0.25" width="23.5" height="15.5" rx="1.5" fill="none" stroke="#000000" stroke-opacity="0.18" stroke-width="0.5"/>'


def flag(code):
    clip = '<clipPath id="c"><rect width="24" height="16" rx="1.5"/></clipPath>'
    return svg(24, 16, '<defs>%s</defs><g clip-path="url(#c)">%s</g>%s' % (clip, FLAGS[code], EDGE))


def close_mark(stroke, background=""):
    return svg(16, 16, background + '<path d="M4.5 4.5 L11.5 11.5 M11.5 4.5 L4.5 11.5" stroke="%s" '
               'stroke-width="1.6" stroke-linecap="round" fill="none"/>' % stroke)


LOGO = svg(120, 40, (
    '<g fill="none" stroke="#1F6FEB" stroke-width="5" stroke-linecap="round" stroke-linejoin="round">'
    '<path d="M6 9 H27 L6 31 H27"/>'                                   # Z
    '<path d="M37 17 V25 A6 6 0 0 0 49 25 V17 M49 25 V31"/>'            # u
    '<path d="M59 31 V17 M59 23 A5 5 0 0 1 69 23 V31 M69 23 A5 5 0 0 1 79 23 V31"/>'  # m
    '<path d="M89 17 V31"/></g>'                                        # i
    '<circle cx="89" cy="9" r="3.2" fill="#1F6FEB"/>'))

TICK_OFF = svg(16, 16, '<rect x="1.5" y="1.5" width="13" height="13" rx="3" fill="#FFFFFF" stroke="#9AA5B1" stroke-width="1.2"/>')
TICK_ON = svg(16, 16, '<rect x="1" y="1" width="14" height="14" rx="3" fill="#1F6FEB"/>'
              '<path d="M4.4 8.3 L7 10.8 L11.8 5.4" stroke="#FFFFFF" stroke-width="1.8" fill="none" '
              'stroke-linecap="round" stroke-linejoin="round"/>')
DOWN_ARROW = svg(12, 12, '<path d="M2.5 4.5 L6 8 L9.5 4.5" stroke="#5F6B7A" stroke-width="1.5" fill="none" '
                 'stroke-linecap="round" stroke-linejoin="round"/>')


# ---- main window -------------------------------------------------------------------

def icon24(body, stroke="#FFFFFF"):
    """A 24 x 24 line icon; the sidebar tints it, so one colour serves every state."""
    return svg(24, 24, '<g fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round" '
               'stroke-linejoin="round">%s</g>' % (stroke, body))


SIDEBAR = {
    "sidebar_chat": '<path d="M4 5 H20 V16 H10 L5 20 V16 H4 Z"/>',
    "sidebar_call": '<path d="M6 3 L9.5 3 L11 8 L8.5 9.5 A11 11 0 0 0 14.5 15.5 L16 13 L21 14.5 V18 A3 3 0 0 1 18 21 '
                    'A15 15 0 0 1 3 6 A3 3 0 0 1 6 3 Z"/>',
    "sidebar_contacts": '<circle cx="12" cy="8" r="4"/><path d="M4 21 A8 8 0 0 1 20 21"/>',
    "sidebar_clinic": '<rect x="3" y="5" width="18" height="15" rx="2"/><path d="M12 9 V16 M8.5 12.5 H15.5"/>',
    "sidebar_settings": '<circle cx="12" cy="12" r="3.2"/><path d="M12 2.5 V5.5 M12 18.5 V21.5 M2.5 12 H5.5 '
                        'M18.5 12 H21.5 M5.3 5.3 L7.4 7.4 M16.6 16.6 L18.7 18.7 M5.3 18.7 L7.4 16.6 M16.6 7.4 L18.7 5.3"/>',
}
MORE_OPTIONS = svg(24, 24, ''.join('<circle cx="%d" cy="12" r="2" fill="#FFFFFF"/>' % x for x in (5, 12, 19)))


def caption_button(kind, hover):
    """Title-bar glyphs, 16 x 16; the hover form is darker."""
    grey = (0x40, 0x40, 0x40) if hover else (0x70, 0x70, 0x70)
    if kind == "minimize":
        shapes = [(segment(4, 11, 12, 11, 1.4), grey)]
    elif kind == "maximize":
        shapes = [(lambda x, y: 3.5 <= x <= 12.5 and 3.5 <= y <= 12.5 and not (5 <= x <= 11 and 5 <= y <= 11), grey)]
    else:  # restore: two overlapping frames
        back = lambda x, y: 5.5 <= x <= 12.5 and 3.5 <= y <= 10.5 and not (6.9 <= x <= 11.1 and 4.9 <= y <= 9.1)
        front = lambda x, y: 3.5 <= x <= 10.5 and 5.5 <= y <= 12.5 and not (4.9 <= x <= 9.1 and 6.9 <= y <= 11.1)
        shapes = [(back, grey), (lambda x, y: 3.5 <= x <= 10.5 and 5.5 <= y <= 12.5, (255, 255, 255)), (front, grey)]
    return png(render(16, 16, shapes))


def logo_shapes(ink):
    """The letter mark and the name in a 95 x 40 box; the name drawn in `ink`."""
    shapes = [
        (rounded_rect(4, 8, 28, 32, 5), BRAND),
        (segment(11, 15, 21, 15, 2.8), (255, 255, 255)),
        (segment(21, 15, 11, 25, 2.8), (255, 255, 255)),
        (segment(11, 25, 21, 25, 2.8), (255, 255, 255)),
    ]
    width = 3.0
    # "umi" in strokes, 14 px high
    shapes += [(segment(37, 17, 37, 23, width), ink), (segment(47, 17, 47, 27, width), ink),
               (lambda x, y: y >= 23 and 3.5 ** 2 <= (x - 42) ** 2 + (y - 23) ** 2 <= 6.5 ** 2, ink)]
    shapes += [(segment(55, 18, 55, 27, width), ink), (segment(63, 21, 63, 27, width), ink),
               (segment(71, 21, 71, 27, width), ink),
               (lambda x, y: y <= 21 and 2.5 ** 2 <= (x - 59) ** 2 + (y - 21) ** 2 <= 5.5 ** 2, ink),
               (lambda x, y: y <= 21 and 2.5 ** 2 <= (x - 67) ** 2 + (y - 21) ** 2 <= 5.5 ** 2, ink)]
    shapes += [(segment(80, 18, 80, 27, width), ink), (circle(80, 12.5, 2.2), ink)]
    return shapes


def placed(shapes, scale, ox, oy):
    """`shapes` drawn `scale` times their size with their origin at (ox, oy)."""
    return [((lambda f: lambda x, y: f((x - ox) / scale, (y - oy) / scale))(inside), colour)
            for inside, colour in shapes]


def logo_full():
    """The title-bar logo: the letter mark and the name, 95 x 40."""
    return png(render(95, 40, logo_shapes(BRAND)))


def welcome_video():
    """What a video window shows while it has no picture: the logo, white name, on the dark
    face of the video windows, 480 x 270 (16:9; the window scales it with bars)."""
    w, h, scale = 480, 270, 2.4
    ox, oy = (w - 95 * scale) / 2, (h - 40 * scale) / 2
    return png(render(w, h, placed(logo_shapes((255, 255, 255)), scale, ox, oy), background=(0x20, 0x20, 0x20, 255)))


def watermark():
    """The mark drawn over video in the lower right corner when the install asks for it: the
    logo with a white name, three quarters opaque, 76 x 32."""
    pixels = render(76, 32, placed(logo_shapes((255, 255, 255)), 0.8, 0, 0))
    return png([[(r, g, b, a * 3 // 4) for r, g, b, a in row] for row in pixels])


def video_window_pictures():
    write("video_window/welcome_zumi.png", welcome_video())
    write("video_window/watermark.png", watermark())


ALERT = svg(24, 24, '<path d="M12 2.5 L22.5 21 H1.5 Z" fill="#FFFFFF"/><path d="M12 9 V14.5" stroke="#FDB12E" '
            'stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="17.8" r="1.3" fill="#FDB12E"/>')


def status_dot(fill, mark=""):
    return svg(16, 16, '<circle cx="8" cy="8" r="6.5" fill="%s" stroke="#FFFFFF" stroke-width="1.5"/>%s' % (fill, mark))


STATUS = {
    "statusOnline": status_dot("#2EB55C"),
    "statusBusy": status_dot("#E5483B", '<path d="M4.8 8 H11.2" stroke="#FFFFFF" stroke-width="1.8" '
                                        'stroke-linecap="round"/>'),
    "statusOffline": status_dot("#FFFFFF", '<circle cx="8" cy="8" r="4.2" fill="none" stroke="#8A8F98" '
                                           'stroke-width="1.6"/>'),
}

ACTIONS = {
    "iconLogout": '<path d="M10 4 H5 V20 H10 M14 8 L18 12 L14 16 M18 12 H9"/>',
    "video": '<rect x="3" y="7" width="12" height="10" rx="2"/><path d="M15 11 L21 7.5 V16.5 L15 13"/>',
    "edit_profile": '<path d="M4 20 L5 15.5 L15.5 5 L19 8.5 L8.5 19 Z M13.5 7 L17 10.5"/>',
    "delete_acc": '<path d="M5 7 H19 M9.5 7 V4.5 H14.5 V7 M7 7 L8 20 H16 L17 7 M10.5 11 V16 M13.5 11 V16"/>',
    "my_acc": '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="10" r="3"/><path d="M6.5 18.5 A6.5 6.5 0 0 1 17.5 18.5"/>',
}


def main_window_pictures():
    for name, body in SIDEBAR.items():
        write("main/%s.svg" % name, icon24(body))
    write("main/more_options.svg", MORE_OPTIONS)
    for kind in ("minimize", "maximize", "restore"):
        write("main/%s-normal.png" % kind, caption_button(kind, False))
        write("main/%s-hover.png" % kind, caption_button(kind, True))
    # Drawn as a border image over the whole 40 x 35 button: the cross stays small in the middle.
    write("main/close.svg", svg(40, 35, '<path d="M15.5 13 L24.5 22 M24.5 13 L15.5 22" stroke="#5F6B7A" '
                                       'stroke-width="1.4" stroke-linecap="round" fill="none"/>'))
    write("logo_full.png", logo_full())
    write("clinic/alert.svg", ALERT)
    for name, picture in STATUS.items():
        write("user_status/%s.svg" % name, picture)
    for name, body in ACTIONS.items():
        write("actions/%s.svg" % name, icon24(body, "#4A5260"))


# ---- chat bubbles and the picture viewer -------------------------------------------

def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def picture_placeholder():
    """A 64 x 64 picture frame with a hill and a sun, drawn where a picture has not come yet."""
    grey, light = (0xB4, 0xB8, 0xBE), (0xE4, 0xE6, 0xE9)
    frame = rounded_rect(6, 10, 58, 54, 5)
    inside = rounded_rect(9, 13, 55, 51, 3)
    hill = lambda x, y: inside(x, y) and y >= 44 - 14 * math.exp(-((x - 26) / 10.0) ** 2)
    return png(render(64, 64, [(frame, grey), (inside, light), (hill, grey), (circle(44, 23, 4.5), grey)]))


def tick_marks(w, h, count, colour):
    """Delivery ticks: one for delivered, two overlapping for seen."""
    shapes = []
    for k in range(count):
        dx = k * 4.5
        shapes.append((segment(1.2 + dx, 4.2, 3.6 + dx, 6.6, 1.4), colour))
        shapes.append((segment(3.6 + dx, 6.6, 8.6 + dx, 1.4, 1.4), colour))
    return png(render(w, h, shapes))


def retry_button(state):
    """The resend button: a round arrow on a red disc; darker when hovered and pressed."""
    disc = {"normal": (0xE5, 0x48, 0x3B), "hover": (0xC9, 0x35, 0x2A), "pressed": (0xA6, 0x27, 0x1E)}[state]
    white = (255, 255, 255)

    def arc(x, y):
        r2 = (x - 11) ** 2 + (y - 11) ** 2
        if not (4.2 ** 2 <= r2 <= 5.8 ** 2):
            return False
        a = math.atan2(y - 11, x - 11)
        return not (-1.75 < a < -0.55)
    # An arrow head at the arc's upper end, pointing along it.
    head = lambda x, y: (y <= 9.2 and y >= 4.2 and x <= 17.8 and x >= 12.6 and (x - 12.6) >= (9.2 - y) * 0.1
                         and (17.8 - x) >= (y - 4.2) * 1.04)
    return png(render(22, 22, [(circle(11, 11, 10.5), disc), (arc, white), (head, white)]))


def magnifier(sign, size=20):
    """The viewer's zoom glyphs, white for its black tool strip."""
    white = (255, 255, 255)
    shapes = [(ring(8.5, 8.5, 6.3, 4.8), white), (segment(13, 13, 17.5, 17.5, 2.4), white),
              (segment(5.8, 8.5, 11.2, 8.5, 1.5), white)]
    if sign == "+":
        shapes.append((segment(8.5, 5.8, 8.5, 11.2, 1.5), white))
    return png(render(size, size, shapes))


def more_dots():
    white = (255, 255, 255)
    return png(render(24, 24, [(circle(12, 6, 2), white), (circle(12, 12, 2), white), (circle(12, 18, 2), white)]))


MORE2 = svg(14, 14, '<g fill="#5F6B7A"><circle cx="2.5" cy="7" r="1.5"/><circle cx="7" cy="7" r="1.5"/>'
                    '<circle cx="11.5" cy="7" r="1.5"/></g>')
PINNED = svg(18, 18, '<g fill="none" stroke="#5F6B7A" stroke-width="1.5" stroke-linecap="round" '
                     'stroke-linejoin="round"><path d="M6.5 2.5 H11.5 L10.5 7 L13.5 10 H4.5 L7.5 7 Z"/>'
                     '<path d="M9 10 V15.5"/></g>')


def remove_cross():
    """The remove cross of a chip and of the group name editor: shown at 10 to 12 px, drawn at 3x."""
    grey = (0x5F, 0x6B, 0x7A)
    return png(render(36, 36, [(segment(9, 9, 27, 27, 4.2), grey), (segment(27, 9, 9, 27, 4.2), grey)]))


def chat_pictures():
    write("chat_image_placeholder.png", picture_placeholder())
    write("close@3x.png", remove_cross())
    write("delivered.png", tick_marks(10, 8, 1, (0x9A, 0xA5, 0xB1)))
    write("seen.png", tick_marks(14, 8, 2, (0x1F, 0x6F, 0xEB)))
    for state in ("normal", "hover", "pressed"):
        write("retry_%s.png" % state, retry_button(state))
    write("more2.svg", MORE2)
    write("pinnedMsg.svg", PINNED)
    write("image_viewer/zoom_in.png", magnifier("+"))
    write("image_viewer/zoom_out.png", magnifier("-"))
    write("image_viewer/more.png", more_dots())


def main():
    write("welcome/welcome_bg.png", welcome_background())
    write("welcome/close.svg", close_mark("#5F6B7A"))
    write("welcome/close_hover.svg", close_mark("#FFFFFF", '<rect width="16" height="16" rx="3" fill="#E5483B"/>'))
    write("logo.svg", LOGO)
    write("zumi.ico", ico([letter_mark(32), letter_mark(16)]))
    write("checkbox/tick_off.svg", TICK_OFF)
    write("checkbox/tick_on.svg", TICK_ON)
    write("login/google_logo.png", sign_in_mark())
    write("loading/loading.gif", spinner())
    for code in FLAGS:
        write("LanguageIcons/%s.svg" % code, flag(code))
    write("LanguageIcons/down_arrow.svg", DOWN_ARROW)
    main_window_pictures()
    chat_pictures()
    video_window_pictures()


if __name__ == "__main__":
    main()
