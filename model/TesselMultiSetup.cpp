/*
 * Reads, writes, copies and edits a mixer setup. ReadFrom makes the object and ReadBody fills it
 * in strict file order; the version word picks the layout, and above 0x10000 ReadExtension takes
 * channels 32..63, the switches, the channel modes and the effects from sub-chunks behind the
 * body. Write follows the same order, so a field added on one side has to be added at the same
 * place on the other. Effects are reference counted: slots are filled through AdoptEffect and the
 * destructor drops what is left. AccessParameter reaches the same fields by numeric id.
 */
#include "model/TesselMultiSetup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/TesselEffect.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselStream.h"

namespace {

constexpr int kLegacyNameChars = 16;
constexpr int kStoredChannels = 32;  // channels in the body; the rest live in the extension

bool IsVersioned(TesselTag tag) { return tag == TesselTag("QMS1") || tag == TesselTag("QMSl"); }

// The field order is the file format and must stay in step with ReadChannel. The last two groups
// are interleaved (bytes24[0], bytes28[0], bytes24[1], ...). A channel takes 32 bytes, or 34 when
// full adds filter and output.
void WriteChannel(CTesselStream& s, const TesselMultiChannel& c, bool full) {
    TsWriteI16(s, c.program);
    TsWriteU8(s, c.volume);
    TsWriteU8(s, c.pan);
    TsWriteI16(s, c.word4);
    TsWriteU8(s, c.byte6);
    TsWriteU8(s, c.aux);
    for (uint8_t b : c.controllers) TsWriteU8(s, b);
    for (int i = 0; i < 4; ++i) {
        TsWriteU8(s, c.bytes24[i]);
        TsWriteU8(s, c.bytes28[i]);
    }
    if (full) {
        TsWriteU8(s, c.filter);
        TsWriteU8(s, c.output);
    }
}

void ReadChannel(CTesselStream& s, TesselMultiChannel& c, bool full) {
    c.program = TsReadI16(s);
    c.volume = TsReadU8(s);
    c.pan = TsReadU8(s);
    c.word4 = TsReadI16(s);
    c.byte6 = TsReadU8(s);
    c.aux = TsReadU8(s);
    for (uint8_t& b : c.controllers) b = TsReadU8(s);
    for (int i = 0; i < 4; ++i) {
        c.bytes24[i] = TsReadU8(s);
        c.bytes28[i] = TsReadU8(s);
    }
    if (full) {
        c.filter = TsReadU8(s);
        c.output = TsReadU8(s);
    } else {
        // The short form has no such bytes, so the override is set to none and the output to 0.
        c.filter = 255;
        c.output = 0;
    }
}

}  // namespace

// These two arrays have no initializers in the class; a setup read from a body without an
// extension keeps the values given here.
CTesselMultiSetup::CTesselMultiSetup() {
    for (auto& pair : insertSwitches) pair[0] = pair[1] = true;
    std::fill(std::begin(channelModes), std::end(channelModes), int16_t{-1});
}

CTesselMultiSetup::~CTesselMultiSetup() {
    for (CTesselEffect*& e : effects) TsReleaseEffect(e);
}

// Returns an object even when reading failed, so the caller has to look at the stream's error; the
// object is the caller's to delete.
CTesselMultiSetup* CTesselMultiSetup::ReadFrom(CTesselStream& stream, TesselTag tag) {
    auto* m = new CTesselMultiSetup();
    m->ReadBody(stream, tag);
    return m;
}

