// Thread: audio thread (see TesselNoteHandler.h).
#include "engine/TesselNoteHandler.h"

#include "dsp/TesselTableSet.h"

namespace {

// Turns note-on and note-off events into voices. A note is tested against the key, velocity and
// controller windows of its preset's layers and links; a layer that passes takes a voice from the
// pool, starts it and puts it on the waiting list. AdmitWaitingVoices later moves waiting voices
// to their part's list within the time budget and group limits, and FinishVoice returns them to
// the pool. Held-key state per part decides which key a solo layer plays. A voice is in one list
// at a time, so each move unlinks it first.
constexpr int kSoloMultiTrigger = 1;

// Layers in these modes start voices only in the release pass that NoteOff runs.
bool IsReleaseTriggerMode(int mode) { return mode >= 9 && mode <= 14; }
// In these modes a note-off may hand the sound over to another key that is still held.
bool IsSynthMode(int mode) { return mode >= 5 && mode <= 8; }

// The cast is unchecked, so the lists may hold nothing but CTesselNoteVoice objects.
CTesselNoteVoice* AsVoice(CTesselSingleLinkObject* o) { return static_cast<CTesselNoteVoice*>(o); }

}  // namespace

CTesselNoteHandler::CTesselNoteHandler(int32_t partCount, int32_t blockSize,
                                           const TesselTableSet* tables, CTesselNoteHost* host,
                                           uint32_t noiseSeed1, uint32_t noiseSeed2)
    : partCount_(partCount < 1 ? 1 : (partCount > 64 ? 64 : partCount)),
      blockSize_(blockSize),
      tables_(tables),
      host_(host),
      parts_(static_cast<size_t>(partCount_)),
      ownLists_(new CTesselRTVoiceList[static_cast<size_t>(partCount_) + 2]),
      pool_(&ownLists_[partCount_]),
      waiting_(&ownLists_[partCount_ + 1]),
      noise1_(noiseSeed1),
      noise2_(noiseSeed2) {
  // One array holds the part lists, then the pool, then the waiting list: with 16 parts these are
  // indices 0..15, 16 and 17.
  for (int32_t p = 0; p < partCount_; ++p) parts_[p].voices = &ownLists_[p];
  noteRandom_ = noise2_.NextSigned();
}

CTesselNoteHandler::~CTesselNoteHandler() = default;

