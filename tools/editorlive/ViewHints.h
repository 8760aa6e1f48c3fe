// What the application's frame does with the node tree's updates, for the programs and tests that
// host an editor page without the frame: each update reaches the document's views as a
// node-updated hint (how an undone change comes back to a page).
#pragma once

#include <vector>

#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"

class ViewHints : public TesselNodeUiClient {
 public:
  explicit ViewHints(CTesselDoc& doc) : doc_(doc) { doc.rootNode.UiClients().push_back(this); }
  ~ViewHints() { std::erase(doc_.rootNode.UiClients(), this); }
  ViewHints(const ViewHints&) = delete;
  ViewHints& operator=(const ViewHints&) = delete;
  void NodeAdded(TesselNode*) override {}
  void NodeRemoved(TesselNode*) override {}
  void NodeUpdated(TesselNode* node, const CommandUpdateHint* update) override {
    CTesselHint hint(node, 0, update);
    doc_.UpdateAllViews(nullptr, kHintNodeUpdated, &hint);
  }

 private:
  CTesselDoc& doc_;
};
