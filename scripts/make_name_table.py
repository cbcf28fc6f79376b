#!/usr/bin/env python3
"""Makes src/format/name_table.cpp, the table behind CharWidth (name_text.h).

Run by hand when the Unicode version or the rule changes; the build does not
run it. It takes its data from Python's own unicodedata, so the table's
Unicode version is that of the Python that runs it (written into the file).

The rule for a non-ASCII character of a UTF-8 name: it must be assigned and
printable with a width of 1 or 2 on a terminal's grid of cells. Refused are
the marks (Mn, Mc, Me), the controls, format characters, surrogates, private
use and unassigned code points (Cc, Cf, Cs, Co, Cn; the noncharacters are
Cn), the line and paragraph separators (Zl, Zp), and the Hangul fillers and
conjoining vowels and final consonants, which terminals draw with no width
of their own. Width 2: East Asian Wide and Fullwidth; all else width 1.

The table is two streams of runs over the code points from 0x80 on. The
first tells refused from accepted: its runs alternate, refused first. The
second tells width 1 from width 2 over the accepted code points only (a
refused code point may fall in either kind of run, which lets runs merge
across the gaps): its runs alternate, width 1 first. Each run length less
one is an Exp-Golomb code of the order NameRunOrder (name_table.h), the
codes one after the other, least significant bit of each byte first.

    make_name_table.py              writes the table (the chosen coverage)
    make_name_table.py --sizes      prints the table's size for each coverage
    make_name_table.py --planes all writes a table of another coverage
"""

import argparse
import os
import re
import sys
import textwrap
import unicodedata

# Which code points the table covers: the rest is refused. Plane 1 (emoji,
# historic scripts) costs as much as the whole BMP; planes 2 and 3 (CJK
# ideographs) cost a few bytes; planes 4 and up hold nothing accepted.
COVERAGES = {
    "bmp": [(0x0000, 0x10000)],
    "bmp+23": [(0x0000, 0x10000), (0x20000, 0x40000)],
    "all": [(0x0000, 0x110000)],
}
DEFAULT_COVERAGE = "bmp+23"

FIRST = 0x80  # ASCII is not in the table

# Letters of the Hangul Jamo that terminals give no width: the fillers, the
# conjoining vowels and final consonants.
HANGUL_ZERO_WIDTH = [(0x115F, 0x115F), (0x1160, 0x11FF), (0x3164, 0x3164),
                     (0xD7B0, 0xD7FF), (0xFFA0, 0xFFA0)]
HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "..", "src", "format")


def run_order():
    """NameRunOrder, as name_table.h gives it to the lookup."""
    with open(os.path.join(SRC, "name_table.h")) as f:
        match = re.search(r"constexpr uint32_t NameRunOrder = (\d+);", f.read())
    if not match:
        sys.exit("name_table.h gives no NameRunOrder")
    return int(match.group(1))




def width(cp):
    """1 or 2 for a code point the rule accepts, 0 for one it refuses."""
    if 0xD800 <= cp <= 0xDFFF:
        return 0
    ch = chr(cp)
    category = unicodedata.category(ch)
    if category[0] in "MC" or category in ("Zl", "Zp"):
        return 0
    if any(lo <= cp <= hi for lo, hi in HANGUL_ZERO_WIDTH):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def widths(coverage):
    """The width of every code point from FIRST up to the end of the last
    accepted one, 0 outside the coverage."""
    end = max(hi for lo, hi in COVERAGES[coverage])
    result = [0] * (end - FIRST)
    for lo, hi in COVERAGES[coverage]:
        for cp in range(max(lo, FIRST), hi):
            result[cp - FIRST] = width(cp)
    while result and result[-1] == 0:
        result.pop()
    return result


def runs(states):
    """Lengths of the runs of equal states (None: either state), the first
    run of state 0 (it may be empty only if states[0] is 1)."""
    lengths, current = [0], 0
    for s in states:
        if s is not None and s != current:
            lengths.append(0)
            current = s
        lengths[-1] += 1
    return lengths


def exp_golomb(value, k):
    """The bits of value's Exp-Golomb code of order k, first bit first."""
    v = value + (1 << k)
    n = v.bit_length() - 1 - k
    return [0] * n + [int(b) for b in format(v, "b")]


