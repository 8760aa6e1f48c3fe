// The rich-text subset: parser, layout through Pango, drawing, and the display control.
#include "platform/window/RichText.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window/CommonControls.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/GdiInternal.h"

// After the layer's headers: glib defines TRUE and FALSE as macros.
#include <pango/pangocairo.h>

using namespace controls;

namespace {

// Windows-1252 from 0x80 to 0x9F (the rest is Latin-1).
constexpr char16_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};
// Only 0x80 to 0x9F go through the table: 0x93 becomes entry 19, U+201C, while 0xE9 passes through
// unchanged. The parameter is unsigned because a signed char would turn high bytes into negative
// indexes, so callers cast first.
char16_t FromCp1252(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : static_cast<char16_t>(b); }

// The formatting in force inside one RTF group. The parser keeps a stack of these, one per open
// group, so a change made inside braces ends with them.
struct RtfState {
  bool bold = false;
  bool italic = false;
  int halfPoints = 24;
  bool skip = false;  // inside a destination whose text is not shown
  int uc = 1;         // fallback characters after \uN
};

// Extends the last run while the formatting stays the same and starts a new one only on a
// difference, so "{\b a}{\b b}" gives one bold run. Text in a skipped destination is dropped here,
// which spares the callers the test.
void Append(std::vector<RichRun>* out, const RtfState& s, char16_t c) {
  if (s.skip) return;
  if (out->empty() || out->back().bold != s.bold || out->back().italic != s.italic || out->back().halfPoints != s.halfPoints) {
    RichRun r;
    r.bold = s.bold;
    r.italic = s.italic;
    r.halfPoints = s.halfPoints;
    out->push_back(r);
  }
  out->back().text.push_back(c);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works on a local list and moves it to *out only on success, so a failed parse leaves the
// caller's runs untouched. error may be null.
bool ParseRichText(const std::string& rtf, std::vector<RichRun>* out, std::string* error) {
  std::vector<RichRun> runs;
  // Input shorter than five bytes, even empty, also compares unequal and takes the plain path.
  if (rtf.compare(0, 5, "{\\rtf") != 0) {
    RtfState plain;
    for (unsigned char c : rtf) {
      // Dropping CR turns a CR LF pair into the single newline that the runs use.
      if (c == '\r') continue;
      Append(&runs, plain, FromCp1252(c));
    }
    *out = std::move(runs);
    return true;
  }
  // The bottom entry belongs to no group. The document's own brace makes the size 2, so a return
  // to size 1 means the document has ended.
  std::vector<RtfState> stack{RtfState{}};
  size_t i = 0;
  int pendingSkip = 0;  // fallback characters still to skip after \uN
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " at byte " + std::to_string(i);
    return false;
  };
  while (i < rtf.size()) {
    const char c = rtf[i];
    if (c == '{') {
      stack.push_back(stack.back());
      ++i;
      // A "{\*" group is a destination this reader does not know: skipped whole.
      if (rtf.compare(i, 2, "\\*") == 0) stack.back().skip = true;
      continue;
    }
    if (c == '}') {
      if (stack.size() <= 1) return fail("unbalanced }");
      stack.pop_back();
      ++i;
      if (stack.size() == 1) {
        // The document's group ended: only white space may follow.
        if (rtf.find_first_not_of(" \t\r\n", i) != std::string::npos) return fail("text after the document");
        break;
      }
      continue;
    }
    // Raw line breaks only format the RTF source. Visible breaks come from \par and \line, and a
    // raw break does not use up a fallback character.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // This reference points into the stack's storage. It stays valid because pushes and pops
    // happen only in the brace branches above, which end the iteration.
    RtfState& s = stack.back();
    if (c != '\\') {
      if (pendingSkip > 0) {
        --pendingSkip;
      } else {
        Append(&runs, s, FromCp1252(static_cast<unsigned char>(c)));
      }
      ++i;
      continue;
    }
    // A control symbol or word.
    ++i;
    if (i >= rtf.size()) return fail("a lone backslash");
    const char n = rtf[i];
    if (n == '\\' || n == '{' || n == '}') {
      if (pendingSkip > 0) --pendingSkip;
      else Append(&runs, s, static_cast<char16_t>(n));
      ++i;
      continue;
    }
    if (n == '\'') {
      // An escape cut off by the end of the input yields -1 and fails instead of reading past the
      // end. For \'e9 the digits are 14 and 9, giving byte 233.
      const int hi = i + 1 < rtf.size() ? HexDigit(rtf[i + 1]) : -1;
      const int lo = i + 2 < rtf.size() ? HexDigit(rtf[i + 2]) : -1;
      if (hi < 0 || lo < 0) return fail("a bad \\' escape");
      i += 3;
      // The whole \'hh escape counts as one fallback character, not four.
      if (pendingSkip > 0) --pendingSkip;
      else Append(&runs, s, FromCp1252(static_cast<unsigned char>(hi * 16 + lo)));
      continue;
    }
    if (n == '~') {
      Append(&runs, s, u'\u00A0');
      ++i;
      continue;
    }
    if (n == '-' || n == '_' || n == '*') {
      ++i;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(n))) {
      ++i;  // other control symbols carry nothing shown
      continue;
    }
    size_t start = i;
    while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i]))) ++i;
    const std::string word = rtf.substr(start, i - start);
    bool hasValue = false;
    long value = 0;
    bool negative = false;
    if (i < rtf.size() && rtf[i] == '-') {
      negative = true;
      ++i;
    }
    // The cap is applied at every digit, so the next step reaches at most 10000009 and a long run
    // of digits cannot overflow even a 32-bit long.
    while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i]))) {
      hasValue = true;
      value = std::min<long>(value * 10 + (rtf[i] - '0'), 1000000);
      ++i;
    }
    if (negative) value = -value;
    // Only one space is taken; a second one is text and is shown.
    if (i < rtf.size() && rtf[i] == ' ') ++i;  // the delimiter belongs to the word
    // The flag sits in the current group's state, so nested groups inherit it and the closing
    // brace of this group ends it.
    if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" || word == "pict") {
      s.skip = true;
    } else if (word == "b") {
      // A bare \b switches bold on, \b0 switches it off, and any other number also means on. \i
      // works the same way.
      s.bold = !hasValue || value != 0;
    } else if (word == "i") {
      s.italic = !hasValue || value != 0;
    } else if (word == "fs") {
      // The value is in half points, so the cap of 400 is 200 points. A missing, zero or negative
      // value keeps the current size.
      if (hasValue && value > 0) s.halfPoints = static_cast<int>(std::min<long>(value, 400));
    } else if (word == "plain") {
      s.bold = s.italic = false;
      s.halfPoints = 24;
    } else if (word == "par" || word == "line") {
      Append(&runs, s, u'\n');
    } else if (word == "tab") {
      Append(&runs, s, u'\t');
    } else if (word == "uc") {
      if (hasValue) s.uc = static_cast<int>(std::clamp<long>(value, 0, 10));
    } else if (word == "u") {
      if (hasValue) {
        Append(&runs, s, static_cast<char16_t>(value < 0 ? value + 65536 : value));
        pendingSkip = s.uc;
      }
    }
    // Others (\rtf1, \ansi, \ansicpg1252, \deff0, \pard, \f0, \lang, ...) change nothing shown.
  }
  // The input ran out before the document's closing brace, so a truncated file is rejected rather
  // than shown in part.
  if (stack.size() > 1) return fail("unclosed group");
  // A trailing paragraph mark adds no empty line.
  if (!runs.empty() && !runs.back().text.empty() && runs.back().text.back() == u'\n') runs.back().text.pop_back();
  *out = std::move(runs);
  return true;
}

