// The resource store: bitmaps by numeric id, string tables, menus, dialog templates and custom
// resources (the "RTF" texts), embedded in the program at build time. A build step (the CMake
// function calder_resources) turns a resource folder into a table of entries; registering the
// table gives the module handle that the loading functions take.
//
// A resource folder holds:
//   bitmaps/<id>.png     bitmaps (LoadImageW, LoadBitmapW); masks are black-and-white images
//   strings/*.txt        string tables: one "<id> <text>" per line, UTF-8, \n \t \\ \" escapes
//   menus/<id>.menu      menus:  POPUP "text" ... END, ITEM "text" <id> [GRAYED] [CHECKED]
//                        [MENUBREAK], SEPARATOR
//   dialogs/<id>.dlg     dialog templates: DIALOG x y cx cy, STYLE n, EXSTYLE n, CAPTION "t",
//                        FONT size "face", CONTROL "text" <id> "class" style x y cx cy [exstyle];
//                        a style is a number or numbers and style names joined by '|'
//                        (WS_CHILD|WS_VISIBLE|WS_TABSTOP|BS_AUTOCHECKBOX); '#' starts a comment
//   <TYPE>/<id>.<ext>    any other folder: raw data of type TYPE (for example RTF/109.rtf)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/Gdi.h"

struct ResourceEntry {
  const char* type;  // "BITMAP", "STRING", "MENU", "DIALOG" or a custom type such as "RTF"
  uint32_t id;
  const unsigned char* data;
  size_t size;
};

// Makes a module of the entries (which must stay valid); the same table gives the same module.
HINSTANCE RegisterResourceModule(const ResourceEntry* entries, size_t count);
// The module used when a loading function gets a null module (the running program's resources).
void SetDefaultResourceModule(HINSTANCE module);
HINSTANCE GetDefaultResourceModule();

inline LPCWSTR MAKEINTRESOURCEW(uint32_t id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id & 0xFFFF)); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_MENU = MAKEINTRESOURCEW(4);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);

// Raw resources.
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
HRSRC FindResourceW(HINSTANCE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HINSTANCE module, HRSRC resource);
const void* LockResource(HGLOBAL data);
DWORD SizeofResource(HINSTANCE module, HRSRC resource);

// Bitmaps.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_MONOCHROME = 0x0001;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
// Bitmaps come as 32-bit DIB sections; LR_MONOCHROME makes a monochrome bitmap (dark pixels 0);
// LR_LOADMAP3DCOLORS maps the greys 128, 192 and 223 to the button shadow, face and light colours.
// LR_LOADFROMFILE reads a PNG file named by `name`. Other image types are not kept: null.
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);

// Strings: the length copied (without the terminator), 0 when the id has no string. A size of 0
// returns the length and stores a pointer to the read-only text in *(const WCHAR**)buffer.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
std::u16string LoadResourceString(HINSTANCE module, UINT id);

// Menus.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);  // MF_BYPOSITION
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // -1 for pop-ups and bad positions
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);  // (UINT)-1 when the item is missing
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);

// Dialog templates (coordinates in dialog units).
struct DialogItemTemplate {
  std::u16string className;
  std::u16string text;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect;
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect;
  std::u16string caption;
  std::u16string fontFace;
  int pointSize = 0;
  std::vector<DialogItemTemplate> items;
};
bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, DialogTemplate* out);
// Parses template text; false with a message naming the line on an error.
bool ParseDialogTemplate(const std::string& text, DialogTemplate* out, std::string* error);
bool ParseMenuTemplate(const std::string& text, HMENU* out, std::string* error);
