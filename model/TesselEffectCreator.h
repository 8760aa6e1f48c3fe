#pragma once
// The process-wide creator of effect data objects, as the data model sees it: the effect plug-in
// manager publishes one when it has scanned the installed effect libraries. The data model uses it
// to make and copy effect settings by type identity; without one, effect slots stay empty.

#include <cstdint>
#include <string>

#include "effects/include/TsFx.h"

class UTsEffectCreator {
public:
    UTsEffectCreator() = default;
    // Clears the process-wide pointer when it names this creator.
    virtual ~UTsEffectCreator();
    UTsEffectCreator(const UTsEffectCreator&) = delete;
    UTsEffectCreator& operator=(const UTsEffectCreator&) = delete;

    // A new data object of the effect at list index; null when out of range.
    virtual TsFxData* NewData(int index) = 0;
    // A new data object of the first installed effect with that identity; null when none.
    virtual TsFxData* NewDataByGuid(const TsFxGuid& guid) = 0;
    // Index of the effect whose type id (as a float) equals typeId; -1 when none.
    virtual int IndexOfTypeId(float typeId) = 0;
    virtual int IndexOfGuid(const TsFxGuid& guid) = 0;
    virtual int Count() = 0;
    virtual void Name(int index, std::u16string& name) = 0;
    virtual TsFxGuid Guid(int index) = 0;
    // The float whose bits are the CRC-32 of the 16 identity bytes.
    virtual float TypeIdOfGuid(const TsFxGuid& guid) = 0;
};

// The current creator, or null.
extern UTsEffectCreator* gTsEffectCreator;

// CRC-32 (IEEE 802.3, reflected) of the identity's 16 bytes in memory order, as a float.
float TsEffectTypeIdOfGuid(const TsFxGuid& guid);
