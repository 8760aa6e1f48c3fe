// kit2demo: the gallery of the kit's continuous controls, scroll bars, tabs, keyboard and meters,
// rendered headless to PNG or shown through X11. The keyboard plays through the engine's MIDI
// input ring; the result file lists the notes sent and where the first knob and wheel ended.
//
//   kit2demo --headless out.png [--actions A]
//   kit2demo --effects-sheet out.png
//   kit2demo --select-dialog out.png
//   kit2demo [--display D] [--ready-file F] [--result-file R] [--exit-after MS]
//
// The effects sheet shows a master effect panel for every installed effect library; the select
// dialog is the item selection dialog as the preset picker shows it.
//
// Actions (headless, the same input the X11 test gives through XTest), separated by spaces:
//   drag:X1,Y1,X2,Y2   press at (X1, Y1), move to (X2, Y2), release (window coordinates)
//   wheel:X,Y,N        N wheel notches (negative: down) with the pointer at (X, Y)
//   click:X,Y          press and release
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kit1Section.h"
#include "Kit2Gallery.h"
#include "Kit2Panels.h"
#include "Kit2Select.h"
#include "controls/DibCache.h"
#include "controls/KeyboardNotes.h"
#include "engine/TesselMidi.h"
#include "platform/window/Afx.h"
#include "platform/window/Gdi.h"
#include "platform/window/Resources.h"
#include "platform/window/WindowBackend.h"

HINSTANCE CalderResources_kit();

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 660 + kKit1SectionHeight;
constexpr POINT kOrigin{20, 48};
constexpr POINT kPanelsOrigin{20, 410};
constexpr POINT kKit1Origin{20, 656};
constexpr POINT kSheetOrigin{20, 48};
constexpr int kSheetRows = 4;
// Six cells of 214 pixels and a margin of 20 on either side make 1324 pixels.
constexpr int kSheetWidth = 40 + kKit2SheetColumns * kKit2SheetCellWidth;
// Four rows of 206 pixels and 60 for the title and margins make 884; the four rows hold 24 panels.
constexpr int kSheetHeight = 60 + kSheetRows * kKit2SheetCellHeight;

// The top-level window that holds either the gallery or the effects sheet. It routes panel
// notifications to their bindings and keyboard commands to the note sender, and it records the
// notes for the result file.
class GalleryWindow : public CWnd {
 public:
  // The sender reports each message through a lambda that holds `this`, so the window object must
  // stay at its address while the sender exists.
  GalleryWindow()
      : midi_(4096), sender_([this](uint8_t s, uint8_t d1, uint8_t d2) { Send(s, d1, d2); }, 0, 100) {}

