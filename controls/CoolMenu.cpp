// User-interface thread.
#include "controls/CoolMenu.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "controls/DibCache.h"
#include "platform/window/Controls.h"

namespace {

// Draws a frame window's popup menus with toolbar images and shortcut texts, on top of a chain of
// window hooks. HookMap holds the newest hook for each window; HookWndProc looks it up there, and
// a message travels down through m_pNext to the window's own procedure. When a popup opens,
// ConvertMenu makes its items owner-drawn and stores the address of an ItemRecord in each one;
// measuring, drawing and mnemonic lookup then work from that record. When the menu closes,
// OnMenuSelect gives the items their text back and frees the records. Toolbars and accelerators
// must be set before a popup opens to show up in it.
std::unordered_map<HWND, CSubclassWnd*>& HookMap() {
  static std::unordered_map<HWND, CSubclassWnd*> map;
  return map;
}

constexpr UINT kBfTop = 0x0002;

// Changes a to z only, so mnemonics outside that range must match in exact case.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

// ---- hooks ----

CSubclassWnd::~CSubclassWnd() {
  // Leaves the chain first, because HookMap and newer hooks hold raw pointers to this object.
  if (m_hWnd) HookWindow(nullptr);
}

// Links this hook in front of the window's chain, or takes it out when hwnd is null. Only the
// first hook on a window replaces the window procedure. Later ones copy the saved procedure from
// the hook they cover, so whichever hook is left last can restore it. Unhooking twice is harmless
// and returns true.
bool CSubclassWnd::HookWindow(HWND hwnd) {
  auto& map = HookMap();
  if (hwnd) {
    // A hook belongs to one window at a time. Leaving first also covers hooking the same window
    // again: the hook moves to the front instead of becoming its own m_pNext, which would make
    // WindowProc recurse forever.
    if (m_hWnd) HookWindow(nullptr);
    auto found = map.find(hwnd);
    CSubclassWnd* newest = found == map.end() ? nullptr : found->second;
    m_pNext = newest;
    m_hWnd = hwnd;
    map[hwnd] = this;
    if (newest) {
      m_pOldWndProc = newest->m_pOldWndProc;
    } else {
      m_pOldWndProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSubclassWnd::HookWndProc)));
    }
    return true;
  }
  if (!m_hWnd) return true;
  auto found = map.find(m_hWnd);
  if (found != map.end()) {
    if (found->second == this) {
      // The newest hook is leaving: the next older one takes its place in the map, and the window
      // procedure stays as it is.
      if (m_pNext) {
        found->second = m_pNext;
      } else {
        // No hook remains, so the window gets its saved procedure back, provided it still exists.
        map.erase(found);
        if (IsWindow(m_hWnd)) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pOldWndProc));
      }
    } else {
      // A hook further down is bypassed by relinking the newer hook that points to it. The map
      // entry does not change.
      for (CSubclassWnd* h = found->second; h; h = h->m_pNext)
        if (h->m_pNext == this) {
          h->m_pNext = m_pNext;
          break;
        }
    }
  }
  m_hWnd = nullptr;
  m_pNext = nullptr;
  return true;
}

// An override calls this to pass a message on. The oldest hook, with no m_pNext, hands it to the
// procedure saved when the window was first hooked.
LRESULT CSubclassWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pNext) return m_pNext->WindowProc(message, wParam, lParam);
  return CallWindowProcW(m_pOldWndProc, m_hWnd, message, wParam, lParam);
}

LRESULT CSubclassWnd::HookWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& map = HookMap();
  auto found = map.find(hwnd);
  if (found == map.end()) return DefWindowProcW(hwnd, message, wParam, lParam);
  CSubclassWnd* newest = found->second;
  // The window is going away, so its hooks are detached here and do not receive this message
  // themselves. The saved procedure is read beforehand, because afterwards the map no longer leads
  // to a hook that knows it.
  if (message == WM_NCDESTROY) {
    const WNDPROC saved = newest->m_pOldWndProc;
    while (true) {
      auto it = map.find(hwnd);
      if (it == map.end()) break;
      // Each pass removes the current newest hook, so the entry moves to older hooks until the
      // last one erases it and the loop ends.
      it->second->HookWindow(nullptr);
    }
    return CallWindowProcW(saved, hwnd, message, wParam, lParam);
  }
  return newest->WindowProc(message, wParam, lParam);
}

