// Object clipboard: every kind is copied in, survives its source, and pastes back equal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "model/TesselClipboard.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"

namespace {

// Copies presets, voices, zones, samples and multisetups into a clipboard, destroys the sources,
// then copies the objects out again and compares them. Equality is mostly judged on serialized
// bytes: the helpers below write an object to a memory stream, and bytes recorded before the
// source dies are matched against those of the pasted copy. Two further tests cover a sample
// without channel data, and clearing and deleting the clipboard. The tests share the global
// platform object, which must exist before they run.
class ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created only when no earlier suite has done so, and left in place afterwards, so suites in
    // one program can share it.
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
};

// The bytes an object writes: equal bytes mean equal objects.
template <class Write>
std::vector<uint8_t> Written(Write write) {
  CTesselMemoryStream m;
  write(m);
  // EXPECT rather than ASSERT: a fatal assertion returns void and would not compile in a function
  // that returns bytes.
  EXPECT_EQ(m.error, 0);
  return std::vector<uint8_t>(m.Data(), m.Data() + m.GetLength());
}

std::vector<uint8_t> PresetBytes(const CTesselPreset& p) {
  return Written([&](CTesselStream& s) { const_cast<CTesselPreset&>(p).Write(s, TesselTag("K9P1")); });
}
std::vector<uint8_t> VoiceBytes(const CTesselVoice& v) {
  return Written([&](CTesselStream& s) { const_cast<CTesselVoice&>(v).Write(s); });
}
std::vector<uint8_t> ZoneBytes(const CTesselSampleZone& z) { return Written([&](CTesselStream& s) { z.Write(s); }); }
// Takes a non-const sample because its identifier is swapped for the one given while writing, then
// put back.
std::vector<uint8_t> SampleBytes(CTesselSample& sample, uint32_t randomId) {
  const uint32_t own = sample.randomId;
  sample.randomId = randomId;  // copies draw a new identifier; the rest must match
  std::vector<uint8_t> bytes = Written([&](CTesselStream& s) { sample.Write(s, kTesselTagK9S1, 0); });
  sample.randomId = own;
  return bytes;
}

CTesselSampleZone* MakeZone(int16_t sampleNumber) {
  auto* z = new CTesselSampleZone;
  z->sampleNumber = sampleNumber;
  z->fine = 0.25f;
  z->startPoint = 12;
  return z;
}

// The caller owns the returned voice.
CTesselVoice* MakeVoice() {
  auto* v = new CTesselVoice;
  v->rangeUp = 7.0f;
  v->wetDry = 0.5f;
  v->AddZone(MakeZone(3));
  v->AddZone(MakeZone(4));
  return v;
}

