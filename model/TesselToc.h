#pragma once
// Table-of-contents entries: one object of a bank file named without loading it (its chunk tag,
// where its chunk lies, its index and its name). Lists of entries are a bank's table of contents,
// the browser's view of a bank file, and selections (the objects a load, merge or selection save
// touches), whose tags may be the group keys "PRST", "SMPL" and "MMAP".
//
// User-interface thread.

#include <cstdint>

#include "model/TesselChunk.h"
#include "model/TesselConfig.h"
#include "model/TesselList.h"

inline constexpr TesselTag kTesselGroupPresets("PRST");
inline constexpr TesselTag kTesselGroupSamples("SMPL");
inline constexpr TesselTag kTesselGroupMultiSetups("MMAP");
inline constexpr int kTesselTocEntryBytes = 78;        // "TOC2"
inline constexpr int kTesselLegacyTocEntryBytes = 32;  // "TOC1"
inline constexpr int kTesselLegacyNameChars = 18;

class CTesselTocEntry : public CTesselObject {
public:
    CTesselTocEntry() = default;
    CTesselTocEntry(const CTesselTocEntry&) = default;
    CTesselTocEntry& operator=(const CTesselTocEntry&) = default;
    // A native record: the 64-byte name as stored (little-endian UTF-16).
    CTesselTocEntry(TesselTag tag, uint32_t size, uint32_t offset, int16_t index, const char16_t* name);
    // A legacy record: the ASCII name is widened up to its first zero byte or 18 characters.
    static CTesselTocEntry* FromLegacy(TesselTag tag, uint32_t size, uint32_t offset, int16_t index,
                                       const char* name);

    // Clears the name and copies min(length, 32) characters.
    void SetName(int length, const char16_t* text);

    TesselTag tag;
    uint32_t size = 0;
    uint32_t offset = 0;
    int16_t index = 0;
    char16_t name[kTesselNameChars] = {};
    int16_t targetIndex = -1;
};

class CTesselTocEntryList : public CTesselTypedList<CTesselTocEntry> {
public:
    CTesselTocEntryList() = default;
    // Every entry copied.
    CTesselTocEntryList(const CTesselTocEntryList& other);
    CTesselTocEntryList& operator=(const CTesselTocEntryList&) = delete;

    // Reads one 78-byte native entry in the stream's byte order.
    CTesselObject* CreateFromStream(CTesselStream& stream) override;
    CTesselObject* CreateCopy(const CTesselObject& element) override;

    void AppendEntry(TesselTag tag, uint32_t size, uint32_t offset, int16_t index, const char16_t* name);
    void AppendLegacyEntry(TesselTag tag, uint32_t size, uint32_t offset, int16_t index, const char* name);

    int CountOfKind(TesselTag kind) const;
    // The n-th entry (from 0) of that kind, or null.
    CTesselTocEntry* NthOfKind(int n, TesselTag kind) const;
    CTesselTocEntry* FindEntryOfKind(TesselTag kind, int index) const;
    // The first entry with that index that selects a chunk with that tag (see IsOfKind; preset
    // and sample tags also match each other within their group).
    CTesselTocEntry* FindMatchingEntry(TesselTag chunkTag, int index) const;

    bool isBank = false;
};

bool TsIsPresetTag(TesselTag tag);
bool TsIsSampleTag(TesselTag tag);
bool TsIsMultiSetupTag(TesselTag tag);
// The tag equals the kind, or the kind is a group key and the tag belongs to its group.
bool TsIsOfKind(TesselTag tag, TesselTag kind);