  // sheet: every installed effect's master panel instead of the gallery.
  bool Build(bool sheet) {
    sheet_ = sheet;
    // Loaded before the panels are built and before the first paint, as both read the effect
    // lists.
    LoadKit2Effects(&effects_);
    const RECT r = sheet ? RECT{0, 0, kSheetWidth, kSheetHeight} : RECT{0, 0, kWidth, kHeight};
    if (!CreateEx(0, nullptr, u"Calder control kit", WS_POPUP, r, nullptr, 0)) return false;
    if (sheet) {
      BuildKit2Sheet(this, kSheetOrigin, effects_, &panels_);
    } else {
      BuildKit2Gallery(this, kOrigin, &gallery_);
      BuildKit2Panels(this, kPanelsOrigin, effects_, &panels_);
      BuildKit1Section(this, kKit1Origin, &kit1_);
    }
    // Shown only once the children exist, so the first paint finds the section complete.
    ShowWindow(SW_SHOW);
    return true;
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_VALUE_NOTIFY) return panels_.OnValueNotify(wParam, lParam) ? 1 : 0;
    switch (message) {
      // Claims the erase without drawing, because WM_PAINT fills the whole client area itself;
      // erasing first would only add flicker.
      case WM_ERASEBKGND: return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(m_hWnd, &ps);
        RECT client;
        GetClientRect(&client);
        HBRUSH back = CreateSolidBrush(RGB(0x1E, 0x21, 0x28));
        FillRect(dc, &client, back);
        DeleteObject(back);
        RECT band{0, 0, client.right, 36};
        HBRUSH top = CreateSolidBrush(RGB(0x15, 0x17, 0x1C));
        FillRect(dc, &band, top);
        DeleteObject(top);
        // Made once and reused by later paints, so it is deselected below but not deleted.
        static HFONT title = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
        HGDIOBJ old = SelectObject(dc, title);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xDB, 0xE0, 0xE8));
        const std::u16string text = sheet_ ? u"Calder Nova \u2014 effect panels" : u"Calder Nova \u2014 control kit";
        TextOutW(dc, 20, 9, text.c_str(), static_cast<int>(text.size()));
        SelectObject(dc, old);
        if (sheet_) {
          PaintKit2SheetCaptions(dc, kSheetOrigin, effects_);
        } else {
          PaintKit2Captions(dc, kOrigin);
          PaintKit2PanelCaptions(dc, kPanelsOrigin, effects_);
          PaintKit1Captions(dc, kKit1Origin);
        }
        ::EndPaint(m_hWnd, &ps);
        return 0;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == kKit2Keyboard && gallery_.keyboard) {
          const int code = HIWORD(wParam);
          // The sender decides which note sounds, and the drawn keys follow it. If the note moves
          // from 60 to 62, `before` is 60: key 60 is released and key 62 pressed. A negative value
          // means that no note plays, so on a release only the old key changes.
          const int before = sender_.Playing();
          sender_.OnKeyboard(code, gallery_.keyboard->CurrentNote());
          if (before >= 0 && before != sender_.Playing()) gallery_.keyboard->SetKeyState(before, false);
          if (sender_.Playing() >= 0) gallery_.keyboard->SetKeyState(sender_.Playing(), true);
        }
        return 0;
      case WM_CLOSE:
        // The gallery writes its result before its window goes.
        PostQuitMessage(0);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default: return CWnd::WindowProc(message, wParam, lParam);
    }
  }

  // The notes the keyboard sent, as written into the engine's MIDI input ring.
  std::string Result() const {
    std::string out;
    char line[64];
    for (const auto& m : sent_) {
      std::snprintf(line, sizeof line, "midi=%02X %02X %02X\n", m[0], m[1], m[2]);
      out += line;
    }
    // The effects sheet has no knob or wheel, so its result ends with the note lines.
    if (!gallery_.knob || !gallery_.wheel) return out;
    std::snprintf(line, sizeof line, "knob=%d\nwheel=%d\n", gallery_.knob->GetValue(0).AsLong(),
                  gallery_.wheel->GetValue(0).AsLong());
    return out + line;
  }

  Kit2Gallery gallery_;

 private:
  // The effects outlive the panels showing them.
  Kit2Effects effects_;
  Kit2Panels panels_;
  std::vector<std::unique_ptr<CWnd>> kit1_;
  bool sheet_ = false;

  void Send(uint8_t s, uint8_t d1, uint8_t d2) {
    const uint8_t bytes[3] = {s, d1, d2};
    // Only messages the ring accepts are recorded, so the result lists what was really written to
    // it.
    if (midi_.WritePortMessage(0, 3, bytes)) sent_.push_back({s, d1, d2});
  }

  // Declared before the sender, so the ring is constructed first and destroyed after it.
  CTesselMidiBuffer midi_;
  KeyboardNoteSender sender_;
  std::vector<std::array<uint8_t, 3>> sent_;
};

// Returns as soon as the queue is empty and does not wait for new messages.
void PumpUntilIdle() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Actions are given in window coordinates, while the injected input takes screen coordinates.
POINT Screen(HWND top, int x, int y) {
  POINT p{x, y};
  ClientToScreen(top, &p);
  return p;
}

bool RunActions(HWND top, const std::string& list) {
  // Actions run as they are read, so a malformed one stops the list after the earlier ones have
  // taken effect. An empty list succeeds.
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    const std::string action = list.substr(at, end - at);
    at = end + 1;
    // Two spaces in a row yield an empty action, which is skipped.
    if (action.empty()) continue;
    const size_t colon = action.find(':');
    if (colon == std::string::npos) return false;
    const std::string verb = action.substr(0, colon);
    std::vector<int> n;
    // The `<=` lets an empty last field count as a number: "wheel:5,6," gives 5, 6 and 0, as atoi
    // reads empty text as 0. The verbs below then check how many numbers there are.
    for (size_t p = colon + 1; p <= action.size();) {
      size_t comma = action.find(',', p);
      if (comma == std::string::npos) comma = action.size();
      n.push_back(std::atoi(action.substr(p, comma - p).c_str()));
      p = comma + 1;
    }
    if (verb == "drag" && n.size() == 4) {
      InjectMouseInput(WM_MOUSEMOVE, Screen(top, n[0], n[1]));
      InjectMouseInput(WM_LBUTTONDOWN, Screen(top, n[0], n[1]));
      // The control handles the press before the pointer moves, so the next move reaches it as a
      // drag.
      PumpUntilIdle();
      InjectMouseInput(WM_MOUSEMOVE, Screen(top, n[2], n[3]));
      PumpUntilIdle();
      InjectMouseInput(WM_LBUTTONUP, Screen(top, n[2], n[3]));
    } else if (verb == "wheel" && n.size() == 3) {
      InjectMouseInput(WM_MOUSEMOVE, Screen(top, n[0], n[1]));
      const int notches = n[2] < 0 ? -n[2] : n[2];
      // One message per notch, each of 120 units, the standard wheel step: N = -3 sends -120 three
      // times.
      for (int i = 0; i < notches; ++i) InjectMouseInput(WM_MOUSEWHEEL, Screen(top, n[0], n[1]), n[2] < 0 ? -120 : 120);
    } else if (verb == "click" && n.size() == 2) {
      InjectMouseInput(WM_MOUSEMOVE, Screen(top, n[0], n[1]));
      InjectMouseInput(WM_LBUTTONDOWN, Screen(top, n[0], n[1]));
      PumpUntilIdle();
      InjectMouseInput(WM_LBUTTONUP, Screen(top, n[0], n[1]));
    } else {
      return false;
    }
    PumpUntilIdle();
  }
  return true;
}

