// Thread: user-interface thread for construction, Install and the setters; the host calls come
// from the audio thread (see TesselVoiceSystem.h).
#include "engine/TesselVoiceSystem.h"

#include <chrono>
#include <cstdint>

#include "dsp/TesselBuffer.h"
#include "engine/TesselCreator.h"
#include "engine/TesselPresetView.h"
#include "engine/TesselRTSampleZone.h"
#include "engine/TesselRTVoice.h"
#include "model/TesselPreset.h"

// Builds the voices, shared sample zones and real-time presets of an engine, hands them to the
// execution and keeps plain pointers to reach them. Install comes first; after that a bank is
// copied into preset images, and each part is bound to one by index. Edits travel from the
// user-interface thread to the audio thread through a ring of pointers, while the edits themselves
// stay owned by the user-interface side until marked done. Preset images are replaced only through
// that queue or with the audio thread held out, because voices and real-time presets point into
// them.
CTesselVoiceSystem::CTesselVoiceSystem(CTesselExecution& execution) : execution_(execution) {
  context_.tables = execution.Tables().get();
  context_.oscillatorCreator = execution.OscillatorCreator();
  context_.zonePool = &zonePool_;
  context_.midi = execution.GetMidi();
  // 0 is a real preset index, so -1 marks a part without a program; UsePresetList rebinds only
  // parts at 0 or above.
  for (int32_t& p : partPreset_) p = -1;
}

CTesselVoiceSystem::~CTesselVoiceSystem() {
  // The voices outlive this object (the execution deletes them later): their zones go back to the
  // shared pool before the pool and its zones go.
  if (notes_ != nullptr) {
    for (int32_t p = 0; p < execution_.GetPartCount(); ++p) notes_->KillPart(p);
  }
}

// Prepares everything first and hands it over at the end. notes_ is set only when every hand-over
// succeeded, so a non-null notes_ means a complete installation.
bool CTesselVoiceSystem::Install() {
  if (!execution_.IsValid() || context_.tables == nullptr) return false;
  BuildTesselBinderTables();
  const int32_t rate = execution_.GetSampleRate();
  const int32_t block = execution_.GetBlockSize();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // The last two arguments are numbers from 0 to 58 taken from the clock, so they vary between
  // runs: 1000 microseconds gives 56 and 24.
  auto notes = std::make_unique<CTesselNoteHandler>(execution_.GetPartCount(), block, context_.tables, this,
                                                    static_cast<uint32_t>(us % 59),
                                                    static_cast<uint32_t>((us / 7) % 59));
  for (int p = 0; p < execution_.GetPartCount(); ++p) {
    rtPresets_[p] = new CTesselRTPreset(context_.tables, p, block, &controls_[p], &masterTarget_);
  }
  // The shared zones: as many as voices, their oscillators from the factory with the execution's
  // oscillator creator.
  std::unique_ptr<UTesselCreator> ownFactory;
  UTesselCreator* factory = TesselCreatorOrOwn(rate, block, &ownFactory);
  if (factory == nullptr || context_.oscillatorCreator == nullptr) return false;
  // Counting from the pool's present size lets a repeated call add only the zones that are
  // lacking.
  for (int i = zonePool_.count; i < CTesselExecution::kPoolSize; ++i) {
    auto* zone = new CTesselRTSampleZone(context_.tables, rate, block, context_.oscillatorCreator, factory);
    zonePool_.PushBack(zone);
    if (!zone->IsValid()) return false;
  }
  if (blockScratch_ == nullptr) {
    // Each voice of a group gets 4 * block floats, which is 16 * block bytes, so once the first
    // set is aligned to 16 bytes the following ones are too. The 4 extra floats leave room for the
    // alignment.
    const size_t blockFloats = static_cast<size_t>(4 * block);
    blockScratch_.reset(new float[blockFloats * kTesselVoiceGroup + 4]());
    // Rounds up to the next multiple of 16: an address ending in hex 4 moves up 12 bytes, or 3 of
    // the 4 spare floats.
    float* blocks = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(blockScratch_.get()) + 15) &
                                             ~static_cast<uintptr_t>(15));
    for (int i = 0; i < kTesselVoiceGroup; ++i) {
      zoneScratch_[i].reset(factory->NewBuffer(TesselUseSse(), block, true));
      filterScratch_[i].reset(factory->NewBuffer(TesselUseSse(), block, true));
      if (zoneScratch_[i] == nullptr || !zoneScratch_[i]->IsValid() || filterScratch_[i] == nullptr ||
          !filterScratch_[i]->IsValid()) {
        return false;
      }
      scratchSets_[i] = {zoneScratch_[i].get(), filterScratch_[i].get(), blocks + blockFloats * i};
    }
    // Set only when every buffer is valid. After a failure scratchFrames_ stays 0, so a later call
    // takes the branch below and the voices use their own scratch.
    scratchFrames_ = block;
    context_.voiceScratch = scratchSets_;
  } else if (scratchFrames_ != block) {
    // Voices made for another block size keep these; new ones bring their own.
    context_.voiceScratch = nullptr;
  }
  // Made last, since the voices get pointers to the context, the preset array and the controls.
  // These are members of this object, so it has to stay at its address while voices exist.
  for (int i = 0; i < CTesselExecution::kPoolSize; ++i) {
    auto* voice = new CTesselRTVoice(&context_, rate, block, rtPresets_, controls_);
    voice->SetNoteHandler(notes.get());
    notes->AddVoiceToPool(voice);
  }
  // The handler's address is taken before ownership moves to the execution.
  CTesselNoteHandler* handler = notes.get();
  bool installed = execution_.SetNoteHandler(std::move(notes));
  // SetPartPreset stands left of && so that it runs for each part even after a failure; the other
  // way round, the remaining presets would never be handed over.
  for (int p = 0; p < execution_.GetPartCount(); ++p) {
    // The execution owns each preset from here (and drops it when the pause fails).
    installed = execution_.SetPartPreset(p, std::unique_ptr<CTesselRTPreset>(rtPresets_[p])) && installed;
  }
  if (!installed) {
    for (CTesselRTPreset*& preset : rtPresets_) preset = nullptr;
    return false;
  }
  notes_ = handler;
  return true;
}

