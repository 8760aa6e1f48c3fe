// The control classes' registration, the shared helpers, the clipboard, stock icons, and the
// button and static controls.
#include "platform/window/Controls.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/window/WindowBackend.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/GdiInternal.h"

// Registration functions of the other control files.
void RegisterButtonClasses();
void RegisterEditClass();
void RegisterDialogClass();
void RegisterListControls();
void RegisterBarControls();
void RegisterCommonControls();
void RegisterMenuClasses();
void RegisterRichTextClass();
void RegisterListViewClass();
void RegisterTreeViewClass();

namespace controls {

// Gives a window class the settings the controls share. CS_PARENTDC is added to whatever style the
// caller passes, and cbWndExtra reserves room for one pointer in each window of the class. The
// cursor id is resolved once here, at registration, not when a window is created.
void RegisterControlClass(const char16_t* name, WNDPROC proc, UINT style, uintptr_t cursor) {
  WNDCLASSW wc;
  wc.style = style | CS_PARENTDC;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = sizeof(void*);
  wc.hCursor = LoadCursorW(nullptr, cursor);
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

// Fills r behind a control and returns the colour its text should have. The parent is asked first:
// it can call for its own background to show through, supply a brush, or supply nothing, in which
// case the fallback colour is used. Callers must draw with the returned colour, not the one they
// passed in, or a parent's colour choice would be lost.
COLORREF PaintBackground(HWND hwnd, HDC dc, UINT ctlColor, const RECT& r, COLORREF fallback, COLORREF text) {
  bool transparent = false;
  HBRUSH brush = theme::ParentColours(hwnd, dc, ctlColor, text, &transparent);
  if (transparent) {
    theme::PaintParentBackground(hwnd, dc);
  } else if (brush) {
    FillRect(dc, &r, brush);
  } else {
    theme::Fill(dc, r, fallback);
  }
  // The parent may have set a text colour on dc while supplying the brush, so the colour is read
  // back from dc. Without a brush the proposed colour stands.
  return brush ? GetTextColor(dc) : text;
}

// Notes that the mouse has entered the control and asks for one WM_MOUSELEAVE. It returns true
// just on the first move after entry, so callers repaint once and not on every move. The leave
// request is used up when it fires, so the WM_MOUSELEAVE handler has to clear *hot; otherwise the
// next entry would be neither noticed nor tracked.
bool TrackHot(HWND hwnd, bool* hot) {
  if (*hot) return false;
  *hot = true;
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = hwnd;
  TrackMouseEvent(&tme);
  return true;
}

}  // namespace controls

using namespace controls;

// May be called repeatedly and from several threads: call_once runs the registrations a single
// time, and concurrent callers wait until they are done. Control windows can be created by class
// name after this returns.
void InitCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterButtonClasses();
    RegisterEditClass();
    RegisterDialogClass();
    RegisterListControls();
    RegisterBarControls();
    RegisterCommonControls();
    RegisterMenuClasses();
    RegisterRichTextClass();
    RegisterListViewClass();
    RegisterTreeViewClass();
  });
}

