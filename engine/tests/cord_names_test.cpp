// Display names of cord sources and destinations: spot values across the four tables, their ends,
// and ids without a name.
#include <gtest/gtest.h>

#include <string>

#include "engine/TesselCordNames.h"

namespace {

TEST(CordNames, SpotValuesAndIdsWithoutNames) {
  struct Case {
    // Holding the lookup as a function pointer lets one loop cover all four tables. The id is
    // signed so that a row can ask for -1.
    const char16_t* (*table)(int);
    int id;
    std::u16string name;
  };
  // Rows pair a table's last name with the id just past it: 222 and 223, 203 and 204, 159 and 160.
  // Ids 5, 10 and 8 are gaps inside their tables. The cord amounts run without a break, so id 168
  // is cord 01 and 203 is cord 36 (203 - 168 + 1).
  const Case cases[] = {
      {&TesselCordNames::VoiceSource, 0, u"Off"},
      {&TesselCordNames::VoiceSource, 9, u"Key ~"},
      {&TesselCordNames::VoiceSource, 37, u"MIDI H"},
      {&TesselCordNames::VoiceSource, 47, u"MIDI P"},
      {&TesselCordNames::VoiceSource, 144, u"Clk 2X Whole Note"},
      {&TesselCordNames::VoiceSource, 151, u"Clk 8X Whole Note"},
      {&TesselCordNames::VoiceSource, 222, u"Func Gen 3 Gate"},
      {&TesselCordNames::VoiceSource, 5, u""},
      {&TesselCordNames::VoiceSource, 223, u""},
      {&TesselCordNames::VoiceSource, -1, u""},
      {&TesselCordNames::VoiceDestination, 51, u"'Chorus Initial ITD"},
      {&TesselCordNames::VoiceDestination, 86, u"Filter Env Trigger"},
      {&TesselCordNames::VoiceDestination, 125, u"Func Gen 3 Direction"},
      {&TesselCordNames::VoiceDestination, 168, u"Cord 01 Amt"},
      {&TesselCordNames::VoiceDestination, 203, u"Cord 36 Amt"},
      {&TesselCordNames::VoiceDestination, 10, u""},
      {&TesselCordNames::VoiceDestination, 204, u""},
      {&TesselCordNames::PresetSource, 26, u"MIDI Volume"},
      {&TesselCordNames::PresetSource, 129, u"Chan. Ramp"},
      {&TesselCordNames::PresetSource, 8, u""},
      {&TesselCordNames::PresetDestination, 134, u"Chan. Lag 2 Amt"},
      {&TesselCordNames::PresetDestination, 159, u"FX B Mod 4 (unused)"},
      {&TesselCordNames::PresetDestination, 160, u""},
  };
  // Building the string needs a non-null pointer, so an id without a name must give an empty
  // string.
  for (const Case& c : cases) EXPECT_EQ(std::u16string(c.table(c.id)), c.name) << c.id;
}

}  // namespace