// Both lists use the same bank index, and the settings list may be shorter or empty. Parts are not
// rebound here; SelectPartPreset has to follow.
void CTesselVoiceSystem::SetPresets(std::vector<const CTesselNotePreset*> presets,
                                    std::vector<const CTesselRTPresetSettings*> partSettings) {
  presets_ = std::move(presets);
  presetSettings_ = std::move(partSettings);
}

bool CTesselVoiceSystem::UsePresetList(const CTesselPresetList& list) {
  std::vector<std::unique_ptr<CTesselPresetView>> views;
  std::vector<const CTesselNotePreset*> notes;
  std::vector<const CTesselRTPresetSettings*> parts;
  for (int i = 0; i < list.Count(); ++i) {
    // A gap in the list (a deleted preset) stays a gap: its index finds no preset.
    const CTesselPreset* preset = list.At(i);
    // The views are made before the pause to keep it short. The vector holds pointers, so the
    // addresses taken from a view stay valid as it grows. With a gap at index 1, program 2 still
    // finds the third preset.
    views.push_back(preset ? std::make_unique<CTesselPresetView>(*preset) : nullptr);
    notes.push_back(preset ? &views.back()->Notes() : nullptr);
    parts.push_back(preset ? &views.back()->PartSettings() : nullptr);
  }
  if (!execution_.PauseAudio()) return false;
  ApplyPendingEdits();  // edits made before this list was read go into images about to go
  // Voices and real-time presets read the old copies until here; with the audio thread held
  // out, their voices go straight back to the pool.
  for (int32_t p = 0; p < execution_.GetPartCount(); ++p) {
    if (notes_ != nullptr) notes_->KillPart(p);
    if (rtPresets_[p] != nullptr) rtPresets_[p]->SetPreset(nullptr, -1);
  }
  views_.swap(views);
  SetPresets(std::move(notes), std::move(parts));
  for (int32_t p = 0; p < execution_.GetPartCount(); ++p) {
    // Parts keep their program number across banks. A part at index 5 with a new list of 3 presets
    // keeps the 5 but gets null settings.
    if (partPreset_[p] >= 0) SelectPartPreset(p, partPreset_[p]);
  }
  execution_.ResumeAudio();
  ReclaimEdits();
  return true;  // the old copies go with `views` here, after the audio thread let go of them
}

// ---------------------------------------------------------------------------------------------
// Edits

void CTesselVoiceSystem::ReclaimEdits() {
  while (!edits_.empty() && edits_.front()->done.load(std::memory_order_acquire)) edits_.pop_front();
}

