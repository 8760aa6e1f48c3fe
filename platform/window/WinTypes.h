// Basic types, helpers and constants of the window layer: the vocabulary the user-interface code
// is written in (handles, messages, styles, virtual keys, raster operations). Everything here is
// plain data; the functions live in User.h (windows and messages) and Gdi.h (drawing).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- scalar types ----
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using BOOL = int32_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using HANDLE = void*;

// BOOL is a 32-bit integer, so a call can report success with a value other than 1. Test results
// against zero instead of comparing them with TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// ---- handles ----
// Window handles are numbers that are never reused, so a stale handle is recognised as dead.
struct HWND__;
using HWND = HWND__*;
// Each tag struct is left incomplete so that the handle types are distinct pointers: passing an
// HMENU where an HWND is wanted does not compile. HICON is an alias of HCURSOR, so the compiler
// cannot tell those two apart.
struct HMENU__;
using HMENU = HMENU__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
using HICON = HCURSOR;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// Drawing objects share one base so that SelectObject and DeleteObject take any of them.
struct GdiObject;
// Each kind has its own tag, so an HPEN is not accepted as an HBRUSH. All of them convert to
// HGDIOBJ without a cast because it is void*, but the cast back is unchecked: casting to the wrong
// kind still compiles.
struct BitmapObject;
struct PenObject;
struct BrushObject;
struct FontObject;
struct RegionObject;
struct DeviceContext;
// Any drawing object, as SelectObject and DeleteObject take it (cast back with (HBRUSH) and so on).
using HGDIOBJ = void*;
using HBITMAP = BitmapObject*;
using HPEN = PenObject*;
using HBRUSH = BrushObject*;
using HFONT = FontObject*;
using HRGN = RegionObject*;
using HDC = DeviceContext*;

// ---- geometry ----
struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
struct RECT {
  // The zero defaults make a plain local RECT an empty rectangle at the origin, not uninitialised
  // memory.
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

// Right and bottom are exclusive, hence no + 1: left 10 and right 30 give a width of 20, covering
// columns 10 to 29. Nothing is clamped, so a rectangle with its edges swapped gives a negative
// width or height.
constexpr LONG RectWidth(const RECT& r) { return r.right - r.left; }
constexpr LONG RectHeight(const RECT& r) { return r.bottom - r.top; }
BOOL SetRect(RECT* r, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* r);
BOOL IsRectEmpty(const RECT* r);
BOOL PtInRect(const RECT* r, POINT p);
BOOL OffsetRect(RECT* r, int dx, int dy);
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL EqualRect(const RECT* a, const RECT* b);

// ---- packing helpers ----
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 and drops anything above them, so the result is the same whether the
// argument is 32 or 64 bits wide. The result is unsigned; signed quantities need the GET_ helpers
// below.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The high word is widened to DWORD before the shift. Left as a WORD it would be promoted to
// signed int, and a value from 0x8000 up would be shifted into the sign bit. Example: lo 0x0008
// and hi 0xFF88 give 0xFF880008.
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return MAKELONG(lo, hi); }
// MAKELONG is unsigned, so with a 64-bit LPARAM the upper half is filled with zeros: two words of
// 0xFFFF give 0x00000000FFFFFFFF, not -1. Do not judge the sign of a coordinate from the whole
// LPARAM; unpack it first.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }
// The cast to int16_t restores the sign: a low word of 0xFFF6 becomes -10, where LOWORD alone
// would give 65526. Coordinates go negative left of or above the origin, for example while the
// mouse is captured.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp))); }
// The delta is the signed high word: 0x0078 is 120, one notch forward, and 0xFF88 is -120, one
// notch back. The low word holds the MK_ flags, so mask it off before testing those.
constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<short>(HIWORD(wp)); }
// Each coordinate is cut to 16 bits, so a point survives the trip through GET_X_LPARAM and
// GET_Y_LPARAM between -32768 and 32767. (-10, 20) packs as 0x0014FFF6 and comes back unchanged,
// but an x of 40000 comes back as -25536.
constexpr LPARAM PointToLParam(POINT p) {
  return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(p.x)), static_cast<WORD>(static_cast<int16_t>(p.y)));
}

