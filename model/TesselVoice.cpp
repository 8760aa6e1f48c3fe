/*
 * Builds, copies, stores and loads one voice, and works out which of its modulators are in use.
 * The constructors create the full set of modulators in an owning list, and
 * RebuildActiveModulators then scans the cords to fill a second list that borrows the same
 * objects. Write emits nested chunks, and ReadBody takes them back by tag over a voice that
 * already holds defaults, so an absent chunk leaves those defaults standing. Once the chunks are
 * in, it refreshes the active list and applies the zone solo and single-zone window rules.
 */
#include "model/TesselVoice.h"

#include "model/TesselChunk.h"
#include "model/TesselModelTables.h"
#include "model/TesselStream.h"

namespace {

struct CordDefault {
    uint8_t source, destination;
    float amount;
};
// Starting contents of the first eight cord slots. An amount of 0 still assigns the slot, and
// RebuildActiveModulators ignores amounts, so sources 96 (0x60) and 80 (0x50) make LFO 1 and the
// filter envelope active in a new voice.
constexpr CordDefault kDefaultCords[8] = {{12, 64, 0.24f}, {16, 48, 0.01f}, {96, 48, 0.0f}, {17, 170, 0.01f},
                                          {12, 56, 0.0f},  {80, 56, 0.0f},  {8, 56, 0.0f},  {22, 8, 1.0f}};

struct ClockDefault {
    int32_t kind;
    float index;
};
// The position in this table is the clock's index, and cord source 0x90 + index selects it. The
// kinds do not run in step with the index: source 0x96 reaches entry 6, whose kind is 8.
constexpr ClockDefault kClocks[8] = {{9, 19}, {10, 16}, {11, 13}, {12, 10}, {13, 7}, {14, 4}, {8, 22}, {7, 25}};

}  // namespace

CTesselVoice::CTesselVoice() {
    outputs[0].level = 1.0f;
    MakeModulators(nullptr);
    cords = new CTesselRoutingList();
    // All slots get an object before the defaults are filled in, because the next loop writes
    // through the first eight.
    for (int i = 0; i < kCords; ++i) cords->Append(new CTesselRouting());
    for (int i = 0; i < 8; ++i) {
        CTesselRouting* c = cords->At(i);
        c->source = kDefaultCords[i].source;
        c->destination = kDefaultCords[i].destination;
        c->amount = kDefaultCords[i].amount;
    }
    zones = new CTesselSampleZoneList();
    // One zone matches the default zoneCount of 1, and it stays in place when a loaded voice has
    // no zone list.
    zones->Append(new CTesselSampleZone());
    // Must come last: it walks both the cords and the modulators created above.
    RebuildActiveModulators();
}

// Copies the settings by value and gives the new voice its own modulators, cords and zones, since
// each voice deletes its lists. The flags member is not carried over and starts at 0, while solo
// is. A member added to the class has to be added here too, or copies will silently get its
// default.
CTesselVoice::CTesselVoice(const CTesselVoice& o)
    : CTesselObject(o),
      zoneCount(o.zoneCount),
      reserved5(o.reserved5),
      classicResponse(o.classicResponse),
      rangeUp(o.rangeUp),
      rangeDown(o.rangeDown),
      wetDry(o.wetDry),
      reserved52(o.reserved52),
      solo(o.solo),
      keyWindow(o.keyWindow),
      velocityWindow(o.velocityWindow),
      realtimeWindow(o.realtimeWindow),
      oscillator(o.oscillator),
      amp(o.amp),
      filter(o.filter) {
    for (int i = 0; i < kOutputs; ++i) outputs[i] = o.outputs[i];
    for (int i = 0; i < kControllerWindows; ++i) controllerWindows[i] = o.controllerWindows[i];
    MakeModulators(&o);
    cords = new CTesselRoutingList();
    o.cords->CopyInto(*cords);
    zones = new CTesselSampleZoneList();
    o.zones->CopyInto(*zones);
    RebuildActiveModulators();
}

CTesselVoice::~CTesselVoice() {
    // The active list points at objects that the modulators list owns. Detaching them first leaves
    // their deletion to the owner alone.
    if (activeModulators) activeModulators->DetachAll();
    delete activeModulators;
    delete modulators;
    delete cords;
    delete zones;
}

