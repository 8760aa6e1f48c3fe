#pragma once
// Small edit controls: an edit that accepts only characters of a set, an in-place editor over a
// list item that reports its result as an end-of-label-edit notification, and an edit that shows a
// MIDI note as its name (C3 for 60) while callers read and write the note number. Beside them the
// note-name conversions and helpers that clamp an edit's number. User-interface thread only.

#include <cstdint>
#include <string>

#include "platform/window/Afx.h"
#include "platform/window/Controls.h"

class CRestrictedEdit : public CWnd {
 public:
  CRestrictedEdit() = default;
  ~CRestrictedEdit() override;
  // Creates the edit child (class "Edit").
  BOOL CreateEdit(DWORD style, const RECT& r, CWnd* parent, UINT id);

  // Only these characters (tab, carriage return, line feed and backspace are always added).
  void SetValidChars(const std::u16string& chars);
  // All characters but these.
  void SetInvalidChars(const std::u16string& chars);
  bool IsCharAllowed(char16_t c) const;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // WM_CHAR through the character test: passes with Ctrl held or an allowed character, else beeps.
  LRESULT FilterChar(WPARAM wParam, LPARAM lParam);
  std::u16string exclusion_;
  std::u16string inclusion_;
};

// The end of an in-place label edit, as a list control's owner receives it (WM_NOTIFY).
constexpr UINT kLvnEndLabelEditW = static_cast<UINT>(-176);
constexpr UINT kLvifText = 0x0001;
struct KitLvItem {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  LPWSTR pszText = nullptr;  // null: the edit was cancelled
  int cchTextMax = 0;
};
struct KitLvDispInfo {
  NMHDR hdr;
  KitLvItem item;
};

// Created over a list item's label as a child of the list control; deletes itself when its window
// goes.
class CInPlaceEdit : public CRestrictedEdit {
 public:
  CInPlaceEdit(int item, int subItem, const std::u16string& initial);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void PostNcDestroy() override { delete this; }

  int item_;
  int subItem_;
  std::u16string initial_;
  bool cancelled_ = false;
};

class CMidiNoteEdit : public CRestrictedEdit {
 public:
  CMidiNoteEdit();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// "C", "C#", ... "B" and the octave (note / 12 + offset - 1); empty outside 0..127.
std::u16string NoteNumberToName(int note, int octaveOffset);
// -1 for an empty text or one that does not start with a note letter; no range check.
int NoteNameToNumber(int octaveOffset, const std::u16string& text);
// The window text as an integer; outside [minimum, maximum] the nearest bound is written back.
int ClampEditInteger(HWND window, int minimum, int maximum);
// The window text as a number clamped into [lower, upper], written back with `precision`
// decimals; the written text read back.
double ClampEditDouble(HWND window, double lower, double upper, int precision);
// Whether a blank typed into `window` reaches it (an edit that accepts blanks).
bool EditAcceptsSpace(HWND window);
