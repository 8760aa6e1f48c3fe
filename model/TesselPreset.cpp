/*
 * Holds one preset's state and moves it between memory and a chunked stream. Write emits header,
 * settings, effects, cords and voices as tagged chunks. ReadFrom builds a default preset, lets
 * ReadBody overwrite it chunk by chunk, then has SortVoices pull the link voices out of the single
 * stored list, so that ordinary voices sit in voices and links in extraVoices.
 * RebuildActiveModulators derives the running modulators from the cords, so it has to run again
 * after cords or voices change.
 */
#include "model/TesselPreset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselK8Preset.h"
#include "model/TesselStream.h"

namespace {

// Clears the whole field, then copies at most chars units, so a null text just empties it. A text
// of chars units or more fills the field to its last unit without a terminator; callers that need
// one add it themselves.
void SetWideField(char16_t* field, int chars, int length, const char16_t* text) {
    std::memset(field, 0, sizeof(char16_t) * static_cast<size_t>(chars));
    for (int i = 0; i < length && i < chars && text; ++i) field[i] = text[i];
}

// Terminated within the field and zero after the text.
void CleanWideField(char16_t* field, int chars) {
    // Needs chars of at least 1. Forcing the last unit to zero also covers a stored field that was
    // full.
    field[chars - 1] = 0;
    bool ended = false;
    for (int i = 0; i < chars; ++i) {
        if (ended) field[i] = 0;
        else if (field[i] == 0) ended = true;
    }
}

// Stops at the first zero or at the field's end, so a field filled to its last unit is still read
// within bounds.
std::u16string FieldText(const char16_t* field, int chars) {
    int n = 0;
    while (n < chars && field[n]) ++n;
    return std::u16string(field, static_cast<size_t>(n));
}

}  // namespace

CTesselPreset::CTesselPreset() {
    // Filling with 0xFF bytes sets each of these one-byte signed values to -1.
    std::memset(initialControllers, -1, sizeof initialControllers);
    // modulators owns the four modulators; activeModulators lists some of the same objects, and
    // lag and ramp are direct pointers to them.
    modulators = new CTesselModulatorList();
    activeModulators = new CTesselModulatorList();
    lag[0] = new CTesselLag(kTesselModChannelLag1);
    lag[1] = new CTesselLag(kTesselModChannelLag2);
    ramp[0] = new CTesselRamp(kTesselModChannelRamp);
    ramp[1] = new CTesselRamp(kTesselModPolyKeyTimer);
    modulators->Append(lag[0]);
    modulators->Append(lag[1]);
    modulators->Append(ramp[0]);
    modulators->Append(ramp[1]);
    voices = new CTesselVoiceList();
    voices->Append(new CTesselVoice());
    extraVoices = new CTesselVoiceList();
    cords = new CTesselRoutingList();
    // The list is filled to kCords with default cords, the same size ReadBody pads a loaded list
    // to.
    for (int i = 0; i < kCords; ++i) cords->Append(new CTesselRouting());
    UpdateKeyCcWinScale();
    RebuildActiveModulators();
}

// Makes a deep copy: modulators, effects, cords and voices become new objects, so editing one
// preset leaves the other alone. loadedVersion and loadedVoiceCount are not carried over; ReadBody
// sets them from a header.
CTesselPreset::CTesselPreset(const CTesselPreset& o)
    : CTesselObject(o),
      transpose(o.transpose),
      tuning(o.tuning),
      volume(o.volume),
      keyCcWinOn(o.keyCcWinOn),
      keyCcWinLow(o.keyCcWinLow),
      keyCcWinHigh(o.keyCcWinHigh),
      keyCcWinScale(o.keyCcWinScale),
      lockTempo(o.lockTempo),
      initialTempo(o.initialTempo) {
    std::memcpy(name, o.name, sizeof name);
    std::memcpy(category, o.category, sizeof category);
    std::memcpy(percents, o.percents, sizeof percents);
    std::memcpy(initialControllers, o.initialControllers, sizeof initialControllers);
    std::memcpy(controllerLabels, o.controllerLabels, sizeof controllerLabels);
    modulators = new CTesselModulatorList();
    activeModulators = new CTesselModulatorList();
    for (int i = 0; i < 2; ++i) {
        lag[i] = new CTesselLag(*o.lag[i]);
        // The flag has to be cleared by hand. RebuildActiveModulators resets flags through
        // activeModulators, which is still empty in the copy, so a copied 1 would survive without
        // any cord asking for it.
        lag[i]->active = 0;
    }
    for (int i = 0; i < 2; ++i) {
        ramp[i] = new CTesselRamp(*o.ramp[i]);
        ramp[i]->active = 0;
    }
    modulators->Append(lag[0]);
    modulators->Append(lag[1]);
    modulators->Append(ramp[0]);
    modulators->Append(ramp[1]);
    for (int i = 0; i < kEffectSlots; ++i) {
        legacyEffects[i] = o.legacyEffects[i];
        if (o.effects[i]) {
            effects[i] = new CTesselEffect(*o.effects[i]);
            // Takes the slot's own reference, as SetEffect does for a newly made effect; the
            // destructor gives it back.
            effects[i]->AddRef();
        }
    }
    cords = new CTesselRoutingList();
    o.cords->CopyInto(*cords);
    voices = new CTesselVoiceList();
    o.voices->CopyInto(*voices);
    extraVoices = new CTesselVoiceList();
    o.extraVoices->CopyInto(*extraVoices);
    // Must come last, since it reads the copied cords and voices and fills the new active list.
    RebuildActiveModulators();
}

