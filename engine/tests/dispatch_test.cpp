// Parameter dispatch, program selection and multisetups through an engine with the voice side
// installed, a MIDI input and a small bank of model presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/tests/SoundTestSupport.h"
#include "engine/TesselEffectsHost.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPreset.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "model/tests/model_test_support.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441;

// Records what the execution queues and answers the slot queries from its fields.
class RecordingHost : public CTesselEffectsHost {
 public:
  struct Queued {
    CTesselEffect* settings;
    int part;  // -1 for master slots
    int slot;
    int id = 0;
  };
  void SetPartEffect(CTesselEffect* s, int part, int slot) override { queued.push_back({s, part, slot}); }
  void SetMasterEffect(CTesselEffect* s, int slot) override { queued.push_back({s, -1, slot}); }
  bool IsPartSlotPending(int, int) const override { return false; }
  bool IsMasterSlotPending(int slot) const override { return masterPending[slot]; }
  bool HasPartInstance(int, int) const override { return partInstances; }
  bool HasMasterInstance(int slot) const override { return masterInstance[slot]; }
  void PartParameterChanged(int part, int slot, int id) override { partChanges.push_back({nullptr, part, slot, id}); }
  void MasterParameterChanged(int slot, int id) override { masterChanges.push_back({nullptr, id, slot}); }
  void FreezePartModulation(int part) override { frozen.push_back(part); }

  std::vector<Queued> queued;
  std::vector<Queued> masterChanges;
  std::vector<int> frozen;
  std::vector<Queued> partChanges;
  bool partInstances = false;
  bool masterPending[3] = {};
  bool masterInstance[3] = {};
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : sample_(LoopedSine()), engine_(kRate, kBlock, 16, &MakeTesselVoiceExecution) {
    execution_ = dynamic_cast<CTesselVoiceExecution*>(engine_.GetExecution());
    midi_ = engine_.GetMidi();
    // Rendered offline: the processor guard, which times each block, never holds a voice back
    // because the test's thread was preempted.
    engine_.SetRealTime(false);
  }

  static std::unique_ptr<CTesselSample> LoopedSine() {
    sound_test::EnsurePlatform();
    auto sample = sound_test::SineSample(441.0, kRate, 1000);
    sample->loopKind = 1;
    sample->SetLoop(0, 999);
    return sample;
  }

  // A preset whose one voice plays the looped 441 Hz sine, transposed by `transpose`.
  CTesselPreset* Preset(int transpose) {
    auto* p = new CTesselPreset();
    auto* zone = new CTesselSampleZone;
    zone->sample = sample_.get();
    p->voices->At(0)->zones->Append(zone);
    p->transpose = static_cast<int8_t>(transpose);
    return p;
  }

  void UseBank(int presets) {
    for (int i = 0; i < presets; ++i) bank_.Append(Preset(12 * i));
    ASSERT_TRUE(execution_->SetBankPresets(&bank_));
  }

  void Midi(std::vector<uint8_t> bytes) {
    ASSERT_TRUE(midi_->Ring1().WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
  }

  // Renders `blocks` blocks and returns bus 0's left channel.
  std::vector<float> Render(int blocks) {
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b) {
      engine_.ProcessBlock();
      const float* bus = execution_->GetBusSamples(0);
      for (int i = 0; i < kBlock; ++i) left.push_back(bus[2 * i]);
    }
    return left;
  }

  // The sample and the bank outlive the engine, whose voices hold them until it is gone.
  std::unique_ptr<CTesselSample> sample_;
  CTesselPresetList bank_;
  CTesselEngine engine_;
  CTesselVoiceExecution* execution_ = nullptr;
  CTesselMidi* midi_ = nullptr;
};

