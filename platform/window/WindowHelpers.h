// Placement helpers: deferred positioning, centring, system parameters and dialog units.
#pragma once

#include "platform/window/User.h"

struct HDWP__;
using HDWP = HDWP__*;
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL EndDeferWindowPos(HDWP info);  // applies the positions in the order they were given

// Windows of this layer have no frame: the rectangle stays as it is.
BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD exStyle);

constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
constexpr UINT SPI_GETWORKAREA = 0x0030;
struct NONCLIENTMETRICSW {
  UINT cbSize = sizeof(NONCLIENTMETRICSW);
  int iBorderWidth = 0;
  int iScrollWidth = 0;
  int iScrollHeight = 0;
  int iCaptionWidth = 0;
  int iCaptionHeight = 0;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth = 0;
  int iSmCaptionHeight = 0;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth = 0;
  int iMenuHeight = 0;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
};
// SPI_GETWORKAREA (a RECT) and SPI_GETNONCLIENTMETRICS (the fonts are DejaVu stand-ins).
BOOL SystemParametersInfoW(UINT action, UINT param, void* out, UINT winIni);

// Dialog units: x units are a quarter of the font's average letter width, y units an eighth of
// its height; the default GUI font unless the dialog answers WM_GETFONT.
LONG GetDialogBaseUnits();
BOOL MapDialogRect(HWND dialog, RECT* r);
// The dialog base units (average letter width, height) of a font; null: the default GUI font.
SIZE GetFontDialogBaseUnits(HFONT font);

// WM_GETMINMAXINFO: the limits of a window's size while the user resizes it.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// Centres a window over another (or over the work area when that is null or hidden), kept on
// the screen.
BOOL CenterWindowOver(HWND hwnd, HWND over);
