// The dialog manager: dialogs built from templates (resource text templates and in-memory
// extended binary templates) in dialog units of the dialog's font, modal and modeless, with
// keyboard navigation (Tab through the tab stops, arrows within a group, Enter for the default
// button, Esc for Cancel, Alt+mnemonics), default buttons, resizable dialogs with a size grip,
// and helpers for the items' values.
//
// Modal loops (DialogBox*, and every other modal loop of the layer: popup menus, message pumps
// through PumpWaitingMessages) dispatch every message they take that is not the dialog's own
// navigation: thread messages reach the thread-message handler, and messages posted to other
// windows (registered messages included) reach those windows while the dialog runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/Controls.h"
#include "platform/window/Resources.h"
#include "platform/window/User.h"
#include "platform/window/WindowHelpers.h"

using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Dialog styles.
constexpr DWORD DS_ABSALIGN = 0x0001;
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_NOFAILCREATE = 0x0010;
constexpr DWORD DS_LOCALEDIT = 0x0020;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_SETFOREGROUND = 0x0200;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// Dialog messages and window data.
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr UINT DM_REPOSITION = WM_USER + 2;
constexpr WORD DC_HASDEFID = 0x534B;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;
constexpr int DLGWINDOWEXTRA = 32;

// Creation. The owner of a modal dialog is disabled while it runs.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate* dialog, HWND owner, DLGPROC proc,
                                LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DialogTemplate* dialog, HWND owner, DLGPROC proc,
                                LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The dialog's keyboard handling; TRUE when the message was for the dialog and has been handled
// (dispatched included).
BOOL IsDialogMessageW(HWND dialog, MSG* msg);

// An in-memory extended dialog template (the DLGTEMPLATEEX layout: header, menu, class, title,
// font, then DWORD-aligned DLGITEMTEMPLATEEX items); false when the bytes are not one.
bool ParseDialogTemplateEx(const void* data, size_t size, DialogTemplate* out);

// Navigation.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// Items.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// A modal loop of the layer's own: takes and dispatches messages (thread messages included) until
// `done` returns true. False when WM_QUIT arrived (it is posted again for the outer loop).
// `filter` sees each message first and returns true when it handled it.
bool RunModalLoop(bool (*done)(void*), void* context, bool (*filter)(MSG*, void*) = nullptr);
// Dispatches every message waiting now (a pump for long work); false when WM_QUIT arrived (posted
// again for the outer loop).
bool PumpWaitingMessages();
