// User-interface thread.
#include "controls/RestrictedEdit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PlatformText.h"

namespace {
// Filters typed characters in edit controls, runs an in-place label editor, and turns MIDI notes
// into names and back. Typed characters reach WindowProc as WM_CHAR and pass FilterChar, which
// asks IsCharAllowed; the in-place editor adds the keys that end it, and reports and closes when
// it loses the focus. The note edit keeps the name in its window but translates WM_SETTEXT and
// WM_GETTEXT, so code that reads its text sees a number and the integer clamp helper works on it.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Indexed by note % 12. Only sharps are listed, so a typed Db3 becomes 61 and is shown again as
// C#3.
const char16_t* const kPitchNames[12] = {u"C", u"C#", u"D", u"D#", u"E", u"F", u"F#", u"G", u"G#", u"A", u"A#", u"B"};

// Leading blanks and a sign allowed; stops at the first non-digit; no digits: 0.
long ReadInteger(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // The limit is tested before each digit, so v ends at 999999999 at the most and fits a 32-bit
  // long; further digits are ignored.
  long v = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && v < 100000000) v = v * 10 + (text[i++] - u'0');
  return negative ? -v : v;
}

}  // namespace

CRestrictedEdit::~CRestrictedEdit() {
  if (m_hWnd) DestroyWindow();
}

BOOL CRestrictedEdit::CreateEdit(DWORD style, const RECT& r, CWnd* parent, UINT id) {
  return CreateEx(0, WC_EDITW, u"", style | WS_CHILD, r, parent, id);
}

// Each setter clears the other set, so at most one is in force and the last call wins. An empty
// set here still leaves the four control characters, while an empty set in SetInvalidChars allows
// everything.
void CRestrictedEdit::SetValidChars(const std::u16string& chars) {
  inclusion_ = chars + u"\t\r\n\b";
  exclusion_.clear();
}

void CRestrictedEdit::SetInvalidChars(const std::u16string& chars) {
  exclusion_ = chars;
  inclusion_.clear();
}

bool CRestrictedEdit::IsCharAllowed(char16_t c) const {
  if (!exclusion_.empty()) return exclusion_.find(c) == std::u16string::npos;
  if (!inclusion_.empty()) return inclusion_.find(c) != std::u16string::npos;
  return true;
}

LRESULT CRestrictedEdit::FilterChar(WPARAM wParam, LPARAM lParam) {
  // Ctrl combinations such as Ctrl+C arrive as control codes that a valid set need not hold, so
  // they pass untested.
  if (GetKeyState(VK_CONTROL) < 0 || IsCharAllowed(static_cast<char16_t>(wParam)))
    return DefWindowProc(WM_CHAR, wParam, lParam);
  MessageBeep(0);  // the standard beep
  return 0;
}

LRESULT CRestrictedEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) return FilterChar(wParam, lParam);
  return CWnd::WindowProc(message, wParam, lParam);
}

// ---- in-place editor ----

CInPlaceEdit::CInPlaceEdit(int item, int subItem, const std::u16string& initial)
    : item_(item), subItem_(subItem), initial_(initial) {}

BOOL CInPlaceEdit::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    const WPARAM k = msg->wParam;
    // These keys go straight to the edit, and TRUE ends their handling, so a dialog cannot take
    // them first. TranslateMessage produces the WM_CHAR on which WindowProc ends the edit.
    if (k == VK_TAB || k == VK_RETURN || k == VK_ESCAPE || k == VK_DELETE || GetKeyState(VK_CONTROL) < 0) {
      ::TranslateMessage(msg);
      ::DispatchMessageW(msg);
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CInPlaceEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CRestrictedEdit::WindowProc(message, wParam, lParam);
      if (const HWND parent = ::GetParent(m_hWnd)) SetFont(reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)));
      SetWindowText(initial_.c_str());
      SetFocus();
      SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
      SendMessage(EM_SCROLLCARET);
      return r;
    }
    case WM_CHAR:
      if (wParam == VK_ESCAPE) cancelled_ = true;
      // Giving up the focus runs WM_KILLFOCUS inside this call, which destroys the window and
      // deletes this object. cancelled_ must therefore be set before it, and no member may be
      // touched after it.
      if (wParam == VK_ESCAPE || wParam == VK_TAB || wParam == VK_RETURN) {
        ::SetFocus(::GetParent(m_hWnd));
        return 0;
      }
      return FilterChar(wParam, lParam);
    case WM_KILLFOCUS: {
      const LRESULT r = CRestrictedEdit::WindowProc(message, wParam, lParam);
      // Must be read before DestroyWindow. The notification points into this string, so a receiver
      // that keeps the text has to copy it.
      std::u16string text = GetWindowText();
      const HWND parent = ::GetParent(m_hWnd);
      const HWND receiver = ::GetParent(parent) ? ::GetParent(parent) : parent;
      KitLvDispInfo info;
      info.hdr.hwndFrom = parent;
      info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
      info.hdr.code = kLvnEndLabelEditW;
      info.item.mask = kLvifText;
      info.item.iItem = item_;
      info.item.iSubItem = subItem_;
      info.item.pszText = cancelled_ ? nullptr : text.data();
      info.item.cchTextMax = static_cast<int>(text.size());
      ::SendMessageW(receiver, WM_NOTIFY, static_cast<WPARAM>(::GetDlgCtrlID(parent)), reinterpret_cast<LPARAM>(&info));
      // Leads to PostNcDestroy and its delete; after this only the local r is used.
      DestroyWindow();
      return r;
    }
    default:
      return CRestrictedEdit::WindowProc(message, wParam, lParam);
  }
}

