/*
 * Turns calls on the execution core and the engine listener into strings such as "KillPart(2)",
 * which a test can compare with an expected list. Both recorders format through Call, and the
 * listener writes to a list the test chooses; pointing it at the execution's own list keeps both
 * kinds of call in one sequence. The recording overrides do not forward to the base class, so the
 * core's own handling of those calls does not run, while RenderBlock does run the real one.
 * ScopedPlatform swaps the global platform and has to outlive whatever uses it.
 */
#pragma once
// Test stand-ins: an execution core and an engine listener that record every call as text, and a
// platform whose clock the test sets.

#include <cstdio>
#include <string>
#include <vector>

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "model/TesselConfig.h"
#include "model/TesselPlatform.h"

namespace calder::testing {

inline std::string Call(const char* name, std::initializer_list<double> args) {
  std::string text = name;
  text += '(';
  bool first = true;
  for (double a : args) {
    char number[32];
    std::snprintf(number, sizeof number, "%.9g", a);
    if (!first) text += ',';
    text += number;
    first = false;
  }
  return text + ')';
}

class RecordingExecution : public CTesselExecution {
 public:
  std::vector<std::string> calls;
  int renderedBlocks = 0;
  // Off: note-ons are only counted (with their block and offset), so nothing allocates.
  bool recordText = true;
  int noteOns = 0;
  // Stays -1 until the first note-on, so a test can tell "no note yet" from offset 0.
  int lastNoteOffset = -1;

  // Only the four named arguments reach the text; a difference in the others does not show in a
  // comparison.
  void NoteOn(int part, int key, int velocity, int sampleOffset, bool, bool, bool, int, int, float,
              float, float, float) override {
    ++noteOns;
    lastNoteOffset = sampleOffset;
    // Comparing with the capacity keeps push_back from ever reallocating. Once the reserved room
    // is full, further blocks are dropped while noteOns goes on counting.
    if (noteOnBlocks.size() < noteOnBlocks.capacity()) noteOnBlocks.push_back(renderedBlocks);
    if (recordText)
      calls.push_back(Call("NoteOn", {double(part), double(key), double(velocity),
                                      double(sampleOffset)}));
  }
  void NoteOff(int part, int key, int velocity) override {
    // recordText silences only the two note calls. The other recorded calls still append text, and
    // so may allocate, when it is off.
    if (recordText) calls.push_back(Call("NoteOff", {double(part), double(key), double(velocity)}));
  }
  void RenderBlock() override {
    CTesselExecution::RenderBlock();
    // Counted after the base has rendered, so a note-on arriving during the first block is stored
    // with block 0.
    ++renderedBlocks;
  }
  void KillPart(int part) override { calls.push_back(Call("KillPart", {double(part)})); }
  void ReleasePart(int part) override { calls.push_back(Call("ReleasePart", {double(part)})); }
  void ReleaseAllParts() override { calls.push_back("ReleaseAllParts()"); }
  void SetTempo(float bpm) override { calls.push_back(Call("SetTempo", {bpm})); }
  void SelectPartProgram(int part, int bank, int program) override {
    calls.push_back(Call("SelectPartProgram", {double(part), double(bank), double(program)}));
  }
  void ResetPartControllers(int part, bool tempo) override {
    // Flags are printed as numbers: tempo true for part 3 gives "ResetPartControllers(3,1)".
    calls.push_back(Call("ResetPartControllers", {double(part), double(tempo)}));
  }
  void SetPartVolume(int p, float v) override { calls.push_back(Call("SetPartVolume", {double(p), v})); }
  void SetPartPan(int p, float v) override { calls.push_back(Call("SetPartPan", {double(p), v})); }
  void SetPartExpression(int p, float v) override {
    calls.push_back(Call("SetPartExpression", {double(p), v}));
  }
  void SetPartPitchWheel(int p, float v) override {
    calls.push_back(Call("SetPartPitchWheel", {double(p), v}));
  }
  void SetPartModWheel(int p, float v) override {
    calls.push_back(Call("SetPartModWheel", {double(p), v}));
  }
  void SetPartPressure(int p, float v) override {
    calls.push_back(Call("SetPartPressure", {double(p), v}));
  }
  void SetPartPedal(int p, float v) override { calls.push_back(Call("SetPartPedal", {double(p), v})); }
  // The controller index comes before the part here, and the text keeps that order; the listener's
  // OnPartController puts the part first.
  void SetPartController(int i, int p, float v) override {
    calls.push_back(Call("SetPartController", {double(i), double(p), v}));
  }
  void SetPartFootswitch(int p, int i, float v, float t) override {
    calls.push_back(Call("SetPartFootswitch", {double(p), double(i), v, t}));
  }
  void SetGlobalFloat(int id, float v) override {
    calls.push_back(Call("SetGlobalFloat", {double(id), v}));
  }
  void SetGlobalInt(int id, int32_t v) override {
    calls.push_back(Call("SetGlobalInt", {double(id), double(v)}));
  }
  void SetTuning(float t) override { calls.push_back(Call("SetTuning", {t})); }
  void SetTranspose(int t) override { calls.push_back(Call("SetTranspose", {double(t)})); }
  void EnableLimiter(bool on) override { calls.push_back(Call("EnableLimiter", {double(on)})); }
  void SetLimiterTime(int t) override { calls.push_back(Call("SetLimiterTime", {double(t)})); }

