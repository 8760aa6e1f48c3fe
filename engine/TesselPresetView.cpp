// Thread: user-interface thread (see TesselPresetView.h).
#include "engine/TesselPresetView.h"

#include <algorithm>

#include "model/TesselPreset.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

// The initialiser is positional: low, lowFade, highFade, high must stay in this order. Each bound
// is narrowed to int8_t, so it keeps its value only within -128..127.
CTesselNoteWindow Window(const CTesselTrapWin& w) {
  return {static_cast<int8_t>(w.low), static_cast<int8_t>(w.lowFade), static_cast<int8_t>(w.highFade),
          static_cast<int8_t>(w.high)};
}

// Stops at the smaller of the two window counts; entries of `out` past that point keep what they
// held.
void ReadControllerWindows(const CTesselVoice& voice, CTesselNoteCCWindow* out) {
  for (int i = 0; i < kTesselCCWindowsPerVoice && i < CTesselVoice::kControllerWindows; ++i) {
    out[i].window = Window(voice.controllerWindows[i]);
    out[i].source = voice.controllerWindows[i].source;
  }
}

// A null envelope leaves `out` untouched, so the caller's existing values stand. An inactive
// envelope is still copied in full; whether it runs is recorded separately in envelopeActive.
void ReadEnvelope(const CTesselEnvelope* e, CTesselEnvelopeSettings* out) {
  if (e == nullptr) return;
  out->base.delay = e->delay;
  out->base.sync = e->sync;
  out->base.syncedDelay = static_cast<int8_t>(e->syncedDelay);
  for (int i = 0; i < 6; ++i) {
    out->rate[i] = e->segments[i].rate;
    out->level[i] = e->segments[i].level;
  }
  out->repeat = e->repeat;
  out->mode = e->mode;
}

}  // namespace

