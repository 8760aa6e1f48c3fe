// User-interface thread.
#include "controls/KitHelpers.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "controls/DibCache.h"
#include "controls/RegistryKey.h"
#include "controls/UiUtilities.h"
#include "platform/PlatformText.h"
#include "platform/window/CommonControls.h"

namespace {
// The control whose background is being painted, shared between PaintParentBackground and the
// erase handlers it calls synchronously.
HWND gPaintingFor = nullptr;
}

HWND PaintingBackgroundFor() { return gPaintingFor; }

// Borrows the erase handlers of the parent and of the siblings: each gets WM_ERASEBKGND with the
// control's own dc, whose origin is shifted so that the window's client coordinates land in the
// right place. Without a parent nothing is drawn.
void PaintParentBackground(HWND control, HDC dc, const RECT& r) {
  const HWND parent = GetParent(control);
  if (!parent) return;
  // An erase handler may itself end up here for another control, so the outer value is kept and
  // put back at the end.
  const HWND outer = gPaintingFor;
  gPaintingFor = control;
  const int saved = SaveDC(dc);
  POINT origin{};
  GetWindowOrgEx(dc, &origin);
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  POINT at{0, 0};
  MapWindowPoints(control, parent, &at, 1);
  // For a control at (30, 40) in its parent and an origin of (0, 0), the origin becomes (30, 40):
  // what the parent draws at (30, 40) then appears at the control's top left corner.
  SetWindowOrgEx(dc, origin.x + at.x, origin.y + at.y, nullptr);
  SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
  RECT mine{};
  GetClientRect(control, &mine);
  // Siblings lying under the control, bottom of the z-order first so the upper ones cover them.
  std::vector<HWND> below;
  // GW_HWNDNEXT walks down the z-order from the control, so the list runs from top to bottom and
  // is painted in reverse.
  for (HWND s = GetWindow(control, GW_HWNDNEXT); s; s = GetWindow(s, GW_HWNDNEXT)) below.push_back(s);
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    const HWND s = *it;
    if (!IsWindowVisible(s)) continue;
    RECT sr{};
    GetClientRect(s, &sr);
    MapWindowPoints(s, control, reinterpret_cast<POINT*>(&sr), 2);
    RECT overlap{};
    // A sibling that doesn't overlap the control's client area can't show through, so its handler
    // is not called.
    if (!IntersectRect(&overlap, &sr, &mine)) continue;
    POINT rel{0, 0};
    MapWindowPoints(control, s, &rel, 1);
    SetWindowOrgEx(dc, origin.x + rel.x, origin.y + rel.y, nullptr);
    SendMessageW(s, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
  }
  RestoreDC(dc, saved);
  gPaintingFor = outer;
}

std::u16string FormatNumberGroupedWith(int64_t value, std::u16string_view separator, int group) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the smallest int64_t correct, whose magnitude doesn't
  // fit the signed type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::u16string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where the digits still to come fill whole groups. With 1234567 and a group
    // of 3 that is before i = 1 (6 left) and i = 4 (3 left), giving 1,234,567.
    if (group > 0 && i > 0 && (digits.size() - i) % static_cast<size_t>(group) == 0) out += separator;
    out += static_cast<char16_t>(digits[i]);
  }
  return negative ? u"-" + out : out;
}

std::u16string FormatNumberGrouped(int32_t value) {
  std::u16string separator;
  int group = 0;
  if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
    separator = calder::platform::Utf8ToWide(nl_langinfo_l(THOUSEP, loc));
    const char* grouping = nl_langinfo_l(GROUPING, loc);
    // The locale gives a string of group sizes and only the first is used, for all groups. Zero or
    // CHAR_MAX there means no grouping, so group stays 0.
    if (grouping && grouping[0] > 0 && grouping[0] != CHAR_MAX) group = grouping[0];
    freelocale(loc);
  }
  if (separator.empty()) group = 0;
  return FormatNumberGroupedWith(value, separator, group);
}

