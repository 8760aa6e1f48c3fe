// User-interface thread.
#include "controls/TesselMenuButton.h"

#include "controls/DibCache.h"
#include "platform/window/Menus.h"

namespace {
// Column lengths for 21..109 items.
constexpr unsigned char kColumns[] = {
    7,  11, 12, 12, 5,  13, 9,  14, 15, 15, 16, 16, 11, 17, 9,  12, 19, 19, 13, 20, 14, 14, 15, 11, 15, 12, 16, 16, 7,  10,
    17, 13, 14, 9,  11, 14, 19, 15, 15, 15, 16, 16, 9,  16, 13, 11, 14, 14, 14, 14, 15, 18, 15, 15, 15, 19, 11, 13, 17, 20,
    9,  17, 17, 12, 17, 18, 18, 11, 18, 18, 19, 19, 19, 19, 19, 16, 14, 14, 11, 20, 17, 17, 13, 13, 21, 20, 20, 20, 20};
// One entry for each count from 21 to 109; ColumnLength indexes by count - 21 and relies on this
// size.
static_assert(sizeof kColumns == 89);

// Equal in kind and value (a bool by its low byte).
bool SameItemValue(const TesselValue& a, const TesselValue& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == kTesselValueBool) return a.payload[0] == b.payload[0];
  return a == b;
}
}  // namespace

CTesselMenuButton::CTesselMenuButton(uint32_t bitmapId, uint32_t maskId, int focusInset)
    : CDibMenuButton(bitmapId, maskId, focusInset) {
  submenuPosition_ = -1;
}

// Up to 20 items stay in one column. In between, the table picks the length: 21 items give 7,
// three full columns, and 24 give 12, two full columns. From 110 items on, a column holds 21.
int CTesselMenuButton::ColumnLength(int count) {
  if (count <= 20) return 20;
  if (count >= 110) return 21;
  return kColumns[count - 21];
}

void CTesselMenuButton::AddItem(const std::u16string& text, bool disabled, const TesselValue& value) {
  items_.push_back({{value, text}, disabled});
}

void CTesselMenuButton::AddItemFromResource(uint32_t stringId, bool disabled, const TesselValue& value) {
  AddItem(LoadResourceString(CDibCache::ResourceModule(), stringId), disabled, value);
}

HMENU CTesselMenuButton::BuildMenu() {
  HMENU menu = CreatePopupMenu();
  const auto& items = Items();
  const int column = ColumnLength(static_cast<int>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const TesselMenuItem& item = items[i];
    UINT flags = MF_STRING;
    // No item is checked while force_ is set, just as ShowSelection then shows no text.
    if (item.item.value == current_[0] && !force_) flags |= MF_CHECKED;
    // Starts a new column at each multiple of the length, except before the first item: with 24
    // items and a length of 12, only item 12 breaks.
    if (i > 0 && i % static_cast<size_t>(column) == 0) flags |= MF_MENUBREAK;
    if (item.disabled) flags |= MF_GRAYED;
    std::u16string text;
    for (char16_t c : item.item.text) {
      text += c;
      // A single ampersand in a menu text marks the access key, so it is doubled to be shown:
      // "R&B" becomes "R&&B".
      if (c == u'&') text += u'&';
    }
    // The id carries the item's value, not its position, and OnMenuCommand subtracts kCommandBase
    // to get it back. Command ids have 16 bits, hence the mask.
    const UINT id = (kCommandBase + static_cast<UINT>(TesselValueToInt(item.item.value))) & 0xFFFF;
    AppendMenuW(menu, flags, id, text.c_str());
  }
  return menu;
}

void CTesselMenuButton::ShowSelection() {
  if (!display_) return;
  const TesselValue value = GetValue(0);
  std::u16string text;
  // The text stays empty when force_ is set, the value has kind 0 or no item matches, but the
  // display is still told. Of several items with equal values the first gives the text.
  if (!force_ && value.kind != 0) {
    for (const TesselMenuItem& item : Items())
      if (item.item.value == value) {
        text = item.item.text;
        break;
      }
  }
  display_->ShowText(text, value, force_);
}

bool CTesselMenuButton::OnMenuCommand(WPARAM wParam) {
  // Menu choices have a zero high word; accelerators and control notifications such as a combo's
  // are left to the caller.
  if (HIWORD(wParam) != 0) return false;
  // The button is released and its redraw requested before SetValue passes on the new value.
  pressed_ = false;
  Invalidate(FALSE);
  ::UpdateWindow(::GetParent(m_hWnd));
  const int value = static_cast<int>(LOWORD(wParam)) - static_cast<int>(kCommandBase);
  SetValue(0, TesselValue::Long(value), true, false);
  return true;
}

int CTesselMenuButton::CurrentItem() const {
  const auto& items = Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (SameItemValue(items[i].item.value, current_[0])) return static_cast<int>(i);
  // WindowProc takes -1 as having no starting point for a step.
  return -1;
}

LRESULT CTesselMenuButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      // Without this a dialog would use the arrow keys to move the focus, and they would not
      // arrive as WM_KEYDOWN.
      return DLGC_WANTARROWS;
    case WM_INITMENUPOPUP:
      return 0;  // the application's command updating does not touch the item commands
    case WM_KEYDOWN: {
      const auto& items = Items();
      const int n = static_cast<int>(items.size());
      if (n == 0) return 0;
      const int current = CurrentItem();
      int target = current;
      switch (wParam) {
        case VK_PRIOR:
        case VK_HOME: target = 0; break;
        case VK_NEXT:
        case VK_END: target = n - 1; break;
        case VK_RIGHT:
        // Steps stop at the ends and do not wrap. With no current item, Down begins at the first
        // and Up at the last. With three items and the last current, Down leaves target at 2, so
        // no value is set.
        case VK_DOWN: target = current < 0 ? 0 : (current + 1 < n ? current + 1 : current); break;
        case VK_LEFT:
        case VK_UP: target = current < 0 ? n - 1 : (current > 0 ? current - 1 : current); break;
        default: return 0;
      }
      if (target != current) SetValue(0, items[static_cast<size_t>(target)].item.value, true, true);
      return 0;
    }
    default:
      return CDibMenuButton::WindowProc(message, wParam, lParam);
  }
}
