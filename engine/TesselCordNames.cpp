// Thread: any (see TesselCordNames.h).
#include "engine/TesselCordNames.h"

namespace {

// Turns a cord source or destination id into its display text by searching constant tables. Voice
// sources, voice destinations and preset destinations each have a table and an id limit, and one
// binary search, Find, serves all three. Preset sources have no names of their own: a list of id
// ranges decides which ids count, and the voice source lookup then supplies the text. An id has
// meaning only together with its kind, as 109 is Lag 2 among the voice sources but Lag 1 Rate
// among the voice destinations. The result points to a string literal, so it is not null and must
// not be freed.
struct Entry {
  // Must rise from entry to entry within a table, since the search halves the table by this value;
  // an entry out of order can become unreachable. Gaps are allowed.
  int id;
  const char16_t* name;
};

// The names as the editor shows them, in id order; table sizes as the binder tables'.
constexpr Entry kVoiceSources[] = {
    {0, u"Off"},
    {4, u"Xfade Random"},
    {8, u"Key +"},
    {9, u"Key ~"},
    {10, u"Velocity +"},
    {11, u"Velocity ~"},
    {12, u"Velocity <"},
    {13, u"Release Vel"},
    {14, u"Gate"},
    {16, u"Pitch Wheel"},
    {17, u"Mod Wheel"},
    {18, u"Pressure"},
    {19, u"Pedal"},
    {20, u"MIDI A"},
    {21, u"MIDI B"},
    {22, u"Footswitch 1"},
    {23, u"Footswitch 2"},
    {24, u"F'switch 1 FF"},
    {25, u"F'switch 2 FF"},
    {26, u"MIDI Volume"},
    {27, u"MIDI Pan"},
    {28, u"Expression"},
    {32, u"MIDI C"},
    {33, u"MIDI D"},
    {34, u"MIDI E"},
    {35, u"MIDI F"},
    {36, u"MIDI G"},
    {37, u"MIDI H"},
    {38, u"T'switch"},
    {39, u"T'switch FF"},
    {40, u"MIDI I"},
    {41, u"MIDI J"},
    {42, u"MIDI K"},
    {43, u"MIDI L"},
    {44, u"MIDI M"},
    {45, u"MIDI N"},
    {46, u"MIDI O"},
    {47, u"MIDI P"},
    {48, u"Key Glide"},
    {49, u"Key CC Win"},
    {72, u"Amp Env +"},
    {73, u"Amp Env ~"},
    {74, u"Amp Env <"},
    {80, u"Filter Env +"},
    {81, u"Filter Env ~"},
    {82, u"Filter Env <"},
    {88, u"Aux Env +"},
    {89, u"Aux Env ~"},
    {90, u"Aux Env <"},
    {96, u"LFO 1 ~"},
    {97, u"LFO 1 +"},
    {98, u"White Noise"},
    {99, u"Pink Noise"},
    {100, u"Key Random 1"},
    {101, u"Key Random 2"},
    {104, u"LFO 2 ~"},
    {105, u"LFO 2 +"},
    {106, u"Lag 1 In"},
    {107, u"Lag 1"},
    {108, u"Lag 2 In"},
    {109, u"Lag 2"},
    {128, u"Chan. Lag 1"},
    {129, u"Chan. Ramp"},
    {130, u"Chan. Lag 2"},
    {131, u"Poly Key Timer"},
    {144, u"Clk 2X Whole Note"},
    {145, u"Clk Whole Note"},
    {146, u"Clk Half Note"},
    {147, u"Clk Quarter Note"},
    {148, u"Clk 8th Note"},
    {149, u"Clk 16th Note"},
    {150, u"Clk 4X Whole Note"},
    {151, u"Clk 8X Whole Note"},
    {160, u"DC Offset"},
    {161, u"Summing Amp"},
    {162, u"Switch"},
    {163, u"Absolute Value"},
    {164, u"Diode"},
    {165, u"Flip-flop"},
    {166, u"Quantizer"},
    {167, u"Gain 4X"},
    {208, u"Func Gen 1 +"},
    {209, u"Func Gen 1 ~"},
    {210, u"Func Gen 1 <"},
    {211, u"Func Gen 1 Trigger"},
    {212, u"Func Gen 1 Gate"},
    {213, u"Func Gen 2 +"},
    {214, u"Func Gen 2 ~"},
    {215, u"Func Gen 2 <"},
    {216, u"Func Gen 2 Trigger"},
    {217, u"Func Gen 2 Gate"},
    {218, u"Func Gen 3 +"},
    {219, u"Func Gen 3 ~"},
    {220, u"Func Gen 3 <"},
    {221, u"Func Gen 3 Trigger"},
    {222, u"Func Gen 3 Gate"},
};
// One past the highest id in the table, 222, and not the number of entries. Find turns away ids
// from this value up before it searches, so an entry added with id 223 stays nameless until this
// grows too.
constexpr int kVoiceSourcesIds = 223;

// The amount of cord n sits at id 167 + n: cord 1 is 168 and cord 36 is 203, the last id below the
// limit.
constexpr Entry kVoiceDestinations[] = {
    {0, u"Off"},
    {8, u"Key Sustain"},
    {16, u"Loop Select (Continuous)"},
    {17, u"Loop Select (Jump)"},
    {47, u"Fine Pitch"},
    {48, u"Pitch"},
    {49, u"Glide Rate"},
    {50, u"Chorus Amt"},
    {51, u"'Chorus Initial ITD"},
    {52, u"'Sample Start"},
    {53, u"Sample Loop"},
    {54, u"Sample Retrigger (-)"},
    {55, u"Osc Speed"},
    {56, u"Filter Frequency"},
    {57, u"'Filter Resonance"},
    {58, u"Realtime Resonance"},
    {59, u"Sample Retrigger (+)"},
    {64, u"Amp Volume"},
    {65, u"Amp Pan"},
    {66, u"Amp Crossfade"},
    {68, u"Send Main"},
    {69, u"Send Aux 1"},
    {70, u"Send Aux 2"},
    {71, u"Send Aux 3"},
    {72, u"Amp Env Rates"},
    {73, u"Amp Env Attack"},
    {74, u"Amp Env Decay"},
    {75, u"Amp Env Release"},
    {76, u"Amp Env Sustain"},
    {80, u"Filter Env Rates"},
    {81, u"Filter Env Attack"},
    {82, u"Filter Env Decay"},
    {83, u"Filter Env Release"},
    {84, u"Filter Env Sustain"},
    {86, u"Filter Env Trigger"},
    {88, u"Aux Env Rates"},
    {89, u"Aux Env Attack"},
    {90, u"Aux Env Decay"},
    {91, u"Aux Env Release"},
    {92, u"Aux Env Sustain"},
    {94, u"Aux Env Trigger"},
    {96, u"LFO 1 Frequency"},
    {97, u"LFO 1 Trigger"},
    {104, u"LFO 2 Frequency"},
    {105, u"LFO 2 Trigger"},
    {106, u"Lag 1 In"},
    {108, u"Lag 2 In"},
    {109, u"Lag 1 Rate"},
    {110, u"Lag 2 Rate"},
    {112, u"Func Gen 1 Rate"},
    {113, u"Func Gen 1 Retrigger"},
    {114, u"Func Gen 1 Length"},
    {115, u"Func Gen 1 Direction"},
    {117, u"Func Gen 2 Rate"},
    {118, u"Func Gen 2 Retrigger"},
    {119, u"Func Gen 2 Length"},
    {120, u"Func Gen 2 Direction"},
    {122, u"Func Gen 3 Rate"},
    {123, u"Func Gen 3 Retrigger"},
    {124, u"Func Gen 3 Length"},
    {125, u"Func Gen 3 Direction"},
    {132, u"Key Timer Rate"},
    {144, u"Wet/Dry Mix"},
    {161, u"Summing Amp"},
    {162, u"Switch"},
    {163, u"Absolute Value"},
    {164, u"Diode"},
    {165, u"Flip-flop"},
    {166, u"Quantizer"},
    {167, u"Gain 4X"},
    {168, u"Cord 01 Amt"},
    {169, u"Cord 02 Amt"},
    {170, u"Cord 03 Amt"},
    {171, u"Cord 04 Amt"},
    {172, u"Cord 05 Amt"},
    {173, u"Cord 06 Amt"},
    {174, u"Cord 07 Amt"},
    {175, u"Cord 08 Amt"},
    {176, u"Cord 09 Amt"},
    {177, u"Cord 10 Amt"},
    {178, u"Cord 11 Amt"},
    {179, u"Cord 12 Amt"},
    {180, u"Cord 13 Amt"},
    {181, u"Cord 14 Amt"},
    {182, u"Cord 15 Amt"},
    {183, u"Cord 16 Amt"},
    {184, u"Cord 17 Amt"},
    {185, u"Cord 18 Amt"},
    {186, u"Cord 19 Amt"},
    {187, u"Cord 20 Amt"},
    {188, u"Cord 21 Amt"},
    {189, u"Cord 22 Amt"},
    {190, u"Cord 23 Amt"},
    {191, u"Cord 24 Amt"},
    {192, u"Cord 25 Amt"},
    {193, u"Cord 26 Amt"},
    {194, u"Cord 27 Amt"},
    {195, u"Cord 28 Amt"},
    {196, u"Cord 29 Amt"},
    {197, u"Cord 30 Amt"},
    {198, u"Cord 31 Amt"},
    {199, u"Cord 32 Amt"},
    {200, u"Cord 33 Amt"},
    {201, u"Cord 34 Amt"},
    {202, u"Cord 35 Amt"},
    {203, u"Cord 36 Amt"},
};
constexpr int kVoiceDestinationsIds = 204;

// The preset (channel) cords take the channel's sources, named as the voice cords name them.
struct IdRange {
  // Both ends belong to the range, so {0, 0} holds the single id 0.
  int first;
  int last;
};
// Filters the voice source ids: 131 (Poly Key Timer) has a name there but lies outside these
// ranges, so it has none as a preset source. Each id inside the ranges has an entry in
// kVoiceSources; widening one over a gap such as 29 to 31 would only add empty names.
constexpr IdRange kPresetSourceRanges[] = {{0, 0}, {16, 28}, {32, 47}, {128, 130}, {160, 160}};

// Needs its own table because an id can carry another name here: 68 is Post-FX Main Send, but Send
// Main for a voice cord.
constexpr Entry kPresetDestinations[] = {
    {0, u"Off"},
    {68, u"Post-FX Main Send"},
    {69, u"Post-FX Aux 1 Send"},
    {70, u"Post-FX Aux 2 Send"},
    {71, u"Post-FX Aux 3 Send"},
    {128, u"Chan. Lag 1 In"},
    {129, u"Chan. Lag 1 Amt"},
    {131, u"Chan. Ramp Rate"},
    {133, u"Chan. Lag 2 In"},
    {134, u"Chan. Lag 2 Amt"},
    {140, u"FX A Mod 1 (unused)"},
    {141, u"FX A Mod 2 (unused)"},
    {142, u"FX A Mod 3 (unused)"},
    {143, u"FX A Mod 4 (unused)"},
    {156, u"FX B Mod 1 (unused)"},
    {157, u"FX B Mod 2 (unused)"},
    {158, u"FX B Mod 3 (unused)"},
    {159, u"FX B Mod 4 (unused)"},
};
constexpr int kPresetDestinationsIds = 160;

// N is deduced from the array, so the search bounds follow the table as it grows, while size is
// passed by hand and limits the ids. Looking up 130 among the 18 preset destinations tries indexes
// 9 (134), 4 (71), 7 (131) and 6 (129) and ends with lo at 7; the id there is 131, so the result
// is empty.
template <int N>
const char16_t* Find(const Entry (&entries)[N], int size, int id) {
  if (id < 0 || id >= size) return u"";
  int lo = 0;
  int hi = N;
  while (lo < hi) {  // the entries are sorted by id
    const int mid = (lo + hi) / 2;
    // An entry below id is dropped with all before it, while one equal or above stays reachable,
    // so lo ends on the first entry not below id.
    if (entries[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  // lo equals N when every entry is below id, so that is tested before the entry is read.
  return lo < N && entries[lo].id == id ? entries[lo].name : u"";
}

}  // namespace

const char16_t* TesselCordNames::VoiceSource(int id) { return Find(kVoiceSources, kVoiceSourcesIds, id); }
const char16_t* TesselCordNames::VoiceDestination(int id) {
  return Find(kVoiceDestinations, kVoiceDestinationsIds, id);
}
const char16_t* TesselCordNames::PresetSource(int id) {
  // The ranges do not overlap, so their order does not affect the result.
  for (const IdRange& range : kPresetSourceRanges)
    if (id >= range.first && id <= range.last) return VoiceSource(id);
  return u"";
}
const char16_t* TesselCordNames::PresetDestination(int id) {
  return Find(kPresetDestinations, kPresetDestinationsIds, id);
}
