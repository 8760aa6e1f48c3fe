// windemo: opens a window with a few drawn children (knobs, a shaped button, a disabled and a
// focused control, a plot) for screenshots of the window layer.
//
//   windemo --headless out.png           render without a display and write the window as PNG
//   windemo [--display :1] [--ready-file F] [--exit-after MS] [--embed]
//                                         show it through X11; once painted, write the X window
//                                         id to F; quit after MS milliseconds or on close. With
//                                         --embed the demo lives at (10, 10) inside a plain X
//                                         window of another connection, as a plug-in editor lives
//                                         in its host's window; F then names that host window.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window/GdiPlus.h"
#include "platform/window/User.h"
#include "platform/window/WindowBackend.h"

// Xlib last: its macros (None, True, ...) clash with ordinary names.
#include <X11/Xlib.h>

namespace {

constexpr COLORREF kPanel = RGB(48, 52, 60);
constexpr COLORREF kText = RGB(230, 232, 236);

void PaintSolid(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

HFONT LabelFont() {
  static HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
  return font;
}

LRESULT PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HFONT title = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Sans Serif");
      HGDIOBJ old = SelectObject(dc, title);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, kText);
      RECT r{12, 8, 308, 30};
      DrawTextW(dc, u"Calder window demo", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      SelectObject(dc, old);
      DeleteObject(title);
      // A small response plot with an anti-aliased curve.
      const RECT plot{160, 110, 308, 188};
      PaintSolid(dc, plot, RGB(28, 30, 36));
      Gdiplus::Graphics g(dc);
      g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      Gdiplus::Pen grid(Gdiplus::Color(60, 255, 255, 255));
      for (int x = plot.left + 37; x < plot.right; x += 37) g.DrawLine(&grid, x, plot.top, x, plot.bottom - 1);
      Gdiplus::PointF pts[64];
      for (int i = 0; i < 64; ++i) {
        const double f = i / 63.0;
        const double peak = 1.0 / (1.0 + std::pow((f - 0.55) * 9.0, 2.0));
        const double level = (f < 0.55 ? 0.55 : 0.55 - (f - 0.55) * 1.9) + 0.35 * peak;
        pts[i] = Gdiplus::PointF{static_cast<Gdiplus::REAL>(plot.left + 2 + f * 143),
                                 static_cast<Gdiplus::REAL>(plot.bottom - 6 - std::max(0.0, level) * 60)};
      }
      Gdiplus::Pen curve(Gdiplus::Color(255, 120, 200, 255), 1.6f);
      g.DrawLines(&curve, pts, 64);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// A knob: a shaded disc with a pointer at the angle of its value; the label below.
LRESULT KnobProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT c;
      GetClientRect(hwnd, &c);
      PaintSolid(dc, c, kPanel);
      const int id = GetDlgCtrlID(hwnd);
      HBRUSH face = CreateSolidBrush(RGB(90 + id * 20, 96, 110));
      HPEN rim = CreatePen(PS_SOLID, 1, RGB(20, 22, 26));
      HGDIOBJ oldBrush = SelectObject(dc, face);
      HGDIOBJ oldPen = SelectObject(dc, rim);
      Ellipse(dc, 6, 4, 46, 44);
      SelectObject(dc, oldPen);
      SelectObject(dc, oldBrush);
      DeleteObject(rim);
      DeleteObject(face);
      Gdiplus::Graphics g(dc);
      g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      const double angle = (-135.0 + id * 70.0) * 3.14159265358979 / 180.0;
      Gdiplus::Pen pointer(Gdiplus::Color(255, 255, 190, 60), 2.0f);
      g.DrawLine(&pointer, 26, 24, 26 + static_cast<int>(std::lround(15 * std::sin(angle))),
                 24 - static_cast<int>(std::lround(15 * std::cos(angle))));
      HGDIOBJ oldFont = SelectObject(dc, LabelFont());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, kText);
      RECT label{0, 46, c.right, c.bottom};
      const std::u16string text = GetWindowString(hwnd);
      DrawTextW(dc, text.c_str(), -1, &label, DT_SINGLELINE | DT_CENTER | DT_TOP | DT_NOPREFIX);
      SelectObject(dc, oldFont);
      if (GetFocus() == hwnd) {
        Gdiplus::Pen dark(Gdiplus::Color(0x80000000u));
        Gdiplus::Pen light(Gdiplus::Color(0x80FFFFFFu));
        light.SetDashStyle(Gdiplus::DashStyleDot);
        g.DrawRectangle(&dark, 0, 0, c.right - 1, c.bottom - 1);
        g.DrawRectangle(&light, 0, 0, c.right - 1, c.bottom - 1);
      }
      if (!IsWindowEnabled(hwnd)) {
        Gdiplus::SolidBrush veil(Gdiplus::Color((64u << 24) | 0xC0C0C0u));
        g.FillRectangle(&veil, 0, 0, c.right, c.bottom);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// A pill-shaped button whose window region cuts the corners.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT c;
      GetClientRect(hwnd, &c);
      const bool pressed = GetCapture() == hwnd;
      PaintSolid(dc, c, pressed ? RGB(40, 120, 70) : RGB(60, 170, 100));
      PaintSolid(dc, RECT{0, c.bottom / 2, c.right, c.bottom}, pressed ? RGB(30, 100, 60) : RGB(50, 150, 88));
      HGDIOBJ old = SelectObject(dc, LabelFont());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      DrawTextW(dc, u"Play", -1, &c, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

HRGN PillRegion(int w, int h) {
  const int r = h / 2;
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < h; ++y) {
    const double dy = y + 0.5 - r;
    const int inset = static_cast<int>(r - std::sqrt(std::max(0.0, r * r - dy * dy)) + 0.5);
    HRGN row = CreateRectRgn(inset, y, w - inset, y + 1);
    CombineRgn(rgn, rgn, row, RGN_OR);
    DeleteObject(row);
  }
  return rgn;
}

HWND BuildDemo(uintptr_t host) {
  WNDCLASSW panel;
  panel.lpfnWndProc = PanelProc;
  panel.lpszClassName = u"CalderDemoPanel";
  panel.hbrBackground = CreateSolidBrush(kPanel);
  panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&panel);
  WNDCLASSW knob;
  knob.lpfnWndProc = KnobProc;
  knob.lpszClassName = u"CalderDemoKnob";
  knob.style = CS_DBLCLKS;
  RegisterClassW(&knob);
  WNDCLASSW button;
  button.lpfnWndProc = ButtonProc;
  button.lpszClassName = u"CalderDemoButton";
  button.hCursor = LoadCursorW(nullptr, IDC_HAND);
  RegisterClassW(&button);

  HWND top = host ? CreateEmbeddedWindowW(0, u"CalderDemoPanel", u"Calder window demo", WS_POPUP, 10, 10, 320, 200,
                                         host, nullptr)
                  : CreateWindowExW(0, u"CalderDemoPanel", u"Calder window demo", WS_POPUP | WS_CAPTION, 0, 0, 320,
                                    200, nullptr, nullptr, nullptr, nullptr);
  const char16_t* names[3] = {u"Cutoff", u"Reso", u"Drive"};
  HWND knobs[3] = {};
  for (int i = 0; i < 3; ++i) {
    knobs[i] = CreateWindowExW(0, u"CalderDemoKnob", names[i], WS_CHILD | WS_VISIBLE, 12 + i * 60, 40, 52, 62, top,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(i + 1)), nullptr, nullptr);
  }
  EnableWindow(knobs[2], FALSE);
  HWND play = CreateWindowExW(0, u"CalderDemoButton", u"Play", WS_CHILD | WS_VISIBLE, 200, 50, 96, 28, top,
                              reinterpret_cast<HMENU>(10), nullptr, nullptr);
  SetWindowRgn(play, PillRegion(96, 28), FALSE);
  ShowWindow(top, SW_SHOW);
  SetFocus(knobs[0]);
  return top;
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
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 340, 220, 0, 0, 0x283040);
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
    } else if (a == "--embed") {
      embed = true;
    } else if (a == "--exit-after" && i + 1 < argc) {
      exitAfter = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: windemo --headless out.png | [--display D] [--ready-file F] [--exit-after MS]\n");
      return 2;
    }
  }
  if (headless) {
    HWND top = BuildDemo(0);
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
  HWND top = BuildDemo(host.window);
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
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (IsWindow(top)) DestroyWindow(top);
  SetWindowBackend(nullptr);
  return 0;
}
