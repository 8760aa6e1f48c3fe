// windemo: a gallery of the window layer's standard controls in one dialog, for screenshots of
// the layer and for end-to-end input tests.
//
//   windemo --headless out.png [--click X,Y] [--keys K] [--menu]
//                                         render without a display and write the gallery as PNG;
//                                         X,Y is a point of the gallery clicked first; K is a
//                                         list of key names as xdotool takes them ("Tab",
//                                         "ctrl+a", "H", "F10", ...) typed into it then; --menu
//                                         opens the Voice menu and its submenu and writes the whole
//                                         screen (the gallery with the open menus)
//   windemo [--display :1] [--ready-file F] [--exit-after MS] [--embed] [--result-file R]
//                                         show it through X11; once painted, write the X window
//                                         id to F; quit after MS milliseconds or on close. With
//                                         --embed the gallery lives at (10, 10) inside a plain X
//                                         window of another connection, as a plug-in editor lives
//                                         in its host's window; F then names that host window,
//                                         then the gallery's own.
//                                         When the gallery ends (Enter, Esc, close) R gets a line
//                                         per control value: "name=<edit text>", "combo=<index>",
//                                         "loop=<check>", "mode=<mono|poly|legato>",
//                                         "row=<selected preset row>", "tree=<browser caret>",
//                                         "end=<command id>".
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <cmath>

#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/ListView.h"
#include "platform/window/Menus.h"
#include "platform/window/TreeView.h"
#include "platform/window/User.h"
#include "platform/window/WindowBackend.h"

// Xlib last: its macros (None, True, ...) clash with ordinary names.
#include <X11/Xlib.h>

namespace {

constexpr int kWidth = 720;
// Add shifts each control down by this much, so the coordinates in the Build functions count from
// below the bar.
constexpr int kBar = 26;  // the menu bar above the controls
constexpr int kHeight = 680 + kBar;

// Order matters here. kMono to kLegato and kMenuMono to kMenuLegato must each stay consecutive and
// in the same order, because SetMode and GalleryProc convert between them by offset and test them
// as ranges. kPlay and kStop take the values of IDOK and IDCANCEL, so these two buttons end the
// gallery.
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
  kPresets,
  kBrowser,
  kMenuOpen = 200,
  kMenuSave,
  kMenuExit,
  kMenuMono,
  kMenuPoly,
  kMenuLegato,
  kMenuUp,
  kMenuDown,
  kMenuReset,
  kMenuGlide,
  kMenuTips,
  kMenuAbout,
};

// Created on the first call and kept for the rest of the process. The negative height asks for a
// character height of 15 pixels, not a cell height.
HFONT TitleFont() {
  static HFONT font = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
  return font;
}

// Creates a visible child control below the menu bar and gives it the dialog font. For a child
// window the menu argument carries the control id; controls that are never looked up get -1.
HWND Add(HWND parent, const char16_t* cls, const char16_t* text, DWORD style, int x, int y, int w, int h, int id,
         DWORD ex = 0) {
  HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y + kBar, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return c;
}

// Stays empty unless --result-file is given, and then WriteResult does nothing.
std::u16string gResultFile;

// Reads the live controls, so it must run before the dialog is destroyed. GalleryProc calls it for
// each command that ends the gallery and passes the command id for the "end" line.
void WriteResult(HWND dlg, int command) {
  if (gResultFile.empty()) return;
  FILE* f = std::fopen(WideToUtf8(gResultFile).c_str(), "w");
  if (!f) return;
  std::fprintf(f, "name=%s\n", WideToUtf8(GetWindowString(GetDlgItem(dlg, kName))).c_str());
  std::fprintf(f, "combo=%d\n", static_cast<int>(SendDlgItemMessageW(dlg, kWave, CB_GETCURSEL, 0, 0)));
  std::fprintf(f, "loop=%u\n", IsDlgButtonChecked(dlg, kLoop));
  // Poly is the fallback, so it is also reported if none of the three buttons is checked.
  const char* mode = IsDlgButtonChecked(dlg, kMono) ? "mono" : IsDlgButtonChecked(dlg, kLegato) ? "legato" : "poly";
  std::fprintf(f, "mode=%s\n", mode);
  // Starting from -1 searches from the first row; the answer is -1 when no row is selected.
  std::fprintf(f, "row=%d\n", static_cast<int>(SendDlgItemMessageW(dlg, kPresets, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)));
  HWND tree = GetDlgItem(dlg, kBrowser);
  // Zeroed, so that without a caret item the line is still written, with nothing after "tree=".
  // The buffer takes names of up to 63 characters.
  WCHAR caret[64] = {};
  TVITEMW item;
  item.mask = TVIF_TEXT;
  item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  item.pszText = caret;
  item.cchTextMax = 64;
  if (item.hItem) SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  std::fprintf(f, "tree=%s\n", WideToUtf8(caret).c_str());
  std::fprintf(f, "end=%d\n", command);
  std::fclose(f);
}