// Lengths taken from this text count UTF-16 units, with each paragraph or line break as one "\n".
std::u16string RichPlainText(const std::vector<RichRun>& runs) {
  std::u16string out;
  for (const RichRun& r : runs) out += r.text;
  return out;
}

namespace {

// A Pango layout of the runs at a width on the cairo context.
PangoLayout* MakeRichLayout(cairo_t* cr, const std::vector<RichRun>& runs, int width, HFONT font) {
  // Pango attribute ranges are byte offsets into the UTF-8 text, so each run's range is read from
  // the string's size before and after appending it; a lone "é" spans 0 to 2. The caller owns the
  // returned layout and must unref it.
  std::string utf8;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const RichRun& r : runs) {
    const auto start = static_cast<guint>(utf8.size());
    utf8 += WideToUtf8(r.text);
    const auto end = static_cast<guint>(utf8.size());
    // Half points to points to pixels at 96 dpi, then to Pango units: 24 is 12 points, 16 pixels,
    // 16384 units. The absolute size keeps Pango from applying its own resolution on top.
    PangoAttribute* size = pango_attr_size_new_absolute(static_cast<int>(r.halfPoints / 2.0 * 96.0 / 72.0 * PANGO_SCALE));
    size->start_index = start;
    size->end_index = end;
    // The list takes ownership of the attribute, so it must not be freed here.
    pango_attr_list_insert(attrs, size);
    if (r.bold) {
      PangoAttribute* a = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(attrs, a);
    }
    if (r.italic) {
      PangoAttribute* a = pango_attr_style_new(PANGO_STYLE_ITALIC);
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(attrs, a);
    }
  }
  PangoLayout* layout = CreateTextLayout(cr, font, utf8);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  // Pango reads a width of -1 as no wrapping, so a collapsed rectangle is raised to one pixel.
  pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
  // Breaks between words where possible and inside a word only when it is wider than the line.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  return layout;
}

}  // namespace

