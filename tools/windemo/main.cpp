// windemo: a gallery of the window layer's standard controls in one dialog, for screenshots of
// the layer and for end-to-end input tests.
//
//   windemo --headless out.png           render without a display and write the gallery as PNG
//   windemo [--display :1] [--ready-file F] [--exit-after MS] [--embed] [--result-file R]
//                                         show it through X11; once painted, write the X window
//                                         id to F; quit after MS milliseconds or on close. With
//                                         --embed the gallery lives at (10, 10) inside a plain X
//                                         window of another connection, as a plug-in editor lives
//                                         in its host's window; F then names that host window.
//                                         When the gallery ends (Enter, Esc, close) R gets a line
//                                         per control value: "name=<edit text>", "combo=<index>",
//                                         "loop=<check>", "end=<command id>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/User.h"
#include "platform/window/WindowBackend.h"

// Xlib last: its macros (None, True, ...) clash with ordinary names.
#include <X11/Xlib.h>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 480;

enum Id {
  kPlay = IDOK,
  kStop = IDCANCEL,
  kDisabled = 100,
  kLoop,
  kReverse,
  kSync,
  kMono,
  kPoly,
  kLegato,
  kName,
  kVoices,
  kVoicesSpin,
  kPassword,
  kNotes,
  kList,
  kChecks,
  kWave,
  kRoom,
  kTabs,
  kHeader,
  kLevel,
  kProgress,
  kSegments,
  kScroll,
  kInfo,
  kWarn,
  kError,
  kTitle,
};

HFONT TitleFont() {
  static HFONT font = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
  return font;
}

HWND Add(HWND parent, const char16_t* cls, const char16_t* text, DWORD style, int x, int y, int w, int h, int id,
         DWORD ex = 0) {
  HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return c;
}

std::u16string gResultFile;

void WriteResult(HWND dlg, int command) {
  if (gResultFile.empty()) return;
  FILE* f = std::fopen(Utf16ToUtf8(gResultFile).c_str(), "w");
  if (!f) return;
  std::fprintf(f, "name=%s\n", Utf16ToUtf8(GetWindowString(GetDlgItem(dlg, kName))).c_str());
  std::fprintf(f, "combo=%d\n", static_cast<int>(SendDlgItemMessageW(dlg, kWave, CB_GETCURSEL, 0, 0)));
  std::fprintf(f, "loop=%u\n", IsDlgButtonChecked(dlg, kLoop));
  std::fprintf(f, "end=%d\n", command);
  std::fclose(f);
}

INT_PTR GalleryProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        WriteResult(dlg, LOWORD(wParam));
        DestroyWindow(dlg);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: return FALSE;
  }
}

void BuildButtons(HWND d) {
  Add(d, WC_BUTTONW, u"Playback", BS_GROUPBOX, 16, 48, 220, 176, -1);
  Add(d, WC_BUTTONW, u"&Play", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 30, 74, 60, 26, kPlay);
  Add(d, WC_BUTTONW, u"&Stop", BS_PUSHBUTTON | WS_TABSTOP, 98, 74, 60, 26, kStop);
  HWND off = Add(d, WC_BUTTONW, u"Record", BS_PUSHBUTTON | WS_TABSTOP, 166, 74, 58, 26, kDisabled);
  EnableWindow(off, FALSE);
  HWND loop = Add(d, WC_BUTTONW, u"&Loop", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 30, 112, 90, 20, kLoop);
  SendMessageW(loop, BM_SETCHECK, BST_CHECKED, 0);
  Add(d, WC_BUTTONW, u"&Reverse", BS_AUTOCHECKBOX | WS_TABSTOP, 30, 136, 90, 20, kReverse);
  HWND sync = Add(d, WC_BUTTONW, u"S&ync", BS_AUTO3STATE | WS_TABSTOP, 30, 160, 90, 20, kSync);
  SendMessageW(sync, BM_SETCHECK, BST_INDETERMINATE, 0);
  HWND quiet = Add(d, WC_BUTTONW, u"Quiet", BS_AUTOCHECKBOX | WS_TABSTOP, 30, 184, 90, 20, -1);
  EnableWindow(quiet, FALSE);
  Add(d, WC_BUTTONW, u"&Mono", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 134, 112, 90, 20, kMono);
  HWND poly = Add(d, WC_BUTTONW, u"P&oly", BS_AUTORADIOBUTTON, 134, 136, 90, 20, kPoly);
  SendMessageW(poly, BM_SETCHECK, BST_CHECKED, 0);
  Add(d, WC_BUTTONW, u"Le&gato", BS_AUTORADIOBUTTON, 134, 160, 90, 20, kLegato);
}

