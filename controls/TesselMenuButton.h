#pragma once
// The program's menu button whose popup is a list of items, each a typed value with a text:
// choosing an item sets the button's value, the paired display shows the current item's text, and
// the arrow keys step through the items without opening the popup. Long lists are broken into
// balanced columns. User-interface thread only.

#include <string>
#include <vector>

#include "controls/DibButton.h"

struct LabelledValue {
  TesselValue value;
  std::u16string text;
};

struct TesselMenuItem {
  LabelledValue item;
  bool disabled = false;
};

class CTesselMenuButton : public CDibMenuButton {
 public:
  CTesselMenuButton(uint32_t bitmapId, uint32_t maskId, int focusInset);

  void AddItem(const std::u16string& text, bool disabled, const TesselValue& value);
  void AddItemFromResource(uint32_t stringId, bool disabled, const TesselValue& value);
  // Another list (owned elsewhere) used in place of the own one; null: the own list.
  void SetSharedItems(const std::vector<TesselMenuItem>* items) { shared_ = items; }
  const std::vector<TesselMenuItem>& Items() const { return shared_ ? *shared_ : items_; }

  HMENU BuildMenu() override;
  void ShowSelection() override;
  bool OnMenuCommand(WPARAM wParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Items per column for a list of `count` items.
  static int ColumnLength(int count);
  static constexpr UINT kCommandBase = 0x8000;

 private:
  int CurrentItem() const;
  std::vector<TesselMenuItem> items_;
  const std::vector<TesselMenuItem>* shared_ = nullptr;
};
