// Drawing: device contexts over cairo image surfaces, bitmaps and 32-bit DIB sections, blits with
// ternary raster operations, regions and clipping, pens, brushes, fonts and text through Pango.
// User-interface thread only, except that a memory DC and its bitmap may be used by any one
// thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformText.h"
#include "platform/window/WinTypes.h"

struct LOGFONTW {
  LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WCHAR lfFaceName[32] = {};
};

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // > 0: rows stored bottom-up; < 0: top-down
  WORD biPlanes = 1;
  WORD biBitCount = 32;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 32;
  void* bmBits = nullptr;
};

struct RGNDATAHEADER {
  DWORD dwSize = sizeof(RGNDATAHEADER);
  DWORD iType = 1;  // RDH_RECTANGLES
  DWORD nCount = 0;
  DWORD nRgnSize = 0;
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  RECT Buffer[1];  // nCount rectangles follow the header
};
constexpr DWORD RDH_RECTANGLES = 1;

// ---- device contexts ----
HDC CreateCompatibleDC(HDC hdc);  // a memory DC; hdc may be null
BOOL DeleteDC(HDC hdc);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);  // saved < 0: relative to the newest state
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* org);
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old);
COLORREF SetTextColor(HDC hdc, COLORREF c);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF c);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
UINT SetTextAlign(HDC hdc, UINT align);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c);
DWORD GetObjectType(HGDIOBJ obj);

// ---- clipping (region coordinates are device coordinates of the DC) ----
int SelectClipRgn(HDC hdc, HRGN rgn);  // a copy is taken; null removes the clip
int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int GetClipBox(HDC hdc, RECT* r);  // logical coordinates
int GetClipRgn(HDC hdc, HRGN rgn);  // 1 when a clip region is set, 0 when none
BOOL PtVisible(HDC hdc, int x, int y);

// ---- regions ----
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* r);
HRGN ExtCreateRegion(const void* xform, DWORD size, const RGNDATA* data);
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN rgn, int dx, int dy);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL RectInRegion(HRGN rgn, const RECT* r);
int GetRgnBox(HRGN rgn, RECT* r);
BOOL EqualRgn(HRGN a, HRGN b);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
DWORD GetRegionData(HRGN rgn, DWORD size, RGNDATA* data);  // size 0: returns the bytes needed
BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);

// ---- objects ----
BOOL DeleteObject(HGDIOBJ obj);
HGDIOBJ GetStockObject(int id);
HPEN CreatePen(int style, int width, COLORREF c);
HBRUSH CreateSolidBrush(COLORREF c);
HBRUSH CreatePatternBrush(HBITMAP bitmap);  // monochrome 8 x 8: 0 = text colour, 1 = background colour
HBRUSH GetSysColorBrush(int index);
COLORREF GetSysColor(int index);
HFONT CreateFontIndirectW(const LOGFONTW* lf);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
int GetObjectW(HGDIOBJ obj, int size, void* out);  // BITMAP or LOGFONTW

// ---- bitmaps ----
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);  // 1 or 32 bpp
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size);
// Layer extension: a bitmap that is a copy of a PNG image (used by the resource store).
HBITMAP CreateBitmapFromPng(const void* data, size_t size);
// Layer extension: writes the bitmap as PNG; false on failure.
bool SaveBitmapPng(HBITMAP bitmap, const std::string& path);

// ---- blits ----
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);

// ---- primitives ----
int FillRect(HDC hdc, const RECT* r, HBRUSH brush);  // brush may be (HBRUSH)(COLOR_x + 1)
int FrameRect(HDC hdc, const RECT* r, HBRUSH brush);
BOOL InvertRect(HDC hdc, const RECT* r);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* points, int count);
BOOL Polygon(HDC hdc, const POINT* points, int count);
BOOL DrawFocusRect(HDC hdc, const RECT* r);
constexpr UINT BDR_RAISEDOUTER = 0x0001;
constexpr UINT BDR_SUNKENOUTER = 0x0002;
constexpr UINT BDR_RAISEDINNER = 0x0004;
constexpr UINT BDR_SUNKENINNER = 0x0008;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr UINT BF_RECT = 0x000F;
BOOL DrawEdge(HDC hdc, RECT* r, UINT edge, UINT flags);

// ---- text (UTF-16; count -1 means zero-terminated) ----
int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format);
inline int DrawText(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format) {
  return DrawTextW(hdc, text, count, r, format);
}
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* r, LPCWSTR text, UINT count, const int* dx);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size);
struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
};
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm);

// ---- helpers of the layer ----
// UTF-16 to UTF-8 and back (invalid sequences become U+FFFD): the platform's conversions.
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;
// The family that stands in for a Windows face name ("MS Sans Serif", "Tahoma", ...): DejaVu.
std::string MapFontFace(std::u16string_view face);