void CTesselMultiSetup::ReadBody(CTesselStream& s, TesselTag tag) {
    // Version 0 stands for the legacy layout: a 16-byte name, no master outputs, 32-byte channels
    // and an integer tempo.
    const uint32_t version = IsVersioned(tag) ? TsReadU32(s) : 0;
    if (version > 0) {
        TsReadWideField(s, name, kTesselNameChars);
    } else {
        char text[kLegacyNameChars];
        TsReadRaw(s, text, kLegacyNameChars);
        std::fill(std::begin(name), std::end(name), u'\0');
        // The cast through unsigned char keeps a byte such as 0xE9 at U+00E9; a signed char would
        // extend to 0xFFE9.
        for (int i = 0; i < kLegacyNameChars && text[i]; ++i) name[i] = static_cast<unsigned char>(text[i]);
    }
    // Passing the name through SetName clears whatever followed the first null and makes sure the
    // last element is null, even if the file filled the whole field.
    SetName(kTesselNameChars, std::u16string(name, std::find(name, name + kTesselNameChars, u'\0')).c_str());
    globalWord = TsReadU16(s);
    globalByteA = TsReadU8(s);
    globalByteB = TsReadU8(s);
    if (version > 0)
        for (uint8_t& b : masterOutputs) b = TsReadU8(s);
    for (int c = 0; c < kStoredChannels; ++c) ReadChannel(s, channels[c], version > 0);
    globalIntA = TsReadI32(s);
    tempo = version > 0 ? TsReadF32(s) : static_cast<float>(TsReadI32(s));
    globalIntB = TsReadI32(s);
    globalIntC = TsReadI32(s);
    TsReadRaw(s, blockA, sizeof blockA);
    TsReadRaw(s, blockB, sizeof blockB);
    TsReadRaw(s, blockC, sizeof blockC);
    if (version > 0x10000 && s.error == kTesselOk) ReadExtension(s);
}

void CTesselMultiSetup::ReadExtension(CTesselStream& s) {
    const int64_t start = s.Tell();
    // A negative readLimit means no limit is set, so the end of the stream is used.
    const int64_t limit = s.readLimit >= 0 ? s.readLimit : s.GetLength();
    TesselChunkHeader ext;
    if (start < 0 || limit - start < 8) return;
    // Peek at the tag: anything but "QMEx" is ignored without an error.
    TesselTag tag;
    if (!TsReadTag(s, &tag) || !(tag == TesselTag("QMEx"))) return;
    // The header is read from start again, because the peek has already moved past the tag.
    if (!TsReadChunkHeader(s, start, limit, &ext)) return;
    TesselReadLimit bound(s, ext.next);
    // Sub-chunks: each one ends strictly after it starts and inside the extension, so the walk
    // always ends.
    for (int64_t at = ext.bodyStart; at < ext.next && s.error == kTesselOk;) {
        TesselChunkHeader h;
        if (!TsReadChunkHeader(s, at, ext.next, &h)) break;
        for (char c : h.tag.c) {
            // A tag byte above 0x7F is taken as damage and stops the walk with an error, while an
            // unknown plain tag is merely skipped by the step to h.next.
            if (static_cast<unsigned char>(c) > 0x7F) s.SetError(kTesselErrTag);
        }
        if (s.error != kTesselOk) break;
        TesselReadLimit inner(s, h.next);
        if (h.tag == TesselTag("KVMD")) {
            TsReadU32(s);
            for (int c = kStoredChannels; c < kChannels; ++c) ReadChannel(s, channels[c], true);
            for (int16_t& mode : channelModes) mode = TsReadI16(s);
        } else if (h.tag == TesselTag("KVME")) {
            const uint32_t v = TsReadU32(s);
            for (int c = 0; c < kStoredChannels; ++c)
                for (bool& sw : insertSwitches[c]) sw = TsReadU8(s) != 0;
            for (bool& sw : masterSwitches) sw = TsReadU8(s) != 0;
            // From version 2 on, the switches of channels 32..63 follow the master ones; with a
            // lower version they stay on, as constructed.
            if (v >= 2)
                for (int c = kStoredChannels; c < kChannels; ++c)
                    for (bool& sw : insertSwitches[c]) sw = TsReadU8(s) != 0;
        } else if (h.tag == TesselTag("KVEd")) {
            ReadEffects(s, h.next);
        }
        at = h.next;
    }
}

