#!/usr/bin/python3
"""Draws Ribbonwright's icon: three pictures side by side, aligned to the top
edge, the shorter ones leaving transparent space below them, as the strip
the program writes does.

    /usr/bin/python3 packaging/windows/make_icon.py OUTPUT.ico   # needs python3-pil

Each size is laid out on whole pixels of its own, so that the edges stay
sharp at 16 pixels; the details are drawn at four times the size and
averaged down (a box filter: no ringing, and the same bytes every run).
"""
import sys

from PIL import Image, ImageDraw

SIZES = (16, 32, 48, 256)
SCALE = 4
OUTLINE = (44, 62, 80, 255)

# Sky, then ground, of each picture, and how tall it is beside the first.
PICTURES = (
    ((77, 166, 255, 255), (60, 157, 60, 255), 1.0),    # a meadow under a blue sky
    ((255, 159, 67, 255), (108, 52, 131, 255), 0.62),  # a sunset
    ((26, 188, 156, 255), (52, 73, 94, 255), 0.8),     # a mountain
)
SUN = (255, 217, 61, 255)
SNOW = (245, 248, 250, 255)


def layout(size):
    """The pictures' boxes (left, top, right, bottom) in whole pixels."""
    gap = max(1, round(size / 16))
    width = (size - 2 * gap) // 3
    left = (size - 3 * width - 2 * gap) // 2
    top = round(size / 8)
    tallest = size - 2 * top
    boxes = []
    for index, (_, _, share) in enumerate(PICTURES):
        x = left + index * (width + gap)
        boxes.append((x, top, x + width, top + max(2, round(tallest * share))))
    return boxes


def draw_picture(draw, index, box, outline):
    """One picture inside box (in drawing pixels, SCALE times the icon's)."""
    sky, ground, _ = PICTURES[index]
    x0, y0, x1, y1 = box
    width, height = x1 - x0, y1 - y0
    draw.rectangle((x0, y0, x1 - 1, y1 - 1), fill=sky)
    horizon = y0 + height * 3 // 5
    if index == 0:  # a hill
        draw.ellipse((x0 - width // 2, horizon - height // 6, x1 + width // 2, y1 + height // 2), fill=ground)
    elif index == 1:  # the sun over flat land
        radius = max(SCALE, width // 4)
        cx, cy = x0 + width // 2, horizon - radius // 2
        draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), fill=SUN)
        draw.rectangle((x0, horizon, x1 - 1, y1 - 1), fill=ground)
    else:  # a peak with snow on it
        peak = (x0 + width // 2, y0 + height // 5)
        draw.polygon([(x0 - width // 4, y1), peak, (x1 + width // 4, y1)], fill=ground)
        snow_y = peak[1] + height // 5
        slope = (width * 3 / 4) / (y1 - peak[1])
        half = round((snow_y - peak[1]) * slope)
        draw.polygon([(peak[0] - half, snow_y), peak, (peak[0] + half, snow_y)], fill=SNOW)
    # The picture's own edges, drawn last so that nothing spills over them.
    draw.rectangle((x0, y0, x1 - 1, y1 - 1), outline=OUTLINE if outline else None, width=outline)
    # Whatever a shape drew outside the picture is cut away by the caller.


def icon(size):
    big = Image.new("RGBA", (size * SCALE, size * SCALE), (0, 0, 0, 0))
    outline = SCALE * max(1, size // 32) if size >= 32 else 0
    for index, box in enumerate(layout(size)):
        scaled = tuple(v * SCALE for v in box)
        picture = Image.new("RGBA", big.size, (0, 0, 0, 0))
        draw_picture(ImageDraw.Draw(picture), index, scaled, outline)
        big.paste(picture.crop(scaled), scaled[:2])
    return big.resize((size, size), Image.Resampling.BOX)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    images = [icon(size) for size in SIZES]
    largest = images[-1]
    largest.save(sys.argv[1], format="ICO", sizes=[(s, s) for s in SIZES], append_images=images[:-1])


if __name__ == "__main__":
    main()