TEST_F(Dispatch, OutputBusesClampToThePartsAndBuses) {
  struct Case { int id, part, value, expected; };
  for (const Case c : {Case{628, 3, 40, 15}, Case{628, 3, -5, -1}, Case{628, 3, 7, 7}, Case{629, 2, 40, 18},
                       Case{629, 0, -9, -1}}) {
    execution_->SetPartParameter(c.id, c.part, c.value);
    const int got = c.id == 628 ? execution_->GetPartOutputBus(c.part) : execution_->GetMasterOutputBus(c.part);
    EXPECT_EQ(got, c.expected) << c.id << " " << c.value;
  }
  EXPECT_TRUE(execution_->IsBusConfigChanged());
  execution_->SetPartParameter(628, 16, 3);  // no such part
  execution_->SetPartParameter(629, 3, 3);   // no such master effect
  EXPECT_EQ(execution_->GetPartOutputBus(16), -1);
}

TEST_F(Dispatch, GlobalValuesReadBackAsSet) {
  execution_->SetGlobalFloat(681, -6.0f);
  const TesselValue volume = execution_->GetGlobalValue(681);
  EXPECT_EQ(volume.kind, kTesselValueFloat);
  EXPECT_NEAR(volume.AsFloat(), -6.0f, 1e-5);
  execution_->SetGlobalInt(183, 50);
  EXPECT_EQ(execution_->GetGlobalValue(183).AsLong(), 50);
  EXPECT_FLOAT_EQ(execution_->GetTuning(), 0.5f);
  execution_->SetGlobalFloat(184, -3.7f);  // integer ids through the float setter truncate
  EXPECT_EQ(execution_->GetGlobalValue(184).AsLong(), -3);
  execution_->SetGlobalInt(682, 5);
  EXPECT_EQ(execution_->GetGlobalValue(682).AsLong(), 1);
  execution_->SetGlobalInt(683, 70);
  EXPECT_EQ(execution_->GetGlobalValue(683).AsLong(), 70);
  const TesselValue other = execution_->GetGlobalValue(999);
  EXPECT_EQ(other.kind, kTesselValueLong);
  EXPECT_EQ(other.AsLong(), 0);
}

TEST_F(Dispatch, ProgramNumberSplitsIntoBankAndProgram) {
  UseBank(3);
  execution_->SelectPartPreset(0, 300);
  EXPECT_EQ(midi_->bank[0], 2);
  EXPECT_EQ(midi_->program[0], 44);
  EXPECT_FALSE(midi_->noPreset[0]);  // the number stays; the bank has no preset 300: silent
  Midi({0x90, 69, 100});
  EXPECT_EQ(sound_test::Rms(Render(10).data(), 10 * kBlock), 0.0);

  execution_->SelectPartPreset(0, 1);
  EXPECT_FALSE(midi_->noPreset[0]);
  EXPECT_EQ(execution_->GetPartPresetIndex(0), 1);
  Render(1);
  EXPECT_EQ(execution_->Voices().PartPresetIndex(0), 1);
}

TEST_F(Dispatch, MidiProgramChangeSelectsThePresetBeforeTheNextNote) {
  UseBank(2);
  execution_->SelectPartPreset(0, 0);
  Midi({0xC0, 0x01, 0x90, 60, 100});  // preset 1 plays an octave up
  const std::vector<float> out = Render(60);
  const std::vector<float> tail(out.begin() + 20 * kBlock, out.end());
  EXPECT_NEAR(sound_test::MeasureFrequency(tail, kRate), 882.0, 2.0);
  EXPECT_EQ(execution_->GetPartPresetIndex(0), 1);

  Midi({0x80, 60, 0, 0xB0, 0x00, 0x00, 0xB0, 0x20, 0x00, 0xC0, 0x00, 0x90, 60, 100});
  const std::vector<float> back = Render(60);
  EXPECT_NEAR(sound_test::MeasureFrequency(std::vector<float>(back.begin() + 30 * kBlock, back.end()), kRate),
              441.0, 2.0);
}