const char* gResultFile = nullptr;

void WriteResult(const GalleryWindow& w) {
  if (!gResultFile) return;
  FILE* f = std::fopen(gResultFile, "w");
  if (!f) return;
  const std::string text = w.Result();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Timer callback for --exit-after; it ends the message loop as closing the window does.
void Quit(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

}  // namespace

int main(int argc, char** argv) {
  const char* headless = nullptr;
  bool sheet = false;
  const char* selectDialog = nullptr;
  const char* display = nullptr;
  const char* readyFile = nullptr;
  long exitAfter = 0;
  std::string actions;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option checks that a value follows it; one without its value falls through to the usage
    // text and exit code 2.
    if (a == "--headless" && i + 1 < argc) {
      headless = argv[++i];
    } else if (a == "--select-dialog" && i + 1 < argc) {
      selectDialog = argv[++i];
    } else if (a == "--effects-sheet" && i + 1 < argc) {
      headless = argv[++i];
      // The sheet is a headless run with other content, so it shares the output path and the code
      // below.
      sheet = true;
    } else if (a == "--actions" && i + 1 < argc) {
      actions = argv[++i];
    } else if (a == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (a == "--ready-file" && i + 1 < argc) {
      readyFile = argv[++i];
    } else if (a == "--result-file" && i + 1 < argc) {
      gResultFile = argv[++i];
    } else if (a == "--exit-after" && i + 1 < argc) {
      exitAfter = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: kit2demo --headless out.png [--actions A] | --effects-sheet out.png | --select-dialog out.png | "
                   "[--display D] [--ready-file F] "
                   "[--result-file R] [--exit-after MS]\n");
      return 2;
    }
  }
  // Both modules are set before any window or dialog is built, since the controls look up their
  // resources there.
  SetDefaultResourceModule(CalderResources_kit());
  CDibCache::SetResourceModule(CalderResources_kit());
  if (selectDialog) {
    const bool ok = RenderKit2SelectDialog(selectDialog);
    if (!ok) std::fprintf(stderr, "kit2demo: cannot write %s\n", selectDialog);
    return ok ? 0 : 1;
  }
  if (headless) {
    bool ok = false;
    {
      GalleryWindow w;
      if (!w.Build(sheet)) return 1;
      PumpUntilIdle();
      if (!RunActions(w.m_hWnd, actions)) {
        std::fprintf(stderr, "kit2demo: cannot read the actions \"%s\"\n", actions.c_str());
        // Exit code 2 marks unreadable arguments or actions, and 1 a window or picture that could
        // not be made.
        return 2;
      }
      PumpUntilIdle();
      // The picture and the result are taken while the window and its controls still exist.
      ok = SaveWindowPng(w.m_hWnd, headless);
      WriteResult(w);
      w.DestroyWindow();
    }
    if (!ok) std::fprintf(stderr, "kit2demo: cannot write %s\n", headless);
    return ok ? 0 : 1;
  }
  // The backend has to be chosen before the first window is created. `display` is null when no
  // --display was given.
  if (!UseX11Backend(display)) {
    std::fprintf(stderr, "kit2demo: cannot open a 24-bit TrueColor X display\n");
    return 1;
  }
  {
    GalleryWindow w;
    if (!w.Build(false)) return 1;
    PumpUntilIdle();
    SyncNativeDisplay();
    // Written after the first paint and the sync, so a script waiting for the file can use the
    // window id in it at once.
    if (readyFile) {
      FILE* f = std::fopen(readyFile, "w");
      if (f) {
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(w.m_hWnd)));
        std::fclose(f);
      }
    }
    // A timer without a window calls Quit from the message loop below.
    if (exitAfter > 0) SetTimer(nullptr, 0, static_cast<UINT>(exitAfter), Quit);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // Reads the controls, so it has to come before the window is destroyed.
    WriteResult(w);
    if (w.m_hWnd) w.DestroyWindow();
  }
  // The window object has gone out of scope by now, so nothing of it is left on the backend being
  // removed.
  SetWindowBackend(nullptr);
  return 0;
}
