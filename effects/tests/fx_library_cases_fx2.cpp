// Expected facts of the reverbs, amplifier models, modulation effects, lo-fi emulation and delays.
#include "effects/tests/FxLibraryHarness.h"

namespace {

// The default comes before the description here, and the kind comes last so that linear rows can
// leave it out. The display is a slider and the value a float for either kind.
FxParamRow F(std::u16string name, std::u16string units, float lo, float hi, float step, float def,
             std::u16string description, int32_t field, int32_t kind = kTsFxKindLinear) {
  return FxParamRow{std::move(name), std::move(units), kind, kTsFxDisplayFloatSlider, lo, hi, step,
                    def, std::move(description), field, kTsFxValueFloat};
}

// Builds the row of a list choice. The value is the index of an item, so the range starts at 0
// with a step of 1, and `hi` must be the number of items less one: ten profiles need 9. The block
// holds such a value as an integer word, written FxI in the cases.
FxParamRow L(std::u16string name, float hi, float def, std::u16string description, int32_t field,
             std::vector<std::u16string> items) {
  return FxParamRow{std::move(name), u"", kTsFxKindEnumerated, kTsFxDisplayList, 0, hi, 1, def,
                    std::move(description), field, kTsFxValueListItem, std::move(items)};
}

// A trigger has no stored value. Its field is -1 and it takes up no word in the block, so adding
// the row leaves the layout of the other parameters alone.
FxParamRow Sync(std::vector<std::u16string> items) {
  return FxParamRow{u"Sync (LFO Phase)", u"", kTsFxKindTrigger, kTsFxDisplayTrigger, 0, 1, 1, 0,
                    u"Re-syncs the LFO at zero phase", -1, kTsFxValueTrigger, std::move(items)};
}

// The mix sits in word 1 in each case here that uses this row. Just the default of the row varies,
// 0 or 50, independently of the mix in the block.
FxParamRow Mix(float def = 0) {
  return F(u"Wet/Dry Mix", u"%", 0, 100, 1, def, u"Adjusts the wet/dry mix", 1);
}

// Ten names, matching the upper limit of 9 in the two early reflection effects that share the
// list.
const std::vector<std::u16string> kProfiles = {u"Hall 1", u"Hall 2", u"Hall 3", u"Room",
                                               u"Spiral", u"Multitap", u"6 Tap", u"12 Tap",
                                               u"12 Tap Rising", u"Up & Down"};
const std::vector<std::u16string> kStereo = {u"Independent", u"Figure Eight", u"Matrix"};
// The position in this list is the stored value. Plain lengths take 0 to 8, triplets 9 to 14 and
// dotted lengths 15 to 20, so 4 is the quarter note and 16 the dotted quarter. Inserting a name
// would shift the meaning of those after it, and the upper limit of 20 in the rows would no longer
// fit.
const std::vector<std::u16string> kDivisions = {
    u"4/1",          u"2/1",          u"1/1",          u"1/2",         u"1/4",
    u"1/8",          u"1/16",         u"1/32",         u"1/64",        u"1/2 triplet",
    u"1/4 triplet",  u"1/8 triplet",  u"1/16 triplet", u"1/32 triplet", u"1/64 triplet",
    u"1/2 dotted",   u"1/4 dotted",   u"1/8 dotted",   u"1/16 dotted", u"1/32 dotted",
    u"1/64 dotted"};
// Both stereo delays use these four names, with an upper limit of 3.
const std::vector<std::u16string> kEchoModes = {u"Discrete stereo", u"Ping Pong, stereo",
                                                u"Ping Pong, mono, L->R", u"Ping Pong, mono, R->L"};
// These shared texts are compared as expected facts, so a change to one of them alters the
// expectation for each effect that uses it. They must stay above the registration at the end,
// because objects in one source file are initialised in the order of their definition.
const std::u16string kRecirculation = u"Controls the amount of recirculation in the effect";
const std::u16string kOnset = u"Adjusts the delay until the onset of reverberant sound";
const std::u16string kHf = u"Tailors the high frequency content of the reverb";
const std::u16string kLf = u"Tailors the low frequency content of the reverb";
const std::u16string kDiffuse = u"Controls the diffuse characteristics of the reverb";
const std::u16string kSpacing = u"Adjusts the spacing (density) of the early reflections";
const std::u16string kSpread =
    u"Scales the spacing (density) of the left vs. the right early reflections";
const std::u16string kLfoRate = u"Adjusts the rate of the modulating LFO";
// Used for the rows of modulation rates and of the ring modulator's frequency. Their ranges begin
// at 0, which a purely logarithmic scale cannot represent, so the row's kind cannot be taken as a
// plain log formula over the range.
constexpr int32_t kLog = kTsFxKindLogarithmic;

std::vector<FxCase> Reverbs() {
  std::vector<FxCase> cases;
  // The rows are not in the order of the words: Pre-Delay is the second row but word 12, and LF
  // Damping is word 11 although it comes before Tail Decay in word 6. Parameter indices follow the
  // rows and stored values follow the words, so one must not be derived from the other. Word 13
  // has no row.
  cases.push_back(FxCase{
      "hallspace", u"Early Reflections Reverb", "{F63249E6-46E8-4D60-BFA2-142ED9DA7AF0}", 1, 0,
      {FxF(0.1f), FxF(50), FxI(0), FxF(0.5f), FxF(-12), FxF(50), FxF(0.5f), FxF(0.5f), FxF(0.8f),
       FxF(0.7f), FxI(1), FxF(0.1f), FxF(50), FxF(0)},
      {Mix(), F(u"Pre-Delay", u"ms", 0, 200, 1, 1, kOnset, 12),
       L(u"Early Reflections Mode", 9, 0, u"Selects the early reflections profile", 2, kProfiles),
       F(u"ER Room Size", u"", 0, 1, 0.1f, 0, kSpacing, 3),
       F(u"ER L/R Spread", u"%", -50, 50, 1, 0, kSpread, 4),
       F(u"ER / Tail Balance", u"%", 0, 100, 1, 0,
         u"Blends the output of early reflections with the diffuse tail", 5),
       F(u"HF Damping", u"", 0, 1, 0.01f, 1, kHf, 8), F(u"LF Damping", u"", 0, 1, 0.01f, 1, kLf, 11),
       F(u"Tail Decay", u"", 0, 0.95f, 0.01f, 0,
         u"Adjusts the decay time of the diffuse reverb tail", 6),
       F(u"Tail Diffusion", u"", 0.15f, 0.85f, 0.01f, 0.72f, kDiffuse, 7),
       F(u"Tail Room Size", u"", 0.2f, 1, 0.01f, 1,
         u"Adjusts the spacing (density) of the tail reflections", 9),
       L(u"Tail Stereo Mode", 2, 0,
         u"Controls the interaction of the left and right sides of the stereo tail", 10, kStereo)},
      {u"Wet/Dry Mix", u"Decay", u"Diffusion"}});
  // Words 1 to 4 have rows and words 0 and 5 have none. Mode is an integer word between floats, so
  // the word list must keep FxI in that place.
  cases.push_back(FxCase{
      "firstbounce", u"Early Reflections", "{AE5F09E0-F975-48A5-954B-F20BC72852EF}", 1, 0,
      {FxF(1), FxF(50), FxI(0), FxF(1), FxF(-0.05f), FxF(0)},
      {Mix(), L(u"Mode", 9, 0, u"Selects the early reflections profile", 2, kProfiles),
       F(u"Room Size", u"", 0, 1, 0.1f, 0, kSpacing, 3),
       F(u"L/R Offset", u"%", -50, 50, 1, 0, kSpread, 4)},
      {u"Wet/Dry Mix"}});
  // Here too the last rows leave the order of the words: HF Damping uses word 4, LF Damping word 9
  // and Stereo Mode word 8. Read through those numbers, the block starts with HF Damping 0.4, LF
  // Damping 0 and Stereo Mode 1, which is Figure Eight.
  cases.push_back(FxCase{
      "largeroom", u"Reverb", "{5CC2193C-56B5-4685-84CB-672C78E0B68B}", 1, 0,
      {FxF(0.1f), FxF(36), FxF(0.58f), FxF(0.55f), FxF(0.4f), FxF(0.4f), FxF(55), FxF(80), FxI(1),
       FxF(0)},
      {Mix(),
       F(u"Decay", u"", 0, 0.95f, 0.01f, 0, u"Adjusts the decay time of the reverb tail", 2),
       F(u"Diffusion", u"", 0.15f, 0.85f, 0.01f, 0.72f, kDiffuse, 3),
       F(u"Room Size", u"", 0.2f, 1, 0.01f, 1, u"Adjusts the spacing (density) of the reflections",
         5),
       F(u"Early Reflections", u"%", 0, 100, 1, 0,
         u"Blends the output of early reflections with the diffuse tail", 6),
       F(u"Pre-Delay", u"msec", 1, 200, 1, 20, kOnset, 7),
       F(u"HF Damping", u"", 0, 1, 0.01f, 1, kHf, 4), F(u"LF Damping", u"", 0, 1, 0.01f, 1, kLf, 9),
       L(u"Stereo Mode", 2, 0,
         u"Controls the interaction of the left and right sides of the stereo reverb", 8, kStereo)},
      {u"Wet/Dry Mix", u"Decay", u"Diffusion"}});
  // Built as a named object because one flag has to be changed before the case joins the list.
  // Rows and words run in parallel here, words 1 to 7, and this row of Diffusion ends at 0.8 where
  // the other reverbs allow 0.85.
  FxCase smallroom{
      "smallroom", u"Reverb Lite (mono)", "{21646DF3-6361-4D38-8122-9D3093EA46C2}", 1, 0,
      {FxF(1), FxF(25), FxF(80), FxF(0.3f), FxF(0.7f), FxF(0.42f), FxF(1), FxF(0)},
      {Mix(), F(u"Pre Delay", u"msec", 10, 200, 1, 0, kOnset, 2),
       F(u"Decay", u"", 0, 0.95f, 0.01f, 0, u"Adjusts the decay time of the reverb tail", 3),
       F(u"Diffusion", u"", 0.15f, 0.8f, 0.01f, 0.72f, kDiffuse, 4),
       F(u"Room Size", u"", 0.2f, 1, 0.01f, 1, u"Adjusts the spacing (density) of the reflections",
         5),
       F(u"HF Damping", u"", 0, 1, 0.1f, 1, kHf, 6),
       F(u"Pan", u"%", -100, 100, 1, 0, u"Controls the stereo position of the reverb signal", 7)},
      {u"Wet/Dry Mix", u"Decay", u"Pan"}};
  smallroom.resetSilences = false;  // its last output feeds back once after a reset
  // The case is moved into the list, so a further change to it has to go above this line.
  cases.push_back(std::move(smallroom));
  return cases;
}

std::vector<FxCase> Amplifiers() {
  std::vector<FxCase> cases;
  // The block and the row defaults differ widely and are checked as separate facts: Treble starts
  // at 7 in the block while its row reports 1, and Volume starts at 4 against 5. The ten rows use
  // words 1 to 10. The input "Gains 1 & 2" has no row of the same name, so inputs cannot be
  // matched to rows by text.
  cases.push_back(FxCase{
      "twin", u"Twin (mono)", "{6C2D6A15-8142-455E-8A22-D44A7888F62E}", 1, 0,
      {FxF(1), FxF(100), FxF(4), FxF(7), FxF(1.5f), FxF(5), FxF(4), FxF(6), FxF(5), FxF(0),
       FxF(0.17f), FxF(0)},
      {Mix(), F(u"Volume", u"", 0, 10, 0.5f, 5, u"Controls the gain of the input tube stage", 2),
       F(u"Treble", u"", 0, 10, 0.5f, 1, u"Adjusts the high frequency content of the signal", 3),
       F(u"Mid", u"", 0, 10, 0.1f, 0, u"Adjusts the mid frequency content of the signal", 4),
       F(u"Bass", u"", 0, 10, 0.1f, 1, u"Adjusts the low frequency content of the signal", 5),
       F(u"2nd Stage Gain", u"", 0, 10, 0.1f, 1, u"Controls the gain of the 2nd tube stage", 6),
       F(u"Presence", u"", 0, 10, 0.1f, 1,
         u"Tailors the high frequency content at the output of the model", 7),
       F(u"Master Volume", u"", 0, 10, 0.1f, 1, u"Controls the ultimate output level of the model",
         8),
       F(u"Pan", u"%", -100, 100, 1, 0, u"Controls the stereo positioning of the model's signal", 9),
       F(u"Compression", u"", 0, 1, 0.01f, 0,
         u"Tailors the amount of tube compression within the model", 10)},
      {u"Wet/Dry Mix", u"Gains 1 & 2", u"Master Volume", u"Pan"}});
  // Six rows use words 1 to 6, in order. Gain has a lower limit of 0.25 rather than 0, so this row
  // cannot silence the input, and its block value is 2 against a row default of 1.
  cases.push_back(FxCase{
      "tube", u"Tube", "{77760391-F661-4F5D-A539-33B9407E423F}", 1, 0,
      {FxF(1), FxF(100), FxF(2), FxF(0.4f), FxF(1), FxF(0), FxF(0)},
      {Mix(), F(u"Gain", u"", 0.25f, 50, 0.25f, 1, u"Adjusts the input gain to the tube model", 2),
       F(u"Output Level", u"", 0, 1, 0.01f, 0.4f, u"Controls the output volume of the tube model", 3),
       F(u"Presence", u"", 0, 1, 0.05f, 1,
         u"Adjusts the high frequency content at the output of the tube", 4),
       F(u"Compression", u"", 0, 1, 0.01f, 0,
         u"Controls the amount of compression within the tube stage", 5),
       F(u"Bias", u"", 0, 1, 0.01f, 0, u"Adjusts the DC bias on the tube", 6)},
      {u"Wet/Dry Mix", u"Gain", u"Output Level"}});
  return cases;
}

std::vector<FxCase> Modulation() {
  std::vector<FxCase> cases;
  // The seven rows use words 1 to 7 in order. The block starts with a depth of 10, a rate of 1 and
  // a feedback of 20, where the rows report 12, 2 and 0. Feedback may be negative, down to -99,
  // which inverts the recirculated signal.
  cases.push_back(FxCase{
      "ensembleecho", u"Chorus / Delay (mono)", "{73BAB74B-ADBE-4CFD-85D7-A82DF9F18117}", 1, 0,
      {FxF(0.1f), FxF(50), FxF(250), FxF(10), FxF(1), FxF(20), FxF(0), FxF(0)},
      {Mix(50),
       F(u"Initial Delay", u"ms", 10, 1000, 1, 250,
         u"Adjusts the initial delay time of the effect signal", 2),
       F(u"Modulation Depth", u"%", 0, 100, 1, 12,
         u"Adjusts the amount of LFO modulation of the delay time", 3),
       F(u"Modulation Rate", u"Hz", 0, 15, 0.1f, 2, kLfoRate, 4, kLog),
       F(u"Feedback", u"%", -99, 99, 1, 0, kRecirculation, 5),
       F(u"Pan", u"%", -100, 100, 1, 0, u"Adjusts the stereo position of the delayed signal", 6),
       F(u"LFO -> Pan", u"%", 0, 100, 1, 0,
         u"Adjusts the amount of LFO modulation of the pan position of the delayed signal", 7)},
      {u"Wet/Dry Mix", u"Rate", u"Feedback", u"Pan"}});
  // Similar to the rows above, but the initial delay ends at 50 ms instead of 1000. The waveform
  // is a list of two, so word 6 is an integer and the row's upper limit is 1.
  cases.push_back(FxCase{
      "chorus", u"Chorus", "{D57861E0-048D-42A7-AFE9-8A0B8C3710D3}", 1, 0,
      {FxF(0.1f), FxF(50), FxF(15), FxF(12), FxF(1), FxF(0), FxI(0)},
      {Mix(50),
       F(u"Initial Delay", u"ms", 10, 50, 1, 15,
         u"Adjusts the initial delay time of the effect signal", 2),
       F(u"Modulation Depth", u"%", 0, 100, 1, 12,
         u"Controls the amount of LFO modulation of the delay time", 3),
       F(u"Modulation Rate", u"Hz", 0, 15, 0.1f, 2, kLfoRate, 4, kLog),
       F(u"Feedback", u"%", -99, 99, 1, 0, kRecirculation, 5),
       L(u"LFO Waveform", 1, 0, u"Selects the modulating LFO waveform type", 6,
         {u"Triangle", u"Sine"})},
      {u"Wet/Dry Mix", u"Rate", u"Feedback"}});
  // The two flangers share these rows; `tempo` swaps what word 4 means. It holds a rate in Hz as a
  // float in one and the index of a note division in the other. The remaining words are the same
  // in both.
  const auto flangerRows = [](bool tempo) {
    std::vector<FxParamRow> rows{
        Mix(50),
        F(u"Initial Delay", u"ms", 0, 4, 0.05f, 1.1f,
          u"Adjusts the initial delay time of the effect signal", 2),
        F(u"Depth", u"%", 0, 100, 1, 50, u"Controls the amount of LFO modulation of the delay time",
          3),
        tempo ? L(u"LFO Note Division", 20, 4, kLfoRate, 4, kDivisions)
              : F(u"Rate", u"Hz", 0, 20, 0.01f, 0.4f, kLfoRate, 4, kLog),
        F(u"Feedback", u"%", -99, 99, 1, -30, kRecirculation, 5),
        L(u"Through Zero", 2, 0, u"Enables the through-zero flanging effect", 6,
          {u"Off", u"On", u"On (out of phase)"})};
    // The trigger goes last, so the indices of the rows before it are the same in both flangers.
    // Having no word of its own, it leaves the block at seven words.
    if (tempo) rows.push_back(Sync({u"Sync"}));
    return rows;
  };
  // Word 4 is the float 0.4, a rate in Hz.
  cases.push_back(FxCase{"flanger", u"Flanger", "{465838D5-9971-4141-97E0-83B49E109C27}", 1, 0,
                         {FxF(0.1f), FxF(50), FxF(1.1f), FxF(50), FxF(0.4f), FxF(-30), FxI(0)},
                         flangerRows(false),
                         {u"Wet/Dry Mix", u"Depth", u"Rate", u"Feedback"}});
  // Word 4 is the integer 4, a quarter note. Among the inputs Sync takes the place that Depth has
  // in the plain flanger, so input 1 means something else in each of them.
  cases.push_back(FxCase{"sweeptempo", u"Flanger (BPM)", "{46BE22AB-FAA7-41B0-BE38-BDDF3639CE14}",
                         1, 0,
                         {FxF(0.1f), FxF(50), FxF(1.1f), FxF(50), FxI(4), FxF(-30), FxI(0)},
                         flangerRows(true),
                         {u"Wet/Dry Mix", u"Sync", u"Rate", u"Feedback"}});
  // The two list values are indices, not amounts: 1 in word 5 selects 6 stages, and 1 in word 6
  // selects 90 degrees. Depth and Feedback start at 75 and 50 in the block, while their rows
  // report 50 and -30.
  cases.push_back(FxCase{
      "phaser", u"Phaser", "{CE0273CF-C7F9-4073-8F71-42B1AD62F5FC}", 1, 0,
      {FxF(0.1f), FxF(50), FxF(75), FxF(0.4f), FxF(50), FxI(1), FxI(1)},
      {Mix(50),
       F(u"Depth", u"%", 0, 100, 1, 50, u"Controls the amount of LFO modulation of the phase effect",
         2),
       F(u"Rate", u"Hz", 0, 20, 0.01f, 0.4f, kLfoRate, 3, kLog),
       F(u"Feedback", u"%", -99, 99, 1, -30, kRecirculation, 4),
       L(u"Stages", 3, 1, u"Selects the number of phase-shift stages", 5, {u"3", u"6", u"9", u"12"}),
       L(u"LFO L/R Phase", 2, 1,
         u"Selects the phase relationship between the left and right modulating LFOs", 6,
         {u"0 degrees", u"90 degrees", u"180 degrees"})},
      {u"Wet/Dry Mix", u"Depth", u"Rate", u"Feedback"}});
  // Three rows use words 1 to 3, and word 4 has none. The envelope follower's range is symmetric,
  // so it can pull the oscillator frequency down as well as push it up. Its input is named
  // Envelope Amount, unlike the row.
  cases.push_back(FxCase{
      "bellmixer", u"Ring Modulator", "{1CF14A51-33F6-4AFB-88CC-7F326F56EC9A}", 1, 0,
      {FxF(1), FxF(100), FxF(125), FxF(0), FxF(0)},
      {Mix(0),
       F(u"Frequency", u"Hz", 0, 5000, 1, 125,
         u"Adjusts the initial frequency of the modulation oscillator", 2, kLog),
       F(u"Envelope follower", u"X", -10, 10, 0.1f, 0,
         u"Sets the depth of envelope follower modulation of the oscillator frequency", 3)},
      {u"Wet/Dry Mix", u"Frequency", u"Envelope Amount"}});
  // Five rows use words 1 to 5 in order. The delay starts at 5 ms and the filter at 0.9, equal to
  // their row defaults.
  cases.push_back(FxCase{
      "growl", u"Growl", "{FE357AB7-26F4-4886-B9A6-3008539099C7}", 1, 0,
      {FxF(0.1f), FxF(50), FxF(5), FxF(12), FxF(0), FxF(0.9f)},
      {Mix(50), F(u"Initial", u"ms", 0, 15, 1, 5, u"Adjusts the initial delay time of the effect", 2),
       F(u"Depth", u"%", 0, 100, 1, 12, u"Adjusts the depth of the growl modulation", 3),
       F(u"Color", u"%", -99, 99, 1, 0, u"Tailors the amount of recirculation in the effect", 4),
       F(u"Pre-Filter", u"", 0, 1, 0.01f, 0.9f,
         u"Tames the wild aliasing lurking within the growler", 5)},
      {u"Wet/Dry Mix", u"Depth", u"Color"}});
  // Lag is a float between integer words, so the block reads integer, integer, float, integer,
  // integer from word 2 on. L/R Phase starts at 0 degrees although its row reports 1, which is 90
  // degrees. The Sync row carries no item names here, whereas the flanger's has one.
  cases.push_back(FxCase{
      "ampwobble", u"Ampwobble BPM", "{D910DF84-FED2-4F6A-9A75-C0E941F68A08}", 1, 0,
      {FxF(0.1f), FxF(100), FxI(4), FxI(0), FxF(0), FxI(0), FxI(0)},
      {Mix(50), L(u"LFO Note Division", 20, 4, kLfoRate, 2, kDivisions),
       L(u"LFO Waveshape", 7, 0, u"Sets the LFO waveform", 3,
         {u"Triangle", u"Sine", u"Half Sine", u"Sawtooth Up", u"Sawtooth Down", u"Square",
          u"Pulse 25", u"Pulse 75"}),
       F(u"Lag", u"%", 0, 100, 1, 0, u"Rounds the corners of the LFO", 4),
       L(u"L/R Phase", 3, 1,
         u"Selects the phase relationship between the left and right modulating LFOs", 5,
         {u"0 degrees", u"90 degrees", u"180 degrees", u"270 degrees"}),
       L(u"Mode", 5, 0, u"Controls the amp vs. filter modulations", 6,
         {u"Tremolo", u"Tremolo + Filter 1", u"Tremolo + Filter 2", u"Filter 3", u"Filter 4",
          u"Filter 5"}),
       Sync({})},
      {u"Wet/Dry Mix", u"Rate", u"Waveshape", u"Sync"}});
  // The index of Resolution is not a number of bits. It agrees with the bits less one up to index
  // 7, 8 bits, then 8 means 10 bits, 9 means 12 bits and 10 is High Resolution. The block starts
  // at 10, so decimation is at its mildest setting.
  cases.push_back(FxCase{
      "KT77", u"KT77-ulator", "{7BF18B2C-A8B5-4ED9-8FEA-A19BDC6C7301}", 1, 0,
      {FxF(1), FxF(100), FxF(50), FxF(50), FxI(10)},
      {Mix(0),
       F(u"Frequency", u"", 0, 100, 1, 0, u"Adjusts the frequency of the KT77 pitch shift effect", 2),
       F(u"Depth", u"%", 0, 100, 1, 0, u"Adjusts the depth of the KT77 pitch shift effect", 3),
       L(u"Resolution", 10, 10, u"Selects the amount of lo-fi decimation of the signal", 4,
         {u"1 bit", u"2 bits", u"3 bits", u"4 bits", u"5 bits", u"6 bits", u"7 bits", u"8 bits",
          u"10 bits", u"12 bits", u"High Resolution"})},
      {u"Wet/Dry Mix", u"Frequency", u"Depth"}});
  return cases;
}

std::vector<FxCase> Delays() {
  std::vector<FxCase> cases;
  // These four texts are used by more than one of the delays below, so they are kept local to this
  // function rather than beside the shared ones at the top.
  const std::u16string left = u"Adjusts the length of the left side echoes";
  const std::u16string right = u"Adjusts the length of the right side echoes";
  const std::u16string topology = u"Selects the topology of the inputs and feedback";
  const std::u16string damping = u"Adjusts the high frequency content of repeating echoes";
  // The delay times are floats in milliseconds, up to 2000. Feedback ends at 99.9, just short of
  // 100, so each repeat is weaker than the one before it and the echoes die out.
  cases.push_back(FxCase{
      "delay", u"Delay", "{03203A9D-F122-42E5-AEBA-B060E08BC00C}", 1, 0,
      {FxF(1), FxF(25), FxF(250), FxF(250), FxI(0), FxF(0), FxF(1)},
      {Mix(0), F(u"Left Delay", u"msec", 0, 2000, 1, 250, left, 2),
       F(u"Right Delay", u"msec", 0, 2000, 1, 250, right, 3), L(u"Mode", 3, 0, topology, 4, kEchoModes),
       F(u"Feedback", u"%", 0, 99.9f, 1, 0, kRecirculation, 5),
       F(u"HF Damping", u"", 0, 1, 0.01f, 1, damping, 6)},
      {u"Wet/Dry Mix", u"Feedback"}});
  // Same layout as the delay in milliseconds, but words 2 and 3 hold indices of note divisions as
  // integers, both starting at the quarter note. The two divisions are also modulation inputs,
  // which the delay times above are not.
  cases.push_back(FxCase{
      "echotempo", u"Delay (BPM)", "{E4B7D228-F840-44B6-8ADF-F40CFD672B7B}", 1, 0,
      {FxF(1), FxF(25), FxI(4), FxI(4), FxI(0), FxF(0), FxF(1)},
      {Mix(0), L(u"Left Delay Division", 20, 4, left, 2, kDivisions),
       L(u"Right Delay Division", 20, 4, right, 3, kDivisions),
       L(u"Mode", 3, 0, topology, 4, kEchoModes),
       F(u"Feedback", u"%", 0, 99.9f, 1, 0, kRecirculation, 5),
       F(u"HF Damping", u"", 0, 1, 0.01f, 1, damping, 6)},
      {u"Wet/Dry Mix", u"Left Delay Division", u"Right Delay Division", u"Feedback"}});
  // The single time ends at 1999 ms, one less than in the stereo delay. With no second time and no
  // mode, Feedback moves up to word 3 and HF Damping to word 4, so the word numbers of the stereo
  // delays do not carry over.
  cases.push_back(FxCase{
      "singleecho", u"Delay (mono)", "{8CAE9573-F0BF-4548-AF17-4AA147532007}", 1, 0,
      {FxF(1), FxF(20), FxF(250), FxF(0), FxF(1), FxF(0)},
      {Mix(0), F(u"Delay Time", u"msec", 0, 1999, 1, 250, u"Adjusts the length of the echoes", 2),
       F(u"Feedback", u"%", 0, 99.9f, 1, 0, kRecirculation, 3),
       F(u"HF Damping", u"", 0, 1, 0.01f, 1, damping, 4),
       F(u"Pan", u"%", -100, 100, 1, 0, u"Adjusts the stereo position of the delay signal", 5)},
      {u"Wet/Dry Mix", u"Feedback", u"Pan"}});
  return cases;
}

// Joins the four groups in a fixed order, reverbs first and delays last. A new group has to be
// added to the list in the loop, otherwise its cases are built by nobody and go unchecked.
std::vector<FxCase> Fx2Cases() {
  std::vector<FxCase> all;
  // The elements of a braced list are const, so `group` is taken by value: the copy can be
  // changed, which lets its cases be moved out below. With a const reference the moves would
  // silently turn into copies.
  for (auto group : {Reverbs(), Amplifiers(), Modulation(), Delays()}) {
    for (FxCase& c : group) all.push_back(std::move(c));
  }
  return all;
}

// This object has to stay below the lists and texts of the file. Its initialiser calls Fx2Cases
// during static initialisation, and those objects are ready by then because they are defined
// earlier in the same file; further up, the cases would be built from strings that do not exist
// yet. The name also occurs in the other file of cases, and the unnamed namespaces keep the two
// apart.
const FxCaseRegistrar kRegistered{Fx2Cases()};

}  // namespace
