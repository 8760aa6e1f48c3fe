/*
 * Fills opaque records and collects sample links in two levels: a list per content id, and in it
 * each link at its pool number.
 */
#include "model/TesselOpaque.h"

#include <algorithm>
#include <cstring>

void TsSetOpaqueRecord(CTesselChunkList& list, int index, const char* name, int nameLength) {
    if (index < 0) return;
    auto* record = new CTesselChunk();
    // Eighteen characters fill the field with no terminator, so readers must stop at its size.
    const int n = std::min(std::max(nameLength, 0), 18);
    for (int i = 0; name && i < n; ++i) record->name[i] = name[i];
    list.SetAt(index, record);
}

int TsCountWithBody(const CTesselChunkList& list) {
    int n = 0;
    for (int i = 0; i < list.Count(); ++i)
        if (list.At(i) && list.At(i)->hasBody) ++n;
    return n;
}

CTesselSampleLinkList* CTsSampleLinkStreamList::FindLinkList(const uint8_t contentId[16]) const {
    for (int i = 0; i < Count(); ++i)
        if (At(i) && std::memcmp(At(i)->contentId, contentId, 16) == 0) return At(i);
    return nullptr;
}

bool CTsSampleLinkStreamList::AddLink(const uint8_t contentId[16], int32_t poolNumber, int32_t sampleIndex) {
    // Checked before a list is made, so a refused number leaves nothing behind; it also bounds the
    // padding SetAt adds.
    if (poolNumber < 0 || poolNumber > kTesselMaxLinkNumber) return false;
    CTesselSampleLinkList* list = FindLinkList(contentId);
    if (!list) {
        list = new CTesselSampleLinkList();
        std::memcpy(list->contentId, contentId, 16);
        Append(list);
    }
    // A duplicate counts as success, and its sampleIndex is dropped.
    if (poolNumber < list->Count() && list->At(poolNumber)) return true;
    auto* link = new CTesselSampleLink();
    std::memcpy(link->contentId, contentId, 16);
    link->poolNumber = poolNumber;
    link->sampleIndex = sampleIndex;
    list->SetAt(poolNumber, link);
    return true;
}
