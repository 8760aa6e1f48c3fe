// Conversion tables of the stored modulator settings: the model holds positions 0..1 in these
// tables and files hold their values (seconds or hertz). The real-time tables are built from the
// same generated data (model/TesselTableData.h).
#include "model/TesselModelTables.h"

#include <cmath>

// Entries 128..255 continue the curve: 163.6 s x 2^((i - 127) / 12).
static double EnvelopeEntry(int i) {
    return i < 128 ? tessel_table_data::kEnvelopeTimes[i] : 163.6 * std::pow(2.0, (i - 127) / 12.0);
}

const double* TsEnvelopeSecondsTable() {
    static const struct Table {
        double v[256];
        Table() {
            for (int i = 0; i < 256; ++i) v[i] = EnvelopeEntry(i);
        }
    } table;
    return table.v;
}

#include "model/TesselValue.h"

double TsDelayValue(double p) { return TsTableValue(kTesselModDelayEntries, kTesselModDelaySeconds, p); }
double TsDelayPosition(double v) { return TsTableUnit(kTesselModDelayEntries, kTesselModDelaySeconds, v); }
double TsLfoRateValue(double p) { return TsTableValue(kTesselLfoRateEntries, kTesselLfoRateHz, p); }
double TsLfoRatePosition(double v) { return TsTableUnit(kTesselLfoRateEntries, kTesselLfoRateHz, v); }
double TsGlideValue(double p) { return TsTableValue(kTesselGlideEntries, kTesselGlideSeconds, p); }
double TsGlidePosition(double v) { return TsTableUnit(kTesselGlideEntries, kTesselGlideSeconds, v); }
double TsEnvelopeValue(double p) { return TsTableValue(kTesselEnvelopeEntries, TsEnvelopeSecondsTable(), p); }
double TsEnvelopePosition(double v) { return TsTableUnit(kTesselEnvelopeEntries, TsEnvelopeSecondsTable(), v); }
