// Menus on screen: popup menus tracked in a modal loop (TrackPopupMenu), menu bars, item
// information, the system menu, and accelerator tables with key names. Menus themselves (their
// items and resources) are in Resources.h.
//
// A popup menu's loop dispatches every message it does not use itself, so thread messages and
// posted messages reach their handlers while a menu is open. Keyboard: Up and Down move, Right
// opens a submenu (or moves to the next menu of a menu bar), Left closes it, Enter chooses, Esc
// closes a level, a letter chooses the item with that mnemonic (WM_MENUCHAR asks the owner when no
// item has it).
#pragma once

#include <string>

#include "platform/window/Resources.h"
#include "platform/window/User.h"

// More item types and states (they share the item's flags with the MF_ values).
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MF_RIGHTJUSTIFY = 0x4000;
constexpr UINT MFT_STRING = MF_STRING;
constexpr UINT MFT_BITMAP = MF_BITMAP;
constexpr UINT MFT_MENUBARBREAK = MF_MENUBARBREAK;
constexpr UINT MFT_MENUBREAK = MF_MENUBREAK;
constexpr UINT MFT_OWNERDRAW = MF_OWNERDRAW;
constexpr UINT MFT_RADIOCHECK = 0x0200;
constexpr UINT MFT_SEPARATOR = MF_SEPARATOR;
constexpr UINT MFT_RIGHTJUSTIFY = MF_RIGHTJUSTIFY;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_DISABLED = MFS_GRAYED;
constexpr UINT MFS_CHECKED = MF_CHECKED;
constexpr UINT MFS_HILITE = MF_HILITE;
constexpr UINT MFS_ENABLED = 0;
constexpr UINT MFS_UNCHECKED = 0;
constexpr UINT MFS_DEFAULT = MF_DEFAULT;

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_CHECKMARKS = 0x0008;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_DATA = 0x0020;
constexpr UINT MIIM_STRING = 0x0040;
constexpr UINT MIIM_BITMAP = 0x0080;
constexpr UINT MIIM_FTYPE = 0x0100;
struct MENUITEMINFOW {
  UINT cbSize = sizeof(MENUITEMINFOW);
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu = nullptr;
  HBITMAP hbmpChecked = nullptr;
  HBITMAP hbmpUnchecked = nullptr;
  UINT_PTR dwItemData = 0;
  LPWSTR dwTypeData = nullptr;
  UINT cch = 0;
  HBITMAP hbmpItem = nullptr;
};
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);  // like DeleteMenu, but a popup survives

// ---- popup menus ----
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;
struct TPMPARAMS {
  UINT cbSize = sizeof(TPMPARAMS);
  RECT rcExclude;
};
// Shows the menu at the screen point and tracks it until an item is chosen or the menu is
// dismissed. With TPM_RETURNCMD the chosen id comes back (0: none) and nothing is sent; otherwise
// WM_COMMAND is posted to the owner and the result is nonzero when an item was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* unused);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params);
BOOL EndMenu();  // closes the menu being tracked

// WM_MENUCHAR answers (HIWORD of the result; LOWORD the item).
constexpr WORD MNC_IGNORE = 0;
constexpr WORD MNC_CLOSE = 1;
constexpr WORD MNC_EXECUTE = 2;
constexpr WORD MNC_SELECT = 3;
// WM_MENUSELECT flags (HIWORD of wParam) are the item's MF_ flags; 0xFFFF with a null menu when
// the menu closes.

// ---- menu bars ----
// This layer's windows have no non-client area: SetMenu puts a menu bar child window (class
// "CalderMenuBar", id kMenuBarId) across the top of the window, GetMenuBarHeight() high; the
// window lays its other children out below it. DrawMenuBar re-reads the menu after popups were
// inserted or removed. F10 or Alt alone, or Alt+mnemonic, opens the bar from the keyboard
// (TranslateMenuBarKey in the message loop, or the window's default handling of WM_SYSKEYDOWN).
constexpr int kMenuBarId = 0xE880;
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
int GetMenuBarHeight();
// Opens the menu bar of the window the message is for when it is F10, Alt or Alt+mnemonic; true
// when it did (the message is used up).
bool TranslateMenuBarKey(HWND hwnd, const MSG* msg);

// ---- the system menu ----
// A per-window menu with the standard commands; the Close item greyed stops the window manager's
// close button (the window gets no WM_CLOSE from it).
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
bool IsSystemCloseEnabled(HWND hwnd);

// ---- accelerators ----
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;
struct ACCEL {
  BYTE fVirt = 0;
  WORD key = 0;
  WORD cmd = 0;
};
struct HACCEL__;
using HACCEL = HACCEL__*;
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
int CopyAcceleratorTableW(HACCEL table, ACCEL* out, int count);  // count 0: the number of entries
// Accelerator resources: "ACCEL/<id>.acc" text files, one entry a line: "<key> <command>" where
// the key is "Ctrl+Shift+S", "F5", "Alt+Enter", "Del", or a quoted character ("'a'", typed).
HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name);
bool ParseAcceleratorText(const std::string& text, std::vector<ACCEL>* out, std::string* error);
// Sends WM_COMMAND (MAKEWPARAM(cmd, 1), 0) to the window when the key message matches an entry.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, const MSG* msg);
// "Ctrl+Shift+S" for an entry, as menus show it.
std::u16string AcceleratorText(const ACCEL& entry);

// ---- key names ----
constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VSC_TO_VK = 1;
constexpr UINT MAPVK_VK_TO_CHAR = 2;
UINT MapVirtualKeyW(UINT code, UINT mapType);
// The name of the key in bits 16 to 24 of a key message's lParam (scan code and extended bit).
int GetKeyNameTextW(LONG lParam, LPWSTR buffer, int size);