// ---- the menu manager ----

CCoolMenuManager::CCoolMenuManager() = default;

// Inside a destructor the virtual call runs this class's own Destroy, not an override in a derived
// class.
CCoolMenuManager::~CCoolMenuManager() {
  Destroy();
  records_.clear();
  HookWindow(nullptr);
}

void CCoolMenuManager::Install(HWND frame) { HookWindow(frame); }

// Drops what is built from toolbars, accelerators and system metrics, and can be called
// repeatedly. The item records stay, since converted menu items may still hold their addresses.
// Clearing usedAccelerators_ makes BuildShortcutMap read the table again at the next popup.
void CCoolMenuManager::Destroy() {
  if (images_) ImageList_Destroy(images_);
  images_ = nullptr;
  commandImages_.clear();
  shortcutMap_.clear();
  acceleratorCopy_.clear();
  usedAccelerators_ = nullptr;
  if (menuFont_) DeleteObject(menuFont_);
  menuFont_ = nullptr;
  toolbars_.clear();
  imageSize_ = buttonSize_ = SIZE{0, 0};
}

void CCoolMenuManager::Refresh() {
  // Destroy empties toolbars_ and LoadToolbar fills it again, so the list has to be copied before
  // either runs.
  const std::vector<std::pair<HINSTANCE, uint32_t>> ids = toolbars_;
  Destroy();
  for (const auto& [module, id] : ids) LoadToolbar(module, id);
}

bool CCoolMenuManager::LoadToolbar(uint32_t id) { return LoadToolbar(CDibCache::ResourceModule(), id); }

// Appends a toolbar's images to the shared image list and maps its commands to them. The first
// toolbar loaded fixes the image size; a later one of another size is refused. A toolbar that
// fails is not added to toolbars_, so Refresh does not try it again.
bool CCoolMenuManager::LoadToolbar(HINSTANCE module, uint32_t id) {
  auto bitmap = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
  if (!bitmap) return false;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_TOOLBAR_LAYER);
  const auto* data = resource ? static_cast<const unsigned char*>(LockResource(LoadResource(module, resource))) : nullptr;
  const DWORD size = resource ? SizeofResource(module, resource) : 0;
  // Reads the i-th 16-bit word, low byte first, or gives -1 past the end. Word 3 needs (3 + 1) * 2
  // = 8 bytes, which is the minimum size checked below.
  auto word = [&](size_t i) -> int {
    if ((i + 1) * 2 > size) return -1;
    return data[i * 2] | (data[i * 2 + 1] << 8);
  };
  if (!data || size < 8) {
    DeleteObject(bitmap);
    return false;
  }
  const int w = word(1), h = word(2), count = word(3);
  if (!images_) {
    imageSize_ = SIZE{w, h};
    buttonSize_ = SIZE{w + 4, h + 4};
    images_ = ImageList_Create(w, h, ILC_MASK | ILC_COLOR32, 0, 10);
  } else if (imageSize_.cx != w || imageSize_.cy != h) {
    DeleteObject(bitmap);
    return false;
  }
  int next = ImageList_AddMasked(images_, bitmap, RGB(0xC0, 0xC0, 0xC0));
  DeleteObject(bitmap);
  if (next < 0) return false;
  for (int i = 0; i < count; ++i) {
    const int command = word(static_cast<size_t>(4 + i));
    // Separators, and entries counted beyond the end of the data, take no image. With the items
    // 100, 0, 101 and next starting at 0, command 100 gets image 0 and command 101 gets image 1.
    if (command <= 0) continue;
    auto found = commandImages_.find(static_cast<UINT>(command));
    // A command that already has an image keeps it, but its cell in this bitmap is still counted
    // so that later commands stay aligned.
    if (found == commandImages_.end() || found->second < 0) commandImages_[static_cast<UINT>(command)] = next;
    ++next;
  }
  toolbars_.emplace_back(module, id);
  return true;
}