// Reports an event to the parent as WM_COMMAND, with the control id in the low word of wParam and
// the code in the high word: id 5 with code 6 gives 0x00060005. The call is synchronous, so the
// parent may change or destroy the control before it returns. Without a parent the event is
// dropped.
void SendCommandNotify(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

// Fills in the sender fields of the header and sends WM_NOTIFY. The header must be the first
// member of any larger notification structure, because the parent casts lParam back to that
// structure. It can live on the caller's stack since the send is synchronous. The parent's answer
// is returned, or 0 when there is no parent or no header, which callers cannot tell from an answer
// of 0.
LRESULT SendNotify(HWND control, NMHDR* header, UINT code) {
  HWND parent = GetParent(control);
  if (!parent || !header) return 0;
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  return SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// ================================================================ global memory and clipboard

namespace {

// The object behind a memory HANDLE: the handle is simply this block's address. The bytes do not
// move while the block lives, so the lock count serves the return value of GlobalUnlock and pins
// nothing.
struct GlobalBlock {
  std::vector<unsigned char> bytes;
  int locks = 0;
};

// Guards the clipboard maps, the open flag and the format counter below. It is not recursive, so
// the functions here release it before they call the window back end or one another.
std::mutex gClipLock;
// Owns the blocks placed on the clipboard, by format. Replacing or erasing an entry frees its
// block, and handles given out for it earlier then dangle.
std::map<UINT, std::unique_ptr<GlobalBlock>> gClipboard;
HWND gClipOwner = nullptr;
bool gClipOpen = false;
// Name to id, with gClipFormatNames as the reverse. RegisterClipboardFormatW writes both under the
// lock, so they stay in step.
std::map<std::u16string, UINT> gClipFormats;
std::map<UINT, std::u16string> gClipFormatNames;
// Registered formats are numbered from 0xC000 upwards, the range Windows uses for them, which
// keeps them apart from predefined formats such as CF_UNICODETEXT.
UINT gNextClipFormat = 0xC000;

// The caller must hold gClipLock. Clearing the map also frees the blocks it owns.
void ClearClipboardLocked() { gClipboard.clear(); }

}  // namespace

// The flags are ignored and the memory is zero-filled. The caller owns the block until GlobalFree
// or until SetClipboardData accepts it.
HANDLE GlobalAlloc(UINT, size_t bytes) {
  auto* b = new GlobalBlock;
  b->bytes.assign(bytes, 0);
  return b;
}
void* GlobalLock(HANDLE mem) {
  auto* b = static_cast<GlobalBlock*>(mem);
  if (!b) return nullptr;
  ++b->locks;
  // An empty vector may have a null data pointer, so an empty block yields its own address
  // instead: a null result then means a null handle. With a size of 0 there is nothing to read or
  // write through that pointer.
  return b->bytes.empty() ? static_cast<void*>(b) : b->bytes.data();
}
BOOL GlobalUnlock(HANDLE mem) {
  auto* b = static_cast<GlobalBlock*>(mem);
  if (!b || b->locks == 0) return FALSE;
  // The result follows the Windows convention and is not a success flag: TRUE means that locks
  // remain. After two locks, the first unlock returns TRUE and the second FALSE. A null handle or
  // a block that is not locked also gives FALSE.
  return --b->locks > 0 ? TRUE : FALSE;
}
size_t GlobalSize(HANDLE mem) {
  auto* b = static_cast<GlobalBlock*>(mem);
  return b ? b->bytes.size() : 0;
}
// Frees the block whatever its lock count, and a null handle is harmless. A handle that
// SetClipboardData has accepted, or that came from GetClipboardData, belongs to the clipboard and
// must not be passed here, or it would be freed twice.
HANDLE GlobalFree(HANDLE mem) {
  delete static_cast<GlobalBlock*>(mem);
  return nullptr;
}

// One opener at a time: a second call fails instead of waiting, even from the same window. A
// successful call must be paired with CloseClipboard, or later opens in this program keep failing.
BOOL OpenClipboard(HWND owner) {
  std::lock_guard<std::mutex> lock(gClipLock);
  if (gClipOpen) return FALSE;
  gClipOpen = true;
  gClipOwner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> lock(gClipLock);
  if (!gClipOpen) return FALSE;
  gClipOpen = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> lock(gClipLock);
  if (!gClipOpen) return FALSE;
  ClearClipboardLocked();
  return TRUE;
}

// Puts a block on the clipboard and then offers the back end everything shareable that is held. On
// success the clipboard owns the block; a null result means the clipboard was not open or data was
// null, and the caller still owns what it passed.
HANDLE SetClipboardData(UINT format, HANDLE data) {
  std::string offer;
  bool text = false;
  std::vector<std::pair<std::string, std::string>> named;
  {
    std::lock_guard<std::mutex> lock(gClipLock);
    if (!gClipOpen || !data) return nullptr;
    auto& slot = gClipboard[format];
    // Setting the block a slot already holds must not go through reset, which would free the very
    // block being stored.
    if (slot.get() != data) slot.reset(static_cast<GlobalBlock*>(data));
    // What other programs see: the text and every registered format this program holds.
    for (const auto& [held, block] : gClipboard) {
      if (held == CF_UNICODETEXT) {
        const auto* chars = reinterpret_cast<const char16_t*>(block->bytes.data());
        size_t n = 0;
        while (n < block->bytes.size() / 2 && chars[n]) ++n;
        // The scan stops at the first zero or at the end of the block, so a block without a
        // terminator is not overrun. An 8-byte block holding "Hi", a zero and one spare unit has n
        // = 2, and the padding is not offered.
        offer = WideToUtf8(std::u16string_view(chars, n));
        text = true;
      } else if (auto name = gClipFormatNames.find(held); name != gClipFormatNames.end()) {
        // Registered formats go out under their names, because the numeric ids are handed out by
        // this program and mean nothing to another. Their bytes are copied whole, with no search
        // for a terminator.
        named.emplace_back(WideToUtf8(name->second),
                           std::string(block->bytes.begin(), block->bytes.end()));
      }
    }
  }
  // Runs after the lock is released, working from copies. The whole set is offered on each call,
  // so text set first is still included when a second format follows. A null text pointer means
  // that no text is held, which differs from an empty string.
  GetWindowBackend().OfferClipboard(text ? &offer : nullptr, named);
  return data;
}

// Looks for data from the back end first, for text and for registered formats, and falls back on
// the block this program holds. The returned handle belongs to the clipboard: the caller must not
// free it, and it stays valid only until that format is replaced or the clipboard is emptied.
// Fetching the same format again can replace it too.
HANDLE GetClipboardData(UINT format) {
  if (format == CF_UNICODETEXT) {
    // Text another program holds comes through the back end.
    std::string utf8;
    if (GetWindowBackend().FetchClipboardText(&utf8)) {
      const std::u16string s = Utf8ToWide(utf8);
      auto* b = new GlobalBlock;
      // One unit more than the text, and resize zero-fills, so the copy ends up terminated: "Hi"
      // takes (2 + 1) * 2 = 6 bytes, the last two of them zero.
      b->bytes.resize((s.size() + 1) * 2, 0);
      std::memcpy(b->bytes.data(), s.data(), s.size() * 2);
      std::lock_guard<std::mutex> lock(gClipLock);
      gClipboard[CF_UNICODETEXT].reset(b);
      return b;
    }
  }
  // The name is copied out under the lock so that the back end can be asked with the lock
  // released. It stays empty for formats that were not registered, and these go straight to the
  // local lookup.
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(gClipLock);
    if (auto it = gClipFormatNames.find(format); it != gClipFormatNames.end()) name = it->second;
  }
  if (!name.empty()) {
    // Data of a registered format another program holds comes through the back end.
    std::string bytes;
    if (GetWindowBackend().FetchClipboardData(WideToUtf8(name), &bytes)) {
      auto* b = new GlobalBlock;
      b->bytes.assign(bytes.begin(), bytes.end());
      std::lock_guard<std::mutex> lock(gClipLock);
      gClipboard[format].reset(b);
      return b;
    }
  }
  std::lock_guard<std::mutex> lock(gClipLock);
  auto it = gClipboard.find(format);
  return it == gClipboard.end() ? nullptr : it->second.get();
}

// Answers without fetching the data. Text is asked of the back end first; otherwise a locally held
// block is enough, and after that the back end is asked by name for registered formats.
BOOL IsClipboardFormatAvailable(UINT format) {
  if (format == CF_UNICODETEXT && GetWindowBackend().ClipboardTextAvailable()) return TRUE;
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(gClipLock);
    if (gClipboard.count(format)) return TRUE;
    if (auto it = gClipFormatNames.find(format); it != gClipFormatNames.end()) name = it->second;
  }
  return !name.empty() && GetWindowBackend().ClipboardDataAvailable(WideToUtf8(name)) ? TRUE : FALSE;
}

