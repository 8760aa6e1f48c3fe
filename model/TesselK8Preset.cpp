// Legacy "K8P1" presets: reading the fixed byte records into the native model and writing them
// back out. User-interface and loading threads.

#include "model/TesselK8Preset.h"

#include <algorithm>
#include <cmath>

#include "model/TesselStream.h"
#include "platform/PlatformText.h"

namespace {

// The record layout is fixed, and these sizes are shared by the reading and writing halves, so
// changing one shifts the fields after it in both directions.
constexpr int kNameBytes = 16;
constexpr int kLegacyCords = 24;
constexpr int kOscillatorBytes = 29;
constexpr int kFilterTailBytes = 36;
constexpr int kSpareAfterLags = 18;

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x rounded half away from zero, clamped to lo..hi (NaN gives 0).
int RoundClamped(double x, int lo, int hi) {
    // Must come first: NaN fails both comparisons below and would reach the cast to int. The
    // ranges used in this file all contain 0, so the result still lies in range.
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    // The limits are tested while the value is still a double, so a huge or infinite x becomes lo
    // or hi before anything is cast.
    return r < lo ? lo : (r > hi ? hi : static_cast<int>(r));
}

// Moves past bytes by reading them into a scratch buffer, at most 64 at a time: 100 bytes take
// reads of 64 and 36. A count of zero or less does nothing.
void Skip(CTesselStream& s, int bytes) {
    uint8_t scratch[64];
    while (bytes > 0) {
        const int n = std::min(bytes, static_cast<int>(sizeof scratch));
        TsReadRaw(s, scratch, n);
        bytes -= n;
    }
}

void Zeros(CTesselStream& s, int bytes) {
    static const uint8_t zeros[64] = {};
    while (bytes > 0) {
        const int n = std::min(bytes, static_cast<int>(sizeof zeros));
        TsWriteRaw(s, zeros, n);
        bytes -= n;
    }
}

void ReadWindow(CTesselStream& s, CTesselTrapWin& w) {
    w.low = TsReadU8(s);
    w.lowFade = TsReadU8(s);
    w.highFade = TsReadU8(s);
    w.high = TsReadU8(s);
}

void WriteWindow(CTesselStream& s, const CTesselTrapWin& w) {
    TsWriteU8(s, w.low);
    TsWriteU8(s, w.lowFade);
    TsWriteU8(s, w.highFade);
    TsWriteU8(s, w.high);
}

// ---- blocks ---------------------------------------------------------------------------------

void ReadOscillator(CTesselStream& s, CTesselOscillator& o) {
    // The fields take 28 bytes and the last Skip fills the block to kOscillatorBytes. A read added
    // or dropped here would shift the amplifier, filter and envelopes that follow in the voice
    // record.
    o.kind = TsReadU8(s);
    o.assignGroup = TsReadU8(s);
    o.SetKeyDelayMode(0);
    o.SetKeyDelay(TsReadU16(s), 0);
    o.sampleRef = TsReadI16(s);
    o.sampleOffset = static_cast<float>(ClampInt(TsReadI16(s), 0, 127)) / 127.0f;
    o.transpose = TsReadI8(s);
    o.coarseTune = static_cast<int8_t>(TsReadU8(s));
    o.fineTune = static_cast<float>(ClampInt(TsReadI8(s), -64, 64)) / 64.0f;
    o.glideRate = static_cast<float>(std::max<int>(TsReadI8(s), 0)) / 127.0f;
    o.fixedPitch = TsReadU8(s);
    o.SetKeyMode(TsReadU8(s));
    o.option34 = TsReadU8(s);
    // Only the negative half of the byte narrows the width: -128 gives 0.0, -64 gives 0.5, and 0
    // or above gives 1.0.
    o.chorusWidth = static_cast<float>(std::min<int>(TsReadI8(s), 0) + 128) / 128.0f;
    o.chorusAmount = static_cast<float>(TsReadU8(s)) / 127.0f;
    TsReadU8(s);
    o.chorusItd = static_cast<float>(ClampInt(TsReadI8(s), -32, 32)) / 32.0f;
    Skip(s, 1 + 4);
    o.keyLatch = TsReadU8(s);
    Skip(s, 2);
    o.glideCurve = TsReadU8(s);
    Skip(s, kOscillatorBytes - 28);
    // Speed and loop selection are not taken from the record, so they get fixed values here.
    o.SetSpeed(0.0);
    o.loopSelect = 0.0f;
    o.loopSelectJump = false;
}

void WriteOscillator(CTesselStream& s, const CTesselOscillator& o) {
    TsWriteU8(s, o.kind);
    TsWriteU8(s, o.assignGroup);
    // keyDelay goes out as it is in mode 1 and times 1000 otherwise, so 0.25 is written as 250.
    // RoundClamped then holds it to 16 bits: 70000 becomes 65535.
    const double delay = o.keyDelayMode == 1 ? o.keyDelay : static_cast<double>(o.keyDelay) * 1000.0;
    TsWriteU16(s, static_cast<uint16_t>(RoundClamped(delay, 0, 65535)));
    TsWriteI16(s, o.sampleRef);
    TsWriteI16(s, static_cast<int16_t>(RoundClamped(static_cast<double>(o.sampleOffset) * 127.0, 0, 127)));
    TsWriteI8(s, o.transpose);
    TsWriteU8(s, static_cast<uint8_t>(o.coarseTune));
    TsWriteI8(s, static_cast<int8_t>(RoundClamped(static_cast<double>(o.fineTune) * 64.0, -64, 64)));
    TsWriteU8(s, static_cast<uint8_t>(RoundClamped(static_cast<double>(o.glideRate) * 127.0, 0, 127)));
    TsWriteU8(s, o.fixedPitch);
    TsWriteU8(s, o.keyMode);
    TsWriteU8(s, o.option34);
    TsWriteI8(s, static_cast<int8_t>(RoundClamped(static_cast<double>(o.chorusWidth) * 128.0 - 128.0, -128, 0)));
    TsWriteU8(s, static_cast<uint8_t>(RoundClamped(static_cast<double>(o.chorusAmount) * 127.0, 0, 127)));
    TsWriteU8(s, 0);
    TsWriteI8(s, static_cast<int8_t>(RoundClamped(static_cast<double>(o.chorusItd) * 32.0, -32, 32)));
    Zeros(s, 1 + 4);
    TsWriteU8(s, o.keyLatch);
    Zeros(s, 2);
    TsWriteU8(s, o.glideCurve);
    Zeros(s, kOscillatorBytes - 28);
}

void ReadEnvelope(CTesselStream& s, CTesselEnvelope& e) {
    for (auto& seg : e.segments) {
        // The byte covers only the lower half of the rate range: 127 gives 0.5 and 64 about 0.252.
        // Bytes above 127 count as 127.
        seg.rate = static_cast<float>(std::min<int>(TsReadU8(s), 127)) / 127.0f * 0.5f;
        seg.level = TsK8LevelFromByte(TsReadI8(s));
    }
    Skip(s, 2);
    // A segment that does not move its level takes no time.
    float previous = 0.0f;
    // Segments 0 to 3 are compared with the one before, the first with level 0. Exact float
    // comparison works because equal bytes convert to equal levels. Segment 4 is not tested and
    // keeps its rate.
    for (int i = 0; i < 4; ++i) {
        if (e.segments[i].level == previous) e.segments[i].rate = 0.0f;
        previous = e.segments[i].level;
    }
    if (e.segments[5].level == e.segments[4].level) e.segments[5].rate = 0.0f;
}

void WriteEnvelope(CTesselStream& s, const CTesselEnvelope& e) {
    for (const auto& seg : e.segments) {
        // 254 is 127 / 0.5, which undoes the scale in ReadEnvelope. Adding 0.5 and truncating
        // rounds to the nearest step: 0.25 gives 63.5 + 0.5 = 64.
        TsWriteU8(s, static_cast<uint8_t>(RoundClamped(std::trunc(static_cast<double>(seg.rate) * 254.0 + 0.5), 0, 255)));
        TsWriteI8(s, TsK8LevelToByte(seg.level));
    }
    Zeros(s, 2);
}

void ReadLfo(CTesselStream& s, CTesselLFO& l) {
    l.rate = static_cast<float>(std::min<int>(TsReadU8(s), 127)) / 127.0f;
    l.shape = TsReadU8(s);
    l.delay = static_cast<float>(std::min<int>(TsReadU8(s), 127)) / 127.0f;
    // Byte 100 stands for 0.0625, so 50 gives 0.03125. WriteLfo reverses this, and a larger
    // variation in the model goes out as 100.
    l.variation = static_cast<float>(std::min<int>(TsReadU8(s), 100)) / 100.0f * 0.0625f;
    l.keySync = TsReadU8(s);
    TsReadU8(s);
}

void WriteLfo(CTesselStream& s, const CTesselLFO& l) {
    TsWriteU8(s, static_cast<uint8_t>(RoundClamped(static_cast<double>(l.rate) * 127.0, 0, 127)));
    TsWriteU8(s, l.shape);
    TsWriteU8(s, static_cast<uint8_t>(RoundClamped(static_cast<double>(l.delay) * 127.0, 0, 127)));
    TsWriteU8(s, static_cast<uint8_t>(RoundClamped(static_cast<double>(l.variation) * 100.0 / 0.0625, 0, 100)));
    TsWriteU8(s, l.keySync);
    TsWriteU8(s, 0);
}

// Returns a new zone that the caller owns. The record takes 22 bytes; stream errors are not looked
// at here but between zones, in the voice constructor.
CTesselSampleZone* ReadZone(CTesselStream& s) {
    auto* z = new CTesselSampleZone();
    ReadWindow(s, z->keyWindow);
    ReadWindow(s, z->velocityWindow);
    z->sampleNumber = TsReadI16(s);
    z->fine = static_cast<float>(ClampInt(TsReadI16(s), -64, 64)) / 64.0f;
    z->rootKey = TsReadU8(s);
    z->volume = TsK8DbByteToGain(TsReadI8(s));
    z->pan = TsBipolarToUnit(TsReadI8(s));
    Skip(s, 3 + 4);
    z->startPoint = -1;
    z->endPoint = -1;
    return z;
}

void WriteZone(CTesselStream& s, const CTesselSampleZone& z) {
    WriteWindow(s, z.keyWindow);
    WriteWindow(s, z.velocityWindow);
    TsWriteI16(s, z.sampleNumber);
    TsWriteI16(s, static_cast<int16_t>(RoundClamped(static_cast<double>(z.fine) * 64.0, -64, 64)));
    TsWriteU8(s, z.rootKey);
    TsWriteI8(s, TsK8GainToDbByte(z.volume));
    TsWriteI8(s, static_cast<int8_t>(ClampInt(TsUnitToBipolar(z.pan), -64, 63)));
    Zeros(s, 3 + 4);
}

// The voice record's length field is patched once the record is written.
void WriteVoice(CTesselStream& s, const CTesselVoice& v) {
    const int64_t start = s.Tell();
    TsWriteU16(s, 0);
    // The count goes out ahead of the zones, so the loop at the end also uses it as its limit.
    const int zones = v.zones->CountWritable();
    TsWriteU8(s, static_cast<uint8_t>(zones));
    TsWriteU8(s, v.reserved5 > 31 ? 31 : v.reserved5);
    for (const auto& out : v.outputs) {
        TsWriteU8(s, out.sendByte);
        // Levels travel as whole percent: 0.75 becomes 75, and the voice constructor divides by
        // 100 again. The signed byte limits a written level to 1.27.
        TsWriteI8(s, static_cast<int8_t>(ClampInt(TsTruncPercent(out.level), -128, 127)));
    }
    WriteWindow(s, v.keyWindow);
    WriteWindow(s, v.velocityWindow);
    WriteWindow(s, v.realtimeWindow);
    WriteOscillator(s, v.oscillator);
    TsWriteI8(s, static_cast<int8_t>(RoundClamped(std::trunc(static_cast<double>(v.amp.volumeDb)), -128, 127)));
    TsWriteI8(s, static_cast<int8_t>(ClampInt(TsUnitToBipolar(v.amp.pan), -64, 63)));
    TsWriteU8(s, v.amp.output);
    TsWriteU8(s, v.amp.envelopeDynamics);
    TsWriteU8(s, v.filter.type);
    TsWriteU8(s, 0);
    TsWriteU8(s, static_cast<uint8_t>(RoundClamped(static_cast<double>(v.filter.frequency) * 255.0, 0, 255)));
    TsWriteI8(s, static_cast<int8_t>(RoundClamped(static_cast<double>(v.filter.gain) * 127.0, 0, 127)));
    TsWriteRaw(s, v.filter.morph, CTesselFilter::kMorphBytes);
    Zeros(s, kFilterTailBytes);
    for (const CTesselEnvelope* e : v.envelopes) WriteEnvelope(s, *e);
    WriteLfo(s, *v.lfos[0]);
    // Two filler bytes sit between the LFO blocks but not after the second; the constructor skips
    // them at the same place.
    Zeros(s, 2);
    WriteLfo(s, *v.lfos[1]);
    for (int i = 0; i < 3; ++i) {
        TsWriteU8(s, 0);
        // The layout has three lag pairs, but only the first two carry a rate, as 0..10; the third
        // stays zero.
        TsWriteU8(s, i < 2 ? static_cast<uint8_t>(RoundClamped(v.lags[i]->GetRateTimesTen(), 0, 10)) : 0);
    }
    Zeros(s, kSpareAfterLags);
    // The form has exactly 24 cord places. Missing or null cords fill theirs with zeros, which
    // keeps the zones at a fixed offset, and cords from position 24 on are not written.
    for (int i = 0; i < kLegacyCords; ++i) {
        const CTesselRouting* c = i < v.cords->Count() ? v.cords->At(i) : nullptr;
        TsWriteU8(s, c ? c->source : 0);
        TsWriteU8(s, c ? c->destination : 0);
        TsWriteI8(s, c ? TsK8AmountToByte(c->amount) : 0);
        TsWriteU8(s, 0);
    }
    int written = 0;
    for (int i = 0; i < v.zones->Count() && written < zones; ++i) {
        if (const CTesselSampleZone* z = v.zones->At(i)) {
            WriteZone(s, *z);
            ++written;
        }
    }
    // Fills in the length that was written as 0 above; it includes its own two bytes and is capped
    // at 65535. The final seek matters, since the next record would otherwise overwrite this one.
    const int64_t end = s.Tell();
    s.Seek(start);
    TsWriteU16(s, static_cast<uint16_t>(std::min<int64_t>(end - start, 65535)));
    s.Seek(end);
}

}  // namespace

