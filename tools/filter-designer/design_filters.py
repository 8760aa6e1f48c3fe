#!/usr/bin/env python3
"""Filter designer: writes the coefficient tables of the voice filter's table types that are made
by design (phaser 1-3, flanger, vocal 1-2, the 33 Qm7 variants) as dsp/TesselFilterDesigned.cpp.

A section is H(z) = g (1 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), stored as five
coefficient words u0..u4 that decode (4-bit exponent, 12-bit mantissa of word + 1) to
a0..a4 with c0 = 4 a0 + a1 = b1 + 2, c1 = a1 = 1 - b2, c2 = 4 a2 + a3 = a1 + 2, c3 = a3 = 1 - a2,
c4 = k a4 = g (k = 4, 5 for the swept EQs). The designer works on the roots: every root is mapped
to the s-plane (s = fs ln z) so that one design serves the four rate classes (44.1, 48, 96 and
192 kHz); roots on the negative real axis and at the origin stay where they are.

    python3 tools/filter-designer/design_filters.py            # writes the table file
    python3 tools/filter-designer/design_filters.py --check    # how well the printed rows are met

--check designs every printed row of the other rate classes from the printed 44.1 kHz row and
reports the largest word difference and the largest response difference in dB; it also re-designs
every printed row from the roots read off that row (the round trip of the word format).
"""
import cmath
import math
import os
import sys

RATES = [44100.0, 48000.0, 96000.0, 192000.0]


# ---------------------------------------------------------------------------------------------
# The word format

def decode(u):
    n = u + 1
    if n == 65536:
        return 1.0
    if n == 1:
        return 0.0
    e, m = n >> 12, n & 0xFFF
    if e >= 1:
        return (4096.0 + m) / 8192.0 * 2.0 ** (e - 15)
    return m / 4096.0 * 2.0 ** -15


_TABLE = [decode(u) for u in range(65536)]


def encode(v):
    """The word whose value is nearest v (held to 0..1)."""
    v = min(max(v, 0.0), 1.0)
    lo, hi = 0, 65535
    while lo < hi:
        mid = (lo + hi) // 2
        if _TABLE[mid] < v:
            lo = mid + 1
        else:
            hi = mid
    if lo > 0 and abs(_TABLE[lo - 1] - v) <= abs(_TABLE[lo] - v):
        return lo - 1
    return lo


def words_to_section(w, k=4.0):
    a = [decode(x) for x in w]
    c0, c1, c2, c3, c4 = 4 * a[0] + a[1], a[1], 4 * a[2] + a[3], a[3], k * a[4]
    return (c0 - 2.0, 1.0 - c1, c2 - 2.0, 1.0 - c3, c4)


def section_to_words(sec, k=4.0):
    b1, b2, a1, a2, g = sec
    c0, c1, c2, c3 = b1 + 2.0, 1.0 - b2, a1 + 2.0, 1.0 - a2
    return [encode((c0 - c1) / 4.0), encode(c1), encode((c2 - c3) / 4.0), encode(c3), encode(g / k)]


# ---------------------------------------------------------------------------------------------
# Roots and rates

def roots(p1, p2):
    """Roots of z^2 + p1 z + p2."""
    d = cmath.sqrt(p1 * p1 - 4 * p2)
    return ((-p1 + d) / 2, (-p1 - d) / 2)


def poly(r):
    z1, z2 = r
    return ((-(z1 + z2)).real, (z1 * z2).real)


def to_s(z, fs):
    if abs(z) < 1e-12 or (abs(z.imag) < 1e-12 and z.real < 0):
        return ('fixed', z)
    return ('s', cmath.log(z) * fs)


def from_s(s, fs):
    if s[0] == 'fixed':
        return s[1]
    # The word format is exact near DC and coarse near Nyquist: roots are held below 0.35 fs.
    limit = 2 * math.pi * 0.35 * fs
    v = s[1]
    if abs(v.imag) > limit:
        v = complex(v.real, math.copysign(limit, v.imag))
    return cmath.exp(v / fs)


