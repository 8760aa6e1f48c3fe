// The edit control: single and multi-line text with a caret, a selection, a length limit,
// alignment, read-only and number-only modes, the clipboard and one level of undo. Text is laid
// out by Pango (lines, wrapping, hit tests); multi-line text keeps "\r\n" line ends as stored.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/GdiInternal.h"

// After the layer's headers: glib defines TRUE and FALSE as macros.
#include <pango/pangocairo.h>

using namespace controls;

namespace {

// Implements a text edit control as a window procedure working on one EditState per window.
// Typing, deleting, pasting and EM_REPLACESEL end in ReplaceSelection, which edits the text and
// calls Changed to scroll, repaint and notify, while caret moves go through SetSelection.
// Positions are UTF-16 indexes; when lines, pixels or hit tests are needed, a short-lived Layout
// is built from the current text and maps them to Pango's byte offsets. The state has to be
// attached in WM_NCCREATE before other messages can use it. Notifications can run parent code that
// destroys the window, so IsWindow is checked before some of the later steps.
constexpr int kMarginX = 5;
constexpr int kMarginY = 3;
constexpr size_t kDefaultLimit = 0x7FFFFFFE;

// Anchor and caret count UTF-16 units and lie between 0 and the text size inclusive. The anchor
// may be after the caret, so ranges are read through SelMin and SelMax. Code that replaces the
// whole text must reset or clamp both, because Layout's byte map is indexed with them.
struct EditState {
  std::u16string text;
  size_t anchor = 0;  // where the selection started
  size_t caret = 0;   // the active end
  size_t limit = kDefaultLimit;
  int scrollX = 0;    // pixels (single line and unwrapped multi-line)
  int firstLine = 0;  // multi-line: the top visible line
  bool focused = false;
  bool modified = false;
  bool dragging = false;
  bool hasFormatRect = false;
  // Read only while hasFormatRect is set; it has no initial value here.
  RECT formatRect;
  // The whole text from before the last undoable edit, not a difference. Undo swaps it with the
  // live text, so these same fields also bring the edit back.
  std::u16string undoText;
  size_t undoCaret = 0;
  bool canUndo = false;
  FontSlot font;
};

bool Multi(HWND h) { return (Style(h) & ES_MULTILINE) != 0; }
// Wrapping needs the multi-line style and neither horizontal scrolling style. When it holds,
// Layout sets a wrap width and ScrollToCaret leaves scrollX alone.
bool Wraps(HWND h) { return Multi(h) && !(Style(h) & (ES_AUTOHSCROLL | WS_HSCROLL)); }
bool Bordered(HWND h) { return (Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE); }

// The area the text is laid out and clipped in, in client coordinates. A rectangle given by
// EM_SETRECT is returned untouched, without margins or centring; otherwise the client area is
// shrunk by margins that depend on the border.
RECT TextRect(HWND h, EditState* s) {
  if (s->hasFormatRect) return s->formatRect;
  RECT r = Client(h);
  const int mx = Bordered(h) ? kMarginX : 2;
  const int my = Bordered(h) ? kMarginY : 1;
  InflateRect(&r, -mx, -my);
  if (!Multi(h)) {
    // A single line sits in the middle of the control.
    const int lh = theme::LineHeight(s->font.Get());
    // With a 24 pixel high bordered client, the margins leave 18; a line height of 14 gives extra
    // = 4, so the text runs from 5 to 19. A control too low for one line keeps the plain margins.
    const int extra = RectHeight(r) - lh;
    if (extra > 0) {
      r.top += extra / 2;
      r.bottom = r.top + lh;
    }
  }
  return r;
}

// What is shown: the text, or bullets in its place for a password.
std::u16string Shown(HWND h, const EditState* s) {
  // One bullet per UTF-16 unit keeps the shown string as long as the real text, so caret,
  // selection and line positions taken from the layout are valid indexes into text as well.
  if (Style(h) & ES_PASSWORD) return std::u16string(s->text.size(), u'\u2022');
  return s->text;
}

// A Pango layout of the control's text, with the map between UTF-16 positions and its bytes.
struct Layout {
  // Set only when the constructor made its own drawing target. The destructor uses it to tell an
  // owned cr from one lent by Paint, which Paint destroys itself.
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoLayout* layout = nullptr;
  // For "é" followed by "x" this holds 0, 2, 3. The extra last entry is the end of the text, so a
  // caret standing after the last character can be looked up too.
  std::vector<int> byteOf;  // per UTF-16 position (size n + 1)

