// kitdemo: a gallery of the skinned control kit in every state, for screenshots and end-to-end
// input tests.
//
//   kitdemo --headless out.png [--menu]
//                       render without a display: the gallery with a combo's drop list open, the
//                       message box, the progress window, the folder browser, a file's context
//                       menu and its properties, written as one screen PNG; with
//                       --menu the owner-drawn popup of the menu button instead
//   kitdemo [--display D] [--ready-file F] [--result-file R] [--exit-after MS] [--actions A]
//                       show the gallery through X11; once painted, write the X window id to F.
//                       RESET opens a question box, Browse the folder picker, a right click on the
//                       file row its context menu; when the gallery closes (Esc) R gets
//                       "toggle=<value>", "combo=<index>", "answer=<button id>".
//   kitdemo --points    print where the actions click, in the gallery's coordinates
//   kitdemo --headless out.png --actions A
//                       the interactive gallery after the actions A, without a display: clicks
//                       "click:<control>" on toggle, combobutton, comboitem<N>, reset, and keys
//                       "key:<name>" (Return, Tab, Right, Left, Escape), in order
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controls/BusyCursor.h"
#include "controls/CoolMenu.h"
#include "controls/DibButton.h"
#include "controls/DibCombo.h"
#include "controls/DibDisplay.h"
#include "controls/DibView.h"
#include "controls/FolderDialog.h"
#include "controls/KitHelpers.h"
#include "controls/KitSkinIds.h"
#include "controls/KitSkinIds2.h"
#include "controls/KitViews.h"
#include "controls/MemDC.h"
#include "controls/MidiInputComboBox.h"
#include "controls/PlotArtist.h"
#include "controls/RestrictedEdit.h"
#include "controls/RvxMsgBoxDialog.h"
#include "controls/ShellContextMenu.h"
#include "controls/TesselMenuButton.h"
#include "controls/UiUtilities.h"
#include "controls/VersionInfo.h"
#include "platform/PlatformText.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/WindowBackend.h"

HINSTANCE CalderResources_kit();

namespace {

using namespace kitskin;

constexpr int kWidth = 1720;
constexpr int kHeight = 760;
constexpr COLORREF kBack = RGB(24, 26, 32);
constexpr COLORREF kSection = RGB(150, 158, 172);
constexpr COLORREF kLabel = RGB(110, 118, 132);
constexpr COLORREF kText = RGB(220, 224, 232);

// Ids run from 10 to 15 for the controls that react; the display-only ones use 100 and up, which
// keeps the command handler from mistaking one for the other.
enum Id { kToggleId = 10, kResetId, kComboId, kMenuId, kDialogId, kBrowseId };
constexpr UINT kPickerTitleId = 10035;

// The interactive toggle, combo and the answer of the question box.
struct Results {
  // Stays -1 in the result file until the question box has been answered.
  int answer = -1;
} gResults;

DibComboSkin ComboSkin() {
  DibComboSkin s;
  s.comboBitmap = kComboFace;
  s.listBitmap = kComboList;
  s.buttonBitmap = kComboButton;
  s.textColour = RGB(205, 232, 245);
  s.borderColour = RGB(70, 160, 200);
  s.highlightColour = 0x5A4FC3F2u;
  const uint32_t scrollBar[4] = {kScrollTrackV, kScrollThumbV, kScrollUp, kScrollDown};
  // The skin's scroll bar entry is an array, which cannot be assigned, so its four bitmaps are
  // copied in: track, thumb, up and down.
  std::copy(std::begin(scrollBar), std::end(scrollBar), s.scrollBar);
  return s;
}

// A push button frozen in its pressed look (the gallery shows the state).
class ShownPressed : public CDibButton {
 public:
  // Sets the state directly in the constructor, so the button paints as pressed without any mouse
  // input.
  ShownPressed() : CDibButton(kPush, kButtonMask, 0, 1, 0, 3, 1) { pressed_ = true; }
};

class EditDialog : public DibValueDialog {
 public:
  // Opens no window and reports a cancel at once, so clicking the gain button ends without a new
  // value.
  INT_PTR DoModal(HWND) override { return IDCANCEL; }
};

class GainButton : public CDibDialogButton {
 public:
  GainButton() : CDibDialogButton(kDialogButton, kButtonMask, 1) {}
  DibValueDialog* MakeDialog() override { return new EditDialog; }
  void ShowSelection() override {
    char text[32];
    // The plus flag prints a sign for positive values too: -3.5 becomes "-3.5 dB" and 2 becomes
    // "+2.0 dB".
    std::snprintf(text, sizeof text, "%+.1f dB", static_cast<double>(GetValue(0).AsFloat()));
    // The check lets the button work before a display has been paired with it.
    if (display_) display_->ShowText(calder::platform::Utf8ToWide(text), GetValue(0), force_);
  }
};

class SimpleEdit : public CDibEdit {
 public:
  SimpleEdit() : CDibEdit(kEdit, 0, RGB(205, 232, 245)) {}
  // The gallery has no use for the typed text, so it simply stays in the edit.
  void CommitText() override {}
};

// A value a linked edit shows: steps of 1 within 0..127.
class LinkedValue : public DibLinkedEditClient {
 public:
  void SetLinkedEdit(CWnd* e) override { edit = e; }
  // Three characters are enough for the largest value, 127.
  int MaxTextLength(CWnd*) override { return 3; }
  std::u16string AllowedChars(CWnd*) override { return u"0123456789"; }
  void CommitText(CWnd* e, const std::u16string& text) override {
    // Typed text is clamped and then written back, so the edit shows the value really kept: "300"
    // turns into 127 and empty text into 0.
    value = std::clamp(static_cast<int>(std::strtol(calder::platform::WideToUtf8(text).c_str(), nullptr, 10)), 0, 127);
    Show(e);
  }
  void BeginEdit(CWnd*) override {}
  void Step(CWnd* e, int n, bool pages) override {
    // A page step counts as ten single ones. From 120, one page up gives 130, which is clamped to
    // 127.
    value = std::clamp(value + n * (pages ? 10 : 1), 0, 127);
    Show(e);
  }
  void EndEdit(CWnd*) override {}
  void ResetToDefault(CWnd* e) override {
    value = 64;
    Show(e);
  }
  void Show(CWnd* e) const { e->SetWindowText(calder::platform::Utf8ToWide(std::to_string(value)).c_str()); }
  CWnd* edit = nullptr;
  int value = 64;
};

// A screen that plots a table through an artist.
class PlotScreen : public CDibControl {
 public:
  // Takes ownership of the artist, which must therefore come from `new` and must not be shared
  // between screens.
  explicit PlotScreen(DibArtist* artist) : CDibControl(kPlotPanel, 0), artist_(artist) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_PAINT) {
      CPaintDC dc(this);
      RECT r;
      GetClientRect(&r);
      // Drawn into memory first, so the frame and the curve appear together without flicker.
      CMemDC memory(dc, r);
      DrawFrame(memory, 0, 0);
      // The frame uses the full rectangle; the plot is then inset by 4 pixels so that it stays off
      // the frame.
      InflateRect(&r, -4, -4);
      artist_->Draw(memory, r);
      return 0;
    }
    return CDibControl::WindowProc(message, wParam, lParam);
  }

 private:
  std::unique_ptr<DibArtist> artist_;
};