// The owning list holds, in this order: clocks 1-8, random 1, random 2, lag 1, lag 2, processors
// 1-6, the amp, filter and aux envelopes, LFO 1, LFO 2, function generators 1-3. A copy takes the
// lag rates, envelopes, LFOs and function generators of its source; the rest are fresh.
void CTesselVoice::MakeModulators(const CTesselVoice* source) {
    modulators = new CTesselModulatorList();
    activeModulators = new CTesselModulatorList();
    for (int i = 0; i < 8; ++i) {
        clocks[i] = new CTesselLFO(kClocks[i].kind);
        // These settings are the same for new and copied voices, and Write does not store the
        // clocks, so the table and these lines fully determine them.
        clocks[i]->sync = 1;
        clocks[i]->shape = 3;
        clocks[i]->rate = kClocks[i].index;
        modulators->Append(clocks[i]);
    }
    for (int i = 0; i < 2; ++i) {
        randoms[i] = new CTesselRandom(kTesselModRandom1 + i);
        modulators->Append(randoms[i]);
    }
    for (int i = 0; i < 2; ++i) {
        lags[i] = new CTesselLag(kTesselModVoiceLag1 + i);
        // The rate is the one lag setting taken from the source; the object itself is new.
        if (source) lags[i]->rate = source->lags[i]->rate;
        modulators->Append(lags[i]);
    }
    for (int i = 0; i < 6; ++i) {
        processors[i] = new CTesselModulator(kTesselModProcessorFirst + i);
        modulators->Append(processors[i]);
    }
    for (int i = 0; i < 3; ++i) {
        envelopes[i] = source ? new CTesselEnvelope(*source->envelopes[i]) : new CTesselEnvelope(kTesselModAmpEnv + i);
        // A copied envelope may arrive with its active mark set. RebuildActiveModulators clears
        // marks through the active list, which is still empty here, so a mark left over from the
        // source would survive. The LFOs and function generators are reset for the same reason.
        envelopes[i]->active = 0;
        modulators->Append(envelopes[i]);
    }
    // Replaces the constructor's rate for this segment in a new amp envelope only; a copy keeps
    // the rate of its source.
    if (!source) envelopes[0]->segments[4].rate = static_cast<float>(TsEnvelopePosition(0.218));
    for (int i = 0; i < 2; ++i) {
        lfos[i] = source ? new CTesselLFO(*source->lfos[i]) : new CTesselLFO(kTesselModLfo1 + i);
        lfos[i]->active = 0;
        modulators->Append(lfos[i]);
    }
    for (int i = 0; i < 3; ++i) {
        funcGens[i] = source ? new CTesselFuncGen(*source->funcGens[i]) : new CTesselFuncGen(kTesselModFuncGen1 + i);
        funcGens[i]->active = 0;
        modulators->Append(funcGens[i]);
    }
}

// Recomputes the active list from the cords: marks are cleared, set again for whatever a cord
// names as source or destination, then collected. Call it after changing a cord's source or
// destination, as nothing here notices such edits by itself.
void CTesselVoice::RebuildActiveModulators() {
    // The old active list is the record of which marks were set, so it has to be walked before it
    // is emptied.
    for (int i = 0; i < activeModulators->Count(); ++i)
        if (activeModulators->At(i)) activeModulators->At(i)->active = 0;
    activeModulators->DetachAll();
    // The amp envelope is active with or without a cord, which is why the scan below has no test
    // for it.
    envelopes[0]->active = 1;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    for (int i = 0; i < cords->Count(); ++i) {
        const CTesselRouting* c = cords->At(i);
        if (!c) continue;
        const int s = c->source;
        if (in(s, 0x50, 0x52)) envelopes[1]->active = 1;
        if (in(s, 0x58, 0x5A)) envelopes[2]->active = 1;
        if (in(s, 0x60, 0x61)) lfos[0]->active = 1;
        if (in(s, 0x68, 0x69)) lfos[1]->active = 1;
        if (s == 0x62) randoms[0]->active = 1;
        if (s == 0x63) randoms[1]->active = 1;
        if (s == 0x6B) lags[0]->active = 1;
        if (s == 0x6D) lags[1]->active = 1;
        // The offset within the range is the array index: source 0x93 marks clocks[3]. Clocks can
        // be named only as sources here; there is no matching destination test.
        if (in(s, 0x90, 0x97)) clocks[s - 0x90]->active = 1;
        if (in(s, 0xA2, 0xA7)) processors[s - 0xA2]->active = 1;
        if (in(s, 0xD0, 0xD4)) funcGens[0]->active = 1;
        if (in(s, 0xD5, 0xD9)) funcGens[1]->active = 1;
        if (in(s, 0xDA, 0xDE)) funcGens[2]->active = 1;
        // A modulator that a cord drives counts as active even if no cord reads from it. Lags use
        // different ids on the two sides, 0x6B as a source and 0x6A as a destination for the first
        // one.
        const int d = c->destination;
        if (in(d, 0x50, 0x53) || d == 0x56) envelopes[1]->active = 1;
        if (in(d, 0x58, 0x5B) || d == 0x5E) envelopes[2]->active = 1;
        if (in(d, 0x60, 0x61)) lfos[0]->active = 1;
        if (in(d, 0x68, 0x69)) lfos[1]->active = 1;
        if (d == 0x6A) lags[0]->active = 1;
        if (d == 0x6C) lags[1]->active = 1;
        if (in(d, 0xA2, 0xA7)) processors[d - 0xA2]->active = 1;
    }
    // Collecting in a second pass keeps the owning list's order whatever the cord order, and adds
    // a modulator once even if several cords name it.
    for (int i = 0; i < modulators->Count(); ++i)
        if (modulators->At(i) && modulators->At(i)->active) activeModulators->Append(modulators->At(i));
}