TEST_F(Dispatch, ResetAllControllersRestoresThePresetsInitialControllers) {
  UseBank(1);
  bank_.At(0)->initialControllers[0] = 100;
  execution_->SelectPartPreset(0, 0);
  Render(1);
  EXPECT_FLOAT_EQ(execution_->Voices().PartControls(0).controllers[0], 100.0f / 127.0f);
  Midi({0xB0, 21, 10});  // controller A
  Render(1);
  EXPECT_FLOAT_EQ(execution_->Voices().PartControls(0).controllers[0], 10.0f / 127.0f);
  Midi({0xB0, 121, 0});
  Render(1);
  EXPECT_FLOAT_EQ(midi_->controller[0][0], 100.0f / 127.0f);
  EXPECT_FLOAT_EQ(execution_->Voices().PartControls(0).controllers[0], 100.0f / 127.0f);
}

TEST_F(Dispatch, ControllerParametersReachTheVoicesAtTheNextBlock) {
  UseBank(1);
  execution_->SelectPartPreset(2, 0);
  Render(1);
  execution_->SetPartParameter(327 + 3, 2, 127);
  execution_->SetPartParameter(677, 2, 64);
  execution_->SetPartParameter(323, 2, 0);
  EXPECT_FLOAT_EQ(midi_->controller[2][3], 1.0f);
  Render(1);
  EXPECT_FLOAT_EQ(execution_->Voices().PartControls(2).controllers[3], 1.0f);
  EXPECT_FLOAT_EQ(execution_->Voices().PartControls(2).controllers[12], 64.0f / 127.0f);
  EXPECT_FLOAT_EQ(execution_->Voices().PartControls(2).volume, 0.0f);
}

TEST_F(Dispatch, PresetCordRewiringSilencesEveryPartAtOnce) {
  UseBank(1);
  execution_->SelectPartPreset(0, 0);
  execution_->SelectPartPreset(1, 0);
  Midi({0x90, 60, 100, 0x91, 64, 100});
  Render(2);
  EXPECT_EQ(execution_->GetVoiceCount(), 2);
  bank_.At(0)->cords->At(0)->destination = 0x84;
  execution_->OnParameterChanged(0, 689);
  EXPECT_EQ(execution_->PartVoices(0).head, nullptr);
  EXPECT_EQ(execution_->PartVoices(1).head, nullptr);
}

// An edit of the preset a note plays reaches the sounding voice at the next block, without
// allocating on the audio thread; an edit that changes the preset's shape stops its voices and
// the next note plays the new shape.
TEST_F(Dispatch, SoundingVoicesFollowPresetEdits) {
  UseBank(1);
  execution_->SelectPartPreset(0, 0);
  Midi({0x90, 60, 100});
  std::vector<float> out = Render(40);
  EXPECT_NEAR(sound_test::MeasureFrequency(std::vector<float>(out.begin() + 20 * kBlock, out.end()), kRate), 441.0,
              2.0);
  const double before = sound_test::Rms(out.data() + 20 * kBlock, 20 * kBlock);

  CTesselVoice& voice = *bank_.At(0)->voices->At(0);
  voice.oscillator.coarseTune = 12;
  execution_->OnParameterChanged(0, 41);
  voice.amp.volumeDb = -20.0f;
  execution_->OnParameterChanged(0, 39);
  {
    calder::testing::AllocationScope scope;
    engine_.ProcessBlock();  // takes both edits
    EXPECT_EQ(scope.Count(), 0u);
  }
  out = Render(200);
  EXPECT_EQ(execution_->GetVoiceCount(), 1);  // the same note, never restarted
  const std::vector<float> tail(out.begin() + 150 * kBlock, out.end());
  EXPECT_NEAR(sound_test::MeasureFrequency(tail, kRate), 882.0, 2.0);
  EXPECT_NEAR(20.0 * std::log10(sound_test::Rms(tail.data(), 50 * kBlock) / before), -20.0, 0.5);

  // A sample zone's tuning (44) reaches the sounding zone's oscillator: 12 semitones more.
  auto setZoneFine = [&](float semitones) {
    for (int i = 0; i < voice.zones->Count(); ++i)
      if (CTesselSampleZone* z = voice.zones->At(i)) z->fine = semitones;
  };
  setZoneFine(12.0f);
  execution_->OnParameterChanged(0, 44);
  out = Render(100);
  EXPECT_EQ(execution_->GetVoiceCount(), 1);
  EXPECT_NEAR(sound_test::MeasureFrequency(std::vector<float>(out.begin() + 50 * kBlock, out.end()), kRate), 1764.0,
              4.0);
  setZoneFine(0.0f);
  execution_->OnParameterChanged(0, 44);

  // A second zone changes the shape: the sounding note stops, a new one plays both zones.
  auto* zone = new CTesselSampleZone;
  zone->sample = sample_.get();
  voice.zones->Append(zone);
  execution_->OnParameterChanged(0, 41);
  Render(1);
  EXPECT_EQ(execution_->GetVoiceCount(), 0);
  Midi({0x80, 60, 0, 0x90, 60, 100});
  out = Render(40);
  EXPECT_EQ(execution_->GetVoiceCount(), 2);  // one voice, two mono zones
  EXPECT_NEAR(20.0 * std::log10(sound_test::Rms(out.data() + 20 * kBlock, 20 * kBlock) / before), -20.0 + 6.02, 0.5);
}