// The 1x1 surface exists only to supply a cairo context for the layout; nothing is drawn on it.
// The result is the logical size, so the width can be smaller than the one asked for.
SIZE MeasureRichText(const std::vector<RichRun>& runs, int width, HFONT font, int* lines) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* layout = MakeRichLayout(cr, runs, width, font);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  if (lines) *lines = pango_layout_get_line_count(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return SIZE{w, h};
}

void DrawRichText(HDC dc, const std::vector<RichRun>& runs, const RECT& r, HFONT font, COLORREF colour, int skipPixels) {
  if (!dc || !dc->Surface()) return;
  cairo_t* cr = dc->CreateCairo();
  // The clip hides the rows scrolled above r as well as text running past its bottom.
  cairo_rectangle(cr, r.left, r.top, RectWidth(r), RectHeight(r));
  cairo_clip(cr);
  PangoLayout* layout = MakeRichLayout(cr, runs, RectWidth(r), font);
  cairo_set_source_rgb(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0);
  // With r.top at 10 and 32 pixels skipped, the layout starts at -22, which puts its row 32 at the
  // top of r.
  cairo_move_to(cr, r.left, r.top - skipPixels);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(dc->Surface());
}

// ================================================================ the display control

namespace {

// State of one control, from WM_NCCREATE to WM_NCDESTROY. firstLine counts wrapped lines, not
// paragraphs or pixels, and CLR_DEFAULT colours are resolved when painting.
struct RichState {
  std::vector<RichRun> runs;
  COLORREF background = CLR_DEFAULT;
  COLORREF text = CLR_DEFAULT;
  DWORD eventMask = 0;
  int firstLine = 0;
  bool hasRect = false;
  RECT rect;
  FontSlot font;
};

// A rectangle from EM_SETRECT wins and does not follow later size changes. Otherwise the client
// area is inset, so 200 by 100 leaves 196 by 98 for text.
RECT FormatRect(HWND h, RichState* s) {
  if (s->hasRect) return s->rect;
  RECT r = Client(h);
  InflateRect(&r, -2, -1);
  return r;
}

// The pixel offset of a line's top.
int LineTop(HWND h, RichState* s, int line, int* count) {
  // Uses the same runs, width and font as WM_PAINT, so the offsets match the drawn lines. count
  // receives the total whatever line is asked for.
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surf);
  PangoLayout* layout = MakeRichLayout(cr, s->runs, RectWidth(FormatRect(h, s)), s->font.Get());
  const int n = pango_layout_get_line_count(layout);
  if (count) *count = n;
  int top = 0;
  if (line > 0 && n > 0) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    // Stops at the last line, so an index left too large after rewrapping gives that line's top.
    for (int i = 0; i < std::min(line, n - 1); ++i) pango_layout_iter_next_line(it);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    top = PANGO_PIXELS(logical.y);
    pango_layout_iter_free(it);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  return top;
}