CTesselPreset::~CTesselPreset() {
    for (CTesselEffect*& e : effects) TsReleaseEffect(e);
    // The active list shares its objects with modulators, so it is emptied without deleting them
    // before the list itself goes. Otherwise the same modulators would be deleted twice.
    activeModulators->DetachAll();
    delete activeModulators;
    delete modulators;
    delete cords;
    delete voices;
    delete extraVoices;
}

// ---------------------------------------------------------------------------------------------
// Settings

void CTesselPreset::SetName(int length, const char16_t* text) {
    SetWideField(name, kTesselNameChars, length, text);
    // Overwrites the last unit, so a name keeps at most kTesselNameChars - 1 units.
    name[kTesselNameChars - 1] = 0;
}

void CTesselPreset::SetCategory(int length, const char16_t* text) {
    SetWideField(category, kTesselNameChars, length, text);
    category[kTesselNameChars - 1] = 0;
}

std::u16string CTesselPreset::GetName() const { return FieldText(name, kTesselNameChars); }
std::u16string CTesselPreset::GetCategory() const { return FieldText(category, kTesselNameChars); }

// An index out of range is ignored. No terminator is forced here, so a label may use all
// kLabelChars units.
void CTesselPreset::SetControllerLabel(int index, int length, const char16_t* text) {
    if (index < 0 || index >= kControllers) return;
    SetWideField(controllerLabels[index], kLabelChars, length, text);
}

// Clamps each end to -1..127 but does not swap them. (-5, 200) becomes -1..127 with a scale of
// 1/128, while (100, 20) stays reversed and gets a scale of 0.
void CTesselPreset::SetKeyCcWindow(int low, int high) {
    keyCcWinLow = static_cast<int16_t>(low < -1 ? -1 : (low > 127 ? 127 : low));
    keyCcWinHigh = static_cast<int16_t>(high < -1 ? -1 : (high > 127 ? 127 : high));
    UpdateKeyCcWinScale();
}

