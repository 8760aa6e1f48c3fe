#!/usr/bin/env python3
"""The plug-in rendered by a real host: Ardour 7, headless ("None (Dummy)" back end).

The test scans CalderNova.so, makes a session whose MIDI track feeds the instrument from a small
Lua note source, puts the state chunk of a saved instrument into the session (the demo bank, and
a multisetup in which MIDI channel 1 plays the "Saw Lead" preset in place of the bank's own
"Sine Pad"), loads the session, exports three seconds to WAV and saves the session again. It
checks that A4 sounds at 440 Hz with a saw's overtones at a sane level (the bank and the
multisetup came back from the chunk) and that the chunk Ardour saved names the same bank and
program. Everything runs in a scratch HOME with its own XDG folders; the user's Ardour cache and
settings are never touched. Without Ardour the test is skipped (exit 77) and says so.

usage: ardour_render_test.py PLUGIN CALDER_BANK SCRIPTS_DIR
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np

SKIP = 77
RATE = 48000
SECONDS = 3
NAME = "Calder Nova VSTi"
# The multisetup body: version (4), name (64), word (2), two bytes, 4 master outputs, then the
# channel records, each starting with its program (big-endian 16 bits).
CHANNEL0_PROGRAM = 8 + 4 + 64 + 2 + 1 + 1 + 4


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(command, env, log, timeout):
    """Runs a host program; Ardour may abort at teardown, so the result is judged by its files."""
    with open(log, "w") as out:
        try:
            subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT, timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            out.write("\n(stopped after %d s)\n" % timeout)


def chunk_nodes(session_file):
    tree = ET.parse(session_file)
    return tree, [n for n in tree.iter() if n.tag == "chunk" and (n.text or "").strip()]


def split_chunk(data):
    units = struct.unpack(">H", data[:2])[0]
    raw = data[2:2 + 2 * units]
    path = raw.decode("utf-16-le").rstrip("\0")
    return path, data[2 + 2 * units:]


def path_bytes(path):
    units = path.encode("utf-16-le") + b"\0\0"
    return struct.pack(">H", len(units) // 2) + units


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail("%s is not a WAV file" % path)
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if code == 0xFFFE:
                code = struct.unpack("<H", body[24:26])[0]
            fmt = (code, channels, rate, bits)
        elif tag == b"data":
            code, channels, rate, bits = fmt
            if code == 3 and bits == 32:
                samples = np.frombuffer(body, dtype="<f4").astype(np.float64)
            elif code == 1 and bits == 16:
                samples = np.frombuffer(body, dtype="<i2") / 32768.0
            elif code == 1 and bits == 24:
                b = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
                v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
                samples = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
            elif code == 1 and bits == 32:
                samples = np.frombuffer(body, dtype="<i4") / 2147483648.0
            else:
                fail("unexpected WAV format %r" % (fmt,))
            frames = samples[: len(samples) // channels * channels].reshape(-1, channels)
            return rate, frames
        pos += 8 + size + (size & 1)
    fail("%s has no data" % path)


def main():
    plugin, bank_tool, scripts = sys.argv[1:4]
    if not plugin or not os.path.exists(plugin):
        print("SKIPPED: no plug-in built without sanitizers to load into Ardour (configure a sanitized "
              "tree with -DCALDER_HOST_PLUGIN=<plain build>/vst/CalderNova.so, as tools/run-tests.sh does)")
        return SKIP
    lua = shutil.which("ardour7-lua")
    scanner = "/usr/lib/ardour7/ardour-vst-scanner"
    if not lua or not os.path.exists(scanner):
        print("SKIPPED: Ardour 7 is not installed (the Debian package ardour: tools/install-deps.sh --tests)")
        return SKIP
    work = tempfile.mkdtemp(prefix="calder-ardour-")
    try:
        home = os.path.join(work, "home")
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
                   XDG_DATA_HOME=home + "/.local/share", CALDER_REGISTRY_DIR=work + "/registry",
                   LXVST_PATH=work + "/vst", INSTR=NAME, SECS=str(SECONDS))
        for var in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
            env.pop(var, None)
        os.makedirs(home + "/.config/ardour7/scripts")
        shutil.copy(os.path.join(scripts, "calder_notes.lua"), home + "/.config/ardour7/scripts/")
        os.makedirs(work + "/vst")
        shutil.copy(plugin, work + "/vst/CalderNova.so")
        # Ardour takes a scanner cache entry only when it is newer than the plug-in file, to the
        # second: a scan finished within the second of the copy would be ignored ("not found").
        past = time.time() - 60
        os.utime(work + "/vst/CalderNova.so", (past, past))
        bank = os.path.join(work, "Demo.kvb")
        subprocess.run([bank_tool, "demo", bank], check=True, stdout=subprocess.DEVNULL)

        # 1. Scan: the headless host only reads the scanner's cache.
        run([scanner, "-f", work + "/vst/CalderNova.so"], dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"),
            work + "/scan.log", 60)
        cache = os.path.join(home, ".cache/ardour7/vst")
        infos = [open(os.path.join(cache, f)).read() for f in os.listdir(cache)] if os.path.isdir(cache) else []
        if not any('name="%s"' % NAME in i and 'is_instrument="1"' in i for i in infos):
            fail("the scanner did not list the instrument:\n" + open(work + "/scan.log").read())

        # 2. A session with the instrument; its saved chunk is an empty instance's.
        session = os.path.join(work, "session")
        run([lua, os.path.join(scripts, "create.lua")], dict(env, SESS=session), work + "/create.log", 120)
        session_file = os.path.join(session, "s.ardour")
        if not os.path.exists(session_file):
            fail("no session was made:\n" + open(work + "/create.log").read())
        tree, nodes = chunk_nodes(session_file)
        if len(nodes) != 1:
            fail("expected one saved chunk in the session, found %d:\n%s"
                 % (len(nodes), open(work + "/create.log").read()))
        path, multisetup = split_chunk(base64.b64decode(nodes[0].text.strip()))
        if path != "" or multisetup[:4] != b"QMSl":
            fail("an empty instance's chunk should name no bank and hold a multisetup")

        # 3. The chunk of an instrument holding the demo bank, channel 1 on preset 1 ("Saw Lead").
        multisetup = bytearray(multisetup)
        multisetup[CHANNEL0_PROGRAM:CHANNEL0_PROGRAM + 2] = struct.pack(">h", 1)
        nodes[0].text = base64.b64encode(path_bytes(bank) + bytes(multisetup)).decode()
        tree.write(session_file, encoding="UTF-8", xml_declaration=True)

        # 4. Load, render, save. On a heavily loaded machine Ardour's export once came out empty;
        # a second attempt tells such a host hiccup from a plug-in that renders nothing (the
        # length of the export is the host's, whatever the plug-in does).
        wav = os.path.join(session, "out.wav")
        for attempt in (1, 2):
            if os.path.exists(wav):
                os.remove(wav)
            run([lua, os.path.join(scripts, "render.lua")], dict(env, SESS=session), work + "/render.log", 180)
            if not os.path.exists(wav):
                fail("no WAV was exported:\n" + open(work + "/render.log").read())
            rate, frames = read_wav(wav)
            duration = len(frames) / rate
            if abs(duration - SECONDS) <= 0.1:
                break
            print("attempt %d: the export lasts %.2f s, not %d s; its log:\n%s"
                  % (attempt, duration, SECONDS, open(work + "/render.log").read()[-2000:]))
        if abs(duration - SECONDS) > 0.1:
            fail("the export lasts %.2f s, not %d s" % (duration, SECONDS))
        left = frames[:, 0]
        # The loudest 0.35 s stretch: the source strikes every half second on its own clock, so
        # where a strike falls within the exported range varies from run to run.
        span, hop = int(0.35 * rate), int(0.05 * rate)
        starts = range(0, max(1, len(left) - span), hop)
        best = max(starts, key=lambda i: float(np.mean(left[i:i + span] ** 2)))
        steady = left[best:best + span]
        rms = float(np.sqrt(np.mean(steady ** 2)))
        spectrum = np.abs(np.fft.rfft(steady * np.hanning(len(steady))))
        freqs = np.fft.rfftfreq(len(steady), 1.0 / rate)
        peak = float(freqs[int(np.argmax(spectrum))])
        at = lambda hz: float(spectrum[int(np.argmin(np.abs(freqs - hz)))])
        second = at(880.0) / at(440.0)
        print("rendered %.2f s at %d Hz: peak %.1f Hz, RMS %.4f (%.1f dBFS), 880/440 Hz %.3f"
              % (duration, rate, peak, rms, 20 * np.log10(max(rms, 1e-12)), second))
        if abs(duration - SECONDS) > 0.1:
            fail("the export lasts %.2f s, not %d s" % (duration, SECONDS))
        if abs(peak - 440.0) > 3.0:
            fail("the strongest frequency is %.1f Hz, not 440 Hz" % peak)
        if not 0.01 < rms < 0.8 or np.max(np.abs(left)) >= 1.0:
            fail("the level is wrong: RMS %.4f, peak %.4f" % (rms, np.max(np.abs(left))))
        if second < 0.2:
            fail("no saw overtones (880/440 = %.3f): the chunk's multisetup was not applied" % second)

        # 5. What Ardour saved after the load names the same bank and program.
        _, nodes = chunk_nodes(session_file)
        if len(nodes) != 1:
            fail("the saved session holds %d chunks" % len(nodes))
        path, saved = split_chunk(base64.b64decode(nodes[0].text.strip()))
        if path != bank:
            fail("the saved chunk names %r, not %r" % (path, bank))
        program = struct.unpack(">h", saved[CHANNEL0_PROGRAM:CHANNEL0_PROGRAM + 2])[0]
        if program != 1:
            fail("the saved chunk gives channel 1 program %d, not 1" % program)
        print("PASS: rendered through Ardour, chunk restored and saved again")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