// The sustain pedal (footswitch 1 into Key Sustain) acts in the order of the block's events: pressed
// before the key goes up in the same block, or a block before, it holds the note; pressed after,
// it does not.
TEST_F(Dispatch, SustainPedalActsInTheOrderOfTheBlocksEvents) {
  UseBank(1);
  execution_->SelectPartPreset(0, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> block1;
    std::vector<uint8_t> block2;
    bool held;
  };
  const Case cases[] = {
      {"pedal then key up", {0xB0, 64, 127, 0x80, 60, 0}, {}, true},
      {"pedal a block before", {0xB0, 64, 127}, {0x80, 60, 0}, true},
      {"key up then pedal", {0x80, 60, 0, 0xB0, 64, 127}, {}, false},
      {"no pedal", {0x80, 60, 0}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Midi({0xB0, 64, 0, 0xB0, 120, 0, 0x90, 60, 100});
    const std::vector<float> before = Render(20);
    Midi(c.block1);
    Render(1);
    if (!c.block2.empty()) Midi(c.block2);
    const std::vector<float> after = Render(100);
    const double level = sound_test::Rms(after.data() + 80 * kBlock, 20 * kBlock) /
                         sound_test::Rms(before.data() + 10 * kBlock, 10 * kBlock);
    if (c.held) EXPECT_GT(level, 0.9);
    else EXPECT_LT(level, 0.01);
  }
}

// The filter display's curve: a low-pass setting passes lows and cuts highs; a part's filter-type
// override changes the curve, a part outside the engine keeps the setting's own type.
TEST_F(Dispatch, FilterResponseFollowsThePartsOverride) {
  CTesselFilter lowPass;
  lowPass.type = 1;
  lowPass.frequency = 0.3f;
  float hz[64];
  float db[64];
  execution_->ComputeFilterResponse(-1, lowPass, 64, hz, db);
  EXPECT_NEAR(hz[0], 20.0f, 1e-3f);
  EXPECT_NEAR(hz[63], 20000.0f, 1.0f);
  EXPECT_NEAR(db[0], 0.0f, 1.0f);
  EXPECT_LT(db[63], db[0] - 20.0f);
  midi_->filterOverride[3] = 127;  // part 3: no filter whatever the setting says
  float flat[64];
  execution_->ComputeFilterResponse(3, lowPass, 64, hz, flat);
  for (float v : flat) EXPECT_NEAR(v, 0.0f, 1e-3f);
  float own[64];
  execution_->ComputeFilterResponse(2, lowPass, 64, hz, own);  // no override on part 2
  for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(own[i], db[i]);
}

// The mixer reset silences every part and returns buses, presets and the master level to the
// state after construction.
TEST_F(Dispatch, MixerResetReturnsToTheStartState) {
  UseBank(2);
  execution_->SelectPartPreset(0, 1);
  execution_->SelectPartPreset(5, 0);
  execution_->SetPartOutputBus(5, 2);
  execution_->SetPartOutputBus(0, 1);
  execution_->SetMasterVolume(0.25f);
  Midi({0x90, 60, 100, 0x95, 60, 100});
  Render(3);
  ASSERT_EQ(execution_->GetVoiceCount(), 2);
  ASSERT_TRUE(execution_->ResetMixer());
  EXPECT_EQ(execution_->GetVoiceCount(), 2) << "counted at the last block";
  EXPECT_EQ(execution_->PartVoices(0).head, nullptr);
  EXPECT_EQ(execution_->PartVoices(5).head, nullptr);
  EXPECT_EQ(execution_->GetPartOutputBus(0), 0);
  EXPECT_EQ(execution_->GetPartOutputBus(5), -1);
  EXPECT_EQ(execution_->GetPartPresetIndex(0), -1);
  EXPECT_FLOAT_EQ(execution_->GetMasterVolume(), 1.0f);
  EXPECT_TRUE(execution_->IsBusConfigChanged());
  Render(1);
  EXPECT_EQ(execution_->Voices().PartPresetIndex(5), -1);
  Midi({0x90, 60, 100});
  EXPECT_EQ(sound_test::Rms(Render(5).data(), 5 * kBlock), 0.0) << "no preset: silent";
}

TEST_F(Dispatch, MultiSetupAppliedAndStoredBackByteForByte) {
  modeltest::TestCreator creator;
  UseBank(3);
  CTesselMultiSetup m;
  m.SetName(5, u"Stage");
  m.tempo = 132.5f;
  for (int c = 0; c < 16; ++c) {
    TesselMultiChannel& ch = m.channels[c];
    ch.program = static_cast<int16_t>(c < 3 ? c : -1);
    ch.volume = static_cast<uint8_t>(100 + c);
    ch.pan = static_cast<uint8_t>(static_cast<int8_t>(c * 8 - 64));
    ch.aux = static_cast<uint8_t>(c % 3 == 0 ? 255 : c % 3);
    ch.output = static_cast<uint8_t>(c % 4);
    ch.filter = static_cast<uint8_t>(c == 5 ? 12 : 255);
    for (int i = 0; i < 16; ++i) ch.controllers[i] = static_cast<uint8_t>((c * 16 + i) % 128);
    m.insertSwitches[c][c % 2] = false;
    m.channelModes[c] = static_cast<int16_t>(c % 3 - 1);
  }
  m.channels[40].program = 2;
  m.channels[41].pan = static_cast<uint8_t>(63);
  m.masterOutputs[0] = 2;
  m.masterOutputs[2] = 18;
  m.masterSwitches[1] = false;
  auto* gain = new modeltest::GainFx();
  gain->params[2] = 0.75f;
  m.AdoptEffect(new CTesselEffect(gain), 1);

  execution_->ApplyMultiSetup(&m);
  EXPECT_FLOAT_EQ(midi_->tempo, 132.5f);
  EXPECT_FALSE(execution_->IsInsertEnabled(0, 0));
  EXPECT_FALSE(execution_->GetMasterSlot(1)->IsEnabled());
  Render(1);
  EXPECT_EQ(execution_->Voices().PartPresetIndex(2), 2);
  EXPECT_EQ(execution_->Voices().PartPresetIndex(3), -1);

  // Everything the engine holds is written back over a scrambled copy.
  CTesselMultiSetup back;
  back.CopyFrom(m);
  for (auto& ch : back.channels) {
    ch = TesselMultiChannel();
    ch.output = 9;
  }
  back.tempo = 60.0f;
  back.masterOutputs[0] = 7;
  back.SetEffect(nullptr, 1);
  for (auto& s : back.insertSwitches) s[0] = s[1] = true;
  back.masterSwitches[1] = true;
  for (int c = 16; c < 64; ++c) back.channels[c].output = m.channels[c].output;  // beyond the parts
  execution_->StoreToMultiSetup(&back);

  auto bytes = [](CTesselMultiSetup& ms) {
    CTesselMemoryStream s;
    ms.Write(s, "QMS1");
    return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength());
  };
  EXPECT_EQ(bytes(back), bytes(m));
}