// Registering the same name again gives the same id. The first name gets 0xC000, a second one
// 0xC001, and repeating the first returns 0xC000 without using up a number. A null or empty name
// gives 0.
UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) return 0;
  std::lock_guard<std::mutex> lock(gClipLock);
  auto it = gClipFormats.find(name);
  if (it != gClipFormats.end()) return it->second;
  gClipFormatNames[gNextClipFormat] = name;
  // The counter moves on here, after the reverse map has used the same value on the line above;
  // swapping the two statements would leave the maps disagreeing.
  return gClipFormats[name] = gNextClipFormat++;
}

// Opens and closes the clipboard itself, so it must not be called while this program has it open:
// the open would fail and the result would be empty. Callers cannot tell that case from a
// clipboard without text.
std::u16string GetClipboardText() {
  if (!OpenClipboard(nullptr)) return {};
  std::u16string out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    const auto* chars = static_cast<const char16_t*>(GlobalLock(h));
    const size_t max = GlobalSize(h) / 2;
    size_t n = 0;
    while (n < max && chars[n]) ++n;
    out.assign(chars, n);
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

// Replaces the whole clipboard with one text, dropping other formats held. It returns false if the
// clipboard is already open.
bool SetClipboardText(HWND owner, const std::u16string& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  auto* chars = static_cast<char16_t*>(GlobalLock(h));
  std::memcpy(chars, text.data(), text.size() * 2);
  chars[text.size()] = 0;
  GlobalUnlock(h);
  const bool ok = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
  // A refused block was not taken over, so it is freed here. An accepted one belongs to the
  // clipboard and must be left alone.
  if (!ok) GlobalFree(h);
  CloseClipboard();
  return ok;
}

// ================================================================ stock icons

namespace {
constexpr uintptr_t kIconBase = 0x20000;  // apart from the stock cursor ids
}

// A stock icon has no object behind it: the handle is a number, kIconBase plus the id, which
// DrawIconEx turns back into the id. It must not be dereferenced and needs no DestroyIcon. A
// non-null instance or an id outside the stock range gives null.
HICON LoadIconW(HINSTANCE instance, uintptr_t id) {
  if (instance) return nullptr;
  if (id < IDI_APPLICATION || id > IDI_INFORMATION) return nullptr;
  return reinterpret_cast<HICON>(kIconBase + id);
}

namespace {
// An icon made from bitmaps: straight-alpha ARGB pixels.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};
std::mutex gIconMutex;
// Owns the made icons. The key is the address of the IconImage itself, and looking a handle up
// here is how made icons are told from stock ones.
std::map<HICON, std::unique_ptr<IconImage>> gIcons;

// Draws an icon from gIcons, stretched to cx by cy, where a size of 0 or less means the icon's
// own. It returns false for a handle it does not know, so that DrawIconEx can try the stock icons.
// The lock is held throughout, which keeps DestroyIcon on another thread from freeing the pixels
// in use.
bool DrawMadeIcon(HDC hdc, int x, int y, HICON icon, int cx, int cy) {
  std::lock_guard<std::mutex> lock(gIconMutex);
  auto it = gIcons.find(icon);
  if (it == gIcons.end()) return false;
  const IconImage& image = *it->second;
  if (cx <= 0) cx = image.width;
  if (cy <= 0) cy = image.height;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  for (int yy = 0; yy < image.height; ++yy) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(yy) * stride);
    for (int xx = 0; xx < image.width; ++xx) {
      const uint32_t p = image.argb[static_cast<size_t>(yy) * static_cast<size_t>(image.width) + static_cast<size_t>(xx)];
      const uint32_t a = p >> 24;
      // Cairo's ARGB32 wants colours premultiplied by alpha, while the icon keeps them straight.
      // Half-transparent red 0x80FF0000 has a = 128, so its red becomes 255 * 128 / 255 = 128 and
      // the pixel is stored as 0x80800000.
      row[xx] = (a << 24) | ((((p >> 16) & 0xFF) * a / 255) << 16) | ((((p >> 8) & 0xFF) * a / 255) << 8) |
                ((p & 0xFF) * a / 255);
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_t* cr = hdc->CreateCairo();
  // The clip is set before the scale, in device units, so that smoothing at the edges of a
  // stretched icon cannot spill outside the target rectangle.
  cairo_rectangle(cr, x, y, cx, cy);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(cx) / image.width, static_cast<double>(cy) / image.height);
  cairo_set_source_surface(cr, img, 0, 0);
  // At the icon's own size the pixels are copied one to one; other sizes keep cairo's smoothing
  // filter.
  if (cx == image.width && cy == image.height) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(img);
  cairo_surface_mark_dirty(hdc->Surface());
  return true;
}
}  // namespace