// A null zone is refused too. On true the zone belongs to the list, and on false it stays with the
// caller. zoneCount is not touched here; Write refreshes it.
bool CTesselVoice::AddZone(CTesselSampleZone* zone) {
    if (!zone || zones->Count() >= kTesselMaxZonesPerVoice) return false;
    return zones->Append(zone);
}

bool CTesselVoice::UsesLoopSelect() const {
    if (oscillator.loopSelectJump) return true;
    // The cord's amount is not looked at, so a cord to this destination counts even at 0.
    for (int i = 0; i < cords->Count(); ++i)
        if (cords->At(i) && cords->At(i)->destination == 17) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Writing

void CTesselVoice::Write(CTesselStream& s) {
    // The count byte names exactly the zones the zone list writes: at most 255.
    zoneCount = static_cast<uint8_t>(zones->CountWritable());
    // This writer lives to the end of the function, so everything below nests inside the voice
    // chunk. The inner braces end each child writer before the next chunk starts.
    CTesselTagWriter voice(s, "K9V1");
    {
        CTesselTagWriter w(s, "Vhdr");
        TsWriteU32(s, 1);
        TsWriteU8(s, zoneCount);
        TsWriteU8(s, reserved5);
        TsWriteU8(s, classicResponse ? 1 : 0);
        TsWriteF32(s, rangeUp);
        TsWriteF32(s, rangeDown);
        TsWriteU8(s, 0);
    }
    {
        CTesselTagWriter w(s, "K9Vs");
        // Version 2 is what tells ReadBody that the wet/dry value follows the four outputs.
        TsWriteU32(s, 2);
        for (const Output& out : outputs) {
            TsWriteU8(s, out.sendByte);
            // Levels are stored as whole percent in a signed byte. A percent above 127 is stored
            // as 127, which ReadBody turns into 1.27; without the limits the cast would wrap to
            // another sign.
            const int32_t level = TsTruncPercent(out.level);
            TsWriteI8(s, static_cast<int8_t>(level < -128 ? -128 : (level > 127 ? 127 : level)));
        }
        const int32_t wd = TsTruncPercent(wetDry);
        TsWriteI16(s, static_cast<int16_t>(wd < -32768 ? -32768 : (wd > 32767 ? 32767 : wd)));
    }
    {
        CTesselTagWriter w(s, "K9MP");
        TsWriteU32(s, 1);
        TsWriteF32(s, static_cast<float>(lags[0]->GetRateTimesTen()));
        TsWriteF32(s, static_cast<float>(lags[1]->GetRateTimesTen()));
    }
    {
        // The three windows share one tag, so their order is all that tells them apart; ReadBody
        // takes them in the same order.
        CTesselTagWriter w(s, "LIST", "TWL ");
        keyWindow.Write(s);
        velocityWindow.Write(s);
        realtimeWindow.Write(s);
    }
    {
        CTesselTagWriter w(s, "LIST", "CCWL");
        for (const CTesselCCTrapWin& win : controllerWindows) win.Write(s);
    }
    oscillator.Write(s);
    amp.Write(s);
    filter.Write(s);
    {
        CTesselTagWriter w(s, "LIST", "QvL ");
        for (const CTesselEnvelope* e : envelopes) e->Write(s);
    }
    {
        CTesselTagWriter w(s, "LIST", "LFOL");
        for (const CTesselLFO* l : lfos) l->Write(s);
    }
    {
        CTesselTagWriter w(s, "LIST", "FuGL");
        for (const CTesselFuncGen* f : funcGens) f->Write(s);
    }
    {
        CTesselTagWriter w(s, "LIST", "CrdL");
        cords->WriteElements(s);
    }
    // No braces are needed here: as the later local, this writer is destroyed before the voice
    // writer, so the list ends inside the voice chunk.
    CTesselTagWriter w(s, "LIST", "K9ZL");
    zones->WriteElements(s);
}

// ---------------------------------------------------------------------------------------------
// Reading

CTesselVoice* CTesselVoice::ReadFrom(CTesselStream& s) {
    // The flag is dropped, so a caller that must tell a stored voice from a default one needs the
    // other overload.
    bool found = false;
    return ReadFrom(s, &found);
}

// Returns a new voice in both cases, and the caller owns it. When the tag does not match, the body
// is not read and the voice keeps its constructor defaults.
CTesselVoice* CTesselVoice::ReadFrom(CTesselStream& s, bool* found) {
    auto* voice = new CTesselVoice();
    CTesselTagReader r(s, "K9V1");
    *found = r.ok;
    if (r.ok) voice->ReadBody(s, r.end);
    return voice;
}

// Walks the child chunks by tag, so unknown ones are skipped and most orders are accepted. The
// exception is the zone list, which depends on zoneCount and so needs the header chunk before it.
void CTesselVoice::ReadBody(CTesselStream& s, int64_t end) {
    const int64_t start = s.Tell();
    TesselChunkHeader h;
    for (int64_t pos = start; pos < end; pos = h.next) {
        if (!TsReadChunkHeader(s, pos, end, &h)) break;
        TesselReadLimit limit(s, h.next);
        TesselTag listType;
        // Reading the list type consumes four bytes, so it is done only for a LIST with room for
        // them. Plain chunks reach their branch with the body unread.
        const bool isList = h.tag == TesselTag("LIST") && h.next - h.bodyStart >= 4 && TsReadTag(s, &listType);
        if (h.tag == TesselTag("Vhdr")) {
            TsReadU32(s);
            zoneCount = TsReadU8(s);
            reserved5 = TsReadU8(s);
            classicResponse = TsReadU8(s) != 0;
            rangeUp = TsReadF32(s);
            rangeDown = TsReadF32(s);
            TsReadU8(s);
        } else if (h.tag == TesselTag("K9Vs")) {
            const uint32_t version = TsReadU32(s);
            for (Output& out : outputs) {
                out.sendByte = TsReadU8(s);
                out.level = static_cast<float>(TsReadI8(s) / 100.0);
            }
            // Version 1 has no wet/dry field, so the value falls back to 1.
            wetDry = 1.0f;
            if (version >= 2) wetDry = static_cast<float>(TsReadI16(s) / 100.0);
        } else if (h.tag == TesselTag("K9MP")) {
            TsReadU32(s);
            lags[0]->SetRateTimesTen(TsReadF32(s));
            lags[1]->SetRateTimesTen(TsReadF32(s));
        } else if (h.tag == TesselTag("K9Oc")) {
            // The block's own Read opens the tag again, so the stream goes back to the chunk
            // header. Resetting the block first means a failed read leaves defaults rather than
            // older settings.
            s.Seek(pos);
            oscillator = CTesselOscillator();
            oscillator.Read(s);
        } else if (h.tag == TesselTag("K9Am")) {
            s.Seek(pos);
            amp = CTesselAmp();
            amp.Read(s);
        } else if (h.tag == TesselTag("K9Fl")) {
            s.Seek(pos);
            filter = CTesselFilter();
            filter.Read(s);
        } else if (isList && listType == TesselTag("TWL ")) {
            keyWindow.Read(s);
            velocityWindow.Read(s);
            realtimeWindow.Read(s);
        } else if (isList && listType == TesselTag("CCWL")) {
            for (CTesselCCTrapWin& win : controllerWindows) win.Read(s);
        } else if (isList && listType == TesselTag("QvL ")) {
            // The envelopes are overwritten in place, never replaced, because the modulators list
            // holds pointers to these same objects. The LFOs and function generators below follow
            // the same rule.
            for (int i = 0; i < 3; ++i) {
                *envelopes[i] = CTesselEnvelope(kTesselModAmpEnv + i);
                envelopes[i]->Read(s);
            }
        } else if (isList && listType == TesselTag("LFOL")) {
            for (int i = 0; i < 2; ++i) {
                *lfos[i] = CTesselLFO(kTesselModLfo1 + i);
                lfos[i]->Read(s);
            }
        } else if (isList && listType == TesselTag("FuGL")) {
            for (int i = 0; i < 3; ++i) {
                *funcGens[i] = CTesselFuncGen(kTesselModFuncGen1 + i);
                funcGens[i]->Read(s);
            }
        } else if (isList && listType == TesselTag("CrdL")) {
            // The new list is filled before the old one is deleted. It takes a fixed kCords
            // entries, the same number of slots the constructor makes.
            auto* list = new CTesselRoutingList();
            for (int i = 0; i < kCords; ++i) list->Append(static_cast<CTesselRouting*>(list->CreateFromStream(s)));
            delete cords;
            cords = list;
        } else if (isList && listType == TesselTag("K9ZL")) {
            auto* list = new CTesselSampleZoneList();
            // The count comes from the header chunk, or is the default 1 without one. A count of 0
            // gives an empty list.
            for (int i = 0; i < zoneCount; ++i) {
                auto* zone = new CTesselSampleZone();
                zone->Read(s);
                list->Append(zone);
            }
            delete zones;
            zones = list;
        }
    }
    // These steps wait until the loop is done because they need the final cords and zones,
    // whichever order the chunks came in.
    RebuildActiveModulators();
    ApplyZoneSoloRule();
    ApplySingleZoneWindowRule();
}

// Bit 1 of a zone's flags means it is silenced by another zone's solo. The first pass clears it
// and looks for a solo; the second sets it on the rest. With three zones and the second solo, the
// first and third get the bit. Other flag bits are left alone.
void CTesselVoice::ApplyZoneSoloRule() {
    bool anySolo = false;
    for (int i = 0; i < zones->Count(); ++i) {
        if (CTesselSampleZone* z = zones->At(i)) {
            z->flags &= ~2;
            anySolo = anySolo || z->solo;
        }
    }
    if (!anySolo) return;
    for (int i = 0; i < zones->Count(); ++i)
        if (CTesselSampleZone* z = zones->At(i); z && !z->solo) z->flags |= 2;
}

void CTesselVoice::ApplySingleZoneWindowRule() {
    // Applies to exactly one existing zone; with none or several, the zone windows keep their own
    // meaning.
    if (zones->Count() != 1 || !zones->At(0)) return;
    CTesselSampleZone* z = zones->At(0);
    auto move = [](CTesselTrapWin& zoneWin, CTesselTrapWin& voiceWin) {
        // A full-range zone window restricts nothing, so the voice's window is left as it was.
        if (zoneWin.IsFullRange()) return;
        voiceWin.SetLow(zoneWin.low);
        voiceWin.SetLowFade(zoneWin.lowFade);
        voiceWin.SetHighFade(zoneWin.highFade);
        voiceWin.SetHigh(zoneWin.high);
        zoneWin = CTesselTrapWin();
    };
    move(z->keyWindow, keyWindow);
    move(z->velocityWindow, velocityWindow);
}

// ---------------------------------------------------------------------------------------------

CTesselObject* CTesselVoiceList::CreateCopy(const CTesselObject& element) {
    // The cast is unchecked, so the element must really be a CTesselVoice.
    return new CTesselVoice(static_cast<const CTesselVoice&>(element));
}

// Empty slots are skipped without a placeholder, so later voices move up in the written sequence.
void CTesselVoiceList::WriteElements(CTesselStream& stream) {
    for (int i = 0; i < Count(); ++i)
        if (At(i)) At(i)->Write(stream);
}