TEST_F(Dispatch, MultiSetupOfAnEmptyBankLeavesThePartsSilent) {
  CTesselMultiSetup m;
  m.channels[0].program = 0;
  execution_->ApplyMultiSetup(&m);
  EXPECT_TRUE(midi_->noPreset[0]);
  EXPECT_EQ(execution_->GetPartPresetIndex(0), -1);
  execution_->ApplyMultiSetup(nullptr);  // nothing happens
}

TEST_F(Dispatch, MasterEffectsQueueThroughTheHostAndEditsWaitForThem) {
  modeltest::TestCreator creator;
  auto owned = std::make_unique<RecordingHost>();
  RecordingHost* host = owned.get();
  execution_->SetEffectsHost(std::move(owned));

  execution_->SetParameter(13189, 0, TesselValue::Float(creator.gainTypeId));  // by type id
  ASSERT_EQ(host->queued.size(), 1u);
  EXPECT_EQ(host->queued[0].part, -1);
  EXPECT_EQ(host->queued[0].slot, 1);
  ASSERT_NE(host->queued[0].settings, nullptr);
  execution_->SetParameter(17285, 0, TesselValue::Float(1.5f));  // unknown type, empty slot
  EXPECT_EQ(host->queued.size(), 1u);

  host->masterPending[1] = true;  // the loader has not swapped it in yet: edits are dropped
  execution_->SetParameter(13192, 0, TesselValue::Float(0.9f));
  EXPECT_TRUE(host->masterChanges.empty());
  EXPECT_TRUE(execution_->HasPendingMasterEffects());
  CTesselEffect* settings = nullptr;
  EXPECT_FALSE(execution_->GetMasterEffect(1, &settings));

  host->masterPending[1] = false;
  host->masterInstance[1] = true;
  execution_->SetParameter(13192, 0, TesselValue::Float(0.9f));  // parameter 2 (wet/dry is 13190)
  ASSERT_EQ(host->masterChanges.size(), 1u);
  EXPECT_EQ(host->masterChanges[0].part, 13192);
  ASSERT_TRUE(execution_->GetMasterEffect(1, &settings));
  EXPECT_FLOAT_EQ(static_cast<modeltest::GainFx*>(settings->Data())->params[2], 0.9f);
  settings->Release();

  execution_->SetPartParameter(13188, 0, -1);  // by index: none
  EXPECT_EQ(host->queued.back().settings, nullptr);
  EXPECT_FALSE(execution_->GetMasterEffect(1, &settings));
}

