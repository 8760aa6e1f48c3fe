// The bridge factory's table: one row a node kind. Each family's bridges join it here.
// User-interface thread.
#include "browser/TesselBridgeFactory.h"

#include "browser/TesselCdBridges.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselLibraryBridges.h"
#include "browser/TesselMemoryBridges.h"
#include "browser/TesselSystemBridges.h"

// ---- the bridge classes of the families (instrument, memory, CD-ROM, file system, library) ----

namespace {

// Chooses a bridge class by the node's kind and brings the new bridge into service.
// CreateUiBridgeForNode does this for one node, using MakeBridge for the choice alone.
// CreateUiBridgesForSubtree repeats it from a node downwards and finds each parent bridge through
// the map, so a parent has to be entered before its children are reached. The map is the state
// they share.
CTesselUiBridge* MakeBridge(CTesselUiBridgeMap* map, TesselNode* node, CTesselUiBridge* parent) {
  switch (node->GetKind()) {
    case TesselNode::kKindRoot:
      return new CRootUiBridge(node, parent, map);

      // ---- instrument and memory ----
    case TesselNode::kKindInstrument:
      return new CTesselInstrumentUiBridge(node, parent, map);
    case TesselNode::kKindMemoryPresets:
      return new CMemoryPresetsUiBridge(node, parent, map);
    case TesselNode::kKindMemoryMultisetups:
      return new CMemoryMultisetupsUiBridge(node, parent, map);
    case TesselNode::kKindMemoryPreset:
      return new CMemoryPresetUiBridge(node, parent, map);
    case TesselNode::kKindMemoryMultisetup:
      return new CMemoryMultisetupUiBridge(node, parent, map);

      // ---- CD-ROM ----
    case TesselNode::kKindCdFolder:
      return new CTesselK8CdFolderUiBridge(node, parent, map);
    case TesselNode::kKindCdBank:
      return new CTesselK8CdBankUiBridge(node, parent, map);
    case TesselNode::kKindCdBankSamples:
      return new CK8CdBankSamplesUiBridge(node, parent, map);
    case TesselNode::kKindCdBankPresets:
      return new CK8CdBankPresetsUiBridge(node, parent, map);
    case TesselNode::kKindCdBankSample:
      return new CK8CdBankSampleUiBridge(node, parent, map);
    case TesselNode::kKindCdBankPreset:
      return new CK8CdBankPresetUiBridge(node, parent, map);

      // ---- file system and bank files ----
    case TesselNode::kKindComputer:
      return new CTesselMyComputerUiBridge(node, parent, map);
    case TesselNode::kKindDesktop:
      return new CTesselDesktopUiBridge(node, parent, map);
    case TesselNode::kKindDrive:
      return new CTesselSystemDriveUiBridge(node, parent, map);
    case TesselNode::kKindFolder:
      return new CTesselSystemFolderUiBridge(node, parent, map);
    // Two file kinds lead to one bridge class, so the node's own kind is what still tells them
    // apart.
    case TesselNode::kKindK7File:
    case TesselNode::kKindKvFile:
      return new CTesselSystemBankFileUiBridge(node, parent, map);
    case TesselNode::kKindBankSamples:
      return new CTesselSystemBankSamplesUiBridge(node, parent, map);
    case TesselNode::kKindBankPresets:
      return new CTesselSystemBankPresetsUiBridge(node, parent, map);
    case TesselNode::kKindBankMultisetups:
      return new CTesselSystemBankMultisetupsUiBridge(node, parent, map);
    case TesselNode::kKindBankSample:
      return new CTesselSystemBankSampleUiBridge(node, parent, map);
    case TesselNode::kKindBankPreset:
      return new CTesselSystemBankPresetUiBridge(node, parent, map);
    case TesselNode::kKindBankMultisetup:
      return new CTesselSystemBankMultisetupUiBridge(node, parent, map);

      // ---- library ----
    case TesselNode::kKindLibrary:
      return new CTesselLibraryUiBridge(node, parent, map);
    case TesselNode::kKindLibraryBanks:
      return new CTesselLibraryBanksUiBridge(node, parent, map);
    case TesselNode::kKindLibraryPresets:
      return new CTesselLibraryPresetsUiBridge(node, parent, map);
    case TesselNode::kKindLibrarySamples:
      return new CTesselLibrarySamplesUiBridge(node, parent, map);
    case TesselNode::kKindLibraryPreset:
      return new CTesselLibraryPresetUiBridge(node, parent, map);
    case TesselNode::kKindLibrarySample:
      return new CTesselLibrarySampleUiBridge(node, parent, map);

    // A kind without a row is no error: the caller gets null and the map stays as it was.
    default:
      return nullptr;
  }
}

}  // namespace

// Each call makes a new bridge without looking for an earlier one, so it is meant to run once for
// a node. A null parent is accepted and handed on to the bridge.
CTesselUiBridge* CreateUiBridgeForNode(CTesselUiBridgeMap* map, TesselNode* node, CTesselUiBridge* parent) {
  if (!map || !node) return nullptr;
  CTesselUiBridge* bridge = MakeBridge(map, node, parent);
  if (!bridge) return nullptr;
  // The order matters: the map entry comes first, then the bridge's set-up, and the node's update
  // last, when its bridge is ready to be looked up.
  map->Set(node, bridge);
  bridge->Initialize();
  node->UpdateSelf();
  return bridge;
}

// Works in pre-order: for a node A with children B and C, where B has a child D, the bridges are
// made and listed as A, B, D, C.
void CreateUiBridgesForSubtree(CTesselUiBridgeMap* map, TesselNode* node, std::vector<CTesselUiBridge*>* made) {
  if (!map || !node) return;
  // For the topmost node the parent's bridge must already be in the map from an earlier call;
  // further down, the recursion has just entered it.
  CTesselUiBridge* parent = node->GetParent() ? map->Find(node->GetParent()) : nullptr;
  // A node that gets no bridge is left out of the list, but its children are still visited.
  if (CTesselUiBridge* bridge = CreateUiBridgeForNode(map, node, parent); bridge && made) made->push_back(bridge);
  // The count is read again on each pass and only after the node's UpdateSelf, so children added
  // by that update are covered as well.
  for (int i = 0; i < node->GetChildCount(); ++i) CreateUiBridgesForSubtree(map, node->GetChild(i), made);
}