// Makes room for exactly one push, which stays free because only the user-interface thread adds
// edits. On a full ring that thread plays the reader itself, which is allowed only while the audio
// thread is held out.
bool CTesselVoiceSystem::ReserveEdit() {
  ReclaimEdits();
  // The unsigned difference is the number of waiting edits even after the counters wrap: head 3
  // and tail 4294967295 give 4. Slots stay in sequence across the wrap because 1024 divides the
  // counter's range.
  if (ringHead_.load(std::memory_order_relaxed) - ringTail_.load(std::memory_order_acquire) < kEditRing) return true;
  if (!execution_.PauseAudio()) return false;
  ApplyPendingEdits();
  execution_.ResumeAudio();
  ReclaimEdits();
  return true;
}

void CTesselVoiceSystem::PushEdit(std::unique_ptr<PendingEdit> edit) {
  const uint32_t head = ringHead_.load(std::memory_order_relaxed);
  ring_[head % kEditRing] = edit.get();
  edits_.push_back(std::move(edit));
  // The release store comes last, so an audio thread that sees the new head also sees the slot and
  // the edit's contents.
  ringHead_.store(head + 1, std::memory_order_release);
}

void CTesselVoiceSystem::QueuePresetEdit(int32_t presetIndex, const CTesselPreset& preset) {
  // Without an image at this index there is nothing to refresh, as when only the test preset is
  // set.
  if (presetIndex < 0 || presetIndex >= static_cast<int32_t>(views_.size()) || !views_[presetIndex]) return;
  auto fresh = std::make_unique<CTesselPresetView>(preset);
  // Room is secured before views_ changes. An image swapped out without a queued edit would leave
  // voices pointing into it.
  if (!ReserveEdit()) return;
  auto edit = std::make_unique<PendingEdit>();
  edit->kind = PendingEdit::kRefresh;
  edit->index = presetIndex;
  std::unique_ptr<CTesselPresetView>& current = views_[presetIndex];
  // views_ holds the newest image, even one the audio thread has yet to take, so a run of edits
  // builds on the latest shape. With the same shape only values travel; otherwise the edit keeps
  // the old image alive until the audio thread has let go of it.
  if (current->SameShape(*fresh)) {
    edit->target = current.get();
    edit->fresh = std::move(fresh);
  } else {
    edit->retired = std::move(current);
    current = std::move(fresh);
    edit->target = current.get();
  }
  PushEdit(std::move(edit));
}

void CTesselVoiceSystem::QueueVoiceParameter(int32_t presetIndex, int32_t id) {
  CTesselPresetView* view = nullptr;
  if (presetIndex >= 0) {
    if (presetIndex >= static_cast<int32_t>(views_.size()) || !views_[presetIndex]) return;
    // The pointer stays good until this edit runs: a later replacement moves the image into a
    // later edit, and edits are freed in order.
    view = views_[presetIndex].get();
  }
  if (!ReserveEdit()) return;
  auto edit = std::make_unique<PendingEdit>();
  edit->kind = PendingEdit::kVoices;
  edit->index = presetIndex;
  edit->id = id;
  edit->target = view;
  PushEdit(std::move(edit));
}

void CTesselVoiceSystem::QueuePresetParameter(int32_t part, int32_t id) {
  if (part < 0 || part >= execution_.GetPartCount() || !ReserveEdit()) return;
  auto edit = std::make_unique<PendingEdit>();
  edit->kind = PendingEdit::kPartPreset;
  edit->index = part;
  edit->id = id;
  PushEdit(std::move(edit));
}

void CTesselVoiceSystem::ApplyPendingEdits() {
  uint32_t tail = ringTail_.load(std::memory_order_relaxed);
  // Read once, so edits pushed during the loop wait for the next call.
  const uint32_t head = ringHead_.load(std::memory_order_acquire);
  for (; tail != head; ++tail) {
    PendingEdit* edit = ring_[tail % kEditRing];
    ApplyEdit(*edit);
    // The last touch of the edit: from here the user-interface thread may free it.
    edit->done.store(true, std::memory_order_release);
  }
  ringTail_.store(tail, std::memory_order_release);
}