int CTesselNoteHandler::GroupLimit(int32_t group) {
  // Group 0 and numbers out of range are effectively unlimited; EnforceGroupLimit does not count
  // them at all.
  if (group <= 0 || group >= kGroups) return 255;
  if (group <= 2) return 16;
  if (group <= 6) return 8;
  if (group <= 10) return 4;
  if (group <= 14) return 2;
  if (group <= 23) return 1;
  // From group 24 on the limit applies to each key rather than to the whole part, so groups 24 to
  // 27 allow 8 voices per key.
  if (group <= 27) return 8;
  if (group <= 31) return 6;
  if (group <= 35) return 5;
  if (group <= 39) return 4;
  if (group <= 43) return 3;
  if (group <= 47) return 2;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Windows

float TesselTrapWindow(const TesselTableSet& tables, const CTesselNoteWindow& w, int32_t x) {
  // A transposed key can lie outside 0..127, so it is weighed as the nearest end of the range.
  if (x < 0) x = 0;
  if (x > 127) x = 127;
  const CTesselDoubleTable& table = *tables.trapWindow;
  auto at = [&](int32_t i) {
    if (i < 0) i = 0;
    if (i > table.lastIndex) i = table.lastIndex;
    return static_cast<float>(table.data[i]);
  };
  // The low side is tested first and therefore wins where the two fades overlap. With lowFade 0
  // the window has a hard edge at low.
  if (x < w.low + w.lowFade) {
    if (x < w.low) return 0.0f;
    // The step through the table is a whole number. With low 40 and lowFade 16 it is 8, so key 44
    // reads entry 32; with lowFade 50 it is 2, so the fade ends at entry 98 and then goes to 1.
    const int8_t s = static_cast<int8_t>(128 / w.lowFade);  // lowFade > 0 here
    return at((x - w.low) * s);
  }
  if (x <= w.high - w.highFade) return 1.0f;
  if (x > w.high) return 0.0f;
  const int8_t s = static_cast<int8_t>(128 / w.highFade);  // highFade > 0 here
  // Mirrors the low fade: the index counts down to 0 at x = high.
  return at((w.high - x) * s);
}

float CTesselNoteHandler::SourceValue(int32_t code, int32_t effectiveKey, int32_t part,
                                      const CTesselNotePreset& preset) {
  const Part& p = parts_[part];
  auto alternation = [](int32_t counter, int n) {
    // Spreads the n counter positions evenly over 0..1: with n = 3 the values are 0, 0.5 and 1.
    return static_cast<float>(counter % n) / static_cast<float>(n - 1);
  };
  // keyAlternation is indexed by the transposed key, which can leave 0..127.
  const int32_t k = effectiveKey < 0 ? 0 : (effectiveKey > 127 ? 127 : effectiveKey);
  switch (code) {
    case 8:
      return preset.keyCCWindowOn && p.keySwitchKey >= 0 ? p.keySwitchKey / 127.0f : 0.0f;
    case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25:
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39:
    case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
      return host_->ChannelValue(part, code);
    case 100:
      return noteRandom_;
    case 192: return alternation(p.alternation[0], 2);
    case 193: return alternation(p.alternation[1], 3);
    case 194: return alternation(p.alternation[2], 4);
    case 200: return alternation(p.keyAlternation[k][0], 2);
    case 201: return alternation(p.keyAlternation[k][1], 3);
    case 202: return alternation(p.keyAlternation[k][2], 4);
    default:
      // An unlisted source reads as full scale, so its window is weighed at 127.
      return 1.0f;
  }
}

float CTesselNoteHandler::ControllerWindowWeight(const CTesselNoteCCWindow* windows,
                                                 int32_t effectiveKey, int32_t part,
                                                 const CTesselNotePreset& preset) {
  float w = 1.0f;
  for (int i = 0; i < kTesselCCWindowsPerVoice; ++i) {
    // The first window with source 0 ends the list, and any after it are ignored. A layer without
    // controller windows keeps the weight 1.
    if (windows[i].source == 0) break;
    const float v = SourceValue(windows[i].source, effectiveKey, part, preset);
    // Maps the source value to the nearest window position, for example 0.5 to 64. The weights
    // multiply, so a single window that gives 0 excludes the layer.
    w *= TrapWindow(windows[i].window, static_cast<int32_t>(v * 127.0f + 0.5f));
  }
  return w;
}

bool CTesselNoteHandler::LayerIncludes(const CTesselNoteLayer& layer, int32_t effectiveKey,
                                       int32_t velocity, int32_t part,
                                       const CTesselNotePreset& preset) {
  // The same three tests as in a note-on pass, reduced to yes or no. The solo and return code uses
  // it to ask whether a layer covers a note without starting anything.
  return TrapWindow(layer.keyWindow, effectiveKey) > 0.0f &&
         TrapWindow(layer.velocityWindow, velocity) > 0.0f &&
         ControllerWindowWeight(layer.ccWindows, effectiveKey, part, preset) > 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Held keys

int32_t CTesselNoteHandler::LowestHeldKey(int32_t part) const {
  for (int32_t k = 0; k < kKeys; ++k) {
    // A time stamp of 0 means the key is up; all the held-key searches rely on this.
    if (parts_[part].keyTime[k] != 0) return k;
  }
  return -1;
}

int32_t CTesselNoteHandler::HighestHeldKey(int32_t part) const {
  for (int32_t k = kKeys - 1; k >= 0; --k) {
    if (parts_[part].keyTime[k] != 0) return k;
  }
  return -1;
}

int32_t CTesselNoteHandler::LatestHeldKey(int32_t part, bool fallBackToLast) const {
  int32_t best = -1;
  int64_t bestTime = 0;
  for (int32_t k = 0; k < kKeys; ++k) {
    const int64_t t = parts_[part].keyTime[k];
    if (t != 0 && (best < 0 || t >= bestTime)) {
      best = k;
      bestTime = t;
    }
  }
  // lastKey can be a key that is already up, or -1 after a reset, so only callers that accept this
  // ask for the fallback.
  if (best < 0 && fallBackToLast) return parts_[part].lastKey;
  return best;
}

void CTesselNoteHandler::ClearKey(int32_t part, int32_t key) {
  Part& p = parts_[part];
  if (key < 0 || key >= kKeys) return;
  // Only a key that is down counts: a duplicate note-off (or a stolen voice's key that is
  // already up) must not lower the held-key count a second time.
  if (p.keyTime[key] != 0) {
    p.keyTime[key] = 0;
    // The field changes meaning here: while the key is down it holds the block of the press,
    // afterwards the length of the hold. Pressed at block 1000 and released at 1250, it becomes
    // 250.
    p.keyHeldBlocks[key] = blockCounter_ - p.keyHeldBlocks[key];
    if (p.heldKeys > 0) {
      p.heldKeys -= 1;
    } else {
      p.firstNoteBlock = 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Note-on

void CTesselNoteHandler::NoteOn(int32_t part, int32_t key, int32_t velocity, int32_t sampleOffset,
                                bool releasePass, bool linked, bool keepLatch,
                                int32_t linkedPreset, int32_t transposeAdd, float gainFactor,
                                float panOffset, float pitchOffset, float crossfadeRandom) {
  // The outer pass starts at link depth 0; NoteOnPass calls itself with a greater depth for each
  // link it follows.
  NoteOnPass(part, key, velocity, sampleOffset, releasePass, linked, keepLatch, linkedPreset,
             transposeAdd, gainFactor, panOffset, pitchOffset, crossfadeRandom, 0);
}

void CTesselNoteHandler::NoteOnPass(int32_t part, int32_t key, int32_t velocity,
                                    int32_t sampleOffset, bool releasePass, bool linked,
                                    bool keepLatch, int32_t linkedPreset, int32_t transposeAdd,
                                    float gainFactor, float panOffset, float pitchOffset,
                                    float crossfadeRandom, int32_t linkDepth) {
  // 1. Part, offset and preset.
  if (part < 0 || part >= partCount_ || key < 0 || key >= kKeys) return;
  if (sampleOffset >= blockSize_ || sampleOffset < 0) sampleOffset = 0;
  const int32_t presetIndex = linked ? linkedPreset : host_->PartPresetIndex(part);
  const CTesselNotePreset* preset = presetIndex >= 0 ? host_->FindPreset(presetIndex) : nullptr;
  // Without a preset the note leaves no trace: the key is not marked as held.
  if (preset == nullptr) return;
  Part& p = parts_[part];

  // Only the outer pass resets these, so a note and all the presets it links to share one voice
  // budget and one record of followed links. Raising the stamp makes every slot of the link table
  // stale without clearing it.
  if (!linked) {
    voiceStartCount_ = 0;
    noteStopped_ = false;
    linksFollowed_ = 0;
    if (++linkStamp_ == 0) {  // the stamp wrapped: old slots could match again
      linkStamps_.fill(0);
      linkStamp_ = 1;
    }
  }

  // 2. Key-CC window, latch.
  if (!releasePass && !linked) {
    // A key inside this window is a switch: it updates the part and its sounding voices, then
    // returns without starting a voice or counting as held.
    if (preset->keyCCWindowOn && key >= preset->keyCCWindowLow && key <= preset->keyCCWindowHigh) {
      p.keySwitchKey = key;
      p.keySwitchValue = static_cast<float>(key - preset->keyCCWindowLow) * preset->keyCCWindowScale;
      for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
        AsVoice(o)->SetKeyCCWin(p.keySwitchValue);
      }
      return;
    }
    p.keyHeldBlocks[key] = 0;
    // Pressing a latched key again lets it go. If its latched voice has already ended or is
    // fading, the press acts as a normal new note instead.
    if (p.keyLatched[key]) {
      bool latchedVoice = false;
      for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
        const CTesselNoteVoice* v = AsVoice(o);
        if (v->key == key && v->keyLatch && !v->fading) latchedVoice = true;
      }
      // Must be cleared before NoteOff, which otherwise keeps the key held and skips its latched
      // voices.
      p.keyLatched[key] = false;
      if (latchedVoice) {
        NoteOff(part, key, velocity);
        keepLatch = true;  // this press only releases
      }
    }
  }

  // 3.-5. Offsets, gain, randoms.
  NotePass note{};
  note.part = part;
  note.key = key;
  note.velocity = velocity;
  note.sampleOffset = sampleOffset;
  // Windows are weighed at the transposed key, while held-key state uses the played key. Key 60
  // with preset transpose 12 and a link transpose of -5 is weighed at 67 when the engine transpose
  // is 0.
  note.transposeOffset = preset->transpose + host_->EngineTranspose() + transposeAdd;
  note.effectiveKey = key + note.transposeOffset;
  // A linked pass takes the gain collected along the chain of links, not its own preset's
  // volumeGain.
  note.gain = linked ? gainFactor : preset->volumeGain;
  note.panOffset = panOffset;
  note.pitchOffset = pitchOffset;
  note.crossfadeRandom = crossfadeRandom;
  note.releasePass = releasePass;
  note.preset = preset;
  if (!linked && !releasePass) {
    // The held count is raised only in step 9, so 0 here means that this note opens a phrase.
    // FirstNoteOfPhrase is called before any voice of the note starts.
    if (p.heldKeys == 0) {
      p.firstNoteBlock = blockCounter_;
      host_->FirstNoteOfPhrase(part);
    }
    // Drawn once per note and handed on through the links, so all its layers share the same
    // crossfade position. A release pass draws nothing new.
    note.crossfadeRandom = noise1_.NextSigned();
    noteRandom_ = noise2_.NextSigned();
  }
  const float v = static_cast<float>(velocity) / 127.0f;

  // 6. Voice layers.
  bool solo = false;
  for (int32_t i = 0; i < preset->layerCount && !noteStopped_; ++i) {
    const CTesselNoteLayer& layer = preset->layers[i];
    const float kw = TrapWindow(layer.keyWindow, note.effectiveKey);
    if (kw <= 0.0f) continue;
    const int mode = layer.keyMode;
    // Modes 10 and 14 answer a release with the velocity of the original press, both for this
    // window and for the voice itself.
    const int32_t windowVelocity =
        (releasePass && (mode == 10 || mode == 14)) ? p.keyVelocity[key] : velocity;
    const float vw = TrapWindow(layer.velocityWindow, windowVelocity);
    if (vw <= 0.0f) continue;
    const float cw = ControllerWindowWeight(layer.ccWindows, note.effectiveKey, part, *preset);
    if (cw <= 0.0f) continue;
    // Counts every layer whose windows pass, including those that start nothing in this pass.
    // After a refusal the count is one above the limit, which is what the test at the end of the
    // link loop looks for.
    if (voiceStartCount_++ >= kMaxVoicesPerNote) {
      noteStopped_ = true;
      break;
    }
    if (!layer.hasOscillator) break;
    if (!releasePass) {
      if (IsReleaseTriggerMode(mode)) {
        // This flag is what makes NoteOff run a release pass for the part.
        p.hasReleaseVoices = true;
        continue;
      }
      if (layer.keyLatch != 0) {
        // When the press has just released a latch, latching layers stay silent; otherwise they
        // would latch again at once.
        if (keepLatch) continue;
        p.keyLatched[key] = true;
      }
    } else if (!IsReleaseTriggerMode(mode)) {
      continue;
    }
    const float weight = kw * vw * cw;
    switch (mode) {
      case 0:
        StartVoice(note, layer, key, sampleOffset, v, weight, nullptr);
        break;
      case 9:
      case 13:
        // Voices started by a release begin at offset 0 and use the velocity of the note-off.
        StartVoice(note, layer, key, 0, v, weight, nullptr);
        break;
      case 10:
      case 14:
        StartVoice(note, layer, key, 0, p.keyVelocity[key] / 127.0f, weight, nullptr);
        break;
      default:
        SoloNoteOn(note, layer, weight);
        solo = true;
        break;
    }
  }

  // 7. Voices that a solo note pushed out fade.
  if (solo) {
    // Marks are acted on after all layers have run, so a voice marked by several layers still
    // fades only once.
    for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
      CTesselNoteVoice* voice = AsVoice(o);
      if (voice->marked_) {
        voice->marked_ = false;
        voice->FadeOut();
      }
    }
  }

  // 8. Links. The guard stops an immediate self-link; the depth cap ends longer loops
  // (A to B to A) whose layers start nothing for this key.
  if (!(linked && presetIndex == linkGuard_) && linkDepth < kMaxLinkDepth) {
    linkGuard_ = presetIndex;
    for (int32_t i = 0; i < preset->linkCount && !noteStopped_; ++i) {
      const CTesselNoteLink& link = preset->links[i];
      const float kw = TrapWindow(link.keyWindow, note.effectiveKey);
      const float vw = TrapWindow(link.velocityWindow, velocity);
      const float cw = ControllerWindowWeight(link.ccWindows, note.effectiveKey, part, *preset);
      if (kw > 0.0f && vw > 0.0f && cw > 0.0f) {
        // Asked only after the windows pass, so a link that does not cover the note does not use
        // up its one visit.
        if (!FirstVisitOfLink(presetIndex, i)) continue;
        // Hands on transposeAdd rather than the note's full offset, because the linked preset adds
        // its own transpose and the engine's again. Pan is centred on 0.5: an offset of 0.5 and a
        // link pan of 0.75 give 0.75.
        NoteOnPass(part, key, velocity, sampleOffset, releasePass, true, keepLatch, link.preset,
                   transposeAdd + link.transpose, gainFactor * kw * vw * cw * link.volume,
                   panOffset + link.pan - 0.5f, pitchOffset + link.fineTune,
                   note.crossfadeRandom, linkDepth + 1);
      }
      if (voiceStartCount_ > kMaxVoicesPerNote) break;
    }
  }

  // 9. Bookkeeping of the key that went down.
  if (!linked && !releasePass && !keepLatch) {
    const int64_t now = host_->NowMicroseconds();
    // Time stamps only grow, so the latest key is always the last one pressed.
    lastStamp_ = now > lastStamp_ ? now : lastStamp_ + 1;
    if (p.keyTime[key] == 0) p.heldKeys += 1;  // a re-pressed held key is counted once
    // From here on the key counts as held for the lowest, highest and latest key searches.
    p.keyTime[key] = lastStamp_;
    p.keyHeldBlocks[key] = blockCounter_;
    p.lastKey = key;
    p.keyVelocity[key] = static_cast<uint8_t>(velocity < 0 ? 0 : (velocity > 127 ? 127 : velocity));
    const int32_t k = note.effectiveKey < 0 ? 0 : (note.effectiveKey > 127 ? 127 : note.effectiveKey);
    const int n[3] = {2, 3, 4};
    for (int c = 0; c < 3; ++c) {
      // The counters advance after the windows were weighed, so all layers and links of one note
      // see the same position and the next note sees the following one.
      p.alternation[c] = (p.alternation[c] + 1) % n[c];
      p.keyAlternation[k][c] = (p.keyAlternation[k][c] + 1) % n[c];
    }
  }
}

void CTesselNoteHandler::SoloNoteOn(const NotePass& note, const CTesselNoteLayer& layer,
                                    float weight) {
  Part& p = parts_[note.part];
  const int mode = layer.keyMode;
  CTesselNoteVoice* previous = nullptr;
  bool startNew = true;
  for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
    CTesselNoteVoice* v = AsVoice(o);
    if (v->keyMode != mode) continue;
    // Modes 3 and 6 give the lowest key priority: while a lower key's voice is gated, a higher key
    // starts nothing. Modes 4 and 7 do the reverse.
    if ((mode == 3 || mode == 6) && v->gate && v->key > 0 && note.key > v->key) return;
    if ((mode == 4 || mode == 7) && v->gate && v->key > 0 && note.key < v->key) return;
    // Modes 11 and 12 sound only when the last key goes up, so while others are held the existing
    // voices are left alone.
    if ((mode == 11 || mode == 12) && p.heldKeys > 0) break;
    if (v->layer == &layer && !v->fading) {
      // Mode 1 releases the old voice and starts a new one; the other modes carry the existing
      // voice over to the new key.
      if (mode == kSoloMultiTrigger) {
        v->ReleaseZones();
        previous = v;
      } else {
        // This press is not booked yet, so the latest held key passed here is still the earlier
        // one.
        v->Retrigger(note.key, note.transposeOffset, note.velocity / 127.0f,
                     LatestHeldKey(note.part, true));
        startNew = false;
      }
    } else if (!v->fading && v->layer != nullptr &&
               !LayerIncludes(*v->layer, note.effectiveKey, note.velocity, note.part, *note.preset)) {
      v->marked_ = true;
      v->fadeSpeed = 1;
      previous = v;
    }
  }
  // Waiting voices of this mode make way, unless another layer of them still covers the note.
  for (CTesselSingleLinkObject* o = waiting_->head; o != nullptr;) {
    CTesselNoteVoice* v = AsVoice(o);
    // The next link is read before the voice moves, since pushing it onto the pool changes its
    // links.
    o = o->next;
    if (v->part != note.part || v->keyMode != mode) continue;
    if (v->layer != &layer && v->layer != nullptr &&
        LayerIncludes(*v->layer, note.effectiveKey, note.velocity, note.part, *note.preset)) {
      continue;
    }
    waiting_->Unlink(v);
    ToPool(v);
  }
  // A voice was retriggered in place, so a second one would double the layer.
  if (!startNew) return;
  if (mode == 11 || mode == 12) {
    if (p.heldKeys != 0) return;
    // Mode 12 uses the velocity of the key's press, mode 11 that of its release.
    const float velocity = mode == 12 ? p.keyVelocity[note.key] / 127.0f : note.velocity / 127.0f;
    StartVoice(note, layer, note.key, 0, velocity, weight, previous);
    return;
  }
  StartVoice(note, layer, note.key, note.sampleOffset, note.velocity / 127.0f, weight, previous);
}

// ---------------------------------------------------------------------------------------------
// Note-off

void CTesselNoteHandler::NoteOff(int32_t part, int32_t key, int32_t velocity) {
  if (part < 0 || part >= partCount_ || key < 0 || key >= kKeys) return;
  Part& p = parts_[part];
  // Clearing comes first so that the return search and the release modes no longer see this key as
  // held. A latched key stays booked as held.
  if (!p.keyLatched[key]) ClearKey(part, key);

  const float r = static_cast<float>(velocity) / 127.0f;
  bool returnWanted = false;
  for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
    CTesselNoteVoice* v = AsVoice(o);
    // Release-trigger voices are not ended by a note-off, since a note-off is what started them.
    if (v->key != key || !v->gate || v->releaseTrigger) continue;
    if (v->keyLatch && p.keyLatched[key]) continue;
    if (v->keyMode <= 4) {
      v->Release(r);
    } else if (IsSynthMode(v->keyMode) && !v->fading) {
      // Only marked for now: whether it is re-keyed, faded or released depends on whether another
      // held key takes over.
      v->marked_ = true;
      v->fadeSpeed = 1;
      returnWanted = true;
    }
  }
  if (returnWanted) {
    const bool started = ReturnToHeldKey(part, key);
    for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
      CTesselNoteVoice* v = AsVoice(o);
      if (!v->marked_) continue;
      v->marked_ = false;
      // ReturnToHeldKey has already unmarked the voices it re-keyed. Those still marked fade under
      // the new sound or, if nothing took over, get a normal release with fadeSpeed put back to 0.
      if (started) {
        v->FadeOut();
      } else {
        v->fadeSpeed = 0;
        v->Release(r);
      }
    }
  }
  // Waiting voices of the key never sound.
  for (CTesselSingleLinkObject* o = waiting_->head; o != nullptr;) {
    CTesselNoteVoice* v = AsVoice(o);
    o = o->next;
    if (v->part == part && v->key == key) {
      waiting_->Unlink(v);
      ToPool(v);
    }
  }
  // Must come last: the loop above would drop the release voices, which wait under this same key.
  if (p.hasReleaseVoices) NoteOn(part, key, velocity, 0, true);
}