// Fills the caller's objects in place rather than building new ones. A modulator block that is
// null in the model leaves its settings as they came in, so pass freshly constructed settings, as
// the constructor does, if no older values may show through.
void CTesselPresetView::ReadVoice(const CTesselVoice& voice, CTesselRTVoiceSettings* s,
                                  CTesselNoteLayer* layer, std::vector<CTesselRouting>* cords) {
  layer->keyWindow = Window(voice.keyWindow);
  layer->velocityWindow = Window(voice.velocityWindow);
  ReadControllerWindows(voice, layer->ccWindows);
  layer->hasOscillator = true;
  layer->keyMode = voice.oscillator.keyMode;
  layer->assignGroup = voice.oscillator.assignGroup;
  layer->keyLatch = voice.oscillator.keyLatch;

  for (int i = 0; i < 3; ++i) {
    ReadEnvelope(voice.envelopes[i], &s->envelopes[i]);
    s->envelopeActive[i] = voice.envelopes[i] != nullptr && voice.envelopes[i]->active != 0;
  }
  // Overrides what the loop derived: envelope 0 counts as active even when the model has it null
  // or switched off. It has to stay after the loop, which would otherwise overwrite it.
  s->envelopeActive[0] = true;
  for (int i = 0; i < 2; ++i) {
    const CTesselLFO* l = voice.lfos[i];
    // The flag is written before the null check, so a missing LFO reads as inactive and not as
    // whatever the flag held before.
    s->lfoActive[i] = l != nullptr && l->active != 0;
    if (l == nullptr) continue;
    CTesselLFOSettings& o = s->lfos[i];
    o.base.delay = l->delay;
    o.base.sync = l->sync;
    o.base.syncedDelay = static_cast<int8_t>(l->syncedDelay);
    o.rate = l->rate;
    o.tempoIndex = l->tempoIndex;
    o.shape = static_cast<int8_t>(l->shape);
    o.variation = l->variation;
    o.keySync = l->keySync;
    o.synced = l->sync != 0;
  }
  // Takes the modulator base class, so lags, randoms, clocks and function generators all share
  // this copy of the delay and sync fields.
  auto base = [](const CTesselModulator& m) {
    CTesselModulatorSettings b;
    b.delay = m.delay;
    b.sync = m.sync;
    b.syncedDelay = static_cast<int8_t>(m.syncedDelay);
    return b;
  };
  for (int i = 0; i < 2; ++i) {
    // Unlike the LFOs, a null lag or random skips its active flag too, which then keeps its
    // incoming value.
    if (const CTesselLag* lag = voice.lags[i]) {
      s->lagActive[i] = lag->active != 0;
      s->lagBase[i] = base(*lag);
      s->lagRate[i] = lag->rate;
    }
    if (const CTesselRandom* random = voice.randoms[i]) {
      s->randomActive[i] = random->active != 0;
      s->randomBase[i] = base(*random);
      s->randomRate[i] = random->parameter;
    }
  }
  for (int i = 0; i < 6; ++i) {
    s->processorActive[i] = voice.processors[i] != nullptr && voice.processors[i]->active != 0;
  }
  // The clocks are tempo-synced square waves.
  for (int i = 0; i < 8; ++i) {
    const CTesselLFO* l = voice.clocks[i];
    s->clockActive[i] = l != nullptr && l->active != 0;
    if (l == nullptr) continue;
    CTesselLFOSettings& o = s->clocks[i];
    o.base = base(*l);
    o.rate = l->rate;
    o.tempoIndex = l->tempoIndex;
    o.shape = CTesselRTLFO::kSquare;
    o.keySync = l->keySync;
    // Set whatever the model's sync field holds, whereas an LFO with sync 0 gets false. The raw
    // sync value still travels in o.base.
    o.synced = true;
  }
  for (int i = 0; i < 3; ++i) {
    const CTesselFuncGen* f = voice.funcGens[i];
    s->funcGenActive[i] = f != nullptr && f->active != 0;
    if (f == nullptr) continue;
    CTesselFuncGenSettings& o = s->funcGens[i];
    o.base = base(*f);
    o.rate = f->rate;
    o.tempoIndex = f->tempoIndex;
    o.retrigger = f->retrigger;
    o.direction = f->direction;
    o.smooth = f->smooth;
    o.synced = f->sync != 0;
    o.length = f->length;
    // All 64 steps and triggers are copied even when length is smaller, so a changed length needs
    // no other data.
    for (int k = 0; k < 64; ++k) {
      s->funcGenSteps[i][k] = f->steps[k];
      s->funcGenTriggers[i][k] = f->triggers[k];
    }
  }
  cords->clear();
  if (voice.cords != nullptr) {
    for (int i = 0; i < voice.cords->Count() && i < CTesselVoice::kCords; ++i) {
      cords->push_back(*voice.cords->At(i));
    }
  }
  // Taken only after the last push_back, since growing the vector may move its storage. Adding to
  // `cords` later would leave this pointer stale.
  s->cords = cords->data();
  s->cordCount = static_cast<int32_t>(cords->size());
  s->volumeDb = voice.amp.volumeDb;
  s->pan = voice.amp.pan;
  s->envelopeDynamics = voice.amp.envelopeDynamics;
  s->classicResponse = voice.classicResponse;
  s->bendUp = voice.rangeUp;
  s->bendDown = voice.rangeDown;
  s->sendMain = voice.outputs[0].level;
  // Output 0 is the main send, so the auxiliary sends are shifted by one: sendAux[0] reads
  // outputs[1] and sendAux[2] reads outputs[3].
  for (int i = 0; i < 3; ++i) s->sendAux[i] = voice.outputs[i + 1].level;
  s->wetDry = voice.wetDry;
  s->realtimeWindow = Window(voice.realtimeWindow);
  const CTesselOscillator& o = voice.oscillator;
  s->transpose = o.transpose;
  s->coarseTune = o.coarseTune;
  s->fineTune = o.fineTune;
  s->glideRate = o.glideRate;
  s->glideCurve = o.glideCurve;
  s->fixedPitch = o.fixedPitch;
  s->keyDelay = o.keyDelay;
  s->keyDelayMode = o.keyDelayMode;
  s->chorusAmount = o.chorusAmount;
  s->chorusItd = o.chorusItd;
  s->sampleOffset = o.sampleOffset;
  s->loopSelect = o.loopSelect;
  s->loopSelectJump = o.loopSelectJump;
  s->speed = o.speed;
  s->speedOctaves = o.speedOctaves;
  s->chorusWidth = o.chorusWidth;
  s->playsZones = true;
  s->zones.clear();
  if (voice.zones != nullptr) {
    for (int i = 0; i < voice.zones->Count(); ++i) {
      // Null entries are dropped, so the zone list can be shorter than the model's Count().
      if (const CTesselSampleZone* z = voice.zones->At(i)) s->zones.push_back(*z);
    }
  }
  s->filter = voice.filter;
}