int CCoolMenuManager::ImageOf(UINT command) const {
  auto found = commandImages_.find(command);
  return found == commandImages_.end() ? -1 : found->second;
}

// Compares addresses without following data, so item data set by other code is never read as a
// record. Callers must pass this test before they cast.
bool CCoolMenuManager::IsRecord(UINT_PTR data) const {
  for (const ItemRecord& r : records_)
    if (reinterpret_cast<UINT_PTR>(&r) == data) return true;
  return false;
}

// Reuses a freed record before adding one. The records live in a list because menu items store
// their addresses, and adding to a list does not move existing elements.
CCoolMenuManager::ItemRecord* CCoolMenuManager::NewRecord() {
  for (ItemRecord& r : records_)
    if (!r.inUse) {
      r.inUse = true;
      return &r;
    }
  records_.emplace_front();
  records_.front().inUse = true;
  return &records_.front();
}

// Created on first use and kept until Destroy, so a settings change that leads to Refresh picks up
// the new menu font.
HFONT CCoolMenuManager::MenuFont() {
  if (!menuFont_) {
    NONCLIENTMETRICSW metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    menuFont_ = CreateFontIndirectW(&metrics.lfMenuFont);
  }
  return menuFont_;
}

void CCoolMenuManager::BuildShortcutMap() {
  // The same table handle is not read twice; a new handle, or a call to Destroy, causes a rebuild.
  if (!frameAccelerators_ || frameAccelerators_ == usedAccelerators_) return;
  usedAccelerators_ = frameAccelerators_;
  const int n = CopyAcceleratorTableW(frameAccelerators_, nullptr, 0);
  acceleratorCopy_.assign(static_cast<size_t>(std::max(0, n)), ACCEL{});
  if (n > 0) CopyAcceleratorTableW(frameAccelerators_, acceleratorCopy_.data(), n);
  shortcutMap_.clear();
  for (int i = 0; i < n; ++i) {
    const UINT command = acceleratorCopy_[static_cast<size_t>(i)].cmd;
    auto found = shortcutMap_.find(command);
    // The copy's cmd field becomes a backward link, with 0 ending the chain. If a command has
    // entries 3 and 7, entry 3 gets 0, entry 7 gets 7 - 3 = 4, and the map points to 7.
    acceleratorCopy_[static_cast<size_t>(i)].cmd = static_cast<WORD>(found == shortcutMap_.end() ? 0 : i - found->second);
    shortcutMap_[command] = i;
  }
}

void CCoolMenuManager::ApplyShortcutText(std::u16string& text, UINT command) const {
  if (acceleratorMode_ == 0) return;
  const size_t tab = text.find(u'\t');
  if (tab != std::u16string::npos && tab > 0) {
    // In mode 2 an existing shortcut text wins. This also keeps a text that already got its
    // shortcut, and was restored with it, from getting another at the next opening.
    if (acceleratorMode_ == 2) return;
    // Mode 1 cuts the old text before the lookup, so a command without an accelerator ends up with
    // no shortcut text.
    text.erase(tab);
  }
  auto found = shortcutMap_.find(command);
  if (found == shortcutMap_.end()) return;
  int index = found->second;
  bool first = true;
  // Follows the links from the last entry to the first, so the shortcut latest in the table is
  // listed first.
  while (index >= 0) {
    const ACCEL& a = acceleratorCopy_[static_cast<size_t>(index)];
    text += first ? u"\t" : u", ";
    first = false;
    if (a.fVirt & FALT) text += u"Alt+";
    if (a.fVirt & FCONTROL) text += u"Ctrl+";
    if (a.fVirt & FSHIFT) text += u"Shift+";
    if (a.fVirt & FVIRTKEY) {
      LONG scan = static_cast<LONG>(MapVirtualKeyW(a.key, MAPVK_VK_TO_VSC)) << 16;
      // GetKeyNameTextW takes the scan code in bits 16 to 23 and the extended-key flag in bit 24.
      // Without the flag, the arrow and editing keys would be named as their numeric keypad twins.
      if (a.key >= 0x21 && a.key <= 0x2E) scan |= 1 << 24;
      WCHAR name[64] = {};
      GetKeyNameTextW(scan, name, 64);
      text += name;
    } else {
      text += static_cast<char16_t>(a.key);
    }
    if (a.cmd == 0) break;
    index -= a.cmd;
  }
}