bool CTesselNoteHandler::FirstVisitOfLink(int32_t presetIndex, int32_t link) {
  // The probe below ends only at a stale slot, so kMaxLinksPerNote must not exceed kLinkSlots.
  if (linksFollowed_ >= kMaxLinksPerNote) return false;
  // Preset and link share one 32-bit key, which is unique as long as both stay below 65536.
  const uint32_t key = (static_cast<uint32_t>(presetIndex) << 16) ^ static_cast<uint32_t>(link);
  uint32_t slot = (key * 2654435761u) % kLinkSlots;
  // A slot with the current stamp is taken in this note. A matching key means the link was already
  // followed; another key moves the probe to the next slot.
  while (linkStamps_[slot] == linkStamp_) {
    if (linkKeys_[slot] == key) return false;
    slot = (slot + 1) % kLinkSlots;
  }
  linkStamps_[slot] = linkStamp_;
  linkKeys_[slot] = key;
  ++linksFollowed_;
  return true;
}

bool CTesselNoteHandler::ReturnToHeldKey(int32_t part, int32_t releasedKey) {
  // The return follows the part preset's links as a new note does, each (preset, link) once.
  linksFollowed_ = 0;
  if (++linkStamp_ == 0) {
    linkStamps_.fill(0);
    linkStamp_ = 1;
  }
  // No valid preset index equals -1, so no preset is held back by the guard of an earlier note.
  linkGuard_ = -1;
  return ReturnPass(part, releasedKey, host_->PartPresetIndex(part), false, 0, 1.0f, 0.5f, 0.0f, 0);
}