// 1 / (high - low) in float; 0 when that is negative, and 0 for a window of one key (or the unset
// window -1..-1), whose single key maps to 0 instead of an infinite scale.
void CTesselPreset::UpdateKeyCcWinScale() {
    // The subtraction is done in int, so even the widest 16-bit ends from a stream, -32768 and
    // 32767, give 65535 without overflow. A window of 36..60 gives 1/24, about 0.0417.
    const int span = keyCcWinHigh - keyCcWinLow;
    keyCcWinScale = span > 0 ? 1.0f / static_cast<float>(span) : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Effects

void CTesselPreset::SetEffect(int slot, CTesselEffect* effect) {
    if (slot < 0 || slot >= kEffectSlots) return;
    // The new reference is taken before the old one is released. Setting the effect that is
    // already in the slot would otherwise drop its last reference and destroy it. A null effect
    // empties the slot.
    if (effect) effect->AddRef();
    TsReleaseEffect(effects[slot]);
    effects[slot] = effect;
}

void CTesselPreset::SetEffectByIndex(int slot, int creatorIndex) {
    if (slot < 0 || slot >= kEffectSlots) return;
    // Releasing first means that a missing creator or an index without data leaves the slot empty
    // instead of keeping the old effect. This relies on TsReleaseEffect nulling the pointer it
    // gets by reference, since SetEffect releases the slot again.
    TsReleaseEffect(effects[slot]);
    if (!gTsEffectCreator) return;
    if (TsFxData* data = gTsEffectCreator->NewData(creatorIndex)) SetEffect(slot, new CTesselEffect(data));
}

void CTesselPreset::SetEffectByTypeId(int slot, float typeId) {
    if (slot < 0 || slot >= kEffectSlots) return;
    TsReleaseEffect(effects[slot]);
    if (!gTsEffectCreator) return;
    const int index = gTsEffectCreator->IndexOfTypeId(typeId);
    // An unknown type id ends here, with the old effect already released.
    if (index < 0) return;
    if (TsFxData* data = gTsEffectCreator->NewData(index)) SetEffect(slot, new CTesselEffect(data));
}

// Goes from the effect's GUID to the creator's index. A bad slot, an empty slot, an effect without
// a GUID or a missing creator gives -1; the slot range is tested first because the later tests
// index the array.
int CTesselPreset::GetEffectIndex(int slot) const {
    TsFxGuid guid{};
    if (slot < 0 || slot >= kEffectSlots || !effects[slot] || !effects[slot]->GetGuid(&guid) || !gTsEffectCreator)
        return -1;
    return gTsEffectCreator->IndexOfGuid(guid);
}

// Needs no creator, unlike GetEffectIndex, because the id is derived from the GUID alone.
float CTesselPreset::GetEffectTypeId(int slot) const {
    TsFxGuid guid{};
    if (slot < 0 || slot >= kEffectSlots || !effects[slot] || !effects[slot]->GetGuid(&guid)) return -1.0f;
    return TsEffectTypeIdOfGuid(guid);
}

// ---------------------------------------------------------------------------------------------
// Links and collectors

int CTesselPreset::CountLinks() const {
    int n = 0;
    for (int i = 0; i < extraVoices->Count(); ++i)
        if (extraVoices->At(i) && IsLink(*extraVoices->At(i))) ++n;
    return n;
}

// Counts in the same order as CountLinks and Links, so n runs from 0 to CountLinks() - 1. A larger
// or negative n gives null.
CTesselVoice* CTesselPreset::GetLink(int n) const {
    for (int i = 0; i < extraVoices->Count(); ++i) {
        CTesselVoice* v = extraVoices->At(i);
        // n drops only when a link is met, thanks to the short-circuit. With n = 1 the first link
        // compares 1 and leaves 0, and the second compares 0 and is returned.
        if (v && IsLink(*v) && n-- == 0) return v;
    }
    return nullptr;
}

// The vector is a snapshot of borrowed pointers; the voices still belong to extraVoices.
std::vector<CTesselVoice*> CTesselPreset::Links() const {
    std::vector<CTesselVoice*> links;
    for (int i = 0; i < extraVoices->Count(); ++i)
        if (CTesselVoice* v = extraVoices->At(i); v && IsLink(*v)) links.push_back(v);
    return links;
}

// Kind 1 is the mark SortVoices looks for, and sampleRef then holds a preset index. The link goes
// straight into extraVoices, which keeps ownership of the returned pointer.
CTesselVoice* CTesselPreset::AddLink(int16_t presetIndex) {
    auto* link = new CTesselVoice();
    link->oscillator.kind = 1;
    link->oscillator.sampleRef = presetIndex;
    // A link carries no zones of its own, so those of the new voice are removed and the count is
    // kept in step.
    link->zones->DeleteAll();
    link->zoneCount = 0;
    extraVoices->Append(link);
    return link;
}

// Appends borrowed zone pointers in voice order, skipping empty slots. It walks voices and leaves
// extraVoices out; out must not delete what it receives.
void CTesselPreset::CollectZones(CTesselList& out) const {
    for (int v = 0; v < voices->Count(); ++v) {
        const CTesselVoice* voice = voices->At(v);
        if (!voice) continue;
        for (int z = 0; z < voice->zones->Count(); ++z)
            if (voice->zones->At(z)) out.InsertAt(voice->zones->At(z), out.Count());
    }
}

// Despite the name, this gathers the entries of extraVoices, not those of voices. Existing
// contents of out stay in front.
void CTesselPreset::CollectVoices(CTesselList& out) const {
    for (int v = 0; v < extraVoices->Count(); ++v)
        if (extraVoices->At(v)) out.InsertAt(extraVoices->At(v), out.Count());
}

void CTesselPreset::SortVoices() {
    // One pass: the links move to the extra voices, the other voices (empty slots included) stay
    // in their order.
    std::vector<CTesselVoice*> kept;
    bool moved = false;
    for (int i = 0; i < voices->Count(); ++i) {
        CTesselVoice* v = voices->At(i);
        // Null is tested first, so an empty slot falls through to the kept voices. A list of
        // voice, link, empty, voice ends as voice, empty, voice, with the link appended to
        // extraVoices.
        if (v && v->oscillator.kind == 1) {
            extraVoices->Append(v);
            moved = true;
        } else {
            kept.push_back(v);
        }
    }
    if (!moved) return;
    // Detaching empties the list without deleting anything, which matters because the moved links
    // now belong to extraVoices and the others are put back next.
    voices->DetachAll();
    for (CTesselVoice* v : kept) voices->InsertAt(v, voices->Count());
}

// Works in three steps: drop the flags of the modulators listed so far, raise a flag for each
// modulator a cord uses, then list the flagged ones. The flags must be dropped before DetachAll,
// which forgets which modulators were listed.
void CTesselPreset::RebuildActiveModulators() {
    for (int i = 0; i < activeModulators->Count(); ++i)
        if (activeModulators->At(i)) activeModulators->At(i)->active = 0;
    activeModulators->DetachAll();
    for (int i = 0; i < cords->Count(); ++i) {
        const CTesselRouting* c = cords->At(i);
        if (!c) continue;
        // Preset cords are matched by destination, voice cords further down by source, and the two
        // numberings differ: 0x81 as a destination means the first lag, but as a source it means
        // the first ramp.
        switch (c->destination) {
            case 0x80: case 0x81: lag[0]->active = 1; break;
            case 0x83: ramp[0]->active = 1; break;
            case 0x84: ramp[1]->active = 1; break;
            case 0x85: case 0x86: lag[1]->active = 1; break;
            default: break;
        }
    }
    // The voice cords are searched as well, so a modulator runs if a voice reads it even when no
    // preset cord feeds it.
    for (int v = 0; v < voices->Count(); ++v) {
        const CTesselVoice* voice = voices->At(v);
        if (!voice) continue;
        for (int i = 0; i < voice->cords->Count(); ++i) {
            const CTesselRouting* c = voice->cords->At(i);
            if (!c) continue;
            switch (c->source) {
                case 0x80: lag[0]->active = 1; break;
                case 0x81: ramp[0]->active = 1; break;
                case 0x82: lag[1]->active = 1; break;
                case 0x83: ramp[1]->active = 1; break;
                default: break;
            }
        }
    }
    // The poly key timer is read at note start and never runs as an active modulator.
    for (int i = 0; i < modulators->Count(); ++i) {
        CTesselModulator* m = modulators->At(i);
        // The active list takes the order of modulators: first lag, second lag, then the channel
        // ramp.
        if (m && m->active && m != ramp[1]) activeModulators->Append(m);
    }
}

// Flag value 2 marks a voice silenced by another's solo. It is cleared everywhere first, so flags
// of 3 become 1, and set again on the voices without solo if at least one has it. Run it again
// after a solo setting changes.
void CTesselPreset::ApplySoloRule() {
    bool anySolo = false;
    for (int i = 0; i < voices->Count(); ++i) {
        if (CTesselVoice* v = voices->At(i)) {
            v->flags &= ~2;
            anySolo = anySolo || v->solo;
        }
    }
    if (!anySolo) return;
    for (int i = 0; i < voices->Count(); ++i)
        if (CTesselVoice* v = voices->At(i); v && !v->solo) v->flags |= 2;
}

// ---------------------------------------------------------------------------------------------
// Writing

void CTesselPreset::Write(CTesselStream& s, TesselTag tag) {
    // The older format has its own writer. A tag that is neither format sets a format error before
    // anything is written.
    if (tag == TesselTag("K8P1")) {
        TsWriteK8Preset(s, *this);
        return;
    }
    if (!(tag == TesselTag("K9P1"))) {
        s.SetError(kTesselErrFormat);
        return;
    }
    {
        CTesselTagWriter w(s, "Phdr");
        // This version decides what ReadBody expects: the key window from version 2 on, the tempo
        // fields from version 3 on. The order of the fields here must match the reader.
        TsWriteU32(s, 3);
        TsWriteWideField(s, name, kTesselNameChars);
        TsWriteWideField(s, category, kTesselNameChars);
        // ReadBody takes this as the limit for its voice loop, so it has to cover both lists
        // written to the voice chunk.
        TsWriteU32(s, static_cast<uint32_t>(voices->CountUsed() + extraVoices->CountUsed()));
        TsWriteU8(s, tuning);
        TsWriteI8(s, transpose);
        // Stored in decibels: a volume of 1 gives 0 and 0.5 gives about -6.02. A volume of 0 gives
        // minus infinity, which the reader's power turns back into 0.
        TsWriteF32(s, static_cast<float>(20.0 * std::log10(static_cast<double>(volume))));
        TsWriteU16(s, keyCcWinOn ? 1 : 0);
        TsWriteI16(s, keyCcWinLow);
        TsWriteI16(s, keyCcWinHigh);
        TsWriteU16(s, lockTempo ? 1 : 0);
        TsWriteF32(s, initialTempo);
    }
    {
        CTesselTagWriter w(s, "K9IC");
        TsWriteU32(s, 1);
        for (int8_t c : initialControllers) TsWriteI8(s, c);
    }
    {
        CTesselTagWriter w(s, "K9CL");
        TsWriteU32(s, 1);
        for (const auto& label : controllerLabels) TsWriteWideField(s, label, kLabelChars);
    }
    {
        CTesselTagWriter w(s, "K9MP");
        TsWriteU32(s, 1);
        TsWriteF32(s, static_cast<float>(lag[0]->GetRateTimesTen()));
        TsWriteF32(s, static_cast<float>(lag[1]->GetRateTimesTen()));
    }
    {
        CTesselTagWriter w(s, "KVPs");
        TsWriteU32(s, 1);
        for (float p : percents) {
            const int32_t v = TsTruncPercent(p);
            // Clamps to the 16-bit range before the cast, so a large value sticks at the limit
            // instead of wrapping to the other sign.
            TsWriteI16(s, static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)));
        }
    }
    uint32_t present = 0;
    // Counts the effects that have content; with none, the whole effect chunk is left out.
    // ReadEffects uses this count as its loop limit.
    for (const CTesselEffect* e : effects) present += e && e->HasContent();
    if (present > 0) {
        CTesselTagWriter w(s, "KVEd");
        {
            CTesselTagWriter h(s, "KVEh");
            TsWriteU32(s, 1);
            TsWriteU32(s, present);
        }
        for (uint32_t slot = 0; slot < kEffectSlots; ++slot)
            if (effects[slot]) effects[slot]->WriteSlot(s, slot);
    }
    {
        CTesselTagWriter w(s, "LIST", "AEL ");
        legacyEffects[0].Write(s);
        legacyEffects[1].Write(s);
    }
    {
        CTesselTagWriter w(s, "LIST", "RmpL");
        ramp[0]->Write(s);
        ramp[1]->Write(s);
    }
    {
        CTesselTagWriter w(s, "LIST", "CrdL");
        cords->WriteElements(s);
    }
    // Both lists share one chunk, links first. The reader loads them into one list, and SortVoices
    // separates them again by oscillator kind.
    CTesselTagWriter w(s, "LIST", "K9VL");
    extraVoices->WriteElements(s);
    voices->WriteElements(s);
}