// The order of the popups is part of the contract: SetMode and GalleryProc fetch the Voice menu by
// position 1, and the key script for --menu in main moves from the first popup to the second.
HMENU BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, kMenuOpen, u"&Open Bank...\tCtrl+O");
  AppendMenuW(file, MF_STRING, kMenuSave, u"&Save Bank\tCtrl+S");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, kMenuExit, u"E&xit\tAlt+F4");
  HMENU voice = CreatePopupMenu();
  AppendMenuW(voice, MF_STRING, kMenuMono, u"&Mono");
  AppendMenuW(voice, MF_STRING, kMenuPoly, u"&Poly");
  AppendMenuW(voice, MF_STRING, kMenuLegato, u"&Legato");
  // Must name the same mode that BuildButtons checks at the start; SetMode keeps the two together
  // from then on.
  CheckMenuRadioItem(voice, kMenuMono, kMenuLegato, kMenuPoly, MF_BYCOMMAND);
  AppendMenuW(voice, MF_SEPARATOR, 0, nullptr);
  HMENU transpose = CreatePopupMenu();
  AppendMenuW(transpose, MF_STRING, kMenuUp, u"Octave &Up\tCtrl+Up");
  AppendMenuW(transpose, MF_STRING, kMenuDown, u"Octave &Down\tCtrl+Down");
  AppendMenuW(transpose, MF_STRING | MF_GRAYED, kMenuReset, u"&Reset");
  // Transpose has to stay the last entry but one: the script for --menu reaches it with two Up
  // keys, which wrap round to the end of the menu.
  AppendMenuW(voice, MF_POPUP, reinterpret_cast<UINT_PTR>(transpose), u"&Transpose");
  AppendMenuW(voice, MF_STRING | MF_CHECKED, kMenuGlide, u"&Glide\tCtrl+G");
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING | MF_CHECKED, kMenuTips, u"&Tooltips");
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, kMenuAbout, u"&About Calder...");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(voice), u"&Voice");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), u"V&iew");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), u"&Help");
  return bar;
}

// The Voice menu and the radio buttons show the same mode.
void SetMode(HWND dlg, int radio) {
  CheckRadioButton(dlg, kMono, kLegato, radio);
  HMENU voice = GetSubMenu(GetMenu(dlg), 1);
  // Both id ranges have the same order, so the offset carries over: kLegato is kMono + 2 and gives
  // kMenuMono + 2, which is kMenuLegato.
  CheckMenuRadioItem(voice, kMenuMono, kMenuLegato, kMenuMono + (radio - kMono), MF_BYCOMMAND);
}

// Returns TRUE for messages it has handled and FALSE to leave the rest to the default dialog
// handling. Each path that ends the gallery writes the result first and destroys the window
// second.
INT_PTR GalleryProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) >= kMenuMono && LOWORD(wParam) <= kMenuLegato) {
        SetMode(dlg, kMono + (LOWORD(wParam) - kMenuMono));
        return TRUE;
      }
      // The notification code is checked too, so that other notifications from these buttons do
      // not count as a choice. The automatic radio buttons update themselves on a click; SetMode
      // makes the menu follow.
      if (LOWORD(wParam) >= kMono && LOWORD(wParam) <= kLegato && HIWORD(wParam) == BN_CLICKED) {
        SetMode(dlg, LOWORD(wParam));
        return TRUE;
      }
      if (LOWORD(wParam) == kMenuGlide) {
        HMENU voice = GetSubMenu(GetMenu(dlg), 1);
        // Reads the current check mark from the menu and sets the opposite; the menu itself is the
        // only place where this setting is held.
        CheckMenuItem(voice, kMenuGlide, (GetMenuState(voice, kMenuGlide, MF_BYCOMMAND) & MF_CHECKED) ? MF_UNCHECKED : MF_CHECKED);
        return TRUE;
      }
      if (LOWORD(wParam) == kMenuExit) {
        // Leaving through the menu reports the same "end" value as Cancel.
        WriteResult(dlg, IDCANCEL);
        DestroyWindow(dlg);
        return TRUE;
      }
      // Takes in the Play and Stop buttons as well, since they share these two ids.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        WriteResult(dlg, LOWORD(wParam));
        DestroyWindow(dlg);
        return TRUE;
      }
      return FALSE;
    // Ends the GetMessageW loop in main.
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: return FALSE;
  }
}

