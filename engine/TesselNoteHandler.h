#pragma once
// Note logic of the execution core: what a note-on and a note-off on a part do, which voice layers
// of the part's preset start, the solo and release-trigger key modes, key latch, assignment groups,
// preset links, the admission of waiting voices against the CPU budget, and voice stealing.
//
// Thread: audio thread (the MIDI parse and the admission at the start of a block). The user-interface
// thread reaches the bookkeeping only through KillPart and ReleasePart, after it has held the audio
// thread out (the execution core's pause handshake). Nothing here allocates after construction:
// voices come from the pool handed over at start.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/TesselNoise.h"
#include "model/TesselIntrusiveList.h"

class TesselTableSet;
class CTesselNoteVoice;
class CTesselPartVoice;
struct CTesselRTVoiceSettings;

// A note window {low, lowFade, highFade, high} over 0..127 (key, velocity or controller).
struct CTesselNoteWindow {
  int8_t low = 0;
  int8_t lowFade = 0;
  int8_t highFade = 0;
  int8_t high = 127;
};

// A controller window: a note window over the value of a modulation source (0 = unused).
struct CTesselNoteCCWindow {
  CTesselNoteWindow window;
  int32_t source = 0;
};

inline constexpr int kTesselCCWindowsPerVoice = 5;

// Weight 0..1 of a note window at x (clamped to 0..127), with the trapezoid-window fades.
float TesselTrapWindow(const TesselTableSet& tables, const CTesselNoteWindow& window, int32_t x);

// One voice layer of a preset as note handling reads it.
struct CTesselNoteLayer {
  CTesselNoteWindow keyWindow;
  CTesselNoteWindow velocityWindow;
  CTesselNoteCCWindow ccWindows[kTesselCCWindowsPerVoice];
  bool hasOscillator = true;
  uint8_t keyMode = 0;      // 0..14
  uint8_t assignGroup = 0;  // 0..51
  uint8_t keyLatch = 0;
  // What the real-time voice plays (envelopes, cords, levels); null for a layer without sound.
  const CTesselRTVoiceSettings* settings = nullptr;
};

// A link from one preset to another, played along with it inside its windows.
struct CTesselNoteLink {
  CTesselNoteWindow keyWindow;
  CTesselNoteWindow velocityWindow;
  CTesselNoteCCWindow ccWindows[kTesselCCWindowsPerVoice];
  int32_t preset = -1;
  int32_t transpose = 0;
  float volume = 1.0f;
  float pan = 0.5f;
  float fineTune = 0.0f;
};

// A preset as note handling reads it: its voice layers and links in list order.
struct CTesselNotePreset {
  const CTesselNoteLayer* layers = nullptr;
  int32_t layerCount = 0;
  const CTesselNoteLink* links = nullptr;
  int32_t linkCount = 0;
  int32_t transpose = 0;
  float volumeGain = 1.0f;
  bool keyCCWindowOn = false;
  int32_t keyCCWindowLow = -1;
  int32_t keyCCWindowHigh = -1;
  float keyCCWindowScale = 0.0f;
  // The poly key timer record (modulator kind 130): active flag and rate (envelope-table position).
  bool polyKeyTimerActive = false;
  float polyKeyTimerRate = 0.25f;
};

// What note handling needs from the engine around it.
class CTesselNoteHost {
 public:
  virtual ~CTesselNoteHost() = default;
  // The preset at a bank index, or null when the bank has none there (or there is no bank).
  virtual const CTesselNotePreset* FindPreset(int32_t presetIndex) = 0;
  // The part's selected preset index, -1 for none.
  virtual int32_t PartPresetIndex(int32_t part) = 0;
  // A channel controller value 0..1 by controller-window source code (mod wheel 17, pressure 18,
  // pedal 19, controllers A..P 20, 21, 32..37, 40..47, footswitches 22, 23, 38 and their
  // flip-flops 24, 25, 39).
  virtual float ChannelValue(int32_t part, int32_t code) = 0;
  virtual void FirstNoteOfPhrase(int32_t /*part*/) {}
  virtual int64_t NowMicroseconds() = 0;
  virtual int32_t EngineTranspose() { return 0; }
  // The sample zone pool has no free zone (a voice start then steals one voice first).
  virtual bool ZonePoolEmpty() { return false; }
};

