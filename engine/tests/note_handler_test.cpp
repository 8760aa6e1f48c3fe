/*
 * Drives the note handler with short text scripts and compares the voices left behind with an
 * expected string. Run turns the words into notes, admissions and fade endings on part 0; the
 * handler finds presets through StubHost and works on pooled StubVoice objects, whose recorded
 * state State prints. New voices wait in a list of their own until an admission moves them to the
 * part, while solo modes may re-key a voice that already sounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/TesselTableSet.h"
#include "engine/TesselNoteHandler.h"

namespace {

// A voice that only records what note handling asks of it.
class StubVoice : public CTesselNoteVoice {
 public:
  // Resets what State prints, because a pooled voice is used again and old fade or zone flags
  // would show up in the next note; starts keeps counting.
  void Start(const CTesselVoiceStart& s) override {
    part = s.part;
    key = s.key;
    transposeOffset = s.transposeOffset;
    layer = s.layer;
    keyMode = s.layer->keyMode;
    assignGroup = s.layer->assignGroup;
    keyLatch = s.layer->keyLatch != 0;
    // Modes 9 to 14 sound at note-off, so their gate stays off from the start: State prints r for
    // them even without a Release call.
    releaseTrigger = keyMode >= 9 && keyMode <= 14;
    gate = !releaseTrigger;
    fading = false;
    fadeSpeed = 0;
    velocity = s.velocity;
    previous = s.previous;
    zonesReleased = false;
    ++starts;
  }
  void Retrigger(int32_t k, int32_t transpose, float v, int32_t) override {
    // The same key with the gate on is ignored, velocity included: 60 at 100 struck again at 90
    // stays 60g/100.
    if (k == key && gate) return;
    key = k;
    transposeOffset = transpose;
    velocity = v;
    gate = !releaseTrigger;
  }
  // A negative key is a release with v as its velocity; another key re-keys the voice and keeps
  // its transpose, since this call carries none.
  void NoteEvent(int32_t k, float v) override {
    if (k < 0) {
      Release(v);
    } else {
      Retrigger(k, transposeOffset, v, -1);
    }
  }
  void Release(float) override {
    if (!fading) gate = false;
  }
  void FadeOut() override {
    gate = false;
    fading = true;
    fadeSpeed = 0;
  }
  void ReleaseZones() override { zonesReleased = true; }
  void ReturnZones() override {}

  float velocity = 0.0f;
  CTesselNoteVoice* previous = nullptr;
  bool zonesReleased = false;
  int starts = 0;
};

class StubHost : public CTesselNoteHost {
 public:
  // Null for an index out of range covers the -1 that PartPresetIndex gives for parts other than
  // 0.
  const CTesselNotePreset* FindPreset(int32_t index) override {
    ++lookups;
    return index >= 0 && index < static_cast<int32_t>(presets.size()) ? &presets[index] : nullptr;
  }
  int32_t PartPresetIndex(int32_t part) override { return part == 0 ? partPreset : -1; }
  float ChannelValue(int32_t, int32_t code) override { return code == 17 ? modWheel : 0.0f; }
  void FirstNoteOfPhrase(int32_t) override { ++firstNotes; }
  // Each call moves time on by 1000 us, so runs are repeatable and no two events share a time.
  int64_t NowMicroseconds() override { return now += 1000; }

  std::vector<CTesselNotePreset> presets;
  int32_t partPreset = 0;
  float modWheel = 0.0f;
  int firstNotes = 0;
  int64_t now = 1;
  int lookups = 0;  // one a note-on pass
};

class NoteFixture {
 public:
  explicit NoteFixture(int voices = 16) : tables_(44100, 441) {
    handler_ = std::make_unique<CTesselNoteHandler>(16, 441, &tables_, &host_);
    for (int i = 0; i < voices; ++i) handler_->AddVoiceToPool(new StubVoice);
  }

  // A preset of the given layers, with links.
  void SetPreset(int index, std::vector<CTesselNoteLayer> layers, std::vector<CTesselNoteLink> links = {}) {
    if (static_cast<int>(layers_.size()) <= index) {
      layers_.resize(index + 1);
      links_.resize(index + 1);
      host_.presets.resize(index + 1);
    }
    // Replacing the layers frees the array that voices started from it still point into, so change
    // a preset only when none of its voices plays or waits.
    layers_[index] = std::move(layers);
    links_[index] = std::move(links);
    for (size_t i = 0; i < host_.presets.size(); ++i) {
      host_.presets[i].layers = layers_[i].data();
      host_.presets[i].layerCount = static_cast<int32_t>(layers_[i].size());
      host_.presets[i].links = links_[i].data();
      host_.presets[i].linkCount = static_cast<int32_t>(links_[i].size());
    }
  }

  // Runs "on 60 100", "off 60 40", "admit" (ample budget), "finish" (faded voices end).
  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
      if (word == "on" || word == "off") {
        int key = 0;
        int velocity = 0;
        in >> key >> velocity;
        if (word == "on") {
          handler_->NoteOn(0, key, velocity, 0);
        } else {
          handler_->NoteOff(0, key, velocity);
        }
      } else if (word == "admit") {
        // An average of 0 against limits of 1e9 lets the waiting voices in without shedding load;
        // tests of the limits call AdmitWaitingVoices themselves.
        handler_->AdmitWaitingVoices(true, 1.0, 0.0, 1e9, 1e9);
      } else if (word == "finish") {
        FinishFaded();
      } else {
        ADD_FAILURE() << "unknown step " << word;
      }
    }
  }

  void FinishFaded() {
    for (CTesselSingleLinkObject* o = handler_->PartVoices(0).head; o != nullptr;) {
      auto* v = static_cast<StubVoice*>(o);
      // Move on before FinishVoice, which takes the voice out of this list.
      o = o->next;
      if (v->fading) handler_->FinishVoice(v);
    }
  }

  // The part's voices in list order: key, g (gate on) or r (gate off), f fading, z zones released,
  // then the velocity x 127; waiting voices follow after "|".
  std::string State() {
    std::string s;
    auto describe = [&](CTesselRTVoiceList& list) {
      for (CTesselSingleLinkObject* o = list.head; o != nullptr; o = o->next) {
        const auto* v = static_cast<const StubVoice*>(o);
        if (!s.empty() && s.back() != '|') s += ' ';
        // Rounding restores the MIDI velocity that was divided by 127; a plain cast could turn
        // 99.99999 into 99.
        s += std::to_string(v->key) + (v->gate ? "g" : "r") + (v->fading ? "f" : "") +
             (v->zonesReleased ? "z" : "") + "/" +
             std::to_string(static_cast<int>(std::lround(v->velocity * 127.0f)));
      }
    };
    describe(handler_->PartVoices(0));
    // The bar appears only when voices wait: "|60g/100" is not admitted yet, "60g/100" is.
    if (handler_->WaitingVoices().count > 0) {
      s += "|";
      describe(handler_->WaitingVoices());
    }
    return s;
  }

  CTesselNoteHandler& Handler() { return *handler_; }
  StubHost& Host() { return host_; }

 private:
  TesselTableSet tables_;
  StubHost host_;
  std::vector<std::vector<CTesselNoteLayer>> layers_;
  std::vector<std::vector<CTesselNoteLink>> links_;
  // Declared last so that it is destroyed first, while the tables, host and layers it points to
  // still exist.
  std::unique_ptr<CTesselNoteHandler> handler_;
};

CTesselNoteLayer Layer(int keyMode, int group = 0, int keyLatch = 0) {
  CTesselNoteLayer l;
  l.keyMode = static_cast<uint8_t>(keyMode);
  l.assignGroup = static_cast<uint8_t>(group);
  l.keyLatch = static_cast<uint8_t>(keyLatch);
  return l;
}

// One script with the voices and held keys it must end with. The name becomes part of the test
// name, so it must be unique and made of letters and digits. heldKeys counts keys, not voices: a
// latched key still counts after its note-off, and a key pressed twice counts once.
struct Scenario {
  const char* name;
  int keyMode;
  int group;
  int keyLatch;
  const char* script;
  const char* expected;
  int heldKeys;
};

class NoteScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(NoteScenario, EndsInTheExpectedVoices) {
  const Scenario& c = GetParam();
  NoteFixture f;
  f.SetPreset(0, {Layer(c.keyMode, c.group, c.keyLatch)});
  f.Run(c.script);
  EXPECT_EQ(f.State(), c.expected);
  EXPECT_EQ(f.Handler().HeldKeys(0), c.heldKeys);
}

// Mode 2 re-keys the sounding voice, so 60 then 64 leaves 64g/90, while mode 1 releases the first
// voice's zones and starts another. Modes 5 to 8 return to a held key at its own velocity. Modes
// 9, 11 and 13 play at the note-off velocity, 10, 12 and 14 at that of the note-on. Group 15 keeps
// one voice, group 11 two, and group 48 one for each key; a voice pushed out prints rf until
// "finish".
INSTANTIATE_TEST_SUITE_P(
    KeyModes, NoteScenario,
    ::testing::Values(
        Scenario{"PolyNormal", 0, 0, 0, "on 60 100 on 64 90 admit off 60 10", "60r/100 64g/90", 1},
        Scenario{"NotAdmittedYetWaits", 0, 0, 0, "on 60 100", "|60g/100", 1},
        Scenario{"NoteOffDropsWaitingVoice", 0, 0, 0, "on 60 100 off 60 0", "", 0},
        Scenario{"SoloMultiTriggerReleasesZonesAndStartsNew", 1, 0, 0, "on 60 100 admit on 64 90 admit",
                 "60gz/100 64g/90", 2},
        Scenario{"SoloMelodyLastRetunes", 2, 0, 0, "on 60 100 admit on 64 90", "64g/90", 2},
        Scenario{"SoloMelodyLastSameKeyIgnored", 2, 0, 0, "on 60 100 admit on 60 90", "60g/100", 1},
        Scenario{"SoloMelodyLowRefusesHigher", 3, 0, 0, "on 60 100 admit on 64 90", "60g/100", 2},
        Scenario{"SoloMelodyLowRetunesLower", 3, 0, 0, "on 60 100 admit on 55 90", "55g/90", 2},
        Scenario{"SoloMelodyHighRefusesLower", 4, 0, 0, "on 60 100 admit on 55 90", "60g/100", 2},
        Scenario{"SoloMelodyHighRetunesHigher", 4, 0, 0, "on 60 100 admit on 64 90", "64g/90", 2},
        Scenario{"SoloMelodyReleases", 2, 0, 0, "on 60 100 admit on 64 90 off 64 0", "64r/90", 1},
        Scenario{"SoloSynthLastReturnsToHeldKey", 5, 0, 0, "on 60 100 admit on 64 50 off 64 0",
                 "60g/100", 1},
        Scenario{"SoloSynthLastReleasesWhenNoKeyLeft", 5, 0, 0, "on 60 100 admit off 60 0", "60r/100", 0},
        Scenario{"SoloSynthLowReturnsToLowest", 6, 0, 0,
                 "on 60 100 admit on 72 80 on 55 70 off 55 0", "60g/100", 2},
        Scenario{"SoloSynthHighReturnsToHighest", 7, 0, 0,
                 "on 60 100 admit on 48 80 on 64 70 off 64 0", "60g/100", 2},
        Scenario{"FingeredGlideReturns", 8, 0, 0, "on 60 100 admit on 64 50 off 64 0", "60g/100", 1},
        Scenario{"KeyLatchHoldsAfterNoteOff", 0, 0, 1, "on 60 100 admit off 60 0", "60g/100", 1},
        Scenario{"KeyLatchSecondPressOnlyReleases", 0, 0, 1,
                 "on 60 100 admit off 60 0 on 60 90 off 60 0", "60r/100", 0},
        Scenario{"KeyLatchThirdPressStartsAgain", 0, 0, 1,
                 "on 60 100 admit off 60 0 on 60 90 off 60 0 on 60 80 admit", "60r/100 60g/80", 1},
        Scenario{"RelTrigRelVelPlaysAtNoteOff", 9, 0, 0, "on 60 100 admit off 60 30 admit", "60r/30", 0},
        Scenario{"RelTrigNoteVelPlaysAtNoteOff", 10, 0, 0, "on 60 100 admit off 60 30 admit", "60r/100", 0},
        Scenario{"SoloRelTrigWaitsForLastKey", 11, 0, 0, "on 60 100 on 64 90 off 64 30 admit", "", 1},
        Scenario{"SoloRelTrigRelVelAfterLastKey", 11, 0, 0, "on 60 100 on 64 90 off 64 30 off 60 20 admit",
                 "60r/20", 0},
        Scenario{"SoloRelTrigNoteVelAfterLastKey", 12, 0, 0,
                 "on 60 100 on 64 90 off 64 30 off 60 20 admit", "60r/100", 0},
        Scenario{"KeyTimerRelTrigRelVel", 13, 0, 0, "on 60 100 off 60 30 admit", "60r/30", 0},
        Scenario{"KeyTimerRelTrigNoteVel", 14, 0, 0, "on 60 100 off 60 30 admit", "60r/100", 0},
        Scenario{"MonoGroupFadesHeldVoice", 0, 15, 0, "on 60 100 admit on 64 90 admit",
                 "60rf/100 64g/90", 2},
        Scenario{"MonoGroupFadesReleasedVoiceFirst", 0, 15, 0,
                 "on 60 100 admit off 60 0 on 64 90 admit finish on 67 80 admit", "64rf/90 67g/80", 2},
        Scenario{"Poly2GroupKeepsTwo", 0, 11, 0, "on 60 100 admit on 62 90 admit on 64 80 admit",
                 "60rf/100 62g/90 64g/80", 3},
        Scenario{"PolyKey1StealsSameKeyOnly", 0, 48, 0,
                 "on 60 100 admit on 64 90 admit off 60 0 on 60 80 admit", "60rf/100 64g/90 60g/80", 2},
        Scenario{"DuplicateNoteOffKeepsHeldCount", 0, 0, 0,
                 "on 60 100 on 64 100 admit off 60 0 off 60 0", "60r/100 64g/100", 1},
        Scenario{"RepressedHeldKeyCountsOnce", 0, 0, 0, "on 60 100 on 60 100 admit off 60 0",
                 "60r/100 60r/100", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoteHandler, SoloSynthReturnUsesTheHeldKeysVelocity) {
  NoteFixture f;
  f.SetPreset(0, {Layer(5)});
  f.Run("on 60 100 admit on 64 50 off 64 0");
  auto* v = static_cast<StubVoice*>(f.Handler().PartVoices(0).head);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->key, 60);
  // Key 64 was struck at 50 and released with 0, so 100/127 can only be the velocity remembered
  // for key 60.
  EXPECT_FLOAT_EQ(v->velocity, 100.0f / 127.0f);
  EXPECT_EQ(v->starts, 1);  // the same voice was re-keyed, not restarted
}

// Returning to a held key follows the preset's links as the note did: the linked preset's solo
// voice goes back with it (with the link's transpose) instead of fading out; a link whose key
// window excludes the held key is not followed.
TEST(NoteHandler, SoloSynthReturnFollowsPresetLinks) {
  NoteFixture f(16);
  CTesselNoteLink up;
  up.preset = 1;
  up.transpose = 12;
  f.SetPreset(0, {Layer(5)}, {up});
  f.SetPreset(1, {Layer(5)});
  f.Run("on 60 100 admit on 64 50 admit off 64 0");
  // One voice of each preset; both print 60 because the link's 12 is kept in transposeOffset, not
  // in key.
  EXPECT_EQ(f.State(), "60g/100 60g/100");
  for (CTesselSingleLinkObject* o = f.Handler().PartVoices(0).head; o != nullptr; o = o->next) {
    const auto* v = static_cast<const StubVoice*>(o);
    EXPECT_EQ(v->starts, 1) << "re-keyed, not restarted";
    EXPECT_EQ(v->transposeOffset, v->layer == &f.Host().presets[1].layers[0] ? 12 : 0);
  }

  CTesselNoteLink above;
  above.preset = 1;
  above.keyWindow.low = 62;  // the held key 60 is outside
  NoteFixture g(16);
  g.SetPreset(0, {Layer(5)}, {above});
  g.SetPreset(1, {Layer(5)});
  // Key 64 passes the link's window and starts a voice of preset 1. At its note-off the link is
  // closed for 60, so that voice fades and "finish" removes it, leaving preset 0's voice.
  g.Run("on 60 100 admit on 64 50 admit off 64 0 finish");
  EXPECT_EQ(g.State(), "60g/100");
}

TEST(NoteHandler, OneNoteStartsAtMostThirtyTwoVoices) {
  // With 64 pooled voices for 40 layers, the cap for one note is what stops the count, not an
  // empty pool.
  NoteFixture f(64);
  f.SetPreset(0, std::vector<CTesselNoteLayer>(40, Layer(0)));
  f.Run("on 60 100");
  EXPECT_EQ(f.Handler().WaitingVoices().count, CTesselNoteHandler::kMaxVoicesPerNote);
}

TEST(NoteHandler, SelfLinkPlaysOncePerLevel) {
  NoteFixture f(64);
  CTesselNoteLink self;
  self.preset = 0;
  f.SetPreset(0, {Layer(0)}, {self});
  f.Run("on 60 100");
  // The note itself and one linked level: the guard stops the link there.
  EXPECT_EQ(f.Handler().WaitingVoices().count, 2);
}

TEST(NoteHandler, LinkLoopEndsAtTheDepthCap) {
  NoteFixture f(64);
  CTesselNoteLink toA;
  toA.preset = 0;
  CTesselNoteLink toB;
  toB.preset = 1;
  // A and B only link to each other and have no layer for key 60: without a cap this recursed
  // without end.
  CTesselNoteLayer high = Layer(0);
  high.keyWindow.low = 100;
  f.SetPreset(0, {high}, {toB});
  f.SetPreset(1, {high}, {toA});
  f.Run("on 60 100 off 60 0");
  EXPECT_EQ(f.Handler().WaitingVoices().count, 0);
  // With sounding layers each link is followed once: A, B, and A again through B's link.
  f.SetPreset(0, {Layer(0)}, {toB});
  // The layers can be replaced here because the first note left no voice pointing into them.
  f.SetPreset(1, {Layer(0)}, {toA});
  f.Run("on 62 100");
  EXPECT_EQ(f.Handler().WaitingVoices().count, 3);
}

TEST(NoteHandler, ALinkStormCostsOnePassALink) {
  // 200 links each way between two presets (and 64 among three) once took about N^4 passes a
  // note. Each (preset, link) is followed at most once a note: one pass for the note and one for
  // each link.
  struct Case {
    int presets;
    int linksEach;
  };
  for (const Case c : {Case{2, 200}, Case{3, 64}}) {
    NoteFixture f(64);
    CTesselNoteLayer silent = Layer(0);
    silent.keyWindow.low = 100;  // no voice starts, so the voice cap never ends the walk
    for (int p = 0; p < c.presets; ++p) {
      std::vector<CTesselNoteLink> links;
      for (int i = 0; i < c.linksEach; ++i) {
        CTesselNoteLink link;
        // Spreads the links over the other presets and skips p itself: with 3 presets, preset 0
        // links to 1, 2, 1, 2 and so on. It needs at least 2 presets, or the remainder divides by
        // zero.
        link.preset = (p + 1 + i % (c.presets - 1)) % c.presets;
        links.push_back(link);
      }
      f.SetPreset(p, {silent}, links);
    }
    f.Host().lookups = 0;
    f.Run("on 60 100");
    // The ceiling is 1 + 2 x 200 = 401 lookups in the first case and 1 + 3 x 64 = 193 in the
    // second.
    EXPECT_LE(f.Host().lookups, 1 + c.presets * c.linksEach) << c.presets;
    EXPECT_GT(f.Host().lookups, c.linksEach) << c.presets;
    f.Host().lookups = 0;
    f.Run("on 61 100");  // the next note follows the links again
    EXPECT_GT(f.Host().lookups, c.linksEach) << c.presets;
  }
}

TEST(NoteHandler, AdmissionFollowsTheInjectedBlockTimes) {
  NoteFixture f;
  f.SetPreset(0, {Layer(0)});
  f.Run("on 60 100 on 62 100 on 64 100");
  // The load estimate starts at the average block time and grows by one cost unit for each voice
  // let in; a voice that would pass the budget keeps waiting.
  auto& h = f.Handler();
  // Average 90 us, 4 us per cost unit, budget 100 us: 94 and 98 fit, 102 does not.
  h.AdmitWaitingVoices(true, 4.0, 90.0, 100.0, 1000.0);
  EXPECT_EQ(f.State(), "60g/100 62g/100|64g/100");
  // The next block is quieter: the waiting voice gets in.
  h.AdmitWaitingVoices(true, 4.0, 10.0, 100.0, 1000.0);
  EXPECT_EQ(f.State(), "60g/100 62g/100 64g/100");
  // Over budget nothing is admitted and nothing fades while the overload threshold is not met.
  f.Run("on 67 100");
  h.AdmitWaitingVoices(true, 4.0, 200.0, 100.0, 1000.0);
  EXPECT_EQ(f.State(), "60g/100 62g/100 64g/100|67g/100");
}

TEST(NoteHandler, OverloadFadesReleasedVoicesOfTheLastPartsFirst) {
  NoteFixture f;
  f.SetPreset(0, {Layer(0)});
  f.Run("on 60 100 on 62 100 on 64 100 admit off 62 0");
  auto& h = f.Handler();
  // Left waiting on purpose: the script's own "admit" would let 67 in without shedding anything.
  f.Run("on 67 100");
  // Admitted at 85 us of a 100 us budget with the overload threshold at 80: one unit of cost to
  // shed, taken from the released voice.
  h.AdmitWaitingVoices(true, 5.0, 80.0, 100.0, 80.0);
  EXPECT_EQ(f.State(), "60g/100 62rf/100 64g/100 67g/100");
  // Two units: the released one is fading already (its cost still counts), then the oldest held
  // voice goes.
  f.Run("on 69 100 on 71 100");
  // 80 + 2 x 5 = 90 us is two units over the threshold. 62 is still listed because no "finish"
  // ran, and it covers one; 60 covers the other.
  h.AdmitWaitingVoices(true, 5.0, 80.0, 100.0, 80.0);
  EXPECT_EQ(f.State(), "60rf/100 62rf/100 64g/100 67g/100 69g/100 71g/100");
}

TEST(NoteHandler, EmptyPoolStealsAReleasedVoiceFirstThenAHeldOne) {
  NoteFixture f(2);
  f.SetPreset(0, {Layer(0)});
  // 62 is already released when 64 needs a voice, so its voice is taken outright: the state shows
  // no 62rf.
  f.Run("on 60 100 on 62 100 admit off 62 0 on 64 100 admit");
  EXPECT_EQ(f.State(), "60g/100 64g/100");
  f.Run("on 65 100 admit");
  EXPECT_EQ(f.State(), "64g/100 65g/100");
  // Taking a held key's voice also drops the key: of 60, 64 and 65, two stay held.
  EXPECT_FALSE(f.Handler().IsKeyHeld(0, 60));
  EXPECT_EQ(f.Handler().HeldKeys(0), 2);
}

TEST(NoteHandler, WindowsChooseLayers) {
  NoteFixture f;
  CTesselNoteLayer low = Layer(0);
  low.keyWindow = {0, 0, 0, 59};
  CTesselNoteLayer soft = Layer(0);
  soft.keyWindow = {60, 0, 0, 127};
  soft.velocityWindow = {0, 0, 0, 63};
  CTesselNoteLayer wheel = Layer(0);
  wheel.keyWindow = {60, 0, 0, 127};
  wheel.ccWindows[0] = {{64, 0, 0, 127}, 17};  // mod wheel above half
  f.SetPreset(0, {low, soft, wheel});
  // 40 falls in the low layer and 70 at 30 in the soft one. 70 at 100 is too loud for the soft
  // layer and finds the wheel at 0, below its window, so it starts nothing.
  f.Run("on 40 100 on 70 30 on 70 100");
  EXPECT_EQ(f.State(), "|40g/100 70g/30");
  f.Host().modWheel = 1.0f;
  f.Run("on 72 100");
  EXPECT_EQ(f.State(), "|40g/100 70g/30 72g/100");
}

TEST(NoteHandler, TrapezoidWindowFades) {
  NoteFixture f;
  // The fields are low edge, fade-in length, fade-out length and high edge. A ramp spreads 128
  // steps over its length: key 44 is 4 x 16 + 1 = 65, and key 72 is 8 x 8 + 1 = 65, so both give
  // about 0.716. The added 1 keeps the edge key above zero.
  const CTesselNoteWindow w{40, 8, 16, 80};
  auto& h = f.Handler();
  EXPECT_EQ(h.TrapWindow(w, 39), 0.0f);
  EXPECT_NEAR(h.TrapWindow(w, 40), std::sin(M_PI / 256.0), 1e-6);
  EXPECT_NEAR(h.TrapWindow(w, 44), std::sin((4 * 16 + 1) * M_PI / 256.0), 1e-6);
  EXPECT_EQ(h.TrapWindow(w, 48), 1.0f);
  EXPECT_EQ(h.TrapWindow(w, 64), 1.0f);
  EXPECT_NEAR(h.TrapWindow(w, 72), std::sin((8 * 8 + 1) * M_PI / 256.0), 1e-6);
  EXPECT_EQ(h.TrapWindow(w, 81), 0.0f);
  EXPECT_EQ(h.TrapWindow(w, 200), 0.0f);  // clamped to 127, outside
}

TEST(NoteHandler, KillPartReturnsEveryVoiceAndClearsTheKeys) {
  NoteFixture f(4);
  f.SetPreset(0, {Layer(0, 15)});
  // One voice is admitted and one still waits, so KillPart has to empty both lists to bring the
  // pool back to 4.
  f.Run("on 60 100 admit on 62 100");
  f.Handler().KillPart(0);
  EXPECT_EQ(f.State(), "");
  EXPECT_EQ(f.Handler().VoicePool().count, 4);
  EXPECT_EQ(f.Handler().HeldKeys(0), 0);
  EXPECT_EQ(f.Handler().GroupCount(0, 15), 0);
}

}  // namespace