// ---------------------------------------------------------------------------------------------
// Reading

bool CTesselPreset::ReadNames(CTesselStream& s, TesselTag tag, uint32_t bodyLength, char16_t* name,
                              char16_t* category) {
    // Clearing both fields first means that a failed read, or the older format, which fills in
    // just the name here, leaves no stale text behind.
    std::fill(name, name + kTesselNameChars, u'\0');
    std::fill(category, category + kTesselNameChars, u'\0');
    const int64_t start = s.Tell();
    // Computed as in ReadFrom: a start of 100 with a body length of 50 ends at 148.
    const int64_t end = start + static_cast<int64_t>(bodyLength) - 2;
    const int64_t length = s.GetLength();
    // A negative length is taken as unknown, so the bounds check is skipped for it.
    if (start < 0 || (length >= 0 && end > length)) {
        s.SetError(kTesselErrIO);
        return false;
    }
    TesselReadLimit limit(s, end);
    if (tag == TesselTag("K8P1")) {
        TsReadK8PresetName(s, name);
        return s.error == kTesselOk;
    }
    if (!(tag == TesselTag("K9P1"))) {
        s.SetError(kTesselErrTag);
        return false;
    }
    // The body's chunks are walked as ReadBody walks them, up to the header.
    TesselChunkHeader h;
    // Steps by h.next, so chunks before the header are passed over unread.
    for (int64_t pos = start; pos < end && s.error == kTesselOk; pos = h.next) {
        if (!TsReadChunkHeader(s, pos, end, &h)) break;
        if (h.tag == TesselTag("Phdr")) {
            TesselReadLimit header(s, h.next);
            ReadHeaderNames(s, name, category);
            return s.error == kTesselOk;
        }
    }
    // No header chunk was found. An error that is already set is kept, since it tells more about
    // the cause.
    if (s.error == kTesselOk) s.SetError(kTesselErrIO);
    return false;
}

