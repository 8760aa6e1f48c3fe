// Moving objects between banks (merge, selection save), exporting a selected sample, and the
// passes that bind sample zones to their samples after a read. User-interface thread; the engine
// is detached from the bank while it changes.

#include <map>
#include <memory>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselSampleExport.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "model/TesselModulation.h"

namespace {

// The callback gets a reference, so it needs no null test of its own, but voice.zones can still be
// null and both callers check it.
template <typename F>
void ForEachVoice(const CTesselPresetList& presets, F f) {
  // A preset without voices or a voice without zones is passed over; the others are still seen.
  for (int p = 0; p < presets.Count(); ++p) {
    CTesselPreset* preset = presets.At(p);
    if (!preset || !preset->voices) continue;
    for (int v = 0; v < preset->voices->Count(); ++v) {
      if (CTesselVoice* voice = preset->voices->At(v)) f(*voice);
    }
  }
}

bool IsSampleEntryTag(TesselTag tag) {
  return tag == TesselTag("K7S1") || tag == TesselTag("K9S1") || tag == TesselTag("K9SL") ||
         tag == TesselTag("KVSL") || tag == kTesselGroupSamples;
}

bool IsPresetEntryTag(TesselTag tag) {
  return tag == TesselTag("K8P1") || tag == TesselTag("K9P1") || tag == kTesselGroupPresets;
}

// The first empty slot from `from`, or the end (appended).
int FreeSlotFrom(const CTesselList& list, int from) { return list.FindFreeSlot(from); }

}  // namespace