// Red is in the lowest byte, so RGB(255, 128, 0) is 0x000080FF, the reverse of the usual RRGGBB
// notation. Components are masked, not clamped: 256 becomes 0, so limit computed values before the
// call.
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// RGB leaves the top byte zero, so no colour it builds can equal this value. Compare before
// unpacking, because the three Get functions would read it as 255, 255, 255, which is white.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// ---- window messages ----
constexpr UINT WM_NULL = 0x0000;
// Message numbers keep their Windows values. The packing below depends on the system ones staying
// under WM_USER, since reflected messages are formed by adding a base to them.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
// Retrieving this message is what makes GetMessageW return FALSE, so a loop of the usual form ends
// without dispatching it.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_WININICHANGE = 0x001A;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
// WM_MOUSEACTIVATE answers.
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_ACTIVATEANDEAT = 2;
constexpr LRESULT MA_NOACTIVATE = 3;
constexpr LRESULT MA_NOACTIVATEANDEAT = 4;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
// WM_MOUSEFIRST and WM_MOUSELAST bound a range for filters and comparisons. They share values with
// WM_MOUSEMOVE and WM_MOUSEWHEEL, so a switch cannot have a case for both names of a pair.
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020A;
// This message and WM_MOUSELEAVE lie above WM_MOUSELAST, so a test for the mouse range does not
// catch them.
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
// WM_REFLECT_BASE lies inside the range that starts here. Private messages numbered from WM_APP
// must stay below 0xBC00, that is under WM_APP + 0x3C00, or they collide with reflected ones.
constexpr UINT WM_APP = 0x8000;
// Reflected notifications: a parent hands a notification back to the child that sent it.
constexpr UINT WM_REFLECT_BASE = 0xBC00;
// The sum is 0xBC00 + 0x0111 = 0xBD11. Any message below WM_USER can be reflected this way without
// reaching the registered range, since 0xBC00 + 0x03FF is 0xBFFF, one below WM_REGISTERED_FIRST.
constexpr UINT OCM_COMMAND = WM_REFLECT_BASE + WM_COMMAND;
constexpr UINT OCM_NOTIFY = WM_REFLECT_BASE + WM_NOTIFY;
constexpr UINT OCM_CTLCOLOREDIT = WM_REFLECT_BASE + WM_CTLCOLOREDIT;
constexpr UINT OCM_CTLCOLORSTATIC = WM_REFLECT_BASE + WM_CTLCOLORSTATIC;
// Registered messages are numbered from here up.
constexpr UINT WM_REGISTERED_FIRST = 0xC000;

// Mouse key state flags in wParam.
constexpr WPARAM MK_LBUTTON = 0x0001;
// These are bits to be combined and tested with &: 0x0005 means the left button with Shift. They
// are not virtual keys; MK_SHIFT has the same number as VK_MBUTTON.
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
// The delta of one wheel notch. Finer devices can report smaller steps, so add deltas up and act
// on whole multiples; dividing each one by 120 would round the small steps to zero.
constexpr int WHEEL_DELTA = 120;

// Hit-test codes.
constexpr int HTNOWHERE = 0;
constexpr int HTCLIENT = 1;
// This code is negative, so keep a hit-test result in a signed type when comparing it.
constexpr int HTTRANSPARENT = -1;

// WM_SIZE kinds, WM_SETCURSOR.
constexpr WPARAM SIZE_RESTORED = 0;

// ---- window styles ----
constexpr DWORD WS_OVERLAPPED = 0x00000000;
// This is the top bit, so GetWindowLongW, which returns a signed LONG, gives a negative number for
// a pop-up. Test style bits with != 0, not > 0. WS_OVERLAPPED is zero and cannot be tested with &;
// it means that neither WS_POPUP nor WS_CHILD is set.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
// Two bits, WS_BORDER and WS_DLGFRAME. A window with just a border also gives a non-zero result
// for style & WS_CAPTION, so compare the masked value with WS_CAPTION itself.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
// WS_TABSTOP shares its bit with WS_MAXIMIZEBOX, and WS_GROUP shares its bit with WS_MINIMIZEBOX.
// Which meaning applies depends on whether the window is a control or a framed top-level window.
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;
// The sum of WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and WS_MAXIMIZEBOX: 0xC0 + 0x08
// + 0x04 + 0x02 + 0x01 = 0xCF in the third byte.
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
// Extended styles form a separate word, passed as exStyle and read with GWL_EXSTYLE. Their bits
// overlap the ordinary ones: WS_EX_APPWINDOW has the value of WS_THICKFRAME, so a constant put in
// the wrong word compiles and means something else.
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr UINT CS_SAVEBITS = 0x0800;