void BuildText(HWND d) {
  Add(d, WC_BUTTONW, u"Preset", BS_GROUPBOX, 16, 236, 220, 228, -1);
  Add(d, WC_STATICW, u"&Name:", SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 30, 262, 50, 24, -1);
  Add(d, WC_EDITW, u"Warm Pad", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 84, 262, 140, 24, kName);
  Add(d, WC_STATICW, u"&Voices:", SS_LEFT | SS_CENTERIMAGE, 30, 294, 50, 24, -1);
  HWND voices = Add(d, WC_EDITW, u"", WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_RIGHT, 84, 294, 80, 24, kVoices);
  HWND spin = Add(d, UPDOWN_CLASSW, u"", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 16, 24, kVoicesSpin);
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(voices), 0);
  SendMessageW(spin, UDM_SETRANGE32, 1, 256);
  SendMessageW(spin, UDM_SETPOS32, 0, 16);
  Add(d, WC_STATICW, u"&Key:", SS_LEFT | SS_CENTERIMAGE, 30, 326, 50, 24, -1);
  Add(d, WC_EDITW, u"secret", WS_BORDER | WS_TABSTOP | ES_PASSWORD, 84, 326, 140, 24, kPassword);
  Add(d, WC_EDITW, u"Soft attack, long release.\r\nLayered with a detuned saw an octave up; the filter opens with velocity.",
      WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 30, 360, 194, 92, kNotes);
}