void CCoolMenuManager::OnInitMenuPopup(HMENU menu, UINT index, bool systemMenu) {
  if (acceleratorMode_ != 0) BuildShortcutMap();
  ConvertMenu(menu, index, systemMenu, convertMenus_);
}

void CCoolMenuManager::ConvertMenu(HMENU menu, UINT, bool systemMenu, bool convert) {
  // The caller's flag may be false for the system menu, as it is from OnMenuSelect, so the handle
  // is compared as well.
  if (m_hWnd && (GetWindowLongW(m_hWnd, GWL_STYLE) & WS_SYSMENU) && menu == GetSystemMenu(m_hWnd, FALSE)) systemMenu = true;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    WCHAR buffer[257] = {};
    MENUITEMINFOW info;
    info.fMask = MIIM_ID | MIIM_TYPE | MIIM_DATA | MIIM_SUBMENU;
    info.dwTypeData = buffer;
    info.cch = 256;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    if (info.dwItemData && !IsRecord(info.dwItemData)) continue;  // drawn by someone else
    auto* record = reinterpret_cast<ItemRecord*>(info.dwItemData);
    if (record && !record->inUse) continue;
    // The system's own commands, such as Close, have identifiers from 0xF000 up and stay drawn by
    // the system.
    if (systemMenu && info.wID > 0xEFFF) continue;
    MENUITEMINFOW change;
    if (convert) {
      // An item converted earlier and not yet restored keeps its record, so opening the popup
      // again does not use up another.
      if (info.fType & MFT_OWNERDRAW) continue;
      record = NewRecord();
      record->type = info.fType;
      record->image = ImageOf(info.wID);
      record->text = (info.fType & MFT_SEPARATOR) ? std::u16string() : std::u16string(buffer);
      if (!acceleratorCopy_.empty() && acceleratorMode_ != 0 && !(info.fType & MFT_SEPARATOR))
        ApplyShortcutText(record->text, info.wID);
      change.fMask = MIIM_TYPE | MIIM_DATA;
      change.fType = info.fType | MFT_OWNERDRAW;
      change.dwItemData = reinterpret_cast<UINT_PTR>(record);
      SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &change);
      // Each menu is remembered once, for OnMenuSelect to restore when the menus close.
      if (std::find(converted_.begin(), converted_.end(), menu) == converted_.end()) converted_.push_back(menu);
    } else {
      if (!(info.fType & MFT_OWNERDRAW) || !record) continue;
      std::u16string text = record->text;
      change.fMask = MIIM_TYPE | MIIM_DATA;
      change.fType = info.fType & ~MFT_OWNERDRAW;
      change.dwItemData = 0;
      change.dwTypeData = text.data();
      change.cch = static_cast<UINT>(text.size());
      SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &change);
      // The record is freed only after the item has stopped pointing to it.
      record->text.clear();
      record->inUse = false;
    }
  }
}

bool CCoolMenuManager::OnMeasureItem(MEASUREITEMSTRUCT* m) {
  if (m->CtlType != ODT_MENU || !IsRecord(m->itemData)) return false;
  const auto* record = reinterpret_cast<const ItemRecord*>(m->itemData);
  if (!record->inUse) return false;
  if (record->type & MFT_SEPARATOR) {
    // Separators get half the height of a menu bar row and no width of their own.
    m->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU) / 2);
    m->itemWidth = 0;
    return true;
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, MenuFont());
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, record->text.c_str(), static_cast<int>(record->text.size()), &r,
            DT_CALCRECT | DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // At least 20 pixels are reserved for the image column, even with no toolbar loaded. OnDrawItem
  // uses the same minimum, and the two must agree.
  const int button = std::max<LONG>(buttonSize_.cx, 20);
  m->itemHeight = static_cast<UINT>(std::max({static_cast<int>(RectHeight(r)), static_cast<int>(buttonSize_.cy),
                                             GetSystemMetrics(SM_CYMENU)}));
  // Room for a button column on each side, the text and a small gap. The system adds the check
  // mark width to owner-drawn items, so it is taken off here. With button 20, text 100 and check
  // mark 15, the width is 40 + 100 + 6 - 15 = 131.
  m->itemWidth = static_cast<UINT>(std::max(0, 2 * button + RectWidth(r) + 6 - GetSystemMetrics(SM_CXMENUCHECK)));
  return true;
}