CTesselPresetView::CTesselPresetView(const CTesselPreset& preset) {
  const int voiceCount = preset.voices != nullptr ? preset.voices->Count() : 0;
  // These three vectors run in parallel, index i being one voice. They get their full size before
  // the loop because the layers keep pointers into settings_, which must not move afterwards.
  layers_.resize(static_cast<size_t>(voiceCount));
  settings_.resize(static_cast<size_t>(voiceCount));
  voiceCords_.resize(static_cast<size_t>(voiceCount));
  for (int i = 0; i < voiceCount; ++i) {
    ReadVoice(*preset.voices->At(i), &settings_[i], &layers_[i], &voiceCords_[i]);
    // The tempo lock belongs to the preset, which ReadVoice never sees, so it is added here for
    // each voice.
    settings_[i].tempoPlayback = preset.lockTempo;
    layers_[i].settings = &settings_[i];
  }
  // Links live among the extra voices: kind-1 oscillators naming a preset.
  const int extra = preset.extraVoices != nullptr ? preset.extraVoices->Count() : 0;
  for (int i = 0; i < extra; ++i) {
    const CTesselVoice& v = *preset.extraVoices->At(i);
    if (!CTesselPreset::IsLink(v)) continue;
    CTesselNoteLink link;
    link.keyWindow = Window(v.keyWindow);
    link.velocityWindow = Window(v.velocityWindow);
    ReadControllerWindows(v, link.ccWindows);
    link.preset = CTesselPreset::LinkedPresetIndex(v);
    link.transpose = v.oscillator.transpose;
    // A link takes the amplifier's gain field, while a voice layer takes volumeDb.
    link.volume = v.amp.gain;
    link.pan = v.amp.pan;
    link.fineTune = v.oscillator.fineTune;
    links_.push_back(link);
  }
  // The pointers are stored once both vectors have stopped growing; a push_back after this could
  // invalidate them.
  notes_.layers = layers_.data();
  notes_.layerCount = static_cast<int32_t>(layers_.size());
  notes_.links = links_.data();
  notes_.linkCount = static_cast<int32_t>(links_.size());
  notes_.transpose = preset.transpose;
  notes_.volumeGain = preset.volume;
  notes_.keyCCWindowOn = preset.keyCcWinOn;
  notes_.keyCCWindowLow = preset.keyCcWinLow;
  notes_.keyCCWindowHigh = preset.keyCcWinHigh;
  notes_.keyCCWindowScale = preset.keyCcWinScale;
  // The two ramps go to different places: ramp[1] drives the note side's poly key timer, ramp[0]
  // the part settings further down.
  if (preset.ramp[1] != nullptr) {
    notes_.polyKeyTimerActive = preset.ramp[1]->active != 0;
    notes_.polyKeyTimerRate = preset.ramp[1]->rate;
  }

  for (int i = 0; i < 4; ++i) part_.postFxSends[i] = preset.percents[i];
  if (preset.cords != nullptr) {
    for (int i = 0; i < preset.cords->Count() && i < CTesselPreset::kCords; ++i) {
      presetCords_.push_back(*preset.cords->At(i));
    }
  }
  for (int i = 0; i < 2; ++i) {
    const CTesselLag* lag = preset.lag[i];
    if (lag == nullptr) continue;
    // Presence alone sets this flag; the lag's own active field is not consulted. The ramp below
    // is treated the same way.
    part_.hasLag[i] = true;
    part_.lagBase[i].delay = lag->delay;
    part_.lagBase[i].sync = lag->sync;
    part_.lagBase[i].syncedDelay = static_cast<int8_t>(lag->syncedDelay);
    part_.lagRate[i] = lag->rate;
  }
  if (const CTesselRamp* ramp = preset.ramp[0]) {
    part_.hasRamp = true;
    part_.rampBase.delay = ramp->delay;
    part_.rampBase.sync = ramp->sync;
    part_.rampBase.syncedDelay = static_cast<int8_t>(ramp->syncedDelay);
    part_.rampRate = ramp->rate;
  }
  part_.cords = presetCords_.data();
  part_.cordCount = static_cast<int32_t>(presetCords_.size());
  // Three totals come first, then a cord count and a zone count per layer. Two layers, one link
  // and three preset cords, with 4 cords and 2 zones, then 5 cords and 1 zone, give {2, 1, 3, 4,
  // 2, 5, 1}.
  shape_ = {layers_.size(), links_.size(), presetCords_.size()};
  for (size_t i = 0; i < layers_.size(); ++i) {
    shape_.push_back(voiceCords_[i].size());
    shape_.push_back(settings_[i].zones.size());
  }
}

