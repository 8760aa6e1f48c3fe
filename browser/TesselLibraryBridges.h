#pragma once
// The bridges of the library (the index's banks and presets): the library bridge keeps a name filter
// and a category filter (set by the library view's filter controls) and applies them by hiding the
// rows of bank files and presets that do not match, never touching the nodes; the folder bridges
// give the lists their columns and sort orders; the object bridges the menus, icons and row texts of
// library presets (and of library samples, for which no node is made).
//
// Filters compare names and categories without regard to letter case. They are applied again
// whenever the filter lists are rebuilt (after every population of the library), so a filter the
// view still shows always holds for what the lists show.
//
// User-interface thread.

#include <string>
#include <unordered_map>
#include <vector>

#include "browser/TesselLibraryFilter.h"
#include "browser/TesselSystemBridges.h"
#include "browser/TesselUiBridge.h"

constexpr UINT ID_UPDATE_LIBRARY = 32925;
constexpr int IDR_LIBRARY_FOLDER = 109;

class CTesselLibraryUiBridge : public CTesselUiBridge, public TesselLibraryFilter {
 public:
  CTesselLibraryUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);

  // Nothing when the text equals the current filter without regard to case; otherwise the filter
  // becomes the text and the filters are applied. A category of "<Any>" (string 412, in any case)
  // or an empty one filters nothing.
  void SetNameFilter(const std::u16string& text) override;
  void SetCategoryFilter(const std::u16string& text) override;
  // The filters as stored (folded to lower case).
  const std::u16string& GetNameFilter() const { return nameFilter_; }
  const std::u16string& GetCategoryFilter() const { return categoryFilter_; }

  // Collects the bridges of the library's bank files and presets from the frame's bridge map, then
  // applies the filters to them.
  void RebuildFilterLists() override;
  // A bridge of the lists is going: it leaves them (LeaveFilterLists: true when it was in one).
  void RemoveFromFilterLists(CTesselUiBridge* bridge) override { LeaveFilterLists(bridge); }
  bool LeaveFilterLists(const CTesselUiBridge* bridge);
  // Hides what does not match and has the folders listed anew.
  void ApplyFilters();

  size_t BankCount() const { return bankCount_; }
  size_t ObjectCount() const { return objectCount_; }

  // The library bridge above a bridge of the library's folders' children, or null.
  static CTesselLibraryUiBridge* Above(const CTesselUiBridge* bridge);

 private:
  struct Entry {
    CTesselUiBridge* bridge = nullptr;  // null once it left
    std::u16string name;                // the name the folded names were made from
    std::u16string foldedName;
    std::u16string foldedCategory;
  };
  bool Matches(Entry& entry, bool nameOn, bool categoryOn, bool object);

  std::u16string nameFilter_;
  std::u16string categoryFilter_;
  std::vector<Entry> banks_;
  std::vector<Entry> objects_;
  std::unordered_map<const CTesselUiBridge*, std::pair<bool, size_t>> where_;
  size_t bankCount_ = 0;
  size_t objectCount_ = 0;
};

class CTesselLibraryBanksUiBridge : public CTesselUiBridge {
 public:
  CTesselLibraryBanksUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
};

// The base of the presets and samples folders.
class CTesselLibraryObjectsUiBridge : public CTesselUiBridge {
 public:
  CTesselLibraryObjectsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, int nameId);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;

 protected:
  bool samples_ = false;
};

class CTesselLibraryPresetsUiBridge : public CTesselLibraryObjectsUiBridge {
 public:
  CTesselLibraryPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

class CTesselLibrarySamplesUiBridge : public CTesselLibraryObjectsUiBridge {
 public:
  CTesselLibrarySamplesUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

class CTesselLibraryObjectUiBridge : public CExternalObjectUiBridge {
 public:
  CTesselLibraryObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, ExternalObjectKind kind);
  ~CTesselLibraryObjectUiBridge() override;
  // The bank's path and the category (and, for samples, the size).
  void FillListRow(CListCtrl* list, int row) override;
};

class CTesselLibraryPresetUiBridge : public CTesselLibraryObjectUiBridge {
 public:
  CTesselLibraryPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

class CTesselLibrarySampleUiBridge : public CTesselLibraryObjectUiBridge {
 public:
  CTesselLibrarySampleUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  void FillListRow(CListCtrl* list, int row) override;
  void GetStatusText(std::u16string& out) override;
};

// List comparisons of the library's objects (0 when either row is no library object).
int CompareLibraryPath(LPARAM first, LPARAM second, LPARAM ascending);
int CompareLibraryCategory(LPARAM first, LPARAM second, LPARAM ascending);
int CompareLibrarySize(LPARAM first, LPARAM second, LPARAM ascending);