void CCoolMenuManager::DrawMenuText(HDC dc, RECT r, const std::u16string& text, COLORREF colour) {
  SetTextColor(dc, colour);
  HGDIOBJ old = SelectObject(dc, MenuFont());
  const size_t tab = text.find(u'\t');
  // Without a tab, substr takes the whole text. With one, the part after it is drawn right-aligned
  // in the same rectangle, which lines up the shortcuts.
  const std::u16string left = text.substr(0, tab);
  DrawTextW(dc, left.c_str(), static_cast<int>(left.size()), &r, DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (tab != std::u16string::npos) {
    const std::u16string right = text.substr(tab + 1);
    DrawTextW(dc, right.c_str(), static_cast<int>(right.size()), &r, DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  }
  SelectObject(dc, old);
}

void CCoolMenuManager::Draw3DCheckmark(HDC dc, const RECT& r, bool selected, HBITMAP) {
  // The check mark is drawn as a tick in the menu text colour on a recessed box.
  RECT box = r;
  InflateRect(&box, -2, -2);
  FillRect(dc, &box, GetSysColorBrush(selected ? COLOR_MENU : COLOR_BTNFACE));
  DrawEdge(dc, &box, BDR_SUNKENOUTER, BF_RECT);
  HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_MENUTEXT));
  HGDIOBJ old = SelectObject(dc, pen);
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  // For a box whose centre is (10, 10), the tick runs from (6, 10) through (9, 13) to (14, 7).
  MoveToEx(dc, cx - 4, cy, nullptr);
  LineTo(dc, cx - 1, cy + 3);
  LineTo(dc, cx + 4, cy - 3);
  // The pen must be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
}