// Copies the pixels into a new icon, so the caller keeps both bitmaps and may delete them
// afterwards. The icon lives until DestroyIcon. A missing colour bitmap or an empty size gives
// null.
HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmColor) return nullptr;
  const HBITMAP colour = info->hbmColor;
  const HBITMAP mask = info->hbmMask;
  auto image = std::make_unique<IconImage>();
  image->width = colour->width;
  image->height = colour->height;
  if (image->width <= 0 || image->height <= 0) return nullptr;
  image->argb.resize(static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
  colour->Flush();
  if (mask) mask->Flush();
  // Without a mask, a 32-bit colour bitmap whose pixels carry alpha (the top byte, straight) is
  // drawn with it, as an icon made from such a bitmap is elsewhere; one without alpha is opaque.
  bool alpha = false;
  // One pixel with a non-zero top byte is enough to treat the bitmap as carrying alpha, and the
  // search stops there. A mask switches the search off, because the mask then decides what is
  // visible.
  for (int y = 0; !mask && !alpha && y < image->height; ++y) {
    const uint32_t* row = colour->Row(y);
    for (int x = 0; x < image->width && !alpha; ++x) alpha = (row[x] >> 24) != 0;
  }
  if (alpha) {
    for (int y = 0; y < image->height; ++y)
      std::copy_n(colour->Row(y), image->width, image->argb.begin() + static_cast<std::ptrdiff_t>(y) * image->width);
    // The handle is taken before the move. Moving the unique_ptr leaves the object where it is, so
    // the address remains valid as the key.
    auto* handle = reinterpret_cast<HICON>(image.get());
    std::lock_guard<std::mutex> lock(gIconMutex);
    gIcons[handle] = std::move(image);
    return handle;
  }
  for (int y = 0; y < image->height; ++y) {
    const uint32_t* row = colour->Row(y);
    const uint32_t* mrow = mask && y < mask->height ? mask->Row(y) : nullptr;
    for (int x = 0; x < image->width; ++x) {
      // Black in the mask means shown, and pixels beyond a smaller mask count as shown. A colour
      // of 0x00336699 under black becomes the opaque 0xFF336699; under white it becomes 0, fully
      // transparent.
      const bool shown = !mrow || x >= mask->width || (mrow[x] & 0xFFFFFF) == 0;
      image->argb[static_cast<size_t>(y) * static_cast<size_t>(image->width) + static_cast<size_t>(x)] =
          shown ? 0xFF000000u | (row[x] & 0xFFFFFF) : 0;
    }
  }
  auto* handle = reinterpret_cast<HICON>(image.get());
  std::lock_guard<std::mutex> lock(gIconMutex);
  gIcons[handle] = std::move(image);
  return handle;
}

// Frees made icons only. A stock handle is not in the map, so it gives FALSE and nothing happens.
BOOL DestroyIcon(HICON icon) {
  std::lock_guard<std::mutex> lock(gIconMutex);
  return gIcons.erase(icon) ? TRUE : FALSE;
}

// Made icons are tried first, then the handle is decoded as a stock id and drawn as vector shapes
// scaled to the requested size. The step, brush and flags arguments are ignored. A handle that is
// neither kind gives FALSE.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  const auto v = reinterpret_cast<uintptr_t>(icon);
  if (hdc && DrawMadeIcon(hdc, x, y, icon, cx, cy)) return TRUE;
  if (!hdc || v < kIconBase + IDI_APPLICATION || v > kIconBase + IDI_INFORMATION) return FALSE;
  if (cx <= 0) cx = 32;
  if (cy <= 0) cy = 32;
  const RECT r{x, y, x + cx, y + cy};
  const uintptr_t id = v - kIconBase;
  cairo_t* cr = hdc->CreateCairo();
  // Shapes are sized by the shorter side and centred, so the round icons stay round in an oblong
  // target. At 32 by 32 the disc radius is 32 * 0.46 = 14.72, just inside the edge.
  const double s = std::min(cx, cy);
  const double mx = x + cx / 2.0;
  const double my = y + cy / 2.0;
  auto colour = [&](COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  };
  auto glyph = [&](const char* text, double size) {
    PangoLayout* layout = CreateTextLayout(cr, nullptr, text);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans Bold");
    // An absolute size is in device units, not points, so the glyph grows with the icon and not
    // with the screen's resolution.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    colour(RGB(255, 255, 255));
    // Centres the glyph on its measured size. The exclamation mark is moved down by 8% of the
    // size, about 2.6 pixels at 32, into the wider part of the triangle.
    cairo_move_to(cr, mx - w / 2.0, my - h / 2.0 + (id == IDI_WARNING ? s * 0.08 : 0));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  };
  switch (id) {
    case IDI_ERROR:
      cairo_arc(cr, mx, my, s * 0.46, 0, 2 * M_PI);
      colour(RGB(214, 64, 64));
      cairo_fill(cr);
      cairo_set_line_width(cr, std::max(2.0, s * 0.09));
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      colour(RGB(255, 255, 255));
      cairo_move_to(cr, mx - s * 0.16, my - s * 0.16);
      cairo_line_to(cr, mx + s * 0.16, my + s * 0.16);
      cairo_move_to(cr, mx + s * 0.16, my - s * 0.16);
      cairo_line_to(cr, mx - s * 0.16, my + s * 0.16);
      cairo_stroke(cr);
      break;
    case IDI_WARNING:
      cairo_move_to(cr, mx, y + s * 0.06);
      cairo_line_to(cr, x + cx - s * 0.04, y + cy - s * 0.1);
      cairo_line_to(cr, x + s * 0.04, y + cy - s * 0.1);
      cairo_close_path(cr);
      colour(RGB(232, 168, 48));
      cairo_fill(cr);
      glyph("!", s * 0.5);
      break;
    case IDI_QUESTION:
    case IDI_INFORMATION:
      cairo_arc(cr, mx, my, s * 0.46, 0, 2 * M_PI);
      colour(theme::kAccent);
      cairo_fill(cr);
      glyph(id == IDI_QUESTION ? "?" : "i", s * 0.55);
      break;
    default: {
      const RECT inner{x + cx / 8, y + cy / 8, x + cx - cx / 8, y + cy - cy / 8};
      // The theme helpers draw through hdc themselves, so this context is finished first. Setting
      // cr to null keeps the code after the switch from destroying it again.
      cairo_destroy(cr);
      cr = nullptr;
      theme::Round(hdc, inner, s / 6, theme::kAccent, CLR_INVALID);
      theme::Round(hdc, RECT{inner.left + cx / 6, inner.top + cy / 6, inner.right - cx / 6, inner.bottom - cy / 6},
                   s / 10, RGB(230, 238, 250), CLR_INVALID);
      break;
    }
  }
  if (cr) {
    cairo_destroy(cr);
    cairo_surface_mark_dirty(hdc->Surface());
  }
  (void)r;
  return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 32, 32, 0, nullptr, DI_NORMAL); }