// ---- conversions ----------------------------------------------------------------------------

float TsK8DbByteToGain(int8_t byte) {
    // Bytes outside the range are clamped first, so 20 reads as +10 dB, a gain of about 3.16. The
    // lowest byte, -96, still gives a tiny gain and not 0.
    const int db = ClampInt(byte, -96, 10);
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

int8_t TsK8GainToDbByte(float gain) {
    // Phrased as a negation so that NaN is caught together with zero and negative gains, for which
    // the logarithm has no finite value.
    if (!(gain > 0.0f)) return -96;
    const double db = std::trunc(20.0 * std::log10(static_cast<double>(gain)));
    return static_cast<int8_t>(db < -96.0 ? -96 : (db > 10.0 ? 10 : static_cast<int>(db)));
}

float TsK8AmountFromByte(int8_t byte) {
    // Folding -128 onto -127 makes the range symmetric. Rounding to percent can lose a step: 64
    // gives 0.50 and is written as 64 again, but 40 gives 0.31 and is written as 39.
    const int v = byte == -128 ? -127 : byte;
    return static_cast<float>(std::round(v / 127.0 * 100.0) / 100.0);
}

int8_t TsK8AmountToByte(float amount) {
    return static_cast<int8_t>(RoundClamped(static_cast<double>(amount) * 127.0, -127, 127));
}

float TsK8LevelFromByte(int8_t byte) { return static_cast<float>(byte == -128 ? -127 : byte) / 127.0f; }

int8_t TsK8LevelToByte(float level) {
    return static_cast<int8_t>(RoundClamped(static_cast<double>(level) * 127.0, -127, 127));
}

// ---- voice ----------------------------------------------------------------------------------

CTesselK8Voice::CTesselK8Voice(CTesselStream& s) {
    TsReadU16(s);  // record length: the fields below fix it
    const int zoneCount = TsReadU8(s);
    reserved5 = TsReadU8(s);
    for (auto& out : outputs) {
        out.sendByte = TsReadU8(s);
        out.level = static_cast<float>(TsReadI8(s)) / 100.0f;
    }
    ReadWindow(s, keyWindow);
    ReadWindow(s, velocityWindow);
    ReadWindow(s, realtimeWindow);
    ReadOscillator(s, oscillator);
    const int8_t db = TsReadI8(s);
    amp.volumeDb = db;
    // Here -96 and below mean silence, whereas TsK8DbByteToGain keeps a small gain. volumeDb holds
    // the byte unclamped.
    amp.gain = db <= -96 ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0));
    amp.pan = TsBipolarToUnit(TsReadI8(s));
    amp.output = TsReadU8(s);
    amp.envelopeDynamics = TsReadU8(s);
    filter.type = TsReadU8(s);
    TsReadU8(s);
    filter.frequency = static_cast<float>(TsReadU8(s)) / 255.0f;
    filter.gain = static_cast<float>(std::max<int>(TsReadI8(s), 0)) / 127.0f;
    TsReadRaw(s, filter.morph, CTesselFilter::kMorphBytes);
    Skip(s, kFilterTailBytes);
    for (int i = 0; i < 3; ++i) {
        envelopes[i]->kind = kTesselModAmpEnv + i;
        ReadEnvelope(s, *envelopes[i]);
    }
    lfos[0]->kind = kTesselModLfo1;
    ReadLfo(s, *lfos[0]);
    Skip(s, 2);
    lfos[1]->kind = kTesselModLfo2;
    ReadLfo(s, *lfos[1]);
    for (int i = 0; i < 3; ++i) {
        TsReadU8(s);
        const int rate = TsReadU8(s);
        if (i < 2) lags[i]->SetRateTimesTen(rate);
    }
    Skip(s, kSpareAfterLags);
    // The list is emptied first so that cord i of the record ends up at position i, which is how
    // WriteVoice finds it again.
    cords->DeleteAll();
    for (int i = 0; i < kLegacyCords; ++i) {
        const uint8_t source = TsReadU8(s);
        const uint8_t destination = TsReadU8(s);
        const float amount = TsK8AmountFromByte(TsReadI8(s));
        TsReadU8(s);
        cords->Append(new CTesselRouting(source, destination, amount));
    }
    for (int i = kLegacyCords; i < kCords; ++i) cords->Append(new CTesselRouting());
    RebuildActiveModulators();
    zones->DeleteAll();
    // Stops at the first stream error, so there may be fewer zones than declared. The zone being
    // read at that moment is still appended; TsReadK8Preset then deletes the whole voice.
    for (int i = 0; i < zoneCount && s.error == kTesselOk; ++i) zones->Append(ReadZone(s));
    this->zoneCount = static_cast<uint8_t>(zones->Count());
    if (zones->Count() == 1) {
        // A lone zone gives up the windows read from its record for default ones, while the
        // voice's own windows stay as read.
        zones->At(0)->keyWindow = CTesselTrapWin();
        zones->At(0)->velocityWindow = CTesselTrapWin();
    }
}