bool CCoolMenuManager::OnDrawItem(const DRAWITEMSTRUCT* d) {
  if (d->CtlType != ODT_MENU || !IsRecord(d->itemData)) return false;
  const auto* record = reinterpret_cast<const ItemRecord*>(d->itemData);
  if (!record->inUse) return false;
  HDC dc = d->hDC;
  RECT r = d->rcItem;
  if (record->type & MFT_SEPARATOR) {
    RECT line = r;
    line.top = (r.top + r.bottom) / 2;
    DrawEdge(dc, &line, EDGE_ETCHED, kBfTop);
    return true;
  }
  const bool selected = d->itemState & ODS_SELECTED;
  const bool grayed = d->itemState & (ODS_GRAYED | ODS_DISABLED);
  const bool checked = d->itemState & ODS_CHECKED;
  const int button = std::max<LONG>(buttonSize_.cx, 20);
  const int buttonH = std::max<LONG>(buttonSize_.cy, 20);
  // Centres the image box in the row: a row 24 high with a box 20 high leaves 2 pixels above and
  // below.
  RECT box{r.left, r.top + (RectHeight(r) - buttonH) / 2, r.left + button, r.top + (RectHeight(r) - buttonH) / 2 + buttonH};
  bool haveBox = true;
  if (record->image < 0) {
    if (checked) {
      Draw3DCheckmark(dc, box, selected, nullptr);
    } else {
      // With neither image nor check mark, the background fill below starts at the left edge of
      // the row instead of beside the box.
      haveBox = false;
    }
  } else {
    const int x = box.left + (button - imageSize_.cx) / 2, y = box.top + (buttonH - imageSize_.cy) / 2;
    if (!grayed) {
      FillRect(dc, &box, GetSysColorBrush(COLOR_MENU));
      // A checked item looks pressed in, even while it is selected.
      if (checked || selected) DrawEdge(dc, &box, checked ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    ImageList_Draw(images_, record->image, dc, x, y, grayed ? (ILD_TRANSPARENT | ILD_BLEND50) : ILD_TRANSPARENT);
  }
  const COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
  // An item that has just lost the selection arrives with ODA_SELECT but not ODS_SELECTED, so it
  // is filled too, which erases the old highlight.
  if (selected || (d->itemAction & ODA_SELECT) || (d->itemAction & ODA_DRAWENTIRE)) {
    RECT fill = r;
    fill.left = haveBox ? box.right + 1 : r.left;
    HBRUSH b = CreateSolidBrush(background);
    FillRect(dc, &fill, b);
    DeleteObject(b);
  }
  RECT text{r.left + button + 3, r.top, r.right - button, r.bottom};
  SetBkMode(dc, TRANSPARENT);
  const COLORREF colour = GetSysColor(grayed ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
  DrawMenuText(dc, text, record->text, colour);
  return true;
}

// Windows cannot match mnemonics in owner-drawn items, so they are looked up in the records' text.
// The answer has the item position in the low word and the action in the high word; 0 means no
// match.
LRESULT CCoolMenuManager::OnMenuChar(UINT character, UINT flags, HMENU menu) {
  if (!(flags & MF_POPUP)) return 0;
  std::vector<int> matches;
  int highlighted = -1;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info;
    info.fMask = MIIM_TYPE | MIIM_DATA | MIIM_STATE;
    WCHAR buffer[2] = {};
    info.dwTypeData = buffer;
    info.cch = 1;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fState & MFS_HILITE) highlighted = i;
    if (!(info.fType & MFT_OWNERDRAW) || !IsRecord(info.dwItemData)) continue;
    const auto* record = reinterpret_cast<const ItemRecord*>(info.dwItemData);
    if (!record->inUse) continue;
    const size_t amp = record->text.find(u'&');
    if (amp != std::u16string::npos && amp + 1 < record->text.size() &&
        Upper(record->text[amp + 1]) == Upper(static_cast<char16_t>(character)))
      matches.push_back(i);
  }
  if (matches.empty()) return 0;
  if (matches.size() == 1) return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(matches[0]), MNC_EXECUTE));
  int choice = matches[0];
  // Several items share the letter, so the next one after the highlight is selected, wrapping to
  // the first. With matches 1, 4 and 6, a highlight on 4 moves to 6, and one on 6 moves to 1.
  for (int m : matches)
    if (m > highlighted) {
      choice = m;
      break;
    }
  return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(choice), MNC_SELECT));
}

void CCoolMenuManager::OnMenuSelect(UINT, UINT flags, HMENU menu) {
  // A null menu with flags 0xFFFF is how Windows reports that the menu has closed.
  if (menu || flags != 0xFFFF) return;
  const std::vector<HMENU> menus = std::move(converted_);
  converted_.clear();
  // A popup may have been destroyed since it was converted, so the handle is checked first.
  for (HMENU m : menus)
    if (IsMenu(m)) ConvertMenu(m, 0, false, false);
}

LRESULT CCoolMenuManager::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOLORCHANGE:
    case WM_WININICHANGE:
      Refresh();
      break;
    case WM_DRAWITEM:
      if (OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
      break;
    case WM_MEASUREITEM:
      if (OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) return TRUE;
      break;
    case WM_INITMENUPOPUP:
      // The older hooks and the frame go first, so their changes to the items are in place before
      // the texts are copied. The message has then been passed on already, hence the return
      // instead of a break.
      CSubclassWnd::WindowProc(message, wParam, lParam);
      OnInitMenuPopup(reinterpret_cast<HMENU>(wParam), LOWORD(lParam), HIWORD(lParam) != 0);
      return 0;
    case WM_MENUSELECT:
      OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
      break;
    case WM_MENUCHAR: {
      const LRESULT r = OnMenuChar(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
      // A match is nonzero even for item 0, because the action in the high word is not zero.
      if (r) return r;
      break;
    }
    default:
      break;
  }
  return CSubclassWnd::WindowProc(message, wParam, lParam);
}
