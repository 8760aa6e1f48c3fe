#!/usr/bin/env python3
"""Transcribes the printed lookup-table data of the reference text into a C++ header.

Usage: gen_tables.py REFERENCE_TEXT OUTPUT_HEADER

The reference text prints every table that the engine's lookup-table set is built from (segment
times, rates, breakpoints, controller bytes, tunings, tempo divisions, limiter factors) as
comma-separated lists inside running prose. This script finds each list by the words that
introduce it, parses the numbers (decimals, fractions, "ratio a/b" markers) and writes them out as
constexpr arrays, so that no value is ever typed in by hand. It fails loudly when a list is missing
or has the wrong length, which catches a changed or damaged reference text. The engine test
TableGenerator.CommittedDataMatchesTheReferenceText regenerates the header and compares it with the
committed one when CALDER_REFERENCE_TEXT names the reference text.
"""

import re
import sys
from fractions import Fraction


def fail(message):
    sys.exit(f"gen_tables: {message}")


def line_with(text, needle):
    """The one line of the reference text that contains `needle`."""
    hits = [line for line in text.splitlines() if needle in line]
    if len(hits) != 1:
        fail(f"expected one line with {needle!r}, found {len(hits)}")
    return hits[0]


def between(line, start, end):
    """The text after `start` up to the first `end` that follows it."""
    i = line.find(start)
    if i < 0:
        fail(f"{start!r} not found")
    i += len(start)
    j = line.find(end, i) if end else len(line)
    if j < 0:
        fail(f"{end!r} not found after {start!r}")
    return line[i:j]


def number(token):
    token = token.strip().replace("\u2212", "-")
    if "/" in token:
        return Fraction(token)
    return float(token)


def numbers(chunk, count):
    values = [number(t) for t in chunk.split(",") if t.strip()]
    if len(values) != count:
        fail(f"expected {count} values, found {len(values)} in {chunk[:60]!r}")
    return values


def prose_list(text, intro, count):
    """A list printed as '<intro> v0, v1, ..., vN.' ending with a full stop or semicolon."""
    line = line_with(text, intro)
    chunk = between(line, intro, None)
    chunk = re.split(r";|\.\s*$|\.\s+[A-Za-z]", chunk.strip())[0]
    return numbers(chunk, count)


def tuning(text, name):
    """One 12-note tuning table as (is_ratio, value) pairs."""
    line = line_with(text, f"- {name}:") if name != "J5" and name != "J10" else line_with(text, f"- {name} (offsets):")
    chunk = line.split(":", 1)[1]
    chunk = re.sub(r"\s*\(.*\)\s*\.?\s*$", "", chunk.strip())
    chunk = chunk.rstrip(".")
    stored_values = "(offsets)" in line or "ratio" in chunk
    entries = []
    for token in chunk.split(","):
        token = token.strip()
        if token.startswith("ratio"):
            entries.append((True, number(token[len("ratio"):])))
        elif stored_values:
            entries.append((False, number(token)))
        else:
            entries.append((True, number(token)))
    if len(entries) != 12:
        fail(f"tuning {name}: {len(entries)} entries")
    return entries


def c_double(value):
    if isinstance(value, Fraction):
        return f"{value.numerator}.0 / {value.denominator}.0"
    text = repr(float(value))
    return text


def emit_array(out, ctype, name, values, comment):
    out.append(f"// {comment}")
    out.append(f"inline constexpr {ctype} {name}[{len(values)}] = {{")
    row = []
    for v in values:
        row.append(c_double(v) if ctype == "double" else str(int(v)))
        if len(row) == 8:
            out.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        out.append("    " + ", ".join(row) + ",")
    out.append("};")
    out.append("")