// ---- note names ----

std::u16string NoteNumberToName(int note, int octaveOffset) {
  if (note < 0 || note > 127) return {};
  // 60 with offset -1: 60 % 12 = 0 gives C, and 60 / 12 - 1 - 1 = 3 gives the octave, so C3. Note
  // 0 is C-2 and 127 is G8.
  return kPitchNames[note % 12] + Ascii(std::to_string(note / 12 + octaveOffset - 1));
}

int NoteNameToNumber(int octaveOffset, const std::u16string& text) {
  if (text.empty()) return -1;
  static const int kPitch[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  char16_t c = text[0];
  if (c >= u'a' && c <= u'g') c = static_cast<char16_t>(c - 32);
  if (c < u'A' || c > u'G') return -1;
  const int pitch = kPitch[c - u'A'];
  size_t i = 1;
  int accidental = 0;
  if (i < text.size() && text[i] == u'#') {
    accidental = 1;
    ++i;
  } else if (i < text.size() && text[i] == u'b') {
    accidental = -1;
    ++i;
  }
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  int octave = 0;
  if (i < text.size() && text[i] >= u'0' && text[i] <= u'9') octave = text[i] - u'0';
  if (negative) octave = -octave;
  // Inverse of NoteNumberToName for the same offset: C3 with -1 gives 0 + 0 + 12 + (3 + 1) * 12 =
  // 60. An accidental may cross the octave: Cb3 gives 59, which is B2.
  return pitch + accidental + 12 + (octave - octaveOffset) * 12;
}

CMidiNoteEdit::CMidiNoteEdit() { SetValidChars(u"-ABCDEFGabcdefg#0123456789"); }

LRESULT CMidiNoteEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      if (!text || !*text) return CRestrictedEdit::WindowProc(message, wParam, lParam);
      const std::u16string name = NoteNumberToName(static_cast<int>(ReadInteger(text)), -1);
      return CRestrictedEdit::WindowProc(message, wParam, reinterpret_cast<LPARAM>(name.c_str()));
    }
    case WM_GETTEXT: {
      const int size = static_cast<int>(wParam);
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (size <= 0 || !buffer) return 0;
      WCHAR name[64] = {};
      DefWindowProc(WM_GETTEXT, 64, reinterpret_cast<LPARAM>(name));
      const std::u16string number = Ascii(std::to_string(NoteNameToNumber(-1, name)));
      const int n = std::min(size - 1, static_cast<int>(number.size()));
      std::copy_n(number.begin(), n, buffer);
      buffer[n] = 0;
      return std::min(size, static_cast<int>(number.size()));
    }
    case WM_GETTEXTLENGTH:
      return 4;
    default:
      return CRestrictedEdit::WindowProc(message, wParam, lParam);
  }
}

BOOL CMidiNoteEdit::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND && HIWORD(wParam) == EN_KILLFOCUS) {
    // Reading goes through WM_GETTEXT and writing through WM_SETTEXT, so leaving the field
    // rewrites c3 as C3; a name that cannot be read gives -1, is clamped to 0 and shows as C-2.
    const int note = ClampEditInteger(m_hWnd, 0, 127);
    const std::u16string text = Ascii(std::to_string(note));
    SetWindowText(text.c_str());
  }
  return CRestrictedEdit::OnChildNotify(message, wParam, lParam, result);
}

int ClampEditInteger(HWND window, int minimum, int maximum) {
  const long v = ReadInteger(GetWindowString(window));
  // Text in range is left as typed, so 12abc returns 12 and stays; 200 against 0..127 is replaced
  // by 127.
  if (v < minimum || v > maximum) {
    const int bound = v < minimum ? minimum : maximum;
    const std::u16string text = Ascii(std::to_string(bound));
    SetWindowTextW(window, text.c_str());
    return bound;
  }
  return static_cast<int>(v);
}

double ClampEditDouble(HWND window, double lower, double upper, int precision) {
  const std::string text = calder::platform::WideToUtf8(GetWindowString(window));
  double v = std::strtod(text.c_str(), nullptr);
  v = std::clamp(v, lower, upper);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%0.*f", precision, v);
  const std::u16string written = Ascii(buffer);
  SetWindowTextW(window, written.c_str());
  // Reads the rounded text so that result and display agree: 1.256 with two decimals returns 1.26.
  return std::strtod(buffer, nullptr);
}

bool EditAcceptsSpace(HWND window) {
  WCHAR name[64] = {};
  GetClassNameW(window, name, 64);
  std::u16string cls(name);
  for (char16_t& c : cls)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  if (cls != u"EDIT") return false;
  // The character set decides only for a CRestrictedEdit; a plain edit takes blanks.
  if (auto* edit = dynamic_cast<CRestrictedEdit*>(CWnd::FromHandlePermanent(window))) return edit->IsCharAllowed(u' ');
  return true;
}