// GetWindowLongPtr indices.
constexpr int GWLP_WNDPROC = -4;
// Pointer-sized values such as this one, the window procedure and the user data need
// GetWindowLongPtrW and SetWindowLongPtrW. The versions without Ptr go through a 32-bit LONG and
// lose the upper half of a 64-bit pointer; they suit the two GWL_ style words.
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// SetWindowPos flags and z-order places.
constexpr UINT SWP_NOSIZE = 0x0001;
// The SWP_NO flags switch parts of the call off, so with flags of 0 the position, size and z-order
// are all applied. Zeros passed for x, y, cx or cy are real values unless the matching flag is
// set.
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
// The null handle is a z-order place here, so passing null as the window to insert after raises
// the window unless SWP_NOZORDER is set. These are inline const, not constexpr, because
// reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// GetWindow relations, GetAncestor.
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
// GetAncestor has its own numbering: GA_PARENT equals GW_HWNDLAST and GA_ROOT equals GW_HWNDNEXT.
// Both functions take a UINT, so the compiler does not notice a mix-up.
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_INTERNALPAINT = 0x0002;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_NOCHILDREN = 0x0040;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// TrackMouseEvent.
constexpr DWORD TME_LEAVE = 0x00000002;
// Combined with the kind of tracking to withdraw: TME_CANCEL | TME_LEAVE is 0x80000002.
constexpr DWORD TME_CANCEL = 0x80000000;

// WM_GETDLGCODE results.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// ---- virtual keys ----
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
// This code sits between the right and the middle button, so the three mouse buttons are not
// consecutive numbers.
constexpr int VK_CANCEL = 0x03;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_CLEAR = 0x0C;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
// The Alt key.
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
// VK_PRIOR and VK_NEXT are Page Up and Page Down.
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;
constexpr int VK_F4 = 0x73;

// ---- cursors ----
// Stock cursor ids for LoadCursor(nullptr, id).
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t IDC_IBEAM = 32513;
constexpr uintptr_t IDC_WAIT = 32514;
constexpr uintptr_t IDC_CROSS = 32515;
constexpr uintptr_t IDC_SIZEWE = 32644;
constexpr uintptr_t IDC_SIZENS = 32645;
constexpr uintptr_t IDC_SIZENWSE = 32642;
constexpr uintptr_t IDC_HAND = 32649;
constexpr uintptr_t IDC_APPSTARTING = 32650;

// ---- drawing constants ----
// Ternary raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
// The third byte is a truth table for the result, worked out bitwise from pattern 0xF0, source
// 0xCC and destination 0xAA. Here source OR destination is 0xCC | 0xAA = 0xEE; SRCERASE is source
// AND NOT destination, 0xCC & 0x55 = 0x44.
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD MERGECOPY = 0x00C000CA;
// PATCOPY, PATINVERT, DSTINVERT, BLACKNESS and WHITENESS do not depend on the source, so they suit
// fills that have no source DC.
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// The name is postfix: P ^ (S & (D ^ P)). With the source bit set the two P terms cancel and D
// remains; with it clear, P remains. In the table byte, 0xF0 ^ (0xCC & 0x5A) = 0xB8.
constexpr DWORD PSDPxax = 0x00B8074A;  // where the source is white keep the destination, else the pattern

// Region combination and results.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
// An empty region is a successful result, distinct from RGN_ERROR. These results reuse the numbers
// of the combination modes above, so keep the two sets apart.
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int ERROR = 0;

// Background modes, stretch modes, text alignment.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_RIGHT = 2;
// Includes the bit of TA_RIGHT, so a test with & TA_RIGHT also matches centred text. Mask with
// TA_CENTER and compare: 0 is left, 2 is right, 6 is centre.
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BOTTOM = 8;
// Includes the bit of TA_BOTTOM (24 = 16 + 8), so mask with TA_BASELINE and compare in the same
// way.
constexpr UINT TA_BASELINE = 24;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// DrawText formats.
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
// DT_ and TA_ values are not interchangeable: centre is 1 here and 6 there, even though right and
// bottom happen to agree.
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;  // drawn as DT_END_ELLIPSIS

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
// Brushes, pens and the font share one index space, so the index alone decides which kind of
// handle the stock object must be cast to.
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int DEFAULT_GUI_FONT = 17;

// Object types of GetObjectType.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_REGION = 8;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_FONT = 6;
// Memory DCs have a type of their own, so a check for "is this a DC" has to accept both OBJ_DC and
// OBJ_MEMDC.
constexpr DWORD OBJ_MEMDC = 10;