// What a voice start hands to the voice.
struct CTesselVoiceStart {
  const CTesselNoteLayer* layer = nullptr;
  const CTesselNotePreset* preset = nullptr;
  int32_t part = 0;
  int32_t key = 0;
  int32_t transposeOffset = 0;
  float velocity = 0.0f;  // 0..1
  int32_t glideSourceKey = -1;
  float windowWeight = 1.0f;
  float gainFactor = 1.0f;
  float panOffset = 0.5f;
  float pitchOffset = 0.0f;
  float crossfadeRandom = 0.0f;
  int32_t sampleOffset = 0;
  float keyCCWin = 0.0f;  // the part's key-CC window value
  CTesselNoteVoice* previous = nullptr;
};

// The part of a real-time voice that note handling drives and reads; the execution core renders
// it through CTesselPartVoice, which derives from it.
class CTesselNoteVoice : public CTesselDoubleLinkObject {
 public:
  ~CTesselNoteVoice() override = default;

  virtual void Start(const CTesselVoiceStart& start) = 0;
  virtual void Retrigger(int32_t key, int32_t transposeOffset, float velocity, int32_t glideBaseKey) = 0;
  // key < 0 releases with that velocity, otherwise re-keys with the voice's current offsets.
  virtual void NoteEvent(int32_t key, float velocity) = 0;
  virtual void Release(float releaseVelocity) = 0;
  // The amp envelope's fast release with the fade speed; gate off, fading on.
  virtual void FadeOut() = 0;
  virtual void ReleaseZones() = 0;
  virtual void ReturnZones() = 0;
  virtual void SetKeyCCWin(float /*value*/) {}
  // The voice as the part render sees it; null for voices that do not render (a cheap check the
  // render makes for every voice and block).
  virtual CTesselPartVoice* AsPartVoice() { return nullptr; }
  // Cache hints for the part render, which renders its voices one after another: a voice asks
  // for its per-block state ahead of its turn, two voices ahead the lines at its front, one voice
  // ahead what those lines point to. They change nothing.
  virtual void PrefetchHead() const {}
  virtual void PrefetchState() const {}

  // Read by note handling; written by the voice (and the fade flags by note handling).
  int32_t part = 0;
  int32_t key = 0;
  int32_t transposeOffset = 0;
  const CTesselNoteLayer* layer = nullptr;
  uint8_t keyMode = 0;
  uint8_t assignGroup = 0;
  bool gate = false;
  bool fading = false;
  uint8_t fadeSpeed = 0;
  bool keyLatch = false;
  bool releaseTrigger = false;
  float cost = 1.0f;
  int32_t startOffset = 0;  // frames into the block where the note starts
  bool finished = false;

 private:
  friend class CTesselNoteHandler;
  bool marked_ = false;      // marked for fading by a solo note
  int32_t groupKey_ = -1;    // the key its per-key assignment counter was raised on
  bool counted_ = false;     // its assignment counter was raised at admission
};

// The note logic of the execution core. It keeps the part voice lists, the voice pool and the
// waiting list, which the execution renders and returns finished voices to.
class CTesselNoteHandler {
 public:
  static constexpr int kKeys = 128;
  static constexpr int kGroups = 52;
  static constexpr int kMaxVoicesPerNote = 32;
  // Links followed from one note, so that presets linking in a loop end.
  static constexpr int kMaxLinkDepth = 8;
  // Each (preset, link) is followed at most once per note, and at most this many in all: the work
  // of a note-on grows with the number of links, whatever loops they form.
  static constexpr int kMaxLinksPerNote = 1024;