// Shared by ReadNames and ReadBody. It leaves the stream just after the category, where ReadBody
// goes on with the voice count.
uint32_t CTesselPreset::ReadHeaderNames(CTesselStream& s, char16_t* name, char16_t* category) {
    const uint32_t version = TsReadU32(s);
    TsReadWideField(s, name, kTesselNameChars);
    CleanWideField(name, kTesselNameChars);
    TsReadWideField(s, category, kTesselNameChars);
    CleanWideField(category, kTesselNameChars);
    return version;
}

// Returns a new preset even when reading fails, so the caller must check the stream's error and
// owns the result in either case.
CTesselPreset* CTesselPreset::ReadFrom(CTesselStream& s, TesselTag tag, uint32_t bodyLength, int) {
    auto* preset = new CTesselPreset();
    if (tag == TesselTag("K9P1")) {
        const int64_t start = s.Tell();
        int64_t end = start + static_cast<int64_t>(bodyLength) - 2;
        const int64_t length = s.GetLength();
        if (length >= 0 && end > length) {
            s.SetError(kTesselErrIO);
            // A body that runs past the stream records an error but is still read as far as the
            // data goes. The older format, below, is not read at all in that case.
            end = length;
        }
        if (start >= 0) {
            TesselReadLimit limit(s, end);
            preset->ReadBody(s, end);
        }
    } else if (tag == TesselTag("K8P1")) {
        const int64_t end = s.Tell() + static_cast<int64_t>(bodyLength) - 2;
        const int64_t length = s.GetLength();
        if (length >= 0 && end > length) {
            s.SetError(kTesselErrIO);
        } else {
            TesselReadLimit limit(s, end);
            TsReadK8Preset(s, *preset, bodyLength);
        }
    } else {
        s.SetError(kTesselErrTag);
    }
    // Runs after the body because a stored voice list mixes links with ordinary voices.
    preset->SortVoices();
    return preset;
}