// WS_GROUP starts a new group at Play, Loop and Mono. The order of creation is also the order in
// which Tab visits the controls, here and in the other Build functions.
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
  // Poly and Legato carry neither WS_GROUP nor WS_TABSTOP, so the three form one group: Tab stops
  // there once and the arrow keys move within it. The next WS_GROUP, on the "Name:" label in
  // BuildText, closes it.
  Add(d, WC_BUTTONW, u"&Mono", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 134, 112, 90, 20, kMono);
  HWND poly = Add(d, WC_BUTTONW, u"P&oly", BS_AUTORADIOBUTTON, 134, 136, 90, 20, kPoly);
  SendMessageW(poly, BM_SETCHECK, BST_CHECKED, 0);
  Add(d, WC_BUTTONW, u"Le&gato", BS_AUTORADIOBUTTON, 134, 160, 90, 20, kLegato);
}

void BuildText(HWND d) {
  Add(d, WC_BUTTONW, u"Preset", BS_GROUPBOX, 16, 236, 220, 228, -1);
  // A label cannot take the focus, so its mnemonic goes to the control that follows it. Each label
  // must therefore be created directly before its field.
  Add(d, WC_STATICW, u"&Name:", SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 30, 262, 50, 24, -1);
  Add(d, WC_EDITW, u"Warm Pad", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 84, 262, 140, 24, kName);
  Add(d, WC_STATICW, u"&Voices:", SS_LEFT | SS_CENTERIMAGE, 30, 294, 50, 24, -1);
  HWND voices = Add(d, WC_EDITW, u"", WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_RIGHT, 84, 294, 80, 24, kVoices);
  // Position 0, 0 is only a placeholder: setting the buddy moves the arrows to the right end of
  // the edit.
  HWND spin = Add(d, UPDOWN_CLASSW, u"", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 16, 24, kVoicesSpin);
  // The buddy comes first and the range before the position. Setting position 16 then writes the
  // number into the edit, which was created empty, and 16 is checked against 1 to 256 and not
  // against the default range.
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(voices), 0);
  SendMessageW(spin, UDM_SETRANGE32, 1, 256);
  SendMessageW(spin, UDM_SETPOS32, 0, 16);
  Add(d, WC_STATICW, u"&Key:", SS_LEFT | SS_CENTERIMAGE, 30, 326, 50, 24, -1);
  Add(d, WC_EDITW, u"secret", WS_BORDER | WS_TABSTOP | ES_PASSWORD, 84, 326, 140, 24, kPassword);
  // ES_WANTRETURN lets Enter start a new line here instead of pressing the dialog's default
  // button.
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
    // Checks the first two entries, Reverb and Chorus. The check is set by index, so the string
    // has to be added first.
    SendMessageW(checks, LB_SETCHECK, static_cast<WPARAM>(i), i < 2 ? BST_CHECKED : BST_UNCHECKED);
  }
  Add(d, WC_STATICW, u"&Wave:", SS_LEFT | SS_CENTERIMAGE, 266, 324, 50, 24, -1);
  // For a combo box the height includes the dropped list, so 160 is not the height of the closed
  // field.
  HWND wave = Add(d, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_TABSTOP, 316, 324, 142, 160, kWave);
  for (const char16_t* t : {u"Sine", u"Triangle", u"Saw", u"Square", u"Noise"}) SendMessageW(wave, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  // Index 2 is "Saw"; if it is left alone, the result file says "combo=2".
  SendMessageW(wave, CB_SETCURSEL, 2, 0);
  Add(d, WC_STATICW, u"R&oom:", SS_LEFT | SS_CENTERIMAGE, 266, 358, 50, 24, -1);
  HWND room = Add(d, WC_COMBOBOXW, u"", CBS_DROPDOWN | WS_TABSTOP, 316, 358, 142, 160, kRoom);
  for (const char16_t* t : {u"Hall", u"Plate", u"Room", u"Spring"}) SendMessageW(room, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageW(room, CB_SETCURSEL, 0, 0);
  Add(d, WC_STATICW, u"", SS_ETCHEDHORZ, 266, 396, 192, 1, -1);
  Add(d, WC_STATICW, u"Type to search; arrows move, Enter chooses.", SS_LEFT, 266, 404, 192, 40, -1);
}

// Lays its controls out from top to bottom inside the tab's page: x and w stay fixed, and y is
// advanced by hand after each one. The controls are children of the dialog, not of the tab
// control, so choosing another tab does not hide them.
void BuildPanel(HWND d) {
  HWND tabs = Add(d, WC_TABCONTROLW, u"", WS_TABSTOP | WS_GROUP, 488, 48, 216, 416, kTabs);
  for (const char16_t* t : {u"Voice", u"Filter", u"Effects"}) {
    TCITEMW it;
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<LPWSTR>(t);
    // Inserting at the current item count appends, so the tabs keep the order of the list.
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)), reinterpret_cast<LPARAM>(&it));
  }
  RECT page{488, 48, 704, 464};  // without the bar: Add places below it
  // With FALSE the message turns the tab control's outer rectangle into the area left for the
  // page, so the layout below follows the height of the tabs.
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
    // The second column shows the sort arrow and the third is right-aligned; these are display
    // flags, nothing here sorts.
    it.fmt = HDF_STRING | (i == 1 ? HDF_SORTUP : 0) | (i == 2 ? HDF_RIGHT : 0);
    SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
  }
  y += 36;
  Add(d, WC_STATICW, u"Level", SS_LEFT, x, y, w, 16, -1);
  y += 18;
  // Four pixels wider than the other controls on each side.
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
  // The page size shortens the travel: with a maximum of 99 and a page of 25 the highest position
  // is 99 - 25 + 1 = 75.
  si.nMax = 99;
  si.nPage = 25;
  si.nPos = 30;
  SetScrollInfo(scroll, SB_CTL, &si, FALSE);
  y += 28;
  // The icons stand side by side with a step of 44 pixels, and ids below must list the matching
  // icons in the same order.
  HWND icons[3] = {Add(d, WC_STATICW, u"", SS_ICON, x, y, 32, 32, kInfo), Add(d, WC_STATICW, u"", SS_ICON, x + 44, y, 32, 32, kWarn),
                   Add(d, WC_STATICW, u"", SS_ICON, x + 88, y, 32, 32, kError)};
  const uintptr_t ids[3] = {IDI_INFORMATION, IDI_WARNING, IDI_ERROR};
  for (int i = 0; i < 3; ++i) SendMessageW(icons[i], STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, ids[i])), 0);
  y += 44;
  Add(d, WC_STATICW, u"Every control of the layer, drawn in its dark theme.", SS_LEFT, x, y, w, 34, -1);
}