bool CTesselNoteHandler::ReturnPass(int32_t part, int32_t releasedKey, int32_t presetIndex, bool linked,
                                    int32_t transposeAdd, float gainFactor, float panOffset, float pitchOffset,
                                    int32_t linkDepth) {
  Part& p = parts_[part];
  const CTesselNotePreset* preset = presetIndex >= 0 ? host_->FindPreset(presetIndex) : nullptr;
  if (preset == nullptr) return false;
  const int32_t transposeOffset = preset->transpose + host_->EngineTranspose() + transposeAdd;
  // The windows are weighed with the press velocity of the key being released, not with that of
  // the key returned to.
  const int32_t windowVelocity = p.keyVelocity[releasedKey];
  bool startedOrRetuned = false;
  int32_t linkKey = -1;  // the key the links are weighed at: where this preset's layers return
  for (int32_t i = 0; i < preset->layerCount; ++i) {
    const CTesselNoteLayer& layer = preset->layers[i];
    const int mode = layer.keyMode;
    if (!IsSynthMode(mode)) continue;
    // The released key is normally cleared by now, so these searches find the keys that remain:
    // mode 6 takes the lowest, mode 7 the highest, modes 5 and 8 the latest.
    const int32_t target = mode == 6   ? LowestHeldKey(part)
                           : mode == 7 ? HighestHeldKey(part)
                                       : LatestHeldKey(part, false);
    if (target <= 0) continue;
    if (linkKey < 0) linkKey = target;
    // The windows only decide here whether the layer takes part; a voice started below gets the
    // weight 1.
    if (!LayerIncludes(layer, target + transposeOffset, windowVelocity, part, *preset)) continue;
    const float velocity = p.keyVelocity[target] / 127.0f;
    CTesselNoteVoice* marked = nullptr;
    for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
      CTesselNoteVoice* v = AsVoice(o);
      // Looks for the voice that NoteOff just marked for this layer, so that it can move to the
      // held key without a new start.
      if (v->marked_ && v->layer == &layer && v->gate && v->key == releasedKey) {
        marked = v;
        break;
      }
    }
    if (marked != nullptr) {
      // Re-keyed in place: it keeps sounding, so it is no longer marked.
      marked->marked_ = false;
      marked->fadeSpeed = 0;
      marked->NoteEvent(target, velocity);
    } else {
      // Clears out voices of this layer that have not sounded yet, so the return does not leave
      // two of them waiting.
      for (CTesselSingleLinkObject* o = waiting_->head; o != nullptr;) {
        CTesselNoteVoice* v = AsVoice(o);
        o = o->next;
        if (v->part == part && v->layer == &layer) {
          waiting_->Unlink(v);
          ToPool(v);
        }
      }
      CTesselNoteVoice* previous = nullptr;
      for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
        if (AsVoice(o)->marked_ && AsVoice(o)->layer == &layer) previous = AsVoice(o);
      }
      NotePass note{};
      note.part = part;
      note.key = target;
      note.velocity = p.keyVelocity[target];
      note.transposeOffset = transposeOffset;
      note.effectiveKey = target + transposeOffset;
      note.gain = linked ? gainFactor : preset->volumeGain;
      note.panOffset = panOffset;
      note.pitchOffset = pitchOffset;
      note.preset = preset;
      StartVoice(note, layer, target, 0, velocity, 1.0f, previous);
    }
    // Set after StartVoice, which reads lastKey as the key to glide from.
    p.lastKey = target;
    startedOrRetuned = true;
  }

  // Links, weighed as a note-on pass weighs them, at the key the return goes to.
  if (linkKey < 0) linkKey = LatestHeldKey(part, false);
  if (linkKey > 0 && !(linked && presetIndex == linkGuard_) && linkDepth < kMaxLinkDepth) {
    linkGuard_ = presetIndex;
    const int32_t effectiveKey = linkKey + transposeOffset;
    for (int32_t i = 0; i < preset->linkCount; ++i) {
      const CTesselNoteLink& link = preset->links[i];
      const float kw = TrapWindow(link.keyWindow, effectiveKey);
      const float vw = TrapWindow(link.velocityWindow, windowVelocity);
      const float cw = ControllerWindowWeight(link.ccWindows, effectiveKey, part, *preset);
      // The visit test stands last so that it runs only for links whose windows pass.
      if (kw <= 0.0f || vw <= 0.0f || cw <= 0.0f || !FirstVisitOfLink(presetIndex, i)) continue;
      if (ReturnPass(part, releasedKey, link.preset, true, transposeAdd + link.transpose,
                     gainFactor * kw * vw * cw * link.volume, panOffset + link.pan - 0.5f,
                     pitchOffset + link.fineTune, linkDepth + 1)) {
        // One linked preset that takes over is enough for NoteOff to fade the remaining marked
        // voices instead of releasing them.
        startedOrRetuned = true;
      }
    }
  }
  return startedOrRetuned;
}

