#pragma once
// Menus with the toolbar images beside their commands, a 3-D check mark and each command's
// keyboard shortcut, in the system's menu font: CCoolMenuManager hooks the frame window, turns the
// items of a popup into owner-drawn items just before it opens, draws them, answers mnemonics, and
// turns them back when the menu closes. CSubclassWnd is the object-based window hook under it:
// several hooks on one window, the newest first, each passing messages to the next.
// User-interface thread only.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/Afx.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Menus.h"

class CSubclassWnd {
 public:
  CSubclassWnd() = default;
  virtual ~CSubclassWnd();
  CSubclassWnd(const CSubclassWnd&) = delete;
  CSubclassWnd& operator=(const CSubclassWnd&) = delete;

  // A window: this hook becomes its newest. Null: this hook leaves its window.
  bool HookWindow(HWND hwnd);
  bool IsHooked() const { return m_hWnd != nullptr; }
  // The default passes the message to the next (older) hook, or the window's own procedure.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  WNDPROC m_pOldWndProc = nullptr;
  CSubclassWnd* m_pNext = nullptr;

 private:
  static LRESULT HookWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

class CExtendedToolTip : public CWnd {};

// The toolbar resources LoadToolbar reads: "TOOLBAR/<id>.bin" (word version, width, height, item
// count, then one command word per item, 0 for a separator) beside bitmap <id>.
inline const LPCWSTR RT_TOOLBAR_LAYER = u"TOOLBAR";

class CCoolMenuManager : public CSubclassWnd {
 public:
  struct ItemRecord {
    std::u16string text;
    UINT type = 0;
    int image = -1;
    bool inUse = false;
  };

  CCoolMenuManager();
  ~CCoolMenuManager() override;

  void Install(HWND frame);  // null unhooks
  bool LoadToolbar(uint32_t id);
  // The same from a module of the caller's (its own bitmaps and toolbar layouts).
  bool LoadToolbar(HINSTANCE module, uint32_t id);
  // The frame's accelerator table (shortcut texts come from it).
  void SetAccelerators(HACCEL table) { frameAccelerators_ = table; }

  virtual void Destroy();
  virtual void Refresh();
  virtual void DrawMenuText(HDC dc, RECT r, const std::u16string& text, COLORREF colour);
  virtual void Draw3DCheckmark(HDC dc, const RECT& r, bool selected, HBITMAP check);
  virtual void ConvertMenu(HMENU menu, UINT index, bool systemMenu, bool convert);
  virtual void OnInitMenuPopup(HMENU menu, UINT index, bool systemMenu);
  virtual bool OnMeasureItem(MEASUREITEMSTRUCT* measure);
  virtual bool OnDrawItem(const DRAWITEMSTRUCT* draw);
  virtual LRESULT OnMenuChar(UINT character, UINT flags, HMENU menu);
  virtual void OnMenuSelect(UINT item, UINT flags, HMENU menu);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The shortcut text appended to `text` for `command` in the current mode.
  void ApplyShortcutText(std::u16string& text, UINT command) const;
  int ImageOf(UINT command) const;
  bool IsRecord(UINT_PTR data) const;

  bool convertMenus_ = true;
  int acceleratorMode_ = 2;  // 0 none; 1 replace the text after a tab; 2 only items without one
  bool drawDisabledWithDrawState_ = false;
  bool embossInColour_ = false;

 private:
  ItemRecord* NewRecord();
  void BuildShortcutMap();
  HFONT MenuFont();

  std::vector<std::pair<HINSTANCE, uint32_t>> toolbars_;
  HIMAGELIST images_ = nullptr;
  std::map<UINT, int> commandImages_;
  std::map<UINT, int> shortcutMap_;  // command -> its last entry in acceleratorCopy_
  HACCEL frameAccelerators_ = nullptr;
  HACCEL usedAccelerators_ = nullptr;
  std::vector<ACCEL> acceleratorCopy_;  // cmd holds the distance back to the previous entry of it
  std::vector<HMENU> converted_;
  SIZE imageSize_{0, 0};
  SIZE buttonSize_{0, 0};
  HFONT menuFont_ = nullptr;
  std::list<ItemRecord> records_;
};
