// The rich-text subset: parsing, layout height for a width, and the display control fed by
// EM_STREAMIN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/CommonControls.h"
#include "platform/window/RichText.h"

namespace {

// Parses RTF text into styled runs, measures those runs for a given width, and streams RTF into
// the display control. The parser tests compare the plain text and the style of single runs. The
// control test feeds its text through ReadSome in small pieces, with Source keeping the position
// between calls, while Parent catches the height the control asks for in gRequested. The event
// mask has to be set before streaming, or no such request is sent.
TEST(RichText, ParsesTheSubsetIntoStyledRuns) {
  std::vector<RichRun> runs;
  std::string error;
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Tahoma;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "\\pard\\fs28\\b Caf\\'e9\\b0  \\i costs\\i0\\tab 5\\u8364?\\par\r\nBraces \\{x\\} and \\\\.\\par}";
  ASSERT_TRUE(ParseRichText(rtf, &runs, &error)) << error;
  EXPECT_EQ(RichPlainText(runs), u"Caf\u00e9 costs\t5\u20ac\nBraces {x} and \\.");
  ASSERT_GE(runs.size(), 3u);
  EXPECT_TRUE(runs[0].bold);
  // Sizes are in half points: \fs28 is 14 points.
  EXPECT_EQ(runs[0].halfPoints, 28);
  EXPECT_EQ(runs[0].text, u"Caf\u00e9");
  EXPECT_FALSE(runs[1].bold);
  bool sawItalic = false;
  // The text must match exactly, so neither the space before the word nor the tab after it may be
  // part of the italic run.
  for (const RichRun& r : runs) sawItalic |= r.italic && r.text == u"costs";
  EXPECT_TRUE(sawItalic);
  // Windows-1252 above 0x7F: the euro sign and curly quotes.
  ASSERT_TRUE(ParseRichText("{\\rtf1 \\'80\\'93x\\'94}", &runs, &error));
  EXPECT_EQ(RichPlainText(runs), u"\u20ac\u201cx\u201d");
  // Broken input is refused with a message.
  for (const char* bad : {"{\\rtf1 unclosed", "{\\rtf1 x}}", "{\\rtf1 \\'zz}", "{\\rtf1 \\"}) {
    EXPECT_FALSE(ParseRichText(bad, &runs, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  // Text that is not RTF is plain text.
  ASSERT_TRUE(ParseRichText("just {text}", &runs, &error));
  EXPECT_EQ(RichPlainText(runs), u"just {text}");
}

TEST(RichText, LayoutReportsTheHeightForAWidth) {
  std::vector<RichRun> runs;
  ASSERT_TRUE(ParseRichText("{\\rtf1\\ansi\\fs24 The quick brown fox jumps over the lazy dog, again and again, until "
                            "the line has to wrap several times.\\par Second paragraph.}",
                            &runs, nullptr));
  int wideLines = 0;
  int narrowLines = 0;
  // At 2000 pixels neither paragraph wraps, so the two paragraphs make two lines. At 150 they must
  // wrap, and the measured width may not exceed the limit.
  const SIZE wide = MeasureRichText(runs, 2000, nullptr, &wideLines);
  const SIZE narrow = MeasureRichText(runs, 150, nullptr, &narrowLines);
  EXPECT_EQ(wideLines, 2);
  EXPECT_GT(narrowLines, 4);
  EXPECT_GT(narrow.cy, wide.cy * 2);
  EXPECT_LE(narrow.cx, 150);
  // A bigger size is a taller line.
  std::vector<RichRun> big;
  ParseRichText("{\\rtf1\\fs48 Big}", &big, nullptr);
  std::vector<RichRun> small;
  ParseRichText("{\\rtf1\\fs16 Big}", &small, nullptr);
  EXPECT_GT(MeasureRichText(big, 500, nullptr).cy, MeasureRichText(small, 500, nullptr).cy);
}

struct Source {
  std::string text;
  size_t pos = 0;
};
// Stream callback: copies the next piece and moves the position on. Returning 0 means no error,
// and a piece of length 0 ends the stream, so 25 bytes would arrive as 10, 10, 5 and 0.
DWORD ReadSome(DWORD_PTR cookie, BYTE* buffer, LONG bytes, LONG* done) {
  auto* s = reinterpret_cast<Source*>(cookie);
  // Ten bytes a call: the whole stream must still arrive.
  const LONG n = std::min<LONG>({bytes, 10, static_cast<LONG>(s->text.size() - s->pos)});
  std::copy_n(s->text.begin() + static_cast<ptrdiff_t>(s->pos), n, buffer);
  s->pos += static_cast<size_t>(n);
  *done = n;
  return 0;
}

// Stays -1 until the control asks for a size, so a missing request fails the height check.
int gRequested = -1;
LRESULT Parent(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == EN_REQUESTRESIZE) {
    const auto* rr = reinterpret_cast<REQRESIZE*>(l);
    gRequested = RectHeight(rr->rc);
  }
  return DefWindowProcW(h, m, w, l);
}

TEST(RichText, TheDisplayControlStreamsInWholeAndAsksForItsHeight) {
  WNDCLASSW wc;
  wc.lpfnWndProc = Parent;
  wc.lpszClassName = u"RichTestParent";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, u"RichTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  HWND rich = CreateWindowExW(WS_EX_TRANSPARENT, RICHEDIT_CLASSW, u"", WS_CHILD | WS_VISIBLE | ES_READONLY, 10, 10, 200, 40,
                              top, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(rich, nullptr);
  // Without this mask the control sends no resize request, so it must come before the text is
  // streamed in.
  SendMessageW(rich, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  Source src;
  src.text = "{\\rtf1\\ansi\\b Saving failed.\\b0\\par The disk is full: free some space and try again, or choose another "
             "folder for the bank and its samples.}";
  EDITSTREAM es;
  es.dwCookie = reinterpret_cast<DWORD_PTR>(&src);
  es.pfnCallback = ReadSome;
  // The result counts the bytes taken from the source, control words included, not the characters
  // shown.
  EXPECT_EQ(SendMessageW(rich, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es)), static_cast<LRESULT>(src.text.size()));
  const std::u16string shown = GetWindowString(rich);
  EXPECT_EQ(shown.substr(shown.size() - 12), u"its samples.");
  EXPECT_GT(gRequested, 40);  // more than the control's height: it wraps
  EXPECT_GT(SendMessageW(rich, EM_GETLINECOUNT, 0, 0), 3);
  SendMessageW(rich, EM_LINESCROLL, 0, 2);
  // The first visible line is counted from 0, so scrolling down by two from the top gives 2. The
  // line count checked above leaves room for that.
  EXPECT_EQ(SendMessageW(rich, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
  UpdateWindow(top);
  DestroyWindow(top);
  UnregisterClassW(u"RichTestParent", nullptr);
}

}  // namespace