def encode(lengths, order):
    """A stream: the codes of the run lengths, least significant bit first."""
    bits = []
    for length in lengths:
        bits += exp_golomb(length - 1, order)
    return bytes(sum(b << j for j, b in enumerate(bits[i:i + 8])) for i in range(0, len(bits), 8))


def expand(stream, count, order):
    """The state of each of the first count code points from FIRST, read
    back from the stream as CharWidth's lookup reads it."""
    pos, state, states = 0, 0, []

    def bit():
        nonlocal pos
        b = stream[pos >> 3] >> (pos & 7) & 1
        pos += 1
        return b

    while len(states) < count:
        code, left = 0, order + 1
        while True:
            code = code << 1 | bit()
            if code == 0:
                left += 2
            left -= 1
            if left == 0:
                break
        states += [state] * (code + 1 - (1 << order))
        state ^= 1
    return states[:count]


def make(coverage):
    w = widths(coverage)
    accepted = runs([int(x != 0) for x in w])
    wide = runs([None if x == 0 else int(x == 2) for x in w])
    # The last run of the width stream reaches the end of the table.
    wide[-1] += len(w) - sum(wide)
    if accepted[0] == 0 or wide[0] == 0:
        sys.exit("the table must start with a refused, narrow code point")
    order = run_order()
    return w, encode(accepted, order), encode(wide, order), len(accepted), len(wide)


def check(w, accepted, wide):
    order = run_order()
    for i, (a, b) in enumerate(zip(expand(accepted, len(w), order), expand(wide, len(w), order))):
        got = 0 if not a else 1 + b
        if got != w[i]:
            sys.exit(f"U+{FIRST + i:04X}: the table gives {got}, the rule {w[i]}")


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 12):
        lines.append(indent + ", ".join(f"0x{b:02X}" for b in data[i:i + 12]) + ",")
    return "\n".join(lines)


def write(path, coverage):
    w, accepted, wide, n_accepted, n_wide = make(coverage)
    check(w, accepted, wide)
    end = FIRST + len(w)
    planes = {"bmp": "the BMP (plane 0)",
              "bmp+23": "the BMP and planes 2 and 3 (plane 1 refused)",
              "all": "every plane"}[coverage]
    about = (f"Generated by scripts/make_name_table.py --planes {coverage} from the Unicode "
             f"Character Database {unicodedata.unidata_version} (the unicodedata of Python "
             f"{sys.version_info.major}.{sys.version_info.minor}); do not edit, run the script again. "
             f"Covers {planes}; every code point from U+{end:04X} on is refused. "
             f"{len(accepted) + len(wide)} bytes: {n_accepted} runs of refused and accepted "
             f"code points, {n_wide} runs of width 1 and width 2.")
    text = "\n".join([
        "// The data of CharWidth (name_text.h): which characters a UTF-8 name may",
        "// hold and how wide each is on the screen.",
        "//",
        *textwrap.wrap(about, 76, initial_indent="// ", subsequent_indent="// "),
        '#include "format/name_table.h"',
        "",
        f"const uint32_t NameTableEnd = 0x{end:X};",
        "",
        "// alignas(1): the compiler would align large arrays for speed, and pad.",
        f"alignas(1) const uint8_t NameAcceptedRuns[{len(accepted)}] = {{",
        c_bytes(accepted),
        "};",
        "",
        f"alignas(1) const uint8_t NameWideRuns[{len(wide)}] = {{",
        c_bytes(wide),
        "};",
        "",
    ])
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--planes", choices=COVERAGES, default=DEFAULT_COVERAGE)
    parser.add_argument("--sizes", action="store_true", help="print the sizes of every coverage")
    parser.add_argument("--output", default=os.path.join(SRC, "name_table.cpp"))
    args = parser.parse_args()
    if args.sizes:
        for coverage in COVERAGES:
            w, accepted, wide, n_accepted, n_wide = make(coverage)
            check(w, accepted, wide)
            print(f"{coverage:7} accepted {len(accepted):4} bytes ({n_accepted} runs), "
                  f"wide {len(wide):3} bytes ({n_wide} runs), total {len(accepted) + len(wide)}, "
                  f"end U+{FIRST + len(w):04X}")
        return
    write(args.output, args.planes)


if __name__ == "__main__":
    main()