def main():
    if len(sys.argv) != 3:
        fail("usage: gen_tables.py REFERENCE_TEXT OUTPUT_HEADER")
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()

    out = [
        "#pragma once",
        "// Printed lookup-table data, transcribed by tools/gen-tables/gen_tables.py from the",
        "// reference text. Do not edit: regenerate with",
        "//     python3 tools/gen-tables/gen_tables.py <reference text> model/TesselTableData.h",
        "",
        "namespace tessel_table_data {",
        "",
    ]

    emit_array(out, "double", "kEnvelopeTimes",
               prose_list(text, "Envelope segment times t[i] in seconds: t[0..127] =", 128),
               "Envelope segment times in seconds, entries 0..127 (128..255 continue by semitones).")
    emit_array(out, "double", "kLfoRates", prose_list(text, "LFO rates r[i] in Hz:", 128),
               "LFO rates in hertz.")
    emit_array(out, "double", "kGlideTimes", prose_list(text, "Glide times g[i] in seconds:", 128),
               "Glide times in seconds per octave.")
    emit_array(out, "double", "kModDelayTimes",
               prose_list(text, "Modulation delay times m[i] in seconds:", 128),
               "Modulation delay times in seconds.")
    emit_array(out, "double", "kVexaBreakpoints",
               prose_list(text, "Vexa amplitude breakpoints b[0..106] in dB:", 107),
               "Vexa amplitude curve breakpoints in dB.")
    emit_array(out, "double", "kPanBreakpoints",
               prose_list(text, "Pan breakpoints q[0..63] in dB:", 64), "Pan curve breakpoints in dB.")
    emit_array(out, "int", "kControllerLogBytes",
               prose_list(text, "Controller log bytes L[0..127]:", 128),
               "Logarithmic controller curve, 0..127.")

    vexa_row = line_with(text, "| `CTesselVexaAmpTable` |")
    out.append("// Vexa amplitude in dB past the last breakpoint position.")
    out.append(f"inline constexpr double kVexaBeyondDb = {c_double(number(between(vexa_row, 'positions ≥ 106 give', ')')))};")
    pan_row = line_with(text, "| `CTesselPanTable` |")
    out.append("// Pan curve in dB past the last breakpoint position.")
    out.append(f"inline constexpr double kPanBeyondDb = {c_double(number(between(pan_row, 'positions ≥ 63 give', 'dB')))};")
    out.append("")

    mono = line_with(text, "| `CTesselClassicMonoPanTable` |")
    low = between(mono, "breakpoints c:", ", then 64").strip()
    high = between(mono, "then 32 ×", ";").strip()
    low_count, low_db = (x.strip() for x in low.split("×"))
    if low_count != "32":
        fail("classic mono pan: unexpected lead-in count")
    overrides = re.findall(r"c\[(\d+)\] = (-?[\d.]+)", mono)
    if len(overrides) != 3:
        fail("classic mono pan: expected three overrides")
    out.append("// Classic mono pan breakpoints: 32 of the low value, the 64 pan breakpoints with three")
    out.append("// replaced, 32 of the high value.")
    out.append(f"inline constexpr double kClassicPanLowDb = {c_double(number(low_db))};")
    out.append(f"inline constexpr double kClassicPanHighDb = {c_double(number(high))};")
    out.append(f"inline constexpr double kClassicPanBeyondDb = {c_double(number(between(mono, 'positions ≥ 127 give', 'dB')))};")
    out.append(f"inline constexpr int kClassicPanOverrideIndex[3] = {{{', '.join(i for i, _ in overrides)}}};")
    out.append(f"inline constexpr double kClassicPanOverrideDb[3] = {{{', '.join(c_double(float(v)) for _, v in overrides)}}};")
    out.append("")

    sync = line_with(text, "| `CTesselModDelayTable` |")
    emit_array(out, "double", "kSyncBeats", numbers(between(sync, "with beats =", "quarter notes"), 25),
               "Tempo-sync periods in quarter notes.")

    tempo = line_with(text, "| `CTsEnvelopeTempoTable` |")
    emit_array(out, "double", "kTempoShortNotes", numbers(between(tempo, "n[1..6] = 1/32 × (", ")"), 6),
               "Envelope tempo: the six shortest note lengths, in 32nd notes.")
    emit_array(out, "double", "kTempoRatios", numbers(between(tempo, "with R =", ";"), 12),
               "Envelope tempo: note-length ratios within one octave of lengths.")

    gamelan = line_with(text, "| `CTesselGamelanTable` |")
    pairs = re.findall(r"o\+(\d+) → o(?: \+ ([\d.]+))?", gamelan)
    if [int(k) for k, _ in pairs] != list(range(12)):
        fail("gamelan: expected keys o+0..o+11")
    emit_array(out, "double", "kGamelanOffsets", [float(v) if v else 0.0 for _, v in pairs],
               "Gamelan: pitch of key o + k within each 12-key block, relative to o.")

    header = text.find("| Type | Name | Pitch |")
    if header < 0:
        fail("tuning type table not found")
    rows = re.findall(r"^\| (\d+) \| \"([^\"]+)\" \|", text[header:header + 2000], re.M)
    names = [n for i, n in rows]
    if [int(i) for i, _ in rows] != list(range(len(rows))):
        fail("tuning names out of order")
    if len(names) != 16:
        fail(f"tuning names: found {len(names)}")
    out.append("// Tuning type names, by type.")
    out.append("inline constexpr const char* kTuningNames[16] = {")
    for n in names:
        out.append(f'    "{n}",')
    out.append("};")
    out.append("")

    out.append("// Twelve-note tunings: for each note from C, a frequency ratio (offset = 12 log2(ratio) - note)")
    out.append("// or a stored offset in semitones.")
    out.append("struct TuningEntry {")
    out.append("  bool isRatio;")
    out.append("  double value;")
    out.append("};")
    for name in ("J1", "J2", "J3", "J4", "J5", "J8", "J9", "J10", "J12"):
        entries = tuning(text, name)
        out.append(f"inline constexpr TuningEntry kTuning{name}[12] = {{")
        for is_ratio, v in entries:
            out.append(f"    {{{'true' if is_ratio else 'false'}, {c_double(v)}}},")
        out.append("};")
    out.append("")

    limiter = line_with(text, "attack = {")
    emit_array(out, "double", "kLimiterAttack", numbers(between(limiter, "attack = {", "}"), 9),
               "Output limiter gain factor per frame while over the threshold, by time index.")
    emit_array(out, "double", "kLimiterRelease", numbers(between(limiter, "release = {", "}"), 9),
               "Output limiter recovery divisor per frame, by time index.")

    out.append("}  // namespace tessel_table_data")
    out.append("")
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