// ---- preset ---------------------------------------------------------------------------------

void TsReadK8PresetName(CTesselStream& s, char16_t* name) {
    // Guarantees at least one zero after a name that fills all 16 bytes.
    static_assert(kNameBytes < kTesselNameChars);
    char bytes[kNameBytes] = {};
    TsReadRaw(s, bytes, kNameBytes);
    std::fill(name, name + kTesselNameChars, u'\0');
    for (int n = 0; n < kNameBytes && bytes[n]; ++n)
        name[n] = calder::platform::Cp1252ToWide(static_cast<unsigned char>(bytes[n]));
}

void TsReadK8Preset(CTesselStream& s, CTesselPreset& p, uint32_t bodyLength) {
    const int64_t start = s.Tell();
    // bodyLength counts the two index bytes already consumed, so a length of 100 leaves 98 from
    // start.
    const int64_t end = start + static_cast<int64_t>(bodyLength) - 2;
    p.cords->DeleteAll();
    for (int i = 0; i < CTesselPreset::kCords; ++i) p.cords->Append(new CTesselRouting());

    char16_t wide[kTesselNameChars] = {};
    TsReadK8PresetName(s, wide);
    p.SetName(kTesselNameChars, wide);
    // The distance from start to the first voice. The seek below relies on it, so header bytes
    // beyond those read here are stepped over.
    const uint16_t headerLength = TsReadU16(s);
    const uint16_t voiceCount = TsReadU16(s);
    TsReadU16(s);
    TsReadU16(s);
    p.transpose = TsReadI8(s);
    p.volume = TsK8DbByteToGain(TsReadI8(s));
    Skip(s, 20);
    const uint32_t outputRule = TsReadU32(s);
    Skip(s, 4);
    for (int i = 0; i < 4; ++i) p.initialControllers[i] = TsReadI8(s);
    for (auto& effect : p.legacyEffects) {
        TsReadRaw(s, effect.settings, 4);
        TsReadRaw(s, effect.raw, 4);
    }
    Skip(s, 8);
    // On an error the old voices stay in the list, though the cords, name and other header values
    // have been replaced by then.
    if (s.error != kTesselOk) return;

    s.Seek(start + headerLength);
    p.voices->DeleteAll();
    // The declared count, a stream error or reaching end stops the loop; end is tested before each
    // voice starts.
    for (int i = 0; i < voiceCount && s.error == kTesselOk && s.Tell() < end; ++i) {
        auto* voice = new CTesselK8Voice(s);
        if (s.error != kTesselOk) {
            delete voice;
            break;
        }
        p.voices->Append(voice);
    }
    // Keeps the declared count, which can be higher than the number of voices appended.
    p.loadedVoiceCount = voiceCount;
    p.RebuildActiveModulators();
    if (outputRule == 0) {
        // The amplifier's output byte names the output that plays at full level.
        for (int i = 0; i < p.voices->Count(); ++i) {
            CTesselVoice* v = p.voices->At(i);
            if (v && v->amp.output < CTesselVoice::kOutputs) v->outputs[v->amp.output].level = 1.0f;
        }
    }
}