// ---------------------------------------------------------------------------------------------
// Starting, admitting and stealing

CTesselNoteVoice* CTesselNoteHandler::StartVoice(const NotePass& note, const CTesselNoteLayer& layer,
                                                 int32_t key, int32_t sampleOffset, float velocity,
                                                 float weight, CTesselNoteVoice* previous) {
  // A voice needs both a free voice and free zones. The steal is immediate, not a fade, because
  // its resources are needed right now.
  if (pool_->head == nullptr || host_->ZonePoolEmpty()) StealAnyVoice(true);
  CTesselNoteVoice* v = AsVoice(pool_->head);
  // Nothing could be stolen, so this layer stays silent.
  if (v == nullptr) return nullptr;
  // The steal may have put the previous voice into the pool, and it must not become its own
  // predecessor.
  if (v == previous) previous = nullptr;
  pool_->Unlink(v);
  v->startOffset = sampleOffset;
  v->finished = false;
  v->marked_ = false;
  // The voice enters its group's count only on admission, so one dropped while waiting must not
  // lower it.
  v->counted_ = false;
  v->groupKey_ = -1;
  CTesselVoiceStart start;
  start.layer = &layer;
  start.preset = note.preset;
  start.part = note.part;
  start.key = key;
  start.transposeOffset = note.transposeOffset;
  start.velocity = velocity;
  start.glideSourceKey = parts_[note.part].lastKey;
  start.windowWeight = weight;
  start.gainFactor = note.gain;
  start.panOffset = note.panOffset;
  start.pitchOffset = note.pitchOffset;
  start.crossfadeRandom = note.crossfadeRandom;
  start.sampleOffset = sampleOffset;
  start.keyCCWin = parts_[note.part].keySwitchValue;
  start.previous = previous;
  v->Start(start);
  // The voice joins its part only through AdmitWaitingVoices; until then the note-off and solo
  // code look for it on the waiting list.
  waiting_->PushBack(v);
  return v;
}