// Chunks with unknown tags are skipped, and each step goes to h.next however much was read. The
// header has to come before the cord and voice lists, whose lengths depend on its version and
// voice count.
void CTesselPreset::ReadBody(CTesselStream& s, int64_t end) {
    TesselChunkHeader h;
    for (int64_t pos = s.Tell(); pos < end; pos = h.next) {
        if (!TsReadChunkHeader(s, pos, end, &h)) break;
        TesselReadLimit limit(s, h.next);
        TesselTag listType;
        // The list type is read only for a LIST chunk with at least 4 bytes of body. That read
        // moves the stream to the first element; other chunks are left at their body's start.
        const bool isList = h.tag == TesselTag("LIST") && h.next - h.bodyStart >= 4 && TsReadTag(s, &listType);
        if (h.tag == TesselTag("Phdr")) {
            loadedVersion = ReadHeaderNames(s, name, category);
            loadedVoiceCount = TsReadU32(s);
            tuning = TsReadU8(s);
            transpose = TsReadI8(s);
            const float db = TsReadF32(s);
            // Turns decibels back into a factor: 0 gives 1.0 and -20 gives 0.1. A NaN would spread
            // through the power, so it falls back to full volume.
            volume = std::isnan(db) ? 1.0f : static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
            if (loadedVersion > 1) {
                keyCcWinOn = TsReadU16(s) != 0;
                keyCcWinLow = TsReadI16(s);
                keyCcWinHigh = TsReadI16(s);
                // The window was set without SetKeyCcWindow, so its scale must be brought up to
                // date here.
                UpdateKeyCcWinScale();
            }
            if (loadedVersion >= 3) {
                lockTempo = TsReadU16(s) != 0;
                initialTempo = TsReadF32(s);
            }
        } else if (h.tag == TesselTag("K9IC")) {
            TsReadU32(s);
            for (int8_t& c : initialControllers) c = TsReadI8(s);
        } else if (h.tag == TesselTag("K9CL")) {
            TsReadU32(s);
            for (auto& label : controllerLabels) TsReadWideField(s, label, kLabelChars);
        } else if (h.tag == TesselTag("K9MP")) {
            TsReadU32(s);
            lag[0]->SetRateTimesTen(TsReadF32(s));
            lag[1]->SetRateTimesTen(TsReadF32(s));
        } else if (h.tag == TesselTag("KVPs")) {
            TsReadU32(s);
            // Stored as hundredths: 5025 becomes 50.25.
            for (float& p : percents) p = static_cast<float>(TsReadI16(s) / 100.0);
        } else if (h.tag == TesselTag("KVEd")) {
            ReadEffects(s);
        } else if (isList && listType == TesselTag("AEL ")) {
            legacyEffects[0].Read(s);
            legacyEffects[1].Read(s);
        } else if (isList && listType == TesselTag("RmpL")) {
            // Each ramp is reset in place before reading, so the pointers held by modulators stay
            // valid. The id for i = 1 has to equal kTesselModPolyKeyTimer, which the constructor
            // gives the second ramp.
            for (int i = 0; i < 2; ++i) {
                *ramp[i] = CTesselRamp(kTesselModChannelRamp + i);
                ramp[i]->Read(s);
            }
        } else if (isList && listType == TesselTag("CrdL")) {
            // Headers before version 3 stored 12 preset cords; the rest stay empty.
            auto* list = new CTesselRoutingList();
            const int stored = loadedVersion > 2 ? kCords : 12;
            for (int i = 0; i < stored; ++i) list->Append(static_cast<CTesselRouting*>(list->CreateFromStream(s)));
            while (list->Count() < kCords) list->Append(new CTesselRouting());
            delete cords;
            cords = list;
        } else if (isList && listType == TesselTag("K9VL")) {
            // As many voices as the header names, as far as the list holds "K9V1" chunks.
            auto* list = new CTesselVoiceList();
            for (uint32_t i = 0; i < loadedVoiceCount && s.Tell() < h.next; ++i) {
                bool found = false;
                CTesselVoice* voice = CTesselVoice::ReadFrom(s, &found);
                if (!found) {
                    // ReadFrom may hand back a voice even when it found no chunk, so that voice is
                    // deleted before the loop ends.
                    delete voice;
                    break;
                }
                list->Append(voice);
            }
            // Replaces the default voice made by the constructor, or an earlier list.
            delete voices;
            voices = list;
        }
    }
    // Done after the loop because cords and voices arrive in separate chunks and both decide which
    // modulators run.
    RebuildActiveModulators();
    ApplySoloRule();
}