void CTesselVoiceSystem::ApplyEdit(PendingEdit& edit) {
  const int32_t parts = execution_.GetPartCount();
  // Every started voice: those sounding in the parts and those waiting to be admitted.
  auto forEachVoice = [&](auto&& visit) {
    for (int32_t p = 0; p < parts; ++p)
      for (CTesselSingleLinkObject* o = execution_.PartVoices(p).head; o != nullptr; o = o->next)
        visit(p, static_cast<CTesselRTVoice*>(o));
    for (CTesselSingleLinkObject* o = execution_.WaitingVoices().head; o != nullptr; o = o->next) {
      auto* voice = static_cast<CTesselRTVoice*>(o);
      visit(voice->part, voice);
    }
  };
  switch (edit.kind) {
    case PendingEdit::kRefresh: {
      if (edit.fresh) {
        // The image keeps its address and structure, so voices playing it need not stop.
        edit.target->AssignValues(*edit.fresh);
        return;
      }
      // A new shape: the voices of the old image stop (they point into it), the new image takes
      // its place, and the parts playing the preset bind their real-time presets to it.
      bool kill[CTesselExecution::kMaxParts] = {};
      // Parts are only marked during the walk and killed afterwards, because KillPart changes the
      // lists being walked. It works on a whole part, so one voice on the old image stops the
      // part's other voices too.
      forEachVoice([&](int32_t p, CTesselRTVoice* voice) {
        if (p >= 0 && p < parts && edit.retired->HasLayer(voice->layer)) kill[p] = true;
      });
      for (int32_t p = 0; p < parts; ++p)
        if (kill[p] && notes_ != nullptr) notes_->KillPart(p);
      // The lists can be empty while views_ still has images, as after a null bank.
      if (edit.index < static_cast<int32_t>(presets_.size())) {
        presets_[edit.index] = &edit.target->Notes();
        presetSettings_[edit.index] = &edit.target->PartSettings();
      }
      for (int32_t p = 0; p < parts; ++p)
        if (partPreset_[p] == edit.index && rtPresets_[p] != nullptr)
          rtPresets_[p]->SetPreset(&edit.target->PartSettings(), edit.index);
      return;
    }
    case PendingEdit::kVoices:
      forEachVoice([&](int32_t, CTesselRTVoice* voice) {
        // A null target stands for index -1 and reaches every voice.
        if (edit.target == nullptr || edit.target->HasLayer(voice->layer)) voice->ApplyParameter(edit.id);
      });
      return;
    case PendingEdit::kPartPreset:
      if (rtPresets_[edit.index] != nullptr) rtPresets_[edit.index]->ApplyParameter(edit.id);
      return;
  }
}

void CTesselVoiceSystem::SelectPartPreset(int32_t part, int32_t presetIndex) {
  if (part < 0 || part >= execution_.GetPartCount()) return;
  // Recorded even when the part has no real-time preset or the index has no entry, so that a later
  // list can bind it.
  partPreset_[part] = presetIndex;
  if (rtPresets_[part] != nullptr) {
    const CTesselRTPresetSettings* settings =
        presetIndex >= 0 && presetIndex < static_cast<int32_t>(presetSettings_.size()) ? presetSettings_[presetIndex]
                                                                                     : nullptr;
    rtPresets_[part]->SetPreset(settings, presetIndex);
  }
}

const CTesselNotePreset* CTesselVoiceSystem::FindPreset(int32_t presetIndex) {
  if (presetIndex < 0 || presetIndex >= static_cast<int32_t>(presets_.size())) return nullptr;
  return presets_[presetIndex];
}

// Checked against the array size rather than the part count; parts beyond the count still hold -1.
int32_t CTesselVoiceSystem::PartPresetIndex(int32_t part) {
  return part >= 0 && part < CTesselExecution::kMaxParts ? partPreset_[part] : -1;
}

// The part is not checked here, so callers must pass one in range. Codes without a source read as
// 0.
float CTesselVoiceSystem::ChannelValue(int32_t part, int32_t code) {
  const CTesselPartControls& c = controls_[part];
  switch (code) {
    case 17: return c.modWheel;
    case 18: return c.pressure;
    case 19: return c.pedal;
    case 20: return c.controllers[0];
    case 21: return c.controllers[1];
    case 22: return c.footswitch[0];
    case 23: return c.footswitch[1];
    case 38: return c.footswitch[2];
    case 24: return c.footswitchToggle[0];
    case 25: return c.footswitchToggle[1];
    case 39: return c.footswitchToggle[2];
    default:
      // Codes 32 to 37 read controllers 2 to 7 and codes 40 to 47 read 8 to 15; 38 and 39 between
      // them belong to the third footswitch.
      if (code >= 32 && code <= 37) return c.controllers[code - 30];
      if (code >= 40 && code <= 47) return c.controllers[code - 32];
      return 0.0f;
  }
}

void CTesselVoiceSystem::FirstNoteOfPhrase(int32_t part) {
  if (rtPresets_[part] != nullptr) rtPresets_[part]->FirstNoteTrigger();
}

// The steady clock never runs backwards, so differences between two calls are usable, but the
// value is no time of day.
int64_t CTesselVoiceSystem::NowMicroseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

int32_t CTesselVoiceSystem::EngineTranspose() { return execution_.GetTranspose(); }