// Order counts as well as totals: two presets whose layers hold the same cord counts in swapped
// positions differ.
bool CTesselPresetView::SameShape(const CTesselPresetView& other) const { return shape_ == other.shape_; }

// Call only after SameShape has returned true. The loops and copies run on one side's sizes
// without checking the other, so a larger `from` would write past the end of this view's storage.
void CTesselPresetView::AssignValues(CTesselPresetView& from) {
  for (size_t i = 0; i < layers_.size(); ++i) {
    CTesselRTVoiceSettings& to = settings_[i];
    CTesselRTVoiceSettings& source = from.settings_[i];
    // The zone vectors are set aside, so that the assignment copies two empty vectors, and the
    // zones are then copied element by element into the storage the voices point into.
    std::vector<CTesselSampleZone> zones;
    std::vector<CTesselSampleZone> sourceZones;
    zones.swap(to.zones);
    sourceZones.swap(source.zones);
    // This also copies the cords pointer, which still aims into `from`; it is redirected below
    // once the cords themselves are copied.
    to = source;
    std::copy(sourceZones.begin(), sourceZones.end(), zones.begin());
    // Hands the original allocation back, now with new contents, so the address of each zone is
    // unchanged.
    to.zones.swap(zones);
    std::copy(from.voiceCords_[i].begin(), from.voiceCords_[i].end(), voiceCords_[i].begin());
    to.cords = voiceCords_[i].data();
    layers_[i] = from.layers_[i];
    // The layer copy brought in a pointer to the other view's settings, which would dangle once
    // that view is destroyed.
    layers_[i].settings = &to;
  }
  std::copy(from.links_.begin(), from.links_.end(), links_.begin());
  std::copy(from.presetCords_.begin(), from.presetCords_.end(), presetCords_.begin());
  notes_ = from.notes_;
  // Same repair as for the layers: the struct copy took `from`'s pointers, so they are aimed back
  // at this view's own vectors. The copied counts are right because the shapes match.
  notes_.layers = layers_.data();
  notes_.links = links_.data();
  part_ = from.part_;
  part_.cords = presetCords_.data();
}
