// User-interface thread.
#include "browser/TesselBankEntryNode.h"

#include "browser/TesselNodeTags.h"

// Turns a table-of-contents entry into a tree node that keeps its own copy of the entry. The base
// class takes the converted tag, and the name comes from TocEntryName, which cuts at the first
// zero before it trims blanks, so blanks in front of the zero go too.
TesselBankEntryNode::TesselBankEntryNode(TesselNode* parent, const CTesselTocEntry& entry, uint32_t flags)
    : TesselNode(parent, NodeTagFromChars(entry.tag)), entry_(entry) {
  flags_ = flags;
  name_ = TocEntryName(entry_);
}

const std::u16string& TesselBankEntryNode::GetCategory() const {
  // Static, because the caller receives a reference that must outlast the call.
  static const std::u16string kNone;
  return kNone;
}

std::u16string TocEntryName(const CTesselTocEntry& entry) {
  std::u16string name;
  for (char16_t c : entry.name) {
    if (c == 0) break;
    name += c;
  }
  while (!name.empty() && name.back() == u' ') name.pop_back();
  return name;
}