std::u16string GetFileTypeDescription(const std::u16string& extension) {
  CRegistryKey key(CRegistryKey::Root::ClassesRoot, nullptr);
  std::u16string type;
  if (!key.OpenKey(extension.c_str(), false, 0) || !key.GetString(nullptr, type) || type.empty()) return {};
  std::u16string description;
  if (!key.OpenKey(type.c_str(), false, 0) || !key.GetString(nullptr, description)) return {};
  return description;
}

namespace {
bool PathExists(const std::u16string& path) {
  struct stat st;
  return ::stat(calder::platform::WideToUtf8(path).c_str(), &st) == 0;
}

// Replaces each %s and %d in one pass, in whatever order the pattern has them. Inserted text is
// not scanned again, so a name containing %d is kept as it is.
std::u16string Format(std::u16string pattern, const std::u16string& name, int n) {
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's') {
      out += name;
      ++i;
    } else if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u'd') {
      out += calder::platform::Utf8ToWide(std::to_string(n));
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}
}  // namespace

std::u16string MakeUniqueCopyPath(const std::u16string& folder, const std::u16string& name) {
  return MakeUniqueCopyPath(folder, name, PathExists);
}

std::u16string MakeUniqueCopyPath(const std::u16string& folder, const std::u16string& name,
                                  const std::function<bool(const std::u16string&)>& taken) {
  std::u16string base = folder;
  if (base.empty() || base.back() != u'/') base += u'/';
  std::u16string path = base + name;
  std::u16string copyOf = LoadResourceString(CDibCache::ResourceModule(), kCopyOfStringId);
  std::u16string copyN = LoadResourceString(CDibCache::ResourceModule(), kCopyNOfStringId);
  if (copyOf.empty()) copyOf = u"Copy of %s";
  if (copyN.empty()) copyN = u"Copy (%d) of %s";
  // Every candidate is built from the original name, so prefixes don't pile up. The loop ends only
  // when `taken` returns false, so a test that always says true would hang it.
  for (int i = 1; taken(path); ++i) path = base + (i == 1 ? Format(copyOf, name, 0) : Format(copyN, name, i));
  return path;
}

std::u16string GetModuleDirectory() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return u"./";
  std::string path(buffer, static_cast<size_t>(n));
  path.erase(path.find_last_of('/') + 1);
  return calder::platform::Utf8ToWide(path);
}

void PadWithSpaces(std::u16string& text, size_t length) {
  // A text already long enough is left alone, never cut.
  if (text.size() < length) text.append(length - text.size(), u' ');
}

int SelectComboByItemData(HWND combo, UINT_PTR value) {
  const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    if (static_cast<UINT_PTR>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == value) {
      SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return i;
    }
  }
  return -1;
}

bool IsWindowDescendantOf(HWND window, HWND ancestor) {
  if (!window || !ancestor) return false;
  // The walk starts at the parent, so a window does not count as its own descendant.
  for (HWND w = GetAncestor(window, GA_PARENT); w; w = GetAncestor(w, GA_PARENT))
    if (w == ancestor) return true;
  return false;
}

void DrawBlendedIcons(int size, HICON overlay, HDC dc, POINT at, bool selected, HICON icon) {
  if (!dc || size <= 0) return;
  // A temporary image list with room for both icons is used because the blending styles belong to
  // ImageList_Draw. The list holds copies, so the caller still owns its icons.
  HIMAGELIST list = ImageList_Create(size, size, (IsWindowsXPOrLater() ? ILC_COLOR32 : ILC_COLOR4) | ILC_MASK, 2, 0);
  if (!list) return;
  const int iconIndex = icon ? ImageList_AddIcon(list, icon) : -1;
  const int overlayIndex = overlay ? ImageList_AddIcon(list, overlay) : -1;
  const UINT style = selected ? ILD_BLEND25 : ILD_BLEND50;
  // An icon that is null or could not be added has index -1 and is skipped, while the other is
  // still drawn.
  if (iconIndex >= 0) ImageList_Draw(list, iconIndex, dc, at.x, at.y, style);
  if (overlayIndex >= 0) ImageList_Draw(list, overlayIndex, dc, at.x, at.y, style);
  ImageList_Destroy(list);
}