void BuildLists(HWND d) {
  Add(d, WC_BUTTONW, u"Library", BS_GROUPBOX, 252, 48, 220, 416, -1);
  HWND list = Add(d, WC_LISTBOXW, u"", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 266, 74, 192, 124, kList);
  for (const char16_t* t : {u"Analog Brass", u"Bright Piano", u"Choir Ahh", u"Deep Bass", u"Electric Organ", u"Flute Solo",
                            u"Glass Bells", u"Harp Gliss"}) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  }
  SendMessageW(list, LB_SETCURSEL, 2, 0);
  HWND checks = Add(d, WC_CHECKLISTBOXW, u"", LBS_NOTIFY | WS_BORDER | WS_TABSTOP, 266, 210, 192, 100, kChecks);
  const char16_t* fx[] = {u"Reverb", u"Chorus", u"Delay", u"Distortion"};
  for (int i = 0; i < 4; ++i) {
    SendMessageW(checks, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fx[i]));
    SendMessageW(checks, LB_SETCHECK, static_cast<WPARAM>(i), i < 2 ? BST_CHECKED : BST_UNCHECKED);
  }
  Add(d, WC_STATICW, u"&Wave:", SS_LEFT | SS_CENTERIMAGE, 266, 324, 50, 24, -1);
  HWND wave = Add(d, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_TABSTOP, 316, 324, 142, 160, kWave);
  for (const char16_t* t : {u"Sine", u"Triangle", u"Saw", u"Square", u"Noise"}) SendMessageW(wave, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageW(wave, CB_SETCURSEL, 2, 0);
  Add(d, WC_STATICW, u"R&oom:", SS_LEFT | SS_CENTERIMAGE, 266, 358, 50, 24, -1);
  HWND room = Add(d, WC_COMBOBOXW, u"", CBS_DROPDOWN | WS_TABSTOP, 316, 358, 142, 160, kRoom);
  for (const char16_t* t : {u"Hall", u"Plate", u"Room", u"Spring"}) SendMessageW(room, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageW(room, CB_SETCURSEL, 0, 0);
  Add(d, WC_STATICW, u"", SS_ETCHEDHORZ, 266, 396, 192, 1, -1);
  Add(d, WC_STATICW, u"Type to search; arrows move, Enter chooses.", SS_LEFT, 266, 404, 192, 40, -1);
}

void BuildPanel(HWND d) {
  HWND tabs = Add(d, WC_TABCONTROLW, u"", WS_TABSTOP | WS_GROUP, 488, 48, 216, 416, kTabs);
  for (const char16_t* t : {u"Voice", u"Filter", u"Effects"}) {
    TCITEMW it;
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<LPWSTR>(t);
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)), reinterpret_cast<LPARAM>(&it));
  }
  RECT page{488, 48, 704, 464};
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  const int x = page.left + 8;
  const int w = RectWidth(page) - 16;
  int y = page.top + 8;
  HWND header = Add(d, WC_HEADERW, u"", HDS_BUTTONS, x, y, w, 24, kHeader);
  const char16_t* cols[] = {u"Zone", u"Key", u"Vel"};
  const int widths[] = {84, 60, 50};
  for (int i = 0; i < 3; ++i) {
    HDITEMW it;
    it.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    it.pszText = const_cast<LPWSTR>(cols[i]);
    it.cxy = widths[i];
    it.fmt = HDF_STRING | (i == 1 ? HDF_SORTUP : 0) | (i == 2 ? HDF_RIGHT : 0);
    SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
  }
  y += 36;
  Add(d, WC_STATICW, u"Level", SS_LEFT, x, y, w, 16, -1);
  y += 18;
  HWND level = Add(d, TRACKBAR_CLASSW, u"", TBS_AUTOTICKS | WS_TABSTOP, x - 4, y, w + 8, 32, kLevel);
  SendMessageW(level, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageW(level, TBM_SETTICFREQ, 10, 0);
  SendMessageW(level, TBM_SETPOS, TRUE, 70);
  y += 44;
  Add(d, WC_STATICW, u"Loading samples", SS_LEFT, x, y, w, 16, -1);
  y += 18;
  HWND progress = Add(d, PROGRESS_CLASSW, u"", PBS_SMOOTH, x, y, w, 12, kProgress);
  SendMessageW(progress, PBM_SETPOS, 64, 0);
  y += 20;
  HWND segments = Add(d, PROGRESS_CLASSW, u"", 0, x, y, w, 12, kSegments);
  SendMessageW(segments, PBM_SETPOS, 38, 0);
  y += 28;
  Add(d, WC_STATICW, u"Offset", SS_LEFT, x, y, w, 16, -1);
  y += 18;
  HWND scroll = Add(d, WC_SCROLLBARW, u"", SBS_HORZ, x, y, w, 12, kScroll);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMin = 0;
  si.nMax = 99;
  si.nPage = 25;
  si.nPos = 30;
  SetScrollInfo(scroll, SB_CTL, &si, FALSE);
  y += 28;
  HWND icons[3] = {Add(d, WC_STATICW, u"", SS_ICON, x, y, 32, 32, kInfo), Add(d, WC_STATICW, u"", SS_ICON, x + 44, y, 32, 32, kWarn),
                   Add(d, WC_STATICW, u"", SS_ICON, x + 88, y, 32, 32, kError)};
  const uintptr_t ids[3] = {IDI_INFORMATION, IDI_WARNING, IDI_ERROR};
  for (int i = 0; i < 3; ++i) SendMessageW(icons[i], STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, ids[i])), 0);
  y += 44;
  Add(d, WC_STATICW, u"Every control of the layer, drawn in its dark theme.", SS_LEFT, x, y, w, 34, -1);
}

