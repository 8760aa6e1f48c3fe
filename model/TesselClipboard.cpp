// The object clipboard. User-interface thread only.

#include "model/TesselClipboard.h"

CTesselClipboard* gTesselClipboard = nullptr;

CTesselClipboard::~CTesselClipboard() {
  Clear();
  if (gTesselClipboard == this) gTesselClipboard = nullptr;
}

void CTesselClipboard::Clear() {
  // Deleting a null list does nothing, so this works on an empty or half-filled clipboard. Setting
  // the fields to null matters: the Add methods make a list when its field is null, and the
  // destructor comes through here too.
  delete presets;
  delete voices;
  delete secondVoices;
  delete zones;
  delete samples;
  delete multisetups;
  presets = nullptr;
  voices = secondVoices = nullptr;
  zones = nullptr;
  samples = nullptr;
  multisetups = nullptr;
}

void CTesselClipboard::AddPreset(const CTesselPreset* preset, int index) {
  if (preset == nullptr) return;
  if (presets == nullptr) presets = new CTesselPresetList;
  presets->SetAt(index, new CTesselPreset(*preset));
}

void CTesselClipboard::AddMultiSetup(const CTesselMultiSetup* multisetup, int index) {
  if (multisetup == nullptr) return;
  if (multisetups == nullptr) multisetups = new CTesselMultiSetupList;
  auto* copy = new CTesselMultiSetup;
  copy->CopyFrom(*multisetup);
  multisetups->SetAt(index, copy);
}

void CTesselClipboard::AddSample(CTesselSample* sample, int index) {
  if (sample == nullptr) return;
  auto* copy = new CTesselSample;
  copy->CopyFrom(sample);
  const bool hasData = copy->IsFileBacked() ||
                       (copy->GetChannelBlock(0) != nullptr && (!copy->IsStereo() || copy->GetChannelBlock(1) != nullptr));
  // The test is made on the copy: file-backed data counts, otherwise block 0 must exist, and block
  // 1 as well for a stereo sample. The list is made after it, so a refused sample leaves a null
  // list null.
  if (!hasData) {
    delete copy;
    return;
  }
  if (samples == nullptr) samples = new CTesselSampleList;
  samples->SetAt(index, copy);
}

namespace {
template <class List, class T>
void AppendCopy(List*& list, const T* object) {
  if (list == nullptr) list = new List;
  // A null object still takes a slot, so the copies keep the positions of their sources.
  list->Append(object != nullptr ? new T(*object) : nullptr);
}
}  // namespace

void CTesselClipboard::AddVoice(const CTesselVoice* voice) { AppendCopy(voices, voice); }
void CTesselClipboard::AddVoiceToSecondList(const CTesselVoice* voice) { AppendCopy(secondVoices, voice); }
void CTesselClipboard::AddSampleZone(const CTesselSampleZone* zone) { AppendCopy(zones, zone); }