// 16 x 16 icons drawn pixel by pixel: a folder, a bank and a preset.
HIMAGELIST BrowserIcons() {
  // Built on the first call and then shared: the preset list and the browser tree both get this
  // one list. Its images are numbered 0 for the folder, 1 for the bank and 2 for the preset, the
  // numbers BuildBrowser uses.
  static HIMAGELIST list = [] {
    HIMAGELIST l = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 0);
    BITMAPINFO bi;
    bi.bmiHeader.biWidth = 48;
    // A negative height makes the first row in memory the top one, which the index in put relies
    // on.
    bi.bmiHeader.biHeight = -16;
    void* bits = nullptr;
    HBITMAP strip = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* px = static_cast<uint32_t*>(bits);
    constexpr uint32_t kKey = 0xFF00FFu;  // keyed out
    // Whatever the loops below leave unpainted keeps this colour and becomes transparent. It must
    // equal the RGB(255, 0, 255) passed to ImageList_AddMasked.
    std::fill(px, px + 48 * 16, kKey);
    // The icons lie side by side in one strip 48 pixels wide: point (3, 8) of icon 2 is px[8 * 48
    // + 2 * 16 + 3], which is px[419]. There is no range check, so x and y must stay within 0 to
    // 15.
    auto put = [&](int icon, int x, int y, uint32_t rgb) { px[y * 48 + icon * 16 + x] = rgb; };
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // Folder: a tab over a body, with a darker rim.
        if ((y >= 3 && y <= 4 && x >= 1 && x <= 6) || (y >= 5 && y <= 13 && x >= 1 && x <= 14)) {
          const bool rim = y == 13 || x == 1 || x == 14 || (y == 3 && x <= 6) || (y == 5 && x > 6);
          put(0, x, y, rim ? 0xB07E2Au : (y <= 6 ? 0xE8BC5Cu : 0xD9A441u));
        }
        // Bank: three stacked plates.
        if (x >= 2 && x <= 13 && (y == 3 || y == 4 || y == 7 || y == 8 || y == 11 || y == 12)) {
          put(1, x, y, (y == 3 || y == 7 || y == 11) ? 0xB49CF0u : 0x8F72DEu);
        }
        // Preset: a blue tile with a wave across.
        if (x >= 1 && x <= 14 && y >= 1 && y <= 14 && !((x == 1 || x == 14) && (y == 1 || y == 14))) {
          put(2, x, y, 0x3A80E2u);
        }
      }
    }
    for (int x = 3; x <= 12; ++x) {
      // One full sine period over 9 pixels around row 8: x 3 gives 8, x 5 gives 5 and x 10 gives
      // 11. With the second, paler pixel below, the wave covers rows 5 to 12 and stays inside the
      // tile.
      const int y = 8 - static_cast<int>(std::lround(3.0 * std::sin((x - 3) * 3.14159265 / 4.5)));
      put(2, x, y, 0xFFFFFFu);
      put(2, x, y + 1, 0xD8E8FFu);
    }
    // Cuts the strip into images of the list's width, 16, so one call adds all three icons.
    ImageList_AddMasked(l, strip, RGB(255, 0, 255));
    DeleteObject(strip);
    return l;
  }();
  return list;
}

