#pragma once
// Coefficient tables of the filter types: words in the voice filter's coefficient-word format,
// indexed [rate class][corner frame][word] for one section, [rate class][section][frame][word]
// for the longer tables.
//
// Thread: read-only data.

#include <cstdint>

using TesselOneSectionTable = uint16_t[4][4][5];
using TesselTwoSectionTable = uint16_t[4][2][4][5];
using TesselThreeSectionTable = uint16_t[4][3][4][5];
using TesselSixSectionTable = uint16_t[4][6][4][5];

// Printed with the types.
extern const TesselOneSectionTable kLowPass;
extern const TesselOneSectionTable kHighPass;
extern const TesselOneSectionTable kBandPass;
extern const TesselOneSectionTable kContraryBandPass;
extern const TesselOneSectionTable kSweptEq1;
extern const TesselOneSectionTable kSweptEq2;
extern const TesselOneSectionTable kSweptEq3;
extern const uint16_t kMorphLowPassRows[16][6];
extern const uint16_t kMorphLowPassXRows[16][3];

// Made by the filter designer (tools/filter-designer), which writes TesselFilterDesigned.cpp.
extern const TesselTwoSectionTable kPhaser1;
extern const TesselTwoSectionTable kPhaser2;
extern const TesselTwoSectionTable kPhaser3;
extern const TesselThreeSectionTable kFlanger;
extern const TesselThreeSectionTable kVocal1;
extern const TesselThreeSectionTable kVocal2;
extern const TesselSixSectionTable kQm7[33];