void WriteGalleryResults();

// The MIDI inputs of a studio: two devices and a port shared with another program.
class DemoPorts : public VMidiInputPortList {
 public:
  struct Port {
    const char16_t* name;
    int kind;
  };
  std::vector<void*> GetInputPorts() override {
    std::vector<void*> out;
    // The addresses of the array elements serve as port handles. The loop must go by reference, as
    // the address of a copy would be dead after each step. The handles are good while this object
    // lives.
    for (Port& p : ports_) out.push_back(&p);
    return out;
  }
  // A null handle reads as the kind "none". GetPortName has no such case and needs a handle from
  // GetInputPorts.
  int GetPortKind(void* port) override { return port ? static_cast<Port*>(port)->kind : kMidiPortKindNone; }
  std::u16string GetPortName(void* port) override { return static_cast<Port*>(port)->name; }

 private:
  Port ports_[3] = {{u"USB MIDI Keyboard", kMidiPortKindSystem},
                    {u"Drum Pads", kMidiPortKindSystem},
                    {u"Sequencer Link (shared)", kMidiPortKindShared}};
};

// A 32 x 32 icon drawn with the GDI on a key colour that becomes its transparent part.
template <typename Draw>
HICON MakeIcon(Draw draw) {
  // `draw` must not use this colour for visible parts, because each pixel that still has it
  // afterwards becomes transparent.
  constexpr COLORREF kKey = RGB(255, 0, 255);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP image = CreateCompatibleBitmap(nullptr, 32, 32);
  HBITMAP mask = CreateCompatibleBitmap(nullptr, 32, 32);
  HGDIOBJ old = SelectObject(mem, image);
  HBRUSH key = CreateSolidBrush(kKey);
  const RECT all{0, 0, 32, 32};
  FillRect(mem, &all, key);
  DeleteObject(key);
  draw(mem);
  // The visible pixels are noted while the image is still selected, since the same device context
  // is then switched over to the mask.
  std::vector<bool> shown(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) shown[static_cast<size_t>(y * 32 + x)] = GetPixel(mem, x, y) != kKey;
  SelectObject(mem, mask);
  // In an icon mask black means opaque and white means transparent, so shown pixels become black.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) SetPixel(mem, x, y, shown[static_cast<size_t>(y * 32 + x)] ? RGB(0, 0, 0) : RGB(255, 255, 255));
  // Both bitmaps must be out of the device context before the icon is made from them.
  SelectObject(mem, old);
  DeleteDC(mem);
  ICONINFO info;
  info.hbmColor = image;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies the bitmaps, so these two are deleted here. The caller owns the icon
  // and has to destroy it.
  DeleteObject(image);
  DeleteObject(mask);
  return icon;
}

// Runs `draw` with the given brush and pen selected. The old objects go back in before the new
// ones are deleted, as GDI objects must not be deleted while selected.
void Shape(HDC dc, COLORREF fill, COLORREF edge, const std::function<void()>& draw) {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, edge);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  draw();
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

// A rectangle with its corners cut by `c` pixels.
void Chamfered(HDC dc, int l, int t, int r, int b, int c) {
  // Eight points clockwise from the left end of the top edge. For the corners 3, 4, 28, 27 and a
  // cut of 3 they start 6,4 then 25,4 then 28,7. The polygon closes itself.
  const POINT p[] = {{l + c, t}, {r - c, t}, {r, t + c}, {r, b - c}, {r - c, b}, {l + c, b}, {l, b - c}, {l, t + c}};
  Polygon(dc, p, 8);
}

// A bank: a case with a waveform on its label.
HICON BankIcon() {
  return MakeIcon([](HDC dc) {
    Shape(dc, RGB(52, 120, 196), RGB(30, 70, 120), [&] { Chamfered(dc, 3, 4, 28, 27, 3); });
    Shape(dc, RGB(226, 236, 248), RGB(226, 236, 248), [&] { Chamfered(dc, 7, 9, 24, 22, 1); });
    HPEN wave = CreatePen(PS_SOLID, 2, RGB(40, 100, 170));
    HGDIOBJ old = SelectObject(dc, wave);
    const POINT pts[] = {{9, 16}, {12, 12}, {15, 20}, {18, 11}, {21, 19}, {23, 16}};
    Polyline(dc, pts, 6);
    SelectObject(dc, old);
    DeleteObject(wave);
  });
}

// A folder.
HICON FolderIcon() {
  return MakeIcon([](HDC dc) {
    Shape(dc, RGB(214, 150, 40), RGB(150, 100, 24), [&] {
      const POINT tab[] = {{3, 7}, {12, 7}, {15, 10}, {29, 10}, {29, 26}, {3, 26}};
      Polygon(dc, tab, 6);
    });
    // The front is drawn second so that it covers the lower part of the back and leaves only the
    // tab showing.
    Shape(dc, RGB(240, 186, 72), RGB(150, 100, 24), [&] { Rectangle(dc, 3, 13, 30, 27); });
  });
}

// The overlay: a link badge in the lower left corner.
HICON LinkOverlay() {
  return MakeIcon([](HDC dc) {
    // Only the corner is painted; the rest keeps the key colour, so the icon under the overlay
    // shows through.
    Shape(dc, RGB(250, 250, 250), RGB(90, 96, 110), [&] { Rectangle(dc, 1, 19, 14, 32); });
    HPEN arrow = CreatePen(PS_SOLID, 2, RGB(30, 110, 200));
    HGDIOBJ old = SelectObject(dc, arrow);
    const POINT shaft[] = {{4, 29}, {4, 25}, {10, 23}};
    Polyline(dc, shaft, 3);
    const POINT head[] = {{7, 21}, {10, 23}, {8, 26}};
    Polyline(dc, head, 3);
    SelectObject(dc, old);
    DeleteObject(arrow);
  });
}