void RequestResize(HWND h, RichState* s) {
  if (!(s->eventMask & ENM_REQUESTRESIZE)) return;
  const RECT fr = FormatRect(h, s);
  const SIZE need = MeasureRichText(s->runs, RectWidth(fr), s->font.Get());
  REQRESIZE rr;
  const RECT c = Client(h);
  // Adds back the height that the formatting rectangle leaves out: 48 pixels of text in a
  // 100-pixel client with a 98-pixel rectangle asks for 50. The control only reports this and does
  // not resize itself.
  rr.rc = RECT{c.left, c.top, c.right, c.top + need.cy + (RectHeight(c) - RectHeight(fr))};
  SendNotify(h, &rr.nmhdr, EN_REQUESTRESIZE);
}

// Replaces the content, scrolls back to the top, repaints and then reports the height needed.
// Bytes without the RTF prefix are accepted as plain text by the parser.
void SetContent(HWND h, RichState* s, const std::string& bytes) {
  std::vector<RichRun> runs;
  if (!ParseRichText(bytes, &runs, nullptr)) {
    // Malformed RTF keeps what was shown before.
    return;
  }
  s->runs = std::move(runs);
  s->firstLine = 0;
  InvalidateRect(h, nullptr, FALSE);
  RequestResize(h, s);
}