def response(sec, hz, fs):
    b1, b2, a1, a2, g = sec
    z = cmath.exp(-2j * math.pi * hz / fs)
    return abs(g * (1 + b1 * z + b2 * z * z) / (1 + a1 * z + a2 * z * z))


GRID = [20.0 * 10 ** (3.0 * i / 199) for i in range(200)]


def peak(sec, fs):
    return max(response(sec, f, fs) for f in GRID if f < 0.45 * fs)


class Corner:
    """One corner of a section as rate-free roots and a peak level."""

    def __init__(self, zeros, poles, level):
        self.zeros, self.poles, self.level = zeros, poles, level

    @staticmethod
    def from_section(sec, fs):
        b1, b2, a1, a2, g = sec
        zeros = [to_s(z, fs) for z in roots(b1, b2)]
        poles = [to_s(p, fs) for p in roots(a1, a2)]
        return Corner(zeros, poles, peak(sec, fs))

    def section(self, fs):
        b1, b2 = poly([from_s(z, fs) for z in self.zeros])
        a1, a2 = poly([from_s(p, fs) for p in self.poles])
        unit = (b1, b2, a1, a2, 1.0)
        return (b1, b2, a1, a2, self.level / peak(unit, fs))


def pair(hz, bandwidth):
    """A conjugate pair at hz with the given -3 dB bandwidth (Hz), as s-plane roots."""
    s = complex(-math.pi * bandwidth, 2 * math.pi * hz)
    return [('s', s), ('s', s.conjugate())]


def resonance_corner(zero_hz, zero_bw, pole_hz, pole_bw, level):
    return Corner(pair(zero_hz, zero_bw), pair(pole_hz, pole_bw), level)


# ---------------------------------------------------------------------------------------------
# Printed rows (44.1 kHz) of the designed tables

PRINTED = {
    'phaser 1': [
        ['A0FC 40FB A0FC D0FC DFFF', 'E0FC 40FB E0FC D0FC DFFF', 'A0FC 40FB 91FC 91FC D0F0', 'E0FC 40FB D1FC 91FC D0F0'],
        ['60FC 40FB 60FC D0FC DFFF', 'A0FC 40FB A0FC D0FC DFFF', '60FC 40FB 51FC 91FC D0F0', 'A0FC 40FB 91FC 91FC D0F0'],
    ],
    'vocal 1': [
        ['D0FC FFFD A5FC 80FC 880C', 'D0FC FFFD C1FC 80FC 965A', 'D0FC FFFD C4FC 80FC A70C', 'D0FC FFFD E0FC 80FC B55A'],
        ['DFFC FFFD 7FFC 80FC 880C', 'DFFC FFFD ADFC 80FC 965A', 'DFFC FFFD 9EFC 80FC A70C', 'DFFC FFFD CCFC 80FC B55A'],
        ['DFFC FFFD 64FC 80FC 880C', 'DFFC FFFD 45FB 80FC 965A', 'DFFC FFFD 83FC 80FC A70C', 'DFFC FFFD 64FC 80FC B55A'],
    ],
    'Qm7 0/0': [['FCFD D4FC 61FC FFFD BDF6', 'AFFC B6FC FA7D DFFC D744', 'FBFD D8FC 19ED 78FC B9DF', '9BFC D0FC F17D C6FC D79F']],
    'Qm7 0/5': [['FF7D 01F0 F97D E1FC BDF6', 'EDFC 01F0 B0FC E1FC D744', 'FF7D 01F0 F1FD 80FC B9DF', 'FF7D 01F0 AFFC A8FC D79F']],
}


def parse(text):
    return [int(x, 16) for x in text.split()]


def corners_of(rows, fs=44100.0):
    return [[Corner.from_section(words_to_section(parse(f)), fs) for f in section] for section in rows]


def design_rows(sections, k=4.0):
    """[rate][section][frame] words from rate-free corners."""
    return [[[section_to_words(c.section(fs), k) for c in sec] for sec in sections] for fs in RATES]


# ---------------------------------------------------------------------------------------------
# Designs

