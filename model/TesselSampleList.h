#pragma once
// The bank's sample list. Sample numbers start at 1: slot 0 is never handed out as a free number,
// and sample zones name their sample by its slot.

#include "model/TesselList.h"
#include "model/TesselSample.h"

class CTesselSampleList : public CTesselTypedList<CTesselSample> {
public:
    int FirstFreeIndex() const override { return FindFreeSlot(1); }
    // The first sample that CTesselSample::IsSameAs finds equal to `sample`, or null.
    CTesselSample* FindMatchingSample(const CTesselSample& sample) const {
        for (int i = 0; i < Count(); ++i)
            if (At(i) && At(i)->IsSameAs(sample)) return At(i);
        return nullptr;
    }
};
