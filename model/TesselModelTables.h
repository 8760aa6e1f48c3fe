#pragma once
// Conversion tables of the stored modulator settings (seconds, hertz). Position p of an N-entry
// table reads entry p x (N - 1) with linear interpolation (TsTableValue); the inverse is
// TsTableUnit.

#include "model/TesselTableData.h"

inline constexpr int kTesselModDelayEntries = 128;
inline constexpr int kTesselLfoRateEntries = 128;     // also the function generator rates
inline constexpr int kTesselGlideEntries = 128;
inline constexpr int kTesselEnvelopeEntries = 256;

inline constexpr const double (&kTesselModDelaySeconds)[kTesselModDelayEntries] = tessel_table_data::kModDelayTimes;
inline constexpr const double (&kTesselLfoRateHz)[kTesselLfoRateEntries] = tessel_table_data::kLfoRates;
inline constexpr const double (&kTesselGlideSeconds)[kTesselGlideEntries] = tessel_table_data::kGlideTimes;

// 256 entries: 0 .. 163.6 s at entry 127, rising steeply above.
const double* TsEnvelopeSecondsTable();

// Stored value at a position, and the position of a stored value.
double TsDelayValue(double position);
double TsDelayPosition(double seconds);
double TsLfoRateValue(double position);
double TsLfoRatePosition(double hertz);
double TsGlideValue(double position);
double TsGlidePosition(double seconds);
double TsEnvelopeValue(double position);
double TsEnvelopePosition(double seconds);