  CTesselNoteHandler(int32_t partCount, int32_t blockSize, const TesselTableSet* tables,
                     CTesselNoteHost* host, uint32_t noiseSeed1 = 0, uint32_t noiseSeed2 = 0);
  CTesselNoteHandler(const CTesselNoteHandler&) = delete;
  CTesselNoteHandler& operator=(const CTesselNoteHandler&) = delete;
  ~CTesselNoteHandler();

  // Hands a voice to the pool (construction only); the pool owns it.
  void AddVoiceToPool(CTesselNoteVoice* voice) { pool_->PushBack(voice); }

  void NoteOn(int32_t part, int32_t key, int32_t velocity, int32_t sampleOffset,
              bool releasePass = false, bool linked = false, bool keepLatch = false,
              int32_t linkedPreset = -1, int32_t transposeAdd = 0, float gainFactor = 1.0f,
              float panOffset = 0.5f, float pitchOffset = 0.0f, float crossfadeRandom = 0.0f);
  void NoteOff(int32_t part, int32_t key, int32_t velocity);
  void AdmitWaitingVoices(bool realTime, double timePerCostUnit, double averageBlockUs,
                          double allowedTimeUs, double overloadThresholdUs);

  // A voice that finished its sound leaves its part: counters down, zones back, into the pool.
  void FinishVoice(CTesselNoteVoice* voice);
  // All sound off on a part: bookkeeping reset, every voice back to the pool at once.
  void KillPart(int32_t part);
  // All notes off on a part: waiting voices dropped, bookkeeping reset, gated voices released.
  void ReleasePart(int32_t part);
  // A new program on the part: alternation counters cleared, key switch key set (-1: none) and
  // its value 0.
  void ResetPartProgram(int32_t part, int32_t keySwitchKey);
  // The part's release voices are forgotten (a controller reset).
  void ClearReleaseVoices(int32_t part) { parts_[part].hasReleaseVoices = false; }
  // The block counter advanced (end of every rendered block).
  void SetBlockCounter(int32_t counter) { blockCounter_ = counter; }

  float TrapWindow(const CTesselNoteWindow& window, int32_t x) const {
    return TesselTrapWindow(*tables_, window, x);
  }
  float ControllerWindowWeight(const CTesselNoteCCWindow* windows, int32_t effectiveKey,
                               int32_t part, const CTesselNotePreset& preset);
  int32_t LowestHeldKey(int32_t part) const;
  int32_t HighestHeldKey(int32_t part) const;
  int32_t LatestHeldKey(int32_t part, bool fallBackToLast) const;

  // Lists and bookkeeping, read by the render and by tests.
  CTesselRTVoiceList& PartVoices(int32_t part) { return *parts_[part].voices; }
  CTesselRTVoiceList& WaitingVoices() { return *waiting_; }
  CTesselRTVoiceList& VoicePool() { return *pool_; }
  int32_t HeldKeys(int32_t part) const { return parts_[part].heldKeys; }
  bool IsKeyHeld(int32_t part, int32_t key) const { return parts_[part].keyTime[key] != 0; }
  int32_t KeyHeldBlocks(int32_t part, int32_t key) const { return parts_[part].keyHeldBlocks[key]; }
  int32_t FirstNoteBlock(int32_t part) const { return parts_[part].firstNoteBlock; }
  int32_t GroupCount(int32_t part, int32_t group) const { return parts_[part].groupCount[group]; }
  float KeySwitchValue(int32_t part) const { return parts_[part].keySwitchValue; }
  bool HasReleaseVoices(int32_t part) const { return parts_[part].hasReleaseVoices; }
  int32_t PartCount() const { return partCount_; }

  static int GroupLimit(int32_t group);

 private:
  struct Part {
    CTesselRTVoiceList* voices = nullptr;
    int64_t keyTime[kKeys] = {};
    int32_t keyHeldBlocks[kKeys] = {};
    bool keyLatched[kKeys] = {};
    uint8_t keyVelocity[kKeys] = {};
    int32_t heldKeys = 0;
    int32_t firstNoteBlock = 0;
    int32_t lastKey = -1;
    int32_t alternation[3] = {};
    int32_t keyAlternation[kKeys][3] = {};
    int32_t groupCount[kGroups] = {};
    int32_t groupKeyCount[kKeys][kGroups] = {};
    int32_t keySwitchKey = -1;
    float keySwitchValue = 0.0f;
    bool hasReleaseVoices = false;
  };