// Appends a node under parent and returns its handle, which callers pass on as the parent of
// further nodes. With children set to 1 the node claims to have children although none is
// inserted, as for "Pianos", so that it still shows an expand button.
HTREEITEM AddNode(HWND tree, HTREEITEM parent, const char16_t* text, int image, int children = 0) {
  TVINSERTSTRUCTW ins;
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  ins.item.pszText = const_cast<LPWSTR>(text);
  // The selected image is set as well; otherwise a selected node would switch to another icon.
  ins.item.iImage = ins.item.iSelectedImage = image;
  ins.item.cChildren = children;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

void BuildBrowser(HWND d) {
  Add(d, WC_STATICW, u"Presets", SS_LEFT, 252, 474, 200, 16, -1);
  HWND list = Add(d, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP | WS_GROUP,
                  252, 494, 452, 172, kPresets);
  // The first value is a mask: only these two style bits are changed.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES,
               LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(BrowserIcons()));
  const char16_t* titles[] = {u"Preset", u"Bank", u"Voices"};
  const int widths[] = {190, 150, 90};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW col;
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    col.pszText = const_cast<LPWSTR>(titles[c]);
    col.cx = widths[c];
    col.fmt = c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  // The header belongs to the list view, and item 0 exists only after the columns were inserted.
  // The format is replaced as a whole, so HDF_STRING has to be given again. The arrow is display
  // only; the rows below are already in alphabetical order.
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  HDITEMW sorted;
  sorted.mask = HDI_FORMAT;
  sorted.fmt = HDF_STRING | HDF_SORTUP;
  SendMessageW(header, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&sorted));
  struct Row {
    const char16_t* name;
    const char16_t* bank;
    const char16_t* voices;
    bool checked;
  };
  const Row rows[] = {{u"Analog Sweep", u"Synth Pads", u"12", true}, {u"Bell Pad", u"Synth Pads", u"6", true},
                      {u"Dark Drone", u"Synth Pads", u"4", false},   {u"Glass Choir", u"Synth Pads", u"8", true},
                      {u"Slow Strings", u"Strings", u"24", false},   {u"Warm Pad", u"Synth Pads", u"16", true},
                      {u"Wide Brass", u"Brass", u"10", false}};
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    LVITEMW it;
    it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    it.iItem = i;
    it.pszText = const_cast<LPWSTR>(rows[i].name);
    it.iImage = 2;
    it.lParam = i;
    // The row must exist before the texts of its other columns and its check state can be set.
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    LVITEMW sub;
    sub.iSubItem = 1;
    sub.pszText = const_cast<LPWSTR>(rows[i].bank);
    // This message takes the row from wParam and uses just the column and the text of the
    // structure, so no mask is needed.
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
    sub.iSubItem = 2;
    sub.pszText = const_cast<LPWSTR>(rows[i].voices);
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
    LVITEMW check;
    check.stateMask = LVIS_STATEIMAGEMASK;
    // A list view shows its check boxes as state images, where 1 is unchecked and 2 is checked; 0
    // would mean no box at all.
    check.state = INDEXTOSTATEIMAGEMASK(rows[i].checked ? 2 : 1);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&check));
  }
  LVITEMW sel;
  // Selects the second row, "Bell Pad", so an untouched gallery reports "row=1". The mask leaves
  // out the state image bits, so the row keeps its check mark.
  sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  sel.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));

  Add(d, WC_STATICW, u"Browser", SS_LEFT, 16, 474, 200, 16, -1);
  HWND tree = Add(d, WC_TREEVIEWW, u"",
                  TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 16, 494, 220,
                  172, kBrowser);
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(BrowserIcons()));
  HTREEITEM library = AddNode(tree, TVI_ROOT, u"Library", 0);
  HTREEITEM factory = AddNode(tree, library, u"Factory", 0);
  AddNode(tree, factory, u"Pianos", 1, 1);
  AddNode(tree, factory, u"Strings", 1, 1);
  HTREEITEM pads = AddNode(tree, factory, u"Synth Pads", 1);
  AddNode(tree, pads, u"Warm Pad", 2);
  AddNode(tree, pads, u"Glass Choir", 2);
  HTREEITEM user = AddNode(tree, library, u"User", 0);
  AddNode(tree, user, u"Live Set", 1, 1);
  AddNode(tree, TVI_ROOT, u"Multisetups", 0, 1);
  // Expanded from the root down, so that "Synth Pads" and its presets are visible.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(library));
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(factory));
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(pads));
  // Makes this node the caret, so an untouched gallery reports "tree=Synth Pads".
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(pads));
}

