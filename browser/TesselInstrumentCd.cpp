// The instrument bridge's loads, merges and auditions of banks on ULV CD-ROMs. User-interface
// thread.
#include <memory>
#include <string>
#include <vector>

#include "browser/TesselBrowserStrings.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselInstrumentStrings.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "controls/RegisteredMessages.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselNexus.h"
#include "hub/TsSamplerCdVolume.h"

bool CTesselInstrumentUiBridge::LoadCdBank(TesselNode* cdBankNode, bool merge) {
  TesselNexus* hub = GetHub();
  TesselK8CdBankNode* bank = FindCdBankNode(cdBankNode);
  if (!hub || !bank) return false;
  ShowProgressText(FormatTesselBrowserString(merge ? kStringMerging : kStringLoading, {bank->GetName()}));
  if (!merge) SendToFrame(RWM_INSTRUMENT_RELOADED, 0, 0);
  SetTeardown(true);
  NotifyViews(9, 0);
  std::shared_ptr<BlockDevice> device;
  std::vector<std::u16string> folder;
  std::u16string name;
  // A drive without a recognised CD-ROM device loads nothing, and says nothing.
  if (!GetCdBankLocation(bank, &device, &folder, &name)) return false;
  return hub->Submit(new K8LoadCdObjectsCommand(hub, merge, merge, device, folder, name), true);
}

bool CTesselInstrumentUiBridge::MergeCdObjects(const std::vector<CTesselUiBridge*>& objects) {
  TesselNexus* hub = GetHub();
  if (!hub || objects.empty() || !objects.front()) return false;
  TesselK8CdBankNode* bank = FindCdBankNode(objects.front()->GetNode());
  if (!bank) return false;
  ShowProgressText(FormatTesselBrowserString(kStringMergingObjects, {bank->GetName()}));
  std::shared_ptr<BlockDevice> device;
  std::vector<std::u16string> folder;
  std::u16string name;
  if (!GetCdBankLocation(bank, &device, &folder, &name)) return false;
  CTesselTocEntryList entries;
  for (CTesselUiBridge* bridge : objects) {
    // The objects of that bank only (a selection may reach into another).
    auto* object = bridge ? dynamic_cast<TesselK8CdBankObjectNode*>(bridge->GetNode()) : nullptr;
    if (object && FindCdBankNode(object) == bank) entries.Append(new CTesselTocEntry(object->GetEntry()));
  }
  if (entries.Count() == 0) return false;
  return hub->Submit(new K8LoadCdObjectsCommand(hub, true, true, device, folder, name, entries), true);
}

void CTesselInstrumentUiBridge::AuditionCdObject(TesselNode* node, bool sample) {
  TesselNexus* hub = GetHub();
  auto* object = dynamic_cast<TesselK8CdBankObjectNode*>(node);
  TesselK8CdBankNode* bank = object ? FindCdBankNode(object) : nullptr;
  if (!hub || !bank) return;
  // The hub reads the object through the bank's file on its volume and keeps it in memory, so the
  // preview holds no file of the volume afterwards.
  std::u16string path;
  bank->GetPath(path);
  std::shared_ptr<SamplerCdVolume> volume;
  CTesselTsFSFile* file = OpenCdNodeFile(bank, &volume);
  if (file) {
    if (sample)
      hub->PreviewSampleFromTsFSFile(file, path, object->GetObjectNumber());
    else
      hub->PreviewPresetFromTsFSFile(file, path, object->GetObjectNumber());
  }
  if (volume) volume->Release();
}
