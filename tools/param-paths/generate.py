#!/usr/bin/env python3
"""Generates hub/TesselParamPathTable.inc: the table joining parameter ids and path names.

The rows follow from the parameter families below, in the order the lookups search them: voice
parameters, preset parameters, master auxiliary effects, key-sweep settings. The script checks
that no id and no path occurs twice and that each part has its expected number of rows.

Run from the repository root:  python3 tools/param-paths/generate.py
"""
import pathlib

STAGES = [
    "attack-1-time", "attack-1-level", "attack-2-time", "attack-2-level",
    "decay-1-time", "decay-1-level", "decay-2-time", "decay-2-level",
    "release-1-time", "release-1-level", "release-2-time", "release-2-level",
]
CORD_LEAVES = ["source", "destination", "amount"]


def voice_rows():
    rows = []
    for name, base in (("amp", 630), ("filter", 642), ("aux", 654)):
        rows += [(base + k, f"envelope/{name}/{leaf}") for k, leaf in enumerate(STAGES)]
    for name, base in (("amp", 669), ("filter", 671), ("aux", 673)):
        rows += [(base, f"envelope/{name}/mode"), (base + 1, f"envelope/{name}/repeat")]
    for n in (1, 2):
        leaves = ["frequency", "shape", "delay", "var", "key-sync"]
        rows += [(105 + 5 * (n - 1) + k, f"lfo/{n}/{leaf}") for k, leaf in enumerate(leaves)]
        rows.append((674 + n, f"lfo/{n}/tempo-sync"))
    rows += [(114 + n, f"lag/{n}/rate") for n in (1, 2)]
    rows += [(82, "filter/type"), (83, "filter/frequency"), (84, "filter/gain")]
    rows += [(84 + n, f"filter/morph-param/{n}") for n in range(1, 9)]
    leaves = ["low-gain", "low-freq", "high-gain", "high-freq", "type"]
    for n in range(1, 7):
        rows += [(380 + 5 * (n - 1) + k, f"filter/designer-section/{n}/{leaf}")
                 for k, leaf in enumerate(leaves)]
    rows.append((553, "filter/type-absolute"))
    osc = [
        (41, "coarse-tune"), (42, "fine-tune"), (43, "transpose"), (57, "fixed-pitch"),
        (58, "chorus-amount"), (59, "chorus-width"), (60, "chorus-initial-itd"),
        (61, "key-delay"), (62, "sample-offset"), (63, "glide-rate"), (64, "glide-curve"),
        (65, "key-mode"), (66, "key-assign-group"), (67, "key-latch"), (552, "key-delay-mode"),
        (666, "bend-up-range"), (667, "bend-down-range"),
        (876, "speed"), (877, "loop-select"), (878, "loop-start"),
    ]
    rows += [(i, f"oscillator/{leaf}") for i, leaf in osc]
    rows += [(39, "amplifier/volume"), (40, "amplifier/pan"),
             (68, "amplifier/envelope-dynamic-range"), (375, "amplifier/main")]
    rows += [(375 + n, f"amplifier/send/{n}") for n in (1, 2, 3)]
    rows += [(554, "amplifier/classic-response"), (868, "amplifier/wet-dry")]
    for n in range(1, 37):
        if n <= 18:
            base = 129 + 3 * (n - 1)
        elif n <= 24:
            base = 272 + 3 * (n - 19)
        else:
            base = 555 + 3 * (n - 25)
        rows += [(base + k, f"voice-cord/{n}/{leaf}") for k, leaf in enumerate(CORD_LEAVES)]
    for n in (1, 2, 3):
        b = 1000 + 4096 * (n - 1)
        leaves = ["bpm", "rate", "sync", "smooth", "direction", "length"]
        rows += [(b + k, f"function-generator/{n}/{leaf}") for k, leaf in enumerate(leaves)]
        rows += [(b + 6 + i, f"function-generator/{n}/value/{i}") for i in range(64)]
        rows += [(b + 70 + i, f"function-generator/{n}/trigger/{i}") for i in range(64)]
    return rows


def effect_rows(prefix, base):
    rows = [(base, f"{prefix}/type"), (base + 1, f"{prefix}/wet-dry")]
    rows += [(base + 1 + i, f"{prefix}/parameter/{i}") for i in range(1, 25)]
    return rows


def preset_rows():
    rows = [(0, "transpose"), (1, "volume")]
    rows += [(1 + n, f"initial-controller/{n}/amount") for n in range(1, 5)]
    rows += [(508 + n, f"initial-controller/{n}/amount") for n in range(5, 17)]
    rows.append((668, "tuning-table"))
    rows += [(780, "key-cc-win-enable"), (781, "key-cc-win-low"), (782, "key-cc-win-high")]
    rows += [(750, "initial-tempo"), (751, "lock-tempo")]
    rows += [(683 + n, f"channel-lag/{n}/rate") for n in (1, 2)]
    rows += [(686, "channel-ramp-time"), (687, "poly-key-timer")]
    for n in range(1, 17):
        rows += [(688 + 3 * (n - 1) + k, f"preset-cord/{n}/{leaf}")
                 for k, leaf in enumerate(CORD_LEAVES)]
    for n in (1, 2):
        rows += effect_rows(f"effect/{n}", 901 + 4096 * (n - 1))
    return rows


def aux_rows():
    rows = []
    for n in (1, 2, 3):
        rows += effect_rows(f"aux-effect/{n}", 9093 + 4096 * (n - 1))
    return rows


def keyroam_rows():
    leaves = ["low-key", "high-key", "key-interval", "low-velocity", "high-velocity",
              "velocity-count", "key-down-duration", "key-up-duration", "gap-duration",
              "key-scale"]
    return [(12288 + k, f"keyroam/{leaf}") for k, leaf in enumerate(leaves)]


def main():
    parts = [("voice", voice_rows(), 637), ("preset", preset_rows(), 128),
             ("aux-effect", aux_rows(), 78), ("key-sweep", keyroam_rows(), 10)]
    ids, paths = set(), set()
    for name, rows, expected in parts:
        assert len(rows) == expected, f"{name}: {len(rows)} rows, expected {expected}"
        for i, p in rows:
            assert i not in ids, f"id {i} twice"
            assert p not in paths, f"path {p} twice"
            assert p.isascii()
            ids.add(i)
            paths.add(p)
    out = ["// Generated by tools/param-paths/generate.py; do not edit.",
           "// Parameter id and path rows: voice, preset, master auxiliary effect and key-sweep",
           "// parameters, in the order the lookups search them."]
    for name, rows, _ in parts:
        out.append(f"// {name} parameters: {len(rows)} rows")
        out += [f'{{{i}, "{p}"}},' for i, p in rows]
    root = pathlib.Path(__file__).resolve().parents[2]
    (root / "hub" / "TesselParamPathTable.inc").write_text("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
