// The inside of a menu, shared by the resource store (which builds menus) and the menu windows
// (which show them). Not for use outside the window layer.
#pragma once

#include <string>
#include <vector>

#include "platform/window/Resources.h"

struct HMENU__ {
  struct Item {
    UINT flags = 0;  // MF_ type and state bits together
    UINT_PTR id = 0;
    HMENU popup = nullptr;
    std::u16string text;
    UINT_PTR data = 0;  // item data (an owner-drawn item's value)
    HBITMAP checked = nullptr;
    HBITMAP unchecked = nullptr;
  };
  std::vector<Item> items;
  UINT_PTR menuData = 0;
};

namespace menus {
// True while `menu` is a live menu of the store.
bool IsLive(HMENU menu);
}  // namespace menus
