#pragma once
// Copying objects of the bank in memory to the process's object clipboard, and the clipboard's
// list of each object kind (what Paste reads). User-interface thread.

#include <cstdint>
#include <set>

class CTesselData;
class CTesselList;

// The clipboard list of an object tag: K8P1 presets, K8V1 voices, K8L1 links (the second voice
// list), K8Z1 sample zones, K7S1 samples, K8Ma multisetups; null for another tag or when the
// clipboard holds none of that kind.
CTesselList* TesselClipboardList(int32_t tag);

// Copies the objects numbered in `indexes` into the clipboard list of their kind, at the same
// positions: presets, samples and multisetups from the bank's lists; voices and links of the
// preset `presetIndex`; sample zones of the voice `voiceIndex` of that preset. The caller empties
// the clipboard first. Returns the numbers whose copy the clipboard really holds afterwards (a
// sample without audio data is not copied), so a Cut deletes only those.
std::set<int> TesselCopyObjectsToClipboard(const std::set<int>& indexes, CTesselData* bank, int32_t tag,
                                           int presetIndex, int voiceIndex);
