// User-interface thread.
#include "browser/TesselObjectClipboard.h"

#include "hub/K8Command.h"
#include "model/TesselClipboard.h"
#include "model/TesselData.h"
#include "model/TesselMultiSetup.h"

namespace {

// Moves objects between a bank and one shared clipboard, choosing the list by object tag. A copy
// creates the clipboard on first use, finds each source through bounds-checked lookups and hands
// it to the add method of its kind. The tag-to-list mapping then serves readers and the copy's own
// check of what arrived.
inline constexpr int32_t kTagVoice = HintTag("K8V1");
inline constexpr int32_t kTagLink = HintTag("K8L1");
inline constexpr int32_t kTagZone = HintTag("K8Z1");

CTesselClipboard& Clipboard() {
  if (!gTesselClipboard) gTesselClipboard = new CTesselClipboard;
  return *gTesselClipboard;
}

// A missing list or an index outside it gives null, so lookups can be chained without separate
// range tests.
template <class List>
CTesselObject* At(List* list, int index) {
  return list && index >= 0 && index < list->Count() ? list->GetAt(index) : nullptr;
}

}  // namespace

CTesselList* TesselClipboardList(int32_t tag) {
  // A lookup, unlike a copy, doesn't create the clipboard.
  if (!gTesselClipboard) return nullptr;
  CTesselClipboard& clip = *gTesselClipboard;
  if (tag == kTagPreset) return clip.presets;
  if (tag == kTagVoice) return clip.voices;
  if (tag == kTagLink) return clip.secondVoices;
  if (tag == kTagZone) return clip.zones;
  if (tag == kTagSample) return clip.samples;
  if (tag == kTagMultiSetup) return clip.multisetups;
  return nullptr;
}

std::set<int> TesselCopyObjectsToClipboard(const std::set<int>& indexes, CTesselData* bank, int32_t tag,
                                           int presetIndex, int voiceIndex) {
  std::set<int> held;
  if (!bank) return held;
  CTesselClipboard& clip = Clipboard();
  auto* preset = static_cast<CTesselPreset*>(At(bank->presets, presetIndex));
  // Zones need both parents, voices and links only the preset.
  auto* voice = preset ? static_cast<CTesselVoice*>(At(preset->voices, voiceIndex)) : nullptr;
  for (int index : indexes) {
    if (tag == kTagPreset) {
      clip.AddPreset(static_cast<CTesselPreset*>(At(bank->presets, index)), index);
    } else if (tag == kTagSample) {
      clip.AddSample(static_cast<CTesselSample*>(At(bank->samples, index)), index);
    } else if (tag == kTagMultiSetup) {
      clip.AddMultiSetup(static_cast<CTesselMultiSetup*>(At(bank->multisetups, index)), index);
    } else if (tag == kTagVoice && preset) {
      if (auto* v = static_cast<CTesselVoice*>(At(preset->voices, index))) {
        clip.AddVoice(v);
        held.insert(index);
      }
      // Voices, links and zones are added without an index, so the check after the branches can't
      // confirm them; finding the source is what counts.
      continue;
    } else if (tag == kTagLink && preset) {
      if (auto* v = static_cast<CTesselVoice*>(At(preset->extraVoices, index))) {
        clip.AddVoiceToSecondList(v);
        held.insert(index);
      }
      continue;
    } else if (tag == kTagZone && voice) {
      if (auto* z = static_cast<CTesselSampleZone*>(At(voice->zones, index))) {
        clip.AddSampleZone(z);
        held.insert(index);
      }
      continue;
    }
    // The numbered kinds count only if the clipboard has an entry at the same index. An entry left
    // from an earlier copy would count too, hence the need to start empty.
    if (At(TesselClipboardList(tag), index)) held.insert(index);
  }
  return held;
}