// ================================================================ button

namespace {

// Per-window state of a button, created at WM_NCCREATE and released at WM_NCDESTROY.
struct ButtonState {
  WPARAM check = BST_UNCHECKED;
  bool pushed = false;   // drawn pressed (mouse down inside, or space held)
  // Marks a press that came from the space bar. Such a press holds no mouse capture, so a capture
  // change must not cancel it.
  bool spaceDown = false;
  bool hot = false;
  bool focused = false;
  HANDLE image = nullptr;
  FontSlot font;
};

DWORD ButtonType(HWND hwnd) { return Style(hwnd) & BS_TYPEMASK; }
bool IsRadioType(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// Paints the whole button from its style and state. Owner-drawn buttons are handed to the parent,
// push-like ones get a button face, group boxes a frame with a caption, and the remaining types a
// mark with a label.
void DrawButton(HWND hwnd, HDC dc, ButtonState* s) {
  const RECT c = Client(hwnd);
  const DWORD style = Style(hwnd);
  const DWORD type = style & BS_TYPEMASK;
  const bool enabled = Enabled(hwnd);
  const std::u16string text = GetWindowString(hwnd);
  HFONT font = s->font.Get();
  if (type == BS_OWNERDRAW) {
    DRAWITEMSTRUCT d;
    d.CtlType = ODT_BUTTON;
    d.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = (s->pushed ? ODS_SELECTED : 0) | (s->focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
    d.hwndItem = hwnd;
    d.hDC = dc;
    d.rcItem = c;
    // The parent draws before this returns, so the structure can live on the stack. Nothing is
    // painted beforehand, which leaves the background to the parent as well.
    SendMessageW(GetParent(hwnd), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    return;
  }
  const COLORREF textColour = enabled ? theme::kText : theme::kTextDisabled;
  const bool pushLike = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE);
  if (pushLike) {
    PaintBackground(hwnd, dc, WM_CTLCOLORBTN, c, GetSysColor(COLOR_BTNFACE), textColour);
    const bool isDefault = type == BS_DEFPUSHBUTTON;
    // A check box or radio button with BS_PUSHLIKE shows its checked state by staying down, even
    // when nobody is pressing it.
    const bool down = s->pushed || ((style & BS_PUSHLIKE) && s->check == BST_CHECKED);
    theme::ButtonFace(dc, c, down, s->hot, isDefault, enabled);
    if (s->focused) {
      if (isDefault) {
        RECT inner = c;
        InflateRect(&inner, -2, -2);
        theme::Round(dc, inner, theme::kRadius - 1, CLR_INVALID, RGB(178, 210, 255));
      } else {
        theme::FocusRing(dc, c);
      }
    }
    RECT tr = c;
    InflateRect(&tr, -6, -2);
    if (down) OffsetRect(&tr, 0, 1);
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    // BS_CENTER is the combination of the BS_LEFT and BS_RIGHT bits, so it doubles as the mask
    // here. Both bits set, or neither, gives centred text.
    fmt |= (style & BS_CENTER) == BS_LEFT ? DT_LEFT : (style & BS_CENTER) == BS_RIGHT ? DT_RIGHT : DT_CENTER;
    if (style & BS_MULTILINE) fmt = DT_WORDBREAK | DT_CENTER;
    theme::Text(dc, font, text, tr, fmt, isDefault && enabled ? RGB(255, 255, 255) : textColour);
    return;
  }
  const COLORREF fg = PaintBackground(hwnd, dc, WM_CTLCOLORSTATIC, c, GetSysColor(COLOR_BTNFACE), textColour);
  if (type == BS_GROUPBOX) {
    const SIZE ts = theme::TextSize(dc, font, text);
    const int mid = ts.cy / 2;
    // The frame's top line runs through the middle of the caption: with a caption 16 pixels high
    // it lies 8 pixels below the top of the control.
    const RECT frame{c.left, c.top + mid, c.right, c.bottom};
    theme::Round(dc, frame, 4, CLR_INVALID, theme::kSeparator);
    if (!text.empty()) {
      const RECT tr{c.left + 8, c.top, c.left + 8 + ts.cx + 8, c.top + ts.cy};
      // Cut the frame line under the caption with the background.
      RECT gap{tr.left, c.top + mid, tr.right, c.top + mid + 1};
      bool transparent = false;
      // PaintBackground returned only a colour, so the parent is asked again for the brush. The
      // one-pixel gap then matches what lies around it.
      HBRUSH b = theme::ParentColours(hwnd, dc, WM_CTLCOLORSTATIC, textColour, &transparent);
      if (transparent) {
        const int saved = SaveDC(dc);
        // Painting the parent's background is not limited to a rectangle by its arguments, so the
        // clip confines it to the gap. SaveDC and RestoreDC put the previous clip back before the
        // caption is drawn.
        IntersectClipRect(dc, gap.left, gap.top, gap.right, gap.bottom);
        theme::PaintParentBackground(hwnd, dc);
        RestoreDC(dc, saved);
      } else if (b) {
        FillRect(dc, &gap, b);
      } else {
        theme::Fill(dc, gap, GetSysColor(COLOR_BTNFACE));
      }
      theme::Text(dc, font, text, RECT{tr.left + 4, tr.top, tr.right, tr.bottom}, DT_SINGLELINE | DT_LEFT,
                  enabled ? theme::kTextDim : theme::kTextDisabled);
    }
    return;
  }
  // Check box or radio button: the mark, then the label.
  const int box = theme::kCheckSize;
  const bool leftText = (style & BS_LEFTTEXT) != 0;
  const int top = c.top + (RectHeight(c) - box) / 2;
  const RECT mark = leftText ? RECT{c.right - box - 1, top, c.right - 1, top + box} : RECT{c.left + 1, top, c.left + 1 + box, top + box};
  const bool on = s->check != BST_UNCHECKED;
  const COLORREF fill = !enabled ? theme::kFieldDisabled : on ? theme::kAccent : theme::kField;
  const COLORREF border = !enabled ? theme::kSeparator
                          : on    ? theme::kAccent
                          : s->hot || s->pushed ? theme::kFocus
                                               : theme::kBorderStrong;
  const COLORREF markColour = enabled ? RGB(255, 255, 255) : theme::kTextDisabled;
  if (IsRadioType(type)) {
    theme::Circle(dc, mark, fill, border);
    if (on) theme::Dot(dc, mark, markColour);
  } else {
    theme::Round(dc, mark, 3, fill, border);
    if (s->check == BST_CHECKED) theme::CheckMark(dc, mark, markColour);
    if (s->check == BST_INDETERMINATE) theme::Dash(dc, mark, markColour);
  }
  if (s->focused) {
    RECT ring = mark;
    InflateRect(&ring, 2, 2);
    if (IsRadioType(type)) {
      theme::Circle(dc, ring, CLR_INVALID, theme::kFocus);
    } else {
      theme::Round(dc, ring, 4, CLR_INVALID, theme::kFocus);
    }
  }
  RECT tr = leftText ? RECT{c.left, c.top, mark.left - 6, c.bottom} : RECT{mark.right + 7, c.top, c.right, c.bottom};
  const UINT fmt = (style & BS_MULTILINE) ? DT_WORDBREAK | DT_VCENTER : DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
  theme::Text(dc, font, text, tr, fmt | (leftText ? DT_RIGHT : DT_LEFT), enabled ? fg : theme::kTextDisabled);
}

// Unchecks the other auto radio buttons of the group a radio button belongs to.
void UncheckGroup(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // The group runs from the nearest WS_GROUP at or before the button to the next WS_GROUP.
  std::vector<HWND> siblings;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
  std::reverse(siblings.begin(), siblings.end());  // creation order
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  if (it == siblings.end()) return;
  auto first = it;
  while (first != siblings.begin() && !(Style(*first) & WS_GROUP)) --first;
  for (auto c = first; c != siblings.end(); ++c) {
    // The first control is exempt, since its own WS_GROUP opens this group and does not end it.
    if (c != first && (Style(*c) & WS_GROUP)) break;
    if (*c == hwnd) continue;
    if ((Style(*c) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageW(*c, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// What a completed click does, whether by mouse, space bar or BM_CLICK. The automatic types change
// their check state first and the parent is told last, so a handler that queries the buttons sees
// the new state. The state is not touched after the notification, because the parent may destroy
// the button there.
void Click(HWND hwnd) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (!s) return;
  const DWORD type = ButtonType(hwnd);
  if (type == BS_AUTOCHECKBOX) {
    SendMessageW(hwnd, BM_SETCHECK, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (type == BS_AUTO3STATE) {
    // Steps through unchecked (0), checked (1) and indeterminate (2), then back to 0.
    SendMessageW(hwnd, BM_SETCHECK, (s->check + 1) % 3, 0);
  } else if (type == BS_AUTORADIOBUTTON) {
    SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    UncheckGroup(hwnd);
  }
  SendCommandNotify(hwnd, BN_CLICKED);
}

void SetPushed(HWND hwnd, ButtonState* s, bool pushed) {
  if (s->pushed == pushed) return;
  s->pushed = pushed;
  InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) Attach<ButtonState>(hwnd);
  ButtonState* s = StateOf<ButtonState>(hwnd);
  // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no state and get default
  // handling.
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY: Detach<ButtonState>(hwnd); return 0;
    // Claims the erase as done, because painting fills the background itself; erasing separately
    // would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      DrawButton(hwnd, dc, s);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // The font is borrowed: the button stores the handle, so whoever set it must keep it alive
    // while the button uses it.
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_SETTEXT:
    case WM_ENABLE: {
      const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      return message == WM_SETTEXT ? r : 0;
    }
    // Tells the dialog code what kind of button this is, so that it can move the default-button
    // look and handle group navigation. A group box answers as static text.
    case WM_GETDLGCODE: {
      const DWORD type = ButtonType(hwnd);
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(hwnd, nullptr, FALSE);
      if (Style(hwnd) & BS_NOTIFY) SendCommandNotify(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      // Losing focus abandons a press in progress without a click. The space flag is cleared
      // first, so a later key-up does not count and the capture change is free to reset the
      // pressed look.
      s->spaceDown = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      SetPushed(hwnd, s, false);
      InvalidateRect(hwnd, nullptr, FALSE);
      if (Style(hwnd) & BS_NOTIFY) SendCommandNotify(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDBLCLK:
      // Radio buttons and BS_NOTIFY buttons report a double click in place of a second press. For
      // the others it falls through and counts as an ordinary press, so quick clicking loses
      // nothing.
      if (IsRadioType(ButtonType(hwnd)) || (Style(hwnd) & BS_NOTIFY)) {
        SendCommandNotify(hwnd, BN_DOUBLECLICKED);
        return 0;
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      if (ButtonType(hwnd) == BS_GROUPBOX) return 0;
      SetFocus(hwnd);
      SetCapture(hwnd);
      SetPushed(hwnd, s, true);
      return 0;
    case WM_MOUSEMOVE:
      if (TrackHot(hwnd, &s->hot)) InvalidateRect(hwnd, nullptr, FALSE);
      // While the mouse is held, the pressed look follows the pointer: dragging out releases it
      // and dragging back presses it again.
      if (GetCapture() == hwnd) {
        const RECT c = Client(hwnd);
        SetPushed(hwnd, s, PtInRect(&c, PointOf(lParam)) != FALSE);
      }
      return 0;
    case WM_MOUSELEAVE:
      s->hot = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) {
        // The pressed state is saved before the capture is released, because WM_CAPTURECHANGED
        // clears it and the click would be lost. Releasing outside the button finds it already
        // false and does not click.
        const bool clicked = s->pushed;
        ReleaseCapture();
        SetPushed(hwnd, s, false);
        if (clicked) Click(hwnd);
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (!s->spaceDown) SetPushed(hwnd, s, false);
      return 0;
    case WM_KEYDOWN:
      // Bit 30 of lParam says the key was already down, so auto-repeat does not start new presses.
      // The click itself waits for the key to come up.
      if (wParam == VK_SPACE && !(lParam & (1 << 30))) {
        s->spaceDown = true;
        SetPushed(hwnd, s, true);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && s->spaceDown) {
        s->spaceDown = false;
        SetPushed(hwnd, s, false);
        Click(hwnd);
      }
      return 0;
    case WM_CHAR:
      // A button's mnemonic key, as a dialog sends it.
      return 0;
    case BM_GETCHECK: return static_cast<LRESULT>(s->check);
    case BM_SETCHECK: {
      const DWORD type = ButtonType(hwnd);
      WPARAM v = wParam;
      // Two-state types cannot show the indeterminate mark, so they take that value as checked.
      if (!(type == BS_3STATE || type == BS_AUTO3STATE) && v == BST_INDETERMINATE) v = BST_CHECKED;
      if (s->check != v) {
        s->check = v;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    }
    case BM_GETSTATE:
      // Combines the check value with flag bits; a checked button that is held down gives 1 | 4 =
      // 5.
      return static_cast<LRESULT>(s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0));
    case BM_SETSTATE: SetPushed(hwnd, s, wParam != 0); return 0;
    case BM_SETSTYLE: {
      const DWORD st = Style(hwnd);
      // Replaces just the low 16 bits, which hold the button styles, and keeps the window styles
      // above them: 0x50010000 with a new style of 1 becomes 0x50010001.
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((st & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF)));
      if (lParam) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case BM_CLICK:
      // A disabled button ignores a simulated click, just as it gets no real ones.
      if (Enabled(hwnd)) Click(hwnd);
      return 0;
    case BM_SETIMAGE: return reinterpret_cast<LRESULT>(std::exchange(s->image, reinterpret_cast<HANDLE>(lParam)));
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(s->image);
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ================================================================ static

struct StaticState {
  HANDLE image = nullptr;  // icon or bitmap
  FontSlot font;
};

// Paints a static control by its type: the parent draws owner-drawn ones, rectangles, lines, icons
// and bitmaps return from the first switch, and text types go on to the second. The background is
// laid down before the switch, so an icon or bitmap type without an image still shows a clean
// surface.
void DrawStatic(HWND hwnd, HDC dc, StaticState* s) {
  const RECT c = Client(hwnd);
  const DWORD style = Style(hwnd);
  const DWORD type = style & SS_TYPEMASK;
  const bool enabled = Enabled(hwnd);
  if (type == SS_OWNERDRAW) {
    DRAWITEMSTRUCT d;
    d.CtlType = ODT_STATIC;
    d.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = enabled ? 0 : ODS_DISABLED;
    d.hwndItem = hwnd;
    d.hDC = dc;
    d.rcItem = c;
    SendMessageW(GetParent(hwnd), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    return;
  }
  const COLORREF fg = PaintBackground(hwnd, dc, WM_CTLCOLORSTATIC, c, GetSysColor(COLOR_BTNFACE),
                                      enabled ? theme::kText : theme::kTextDisabled);
  switch (type) {
    case SS_BLACKRECT: theme::Fill(dc, c, theme::kShadow); return;
    case SS_GRAYRECT: theme::Fill(dc, c, theme::kSeparator); return;
    case SS_WHITERECT: theme::Fill(dc, c, theme::kBorderStrong); return;
    case SS_BLACKFRAME: theme::Frame(dc, c, theme::kShadow); return;
    case SS_GRAYFRAME: theme::Frame(dc, c, theme::kSeparator); return;
    case SS_WHITEFRAME: theme::Frame(dc, c, theme::kBorderStrong); return;
    case SS_ETCHEDHORZ: theme::HLine(dc, c.left, c.right, c.top, theme::kSeparator); return;
    case SS_ETCHEDVERT: theme::VLine(dc, c.left, c.top, c.bottom, theme::kSeparator); return;
    case SS_ETCHEDFRAME: theme::Round(dc, c, 4, CLR_INVALID, theme::kSeparator); return;
    case SS_ICON: {
      if (!s->image) return;
      // The icon keeps its size (32 px) unless the control is smaller; centred with SS_CENTERIMAGE.
      const int size = std::min<int>({32, RectWidth(c), RectHeight(c)});
      int x = c.left;
      int y = c.top;
      if (style & SS_CENTERIMAGE) {
        x = c.left + (RectWidth(c) - size) / 2;
        y = c.top + (RectHeight(c) - size) / 2;
      }
      DrawIconEx(dc, x, y, static_cast<HICON>(s->image), size, size, 0, nullptr, DI_NORMAL);
      return;
    }
    case SS_BITMAP: {
      auto* b = static_cast<HBITMAP>(s->image);
      if (!b) return;
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, b);
      BITMAP bm;
      GetObjectW(b, sizeof(bm), &bm);
      int x = 0;
      int y = 0;
      if (style & SS_CENTERIMAGE) {
        // A bitmap larger than the control gives a negative offset, which shows its middle: 40
        // pixels in a width of 30 start at -5.
        x = (RectWidth(c) - bm.bmWidth) / 2;
        y = (RectHeight(c) - bm.bmHeight) / 2;
      }
      BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
      // The bitmap must be selected out before the memory DC is deleted; it belongs to whoever set
      // it and has to remain usable.
      SelectObject(mem, old);
      DeleteDC(mem);
      return;
    }
    default: break;
  }
  UINT fmt = 0;
  switch (type) {
    case SS_CENTER: fmt = DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: fmt = DT_RIGHT | DT_WORDBREAK; break;
    case SS_LEFTNOWORDWRAP:
    case SS_SIMPLE: fmt = DT_LEFT | DT_SINGLELINE; break;
    default: fmt = DT_LEFT | DT_WORDBREAK; break;
  }
  // Vertical centring works for single-line text only, so word wrapping is removed along with
  // adding it. The end ellipsis two lines below needs a single line for the same reason.
  if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
  if (style & SS_ENDELLIPSIS) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_END_ELLIPSIS;
  RECT tr = c;
  if (style & SS_SUNKEN) {
    theme::FieldFrame(dc, c, false, enabled);
    InflateRect(&tr, -4, -2);
  }
  theme::Text(dc, s->font.Get(), GetWindowString(hwnd), tr, fmt, enabled ? fg : theme::kTextDisabled);
}

// Same life cycle as ButtonProc: state from WM_NCCREATE to WM_NCDESTROY, default handling outside
// that span. Clicks and enable changes reach the parent only with SS_NOTIFY.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) Attach<StaticState>(hwnd);
  StaticState* s = StateOf<StaticState>(hwnd);
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY: Detach<StaticState>(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      DrawStatic(hwnd, dc, s);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_SETTEXT: {
      // The default handler stores the text, so it runs before the repaint is requested.
      const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, FALSE);
      if (Style(hwnd) & SS_NOTIFY) SendCommandNotify(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      if (Style(hwnd) & SS_NOTIFY) SendCommandNotify(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (Style(hwnd) & SS_NOTIFY) SendCommandNotify(hwnd, STN_DBLCLK);
      return 0;
    case STM_SETICON:
    case STM_SETIMAGE: {
      // The two messages carry the handle in different places: STM_SETICON in wParam, STM_SETIMAGE
      // in lParam. Both share one slot, and the previous handle is returned so the caller can free
      // it.
      HANDLE image = message == STM_SETICON ? reinterpret_cast<HANDLE>(wParam) : reinterpret_cast<HANDLE>(lParam);
      HANDLE old = std::exchange(s->image, image);
      InvalidateRect(hwnd, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(s->image);
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Registers the static control too, despite its name, since both window procedures are local to
// this file.
void RegisterButtonClasses() {
  RegisterControlClass(WC_BUTTONW, ButtonProc);
  RegisterControlClass(WC_STATICW, StaticProc);
}