def shift(corner, factor, sharpen=1.0):
    """The corner with every s-plane root moved in frequency by factor and its damping divided by
    sharpen."""
    def move(r):
        if r[0] == 'fixed':
            return r
        s = r[1]
        return ('s', complex(s.real / sharpen, s.imag * factor))
    return Corner([move(z) for z in corner.zeros], [move(p) for p in corner.poles], corner.level)


def phaser1():
    return corners_of(PRINTED['phaser 1'])


def phaser2():
    # Two notches a tenth apart instead of an octave: a narrower, more vocal sweep.
    p1 = phaser1()
    return [[shift(c, 1.0) for c in p1[0]], [shift(c, 1.6) for c in p1[1]]]


def phaser3():
    # Two notches close together with resonant peaks beside them (the "bat ears").
    sections = []
    for spread in (0.8, 1.25):
        frames = []
        for hz, res in ((400.0, False), (4000.0, False), (400.0, True), (4000.0, True)):
            zero_bw = 8.0
            pole_bw = hz * (0.08 if res else 0.3)
            frames.append(resonance_corner(hz * spread, zero_bw, hz * spread * (1.12 if res else 1.0), pole_bw, 1.0))
        sections.append(frames)
    return sections


def flanger():
    # The first three notches of a comb (f, 3f, 5f), f swept from 150 Hz to 1.5 kHz.
    sections = []
    for harmonic in (1, 3, 5):
        frames = []
        for hz, res in ((150.0, False), (1500.0, False), (150.0, True), (1500.0, True)):
            f = min(hz * harmonic, 18000.0)
            frames.append(resonance_corner(f, 2.0, f, f * (0.12 if res else 0.45), 1.0))
        sections.append(frames)
    return sections


def vocal1():
    return corners_of(PRINTED['vocal 1'])


def vocal2():
    # Vocal 1's structure with other vowels: "oo" to "ee" (formants 300/870/2240 to 270/2290/3010).
    v1 = vocal1()
    low = [2240.0, 870.0, 300.0]
    high = [3010.0, 2290.0, 270.0]
    sections = []
    for i, sec in enumerate(v1):
        frames = []
        for f, c in enumerate(sec):
            target = low[i] if f in (0, 2) else high[i]
            current = abs(c.poles[0][1].imag) / (2 * math.pi)
            frames.append(shift(c, target / current))
        sections.append(frames)
    return sections


