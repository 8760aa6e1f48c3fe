// Expected facts of the equalisers, the compressor, the limiter and the pitch shifter.
#include "effects/tests/FxLibraryHarness.h"

namespace {

// Builds the row of a slider with float values. `field` is the word of the parameter block that
// holds the value, whereas `defaultValue` is what the row itself reports. The two are separate
// facts: High Frequency of the 4-band equaliser reports 0 although its block starts at 10000. The
// helper stores the default as given and does not compare it with `lo` and `hi`.
FxParamRow Continuous(std::u16string name, std::u16string units, float lo, float hi, float step,
                      std::u16string description, int32_t field, float defaultValue = 0.0f) {
  return FxParamRow{std::move(name), std::move(units), kTsFxKindLinear, kTsFxDisplayFloatSlider,
                    lo, hi, step, defaultValue, std::move(description), field, kTsFxValueFloat};
}

// The cases are filled in by position: library name, title, identifier, two numbers, the words of
// the initial block, the parameter rows and the names of the modulation inputs. Swapping
// neighbours of the same type would compile and yield wrong expectations.
std::vector<FxCase> Fx1Cases() {
  std::vector<FxCase> cases;
  // Twelve words serve eleven rows, because word 0 has no row. Row i therefore uses word i + 1:
  // row 2, High Frequency, is word 3 with 10000, and row 5, HiMid Bandwidth, is word 6 with 2.
  // Modulation reaches the four gains but no frequency or bandwidth.
  cases.push_back(FxCase{
      "quadtone", u"EQ - 4 Band", "{AA5A9081-06F6-4933-AAF1-EF915A6FBCCB}", 1, 0,
      {FxF(1), FxF(100), FxF(0), FxF(10000), FxF(0), FxF(3000), FxF(2), FxF(0), FxF(500), FxF(2),
       FxF(0), FxF(100)},
      {
          Continuous(u"Wet/Dry Mix", u"%", 0, 100, 1, u"Adjusts the wet/dry mix", 1),
          Continuous(u"High Gain", u"dB", -24, 15, 0.1f,
                     u"Adjusts the boost or cut of the high band filter", 2),
          Continuous(u"High Frequency", u"Hz", 4000, 16000, 1,
                     u"Adjusts the corner frequency of the high band filter", 3),
          Continuous(u"HiMid Gain", u"dB", -24, 15, 0.1f,
                     u"Adjusts the boost or cut of the high mid band filter", 4),
          Continuous(u"HiMid Frequency", u"Hz", 1000, 8000, 1,
                     u"Adjusts the center frequency of the high mid band filter", 5),
          Continuous(u"HiMid Bandwidth", u"oct", 0.01f, 2, 0.01f,
                     u"Controls the bandwidth of the high mid band filter, in octaves", 6),
          Continuous(u"LoMid Gain", u"dB", -24, 15, 0.1f,
                     u"Adjusts the boost or cut of the low mid band filter", 7),
          Continuous(u"LoMid Frequency", u"Hz", 200, 3000, 1,
                     u"Adjusts the center frequency of the low mid band filter", 8),
          Continuous(u"LoMid Bandwidth", u"oct", 0.01f, 2, 0.01f,
                     u"Controls the bandwidth of the low mid band filter, in octaves", 9),
          Continuous(u"Low Gain", u"dB", -24, 15, 0.1f,
                     u"Adjusts the boost or cut of the low band filter", 10),
          Continuous(u"Low Frequency", u"Hz", 40, 800, 1,
                     u"Adjusts the corner frequency of the low band filter", 11),
      },
      {u"High Gain", u"HiMid Gain", u"LoMid Gain", u"Low Gain"}});

  // The order of the input names matters: Frequency is input 1 counting from 0, the one the
  // equaliser tests drive to move the band.
  cases.push_back(FxCase{
      "singletone", u"EQ - 1 Band Parametric", "{58382393-58FE-4511-AE80-5414653F9719}", 1, 0,
      {FxF(1), FxF(100), FxF(0), FxF(1000), FxF(1), FxF(0)},
      {
          Continuous(u"Wet/Dry Mix", u"%", 0, 100, 1, u"Adjusts the wet/dry mix", 1),
          Continuous(u"Gain", u"dB", -24, 15, 0.1f, u"Adjusts the boost or cut of the filter", 2),
          Continuous(u"Frequency", u"Hz", 40, 16000, 1,
                     u"Adjusts the center frequency of the filter", 3),
          Continuous(u"Bandwidth", u"oct", 0.01f, 2, 0.01f,
                     u"Controls the bandwidth of the filter, in octaves", 4),
      },
      {u"Gain", u"Frequency", u"Bandwidth"}});

  // Both dynamics effects share these rows apart from the Ratio and the top of the Threshold
  // range. Word 1 of their block has no row, so the rows start at word 2 and there is no mix
  // parameter to expect.
  const auto dynamics = [](bool limiter) {
    std::vector<FxParamRow> rows{
        Continuous(u"Threshold", u"dB", -50, limiter ? 20.0f : 6.0f, 0.1f, u"Adjusts the threshold",
                   2),
        Continuous(u"Attack", u"msec", 1, 200, 1, u"Adjusts the attack time", 3, 20),
        Continuous(u"Release", u"sec", 0.2f, 1, 0.01f, u"Adjusts the release time", 4, 0.5f),
    };
    // A row's position is its parameter index, so Ratio has to go in before Output Gain. That
    // makes Output Gain index 4 and word 6 in the compressor, but index 3 and word 5 in the
    // limiter.
    if (!limiter) {
      rows.push_back(Continuous(u"Ratio", u": 1", 0.2f, 10, 0.1f, u"Adjusts the compression ratio",
                                5, 2));
    }
    rows.push_back(Continuous(u"Output Gain", u"dB", -24, 12, 0.1f,
                              u"Adjusts the final output level", limiter ? 5 : 6));
    return rows;
  };
  // The seven words end with Ratio 2 and Output Gain 0. The empty last list says that the effect
  // offers no modulation inputs.
  cases.push_back(FxCase{"compressor", u"Compressor", "{B7AA0CC6-BB52-4852-B634-E5C8E701E0EE}", 0,
                         0,
                         {FxF(1), FxF(100), FxF(0), FxF(20), FxF(0.5f), FxF(2), FxF(0)},
                         dynamics(false),
                         {}});
  // One word shorter than the compressor's block, as the word for Ratio is absent.
  cases.push_back(FxCase{"limiter", u"Limiter", "{C0AB0AE3-46B7-49F6-A4F6-BE73C8254350}", 0, 0,
                         {FxF(1), FxF(100), FxF(0), FxF(20), FxF(0.5f), FxF(0)},
                         dynamics(true),
                         {}});

  // The input names are a list of their own and need not repeat the row names: the row is called
  // Pitch Shift, its input Pitch.
  cases.push_back(FxCase{
      "transposer", u"Pitch Shifter (mono)", "{67D391EB-74E4-4A42-B475-630DA02F5F92}", 1, 0,
      {FxF(1), FxF(50), FxF(0), FxF(0), FxF(0)},
      {
          Continuous(u"Wet/Dry Mix", u"%", 0, 100, 1, u"Adjusts the wet/dry mix", 1),
          Continuous(u"Pitch Shift", u"semi", -36, 24, 0.01f,
                     u"Adjusts the pitch of the effected signal", 2),
          Continuous(u"Feedback", u"%", 0, 90, 1,
                     u"Controls the amount of recirculation in the effect", 3),
          Continuous(u"Pan", u"%", -100, 100, 1,
                     u"Controls the stereo position of the pitch shifted signal", 4),
      },
      {u"Wet/Dry Mix", u"Pitch", u"Feedback", u"Pan"}});
  return cases;
}

// The constructor of this object runs during static initialisation and hands over the cases, so no
// other code has to call Fx1Cases.
const FxCaseRegistrar kRegistered{Fx1Cases()};

}  // namespace