void CTesselMultiSetup::ReadEffects(CTesselStream& s, int64_t end) {
    uint32_t count = 0;
    {
        CTesselTagReader header(s, "KVEh");
        if (!header.ok) return;
        TsReadU32(s);
        count = TsReadU32(s);
    }
    // The count comes from the file, so the chunk's end and the stream's error also stop the loop.
    // If a slot number occurs twice, the later effect replaces the earlier one.
    for (uint32_t n = 0; n < count && s.Tell() < end && s.error == kTesselOk; ++n) {
        uint32_t slot = 0;
        CTesselEffect* effect = nullptr;
        if (!TsReadEffectSlot(s, kEffectSlots, &slot, &effect)) return;
        if (effect) AdoptEffect(effect, static_cast<int>(slot));
    }
}

void CTesselMultiSetup::Write(CTesselStream& s, TesselTag tag) {
    const bool versioned = IsVersioned(tag);
    if (versioned) {
        TsWriteU32(s, kVersion);
        TsWriteWideField(s, name, kTesselNameChars);
    } else {
        char text[kLegacyNameChars] = {};
        // Characters from 0x80 up become '?'. A name of 16 or more characters fills the field
        // without a terminator, which ReadBody allows for.
        for (int i = 0; i < kLegacyNameChars && name[i]; ++i) text[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
        TsWriteRaw(s, text, kLegacyNameChars);
    }
    TsWriteU16(s, globalWord);
    TsWriteU8(s, globalByteA);
    TsWriteU8(s, globalByteB);
    if (versioned)
        for (uint8_t b : masterOutputs) TsWriteU8(s, b);
    for (int c = 0; c < kStoredChannels; ++c) WriteChannel(s, channels[c], versioned);
    TsWriteI32(s, globalIntA);
    if (versioned) {
        TsWriteF32(s, tempo);
    } else {
        // The legacy body holds whole beats per minute: a tempo read from a damaged file (NaN,
        // or beyond the int32 range) is held to that range instead of overflowing.
        const float bpm = std::isfinite(tempo) ? std::clamp(tempo, -2147483648.0f, 2147483520.0f) : 0.0f;
        // The fraction is dropped: 120.9 is stored as 120. The upper bound above is the largest
        // float below 2^31, since 2147483647 itself would round up to 2^31 and not fit.
        TsWriteI32(s, static_cast<int32_t>(bpm));
    }
    TsWriteI32(s, globalIntB);
    TsWriteI32(s, globalIntC);
    TsWriteRaw(s, blockA, sizeof blockA);
    TsWriteRaw(s, blockB, sizeof blockB);
    TsWriteRaw(s, blockC, sizeof blockC);

    // Declared outside the inner scopes so that it closes last, after each sub-chunk has been
    // closed by the end of its own scope.
    CTesselTagWriter ext(s, "QMEx");
    {
        CTesselTagWriter w(s, "KVMD");
        TsWriteU32(s, 1);
        for (int c = kStoredChannels; c < kChannels; ++c) WriteChannel(s, channels[c], true);
        for (int16_t mode : channelModes) TsWriteI16(s, mode);
    }
    {
        CTesselTagWriter w(s, "KVME");
        TsWriteU32(s, 2);
        for (int c = 0; c < kStoredChannels; ++c)
            for (bool sw : insertSwitches[c]) TsWriteU8(s, sw ? 1 : 0);
        for (bool sw : masterSwitches) TsWriteU8(s, sw ? 1 : 0);
        for (int c = kStoredChannels; c < kChannels; ++c)
            for (bool sw : insertSwitches[c]) TsWriteU8(s, sw ? 1 : 0);
    }
    // The count is stored ahead of the records, so this test and the one in the writing loop must
    // stay the same. With nothing to store, the whole sub-chunk is left out.
    uint32_t held = 0;
    for (CTesselEffect* e : effects)
        if (e && e->HasContent()) ++held;
    if (held > 0) {
        CTesselTagWriter w(s, "KVEd");
        {
            CTesselTagWriter h(s, "KVEh");
            TsWriteU32(s, 1);
            TsWriteU32(s, held);
        }
        for (uint32_t slot = 0; slot < kEffectSlots; ++slot)
            if (effects[slot] && effects[slot]->HasContent()) effects[slot]->WriteSlot(s, slot);
    }
}

void CTesselMultiSetup::CopyFrom(const CTesselMultiSetup& o) {
    std::copy(std::begin(o.name), std::end(o.name), name);
    globalWord = o.globalWord;
    globalByteA = o.globalByteA;
    globalByteB = o.globalByteB;
    std::copy(std::begin(o.masterOutputs), std::end(o.masterOutputs), masterOutputs);
    std::copy(std::begin(o.channels), std::end(o.channels), channels);
    globalIntA = o.globalIntA;
    tempo = o.tempo;
    globalIntB = o.globalIntB;
    globalIntC = o.globalIntC;
    std::memcpy(blockA, o.blockA, sizeof blockA);
    std::memcpy(blockB, o.blockB, sizeof blockB);
    std::memcpy(blockC, o.blockC, sizeof blockC);
    std::fill(std::begin(remapped), std::end(remapped), false);
    // SetEffect duplicates each effect, so later edits in one setup don't reach the other; an
    // empty source slot empties the slot here.
    for (int i = 0; i < kEffectSlots; ++i) SetEffect(o.effects[i], i);
    std::memcpy(insertSwitches, o.insertSwitches, sizeof insertSwitches);
    std::copy(std::begin(o.masterSwitches), std::end(o.masterSwitches), masterSwitches);
    std::copy(std::begin(o.channelModes), std::end(o.channelModes), channelModes);
}

void CTesselMultiSetup::SetEffect(const CTesselEffect* effect, int slot) {
    if (slot < 0 || slot >= kEffectSlots) return;
    AdoptEffect(effect ? new CTesselEffect(*effect) : nullptr, slot);
}

// For a slot out of range, an effect that nobody holds is deleted here, so a caller handing over a
// new one need not clean up.
void CTesselMultiSetup::AdoptEffect(CTesselEffect* effect, int slot) {
    if (slot < 0 || slot >= kEffectSlots) {
        if (effect && effect->RefCount() == 0) delete effect;
        return;
    }
    TsReleaseEffect(effects[slot]);
    effects[slot] = effect;
    if (effect) effect->AddRef();
}

// At most kTesselNameChars - 1 characters are kept, so a null always ends the name. A null text or
// a length of 0 or less clears it. The result is built in a separate buffer, so text may point
// into name itself.
void CTesselMultiSetup::SetName(int length, const char16_t* text) {
    char16_t next[kTesselNameChars] = {};
    const int n = std::min(std::max(length, 0), kTesselNameChars - 1);
    for (int i = 0; text && i < n && text[i]; ++i) next[i] = text[i];
    std::copy(std::begin(next), std::end(next), name);
}

std::u16string CTesselMultiSetup::GetName() const {
    return std::u16string(name, std::find(name, name + kTesselNameChars, u'\0'));
}

// Edits are held to 20..240, so 300 gives 240; ReadBody sets the field directly, without this
// clamp.
void CTesselMultiSetup::SetTempo(float bpm) { tempo = std::clamp(bpm, 20.0f, 240.0f); }

// An id that matches no branch leaves value untouched. For per-channel ids, a channel out of range
// reads a fixed default and ignores writes.
void CTesselMultiSetup::AccessParameter(int id, int channel, TesselValue& value, int op) {
    const bool read = op == 0;
    const bool inRange = channel >= 0 && channel < kChannels;
    // Signed fields are stored as their low byte: writing pan -64 stores 192, which reads back as
    // -64.
    auto byteField = [&](uint8_t* field, bool isSigned, int32_t outside) {
        if (read) {
            if (!inRange) value = TesselValue::Long(outside);
            else value = TesselValue::Long(isSigned ? static_cast<int8_t>(*field) : *field);
        } else if (inRange) {
            *field = static_cast<uint8_t>(value.AsLong() & 0xFF);
        }
    };
    auto switchField = [&](bool* field, bool valid) {
        if (read) value = TesselValue::Long(valid ? (*field ? 1 : 0) : 0);
        else if (valid) *field = value.AsLong() != 0;
    };
    TesselMultiChannel* ch = inRange ? &channels[channel] : nullptr;
    uint8_t dummy = 0;
    // Yields a valid address even without a channel; byteField does not touch it in that case.
    auto at = [&](auto member) -> uint8_t* { return ch ? &(ch->*member) : &dummy; };

    if (id == 319) {
        if (read) value = TesselValue::Float(tempo);
        else SetTempo(value.AsFloat());
    } else if (id == 321) {
        if (read) value = TesselValue::Long(inRange ? ch->program : -1);
        else if (inRange) ch->program = static_cast<int16_t>(value.AsLong() & 0xFFFF);
    } else if (id == 322) {
        byteField(at(&TesselMultiChannel::aux), true, -1);
    } else if (id == 323) {
        byteField(at(&TesselMultiChannel::volume), true, -1);
    } else if (id == 324) {
        byteField(at(&TesselMultiChannel::pan), true, -1);
    } else if (id >= 327 && id <= 338) {
        byteField(ch ? &ch->controllers[id - 327] : &dummy, true, -1);
    } else if (id >= 677 && id <= 680) {
        // Controllers 12..15 have their own id range: 677 gives index 12 and 680 gives 15.
        byteField(ch ? &ch->controllers[12 + id - 677] : &dummy, true, -1);
    } else if (id == 551) {
        // Read unsigned, so that "none" comes back as 255 and not as -1.
        byteField(at(&TesselMultiChannel::filter), false, 255);
    } else if (id == 628) {
        byteField(at(&TesselMultiChannel::output), true, 0);
    } else if (id == 629) {
        // Here channel is an index into the four master outputs, not a mixer channel.
        const bool valid = channel >= 0 && channel < 4;
        if (read) value = TesselValue::Long(valid ? static_cast<int8_t>(masterOutputs[channel]) : 0);
        else if (valid) masterOutputs[channel] = static_cast<uint8_t>(value.AsLong() & 0xFF);
    } else if (id == 800 || id == 801) {
        bool none = false;
        switchField(inRange ? &insertSwitches[channel][id - 800] : &none, inRange);
    } else if (id == 820) {
        // Values above 1 are held to 1; negative ones such as the default -1 pass.
        if (read) value = TesselValue::Long(inRange ? channelModes[channel] : 0);
        else if (inRange) channelModes[channel] = static_cast<int16_t>(std::min<int32_t>(value.AsLong(), 1));
    } else if (id >= 864 && id <= 866) {
        switchField(&masterSwitches[id - 864], true);
    } else {
        // Master effect slots: 9092 + 4096 x slot (creator index), + 1 (type), + 2.. (parameters).
        for (int slot = 0; slot < kEffectSlots; ++slot) {
            // Slot 0 covers ids 9092..9118, slot 1 13188..13214 and slot 2 17284..17310.
            const int base = 9092 + 4096 * slot;
            if (id < base || id > base + 26) continue;
            CTesselEffect* e = effects[slot];
            TsFxGuid guid{};
            const bool has = e && e->GetGuid(&guid);
            if (id == base) {
                // Index and type can only be read here, and give -1 for an empty slot; a write to
                // either id does nothing.
                if (read) value = TesselValue::Long(has && gTsEffectCreator ? gTsEffectCreator->IndexOfGuid(guid) : -1);
            } else if (id == base + 1) {
                if (read) value = TesselValue::Float(has && gTsEffectCreator ? gTsEffectCreator->TypeIdOfGuid(guid) : -1.0f);
            } else if (e) {
                // Offsets 2..26 become the effect's parameters 0..24.
                e->AccessParameter(op, id - base - 2, value);
            }
            return;
        }
    }
}

CTesselObject* CTesselMultiSetupList::CreateCopy(const CTesselObject& element) {
    // The copy constructor is deleted, so the copy is a new setup filled by CopyFrom; element must
    // be a CTesselMultiSetup.
    auto* m = new CTesselMultiSetup();
    m->CopyFrom(static_cast<const CTesselMultiSetup&>(element));
    return m;
}