// Creates the whole dialog and returns it, or null if the window could not be made. A host of 0
// means a window of its own; otherwise host is the native window to live in.
HWND BuildGallery(uintptr_t host) {
  HWND d = nullptr;
  if (host) {
    // In a host's window: an embedded top-level of the dialog class.
    d = CreateEmbeddedWindowW(0, WC_DIALOGW, u"Calder controls", WS_POPUP, 10, 10, kWidth, kHeight, host, nullptr);
    // The embedded window is created without a dialog procedure, so it is installed here, before
    // there are child controls whose commands it has to handle.
    if (d) SetWindowLongPtrW(d, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(GalleryProc));
  } else {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.caption = u"Calder controls";
    d = CreateDialogIndirectParamW(nullptr, &t, nullptr, GalleryProc, 0);
    // The template sets no size, so the window gets its size here.
    if (d) SetWindowPos(d, nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!d) return nullptr;
  SendMessageW(d, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  // SetMode and the Glide command look the menu up through the dialog, so it has to be attached
  // before commands arrive.
  SetMenu(d, BuildMenu());
  HWND title = Add(d, WC_STATICW, u"Calder controls", SS_LEFT | SS_CENTERIMAGE, 16, 10, 400, 28, kTitle);
  // Replaces the default font that Add has just set.
  SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(TitleFont()), FALSE);
  // Tab follows this order through the dialog.
  BuildButtons(d);
  BuildText(d);
  BuildLists(d);
  BuildPanel(d);
  BuildBrowser(d);
  ShowWindow(d, SW_SHOW);
  // Starts with the name field focused and its text fully selected, so the first typed character
  // replaces "Warm Pad".
  HWND name = GetDlgItem(d, kName);
  SetFocus(name);
  SendMessageW(name, EM_SETSEL, 0, -1);
  // Makes Play the button that Enter presses.
  SendMessageW(d, DM_SETDEFID, kPlay, 0);
  return d;
}

// Dispatches one message as the gallery's loop does: the menu bar's keys, the dialog's keys.
void Dispatch(HWND top, MSG* m) {
  // The window may already be gone while messages are still queued, hence the IsWindow tests. The
  // menu bar looks at a key before the dialog does, and a message taken by either must not be
  // dispatched again.
  if (IsWindow(top) && TranslateMenuBarKey(top, m)) return;
  if (IsWindow(top) && IsDialogMessageW(top, m)) return;
  TranslateMessage(m);
  DispatchMessageW(m);
}

void PumpUntilIdle(HWND top) {
  // Stops as soon as the queue is empty; unlike the loop at the end of main it does not wait for
  // messages to come.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) Dispatch(top, &m);
}

// A key as xdotool names it ("Tab", "shift+Tab", "ctrl+a", "H", "F10"): the virtual key, the
// character it types and the modifiers held.
struct ScriptKey {
  // 0 means that no key was recognised.
  int vk = 0;
  // 0 for keys that type nothing, such as the arrows.
  char16_t ch = 0;
  std::vector<int> mods;
};

// Strips the modifiers from the front, looks the rest up by name and then tries it as a single
// letter or digit. Returns false for an unknown modifier or key.
bool ParseKey(const std::string& name, ScriptKey* out) {
  std::string rest = name;
  ScriptKey k;
  for (;;) {
    const size_t plus = rest.find('+');
    // A plus sign at the very end is not a separator, so the loop ends there and leaves it as the
    // key name.
    if (plus == std::string::npos || plus + 1 >= rest.size()) break;
    const std::string mod = rest.substr(0, plus);
    if (mod == "ctrl") k.mods.push_back(VK_CONTROL);
    else if (mod == "shift") k.mods.push_back(VK_SHIFT);
    else if (mod == "alt") k.mods.push_back(VK_MENU);
    else return false;
    rest = rest.substr(plus + 1);
  }
  struct Named {
    const char* name;
    int vk;
    char16_t ch;
  };
  static const Named names[] = {{"Tab", VK_TAB, u'\t'},      {"Return", VK_RETURN, u'\r'}, {"Escape", VK_ESCAPE, 27},
                                {"space", VK_SPACE, u' '},    {"BackSpace", VK_BACK, 8},   {"Up", VK_UP, 0},
                                {"Down", VK_DOWN, 0},         {"Left", VK_LEFT, 0},        {"Right", VK_RIGHT, 0},
                                {"Home", VK_HOME, 0},         {"End", VK_END, 0},          {"Delete", VK_DELETE, 0},
                                {"F4", VK_F4, 0},             {"F10", VK_F10, 0}};
  for (const Named& n : names) {
    if (rest == n.name) {
      k.vk = n.vk;
      k.ch = n.ch;
    }
  }
  if (!k.vk && rest.size() == 1) {
    const char c = rest[0];
    if (c >= 'a' && c <= 'z') {
      // Virtual key codes of letters are the capital letters' codes, so "a" and "H" both map to
      // capitals; the typed character keeps its case.
      k.vk = c - 'a' + 'A';
      k.ch = static_cast<char16_t>(c);
    } else if (c >= 'A' && c <= 'Z') {
      k.vk = c;
      k.ch = static_cast<char16_t>(c);
      // A capital letter implies Shift, so "H" is enough and "shift+H" is not needed.
      k.mods.push_back(VK_SHIFT);
    } else if (c >= '0' && c <= '9') {
      k.vk = c;
      k.ch = static_cast<char16_t>(c);
    }
  }
  const bool ctrl = std::find(k.mods.begin(), k.mods.end(), VK_CONTROL) != k.mods.end();
  // With Ctrl held a letter types a control character: "ctrl+a" gives 1 and "ctrl+z" gives 26.
  // Results of this line lie below the capital letters, so the next line cannot convert them a
  // second time.
  if (ctrl && k.ch >= u'a' && k.ch <= u'z') k.ch = static_cast<char16_t>(k.ch - u'a' + 1);
  if (ctrl && k.ch >= u'A' && k.ch <= u'Z') k.ch = static_cast<char16_t>(k.ch - u'A' + 1);
  *out = k;
  return k.vk != 0;
}

// Injects the keys of a space-separated list and returns false at the first unknown name; the keys
// before it have been injected by then. Callers pump the messages afterwards.
bool TypeKeys(const std::string& list) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(pos, end - pos);
    pos = end + 1;
    // Two spaces in a row give an empty name, which is skipped.
    if (name.empty()) continue;
    ScriptKey k;
    if (!ParseKey(name, &k)) {
      std::fprintf(stderr, "windemo: unknown key %s\n", name.c_str());
      return false;
    }
    // Modifiers go down before the key and come up after it in reverse order, as on a real
    // keyboard. The character travels with the key press alone.
    for (int mod : k.mods) InjectKeyInput(mod, true);
    InjectKeyInput(k.vk, true, k.ch);
    InjectKeyInput(k.vk, false);
    for (auto it = k.mods.rbegin(); it != k.mods.rend(); ++it) InjectKeyInput(*it, false);
  }
  return true;
}