  // What a note-on pass carries into the layers it starts.
  struct NotePass {
    int32_t part;
    int32_t key;
    int32_t velocity;
    int32_t sampleOffset;
    int32_t transposeOffset;
    int32_t effectiveKey;
    float gain;
    float panOffset;
    float pitchOffset;
    float crossfadeRandom;
    bool releasePass;
    const CTesselNotePreset* preset;
  };

  void NoteOnPass(int32_t part, int32_t key, int32_t velocity, int32_t sampleOffset, bool releasePass,
                  bool linked, bool keepLatch, int32_t linkedPreset, int32_t transposeAdd,
                  float gainFactor, float panOffset, float pitchOffset, float crossfadeRandom,
                  int32_t linkDepth);
  // Solo handling of one layer; true when a voice started or was retuned.
  void SoloNoteOn(const NotePass& note, const CTesselNoteLayer& layer, float weight);
  bool LayerIncludes(const CTesselNoteLayer& layer, int32_t effectiveKey, int32_t velocity,
                     int32_t part, const CTesselNotePreset& preset);
  bool ReturnToHeldKey(int32_t part, int32_t releasedKey);
  // One preset of a return to a held key, then its links (as a note-on pass follows them).
  bool ReturnPass(int32_t part, int32_t releasedKey, int32_t presetIndex, bool linked, int32_t transposeAdd,
                  float gainFactor, float panOffset, float pitchOffset, int32_t linkDepth);
  CTesselNoteVoice* StartVoice(const NotePass& note, const CTesselNoteLayer& layer, int32_t key,
                               int32_t sampleOffset, float velocity, float weight,
                               CTesselNoteVoice* previous);
  void ToPool(CTesselNoteVoice* voice);
  void EnforceGroupLimit(CTesselNoteVoice* voice);
  void StealInGroup(int32_t part, int32_t group, int32_t key, bool perKey);
  void StealAnyVoice(bool kill);
  void StealByCost(float overload);
  void LeaveCounters(CTesselNoteVoice* voice);
  // Marks a key up in the bookkeeping, keeping the held-key count in step.
  void ClearKey(int32_t part, int32_t key);
  void ResetKeys(int32_t part);
  void DropWaitingOfPart(int32_t part);
  float SourceValue(int32_t code, int32_t effectiveKey, int32_t part, const CTesselNotePreset& preset);

  int32_t partCount_;
  int32_t blockSize_;
  const TesselTableSet* tables_;
  CTesselNoteHost* host_;
  std::vector<Part> parts_;
  // The part lists, then the pool and the waiting list.
  std::unique_ptr<CTesselRTVoiceList[]> ownLists_;
  CTesselRTVoiceList* pool_;
  CTesselRTVoiceList* waiting_;
  int32_t blockCounter_ = 0;
  int32_t voiceStartCount_ = 0;
  bool noteStopped_ = false;
  int32_t linkGuard_ = -1;
  // The (preset, link) pairs followed by the note being started: an open-addressed set whose
  // slots belong to the note whose stamp they carry, so it is emptied by bumping the stamp.
  static constexpr int kLinkSlots = 2 * kMaxLinksPerNote;
  bool FirstVisitOfLink(int32_t presetIndex, int32_t link);
  std::array<uint32_t, kLinkSlots> linkKeys_{};
  std::array<uint32_t, kLinkSlots> linkStamps_{};
  uint32_t linkStamp_ = 0;
  int32_t linksFollowed_ = 0;
  float noteRandom_ = 0.0f;
  int64_t lastStamp_ = 0;
  CTesselNoise noise1_;
  CTesselNoise noise2_;
};
