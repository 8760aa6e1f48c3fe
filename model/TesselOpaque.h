#pragma once
// Opaque legacy chunk records (objects of legacy banks that this system does not model: the
// kinds "K8s1", "RFp0", "RPIW", "RFs0", "K8Ma"), and sample links: samples a native bank takes
// from an installed content set, collected while a bank is read and loaded once the walk is over.
//
// User-interface thread.

#include <cstdint>
#include <vector>

#include "model/TesselList.h"

class CTesselChunk : public CTesselObject {
public:
    char name[18] = {};
    int32_t size = 0;
    std::vector<uint8_t> body;  // the body to write back into a legacy bank
    int32_t hasBody = 0;
};

class CTesselChunkList : public CTesselTypedList<CTesselChunk> {
public:
    // Both make a new empty record.
    CTesselObject* CreateFromStream(CTesselStream&) override { return new CTesselChunk(); }
    CTesselObject* CreateCopy(const CTesselObject&) override { return new CTesselChunk(); }
};

// A record with the first min(length, 18) bytes of the name and no body at index, replacing (and
// deleting) a record already there; the list is padded with empty slots.
void TsSetOpaqueRecord(CTesselChunkList& list, int index, const char* name, int nameLength);
int TsCountWithBody(const CTesselChunkList& list);

class CTesselSampleLink : public CTesselObject {
public:
    uint8_t contentId[16] = {};
    int32_t poolNumber = 0;   // the sample's number inside the content set
    int32_t sampleIndex = 0;  // the bank's sample slot it goes to
};

// The links of one content id, at the position of their pool file number.
class CTesselSampleLinkList : public CTesselTypedList<CTesselSampleLink> {
public:
    uint8_t contentId[16] = {};
};

// One link list per content id, in the order the ids were first met.
class CTsSampleLinkStreamList : public CTesselTypedList<CTesselSampleLinkList> {
public:
    // Keeps the first link of a content id and pool number; false when the number cannot be a
    // list position.
    bool AddLink(const uint8_t contentId[16], int32_t poolNumber, int32_t sampleIndex);
    CTesselSampleLinkList* FindLinkList(const uint8_t contentId[16]) const;
};

// The largest pool number of a content set a link may name (links stand at that list position).
inline constexpr int32_t kTesselMaxLinkNumber = 0xFFFF;