void TsWriteK8Preset(CTesselStream& s, const CTesselPreset& p) {
    const int64_t start = s.Tell();
    char name[kNameBytes] = {};
    for (int i = 0; i < kNameBytes && p.name[i]; ++i) {
        unsigned char byte = '?';
        calder::platform::WideToCp1252(p.name[i], byte);
        name[i] = static_cast<char>(byte);
    }
    TsWriteRaw(s, name, kNameBytes);
    const int64_t headerLengthAt = s.Tell();
    TsWriteU16(s, 0);
    // Counts the used slots of both lists, matching the loop at the end, which skips nulls.
    TsWriteU16(s, static_cast<uint16_t>(p.voices->CountUsed() + p.extraVoices->CountUsed()));
    TsWriteU16(s, 0);
    TsWriteU16(s, 0);
    TsWriteI8(s, p.transpose);
    TsWriteI8(s, TsK8GainToDbByte(p.volume));
    Zeros(s, 20);
    // The reader's output rule puts the output the amplifier names at full level; a preset whose
    // levels that rule would change is written with the rule off, so its send levels survive.
    bool ruleKeepsLevels = true;
    for (const CTesselVoiceList* list : {p.voices, p.extraVoices}) {
        for (int i = 0; i < list->Count(); ++i) {
            const CTesselVoice* v = list->At(i);
            // Compares the whole percent that WriteVoice stores and not the float itself, so a
            // level of 1.004 counts as 100.
            if (v && v->amp.output < CTesselVoice::kOutputs &&
                TsTruncPercent(v->outputs[v->amp.output].level) != 100)
                ruleKeepsLevels = false;
        }
    }
    TsWriteU32(s, ruleKeepsLevels ? 0 : 1);
    // Fixed values for the four bytes that TsReadK8Preset skips after the output rule; they do not
    // depend on the preset.
    TsWriteU8(s, 82);
    TsWriteU8(s, 35);
    TsWriteU16(s, 126);
    for (int i = 0; i < 4; ++i) TsWriteI8(s, p.initialControllers[i]);
    // Room for two effects of 8 bytes and 8 bytes more. The preset's legacyEffects are not
    // written, so they read back as zeros.
    Zeros(s, 2 * 8 + 8);
    const int64_t voicesAt = s.Tell();
    s.Seek(headerLengthAt);
    // The fields above add up to 82 bytes, the offset at which the reader will look for the first
    // voice.
    TsWriteU16(s, static_cast<uint16_t>(voicesAt - start));
    s.Seek(voicesAt);
    // extraVoices go first. When the preset is read again both lists end up in voices, with the
    // former extras at the front.
    for (const CTesselVoiceList* list : {p.extraVoices, p.voices}) {
        for (int i = 0; i < list->Count(); ++i)
            if (const CTesselVoice* v = list->At(i)) WriteVoice(s, *v);
    }
}