void CTesselPreset::ReadEffects(CTesselStream& s) {
    uint32_t count = 0;
    {
        CTesselTagReader header(s, "KVEh");
        // Without its header the effect chunk is ignored. The braces end the header's reader
        // before the first slot is read.
        if (!header.ok) return;
        TsReadU32(s);
        count = TsReadU32(s);
    }
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t slot = 0;
        CTesselEffect* effect = nullptr;
        // A failed slot ends the loop, and effects already set stay in place.
        if (!TsReadEffectSlot(s, kEffectSlots, &slot, &effect)) return;
        // Each effect carries its slot number, so gaps between slots survive a round trip. If a
        // slot occurs twice, the later effect replaces the earlier one.
        if (effect) SetEffect(static_cast<int>(slot), effect);
    }
}

// The cast relies on the list holding presets and nothing else; the copy is as deep as the
// preset's copy constructor makes it.
CTesselObject* CTesselPresetList::CreateCopy(const CTesselObject& element) {
    return new CTesselPreset(static_cast<const CTesselPreset&>(element));
}

// Gathers preset by preset in list order and skips empty slots. As in the preset's own method,
// these are the entries of extraVoices.
void CTesselPresetList::CollectVoices(CTesselList& out) const {
    for (int i = 0; i < Count(); ++i)
        if (At(i)) At(i)->CollectVoices(out);
}

void CTesselPresetList::CollectZones(CTesselList& out) const {
    for (int i = 0; i < Count(); ++i)
        if (At(i)) At(i)->CollectZones(out);
}