TEST_F(ClipboardTest, EveryKindPastesBackEqual) {
  CTesselClipboard clipboard;

  auto* preset = new CTesselPreset;
  preset->SetName(7, u"Strings");
  preset->volume = 0.75f;
  preset->voices->Append(MakeVoice());
  // Recorded now because the preset is deleted before the comparison.
  const std::vector<uint8_t> presetBytes = PresetBytes(*preset);
  clipboard.AddPreset(preset, 5);

  std::unique_ptr<CTesselVoice> voice(MakeVoice());
  const std::vector<uint8_t> voiceBytes = VoiceBytes(*voice);
  clipboard.AddVoice(voice.get());
  // The same voice goes into both lists, so each must hold its own copy once the source is reset.
  clipboard.AddVoiceToSecondList(voice.get());

  std::unique_ptr<CTesselSampleZone> zone(MakeZone(9));
  clipboard.AddSampleZone(zone.get());

  auto* sample = new CTesselSample;
  sample->channelMode = 3;
  ASSERT_TRUE(sample->AllocateChannelData(300, 4));
  // A ramp from 0 to 299/300 in channel index 1, so lost or shifted frames there change the
  // written bytes.
  for (int f = 0; f < 300; ++f) sample->GetFloatData(1)[f] = f / 300.0f;
  sample->SetName(u"Pad C3", 32);
  sample->loopKind = 1;
  sample->SetLoop(10, 250);
  const uint32_t sampleId = sample->randomId;
  const std::vector<uint8_t> sampleBytes = SampleBytes(*sample, sampleId);
  clipboard.AddSample(sample, 2);

  auto* setup = new CTesselMultiSetup;
  setup->SetName(4, u"Live");
  setup->channels[1].program = 42;
  clipboard.AddMultiSetup(setup, 1);

  // The sources go away; the clipboard keeps its own copies.
  delete preset;
  delete sample;
  delete setup;
  voice.reset();
  zone.reset();

  ASSERT_NE(clipboard.presets, nullptr);
  // A list counts positions up to its highest index: a preset at 5 gives a count of 6 with one
  // used, the sample at 2 gives 3.
  EXPECT_EQ(clipboard.presets->Count(), 6);
  EXPECT_EQ(clipboard.presets->CountUsed(), 1);
  ASSERT_NE(clipboard.presets->At(5), nullptr);
  ASSERT_EQ(clipboard.samples->Count(), 3);
  ASSERT_NE(clipboard.samples->At(2), nullptr);
  ASSERT_EQ(clipboard.voices->Count(), 1);
  ASSERT_EQ(clipboard.secondVoices->Count(), 1);
  ASSERT_EQ(clipboard.zones->Count(), 1);
  ASSERT_EQ(clipboard.multisetups->Count(), 2);

  // Paste: the target copies again from the clipboard.
  CTesselPreset pastedPreset(*clipboard.presets->At(5));
  EXPECT_EQ(PresetBytes(pastedPreset), presetBytes);
  EXPECT_EQ(pastedPreset.GetName(), u"Strings");
  CTesselVoice pastedVoice(*clipboard.voices->At(0));
  EXPECT_EQ(VoiceBytes(pastedVoice), voiceBytes);
  EXPECT_EQ(VoiceBytes(*clipboard.secondVoices->At(0)), voiceBytes);
  CTesselSampleZone pastedZone(*clipboard.zones->At(0));
  EXPECT_EQ(pastedZone.sampleNumber, 9);
  // No bytes were kept from the source zone, so the paste is compared with the clipboard's copy;
  // the sample number 9 ties it to the source.
  EXPECT_EQ(ZoneBytes(pastedZone), ZoneBytes(*clipboard.zones->At(0)));
  CTesselSample pastedSample;
  pastedSample.CopyFrom(clipboard.samples->At(2));
  // Both sides are written with the source's identifier, which cancels the new one the copy drew.
  EXPECT_EQ(SampleBytes(pastedSample, sampleId), sampleBytes);
  // The copy comes back as the base type and belongs to the caller, hence the owning pointer and
  // the casts below.
  std::unique_ptr<CTesselObject> pastedSetup(clipboard.multisetups->CreateCopy(*clipboard.multisetups->At(1)));
  ASSERT_NE(pastedSetup, nullptr) << "the clipboard's list copies its multisetups";
  EXPECT_EQ(static_cast<CTesselMultiSetup&>(*pastedSetup).GetName(), u"Live");
  EXPECT_EQ(static_cast<CTesselMultiSetup&>(*pastedSetup).channels[1].program, 42);

  // A second copy of a kind replaces the first at its position.
  CTesselPreset other;
  other.SetName(5, u"Brass");
  clipboard.AddPreset(&other, 5);
  EXPECT_EQ(clipboard.presets->Count(), 6);
  EXPECT_EQ(clipboard.presets->At(5)->GetName(), u"Brass");
}

TEST_F(ClipboardTest, SamplesWithoutDataAreNotKept) {
  CTesselClipboard clipboard;
  CTesselSample empty;
  // A frame count alone is not enough: no channel data is allocated, so the sample is refused and
  // the list is not even created.
  empty.frameCount = 100;
  clipboard.AddSample(&empty, 0);
  EXPECT_EQ(clipboard.samples, nullptr);

}

TEST_F(ClipboardTest, ClearEmptiesEveryKindAndTheGlobalFollowsTheObject) {
  auto* clipboard = new CTesselClipboard;
  gTesselClipboard = clipboard;
  clipboard->Clear();  // empty: nothing happens
  CTesselVoice voice;
  clipboard->AddVoice(&voice);
  CTesselSampleZone zone;
  clipboard->AddSampleZone(&zone);
  clipboard->Clear();
  // Clearing leaves null pointers, not empty lists; the next add has to create its list again, as
  // the voice added below does.
  EXPECT_EQ(clipboard->presets, nullptr);
  EXPECT_EQ(clipboard->voices, nullptr);
  EXPECT_EQ(clipboard->secondVoices, nullptr);
  EXPECT_EQ(clipboard->zones, nullptr);
  EXPECT_EQ(clipboard->samples, nullptr);
  EXPECT_EQ(clipboard->multisetups, nullptr);
  clipboard->AddVoice(&voice);
  delete clipboard;  // the list and its copy go with it (the leak checker watches)
  EXPECT_EQ(gTesselClipboard, nullptr);
}

}  // namespace
