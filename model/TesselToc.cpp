/*
 * Builds table-of-contents entries from native, legacy or streamed records and searches lists of
 * them by tag and index. The stream reader and the append methods put a heap-allocated entry into
 * a list, and the searches hand back pointers to the entries themselves, not copies. Tag
 * comparison rests on the preset, sample and multi-setup predicates, which let one group key stand
 * for several concrete tags.
 */
#include "model/TesselToc.h"

#include <algorithm>

#include "model/TesselStream.h"

// A non-null name must have kTesselNameChars readable characters, since the copy doesn't stop at a
// zero; null leaves the name all zeros.
CTesselTocEntry::CTesselTocEntry(TesselTag t, uint32_t s, uint32_t o, int16_t i, const char16_t* n)
    : tag(t), size(s), offset(o), index(i) {
    if (n) std::copy(n, n + kTesselNameChars, name);
}

CTesselTocEntry* CTesselTocEntry::FromLegacy(TesselTag tag, uint32_t size, uint32_t offset, int16_t index,
                                             const char* text) {
    auto* e = new CTesselTocEntry(tag, size, offset, index, nullptr);
    // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (int i = 0; text && i < kTesselLegacyNameChars && text[i]; ++i)
        e->name[i] = static_cast<unsigned char>(text[i]);
    return e;
}

// Clearing first removes the tail of a longer old name, so text must not point into this name. A
// name of full length has no terminating zero.
void CTesselTocEntry::SetName(int length, const char16_t* text) {
    std::fill(name, name + kTesselNameChars, u'\0');
    const int n = std::min(length, kTesselNameChars);
    for (int i = 0; text && i < n; ++i) name[i] = text[i];
}

bool TsIsPresetTag(TesselTag t) { return t == TesselTag("K8P1") || t == TesselTag("K9P1"); }

bool TsIsSampleTag(TesselTag t) {
    return t == TesselTag("K7S1") || t == TesselTag("K9S1") || t == TesselTag("K9SL") || t == TesselTag("KVSL");
}

bool TsIsMultiSetupTag(TesselTag t) { return t == TesselTag("QMS1") || t == TesselTag("QMS0") || t == TesselTag("K8Ma"); }

bool TsIsOfKind(TesselTag tag, TesselTag kind) {
    if (tag == kind) return true;
    if (kind == kTesselGroupPresets) return TsIsPresetTag(tag);
    if (kind == kTesselGroupSamples) return TsIsSampleTag(tag);
    if (kind == kTesselGroupMultiSetups) return TsIsMultiSetupTag(tag);
    return false;
}

CTesselTocEntryList::CTesselTocEntryList(const CTesselTocEntryList& other) : CTesselTypedList() {
    other.CopyInto(*this);
    isBank = other.isBank;
}

CTesselObject* CTesselTocEntryList::CreateFromStream(CTesselStream& s) {
    // The read order is the record layout: 4 + 4 + 4 + 2 + 64 = 78 bytes. targetIndex isn't in the
    // record and stays -1.
    auto* e = new CTesselTocEntry();
    TsReadTag(s, &e->tag);
    e->size = TsReadU32(s);
    e->offset = TsReadU32(s);
    e->index = TsReadI16(s);
    TsReadWideField(s, e->name, kTesselNameChars);
    return e;
}

CTesselObject* CTesselTocEntryList::CreateCopy(const CTesselObject& element) {
    return new CTesselTocEntry(static_cast<const CTesselTocEntry&>(element));
}

void CTesselTocEntryList::AppendEntry(TesselTag tag, uint32_t size, uint32_t offset, int16_t index,
                                      const char16_t* name) {
    Append(new CTesselTocEntry(tag, size, offset, index, name));
}

void CTesselTocEntryList::AppendLegacyEntry(TesselTag tag, uint32_t size, uint32_t offset, int16_t index,
                                            const char* name) {
    Append(CTesselTocEntry::FromLegacy(tag, size, offset, index, name));
}

int CTesselTocEntryList::CountOfKind(TesselTag kind) const {
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        if (At(i) && TsIsOfKind(At(i)->tag, kind)) ++n;
    return n;
}

CTesselTocEntry* CTesselTocEntryList::NthOfKind(int n, TesselTag kind) const {
    // Starting at -1 makes the first match number 0. With tags K8P1, K7S1, K9P1 and n = 1 for
    // presets, the sample isn't counted and K9P1 is returned.
    int seen = -1;
    for (int i = 0; i < Count(); ++i) {
        if (At(i) && TsIsOfKind(At(i)->tag, kind) && ++seen == n) return At(i);
    }
    return nullptr;
}

CTesselTocEntry* CTesselTocEntryList::FindEntryOfKind(TesselTag kind, int index) const {
    for (int i = 0; i < Count(); ++i)
        if (At(i) && At(i)->index == index && TsIsOfKind(At(i)->tag, kind)) return At(i);
    return nullptr;
}

// Here the group key may be in the entry and the concrete tag in the argument, the reverse of
// FindEntryOfKind. An entry K8P1 with index 5 also matches chunk K9P1 with index 5.
CTesselTocEntry* CTesselTocEntryList::FindMatchingEntry(TesselTag chunkTag, int index) const {
    for (int i = 0; i < Count(); ++i) {
        CTesselTocEntry* e = At(i);
        if (!e || e->index != index) continue;
        const TesselTag t = e->tag;
        if (t == chunkTag || (t == kTesselGroupPresets && TsIsPresetTag(chunkTag)) ||
            (t == kTesselGroupSamples && TsIsSampleTag(chunkTag)) || (TsIsPresetTag(t) && TsIsPresetTag(chunkTag)) ||
            (TsIsSampleTag(t) && TsIsSampleTag(chunkTag)))
            return e;
    }
    return nullptr;
}
