#pragma once
// What the library filter form asks of the library's bridge: the lists the filters choose from,
// and the two filters (category and name) that hide the library's entries. The library bridge
// implements it. User-interface thread only.

#include <string>

class CTesselUiBridge;

class TesselLibraryFilter {
 public:
  // Reads the library's entries into the filter lists again and applies the filters.
  virtual void RebuildFilterLists() = 0;
  // "<Any>" (or an empty text) stands for no category.
  virtual void SetCategoryFilter(const std::u16string& category) = 0;
  virtual void SetNameFilter(const std::u16string& name) = 0;
  // An entry's node is going: its bridge leaves the lists.
  virtual void RemoveFromFilterLists(CTesselUiBridge* bridge) = 0;

 protected:
  ~TesselLibraryFilter() = default;
};
