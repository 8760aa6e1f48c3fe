#pragma once
// The bridge factory: the bridge class of each node kind. The main frame calls it whenever it
// hears NodeAdded; it makes the bridge, enters it in the frame's map, initialises it and has the
// node read itself (so an Initialize or UpdateSelf that looks the bridge up in the map finds it).
//
// User-interface thread.

#include "browser/TesselUiBridge.h"

// The node's bridge in the map (the map holds it), or null for a kind without a bridge class.
CTesselUiBridge* CreateUiBridgeForNode(CTesselUiBridgeMap* map, TesselNode* node, CTesselUiBridge* parent);

// What a frame does on NodeAdded for a whole subtree at once (the frame's first fill): a bridge for
// the node, under its parent's, then for each descendant; the bridges made, in order.
void CreateUiBridgesForSubtree(CTesselUiBridgeMap* map, TesselNode* node, std::vector<CTesselUiBridge*>* made = nullptr);
