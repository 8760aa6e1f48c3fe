// CTesselPreset::AccessParameter: preset settings read and written by parameter id, for the
// hub's parameter commands and the parameter templates. The engine is told separately which id
// changed (CTesselExecution::OnParameterChanged) and re-reads the field.

#include <cmath>

#include "model/TesselModelTables.h"
#include "model/TesselPreset.h"

namespace {

// Each effect slot owns a run of ids around its block number: block - 1 is the creator index,
// block the type id, and block + 1 to block + 25 the plug-in parameters. Slot 0 thus covers 900 to
// 926 and slot 1 covers 4996 to 5022.
constexpr int32_t kEffectBlock[CTesselPreset::kEffectSlots] = {901, 4997};
constexpr int32_t kEffectParams = 25;  // wet/dry and parameters 1..24

// Narrows to a signed byte before the caller clamps, so large values wrap first: 200 becomes -56,
// which the transpose case then raises to -24.
int8_t LowByte(const TesselValue& v) { return static_cast<int8_t>(v.AsLong() & 0xFF); }

// Controller number 0..15 of an initial-controller id, or -1.
int InitialControllerOf(int32_t id) {
    // The sixteen controllers sit in two separate id runs: 2 to 5 give controllers 0 to 3, and 513
    // to 524 give 4 to 15.
    if (id >= 2 && id <= 5) return id - 2;
    if (id >= 513 && id <= 524) return id - 509;
    return -1;
}

}  // namespace