// System colours.
constexpr int COLOR_WINDOW = 5;
// As a class background an index is passed plus one, so COLOR_MENU becomes 5, which is the plain
// index of COLOR_WINDOW. Forgetting the + 1 therefore selects the neighbouring colour.
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_MENUTEXT = 7;

// System metrics.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;

// Font weights and character sets.
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// DIB sections.
constexpr UINT BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// ---- messages and values of the standard controls, menus and dialogs ----
constexpr UINT WM_COMPAREITEM = 0x0039;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_DELETEITEM = 0x002D;
constexpr UINT WM_VKEYTOITEM = 0x002E;
constexpr UINT WM_CHARTOITEM = 0x002F;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_ENTERIDLE = 0x0121;
constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
// With WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC from above, the colour requests fill 0x0132 to 0x0138
// without a gap, so a range test covers the family.
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_UNDO = 0x0304;
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr UINT OCM_CTLCOLORBTN = WM_REFLECT_BASE + WM_CTLCOLORBTN;
constexpr UINT OCM_CTLCOLORLISTBOX = WM_REFLECT_BASE + WM_CTLCOLORLISTBOX;
constexpr UINT OCM_DRAWITEM = WM_REFLECT_BASE + WM_DRAWITEM;
constexpr UINT OCM_MEASUREITEM = WM_REFLECT_BASE + WM_MEASUREITEM;
constexpr UINT OCM_HSCROLL = WM_REFLECT_BASE + WM_HSCROLL;
constexpr UINT OCM_VSCROLL = WM_REFLECT_BASE + WM_VSCROLL;

constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SIZEBOX = WS_THICKFRAME;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;

// WM_GETDLGCODE results beyond the basic ones.
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_STATIC = 0x0100;
// The same bit as DLGC_WANTALLKEYS, so an answer cannot show which of the two names was meant.
constexpr LRESULT DLGC_WANTMESSAGE = DLGC_WANTALLKEYS;

// More virtual keys.
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_SELECT = 0x29;
constexpr int VK_SNAPSHOT = 0x2C;
constexpr int VK_HELP = 0x2F;
// Letter and digit keys have no constants here: their codes are the ASCII values of the capitals
// and digits, 'A' being 0x41 and '0' being 0x30.
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_APPS = 0x5D;
// The keypad digits are consecutive, so digit n is VK_NUMPAD0 + n, up to 0x69 for 9, just below
// VK_MULTIPLY.
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SEPARATOR = 0x6C;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
// Function keys are consecutive from VK_F1, so key n is VK_F1 + n - 1; F12 is 0x70 + 11 = 0x7B.
constexpr int VK_F2 = 0x71;
constexpr int VK_F3 = 0x72;
constexpr int VK_F5 = 0x74;
constexpr int VK_F6 = 0x75;
constexpr int VK_F7 = 0x76;
constexpr int VK_F8 = 0x77;
constexpr int VK_F9 = 0x78;
constexpr int VK_F10 = 0x79;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
// The numbered OEM keys name positions whose characters vary with the keyboard layout. Take typed
// text from WM_CHAR, not from these codes.
constexpr int VK_OEM_1 = 0xBA;
constexpr int VK_OEM_PLUS = 0xBB;
constexpr int VK_OEM_COMMA = 0xBC;
constexpr int VK_OEM_MINUS = 0xBD;
constexpr int VK_OEM_PERIOD = 0xBE;
constexpr int VK_OEM_2 = 0xBF;
constexpr int VK_OEM_3 = 0xC0;
// The numbering jumps from 0xC0 to 0xDB here, so the OEM keys cannot be treated as one continuous
// range.
constexpr int VK_OEM_4 = 0xDB;
constexpr int VK_OEM_5 = 0xDC;
constexpr int VK_OEM_6 = 0xDD;
constexpr int VK_OEM_7 = 0xDE;

// Standard command ids of dialogs and message boxes.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;
constexpr int IDHELP = 9;

// System commands.
constexpr WPARAM SC_SIZE = 0xF000;
// Windows uses the low four bits of the WM_SYSCOMMAND wParam internally, so mask with 0xFFF0
// before comparing: 0xF012 & 0xFFF0 is SC_MOVE.
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_RESTORE = 0xF120;

// Hit-test codes of the size grip.
constexpr int HTBOTTOMRIGHT = 17;
constexpr int HTGROWBOX = 4;