// The folders and the bank file the picker and the item menu show (fixed names, size and time).
const std::filesystem::path kDemoRoot = "/tmp/calder-kitdemo";
std::u16string DemoPath(const char* rel) {
  return calder::platform::Utf8ToWide((kDemoRoot / rel).string());
}
void MakeDemoFiles() {
  namespace fs = std::filesystem;
  // Errors are collected and ignored: folders that already exist are fine, and the gallery runs on
  // without the files.
  std::error_code ec;
  for (const char* folder : {"Library/Banks", "Library/Drum Kits", "Library/Pianos", "Library/Samples",
                             "Library/Strings Ensemble", "Library/Synth Pads"})
    fs::create_directories(kDemoRoot / folder, ec);
  const fs::path bank = kDemoRoot / "Library" / "Strings.kvb";
  // Creates the file, or empties an existing one, so that repeated calls end in the same state.
  std::ofstream(bank, std::ios::binary).close();
  // Gives the file its size without writing any content. Paint shows the same number in the file
  // row, so the two must change together.
  fs::resize_file(bank, 3211264, ec);
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 11 is the twelfth month.
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 1;
  when.tm_hour = 10;
  when.tm_min = 30;
  // Lets mktime work out daylight saving time. The fields are local time, so the displayed clock
  // reads the same in any time zone.
  when.tm_isdst = -1;
  // The access and the modification time are both set. This comes after the resize, which would
  // otherwise leave the current time on the file.
  const timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  ::utimensat(AT_FDCWD, bank.c_str(), times, 0);
}
void RemoveDemoFiles() {
  std::error_code ec;
  // Removes the whole folder tree; a folder that was not created is no error here.
  std::filesystem::remove_all(kDemoRoot, ec);
}

// The gallery window with all its controls. Build creates them once, Paint draws everything that
// is not a control, and the scripted actions and screenshot functions reach in through the public
// pointers.
class Gallery : public CWnd {
 public:
  void Build();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc);

  // Owns the controls; the raw pointers below refer into it and must not be deleted separately.
  std::vector<std::unique_ptr<CWnd>> owned;
  CDibButton* toggle = nullptr;
  CDibCombo* combo = nullptr;
  CDibCombo* openCombo = nullptr;
  CDibButton* reset = nullptr;
  CTesselMenuButton* menuButton = nullptr;
  CCoolMenuManager cool;
  LinkedValue linked;
  DemoPorts ports;
  CMidiInputComboBox* midiCombo = nullptr;
  HICON bankIcon = nullptr;
  HICON folderIcon = nullptr;
  HICON overlayIcon = nullptr;
  std::u16string chosenFolder = u"no folder chosen yet";
  std::u16string version;
  // Shared by the painting, the right-click test and the screenshot, so the row and its menu move
  // together.
  RECT fileRow{860, 590, 1230, 626};
  ~Gallery() override {
    // The icons were made by this window's Build and are handed to drawing calls only, so they are
    // released here.
    for (HICON i : {bankIcon, folderIcon, overlayIcon}) DestroyIcon(i);
  }
  void ShowItemMenu(POINT screen);
  float filter[96];
  uint8_t velocity[128];
  bool interactive = false;

  template <typename T, typename... A>
  T* Add(A&&... args) {
    // The object lives on the heap, so the returned pointer stays valid when `owned` grows. The
    // caller still has to create the control's window.
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = p.get();
    owned.push_back(std::move(p));
    return raw;
  }
};

void Label(HDC dc, int x, int y, const char16_t* text, COLORREF colour, bool bold = false) {
  LOGFONTW lf;
  // Negative heights are character heights in pixels; bold text is one pixel larger.
  lf.lfHeight = bold ? -12 : -11;
  lf.lfWeight = bold ? 700 : 400;
  const char16_t face[] = u"DejaVu Sans";
  // The range of the array includes the terminating null, which the face name needs.
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  TextOutW(dc, x, y, text, static_cast<int>(std::char_traits<char16_t>::length(text)));
  SelectObject(dc, old);
  // The font is made anew for each label, so it must be released here, after being deselected, or
  // each repaint would leak some.
  DeleteObject(font);
}