void CTesselNoteHandler::AdmitWaitingVoices(bool realTime, double timePerCostUnit,
                                            double averageBlockUs, double allowedTimeUs,
                                            double overloadThresholdUs) {
  float overload = 0.0f;
  double projected = averageBlockUs;
  for (CTesselSingleLinkObject* o = waiting_->head; o != nullptr;) {
    CTesselNoteVoice* v = AsVoice(o);
    o = o->next;
    if (!realTime) {
      // Offline rendering keeps the assignment groups too, so it sounds as real time does.
      waiting_->Unlink(v);
      EnforceGroupLimit(v);
      parts_[v->part].voices->PushBack(v);
      continue;
    }
    // Refused voices add to the projection too. With an average of 500, 50 per voice and 600
    // allowed, the first voice gives 550 and is admitted; the second gives 600 and waits.
    projected += v->cost * timePerCostUnit;
    if (projected < allowedTimeUs) {
      waiting_->Unlink(v);
      EnforceGroupLimit(v);  // before it joins its part: never its own victim
      parts_[v->part].voices->PushBack(v);
    }
    // Collects the cost of voices that lie at or beyond the overload threshold; that amount is
    // then taken from the sounding voices.
    if (projected >= overloadThresholdUs) overload += v->cost;
  }
  if (overload > 0.0f) StealByCost(overload);
}