// A timer callback gets no user data, so main passes the file name to Snapshot, and gets the
// outcome back, through these two globals.
std::string gScreenFile;
bool gScreenOk = false;

// Writes the screen with the menus open, then closes them.
void Snapshot(HWND, UINT, UINT_PTR id, DWORD) {
  // Timers repeat, so this one is stopped on its first call. The picture has to be taken before
  // EndMenu closes the menus.
  KillTimer(nullptr, id);
  gScreenOk = SaveScreenPng(gScreenFile);
  EndMenu();
}

// Timer callback for --exit-after; it ends the loop in main but leaves the window standing.
void Quit(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

// A window of another X connection, standing in for a plug-in host's editor window.
struct HostWindow {
  Display* display = nullptr;
  // Stays 0 until Open succeeds, and BuildGallery takes 0 as "no host".
  uintptr_t window = 0;
  bool Open(const char* name) {
    display = XOpenDisplay(name);
    if (!display) return false;
    // 20 pixels larger than the gallery each way, which leaves a margin of 10 all round it at (10,
    // 10).
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth + 20, kHeight + 20, 0, 0, 0x283040);
    XMapWindow(display, w);
    // Xlib buffers its requests. Waiting for the server here makes sure the window exists before
    // the gallery's own connection uses its id.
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

// With --headless it builds the gallery, plays the click and the keys, writes the picture and
// ends; otherwise it shows the gallery through X11 until it is closed. Returns 2 for bad
// arguments, 1 when a display, window or picture fails and 0 otherwise.
int main(int argc, char** argv) {
  const char* headless = nullptr;
  const char* display = nullptr;
  const char* readyFile = nullptr;
  long exitAfter = 0;
  bool embed = false;
  bool menu = false;
  std::string keys;
  const char* click = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value matches only if another argument follows, so a trailing
    // "--headless" ends in the usage text.
    if (a == "--headless" && i + 1 < argc) {
      headless = argv[++i];
    } else if (a == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (a == "--ready-file" && i + 1 < argc) {
      readyFile = argv[++i];
    } else if (a == "--result-file" && i + 1 < argc) {
      gResultFile = Utf8ToWide(argv[++i]);
    } else if (a == "--click" && i + 1 < argc) {
      click = argv[++i];
    } else if (a == "--keys" && i + 1 < argc) {
      keys = argv[++i];
    } else if (a == "--menu") {
      menu = true;
    } else if (a == "--embed") {
      embed = true;
    } else if (a == "--exit-after" && i + 1 < argc) {
      // Text that is not a number gives 0, which sets no timer further down.
      exitAfter = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: windemo --headless out.png [--click X,Y] [--keys K] [--menu] | [--display D] [--ready-file F] [--exit-after MS] [--embed] "
                   "[--result-file R]\n");
      return 2;
    }
  }
  if (headless) {
    HWND top = BuildGallery(0);
    // Settles the new window before any input reaches it.
    PumpUntilIdle(top);
    if (click) {
      int x = 0;
      int y = 0;
      if (std::sscanf(click, "%d,%d", &x, &y) != 2) {
        std::fprintf(stderr, "windemo: --click takes X,Y\n");
        return 2;
      }
      POINT p{x, y};
      // The point is given relative to the gallery, while mouse input is injected in screen
      // coordinates.
      ClientToScreen(top, &p);
      InjectMouseInput(WM_LBUTTONDOWN, p);
      InjectMouseInput(WM_LBUTTONUP, p);
      // Lets the click take effect first, so that the keys go to the control it focused.
      PumpUntilIdle(top);
    }
    if (!keys.empty() && !TypeKeys(keys)) return 2;
    PumpUntilIdle(top);
    bool ok = true;
    if (menu) {
      // F10 opens the bar; Right moves to Voice; Up, Up lands on Transpose; Right opens it.
      gScreenFile = headless;
      TypeKeys("F10 Right Up Up Right");
      // Must be set before pumping: the open menus run their own loop inside PumpUntilIdle, and
      // Snapshot, called from there, is what closes them and lets the pump return.
      SetTimer(nullptr, 0, 100, Snapshot);
      PumpUntilIdle(top);
      ok = gScreenOk;
    } else {
      ok = SaveWindowPng(top, headless);
    }
    // The injected click or keys may already have closed the gallery.
    if (IsWindow(top)) DestroyWindow(top);
    if (!ok) std::fprintf(stderr, "windemo: cannot write %s\n", headless);
    return ok ? 0 : 1;
  }
  if (!UseX11Backend(display)) {
    std::fprintf(stderr, "windemo: cannot open a 24-bit TrueColor X display\n");
    return 1;
  }
  // Declared before the gallery is built, so its destructor runs when main returns, after the
  // gallery inside it was destroyed.
  HostWindow host;
  if (embed && !host.Open(display)) {
    std::fprintf(stderr, "windemo: cannot make the host window\n");
    return 1;
  }
  HWND top = BuildGallery(host.window);
  PumpUntilIdle(top);
  // Together with the pump above this gets the first painting to the display before the ready file
  // tells a waiting test to go on.
  SyncNativeDisplay();
  if (readyFile) {
    FILE* f = std::fopen(readyFile, "w");
    if (f) {
      // The host's window comes first when embedded; without a host the single line is the
      // gallery's own window.
      std::fprintf(f, "%lu\n", static_cast<unsigned long>(embed ? host.window : GetNativeWindow(top)));
      // Embedded, the gallery's own window follows (what a test asks to settle).
      if (embed) std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(top)));
      std::fclose(f);
    }
  }
  if (exitAfter > 0) SetTimer(nullptr, 0, static_cast<UINT>(exitAfter), Quit);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) Dispatch(top, &m);
  // After a timeout the window still exists and is destroyed here; no result file is written then,
  // since only the ending commands write one. The window has to go before the backend is taken
  // away.
  if (IsWindow(top)) DestroyWindow(top);
  SetWindowBackend(nullptr);
  return 0;
}