// Draws the whole background, strip, captions and icons in one pass. It runs on each erase, so it
// must depend only on the window's fields and not change them.
void Gallery::Paint(HDC dc) {
  RECT all{0, 0, kWidth, kHeight};
  HBRUSH b = CreateSolidBrush(kBack);
  FillRect(dc, &all, b);
  DeleteObject(b);
  RECT strip{0, 0, kWidth, 30};
  HBRUSH s = CreateSolidBrush(RGB(16, 18, 22));
  FillRect(dc, &strip, s);
  DeleteObject(s);
  Label(dc, 16, 8, u"CALDER NOVA  \u00b7  control kit", kText, true);
  const struct {
    int x, y;
    const char16_t* text;
  } sections[] = {{20, 44, u"BUTTONS"},      {470, 44, u"COMBO"},  {20, 262, u"INDICATORS \u00b7 DISPLAY \u00b7 PAGE"},
                  {20, 548, u"EDITS"},        {470, 262, u"PLOTS"}, {470, 410, u"HEADER \u00b7 TAB VIEW"},
                  {860, 44, u"MESSAGE BOX"},  {860, 400, u"PROGRESS"},
                  {860, 222, u"MIDI INPUT \u00b7 BLENDED ICONS"}, {860, 544, u"ITEM MENU"},
                  {1270, 44, u"FOLDER PICKER"}, {1270, 480, u"ITEM PROPERTIES"}};
  for (const auto& sec : sections) {
    Label(dc, sec.x, sec.y, sec.text, kSection, true);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(44, 48, 58));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, sec.x, sec.y + 18, nullptr);
    // The underline is 420 pixels long in the left column and 370 in the others, which are
    // narrower.
    LineTo(dc, sec.x + (sec.x >= 860 ? 370 : sec.x >= 470 ? 370 : 420), sec.y + 18);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  const struct {
    int x, y;
    const char16_t* text;
  } labels[] = {
      {20, 70, u"toggle: off, on, mixed, disabled"}, {20, 128, u"push: normal, pressed, focused, disabled"},
      {20, 186, u"menu button and dialog button with their displays"},
      {470, 70, u"closed, focused, disabled, artist"}, {654, 70, u"open drop list"},
      {20, 288, u"indicator states: none, off, green, amber, red"}, {20, 348, u"fixed display"},
      {190, 348, u"page with controls on it"}, {20, 574, u"skinned edit, linked edit, note name, restricted"},
      {470, 288, u"float table (filter) and byte table (velocity)"}, {470, 436, u"sorted header and tab view"},
      {860, 70, u"rich text, warning icon, three buttons"}, {860, 426, u"progress window with Cancel"},
      {860, 248, u"MIDI input ports: all, then without the shared one"},
      {860, 316, u"icon and overlay: plain, selected (25 %), not selected (50 %)"},
      {1270, 70, u"folder browser rooted at the desktop"}, {860, 570, u"a file's context menu (right-click the row)"},
      {1270, 506, u"the properties of a file"},
  };
  for (const auto& l : labels) Label(dc, l.x, l.y, l.text, kLabel);
  Label(dc, 1368, 98, chosenFolder.c_str(), kText);
  // The version is empty when the program carries no version information, and then nothing is
  // drawn.
  if (!version.empty()) Label(dc, kWidth - 180, 9, version.c_str(), kLabel);

  // Blended icons: each icon plain, then blended as a selected and as an unselected item.
  int x = 864;
  // Each icon takes three places: plain with the overlay drawn over it, then blended as selected
  // 48 pixels on and as not selected 96 pixels on. The second icon starts 170 pixels further
  // right, at 1034.
  for (HICON icon : {bankIcon, folderIcon}) {
    DrawIconEx(dc, x, 338, icon, 32, 32, 0, nullptr, DI_NORMAL);
    DrawIconEx(dc, x, 338, overlayIcon, 32, 32, 0, nullptr, DI_NORMAL);
    DrawBlendedIcons(32, overlayIcon, dc, POINT{x + 48, 338}, true, icon);
    DrawBlendedIcons(32, overlayIcon, dc, POINT{x + 96, 338}, false, icon);
    x += 170;
  }

  // The file row whose context menu is shown.
  HBRUSH row = CreateSolidBrush(RGB(34, 38, 46));
  FillRect(dc, &fileRow, row);
  DeleteObject(row);
  DrawIconEx(dc, fileRow.left + 6, fileRow.top + 2, bankIcon, 32, 32, 0, nullptr, DI_NORMAL);
  Label(dc, fileRow.left + 48, fileRow.top + 5, u"Strings.kvb", kText, true);
  const std::u16string detail = FormatByteSize(3211264, kByteSizeAuto) + u"  \u00b7  bank";
  Label(dc, fileRow.left + 48, fileRow.top + 20, detail.c_str(), kLabel);
}

void Gallery::ShowItemMenu(POINT screen) {
  // The menu belongs to a real file, so the file is made just before it is needed.
  MakeDemoFiles();
  ItemIdList item;
  std::unique_ptr<CShellContextMenu> menu;
  // If the path cannot be resolved or has no context menu, no menu opens.
  if (!item.ParseDisplayName(DemoPath("Library/Strings.kvb")) ||
      item.GetUIObjectOf(IID_IContextMenu, &menu, m_hWnd) != S_OK)
    return;
  // Blocks until the menu has closed, so the local item and menu objects live long enough.
  menu->TrackAndInvoke(screen);
}

