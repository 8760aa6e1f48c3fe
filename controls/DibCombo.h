#pragma once
// The skinned drop-down list box: a face that shows the selected item's text (or an artist's
// drawing), an embedded skinned button that opens the list, and a popup list of the items on a
// skinned background with a scroll bar when they do not all fit. Each item carries a TesselValue:
// choosing an item sets the combo's value, setting the value selects the item carrying it.
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/DibButton.h"
#include "controls/DibScrollbar.h"
#include "controls/PlotArtist.h"

struct DibComboSkin {
  uint32_t comboBitmap = 0;
  uint32_t listBitmap = 0;  // one row: its width is the list's, its height the row height
  uint32_t buttonBitmap = 0;
  // The list's scroll bar: track, thumb, start arrow, end arrow (0: the standard scroll bar).
  uint32_t scrollBar[4] = {};
  COLORREF textColour = 0;
  COLORREF borderColour = 0;
  uint32_t highlightColour = 0;  // ARGB painted over the highlighted item
  bool vertical = false;         // button at the bottom, text from the bottom
};

struct DibComboItem {
  std::u16string text;
  TesselValue value;
  std::unique_ptr<DibArtist> artist;  // draws the item instead of its text
};

class CDibDropList;

class CDibCombo : public CDibValuedControl {
 public:
  explicit CDibCombo(const DibComboSkin& skin);
  ~CDibCombo() override;

  void AddItem(const std::u16string& text, const TesselValue& value);
  // An item drawn by `artist` (owned by the item).
  void AddItem(const std::u16string& text, const TesselValue& value, std::unique_ptr<DibArtist> artist);
  void ResetContent();
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  std::u16string GetItemText(int index) const;
  TesselValue GetItemValue(int index) const;
  int GetCurSel() const { return selection_; }
  void SetCurSel(int index, bool notify);
  void SelectByValue(const TesselValue& value, bool notify);

  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  void ResetToDefault() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The open drop list, null while closed.
  CDibDropList* DropList() const { return dropList_; }
  void OpenList();
  void CloseList();
  RECT TextArea() const;
  void DrawItem(HDC dc, int index, RECT r, bool highlight, bool focusFrame);
  // The item a key picks from `from` ('0'-'9', 'A'-'Z'), -1 when none starts with it.
  int FindByLetter(int key, int from) const;

  CDibButton button_;
  const DibComboSkin skin_;

 private:
  friend class CDibDropList;
  void PlaceButton();
  void KeyDown(int key);

  std::vector<std::unique_ptr<DibComboItem>> items_;
  bool ownsItems_ = true;
  int selection_ = -1;
  CDibDropList* dropList_ = nullptr;
};

class CDibDropList : public CWnd, public DibWindow {
 public:
  explicit CDibDropList(CDibCombo* combo);
  ~CDibDropList() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

  RECT RowRect(int index) const;
  int Highlighted() const { return highlighted_; }
  int Top() const { return top_; }
  int Visible() const { return visible_; }
  HWND ScrollBar() const { return scroll_; }

 private:
  friend class CDibCombo;
  void Paint();
  void KeyDown(int key);
  void MoveHighlight(int to);
  void SetTop(int top);
  RECT RowsArea() const;

  CDibCombo* combo_;
  int highlighted_ = -1;
  int visible_ = 0;
  int top_ = 0;
  bool waitingForMove_ = false;
  POINT openingCursor_{};
  COLORREF border_ = 0;
  HWND scroll_ = nullptr;
  std::unique_ptr<CDibScrollbar> skinScroll_;  // the skinned scroll bar, when the skin has one
  int scrollWidth_ = 0;
};