HWND BuildGallery(uintptr_t host) {
  HWND d = nullptr;
  if (host) {
    // In a host's window: an embedded top-level of the dialog class.
    d = CreateEmbeddedWindowW(0, WC_DIALOGW, u"Calder controls", WS_POPUP, 10, 10, kWidth, kHeight, host, nullptr);
    if (d) SetWindowLongPtrW(d, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(GalleryProc));
  } else {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.caption = u"Calder controls";
    d = CreateDialogIndirectParamW(nullptr, &t, nullptr, GalleryProc, 0);
    if (d) SetWindowPos(d, nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!d) return nullptr;
  SendMessageW(d, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  HWND title = Add(d, WC_STATICW, u"Calder controls", SS_LEFT | SS_CENTERIMAGE, 16, 10, 400, 28, kTitle);
  SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(TitleFont()), FALSE);
  BuildButtons(d);
  BuildText(d);
  BuildLists(d);
  BuildPanel(d);
  ShowWindow(d, SW_SHOW);
  HWND name = GetDlgItem(d, kName);
  SetFocus(name);
  SendMessageW(name, EM_SETSEL, 0, -1);
  return d;
}

void PumpUntilIdle() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void Quit(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

// A window of another X connection, standing in for a plug-in host's editor window.
struct HostWindow {
  Display* display = nullptr;
  uintptr_t window = 0;
  bool Open(const char* name) {
    display = XOpenDisplay(name);
    if (!display) return false;
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth + 20, kHeight + 20, 0, 0, 0x283040);
    XMapWindow(display, w);
    XSync(display, False);
    window = w;
    return true;
  }
  ~HostWindow() {
    if (!display) return;
    if (window) XDestroyWindow(display, static_cast<Window>(window));
    XCloseDisplay(display);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* headless = nullptr;
  const char* display = nullptr;
  const char* readyFile = nullptr;
  long exitAfter = 0;
  bool embed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless" && i + 1 < argc) {
      headless = argv[++i];
    } else if (a == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (a == "--ready-file" && i + 1 < argc) {
      readyFile = argv[++i];
    } else if (a == "--result-file" && i + 1 < argc) {
      gResultFile = Utf8ToUtf16(argv[++i]);
    } else if (a == "--embed") {
      embed = true;
    } else if (a == "--exit-after" && i + 1 < argc) {
      exitAfter = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: windemo --headless out.png | [--display D] [--ready-file F] [--exit-after MS] [--embed] "
                   "[--result-file R]\n");
      return 2;
    }
  }
  if (headless) {
    HWND top = BuildGallery(0);
    PumpUntilIdle();
    const bool ok = SaveWindowPng(top, headless);
    DestroyWindow(top);
    if (!ok) std::fprintf(stderr, "windemo: cannot write %s\n", headless);
    return ok ? 0 : 1;
  }
  if (!UseX11Backend(display)) {
    std::fprintf(stderr, "windemo: cannot open a 24-bit TrueColor X display\n");
    return 1;
  }
  HostWindow host;
  if (embed && !host.Open(display)) {
    std::fprintf(stderr, "windemo: cannot make the host window\n");
    return 1;
  }
  HWND top = BuildGallery(host.window);
  PumpUntilIdle();
  SyncNativeDisplay();
  if (readyFile) {
    FILE* f = std::fopen(readyFile, "w");
    if (f) {
      std::fprintf(f, "%lu\n", static_cast<unsigned long>(embed ? host.window : GetNativeWindow(top)));
      std::fclose(f);
    }
  }
  if (exitAfter > 0) SetTimer(nullptr, 0, static_cast<UINT>(exitAfter), Quit);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) {
    if (IsWindow(top) && IsDialogMessageW(top, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (IsWindow(top)) DestroyWindow(top);
  SetWindowBackend(nullptr);
  return 0;
}