void Gallery::Build() {
  const HWND h = m_hWnd;
  (void)h;
  // Buttons.
  const TesselValue off = TesselValue::Long(0), on = TesselValue::Long(1);
  // Toggle 0 is the live one that the actions click and the result reports. The others hold a
  // look: 1 is on, 2 is mixed through `force_`, 3 is disabled and on, 4 is disabled and off.
  for (int i = 0; i < 5; ++i) {
    auto* t = Add<CDibButton>(kToggle, kButtonMask, 1, 1, 1, 3, 3);
    t->Create(WS_VISIBLE | WS_TABSTOP, POINT{20 + i * 64, 88}, this, i == 0 ? kToggleId : 100 + i);
    t->SetValue(0, i == 1 || i == 3 ? on : off, false, false);
    if (i == 2) t->force_ = true;
    if (i >= 3) t->EnableWindow(FALSE);
    if (i == 0) toggle = t;
  }
  reset = Add<CDibButton>(kPush, kButtonMask, 0, 1, 0, 3, 1);
  reset->Create(WS_VISIBLE | WS_TABSTOP, POINT{20, 146}, this, kResetId);
  Add<ShownPressed>()->Create(WS_VISIBLE, POINT{84, 146}, this, 110);
  auto* focused = Add<CDibButton>(kPush, kButtonMask, 0, 1, 0, 3, 1);
  focused->Create(WS_VISIBLE | WS_TABSTOP, POINT{148, 146}, this, 111);
  auto* disabledPush = Add<CDibButton>(kPush, kButtonMask, 0, 1, 0, 3, 1);
  disabledPush->Create(WS_VISIBLE, POINT{212, 146}, this, 112);
  disabledPush->EnableWindow(FALSE);

  auto* tuningText = Add<CDibButtonTextDisplay>(kTextDisplay, 0xFFCDE8F5u);
  tuningText->Create(WS_VISIBLE, POINT{20, 204}, this, 113);
  menuButton = Add<CTesselMenuButton>(kMenuButton, kMenuButtonMask, 1);
  menuButton->Create(WS_VISIBLE | WS_TABSTOP, POINT{134, 204}, this, kMenuId);
  const char16_t* tunings[] = {u"Equal Temperament", u"Just Intonation", u"Pythagorean", u"Werckmeister III",
                               u"Kirnberger & Vallotti"};
  for (int i = 0; i < 5; ++i) menuButton->AddItem(tunings[i], i == 4, TesselValue::Long(i));
  PairButtonDisplay(menuButton, tuningText);
  menuButton->SetValue(0, TesselValue::Long(1), false, false);
  cool.convertMenus_ = true;
  cool.LoadToolbar(kToolbar);

  auto* gainText = Add<CDibButtonTextDisplay>(kTextDisplay, 0xFFCDE8F5u);
  gainText->Create(WS_VISIBLE, POINT{170, 204}, this, 114);
  auto* gain = Add<GainButton>();
  gain->Create(WS_VISIBLE | WS_TABSTOP, POINT{284, 204}, this, kDialogId);
  gain->SetValue(0, TesselValue::Float(-3.5f), false, false);
  PairButtonDisplay(gain, gainText);

  // Combos.
  const char16_t* waves[] = {u"Sine", u"Triangle", u"Sawtooth", u"Square", u"Pulse 25 %", u"Noise"};
  auto addWaves = [&](CDibCombo* c) {
    // Each item's value is its index, so the SetValue calls below choose by position: 2 is
    // "Sawtooth".
    for (int i = 0; i < 6; ++i) c->AddItem(waves[i], TesselValue::Long(i));
  };
  // This is the combo that the actions operate and the result file reports; the ones after it only
  // show states.
  combo = Add<CDibCombo>(ComboSkin());
  combo->Create(WS_VISIBLE | WS_TABSTOP, POINT{470, 88}, this, kComboId);
  addWaves(combo);
  combo->SetValue(0, TesselValue::Long(0), false, false);
  auto* focusCombo = Add<CDibCombo>(ComboSkin());
  focusCombo->Create(WS_VISIBLE | WS_TABSTOP, POINT{470, 118}, this, 120);
  addWaves(focusCombo);
  focusCombo->SetValue(0, TesselValue::Long(2), false, false);
  auto* offCombo = Add<CDibCombo>(ComboSkin());
  offCombo->Create(WS_VISIBLE, POINT{470, 148}, this, 121);
  addWaves(offCombo);
  offCombo->SetValue(0, TesselValue::Long(3), false, false);
  offCombo->EnableWindow(FALSE);
  auto* curveCombo = Add<CDibCombo>(ComboSkin());
  curveCombo->Create(WS_VISIBLE | WS_TABSTOP, POINT{470, 178}, this, 122);
  // Bends the line upwards with an exponent below 1: 0 stays 0, 127 stays 127, and 64 becomes 84.
  // The table is filled before the combo item and the plot below receive it.
  for (int i = 0; i < 128; ++i) velocity[i] = static_cast<uint8_t>(std::lround(127.0 * std::pow(i / 127.0, 0.6)));
  curveCombo->AddItem(u"Soft", TesselValue::Long(0),
                      std::make_unique<TesselByteTablePlotArtist>(0xFF4FCCF2u, velocity, 128, 128, 1, 0, 0));
  curveCombo->SetValue(0, TesselValue::Long(0), false, false);
  // Created closed like the rest; ShotWithBox opens its list for the screenshot.
  openCombo = Add<CDibCombo>(ComboSkin());
  openCombo->Create(WS_VISIBLE | WS_TABSTOP, POINT{654, 88}, this, 123);
  addWaves(openCombo);
  openCombo->SetValue(0, TesselValue::Long(2), false, false);

  // Indicators, display, page.
  for (int i = 0; i < 5; ++i) {
    // The loop passes the states -1 to 3, and -1 is the "none" of the caption.
    auto* led = Add<CDibIndicator>(kLed, kLedMask, i - 1, 4, 1);
    led->Create(WS_VISIBLE, POINT{24 + i * 26, 310}, this, 130 + i);
  }
  Add<CDibDisplay>(kDisplay, 0)->Create(WS_VISIBLE, POINT{20, 368}, this, 140);
  // The controls on the page are its siblings, not its children. After they exist the page is sent
  // to the bottom of the stacking order, or it could cover them.
  auto* page = Add<CDibPage>(kPage, 0, 0, 1, 2);
  page->Create(WS_VISIBLE, POINT{190, 368}, this, 141);
  auto* pageToggle = Add<CDibButton>(kToggle, kButtonMask, 1, 1, 1, 3, 3);
  pageToggle->Create(WS_VISIBLE | WS_TABSTOP, POINT{204, 400}, this, 142);
  pageToggle->SetValue(0, on, false, false);
  auto* pageLed = Add<CDibIndicator>(kLed, kLedMask, 1, 4, 1);
  pageLed->Create(WS_VISIBLE, POINT{272, 404}, this, 143);
  auto* pageEdit = Add<SimpleEdit>();
  pageEdit->Create(WS_VISIBLE, POINT{204, 436}, this, 144);
  pageEdit->SetWindowText(u"Pad Layer");
  auto* pageCombo = Add<CDibCombo>(ComboSkin());
  pageCombo->Create(WS_VISIBLE | WS_TABSTOP, POINT{204, 466}, this, 145);
  addWaves(pageCombo);
  pageCombo->SetValue(0, TesselValue::Long(1), false, false);
  ::SetWindowPos(page->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  // Edits.
  auto* name = Add<SimpleEdit>();
  name->Create(WS_VISIBLE | WS_TABSTOP, POINT{20, 594}, this, 150);
  name->SetWindowText(u"Grand Piano");
  auto* linkedEdit = Add<CDibLinkedEdit>(kEdit, 0, RGB(205, 232, 245));
  linkedEdit->Create(WS_VISIBLE | WS_TABSTOP | ES_RIGHT, POINT{108, 594}, this, 151);
  // The edit works on the gallery's own `linked` object and does not own it. Show then writes the
  // starting value 64, since linking alone is not relied on to do so.
  linkedEdit->SetClient(&linked);
  linked.Show(linkedEdit);
  auto* note = Add<CMidiNoteEdit>();
  note->CreateEdit(WS_VISIBLE | WS_TABSTOP | WS_BORDER, RECT{196, 594, 256, 614}, this, 152);
  note->SetWindowText(u"60");
  auto* restricted = Add<CRestrictedEdit>();
  restricted->CreateEdit(WS_VISIBLE | WS_TABSTOP | WS_BORDER, RECT{264, 594, 390, 614}, this, 153);
  // These are the characters Windows does not allow in file names.
  restricted->SetInvalidChars(u"\\/:*?\"<>|");
  restricted->SetWindowText(u"Strings-Pad.kvb");

  // Plots.
  for (int i = 0; i < 96; ++i) {
    const double f = i / 95.0;
    // A base of 0.2 with a bump of 0.55 at f = 0.55, so the peak is about 0.75. Past the peak a
    // straight slope is subtracted, which brings the curve down to about -0.79 at f = 1.
    filter[i] = static_cast<float>(0.2 + 0.55 * std::exp(-std::pow((f - 0.55) * 9, 2)) - (f > 0.55 ? (f - 0.55) * 2.2 : 0));
  }
  // Handed to PlotScreen, which owns and deletes it, so the label is set while the pointer is
  // still at hand.
  auto* floatArtist = new TesselFloatTablePlotArtist(0xFF4FCCF2u, filter, 96, 1, 2, 0xFFA0AAB8u, 1);
  floatArtist->label_ = u"Low-pass 2-pole";
  Add<PlotScreen>(floatArtist)->Create(WS_VISIBLE, POINT{470, 310}, this, 160);
  auto* byteArtist = new TesselByteTablePlotArtist(0xFFFFA82Eu, velocity, 128, 128, 2, 0xFFA0AAB8u, 3);
  byteArtist->label_ = u"Velocity";
  Add<PlotScreen>(byteArtist)->Create(WS_VISIBLE, POINT{660, 310}, this, 161);

  // Header and tab view.
  auto* header = Add<CSortedHeaderCtrl>();
  header->CreateHeader(WS_VISIBLE, RECT{470, 456, 840, 478}, this, 170);
  const char16_t* columns[] = {u"Name", u"Size", u"Type"};
  // The widths add up to 370, the width of the header.
  const int widths[] = {190, 80, 100};
  for (int i = 0; i < 3; ++i) {
    HDITEMW item;
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    // The item wants a writable text pointer, so the title is copied into a local that lives until
    // the message has been handled.
    std::u16string t = columns[i];
    item.pszText = t.data();
    item.cxy = widths[i];
    item.fmt = HDF_STRING | (i == 1 ? HDF_RIGHT : HDF_LEFT);
    header->SendMessage(HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  header->SetSortColumn(0, true);
  auto* tabs = Add<CTabView>();
  tabs->CreateTabs(RECT{470, 488, 840, 740}, this, 171);
  // The tab view is given functions that make the views, so ownership of a view does not pass
  // through the gallery.
  tabs->AddView([] { return new CDibView(kViewTile, kViewPage); }, u"Page");
  tabs->AddView([] { return new CDibView(kViewTile, 0); }, u"Tiles");

  // MIDI inputs, icons, the folder picker and the version of this program.
  midiCombo = Add<CMidiInputComboBox>(&ports);
  midiCombo->CreateCombo(WS_VISIBLE | WS_TABSTOP, RECT{860, 266, 1040, 380}, this, 180);
  midiCombo->SendMessage(CB_SETCURSEL, 0, 0);
  auto* systemOnly = Add<CMidiInputComboBox>(&ports);
  systemOnly->CreateCombo(WS_VISIBLE | WS_TABSTOP, RECT{1050, 266, 1230, 380}, this, 181);
  // Both boxes read the same port list; dropping the shared kind from the second one shows the two
  // variants side by side.
  systemOnly->RemoveDevicePorts(kMidiPortKindShared);
  systemOnly->SendMessage(CB_SETCURSEL, 1, 0);
  // Made before MakeGallery pumps messages, so the first paint already finds them.
  bankIcon = BankIcon();
  folderIcon = FolderIcon();
  overlayIcon = LinkOverlay();
  auto* browse = Add<CWnd>();
  browse->Create(WC_BUTTONW, u"Browse\u2026", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                 RECT{1270, 92, 1360, 116}, this, kBrowseId);
  VersionInfo info;
  if (info.Load(VersionInfo::ModulePath())) version = u"version " + info.GetValue(u"FileVersion");
}

LRESULT Gallery::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // For this message wParam carries the device context to draw into. All the gallery's own
      // drawing happens here, and returning 1 stops the default erase.
      Paint(reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_PAINT: {
      // Constructing the paint object triggers the erase and with it Paint, and marks the area as
      // drawn. Without it Windows would keep sending WM_PAINT.
      CPaintDC dc(this);
      return 0;
    }
    case WM_COMMAND:
      // Only an interactive gallery asks. The call blocks in the box's own message loop until a
      // button is chosen.
      if (LOWORD(wParam) == kResetId && HIWORD(wParam) == NotifyClicked && interactive) {
        gResults.answer = RvxMsgBox(
            u"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 MS Sans Serif;}}\\fs18{\\b Reset the part?}\\par "
            u"The controls of this part return to their defaults. This cannot be undone.}",
            0, kIconQuestion, {kButtonYes | kButtonDefault, kButtonNo | kButtonIsCancel});
        // Written as soon as the answer is known, so a reader of the file need not wait for the
        // gallery to close.
        WriteGalleryResults();
        return 0;
      }
      if (LOWORD(wParam) == kBrowseId && HIWORD(wParam) == BN_CLICKED) {
        // A failing folder dialog is reported on stderr, and the gallery goes on; the exception
        // must not leave the window procedure.
        try {
          CFolderDialog picker(CSIDL_DESKTOP, kPickerTitleId, BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_VALIDATE, this);
          // A cancelled dialog keeps the folder chosen before.
          if (picker.DoModal() == IDOK) chosenFolder = picker.GetFolderPath();
          ::InvalidateRect(m_hWnd, nullptr, TRUE);
        } catch (const CFolderDialogException& e) {
          std::fprintf(stderr, "kitdemo: %s\n", e.what());
        }
        return 0;
      }
      // IsDialogMessage turns Escape into this command, which is how the key ends the gallery.
      if (LOWORD(wParam) == IDCANCEL) {
        PostQuitMessage(0);
        return 0;
      }
      break;
    case WM_RBUTTONUP: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (PtInRect(&fileRow, p)) {
        // The hit test uses client coordinates, but the menu is placed in screen coordinates.
        POINT screen = p;
        ::ClientToScreen(m_hWnd, &screen);
        ShowItemMenu(screen);
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      // Only ends the loop and leaves the window standing, so the results can still be read from
      // the controls.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

std::string gResultFile;
Gallery* gGallery = nullptr;
// The output path and the success flag are globals because the timer and box callbacks have no
// parameter to carry them.
std::string gScreen;
bool gScreenOk = false;

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Lets the gallery handle Tab, arrows and Escape as a dialog would. A message taken here has
    // already been dispatched and must not go out a second time.
    if (gGallery && gGallery->m_hWnd && IsDialogMessageW(gGallery->m_hWnd, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void ShotMenu(HWND, UINT, UINT_PTR id, DWORD);

// While the message box is up: the drop list opens, the file's context menu opens with an item
// under the keyboard, the screen is written (by the timer, from the menu's loop), the box ends.
void ShotWithBox(CRvxMsgBox* box) {
  // Moves the box into its place in the gallery's third column without changing its size or
  // stacking.
  SetWindowPos(box->Window(), nullptr, 860, 96, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  gGallery->openCombo->OpenList();
  Pump();
  // Started before the menu opens, because ShowItemMenu blocks; the timer then fires inside the
  // menu's loop.
  SetTimer(nullptr, 0, 50, ShotMenu);
  // The keys are queued ahead of the menu, so its loop reads them first and moves the highlight
  // down before the picture is taken.
  for (int i = 0; i < 3; ++i) {
    InjectKeyInput(VK_DOWN, true);
    InjectKeyInput(VK_DOWN, false);
  }
  POINT at{gGallery->fileRow.left + 170, gGallery->fileRow.bottom - 6};
  ClientToScreen(gGallery->m_hWnd, &at);
  gGallery->ShowItemMenu(at);
  // Clears the hook, so a later message box would open without taking a screenshot.
  CRvxMsgBox::SetShownHook(nullptr);
  gGallery->openCombo->CloseList();
  Pump();
  // Posted, not sent: the box closes once this hook has returned and the box's own loop runs
  // again.
  PostMessageW(box->Window(), WM_CLOSE, 0, 0);
}

void ShotMenu(HWND, UINT, UINT_PTR id, DWORD) {
  // Timers repeat, so this one is stopped first to keep the picture to a single shot.
  KillTimer(nullptr, id);
  gScreenOk = SaveScreenPng(gScreen);
  // Closes the menu after the picture, which lets the blocked call that opened it return.
  EndMenu();
}

// Kept apart from the gallery object so the main loop can test whether the window still exists.
HWND gTop = nullptr;

void MakeGallery(bool interactive) {
  gGallery = new Gallery;
  // Set before the window exists, as messages may arrive from creation on.
  gGallery->interactive = interactive;
  // The window lies at 0, 0, so the screen positions of the controls match the layout of the
  // gallery picture.
  gGallery->CreateEx(0, nullptr, u"Calder Nova \u2014 control kit", WS_POPUP | WS_VISIBLE | WS_CAPTION,
                     RECT{0, 0, kWidth, kHeight}, nullptr, 0);
  gTop = gGallery->m_hWnd;
  gGallery->Build();
  // Handles the pending messages, so the gallery is painted before anyone clicks or takes a
  // picture.
  Pump();
}

// Gives the screen point an action clicks. An unknown name clears `ok`, and the returned point
// then means nothing.
POINT ControlPoint(const std::string& name, bool* ok) {
  *ok = true;
  RECT r{};
  if (name == "toggle") {
    gGallery->toggle->GetWindowRect(&r);
  } else if (name == "combobutton") {
    gGallery->combo->button_.GetWindowRect(&r);
  } else if (name == "reset") {
    gGallery->reset->GetWindowRect(&r);
  } else if (name.rfind("comboitem", 0) == 0) {
    gGallery->combo->GetWindowRect(&r);
    // The item number starts after the nine letters of "comboitem".
    const int item = std::atoi(name.c_str() + 9);
    // Works out the row instead of asking the list, which may still be closed. Rows are 18 pixels
    // high below a 1 pixel border, so item 2 lies 1 + 36 + 9 = 46 pixels under the combo.
    return POINT{r.left + 40, r.bottom + 1 + item * 18 + 9};
  } else {
    *ok = false;
  }
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Zero stands for an unknown name and makes RunActions reject the list.
int KeyOf(const std::string& name) {
  if (name == "Return") return VK_RETURN;
  if (name == "Tab") return VK_TAB;
  if (name == "Right") return VK_RIGHT;
  if (name == "Left") return VK_LEFT;
  if (name == "Escape") return VK_ESCAPE;
  return 0;
}

// Actions for the headless run: each is injected and pumped; a click on RESET opens the modal
// box, so the actions after it are queued first and reach the box.
bool RunActions(const std::string& list) {
  bool modal = false;  // after a click on RESET everything waits for the box's loop
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    const std::string a = list.substr(pos, end - pos);
    pos = end + 1;
    if (a.rfind("click:", 0) == 0) {
      bool ok = false;
      const POINT p = ControlPoint(a.substr(6), &ok);
      if (!ok) return false;
      // The pointer is moved onto the control first, so the press arrives where a real mouse would
      // bring it.
      InjectMouseInput(WM_MOUSEMOVE, p);
      InjectMouseInput(WM_LBUTTONDOWN, p);
      InjectMouseInput(WM_LBUTTONUP, p);
    } else if (a.rfind("key:", 0) == 0) {
      const int vk = KeyOf(a.substr(4));
      if (!vk) return false;
      // Return, Escape and Tab also produce a character, which is passed with the key; the arrow
      // keys have none and pass 0.
      const char16_t ch = vk == VK_RETURN ? u'\r' : vk == VK_ESCAPE ? 27 : vk == VK_TAB ? u'\t' : 0;
      InjectKeyInput(vk, true, ch);
      InjectKeyInput(vk, false);
    } else if (!a.empty()) {
      return false;
    }
    // With "click:reset key:Return" nothing is pumped after the click. The final Pump dispatches
    // it, the box opens inside that call, and the box's loop then reads the waiting Return.
    // Pumping right after the click would block in the box with no key queued.
    modal = modal || a == "click:reset";
    if (!modal) Pump();
  }
  Pump();
  return true;
}

void WriteGalleryResults() {
  // Does nothing without a result file or gallery. It may be called several times, and each call
  // replaces the earlier contents.
  if (gResultFile.empty() || !gGallery) return;
  FILE* f = std::fopen(gResultFile.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "toggle=%d\ncombo=%d\nanswer=%d\n", TesselValueToInt(gGallery->toggle->current_[0]),
               gGallery->combo->GetCurSel(), gResults.answer);
  std::fclose(f);
}

// Timer callback that ends the interactive run after the time given with --exit-after.
void Quit(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

}  // namespace

int main(int argc, char** argv) {
  const char* headless = nullptr;
  const char* display = nullptr;
  const char* readyFile = nullptr;
  std::string actions;
  bool menu = false;
  bool points = false;
  long exitAfter = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options that take a value check that one follows; otherwise they fall through to the usage
    // text and exit code 2.
    if (a == "--headless" && i + 1 < argc) {
      headless = argv[++i];
    } else if (a == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (a == "--ready-file" && i + 1 < argc) {
      readyFile = argv[++i];
    } else if (a == "--result-file" && i + 1 < argc) {
      gResultFile = argv[++i];
    } else if (a == "--actions" && i + 1 < argc) {
      actions = argv[++i];
    } else if (a == "--menu") {
      menu = true;
    } else if (a == "--points") {
      points = true;
    } else if (a == "--exit-after" && i + 1 < argc) {
      exitAfter = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--help" || a == "--version") {
      std::printf(a == "--version" ? "kitdemo 1\n"
                                   : "usage: kitdemo --headless out.png [--menu | --actions A] | [--display D] "
                                     "[--ready-file F] [--result-file R] [--exit-after MS]\n");
      return 0;
    } else {
      std::fprintf(stderr, "usage: kitdemo --headless out.png [--menu | --actions A] | [--display D] [--ready-file F] "
                           "[--result-file R] [--exit-after MS]\n");
      return 2;
    }
  }
  // The resource, bitmap and message modules are set before the first control is built, since all
  // windows below draw on them.
  SetDefaultResourceModule(CalderResources_kit());
  CDibCache::SetResourceModule(CalderResources_kit());
  SetMessageModule(CalderResources_kit());
  SetDibVeilAlpha(64);
  UseRvxMessageBoxDialog();

  if (points) {
    // Where the actions click, in the gallery's own coordinates (the gallery lies at 0, 0).
    MakeGallery(false);
    // Uses the same ControlPoint as the scripted actions, so the printed points are the ones those
    // actions click.
    for (const char* name : {"toggle", "combobutton", "comboitem0", "comboitem1", "comboitem2", "comboitem3", "reset"}) {
      bool ok = false;
      const POINT p = ControlPoint(name, &ok);
      std::printf("%s %ld %ld\n", name, static_cast<long>(p.x), static_cast<long>(p.y));
    }
    delete gGallery;
    return 0;
  }
  // The demo files are made when they are shown (and removed at the end).
  struct Cleanup {
    // The destructor runs on each return below, so the demo files go away after a failed run too.
    ~Cleanup() { RemoveDemoFiles(); }
  } cleanup;
  if (headless) {
    const bool scripted = !actions.empty();
    // Scripted runs need the interactive gallery, as RESET does nothing in the other one.
    MakeGallery(scripted);
    gScreen = headless;
    bool ok = true;
    if (scripted) {
      // A bad action list skips the picture; the results are written either way.
      ok = RunActions(actions) && SaveWindowPng(gTop, headless);
      WriteGalleryResults();
    } else if (menu) {
      gGallery->cool.Install(gGallery->menuButton->m_hWnd);
      // TrackMenu blocks while the popup is open, so the timer that takes the picture and closes
      // the popup is started first.
      SetTimer(nullptr, 0, 50, ShotMenu);
      gGallery->menuButton->TrackMenu();
      ok = gScreenOk;
    } else {
      // The progress window beside the gallery, then the message box with the drop list open.
      CProgressWnd progress(gGallery, u"Loading", u"Loading Strings.kvb: 42 of 120 samples");
      progress.lines_ = 1;
      progress.Create(gGallery, u"Loading bank", true, true);
      progress.SetRange(0, 120);
      progress.SetPos(42);
      EnableWindow(progress.CancelButton(), TRUE);
      progress.SetWindowPos(nullptr, 860, 452, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      // The folder browser and the bank file's properties in the fourth column.
      MakeDemoFiles();
      // The folders must already exist here, since the browser shows what it finds under that
      // path.
      CBrowseForFolderDialog browser(u"Select a drive or folder to add to the Library index.", DemoPath("Library"),
                                     gGallery);
      // Modeless, like the properties below: a modal dialog would block before the other windows
      // could open.
      browser.CreateModeless();
      browser.SetWindowPos(nullptr, 1270, 124, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      CShellPropertiesDialog properties(DemoPath("Library/Strings.kvb"), gGallery);
      properties.CreateModeless();
      properties.SetWindowPos(nullptr, 1270, 532, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      Pump();
      // The hook is called once the box is up. RvxMsgBox blocks, so the rest of the scene, the
      // picture and the closing of the box all happen in ShotWithBox.
      CRvxMsgBox::SetShownHook(&ShotWithBox);
      RvxMsgBox(u"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 MS Sans Serif;}}\\fs18{\\b Save the changes to "
                u"\\'93Strings\\'94?}\\par Changes you do not save are lost.}",
                0, kIconWarning, {kButtonYes | kButtonDefault, kButtonNo, kButtonCancel | kButtonIsCancel});
      // Read only after the box has returned, because the menu timer sets it.
      ok = gScreenOk;
    }
    if (!ok) std::fprintf(stderr, "kitdemo: cannot write %s\n", headless);
    delete gGallery;
    return ok ? 0 : 1;
  }

  // Has to succeed before the gallery is created, since windows belong to the chosen backend.
  if (!UseX11Backend(display)) {
    std::fprintf(stderr, "kitdemo: cannot open a 24-bit TrueColor X display\n");
    return 1;
  }
  MakeGallery(true);
  SyncNativeDisplay();
  // The id is written only after the gallery has been painted and synchronised, so whoever waits
  // for the file can send input straight away.
  if (readyFile) {
    FILE* f = std::fopen(readyFile, "w");
    if (f) {
      std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(gTop)));
      std::fclose(f);
    }
  }
  if (exitAfter > 0) SetTimer(nullptr, 0, static_cast<UINT>(exitAfter), Quit);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) {
    // Esc in the gallery (not in a box or list of its own) ends it.
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE && (!m.hwnd || m.hwnd == gTop || IsChild(gTop, m.hwnd))) break;
    // The test keeps messages that arrive after the gallery's window is gone from reaching it.
    // Those the dialog handling takes are not dispatched again.
    if (IsWindow(gTop) && IsDialogMessageW(gTop, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // Reads the toggle and the combo, so it comes before the gallery is deleted.
  WriteGalleryResults();
  delete gGallery;
  // The backend goes last, after the gallery's windows have been destroyed on it.
  SetWindowBackend(nullptr);
  return 0;
}
