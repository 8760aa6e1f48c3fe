#pragma once
// The base of the nodes that stand for one entry of a bank's table of contents: the presets and
// multisetups inside bank files and the presets and samples of disc banks. It keeps a copy of the
// entry and answers the bank-object interface from it; each family says which bank holds it.
// User-interface thread.

#include <cstdint>
#include <string>

#include "hub/TesselNode.h"
#include "model/TesselToc.h"

class TesselBankEntryNode : public TesselNode, public TesselBankObjectInterface {
 public:
  // Named after the entry (its 32 characters without trailing blanks), tagged with its tag.
  TesselBankEntryNode(TesselNode* parent, const CTesselTocEntry& entry, uint32_t flags);
  // An empty string: bank objects outside the library have no category here.
  const std::u16string& GetCategory() const override;
  uint16_t GetObjectNumber() const override { return static_cast<uint16_t>(entry_.index); }
  int32_t GetObjectSize() const override { return static_cast<int32_t>(entry_.size); }
  const CTesselTocEntry& GetEntry() const { return entry_; }

 private:
  CTesselTocEntry entry_;
};

// The entry's 32-character name without trailing blanks (and what follows a zero).
std::u16string TocEntryName(const CTesselTocEntry& entry);