void CTesselNoteHandler::EnforceGroupLimit(CTesselNoteVoice* v) {
  const int32_t group = v->assignGroup;
  if (group < 1 || group >= kGroups) return;
  Part& p = parts_[v->part];
  const int limit = GroupLimit(group);
  if (group <= 23) {
    // The voice that has to go fades and stays counted until it finishes, so the count can stand
    // above the limit for a while.
    if (p.groupCount[group] >= limit) StealInGroup(v->part, group, v->key, false);
    p.groupCount[group] += 1;
  } else {
    const int32_t k = v->key < 0 ? 0 : (v->key > 127 ? 127 : v->key);
    if (p.groupKeyCount[k][group] >= limit) StealInGroup(v->part, group, k, true);
    p.groupKeyCount[k][group] += 1;
    // Keeps the key that was counted, because the voice may later be re-keyed and must still leave
    // the same counter.
    v->groupKey_ = k;
  }
  v->counted_ = true;
}

void CTesselNoteHandler::StealInGroup(int32_t part, int32_t group, int32_t key, bool perKey) {
  CTesselRTVoiceList& voices = *parts_[part].voices;
  auto inGroup = [&](const CTesselNoteVoice* v) {
    return v->assignGroup == group && (!perKey || v->groupKey_ == key);
  };
  // Voices join at the back, so the first match is the one admitted longest ago. Released voices
  // go first; held and release-trigger voices are taken only if there are none.
  for (CTesselSingleLinkObject* o = voices.head; o != nullptr; o = o->next) {
    CTesselNoteVoice* v = AsVoice(o);
    if (inGroup(v) && !v->gate && !v->fading && !v->releaseTrigger) {
      v->FadeOut();
      return;
    }
  }
  for (CTesselSingleLinkObject* o = voices.head; o != nullptr; o = o->next) {
    CTesselNoteVoice* v = AsVoice(o);
    if (inGroup(v) && (v->gate || v->releaseTrigger) && !v->fading) {
      v->FadeOut();
      return;
    }
  }
}

void CTesselNoteHandler::StealAnyVoice(bool kill) {
  CTesselNoteVoice* chosen = nullptr;
  // The first pass looks for a released voice that is not fading, the second for a held one. Parts
  // are searched from the highest number down, so low-numbered parts keep their voices longest.
  for (int pass = 0; pass < 2 && chosen == nullptr; ++pass) {
    for (int32_t part = partCount_ - 1; part >= 0 && chosen == nullptr; --part) {
      for (CTesselSingleLinkObject* o = parts_[part].voices->head; o != nullptr; o = o->next) {
        CTesselNoteVoice* v = AsVoice(o);
        if (pass == 0 ? (!v->gate && !v->fading) : v->gate) {
          chosen = v;
          break;
        }
      }
    }
  }
  if (chosen == nullptr) return;
  // The key must no longer count as held, or a later return could pick a key whose voice was
  // taken.
  ClearKey(chosen->part, chosen->key);
  if (kill) {
    parts_[chosen->part].voices->Unlink(chosen);
    // Needs the voice's group and counted key, so it runs before the voice is given up.
    LeaveCounters(chosen);
    ToPool(chosen);
  } else if (!chosen->fading) {
    chosen->FadeOut();
  }
}