  // Rendered blocks before each note-on (as many as the test reserved room for).
  std::vector<int> noteOnBlocks = std::vector<int>();
  RecordingExecution(int rate, int block, int parts, CTesselMidi* midi)
      : CTesselExecution(rate, block, parts, midi) {
    // Reserved up front because NoteOn stores blocks only while there is spare capacity; without
    // this line the list would stay empty.
    noteOnBlocks.reserve(64);
  }
};

class RecordingListener : public CTesselEngineListener {
 public:
  // Not owned. It must be set before the first event, since the callbacks use it without a test,
  // and the list must live as long as events can arrive.
  std::vector<std::string>* sink = nullptr;
  void OnPartProgram(int part, int bank, int program) override {
    // The "L:" prefix keeps listener events apart from execution calls when both go to one list.
    sink->push_back("L:" + Call("OnPartProgram", {double(part), double(bank), double(program)}));
  }
  void OnPartVolume(int part, float v) override {
    sink->push_back("L:" + Call("OnPartVolume", {double(part), v}));
  }
  void OnPartPan(int part, float v) override {
    sink->push_back("L:" + Call("OnPartPan", {double(part), v}));
  }
  void OnPartController(int part, int i, float v) override {
    sink->push_back("L:" + Call("OnPartController", {double(part), double(i), v}));
  }
  void OnTempo(float bpm) override { sink->push_back("L:" + Call("OnTempo", {bpm})); }
};

// A platform whose microsecond clock is set by the test.
class ManualClockPlatform : public CTesselPCPlatform {
 public:
  ManualClockPlatform() : CTesselPCPlatform(kTesselPlatformBlockSize) {}
  int64_t GetMicroseconds() override { return now; }
  // Time stands still until the test changes this value, so an interval is exactly what the test
  // adds.
  int64_t now = 1000;
};

// Installs a platform for the test's lifetime (and puts back the one before).
template <typename Platform = CTesselPCPlatform>
class ScopedPlatform {
 public:
  ScopedPlatform() : saved_(gTesselPlatform) {
    // Only CTesselPCPlatform itself is given the block size. Any other type, such as
    // ManualClockPlatform, needs a default constructor.
    if constexpr (std::is_same_v<Platform, CTesselPCPlatform>)
      platform_ = new Platform(kTesselPlatformBlockSize);
    else
      platform_ = new Platform();
    gTesselPlatform = platform_;
  }
  ~ScopedPlatform() {
    delete platform_;
    // Restored after the delete, so the earlier platform is what remains in the global. Nested
    // scopes must end in reverse order, or an outer platform already deleted would be put back.
    gTesselPlatform = saved_;
  }
  Platform& operator*() { return *platform_; }
  Platform* operator->() { return platform_; }

 private:
  // Borrowed and possibly null; only platform_ is owned and deleted here.
  CTesselPlatform* saved_;
  Platform* platform_;
};

}  // namespace calder::testing