LRESULT RichProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    RichState* s = Attach<RichState>(h);
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
    // The creation text becomes one run with default formatting and is not parsed as RTF.
    if (cs && cs->lpszName && *cs->lpszName) {
      RichRun r;
      r.text = cs->lpszName;
      s->runs.push_back(r);
    }
    return DefWindowProcW(h, m, w, l);
  }
  RichState* s = StateOf<RichState>(h);
  // Messages that arrive before the state is attached or after it is detached get default
  // handling.
  if (!s) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_NCDESTROY: Detach<RichState>(h); return 0;
    // Claims the background is erased, since WM_PAINT covers the whole client area itself; erasing
    // first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      const RECT c = Client(h);
      if (ExStyle(h) & WS_EX_TRANSPARENT) {
        theme::PaintParentBackground(h, dc);
      } else {
        theme::Fill(dc, c, s->background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s->background);
      }
      if ((Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE)) theme::Frame(dc, c, theme::kBorder);
      // The line is turned into pixels at each paint because its offset changes when a new width
      // or font rewraps the text.
      const int skip = s->firstLine > 0 ? LineTop(h, s, s->firstLine, nullptr) : 0;
      DrawRichText(dc, s->runs, FormatRect(h, s), s->font.Get(), s->text == CLR_DEFAULT ? theme::kText : s->text, skip);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      if (l) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    // Asks the dialog for the arrow keys, which scroll the text in WM_KEYDOWN; Tab still moves the
    // focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETTEXT: {
      const std::u16string text = l ? reinterpret_cast<LPCWSTR>(l) : u"";
      DefWindowProcW(h, m, w, l);
      if (text.compare(0, 5, u"{\\rtf") == 0) {
        std::string bytes;
        for (char16_t c : text) bytes.push_back(c < 0x100 ? static_cast<char>(c) : '?');
        SetContent(h, s, bytes);
      } else {
        s->runs.clear();
        RichRun r;
        r.text = text;
        s->runs.push_back(r);
        s->firstLine = 0;
        InvalidateRect(h, nullptr, FALSE);
        RequestResize(h, s);
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      const std::u16string t = RichPlainText(s->runs);
      auto* buffer = reinterpret_cast<LPWSTR>(l);
      const int size = static_cast<int>(w);
      if (!buffer || size <= 0) return 0;
      // One place is kept for the terminator: a size of 5 copies at most 4 units, and the returned
      // count leaves the terminator out.
      const int count = std::min(static_cast<int>(t.size()), size - 1);
      std::copy_n(t.begin(), count, buffer);
      buffer[count] = 0;
      return count;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(RichPlainText(s->runs).size());
    case EM_STREAMIN: {
      auto* es = reinterpret_cast<EDITSTREAM*>(l);
      if (!es || !es->pfnCallback) return 0;
      // The whole stream is read, chunk after chunk, until the callback gives nothing more.
      std::string bytes;
      BYTE chunk[4096];
      es->dwError = 0;
      for (;;) {
        LONG got = 0;
        // A nonzero result stops the reading and is handed back in dwError, but the bytes already
        // collected are still shown.
        const DWORD err = es->pfnCallback(es->dwCookie, chunk, sizeof(chunk), &got);
        if (err) {
          es->dwError = err;
          break;
        }
        if (got <= 0) break;
        // The count comes from the callback, so it is limited to the chunk to keep the append
        // inside the buffer.
        bytes.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(std::min<LONG>(got, sizeof(chunk))));
        if (bytes.size() > (64u << 20)) break;  // a runaway stream stops at 64 MB
      }
      // Without SF_RTF the bytes are not parsed, so text beginning with "{\rtf" is shown
      // literally.
      if (!(w & SF_RTF)) {
        RichRun plain;
        for (unsigned char c : bytes) {
          if (c != '\r') plain.text.push_back(FromCp1252(c));
        }
        s->runs.assign(1, plain);
        s->firstLine = 0;
        InvalidateRect(h, nullptr, FALSE);
        RequestResize(h, s);
      } else {
        SetContent(h, s, bytes);
      }
      return static_cast<LRESULT>(bytes.size());
    }
    case EM_SETBKGNDCOLOR: {
      const COLORREF old = s->background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s->background;
      // A nonzero w returns to the system window colour and ignores l. The result is the previous
      // colour, already resolved from CLR_DEFAULT.
      s->background = w ? CLR_DEFAULT : static_cast<COLORREF>(l);
      InvalidateRect(h, nullptr, FALSE);
      return static_cast<LRESULT>(old);
    }
    case EM_SETTEXTCOLOR_LAYER:
      s->text = static_cast<COLORREF>(l);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_SETEVENTMASK: return static_cast<LRESULT>(std::exchange(s->eventMask, static_cast<DWORD>(l)));
    case EM_GETEVENTMASK: return static_cast<LRESULT>(s->eventMask);
    case EM_REQUESTRESIZE: RequestResize(h, s); return 0;
    case EM_SETRECT:
      // A null rectangle goes back to the inset client area.
      if (l) {
        s->rect = *reinterpret_cast<const RECT*>(l);
        s->hasRect = true;
      } else {
        s->hasRect = false;
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_GETRECT:
      if (l) *reinterpret_cast<RECT*>(l) = FormatRect(h, s);
      return 0;
    case EM_GETLINECOUNT: {
      int n = 0;
      LineTop(h, s, 0, &n);
      return std::max(1, n);
    }
    case EM_GETFIRSTVISIBLELINE: return s->firstLine;
    case EM_LINESCROLL: {
      int n = 0;
      LineTop(h, s, 0, &n);
      // l is a signed number of lines. With 10 lines and firstLine at 8, scrolling by 3 stops at
      // 9, so the last line stays visible.
      s->firstLine = std::clamp(s->firstLine + static_cast<int>(l), 0, std::max(0, n - 1));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case WM_MOUSEWHEEL:
      // One notch away from the user, 120, gives -3 lines. The integer division comes first, so a
      // delta below 120 scrolls nothing.
      SendMessageW(h, EM_LINESCROLL, 0, -GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3);
      return 0;
    case WM_KEYDOWN:
      if (w == VK_DOWN) SendMessageW(h, EM_LINESCROLL, 0, 1);
      if (w == VK_UP) SendMessageW(h, EM_LINESCROLL, 0, -1);
      return 0;
    case EM_SETREADONLY: return TRUE;  // the display is always read-only
    default: return DefWindowProcW(h, m, w, l);
  }
}

}  // namespace

// Both class names share one procedure and behave alike. Call this before creating a control of
// either class.
void RegisterRichTextClass() {
  RegisterControlClass(RICHEDIT_CLASSW, RichProc);
  RegisterControlClass(MSFTEDIT_CLASSW, RichProc);
}