void CTesselNoteHandler::StealByCost(float overload) {
  // Released voices pay first, then held ones, again from the highest part down.
  for (int pass = 0; pass < 2; ++pass) {
    const bool gated = pass == 1;
    for (int32_t part = partCount_ - 1; part >= 0; --part) {
      for (CTesselSingleLinkObject* o = parts_[part].voices->head; o != nullptr; o = o->next) {
        CTesselNoteVoice* v = AsVoice(o);
        if (v->gate != gated) continue;
        ClearKey(v->part, v->key);
        if (!v->fading) v->FadeOut();
        // A voice that is already fading counts as well, since its cost is about to go. An
        // overload of 25 with voices of cost 10 takes three.
        overload -= v->cost;
        if (overload <= 0.0f) return;
      }
    }
  }
}

void CTesselNoteHandler::LeaveCounters(CTesselNoteVoice* v) {
  // The flag makes a second call harmless and skips voices that were never admitted.
  if (!v->counted_) return;
  v->counted_ = false;
  Part& p = parts_[v->part];
  const int32_t group = v->assignGroup;
  if (group >= 1 && group <= 23) {
    if (p.groupCount[group] > 0) p.groupCount[group] -= 1;
  } else if (group >= 24 && group < kGroups && v->groupKey_ >= 0) {
    if (p.groupKeyCount[v->groupKey_][group] > 0) p.groupKeyCount[v->groupKey_][group] -= 1;
  }
}

void CTesselNoteHandler::ToPool(CTesselNoteVoice* v) {
  // The caller has already unlinked the voice and settled its counters; this only hands back its
  // zones and clears its state.
  v->ReturnZones();
  v->gate = false;
  v->fading = false;
  v->marked_ = false;
  pool_->PushBack(v);
}

void CTesselNoteHandler::FinishVoice(CTesselNoteVoice* v) {
  parts_[v->part].voices->Unlink(v);
  LeaveCounters(v);
  ToPool(v);
}

// ---------------------------------------------------------------------------------------------
// Whole parts

void CTesselNoteHandler::ResetKeys(int32_t part) {
  Part& p = parts_[part];
  for (int k = 0; k < kKeys; ++k) {
    p.keyTime[k] = 0;
    p.keyHeldBlocks[k] = 0;
    p.keyLatched[k] = false;
    p.keyVelocity[k] = 0;
    // Zeroes the group counts outright, so the caller must also clear counted_ on the part's
    // voices or they would be subtracted later.
    for (int g = 0; g < kGroups; ++g) p.groupKeyCount[k][g] = 0;
  }
  for (int g = 0; g < kGroups; ++g) p.groupCount[g] = 0;
  p.heldKeys = 0;
  p.firstNoteBlock = 0;
  p.lastKey = -1;
  p.keySwitchKey = -1;
}

void CTesselNoteHandler::ResetPartProgram(int32_t part, int32_t keySwitchKey) {
  if (part < 0 || part >= partCount_) return;
  Part& p = parts_[part];
  // Restarts the alternation, so the first note afterwards takes the first position of each cycle.
  for (int32_t& a : p.alternation) a = 0;
  for (auto& key : p.keyAlternation)
    for (int32_t& a : key) a = 0;
  p.keySwitchKey = keySwitchKey;
  p.keySwitchValue = 0.0f;
}

void CTesselNoteHandler::DropWaitingOfPart(int32_t part) {
  for (CTesselSingleLinkObject* o = waiting_->head; o != nullptr;) {
    CTesselNoteVoice* v = AsVoice(o);
    o = o->next;
    if (v->part == part) {
      // Waiting voices were never counted in a group, so no counter has to change.
      waiting_->Unlink(v);
      ToPool(v);
    }
  }
}

void CTesselNoteHandler::KillPart(int32_t part) {
  if (part < 0 || part >= partCount_) return;
  ResetKeys(part);
  Part& p = parts_[part];
  for (int c = 0; c < 3; ++c) p.alternation[c] = 0;
  for (int k = 0; k < kKeys; ++k) {
    for (int c = 0; c < 3; ++c) p.keyAlternation[k][c] = 0;
  }
  while (p.voices->head != nullptr) {
    CTesselNoteVoice* v = AsVoice(p.voices->head);
    p.voices->Unlink(v);
    // ResetKeys has already zeroed the group counts, so the flag is cleared here instead of going
    // through LeaveCounters.
    v->counted_ = false;
    ToPool(v);
  }
  DropWaitingOfPart(part);
}

void CTesselNoteHandler::ReleasePart(int32_t part) {
  if (part < 0 || part >= partCount_) return;
  // Voices that have not sounded yet are dropped, while sounding ones are released below and end
  // by themselves.
  DropWaitingOfPart(part);
  // Sounding voices stay counted in their groups until they finish.
  Part& p = parts_[part];
  for (int k = 0; k < kKeys; ++k) {
    p.keyTime[k] = 0;
    p.keyHeldBlocks[k] = 0;
    p.keyLatched[k] = false;
  }
  p.heldKeys = 0;
  p.firstNoteBlock = 0;
  p.lastKey = -1;
  for (CTesselSingleLinkObject* o = p.voices->head; o != nullptr; o = o->next) {
    CTesselNoteVoice* v = AsVoice(o);
    // Released directly rather than through NoteOff, so no release-trigger layers start and no
    // synth voice returns to another key.
    if (v->gate) v->Release(1.0f);
  }
}
