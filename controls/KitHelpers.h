#pragma once
// Small window and string helpers of the user interface: painting a parent's background under a
// control whose skin has holes, locale-formatted numbers, file type descriptions, unique "Copy of"
// paths, and a few window and string utilities. User-interface thread.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/window/Afx.h"

// Paints what lies behind `control` (its parent's background and the siblings under it) into `dc`
// over `r` (control coordinates).
void PaintParentBackground(HWND control, HDC dc, const RECT& r);
// The control whose background PaintParentBackground is painting now (null outside it): a page
// under it draws there too.
HWND PaintingBackgroundFor();
// The integer with the user's thousands separator and grouping (LC_NUMERIC of the environment).
std::u16string FormatNumberGrouped(int32_t value);
// The same with a given separator and group size (0: no grouping).
std::u16string FormatNumberGroupedWith(int64_t value, std::u16string_view separator, int group);
// The description of a file type: HKEY_CLASSES_ROOT\<extension> names the type, whose key's default
// value is the description; empty when either is missing.
std::u16string GetFileTypeDescription(const std::u16string& extension);
// folder + name, or the first free "Copy of name", "Copy (2) of name", ... in the folder.
std::u16string MakeUniqueCopyPath(const std::u16string& folder, const std::u16string& name);
// The same with the caller's test of whether a path is taken (a bank's name is taken when its
// sample pool files would be).
std::u16string MakeUniqueCopyPath(const std::u16string& folder, const std::u16string& name,
                                  const std::function<bool(const std::u16string&)>& taken);
// The folder of the running program, with a trailing "/".
std::u16string GetModuleDirectory();
void PadWithSpaces(std::u16string& text, size_t length);
// Selects the first entry of a combo box whose item data equals `value`; its index or -1.
int SelectComboByItemData(HWND combo, UINT_PTR value);
bool IsWindowDescendantOf(HWND window, HWND ancestor);

// The texts MakeUniqueCopyPath uses (string resources 10009 and 10010 when the kit's module has
// them).
constexpr uint32_t kCopyOfStringId = 10009;
constexpr uint32_t kCopyNOfStringId = 10010;

// Draws `icon` and then `overlay` (may be null) at `at`, both size x size, blended a quarter with
// the highlight colour when selected and half otherwise (the look of items that are not fully
// there, such as hidden or cut ones).
void DrawBlendedIcons(int size, HICON overlay, HDC dc, POINT at, bool selected, HICON icon);