def qm7(variant):
    # Variant 0 keeps its printed outer sections; the inner four lie between them (roots
    # interpolated in the s-plane). The other variants move the whole set in frequency (eleven
    # steps of a third of an octave) and in sharpness (three levels).
    outer0 = corners_of(PRINTED['Qm7 0/0'])[0]
    outer5 = corners_of(PRINTED['Qm7 0/5'])[0]
    sections = []
    for s in range(6):
        t = s / 5.0
        frames = []
        for f in range(4):
            a, b = outer0[f], outer5[f]
            def mix(x, y):
                if x[0] == 'fixed' or y[0] == 'fixed':
                    return x if t < 0.5 else y
                return ('s', x[1] * (1 - t) + y[1] * t)
            zeros = [mix(x, y) for x, y in zip(a.zeros, b.zeros)]
            poles = [mix(x, y) for x, y in zip(a.poles, b.poles)]
            level = math.exp(math.log(a.level) * (1 - t) + math.log(b.level) * t)
            frames.append(Corner(zeros, poles, level))
        sections.append(frames)
    if variant == 0:
        return sections
    factor = 2.0 ** (((variant - 1) % 11 - 5) / 3.0)
    sharpen = (0.7, 1.0, 1.5)[(variant - 1) // 11]
    return [[shift(c, factor, sharpen) for c in sec] for sec in sections]


def stable(rows):
    for rate in rows:
        for sec in rate:
            for w in sec:
                b1, b2, a1, a2, g = words_to_section(w)
                if max(abs(p) for p in roots(a1, a2)) >= 1.0:
                    return False
    return True


# ---------------------------------------------------------------------------------------------
# Output

def emit_rows(name, rows, kind):
    out = [f'const {kind} {name} = {{']
    for rate in rows:
        out.append('    {')
        for sec in rate:
            out.append('        {' + ', '.join('{' + ', '.join(f'0x{w:04X}' for w in frame) + '}' for frame in sec) + '},')
        out.append('    },')
    out.append('};')
    return out


def write(path):
    tables = [('kPhaser1', phaser1(), 'TesselTwoSectionTable'), ('kPhaser2', phaser2(), 'TesselTwoSectionTable'),
              ('kPhaser3', phaser3(), 'TesselTwoSectionTable'), ('kFlanger', flanger(), 'TesselThreeSectionTable'),
              ('kVocal1', vocal1(), 'TesselThreeSectionTable'), ('kVocal2', vocal2(), 'TesselThreeSectionTable')]
    out = ['// Written by tools/filter-designer/design_filters.py; do not edit.',
           '// Thread: read-only data.', '', '#include "dsp/TesselFilterTables.h"', '']
    for name, sections, kind in tables:
        rows = design_rows(sections)
        assert stable(rows), name
        out += emit_rows(name, rows, kind) + ['']
    out.append('const TesselSixSectionTable kQm7[33] = {')
    for v in range(33):
        rows = design_rows(qm7(v))
        assert stable(rows), v
        body = emit_rows('x', rows, 'y')[1:-1]
        out.append('    {')
        out += ['    ' + line for line in body]
        out.append('    },')
    out.append('};')
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')


# ---------------------------------------------------------------------------------------------
# Check against the printed rows

ONE_SECTION = {}


def load_one_section_tables(spec_cpp):
    import re
    text = open(spec_cpp).read()
    for m in re.finditer(r'const TesselOneSectionTable (\w+) = \{(.*?)\n\};', text, re.S):
        rows = []
        for line in m.group(2).strip().split('\n'):
            frames = re.findall(r'\{(0x[^{}]*)\}', line)
            rows.append([[int(x, 16) for x in f.split(', ')] for f in frames])
        ONE_SECTION[m.group(1)] = rows


def check(root):
    load_one_section_tables(os.path.join(root, 'dsp', 'TesselFilterTables.cpp'))
    worst_round = 0
    for name, rows in PRINTED.items():
        for sec in rows:
            for f in sec:
                w = parse(f)
                again = section_to_words(words_to_section(w))
                worst_round = max(worst_round, max(abs(a - b) for a, b in zip(w, again)))
    for name, rows in ONE_SECTION.items():
        k = 5.0 if 'Swept' in name else 4.0
        for rate in rows:
            for w in rate:
                again = section_to_words(words_to_section(w, k), k)
                worst_round = max(worst_round, max(abs(a - b) for a, b in zip(w, again)))
    print(f'round trip of every printed frame: largest word difference {worst_round}')
    for name, rows in ONE_SECTION.items():
        k = 5.0 if 'Swept' in name else 4.0
        corners = [Corner.from_section(words_to_section(w, k), RATES[0]) for w in rows[0]]
        worst_word, worst_db = 0, 0.0
        for r in (1, 2, 3):
            for f, c in enumerate(corners):
                printed = words_to_section(rows[r][f], k)
                designed_words = section_to_words(c.section(RATES[r]), k)
                designed = words_to_section(designed_words, k)
                worst_word = max(worst_word, max(abs(a - b) for a, b in zip(rows[r][f], designed_words)))
                for hz in GRID:
                    if hz > 0.45 * RATES[r]:
                        continue
                    a = response(printed, hz, RATES[r])
                    b = response(designed, hz, RATES[r])
                    if a > 1e-4 and b > 1e-4:
                        worst_db = max(worst_db, abs(20 * math.log10(a / b)))
        print(f'{name}: rows at 48/96/192 kHz designed from the 44.1 kHz row: '
              f'largest word difference {worst_word}, largest response difference {worst_db:.2f} dB')


if __name__ == '__main__':
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    if '--check' in sys.argv:
        check(root)
    else:
        write(os.path.join(root, 'dsp', 'TesselFilterDesigned.cpp'))