// A source sample goes one of three ways: an equal sample in the target stands in for it, a
// selection entry names its slot, or, with no selection, it takes the first free slot from 1.
// remapZones also decides whether a duplicate is deleted, so it has to be false while the samples
// are shared with a bank, as in SaveSelection.
void CTesselData::MergeSamples(CTesselData& target, CTesselData& source, const CTesselTocEntryList* selection,
                               bool remapZones) {
  // The zones of every source preset, each rewritten at most once.
  std::vector<CTesselSampleZone*> zones;
  ForEachVoice(*source.presets, [&](CTesselVoice& voice) {
    if (!voice.zones) return;
    for (int z = 0; z < voice.zones->Count(); ++z) {
      if (CTesselSampleZone* zone = voice.zones->At(z)) zones.push_back(zone);
    }
  });
  for (int i = 0; i < source.samples->Count(); ++i) {
    CTesselSample* sample = source.samples->At(i);
    if (sample == nullptr) continue;
    int placed = -1;
    // Equality is tested before the selection, so a sample the target already has is matched even
    // when no entry selects it, and its zones can move to the existing one.
    if (CTesselSample* equal = target.samples->FindMatchingSample(*sample)) {
      placed = target.samples->IndexOf(equal);
      source.samples->DetachAt(i);
      if (remapZones) delete sample;
    } else if (selection != nullptr) {
      bool moved = false;
      for (int e = 0; e < selection->Count(); ++e) {
        const CTesselTocEntry* entry = selection->At(e);
        if (entry == nullptr || entry->index != i || !IsSampleEntryTag(entry->tag)) continue;
        // A negative targetIndex asks for a free slot. Once moved is set, later entries for the
        // same sample change nothing: the first match decides.
        const int slot = entry->targetIndex >= 0 ? entry->targetIndex : FreeSlotFrom(*target.samples, 1);
        if (!moved) {
          // Both i and entry->index count in the source's original positions, so the loop relies
          // on the later samples staying in their slots after this.
          source.samples->DetachAt(i);
          target.samples->SetAt(slot, sample);
          placed = slot;
          moved = true;
        }
      }
    } else {
      placed = FreeSlotFrom(*target.samples, 1);
      source.samples->DetachAt(i);
      target.samples->SetAt(placed, sample);
    }
    if (!remapZones) continue;
    for (auto it = zones.begin(); it != zones.end();) {
      // A rewritten zone leaves the worklist because its new number may equal a later source
      // index. If sample 1 is placed at 5, its zone goes from 1 to 5 and would otherwise be taken
      // for a user of source sample 5 when i gets there. For a sample that was not placed, the
      // zone receives -1, no sample.
      if ((*it)->sampleNumber == i) {
        (*it)->sampleNumber = static_cast<int16_t>(placed);
        it = zones.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Places the presets, then renumbers what names them by position: links between source presets and
// the channels of the source's multisetups. References held by the target's own presets are not
// touched.
void CTesselData::MergePresets(CTesselData& target, CTesselData& source, const CTesselTocEntryList* selection) {
  // The links of the source's presets by the preset they name: each is renumbered once, when
  // that preset is placed.
  std::map<int, std::vector<CTesselVoice*>> links;
  for (int p = 0; p < source.presets->Count(); ++p) {
    CTesselPreset* preset = source.presets->At(p);
    if (preset == nullptr) continue;
    // The key is the number before any move. If preset 2 is placed at 4, its links are changed to
    // 4, yet links.find(4) still returns just those that named source preset 4.
    for (CTesselVoice* link : preset->Links()) links[CTesselPreset::LinkedPresetIndex(*link)].push_back(link);
  }
  for (int i = 0; i < source.presets->Count(); ++i) {
    CTesselPreset* preset = source.presets->At(i);
    if (preset == nullptr) continue;
    int placed = -1;
    if (selection != nullptr) {
      for (int e = 0; e < selection->Count() && placed < 0; ++e) {
        const CTesselTocEntry* entry = selection->At(e);
        if (entry == nullptr || entry->index != i || !IsPresetEntryTag(entry->tag)) continue;
        // The first accepted entry ends the search. Free preset slots are counted from 0, those of
        // samples from 1.
        placed = entry->targetIndex >= 0 ? entry->targetIndex : FreeSlotFrom(*target.presets, 0);
      }
    } else {
      placed = FreeSlotFrom(*target.presets, 0);
    }
    if (placed < 0) continue;
    source.presets->DetachAt(i);
    target.presets->SetAt(placed, preset);
    if (const auto named = links.find(i); named != links.end()) {
      for (CTesselVoice* link : named->second) link->oscillator.sampleRef = static_cast<int16_t>(placed);
      links.erase(named);
    }
    auto remap = [&](CTesselMultiSetup* m) {
      if (m == nullptr) return;
      for (int c = 0; c < CTesselMultiSetup::kChannels; ++c) {
        // The remapped flag does for channels what the map does for links: a channel moved from
        // program 0 to 3 must not match again when i reaches 3.
        if (m->channels[c].program == i && !m->remapped[c]) {
          m->channels[c].program = static_cast<int16_t>(placed);
          m->remapped[c] = true;
        }
      }
    };
    for (int m = 0; m < source.multisetups->Count(); ++m) remap(source.multisetups->At(m));
    remap(source.currentMultiSetup);
  }
}

// The order matters. MergeSamples finds the zones through the source's presets, so it runs while
// they are still there. MergePresets renumbers the channels of the source's multisetups, so those
// are moved last.
void CTesselData::Merge(CTesselData& target, CTesselData& source, const CTesselTocEntryList* selection,
                        bool forgetPoolNumbers, bool remapZones) {
  // This has to come before the samples leave the source list. One nonzero byte in contentId is
  // enough to keep the pool number.
  if (forgetPoolNumbers) {
    for (int i = 0; i < source.samples->Count(); ++i) {
      CTesselSample* sample = source.samples->At(i);
      if (sample == nullptr) continue;
      bool zero = true;
      for (uint8_t b : sample->contentId) zero = zero && b == 0;
      if (zero) sample->poolNumber = -1;
    }
  }
  MergeSamples(target, source, selection, remapZones);
  MergePresets(target, source, selection);
  // Without a selection the stored multisetups all move to free slots and the target's current one
  // stays. Replacing the current one takes an entry with its own tag.
  if (selection == nullptr) {
    for (int i = 0; i < source.multisetups->Count(); ++i) {
      CTesselMultiSetup* m = source.multisetups->At(i);
      if (m == nullptr) continue;
      source.multisetups->DetachAt(i);
      target.multisetups->SetAt(FreeSlotFrom(*target.multisetups, 0), m);
    }
  } else {
    for (int e = 0; e < selection->Count(); ++e) {
      const CTesselTocEntry* entry = selection->At(e);
      if (entry == nullptr) continue;
      if (entry->tag == TesselTag("QMSl")) {
        if (source.currentMultiSetup != nullptr) {
          // Copied, not moved, so the source keeps its own current multisetup. The copy is
          // finished before the target's old one is deleted.
          auto* copy = new CTesselMultiSetup();
          copy->CopyFrom(*source.currentMultiSetup);
          delete target.currentMultiSetup;
          target.currentMultiSetup = copy;
        }
      } else if (entry->tag == TesselTag("QMS0") || entry->tag == TesselTag("QMS1")) {
        // Stored multisetups: the legacy tag and the native table of contents' tag alike.
        CTesselMultiSetup* m = source.multisetups->At(entry->index);
        if (entry->index < 0 || m == nullptr) continue;
        source.multisetups->DetachAt(entry->index);
        const int slot = entry->targetIndex >= 0 ? entry->targetIndex : FreeSlotFrom(*target.multisetups, 0);
        target.multisetups->SetAt(slot, m);
      }
    }
  }
  // In SaveSelection the objects still listed here belong to the bank, so the lists let go of them
  // without deleting. Multisetups are not released here; SaveSelection does that itself.
  source.samples->DetachAll();
  source.presets->DetachAll();
}

// Empty slots get no entry, so an entry's position can differ from its index: presets in slots 0
// and 3 give entries 0 and 1 with indexes 0 and 3. SaveSelection looks entries up by kind and
// index for this reason.
void CTesselData::RebuildTocLists() {
  presetToc->DeleteAll();
  sampleToc->DeleteAll();
  multiSetupToc->DeleteAll();
  for (int i = 0; i < presets->Count(); ++i) {
    if (CTesselPreset* p = presets->At(i)) presetToc->AppendEntry("K9P1", 0, 0, static_cast<int16_t>(i), p->name);
  }
  for (int i = 0; i < samples->Count(); ++i) {
    if (CTesselSample* s = samples->At(i)) sampleToc->AppendEntry("K9S1", 0, 0, static_cast<int16_t>(i), s->name);
  }
  for (int i = 0; i < multisetups->Count(); ++i) {
    if (CTesselMultiSetup* m = multisetups->At(i)) multiSetupToc->AppendEntry("QMS1", 0, 0, static_cast<int16_t>(i), m->name);
  }
}

// Returns false with the stream untouched for another tag, an index out of range or an empty slot.
// After that the stream's error state decides the result.
bool CTesselData::ExportSelectedSample(const CTesselTocEntry& entry, CTesselData& bank, CTesselStream& stream) {
  const bool wave = entry.tag == TesselTag("WAVE");
  if (!wave && !(entry.tag == TesselTag("AIFF"))) return false;
  if (entry.index < 0 || entry.index >= bank.samples->Count()) return false;
  CTesselSample* sample = bank.samples->At(entry.index);
  if (sample == nullptr) return false;
  // A streamed sample is read whole for the export and given back afterwards.
  const bool loaded = sample->IsFileBacked() && sample->GetChannelData(0) == nullptr;
  if (loaded) sample->LoadFromStream();
  if (wave) {
    WriteWav(stream, sample->width, sample);
  } else {
    WriteAiff(sample->width, sample, stream);
  }
  if (loaded) sample->FreeChannelData();
  return stream.error == kTesselOk;
}

// The first entry decides the kind of save: an audio file tag exports that one sample and ignores
// the other entries. Otherwise Merge places the chosen objects in a temporary bank, which is
// written and then emptied again.
bool CTesselData::SaveSelection(const CTesselTocEntryList* selection, CTesselData& bank, CTesselStream& stream,
                                int formatCode, int loadMode, TesselProgressClient* progress,
                                std::vector<int>* madePoolFiles) {
  if (selection == nullptr || selection->Count() == 0 || selection->At(0) == nullptr) return false;
  const CTesselTocEntry& first = *selection->At(0);
  if (first.tag == TesselTag("WAVE") || first.tag == TesselTag("AIFF")) return ExportSelectedSample(first, bank, stream);
  // The searches in sampleToc and presetToc below need entries that match the present slots.
  bank.RebuildTocLists();
  CTesselTocEntryList chosen(*selection);
  // A selected preset brings the samples its zones use and the presets it links to.
  for (int i = 0; i < bank.presets->Count(); ++i) {
    CTesselPreset* preset = bank.presets->At(i);
    if (preset == nullptr || chosen.FindEntryOfKind(kTesselGroupPresets, i) == nullptr) continue;
    if (preset->voices) {
      for (int v = 0; v < preset->voices->Count(); ++v) {
        CTesselVoice* voice = preset->voices->At(v);
        for (int z = 0; voice && voice->zones && z < voice->zones->Count(); ++z) {
          const CTesselSampleZone* zone = voice->zones->At(z);
          // A negative number means no sample. A sample already chosen is not added again, so
          // several zones can share one entry.
          if (zone == nullptr || zone->sampleNumber < 0 || chosen.FindEntryOfKind(kTesselGroupSamples, zone->sampleNumber)) continue;
          if (const CTesselTocEntry* own = bank.sampleToc->FindEntryOfKind(kTesselGroupSamples, zone->sampleNumber)) {
            chosen.Append(new CTesselTocEntry(*own));
          }
        }
      }
    }
    for (const CTesselVoice* link : preset->Links()) {
      const int16_t linked = CTesselPreset::LinkedPresetIndex(*link);
      if (linked < 0 || chosen.FindEntryOfKind(kTesselGroupPresets, linked)) continue;
      if (const CTesselTocEntry* own = bank.presetToc->FindEntryOfKind(kTesselGroupPresets, linked)) {
        chosen.Append(new CTesselTocEntry(*own));
      }
    }
  }
  // Each entry asks for the slot its object has now. Sample 12 goes to slot 12, where a zone with
  // number 12 expects it, since zones are not rewritten on this path.
  for (int e = 0; e < chosen.Count(); ++e) {
    if (CTesselTocEntry* entry = chosen.At(e)) entry->targetIndex = entry->index;
  }
  // The objects are shared with the bank, never copied; the temporaries give them back unharmed.
  CTesselData source;
  CTesselData target;
  bank.presets->ShareInto(*source.presets);
  bank.samples->ShareInto(*source.samples);
  bank.multisetups->ShareInto(*source.multisetups);
  if (bank.currentMultiSetup != nullptr) source.currentMultiSetup->CopyFrom(*bank.currentMultiSetup);
  // Zone numbers and links are not rewritten (the objects keep their numbers), so the bank's
  // presets are left as they are.
  Merge(target, source, &chosen, false, false);
  const bool ok = target.Write(stream, formatCode, loadMode, nullptr, false, progress);
  // The samples stay the bank's: their pool numbers and states go back to what they were.
  for (const PoolWrite& w : target.poolWrites_) {
    if (CTesselSample* sample = w.index < target.samples->Count() ? target.samples->At(w.index) : nullptr) {
      sample->poolNumber = w.oldNumber;
      sample->poolFile = w.oldFile;
      sample->state = w.oldState;
    }
    if (madePoolFiles) madePoolFiles->push_back(w.newNumber);
  }
  target.poolWrites_.clear();
  // Both temporary banks end with this function while the bank still owns the objects, so their
  // lists must be emptied first. The source's multisetup list still holds those the selection left
  // out.
  target.presets->DetachAll();
  target.samples->DetachAll();
  target.multisetups->DetachAll();
  source.presets->DetachAll();
  source.samples->DetachAll();
  source.multisetups->DetachAll();
  return ok;
}

// A negative start covers all samples; otherwise only sample start gets a list, though the zones
// of all voices are bound again. An empty bank with start -1 passes the test below and has its
// zones bound to null.
void CTesselData::BuildSampleZoneLists(int start) {
  const int count = samples->Count();
  if (start >= count) return;
  std::vector<std::unique_ptr<CTesselSampleZoneList>> lists(static_cast<size_t>(count));
  std::vector<bool> flags(static_cast<size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    if (start < 0 || i == start) {
      lists[static_cast<size_t>(i)] = std::make_unique<CTesselSampleZoneList>();
    }
  }
  ForEachVoice(*presets, [&](CTesselVoice& voice) {
    if (!voice.zones) return;
    bool modulatedStart = voice.oscillator.loopSelectJump;
    for (int c = 0; voice.cords && c < voice.cords->Count() && !modulatedStart; ++c) {
      // One such cord is enough and ends the loop. The result holds for the whole voice, so it
      // flags the sample of each of its zones.
      if (const CTesselRouting* cord = voice.cords->At(c)) modulatedStart = cord->destination == 17;
    }
    for (int z = 0; z < voice.zones->Count(); ++z) {
      CTesselSampleZone* zone = voice.zones->At(z);
      if (zone == nullptr) continue;
      const int i = zone->sampleNumber;
      const bool inRange = i >= 0 && i < count;
      if (inRange && modulatedStart) flags[static_cast<size_t>(i)] = true;
      // A number outside the bank, such as -1, binds null, so the zone does not keep a pointer
      // from an earlier binding.
      zone->Bind(inRange ? samples->At(i) : nullptr);
      // Zones of part of a sample, and reverse zones (they start at the end), have regions held.
      const bool reverse = zone->playMode == 1 || zone->playMode == 3;
      if (inRange && (zone->startPoint != -1 || reverse) && lists[static_cast<size_t>(i)]) {
        lists[static_cast<size_t>(i)]->InsertAt(zone, lists[static_cast<size_t>(i)]->Count());
      }
    }
  });
  for (int i = 0; i < count; ++i) {
    CTesselSample* sample = samples->At(i);
    CTesselSampleZoneList* list = lists[static_cast<size_t>(i)].get();
    if (sample == nullptr || list == nullptr || !sample->IsFileBacked()) continue;
    // A flag is enough without listed zones: LockRegions then gets an empty list and 1.
    if (list->Count() > 0 || flags[static_cast<size_t>(i)]) {
      sample->LockRegions(list, flags[static_cast<size_t>(i)] ? 1 : 0);
      // Slices are built here only when one sample was asked for, not on a pass over the whole
      // bank.
      if (start >= 0) sample->BuildSlices();
    }
  }
  // The lists only borrowed the zones.
  for (auto& list : lists) {
    if (list) list->DetachAll();
  }
}