TEST_F(Dispatch, PresetEffectsInstallWithTheProgram) {
  modeltest::TestCreator creator;
  auto owned = std::make_unique<RecordingHost>();
  RecordingHost* host = owned.get();
  execution_->SetEffectsHost(std::move(owned));
  UseBank(2);
  bank_.At(1)->SetEffectByIndex(1, 0);
  execution_->SelectPartPreset(4, 1);
  ASSERT_EQ(host->queued.size(), 1u);
  EXPECT_EQ(host->queued[0].part, 4);
  EXPECT_EQ(host->queued[0].slot, 1);
  EXPECT_EQ(host->queued[0].settings, bank_.At(1)->effects[1]);
  execution_->SelectPartPreset(4, 0);  // no effect B: the running one is removed
  ASSERT_EQ(host->queued.size(), 2u);
  EXPECT_EQ(host->queued[1].settings, nullptr);
  execution_->SelectPartPreset(4, 0);  // nothing to remove any more
  EXPECT_EQ(host->queued.size(), 2u);
  Render(1);
  EXPECT_NE(std::find(host->frozen.begin(), host->frozen.end(), 4), host->frozen.end());
  execution_->SetEffectsHost(nullptr);
}

// A preset edit reaches what its id names, for the parts playing that preset (2 and 5 here):
// effect type ids reload the slot's effect, effect parameters reach the running instances, the
// initial tempo sets the tempo when the preset tempo channel plays the preset, initial controllers
// set the parts' controllers (unless "off").
TEST_F(Dispatch, PresetEditsReachWhatTheirIdsName) {
  modeltest::TestCreator creator;
  auto owned = std::make_unique<RecordingHost>();
  RecordingHost* host = owned.get();
  host->partInstances = true;
  execution_->SetEffectsHost(std::move(owned));
  UseBank(2);
  CTesselPreset& edited = *bank_.At(1);
  edited.SetEffectByIndex(0, 0);
  edited.SetEffectByIndex(1, 0);
  execution_->SelectPartPreset(2, 1);
  execution_->SelectPartPreset(5, 1);
  Render(1);
  const std::vector<int> playing = {2, 5};

  struct Case {
    int id;
    int reloadSlot;  // -1: no reload
    int changeSlot;  // -1: no parameter change
  };
  for (const Case c : {Case{900, 0, -1}, Case{901, 0, -1}, Case{4996, 1, -1}, Case{4997, 1, -1}, Case{902, -1, 0},
                       Case{926, -1, 0}, Case{4998, -1, 1}, Case{5022, -1, 1}, Case{927, -1, -1}, Case{39, -1, -1}}) {
    SCOPED_TRACE(c.id);
    host->queued.clear();
    host->partChanges.clear();
    execution_->OnParameterChanged(1, c.id);
    std::vector<int> reloaded, changed;
    for (const auto& q : host->queued) {
      EXPECT_EQ(q.slot, c.reloadSlot);
      EXPECT_EQ(q.settings, edited.effects[q.slot]);
      reloaded.push_back(q.part);
    }
    for (const auto& q : host->partChanges) {
      EXPECT_EQ(q.slot, c.changeSlot);
      EXPECT_EQ(q.id, c.id);
      changed.push_back(q.part);
    }
    EXPECT_EQ(reloaded, c.reloadSlot >= 0 ? playing : std::vector<int>{});
    EXPECT_EQ(changed, c.changeSlot >= 0 ? playing : std::vector<int>{});
  }

  edited.initialTempo = 90.0f;
  midi_->presetTempoChannel = 3;  // does not play the preset
  execution_->OnParameterChanged(1, 750);
  EXPECT_NE(midi_->GetTempo(), 90.0f);
  midi_->presetTempoChannel = 5;
  execution_->OnParameterChanged(1, 750);
  EXPECT_EQ(midi_->GetTempo(), 90.0f);

  // Initial controller 4 is id 5, controller 5 id 513; -1 leaves the controller alone.
  edited.initialControllers[3] = 64;
  edited.initialControllers[4] = -1;
  const float before = midi_->controller[2][4];
  execution_->OnParameterChanged(1, 5);
  execution_->OnParameterChanged(1, 513);
  for (int part : playing) EXPECT_FLOAT_EQ(midi_->controller[part][3], 64.0f / 127.0f) << part;
  EXPECT_NE(midi_->controller[0][3], 64.0f / 127.0f);
  EXPECT_EQ(midi_->controller[2][4], before);
  execution_->SetEffectsHost(nullptr);
}

}  // namespace
