// A rich-text subset: the RTF the program's texts use (\rtf1 \ansi \ansicpg1252 \deff0, font and
// colour tables skipped, \fsN, \b, \b0, \i, \i0, \par, \pard, \line, \tab, \'hh in Windows-1252,
// \uN with \ucN fallback skipping, escaped \\ \{ \}), its layout for a width (with the height it
// needs), drawing, and a read-only display control ("RichEdit20W") fed by EM_STREAMIN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/Controls.h"

struct RichRun {
  std::u16string text;  // "\n" ends a paragraph, "\t" is a tab
  bool bold = false;
  bool italic = false;
  int halfPoints = 24;  // \fsN
};

// Parses RTF (bytes in Windows-1252); false with a message on malformed input (unbalanced
// groups). Text that does not start with "{\rtf" is taken as plain text.
bool ParseRichText(const std::string& rtf, std::vector<RichRun>* out, std::string* error);
std::u16string RichPlainText(const std::vector<RichRun>& runs);

// The height the runs need at a width (pixels; the font family of `font`, DejaVu Sans when null),
// and the number of lines.
SIZE MeasureRichText(const std::vector<RichRun>& runs, int width, HFONT font, int* lines = nullptr);
// Draws the runs into r (wrapped at its width), the first `skipPixels` rows scrolled away.
void DrawRichText(HDC dc, const std::vector<RichRun>& runs, const RECT& r, HFONT font, COLORREF colour, int skipPixels = 0);

// ---- the display control ----
inline constexpr const char16_t* RICHEDIT_CLASSW = u"RichEdit20W";
inline constexpr const char16_t* MSFTEDIT_CLASSW = u"RICHEDIT50W";
constexpr UINT EM_REQUESTRESIZE = WM_USER + 65;
constexpr UINT EM_SETBKGNDCOLOR = WM_USER + 67;
constexpr UINT EM_SETEVENTMASK = WM_USER + 69;
constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
constexpr UINT EM_STREAMIN = WM_USER + 73;
constexpr UINT EM_SETTEXTCOLOR_LAYER = WM_USER + 170;  // layer extension: the default text colour
constexpr WPARAM SF_TEXT = 0x0001;
constexpr WPARAM SF_RTF = 0x0002;
constexpr DWORD ENM_REQUESTRESIZE = 0x00040000;
constexpr UINT EN_REQUESTRESIZE = 0x0701;
using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR cookie, BYTE* buffer, LONG bytes, LONG* done);
struct EDITSTREAM {
  DWORD_PTR dwCookie = 0;
  DWORD dwError = 0;
  EDITSTREAMCALLBACK pfnCallback = nullptr;
};
struct REQRESIZE {
  NMHDR nmhdr;
  RECT rc;
};