  // Takes a snapshot: a Layout built before an edit no longer matches the text after it, so build
  // a new one instead of keeping it. Pass drawOn to paint with it; leave it out for measuring.
  Layout(HWND h, EditState* s, cairo_t* drawOn = nullptr) {
    const std::u16string shown = Shown(h, s);
    std::string utf8;
    byteOf.reserve(shown.size() + 1);
    for (size_t i = 0; i < shown.size(); ++i) {
      byteOf.push_back(static_cast<int>(utf8.size()));
      char16_t c = shown[i];
      // Half a surrogate pair has no UTF-8 form of its own, so both units are converted in one
      // call. Two entries are still pushed, which keeps byteOf at one entry per UTF-16 unit.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < shown.size()) {
        utf8 += WideToUtf8(shown.substr(i, 2));
        byteOf.push_back(static_cast<int>(utf8.size()));  // the low half maps past the pair
        ++i;
        continue;
      }
      utf8 += WideToUtf8(std::u16string_view(&shown[i], 1));
    }
    byteOf.push_back(static_cast<int>(utf8.size()));
    if (drawOn) {
      cr = drawOn;
    } else {
      // Measuring needs a cairo context but draws nothing, so a single pixel is enough.
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
      cr = cairo_create(surface);
    }
    layout = CreateTextLayout(cr, s->font.Get(), utf8);
    if (Wraps(h)) {
      const RECT tr = TextRect(h, s);
      // Pango reads a negative width as "do not wrap", so a control squeezed to nothing still gets
      // a width of 1.
      pango_layout_set_width(layout, std::max(1, static_cast<int>(RectWidth(tr))) * PANGO_SCALE);
      // Breaks between words where possible and inside a word that is wider than the line.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
  }
  ~Layout() {
    g_object_unref(layout);
    if (surface) {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // The binary search relies on byteOf never decreasing. With entries 0, 2, 3, byte 2 gives
  // position 1.
  size_t IndexOfByte(int byte) const {
    auto it = std::lower_bound(byteOf.begin(), byteOf.end(), byte);
    return static_cast<size_t>(it - byteOf.begin());
  }
  int LineCount() const { return pango_layout_get_line_count(layout); }
  // The line holding a position, and its first position.
  int LineOf(size_t pos) const {
    int line = 0;
    int x = 0;
    // Positions past the end are treated as the end, which keeps the lookup inside byteOf.
    pango_layout_index_to_line_x(layout, byteOf[std::min(pos, byteOf.size() - 1)], FALSE, &line, &x);
    return line;
  }
  size_t LineStart(int line) const {
    // Out-of-range lines fall back to the first or last one. Pango reports at least one line even
    // for empty text, so the clamp has a valid range. The returned line belongs to the layout and
    // is not freed here.
    PangoLayoutLine* l = pango_layout_get_line_readonly(layout, std::clamp(line, 0, LineCount() - 1));
    return IndexOfByte(l->start_index);
  }
  size_t LineEnd(int line) const {  // before the line break
    PangoLayoutLine* l = pango_layout_get_line_readonly(layout, std::clamp(line, 0, LineCount() - 1));
    return IndexOfByte(l->start_index + l->length);
  }
  // The caret rectangle of a position in layout pixels.
  RECT CaretAt(size_t pos) const {
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout, byteOf[std::min(pos, byteOf.size() - 1)], &strong, nullptr);
    return RECT{PANGO_PIXELS(strong.x), PANGO_PIXELS(strong.y), PANGO_PIXELS(strong.x) + 1,
                PANGO_PIXELS(strong.y + strong.height)};
  }
  // Turns layout pixels into a caret position. Pango returns the character hit plus how many
  // characters to step to reach its trailing edge: a click on the right half of "b" in "abc" gives
  // index 1 and trailing 1, hence position 2. The result is not snapped; callers pass it through
  // Snap or SetSelection.
  size_t Hit(int x, int y) const {
    int index = 0;
    int trailing = 0;
    pango_layout_xy_to_index(layout, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing);
    size_t pos = IndexOfByte(index);
    const char* text = pango_layout_get_text(layout);
    while (trailing-- > 0) {
      const char* next = g_utf8_next_char(text + byteOf[std::min(pos, byteOf.size() - 1)]);
      pos = IndexOfByte(static_cast<int>(next - text));
    }
    return pos;
  }
  int Width() const {
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return w;
  }
};

// Callers divide by this height, so it must not be 0.
int LineHeightOf(HWND, EditState* s) { return std::max(1, theme::LineHeight(s->font.Get())); }

size_t SelMin(const EditState* s) { return std::min(s->anchor, s->caret); }
size_t SelMax(const EditState* s) { return std::max(s->anchor, s->caret); }

// Positions never fall between the halves of "\r\n" or of a surrogate pair.
size_t Snap(const EditState* s, size_t pos) {
  // Clamps first, so callers may pass positions beyond the end. One step back is enough, as both
  // kinds of unit that must stay whole are two code units long.
  pos = std::min(pos, s->text.size());
  if (pos > 0 && pos < s->text.size()) {
    const char16_t before = s->text[pos - 1];
    const char16_t at = s->text[pos];
    if ((before == u'\r' && at == u'\n') || (before >= 0xD800 && before <= 0xDBFF && at >= 0xDC00 && at <= 0xDFFF)) {
      --pos;
    }
  }
  return pos;
}

size_t NextPos(const EditState* s, size_t pos) {
  if (pos >= s->text.size()) return s->text.size();
  // If snapping pos + 1 leads back to pos, the next character takes two units. In "a\r\nb"
  // position 1 goes to 3, and PrevPos takes 3 back to 1.
  return Snap(s, pos + 1) == pos ? std::min(pos + 2, s->text.size()) : pos + 1;
}
size_t PrevPos(const EditState* s, size_t pos) {
  if (pos == 0) return 0;
  return Snap(s, pos - 1);
}

// Only blanks and line breaks separate words, so "foo.bar" counts as a single word for Ctrl+arrow,
// Ctrl+Delete and double-click.
bool IsWordChar(char16_t c) { return c != u' ' && c != u'\t' && c != u'\r' && c != u'\n'; }

// Skips blanks first, then the word before them: in "one two" position 7 goes to 4, and 4 goes to
// 0.
size_t WordLeft(const EditState* s, size_t pos) {
  while (pos > 0 && !IsWordChar(s->text[pos - 1])) --pos;
  while (pos > 0 && IsWordChar(s->text[pos - 1])) --pos;
  return pos;
}
// Skips the rest of the word and then the blanks, landing at the start of the next word: in "one
// two" position 0 goes to 4.
size_t WordRight(const EditState* s, size_t pos) {
  const size_t n = s->text.size();
  while (pos < n && IsWordChar(s->text[pos])) ++pos;
  while (pos < n && !IsWordChar(s->text[pos])) ++pos;
  return pos;
}

// Keeps the caret in view by scrolling.
void ScrollToCaret(HWND h, EditState* s) {
  const RECT tr = TextRect(h, s);
  Layout l(h, s);
  const RECT c = l.CaretAt(s->caret);
  if (!Wraps(h)) {
    const int w = RectWidth(tr);
    // A single line jumps a quarter width further, so typing at the edge does not scroll on every
    // key. With w = 100, caret x = 130 and no scroll yet, scrollX becomes 130 - 100 + 1 + 25 = 56;
    // multi-line text stops at 31, with the caret in the last pixel column.
    if (c.left - s->scrollX > w - 1) s->scrollX = c.left - w + 1 + (Multi(h) ? 0 : w / 4);
    if (c.left < s->scrollX) s->scrollX = std::max(0, c.left - (Multi(h) ? 0 : w / 4));
    // Text that fits shows whole.
    if (l.Width() < w) s->scrollX = 0;
    // Takes back scrolling past the end of the text: if it is 150 wide in the example above, 56 is
    // cut to 51. The extra pixel leaves room for a caret after the last character.
    s->scrollX = std::max(0, std::min(s->scrollX, std::max(0, l.Width() - w + 1)));
  }
  if (Multi(h)) {
    const int lh = LineHeightOf(h, s);
    const int visible = std::max(1, static_cast<int>(RectHeight(tr)) / lh);
    const int line = l.LineOf(s->caret);
    if (line < s->firstLine) s->firstLine = line;
    if (line >= s->firstLine + visible) s->firstLine = line - visible + 1;
    s->firstLine = std::clamp(s->firstLine, 0, std::max(0, l.LineCount() - 1));
  }
}

// Common end of each edit. The text, anchor and caret must already be final, because scrolling
// lays the text out again. EN_UPDATE goes out before the repaint is requested and EN_CHANGE after
// it; the parent may destroy the window while handling the first, hence the IsWindow test. Callers
// should not touch s after this returns.
void Changed(HWND h, EditState* s, bool notify = true) {
  s->modified = true;
  ScrollToCaret(h, s);
  if (notify) SendCommandNotify(h, EN_UPDATE);
  InvalidateRect(h, nullptr, FALSE);
  if (notify && IsWindow(h)) SendCommandNotify(h, EN_CHANGE);
}

// The route for caret and selection moves that leave the text alone. Both ends are clamped and
// snapped here, so callers may pass raw positions. An unchanged selection returns early, with no
// scrolling and no repaint.
void SetSelection(HWND h, EditState* s, size_t anchor, size_t caret) {
  anchor = Snap(s, anchor);
  caret = Snap(s, caret);
  if (anchor == s->anchor && caret == s->caret) return;
  s->anchor = anchor;
  s->caret = caret;
  ScrollToCaret(h, s);
  InvalidateRect(h, nullptr, FALSE);
}

// Replaces the selection with text (after the character rules and the limit); false when
// nothing could be inserted and nothing was removed.
bool ReplaceSelection(HWND h, EditState* s, std::u16string insert, bool canUndo, bool notify = true) {
  const DWORD style = Style(h);
  // The line break rules run before the limit is applied, because adding "\r" makes the text
  // longer and has to count towards it.
  if (!Multi(h)) {
    // A single line keeps only what comes before the first line break.
    const size_t brk = insert.find_first_of(u"\r\n");
    if (brk != std::u16string::npos) insert.resize(brk);
  } else {
    // Bare line feeds become "\r\n".
    std::u16string fixed;
    for (size_t i = 0; i < insert.size(); ++i) {
      // "a\nb" becomes "a\r\nb", while an existing "\r\n" is left as it is.
      if (insert[i] == u'\n' && (i == 0 || insert[i - 1] != u'\r')) fixed += u'\r';
      fixed += insert[i];
    }
    insert.swap(fixed);
  }
  for (char16_t& c : insert) {
    // Only the ASCII letters change case; accented and other letters pass through.
    if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  const size_t a = SelMin(s);
  const size_t b = SelMax(s);
  // The selected text is about to go, so it does not count against the limit: with limit 10, 8
  // units of text and 3 selected, room is 10 - 5 = 5. The inner min keeps the unsigned subtraction
  // from wrapping when the text is already longer than a limit set later.
  const size_t room = s->limit - std::min(s->limit, s->text.size() - (b - a));
  bool truncated = false;
  if (insert.size() > room) {
    insert.resize(room);
    // The cut may fall between "\r" and "\n"; a lone "\r" is not left behind.
    if (!insert.empty() && insert.back() == u'\r') insert.pop_back();
    truncated = true;
  }
  // Returning here keeps a no-op, such as Ctrl+X with nothing selected, from setting the modified
  // flag or overwriting the undo text.
  if (insert.empty() && a == b) {
    if (truncated && notify) SendCommandNotify(h, EN_MAXTEXT);
    return false;
  }
  if (canUndo) {
    // Must be saved before the text is replaced. Each undoable edit overwrites the previous
    // snapshot, so after typing "abc" one undo removes only the "c".
    s->undoText = s->text;
    s->undoCaret = s->caret;
    s->canUndo = true;
  }
  s->text.replace(a, b - a, insert);
  s->anchor = s->caret = a + insert.size();
  Changed(h, s, notify);
  // Changed has sent notifications by now, so the window is tested again and s is no longer used.
  if (truncated && notify && IsWindow(h)) SendCommandNotify(h, EN_MAXTEXT);
  return true;
}

void Copy(HWND h, EditState* s) {
  // Password text never reaches the clipboard from here, and an empty selection leaves the
  // clipboard's content as it was.
  if ((Style(h) & ES_PASSWORD) || SelMin(s) == SelMax(s)) return;
  SetClipboardText(h, s->text.substr(SelMin(s), SelMax(s) - SelMin(s)));
}

bool ReadOnly(HWND h) { return (Style(h) & ES_READONLY) != 0; }

void Paste(HWND h, EditState* s) {
  if (ReadOnly(h)) {
    MessageBeep(0);
    return;
  }
  std::u16string t = GetClipboardText();
  // One character that is not a digit rejects the whole paste: "12a" inserts nothing and keeps the
  // selection.
  if (Style(h) & ES_NUMBER) {
    for (char16_t c : t) {
      if (c < u'0' || c > u'9') {
        MessageBeep(0);
        return;
      }
    }
  }
  ReplaceSelection(h, s, t, true);
}

void Undo(HWND h, EditState* s) {
  if (!s->canUndo || ReadOnly(h)) return;
  // Text and caret are exchanged with the saved ones, so a second undo restores the edit. After
  // typing "c" behind "ab", undo gives "ab" with the caret at 2 and saves "abc" with 3; the next
  // undo swaps them back.
  std::swap(s->text, s->undoText);
  const size_t caret = std::min(s->undoCaret, s->text.size());
  s->undoCaret = s->caret;
  s->anchor = s->caret = caret;
  Changed(h, s);
}

void MoveCaret(HWND h, EditState* s, size_t pos, bool extend) {
  // Extending keeps the anchor and moves only the active end; otherwise both ends meet at pos.
  SetSelection(h, s, extend ? s->anchor : pos, pos);
}

void KeyDown(HWND h, EditState* s, WPARAM vk) {
  const bool shift = KeyHeld(VK_SHIFT);
  const bool ctrl = KeyHeld(VK_CONTROL);
  // Ctrl combinations not listed fall through, so Ctrl with the arrows, Home, End and Delete
  // reaches the switch below.
  if (ctrl) {
    switch (vk) {
      case 'C': Copy(h, s); return;
      case 'X':
        if (ReadOnly(h)) return;
        Copy(h, s);
        ReplaceSelection(h, s, u"", true);
        return;
      case 'V': Paste(h, s); return;
      case 'A': SetSelection(h, s, 0, s->text.size()); return;
      case 'Z': Undo(h, s); return;
      case VK_INSERT: Copy(h, s); return;
      default: break;
    }
  }
  if (shift && vk == VK_INSERT) {
    Paste(h, s);
    return;
  }
  if (shift && vk == VK_DELETE) {
    Copy(h, s);
    if (!ReadOnly(h)) ReplaceSelection(h, s, u"", true);
    return;
  }
  switch (vk) {
    case VK_LEFT:
      // Without Shift, an existing selection collapses to its left edge and the caret does not
      // step any further. VK_RIGHT does the same with the right edge.
      if (!shift && SelMin(s) != SelMax(s)) {
        MoveCaret(h, s, SelMin(s), false);
      } else {
        MoveCaret(h, s, ctrl ? WordLeft(s, s->caret) : PrevPos(s, s->caret), shift);
      }
      return;
    case VK_RIGHT:
      if (!shift && SelMin(s) != SelMax(s)) {
        MoveCaret(h, s, SelMax(s), false);
      } else {
        MoveCaret(h, s, ctrl ? WordRight(s, s->caret) : NextPos(s, s->caret), shift);
      }
      return;
    case VK_HOME:
    case VK_END: {
      if (ctrl || !Multi(h)) {
        MoveCaret(h, s, vk == VK_HOME ? 0 : s->text.size(), shift);
        return;
      }
      Layout l(h, s);
      const int line = l.LineOf(s->caret);
      // At a soft wrap, LineEnd equals the start of the next line, where the caret would be drawn
      // one line lower. For "hello world" wrapped after the space both are 6, so End goes to 5. At
      // a real line break the two differ and no step back is made.
      size_t pos = vk == VK_HOME ? l.LineStart(line) : l.LineEnd(line);
      // A wrapped line ends before its trailing space.
      if (vk == VK_END && pos > l.LineStart(line) && line + 1 < l.LineCount() && pos == l.LineStart(line + 1)) --pos;
      MoveCaret(h, s, pos, shift);
      return;
    }
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      if (!Multi(h)) {
        if (vk == VK_UP || vk == VK_PRIOR) MoveCaret(h, s, 0, shift);
        else MoveCaret(h, s, s->text.size(), shift);
        return;
      }
      Layout l(h, s);
      const RECT c = l.CaretAt(s->caret);
      const int lh = LineHeightOf(h, s);
      const int page = std::max(1, static_cast<int>(RectHeight(TextRect(h, s))) / lh);
      const int step = vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : vk == VK_PRIOR ? -page : page;
      const int line = std::clamp(l.LineOf(s->caret) + step, 0, l.LineCount() - 1);
      if (vk == VK_PRIOR || vk == VK_NEXT) s->firstLine = std::max(0, s->firstLine + step);
      // Moves by pixels: it keeps the caret's x and hits the middle of the target line, so the
      // column follows what is seen and not the character count.
      MoveCaret(h, s, l.Hit(c.left, line * lh + lh / 2), shift);
      return;
    }
    case VK_DELETE: {
      if (ReadOnly(h)) return;
      if (SelMin(s) == SelMax(s)) {
        if (s->caret >= s->text.size()) return;
        // With nothing selected, the anchor is moved over the next character or word, and
        // ReplaceSelection then deletes that range. NextPos takes a "\r\n" or a surrogate pair as
        // one. Backspace in Char does the same to the left.
        s->anchor = ctrl ? WordRight(s, s->caret) : NextPos(s, s->caret);
      }
      ReplaceSelection(h, s, u"", true);
      return;
    }
    default: return;
  }
}

void Char(HWND h, EditState* s, char16_t c) {
  // 8 is the backspace character. Deletion to the left is handled here and not in KeyDown, so one
  // key press does not delete twice.
  if (c == 8) {
    if (ReadOnly(h)) return;
    if (SelMin(s) == SelMax(s)) {
      if (s->caret == 0) return;
      s->anchor = KeyHeld(VK_CONTROL) ? WordLeft(s, s->caret) : PrevPos(s, s->caret);
    }
    ReplaceSelection(h, s, u"", true);
    return;
  }
  if (c == u'\r' || c == u'\n') {
    if (!Multi(h) || ReadOnly(h)) return;
    ReplaceSelection(h, s, u"\r\n", true);
    return;
  }
  if (c == u'\t' && !Multi(h)) return;
  if (c < 0x20 && c != u'\t') return;  // other control characters (Ctrl+letter) are keys
  if (ReadOnly(h)) {
    MessageBeep(0);
    return;
  }
  if ((Style(h) & ES_NUMBER) && (c < u'0' || c > u'9')) {
    MessageBeep(0);
    return;
  }
  // ReplaceSelection returns false for a typed character when the limit leaves no room and nothing
  // was selected, so the user hears a beep.
  if (!ReplaceSelection(h, s, std::u16string(1, c), true)) MessageBeep(0);
}

void Paint(HWND h, EditState* s, HDC dc) {
  const RECT c = Client(h);
  const bool enabled = Enabled(h);
  const bool ro = ReadOnly(h);
  bool transparent = false;
  HBRUSH brush = theme::ParentColours(h, dc, (ro || !enabled) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                      enabled ? theme::kText : theme::kTextDisabled, &transparent);
  // The text colour in dc is used only if a brush came back with it; a disabled control keeps the
  // theme's disabled colour either way.
  COLORREF textColour = enabled ? (brush ? GetTextColor(dc) : theme::kText) : theme::kTextDisabled;
  // EditProc itself answers WM_ERASEBKGND with 0, so the parent's background is painted unless a
  // subclass handles the message and returns non-zero.
  if (transparent) {
    // A window that subclasses the edit may draw its own background (a skin); otherwise the
    // parent's background shows through.
    if (!SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) theme::PaintParentBackground(h, dc);
    if (Bordered(h)) theme::Round(dc, c, theme::kRadius, CLR_INVALID, s->focused ? theme::kFocus : theme::kBorder);
  } else if (brush) {
    FillRect(dc, &c, brush);
    if (Bordered(h)) theme::Round(dc, c, theme::kRadius, CLR_INVALID, s->focused ? theme::kFocus : theme::kBorder);
  } else if (Bordered(h)) {
    theme::FieldFrame(dc, c, s->focused, enabled && !ro, ro ? theme::kFieldDisabled : theme::kField);
  } else {
    theme::Fill(dc, c, ro ? GetSysColor(COLOR_BTNFACE) : theme::kField);
  }
  const RECT tr = TextRect(h, s);
  cairo_t* cr = dc->CreateCairo();
  // Scrolled text extends beyond the text rectangle, so it is clipped to keep it off the border
  // and margins.
  cairo_rectangle(cr, tr.left, tr.top, RectWidth(tr), RectHeight(tr));
  cairo_clip(cr);
  Layout l(h, s, cr);
  const int lh = LineHeightOf(h, s);
  double ox = tr.left - s->scrollX;
  const double oy = tr.top - (Multi(h) ? s->firstLine * lh : 0);
  const DWORD style = Style(h);
  // Unwrapped text is aligned by shifting its origin, and only while it is narrower than the
  // rectangle; wider text follows scrollX. With a rectangle from 5 to 105 and text 40 wide,
  // centring starts at 35 and right alignment at 64, which leaves the last pixel column for the
  // caret. Centring wins if both styles are set.
  if (!Wraps(h) || !Multi(h)) {
    const int w = l.Width();
    if ((style & ES_CENTER) && w < RectWidth(tr)) ox = tr.left + (RectWidth(tr) - w) / 2;
    if ((style & ES_RIGHT) && !(style & ES_CENTER) && w < RectWidth(tr)) ox = tr.right - w - 1;
  } else if (style & (ES_CENTER | ES_RIGHT)) {
    pango_layout_set_alignment(l.layout, (style & ES_CENTER) ? PANGO_ALIGN_CENTER : PANGO_ALIGN_RIGHT);
  }
  auto colour = [&](COLORREF col) {
    cairo_set_source_rgb(cr, GetRValue(col) / 255.0, GetGValue(col) / 255.0, GetBValue(col) / 255.0);
  };
  // The selection's rectangles.
  const bool showSel = SelMin(s) != SelMax(s) && (s->focused || (style & ES_NOHIDESEL));
  // Collects the selection's rectangles once, since they are needed twice: filled behind the text
  // and later as the clip for the white text.
  cairo_region_t* selRegion = cairo_region_create();
  if (showSel) {
    const int a = l.byteOf[SelMin(s)];
    const int b = l.byteOf[SelMax(s)];
    for (int i = 0; i < l.LineCount(); ++i) {
      PangoLayoutLine* line = pango_layout_get_line_readonly(l.layout, i);
      // A line that ends exactly where the selection starts is kept, because its line break may be
      // selected.
      if (line->start_index + line->length < a) continue;
      if (line->start_index > b) break;
      int* ranges = nullptr;
      int n = 0;
      // Clamping to the line's own bytes matters: for indexes outside the line, Pango stretches
      // the range to the edge of the layout. Mixed text direction can give several ranges for one
      // line.
      pango_layout_line_get_x_ranges(line, std::max(a, line->start_index), std::min(b, line->start_index + line->length),
                                     &ranges, &n);
      PangoRectangle logical;
      pango_layout_line_get_pixel_extents(line, nullptr, &logical);
      for (int k = 0; k < n; ++k) {
        const int x0 = PANGO_PIXELS(ranges[2 * k]);
        int x1 = PANGO_PIXELS(ranges[2 * k + 1]);
        // A selected line break shows as a little block.
        if (b > line->start_index + line->length && x1 - x0 < 4) x1 = x0 + 4;
        const cairo_rectangle_int_t rr{static_cast<int>(ox) + x0, static_cast<int>(oy) + i * lh, x1 - x0, lh};
        cairo_region_union_rectangle(selRegion, &rr);
      }
      // Pango allocates a new array on each call, and the caller has to free it.
      g_free(ranges);
    }
    colour(s->focused ? theme::kSelection : theme::kSelectionInactive);
    for (int i = 0; i < cairo_region_num_rectangles(selRegion); ++i) {
      cairo_rectangle_int_t rr;
      cairo_region_get_rectangle(selRegion, i, &rr);
      cairo_rectangle(cr, rr.x, rr.y, rr.width, rr.height);
    }
    cairo_fill(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  // The text is drawn in full in its normal colour, then drawn again in white inside the
  // selection's clip. This colours glyphs that straddle the selection's edge correctly on both
  // sides.
  colour(textColour);
  cairo_move_to(cr, ox, oy);
  pango_cairo_show_layout(cr, l.layout);
  if (showSel && !cairo_region_is_empty(selRegion)) {
    cairo_save(cr);
    for (int i = 0; i < cairo_region_num_rectangles(selRegion); ++i) {
      cairo_rectangle_int_t rr;
      cairo_region_get_rectangle(selRegion, i, &rr);
      cairo_rectangle(cr, rr.x, rr.y, rr.width, rr.height);
    }
    cairo_clip(cr);
    colour(RGB(255, 255, 255));
    cairo_move_to(cr, ox, oy);
    pango_cairo_show_layout(cr, l.layout);
    cairo_restore(cr);
  }
  cairo_region_destroy(selRegion);
  // The caret is part of the painted picture, so each caret move or focus change has to invalidate
  // the window to show.
  if (s->focused) {
    const RECT k = l.CaretAt(s->caret);
    colour(theme::kText);
    cairo_rectangle(cr, std::floor(ox + k.left), oy + k.top, 1, RectHeight(k));
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_mark_dirty(dc->Surface());
}

size_t PosFromPoint(HWND h, EditState* s, POINT p) {
  const RECT tr = TextRect(h, s);
  Layout l(h, s);
  const int lh = LineHeightOf(h, s);
  int ox = tr.left - s->scrollX;
  const DWORD style = Style(h);
  // Unwrapped text gets the same origin as in Paint. Change both together, or clicks land beside
  // the characters that are drawn.
  if (!Wraps(h)) {
    const int w = l.Width();
    if ((style & ES_CENTER) && w < RectWidth(tr)) ox = tr.left + (RectWidth(tr) - w) / 2;
    if ((style & ES_RIGHT) && !(style & ES_CENTER) && w < RectWidth(tr)) ox = tr.right - w - 1;
  }
  const int oy = tr.top - (Multi(h) ? s->firstLine * lh : 0);
  // A single line ignores the mouse's height, so a click or drag above or below the text still
  // selects by x. Multi-line text treats points above its start as the first line.
  const int y = Multi(h) ? std::max(0, static_cast<int>(p.y - oy)) : lh / 2;
  return Snap(s, l.Hit(p.x - ox, y));
}

// Start position of a line, where a negative number means the caret's line. Returns -1 past the
// last line.
int LineIndex(HWND h, EditState* s, int line) {
  Layout l(h, s);
  if (line < 0) line = l.LineOf(s->caret);
  if (line >= l.LineCount()) return -1;
  return static_cast<int>(l.LineStart(line));
}

LRESULT EditProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The state is created with the window. Messages that arrive earlier find none and go to
    // DefWindowProcW below.
    EditState* s = Attach<EditState>(h);
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    if (cs && cs->lpszName) s->text = cs->lpszName;
    // Single-line text is cut at its first line break, the same rule that ReplaceSelection and
    // WM_SETTEXT apply.
    if (!Multi(h)) {
      const size_t brk = s->text.find_first_of(u"\r\n");
      if (brk != std::u16string::npos) s->text.resize(brk);
    }
    return DefWindowProcW(h, message, wParam, lParam);
  }
  EditState* s = StateOf<EditState>(h);
  if (!s) return DefWindowProcW(h, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY: Detach<EditState>(h); return 0;
    case WM_ERASEBKGND: return 0;  // the background is drawn with the text (Paint)
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Paint(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: ScrollToCaret(h, s); InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      const auto* m = reinterpret_cast<const MSG*>(lParam);
      // Enter is claimed from the dialog only with ES_WANTRETURN; otherwise the dialog may use it
      // for its default button.
      if (Multi(h) && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN && (Style(h) & ES_WANTRETURN)) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_SETTEXT: {
      s->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      if (!Multi(h)) {
        const size_t brk = s->text.find_first_of(u"\r\n");
        if (brk != std::u16string::npos) s->text.resize(brk);
      }
      // Overlong text is cut without an EN_MAXTEXT.
      if (s->text.size() > s->limit) s->text.resize(s->limit);
      // The old positions could lie beyond the new text, so they are cleared before anything lays
      // it out. The undo text belongs to the old content and is dropped as well.
      s->anchor = s->caret = 0;
      s->scrollX = 0;
      s->firstLine = 0;
      s->modified = false;
      s->canUndo = false;
      DefWindowProcW(h, message, wParam, lParam);
      // As Windows documents for WM_SETTEXT, a multi-line control does not report the change.
      if (!Multi(h)) SendCommandNotify(h, EN_UPDATE);
      InvalidateRect(h, nullptr, FALSE);
      if (!Multi(h) && IsWindow(h)) SendCommandNotify(h, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      const int size = static_cast<int>(wParam);
      if (!buffer || size <= 0) return 0;
      // The size includes the terminator: for "hello" and a size of 4, three characters and a null
      // are written and 3 is returned.
      const int count = std::min(static_cast<int>(s->text.size()), size - 1);
      std::copy_n(s->text.begin(), count, buffer);
      buffer[count] = 0;
      return count;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(s->text.size());
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(h, nullptr, FALSE);
      SendCommandNotify(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      s->dragging = false;
      InvalidateRect(h, nullptr, FALSE);
      SendCommandNotify(h, EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN: KeyDown(h, s, wParam); return 0;
    case WM_CHAR: Char(h, s, static_cast<char16_t>(wParam)); return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      // Taking the focus notifies the parent, which may have destroyed the window and its state.
      if (!IsWindow(h)) return 0;
      const size_t pos = PosFromPoint(h, s, PointOf(lParam));
      MoveCaret(h, s, pos, KeyHeld(VK_SHIFT));
      // Capture keeps mouse moves coming when the pointer leaves the control, so the selection can
      // go on growing outside it.
      s->dragging = true;
      SetCapture(h);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      // Grows from the clicked position in both directions over word characters. A click just
      // behind a word still selects it; between two blanks the selection stays empty.
      const size_t pos = PosFromPoint(h, s, PointOf(lParam));
      size_t a = pos;
      size_t b = pos;
      while (a > 0 && IsWordChar(s->text[a - 1])) --a;
      while (b < s->text.size() && IsWordChar(s->text[b])) ++b;
      SetSelection(h, s, a, b);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging && GetCapture() == h) MoveCaret(h, s, PosFromPoint(h, s, PointOf(lParam)), true);
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      return 0;
    // Losing the capture to another window ends the drag, even though no button-up arrives here.
    case WM_CAPTURECHANGED: s->dragging = false; return 0;
    case WM_MOUSEWHEEL:
      if (Multi(h)) {
        // A notch of +120 gives -3, which moves the view three lines up.
        const int lines = -GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3;
        SendMessageW(h, EM_LINESCROLL, 0, lines);
        return 0;
      }
      return DefWindowProcW(h, message, wParam, lParam);
    case WM_CUT:
      Copy(h, s);
      if (!ReadOnly(h)) ReplaceSelection(h, s, u"", true);
      return 0;
    case WM_COPY: Copy(h, s); return 0;
    case WM_PASTE: Paste(h, s); return 0;
    case WM_CLEAR:
      if (!ReadOnly(h)) ReplaceSelection(h, s, u"", true);
      return 0;
    case WM_UNDO:
    case EM_UNDO: {
      const bool could = s->canUndo;
      Undo(h, s);
      return could ? TRUE : FALSE;
    }
    case EM_CANUNDO: return s->canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER: s->canUndo = false; return 0;
    case EM_GETSEL: {
      const auto a = static_cast<DWORD>(SelMin(s));
      const auto b = static_cast<DWORD>(SelMax(s));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min<DWORD>(a, 0xFFFF)), static_cast<WORD>(std::min<DWORD>(b, 0xFFFF))));
    }
    case EM_SETSEL: {
      // Going through int32_t makes -1 negative whether the caller passed it as a 32-bit or a
      // 64-bit value. So 0 and -1 select the whole text, and a negative start drops the selection
      // at the caret.
      const auto start = static_cast<intptr_t>(static_cast<int32_t>(wParam));
      const auto end = static_cast<intptr_t>(static_cast<int32_t>(lParam));
      const size_t n = s->text.size();
      if (start < 0) {
        SetSelection(h, s, s->caret, s->caret);  // no selection
        return 0;
      }
      const size_t a = std::min<size_t>(static_cast<size_t>(start), n);
      const size_t b = end < 0 ? n : std::min<size_t>(static_cast<size_t>(end), n);
      SetSelection(h, s, a, b);
      return 0;
    }
    case EM_REPLACESEL:
      ReplaceSelection(h, s, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"", wParam != 0);
      return 0;
    case EM_LIMITTEXT:
      // 0 restores the default limit. Existing text is not shortened; the limit acts on later
      // insertions and WM_SETTEXT.
      s->limit = wParam == 0 ? kDefaultLimit : static_cast<size_t>(wParam);
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(std::min<size_t>(s->limit, 0x7FFFFFFE));
    case EM_SETREADONLY: {
      const DWORD st = Style(h);
      // The window style is the only record of this mode: ReadOnly looks it up on each call, so no
      // copy in EditState has to be kept in step.
      SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(wParam ? st | ES_READONLY : st & ~ES_READONLY));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case EM_GETMODIFY: return s->modified ? TRUE : FALSE;
    case EM_SETMODIFY: s->modified = wParam != 0; return 0;
    case EM_GETLINECOUNT: {
      if (!Multi(h)) return 1;
      Layout l(h, s);
      return l.LineCount();
    }
    case EM_LINEINDEX: return Multi(h) ? LineIndex(h, s, static_cast<int>(static_cast<int32_t>(wParam))) : 0;
    case EM_LINEFROMCHAR: {
      if (!Multi(h)) return 0;
      Layout l(h, s);
      const auto pos = static_cast<intptr_t>(static_cast<int32_t>(wParam));
      return l.LineOf(pos < 0 ? s->caret : std::min<size_t>(static_cast<size_t>(pos), s->text.size()));
    }
    case EM_LINELENGTH: {
      Layout l(h, s);
      const auto pos = static_cast<intptr_t>(static_cast<int32_t>(wParam));
      const int line = l.LineOf(pos < 0 ? s->caret : std::min<size_t>(static_cast<size_t>(pos), s->text.size()));
      size_t end = l.LineEnd(line);
      while (end > l.LineStart(line) && (s->text[end - 1] == u'\r' || s->text[end - 1] == u'\n')) --end;
      return static_cast<LRESULT>(end - l.LineStart(line));
    }
    case EM_GETLINE: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer) return 0;
      // Must be read before the copy below, which overwrites it with text.
      const WORD size = *reinterpret_cast<WORD*>(buffer);  // the first word holds the buffer size
      Layout l(h, s);
      const int line = Multi(h) ? static_cast<int>(wParam) : 0;
      if (line < 0 || line >= l.LineCount()) return 0;
      size_t a = l.LineStart(line);
      size_t b = l.LineEnd(line);
      while (b > a && (s->text[b - 1] == u'\r' || s->text[b - 1] == u'\n')) --b;
      const size_t n = std::min<size_t>(b - a, size);
      std::copy_n(s->text.begin() + static_cast<ptrdiff_t>(a), n, buffer);
      return static_cast<LRESULT>(n);  // not terminated, as the platform does it
    }
    case EM_GETFIRSTVISIBLELINE: return Multi(h) ? s->firstLine : 0;
    case EM_LINESCROLL: {
      if (!Multi(h)) return FALSE;
      Layout l(h, s);
      const int before = s->firstLine;
      // Stops with the last line at the top, so the view can go further down than ScrollToCaret
      // would take it.
      s->firstLine = std::clamp(s->firstLine + static_cast<int>(lParam), 0, std::max(0, l.LineCount() - 1));
      // Horizontal steps are counted in widths of "x" in the current font; wrapped text has
      // nothing to scroll sideways.
      if (!Wraps(h)) s->scrollX = std::max(0, s->scrollX + static_cast<int>(wParam) * theme::TextSize(nullptr, s->font.Get(), u"x").cx);
      if (before != s->firstLine) SendCommandNotify(h, EN_VSCROLL);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case EM_SCROLL: {
      if (!Multi(h)) return 0;
      // At least one line, so paging still moves in a control lower than a line.
      const int page = std::max(1, static_cast<int>(RectHeight(TextRect(h, s))) / LineHeightOf(h, s));
      int lines = 0;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: lines = -1; break;
        case SB_LINEDOWN: lines = 1; break;
        case SB_PAGEUP: lines = -page; break;
        case SB_PAGEDOWN: lines = page; break;
        default: return 0;
      }
      const int before = s->firstLine;
      SendMessageW(h, EM_LINESCROLL, 0, lines);
      return MAKELONG(static_cast<WORD>(static_cast<int16_t>(s->firstLine - before)), TRUE);
    }
    case EM_SCROLLCARET: ScrollToCaret(h, s); InvalidateRect(h, nullptr, FALSE); return TRUE;
    case EM_GETRECT:
      if (lParam) *reinterpret_cast<RECT*>(lParam) = TextRect(h, s);
      return 0;
    case EM_SETRECT:
      if (lParam) {
        s->formatRect = *reinterpret_cast<const RECT*>(lParam);
        s->hasFormatRect = true;
      } else {
        // A null pointer goes back to the rectangle that TextRect derives from the client area.
        s->hasFormatRect = false;
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_POSFROMCHAR: {
      const size_t pos = std::min<size_t>(wParam, s->text.size());
      const RECT tr = TextRect(h, s);
      Layout l(h, s);
      const RECT k = l.CaretAt(pos);
      const int lh = LineHeightOf(h, s);
      const int x = tr.left - s->scrollX + k.left;
      const int y = tr.top - (Multi(h) ? s->firstLine * lh : 0) + k.top;
      return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)), static_cast<WORD>(static_cast<int16_t>(y)));
    }
    case EM_CHARFROMPOS: {
      const size_t pos = PosFromPoint(h, s, PointOf(lParam));
      Layout l(h, s);
      return MAKELONG(static_cast<WORD>(pos), static_cast<WORD>(Multi(h) ? l.LineOf(pos) : 0));
    }
    default: return DefWindowProcW(h, message, wParam, lParam);
  }
}

}  // namespace

// CS_DBLCLKS is required: without it Windows sends no WM_LBUTTONDBLCLK, and double-click word
// selection would stop working.
void RegisterEditClass() { RegisterControlClass(WC_EDITW, EditProc, CS_DBLCLKS, IDC_IBEAM); }