// Id ranges are tested first and single ids go to the switch last. True means that the id names a
// held setting, not that a write was accepted: a refused tempo or window bound also returns true.
bool CTesselPreset::AccessParameter(int mode, int32_t id, TesselValue& value) {
    if (mode != 0 && mode != 1) return false;
    const bool read = mode == 0;

    // Effect slots: the index (900, 4996), the type id (901, 4997) and the parameters.
    for (int slot = 0; slot < kEffectSlots; ++slot) {
        const int32_t block = kEffectBlock[slot];
        if (id == block - 1) {
            if (read) value = TesselValue::Long(GetEffectIndex(slot));
            else SetEffectByIndex(slot, value.AsLong());
            return true;
        }
        if (id == block) {
            if (read) value = TesselValue::Float(GetEffectTypeId(slot));
            else SetEffectByTypeId(slot, value.AsFloat());
            return true;
        }
        if (id > block && id <= block + kEffectParams) {
            if (!effects[slot]) return false;  // an empty slot: the value stays as it was
            // The plug-in counts its parameters from 0, so 902 and 4998 both reach parameter 0,
            // and 926 reaches 24.
            effects[slot]->AccessParameter(mode, id - block - 1, value);
            return true;
        }
    }

    if (const int c = InitialControllerOf(id); c >= 0) {
        if (read) {
            value = TesselValue::Long(initialControllers[c]);
        } else {
            const int8_t b = LowByte(value);
            initialControllers[c] = b < -1 ? -1 : b;  // a signed byte is at most 127
        }
        return true;
    }

    if (id >= 688 && id <= 735) {
        // Every cord takes three consecutive ids: source, destination, amount. Id 694 gives (694 -
        // 688) / 3 = cord 2 with remainder 0, its source; 735 is the amount of cord 15.
        const int cord = (id - 688) / 3;
        CTesselRouting* r = cord < cords->Count() ? cords->At(cord) : nullptr;
        if (!r) {
            if (read) value = TesselValue::Long(0);
            return false;
        }
        switch ((id - 688) % 3) {
            case 0:
                // A new source or destination is stored before the active modulators are rebuilt,
                // so the rebuild sees it. A new amount changes no connection and needs no rebuild.
                if (read) value = TesselValue::Long(r->source);
                else r->source = static_cast<uint8_t>(value.AsLong() & 0xFF), RebuildActiveModulators();
                break;
            case 1:
                if (read) value = TesselValue::Long(r->destination);
                else r->destination = static_cast<uint8_t>(value.AsLong() & 0xFF), RebuildActiveModulators();
                break;
            default:
                if (read) value = TesselValue::Float(static_cast<float>(r->GetAmountPercent()));
                else r->SetAmountPercent(value.AsFloat());
                break;
        }
        return true;
    }

    switch (id) {
        case 0:
            if (read) {
                value = TesselValue::Long(transpose);
            } else {
                const int8_t t = LowByte(value);
                transpose = static_cast<int8_t>(t < -24 ? -24 : (t > 24 ? 24 : t));
            }
            return true;
        case 1:
            // The field is a linear factor and the parameter is in decibels: 1.0 reads as 0 and
            // 0.5 as about -6.02. A volume of 0 reads as minus infinity.
            if (read) value = TesselValue::Float(static_cast<float>(20.0 * std::log10(static_cast<double>(volume))));
            else volume = static_cast<float>(std::pow(10.0, static_cast<double>(value.AsFloat()) / 20.0));
            return true;
        case 668:
            if (read) value = TesselValue::Long(tuning);
            else tuning = static_cast<uint8_t>(value.AsLong() & 0xFF);
            return true;
        case 684:
        case 685:
            if (read) value = TesselValue::Float(static_cast<float>(lag[id - 684]->GetRateTimesTen()));
            else lag[id - 684]->SetRateTimesTen(value.AsFloat());
            return true;
        case 686:
        case 687:
            if (read) value = TesselValue::Float(static_cast<float>(TsEnvelopeValue(ramp[id - 686]->rate)));
            else ramp[id - 686]->rate = static_cast<float>(TsEnvelopePosition(value.AsFloat()));
            return true;
        case 750:
            if (read) {
                value = TesselValue::Float(initialTempo);
            } else {
                const float t = value.AsFloat();
                // A NaN fails every comparison below and would be stored as the tempo, so it is
                // dropped here.
                if (std::isnan(t)) return true;
                // Zero is kept as a value of its own; everything else is held to 20 to 240, so 5
                // becomes 20 and 300 becomes 240.
                initialTempo = t == 0.0f ? 0.0f : (t < 20.0f ? 20.0f : (t > 240.0f ? 240.0f : t));
            }
            return true;
        case 751:
            if (read) value = TesselValue::Long(lockTempo ? 1 : 0);
            else lockTempo = value.AsLong() != 0;
            return true;
        case 780:
            if (read) value = TesselValue::Long(keyCcWinOn ? 1 : 0);
            else keyCcWinOn = value.AsLong() != 0;
            return true;
        case 781:
        case 782: {
            if (read) {
                value = TesselValue::Long(id == 781 ? keyCcWinLow : keyCcWinHigh);
                return true;
            }
            const int32_t v = value.AsLong();
            if (v < -1 || v > 127) return true;
            if (id == 781) {
                keyCcWinLow = static_cast<int16_t>(v);
                // Keeps low at or below high, and both at -1 when the window is cleared. With a
                // window of 40 to 60, writing low 70 gives 70 to 70, and writing low -1 gives -1
                // for both.
                if (v == -1 || v > keyCcWinHigh) keyCcWinHigh = static_cast<int16_t>(v);
            } else {
                keyCcWinHigh = static_cast<int16_t>(v);
                // The mirror case: a high written while low is still -1 sets both bounds to it,
                // and a high below low pulls low down.
                if (keyCcWinLow == -1 || v < keyCcWinLow) keyCcWinLow = static_cast<int16_t>(v);
            }
            // Runs after both bounds are final, because one write may have moved the two of them.
            UpdateKeyCcWinScale();
            return true;
        }
        case 896: case 897: case 898: case 899:
            // Stored as a fraction and exchanged as whole percent; the byte is signed, so -50 is
            // stored as -0.5.
            if (read) value = TesselValue::Long(TsTruncPercent(percents[id - 896]));
            else percents[id - 896] = static_cast<float>(LowByte(value)) / 100.0f;
            return true;
        case 82:
        case 878:
            return false;  // template and change-notice ids without a field
        default:
            if (read) value = TesselValue::Long(0);
            return false;
    }
}
