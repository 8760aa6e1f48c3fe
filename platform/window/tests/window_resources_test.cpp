// Resources embedded at build time: strings, bitmaps, menus, dialog templates, raw "RTF" data,
// and the generated control skins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/window/Resources.h"
#include "platform/window/detail/GdiInternal.h"

// Loads strings, bitmaps, raw data, menus and dialog templates from modules built into the
// program, and compares them with the values expected from their sources. An accessor function
// returns the handle of each module, and the ordinary resource calls then look items up by id and
// type. The menu and dialog tests also pass text straight to the parsers, to pin down error
// messages and line numbers. The skins module and its test are compiled only when
// CALDER_HAVE_SKINS is defined.
HINSTANCE CalderResources_windowtest();
#ifdef CALDER_HAVE_SKINS
HINSTANCE CalderResources_skins();
#endif

namespace {

// Flush comes first so that pending drawing is in the rows before they are read. A row value has
// red in bits 16 to 23, while COLORREF keeps red in the low byte, hence the unpacking: 0xFF0000
// becomes RGB(255, 0, 0), which is 0x0000FF.
COLORREF Pixel(HBITMAP b, int x, int y) {
  b->Flush();
  const uint32_t p = b->Row(y)[x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

TEST(Resources, StringTablesKeepEscapesAndUnicode) {
  HINSTANCE m = CalderResources_windowtest();
  EXPECT_EQ(LoadResourceString(m, 536), u"On");
  EXPECT_EQ(LoadResourceString(m, 1199), u"  Cancel  ");
  EXPECT_EQ(LoadResourceString(m, 1300), u"Line one\nLine two with a tab\there and \"quotes\"");
  EXPECT_EQ(LoadResourceString(m, 1301), u"Grüße ♪");
  EXPECT_EQ(LoadResourceString(m, 537), u"");
  // Room for three characters and the terminator. The result counts characters without the
  // terminator, so "OK" gives 2, and the long string is cut to "Lin" and gives 3.
  WCHAR small[4];
  EXPECT_EQ(LoadStringW(m, 1198, small, 4), 2);
  EXPECT_EQ(std::u16string(small), u"OK");
  EXPECT_EQ(LoadStringW(m, 1300, small, 4), 3);  // cut to the buffer
  EXPECT_EQ(std::u16string(small), u"Lin");
  // The default module serves a null module handle.
  SetDefaultResourceModule(m);
  EXPECT_EQ(LoadResourceString(nullptr, 538), u"Off");
  // The default module is global state. Clearing it keeps it from reaching later tests, and a null
  // handle then finds nothing and yields an empty string.
  SetDefaultResourceModule(nullptr);
  EXPECT_EQ(LoadResourceString(nullptr, 538), u"");
}

TEST(Resources, BitmapsLoadByIdAsColourOrMonochrome) {
  HINSTANCE m = CalderResources_windowtest();
  HBITMAP b = LoadBitmapW(m, MAKEINTRESOURCEW(100));
  ASSERT_NE(b, nullptr);
  BITMAP info;
  ASSERT_EQ(GetObjectW(b, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 6);
  EXPECT_EQ(info.bmHeight, 2);
  EXPECT_EQ(Pixel(b, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(b, 5, 1), RGB(0, 255, 0));
  EXPECT_EQ(Pixel(b, 1, 0), RGB(192, 192, 192));
  DeleteObject(b);
  // LR_LOADMAP3DCOLORS swaps the standard greys for the current system colours. Pixel (1, 0),
  // light grey at 192 in the plain load, must now be the button face colour.
  auto* mapped = static_cast<HBITMAP>(LoadImageW(m, MAKEINTRESOURCEW(100), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(Pixel(mapped, 1, 0), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(mapped, 2, 1), GetSysColor(COLOR_BTNSHADOW));
  DeleteObject(mapped);
  auto* mask = static_cast<HBITMAP>(LoadImageW(m, MAKEINTRESOURCEW(101), IMAGE_BITMAP, 0, 0, LR_MONOCHROME));
  ASSERT_NE(mask, nullptr);
  GetObjectW(mask, sizeof(info), &info);
  // The bitmap reports one bit per pixel, yet Pixel reads its rows as it does for a colour bitmap,
  // with white and black as full RGB values.
  EXPECT_EQ(info.bmBitsPixel, 1);
  EXPECT_EQ(Pixel(mask, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(Pixel(mask, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(Pixel(mask, 4, 1), RGB(0, 0, 0));
  EXPECT_EQ(Pixel(mask, 5, 1), RGB(255, 255, 255));
  DeleteObject(mask);
  // An unknown id gives null, not an empty bitmap, so callers can test the handle.
  EXPECT_EQ(LoadBitmapW(m, MAKEINTRESOURCEW(4711)), nullptr);
  EXPECT_EQ(LoadBitmapW(m, u"100"), nullptr);  // names are numbers ("#100") or integer resources
  HBITMAP byName = LoadBitmapW(m, u"#100");
  EXPECT_NE(byName, nullptr);
  DeleteObject(byName);
}

TEST(Resources, CustomRtfDataComesBackByteForByte) {
  HINSTANCE m = CalderResources_windowtest();
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(109), u"RTF");
  ASSERT_NE(r, nullptr);
  const std::string expected = "{\\rtf1\\ansi\\ansicpg1252 {\\b The bank could not be read.}\\par The file %s is damaged.\\par}";
  // The size must match exactly, with no terminator counted. It is asserted before the comparison,
  // so memcmp never reads beyond the resource.
  ASSERT_EQ(SizeofResource(m, r), expected.size());
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(m, r)), expected.data(), expected.size()), 0);
  // A lookup needs both the id and the type to match: 110 does not exist as RTF, and 109 exists
  // but not as a bitmap.
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(110), u"RTF"), nullptr);
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(109), RT_BITMAP), nullptr);
}

TEST(Resources, MenusLoadWithPopupsStatesAndSeparators) {
  HMENU menu = LoadMenuW(CalderResources_windowtest(), MAKEINTRESOURCEW(9005));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  HMENU edit = GetSubMenu(menu, 0);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetMenuItemCount(edit), 4);
  EXPECT_EQ(GetMenuItemID(edit, 0), 101u);
  WCHAR text[32];
  // MF_BYCOMMAND searches the popups as well, so item 101 is found from the top-level menu
  // although it sits inside the first popup.
  GetMenuStringW(menu, 101, text, 32, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"&Copy\tCtrl+C");
  EXPECT_TRUE(GetMenuState(menu, 102, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(edit, 2, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(menu, 103, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(menu, 110, MF_BYCOMMAND) & MF_MENUBREAK);
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));  // a pop-up
  CheckMenuItem(menu, 103, MF_BYCOMMAND | MF_UNCHECKED);
  EXPECT_FALSE(GetMenuState(menu, 103, MF_BYCOMMAND) & MF_CHECKED);
  // A missing item gives -1, which has each flag bit set. Compare with -1 before testing single
  // flags, or an absent item looks checked and greyed at once.
  EXPECT_EQ(GetMenuState(menu, 999, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(edit));  // pop-ups go with their menu
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {{"POPUP \"a\"\nITEM \"b\" 1\n", "line 2: POPUP without END"},
                     {"END\n", "line 1: END without POPUP"},
                     {"ITEM \"x\" twelve\n", "line 1: bad item id"},
                     {"ITEM \"x\" 12 BLINKING\n", "line 1: unknown option BLINKING"},
                     {"\n\nITEM \"unterminated 3\n", "line 3: unterminated string"}};
  for (const Bad& b : bad) {
    HMENU m = nullptr;
    std::string error;
    EXPECT_FALSE(ParseMenuTemplate(b.text, &m, &error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
    // A refused template hands no half-built menu to the caller, so there is nothing to destroy.
    EXPECT_EQ(m, nullptr);
  }
}

TEST(Resources, DialogTemplatesKeepGeometryStylesAndItems) {
  DialogTemplate d;
  ASSERT_TRUE(LoadDialogTemplate(CalderResources_windowtest(), MAKEINTRESOURCEW(9000), &d));
  EXPECT_EQ(d.caption, u"Save template");
  EXPECT_EQ(d.fontFace, u"MS Sans Serif");
  EXPECT_EQ(d.pointSize, 8);
  // WS_POPUP (0x80000000), WS_CAPTION (0x00C00000) and WS_SYSMENU (0x00080000) combined.
  EXPECT_EQ(d.style, 0x80C80000u);
  EXPECT_EQ(d.rect.right, 186);
  EXPECT_EQ(d.rect.bottom, 95);
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.items[0].id, -1);
  EXPECT_EQ(d.items[1].className, u"Edit");
  EXPECT_EQ(d.items[1].exStyle, 0x200u);
  EXPECT_EQ(d.items[1].rect.left, 40);
  EXPECT_EQ(d.items[1].rect.right, 179);
  EXPECT_EQ(d.items[2].text, u"OK");
  std::string error;
  EXPECT_FALSE(ParseDialogTemplate("CAPTION \"x\"\n", &d, &error));
  EXPECT_EQ(error, "line 1: no DIALOG line");
  // After the style 0 only three numbers follow where position and size need four, so the
  // statement is refused as a whole.
  EXPECT_FALSE(ParseDialogTemplate("DIALOG 0 0 10 10\nCONTROL \"a\" 1 \"Button\" 0 1 2 3\n", &d, &error));
  EXPECT_EQ(error, "line 2: unknown or malformed statement CONTROL");
  // Styles may name their bits; a word the parser does not know is an error, not a zero.
  ASSERT_TRUE(ParseDialogTemplate("DIALOG 0 0 90 40\nSTYLE WS_POPUP|WS_CAPTION|DS_MODALFRAME\n"
                                  "CONTROL \"&Flat\" 431 \"Button\" WS_CHILD|WS_VISIBLE|WS_TABSTOP|BS_AUTOCHECKBOX "
                                  "4 4 60 10 WS_EX_CLIENTEDGE|0x4\n",
                                  &d, &error));
  // 0x80000000 for WS_POPUP, 0x00C00000 for WS_CAPTION and 0x80 for DS_MODALFRAME.
  EXPECT_EQ(d.style, 0x80C00080u);
  // The same structure held three items after the first load. One item now shows that parsing
  // replaces the earlier contents and does not add to them.
  ASSERT_EQ(d.items.size(), 1u);
  // 0x40000000, 0x10000000, 0x00010000 and 3 for the four names. The extended style mixes a name
  // with a number: 0x200 | 0x4 gives 0x204.
  EXPECT_EQ(d.items[0].style, 0x50010003u);
  EXPECT_EQ(d.items[0].exStyle, 0x204u);
  EXPECT_FALSE(ParseDialogTemplate("DIALOG 0 0 9 9\nCONTROL \"\" 1 \"Button\" WS_CHILD|BS_SHINY 0 0 1 1\n", &d, &error));
  EXPECT_EQ(error, "line 2: bad CONTROL id or style");
}

#ifdef CALDER_HAVE_SKINS
TEST(Skins, GeneratedSheetsHaveTheGeometryTheControlsExpect) {
  HINSTANCE m = CalderResources_skins();
  struct Geometry {
    int id;
    int width;
    int height;
    int frameWidth;
    int frameHeight;
  };
  // A sheet is a grid of equal frames, so its size must divide evenly: 1716 / 26 is 66 frames
  // across and 52 / 26 is 2 rows, while 10965 / 85 is 129 frames in one row. Changing a sheet's
  // layout means changing its row here.
  const Geometry sheets[] = {{4336, 1716, 52, 26, 26}, {4335, 1716, 52, 26, 26}, {4320, 1320, 40, 20, 20},
                             {4331, 10965, 16, 85, 16}, {4330, 10965, 16, 85, 16}, {4304, 27, 14, 9, 14}};
  for (const Geometry& g : sheets) {
    auto* b = static_cast<HBITMAP>(LoadImageW(m, MAKEINTRESOURCEW(static_cast<uint32_t>(g.id)), IMAGE_BITMAP, 0, 0,
                                              LR_CREATEDIBSECTION));
    ASSERT_NE(b, nullptr) << g.id;
    EXPECT_EQ(b->width, g.width) << g.id;
    EXPECT_EQ(b->height, g.height) << g.id;
    // Neighbouring frames differ: each shows another state.
    int differing = 0;
    for (int y = 0; y < g.frameHeight; ++y) {
      // Compares the first frame with its right-hand neighbour only, one count for each unequal
      // pixel. The sheet must be at least two frames wide, or the second read would leave the row.
      for (int x = 0; x < g.frameWidth; ++x) differing += Pixel(b, x, y) != Pixel(b, x + g.frameWidth, y);
    }
    EXPECT_GT(differing, 0) << g.id;
    DeleteObject(b);
  }
  // Each mask covers a single frame, so its width and height equal its frame size.
  const Geometry masks[] = {{4334, 26, 26, 26, 26}, {4321, 20, 20, 20, 20}, {4305, 9, 14, 9, 14}};
  for (const Geometry& g : masks) {
    auto* b = static_cast<HBITMAP>(LoadImageW(m, MAKEINTRESOURCEW(static_cast<uint32_t>(g.id)), IMAGE_BITMAP, 0, 0,
                                              LR_MONOCHROME));
    ASSERT_NE(b, nullptr) << g.id;
    EXPECT_EQ(b->width, g.width);
    EXPECT_EQ(b->height, g.height);
    EXPECT_EQ(Pixel(b, g.width / 2, g.height / 2), RGB(0, 0, 0)) << g.id;  // black inside
    EXPECT_EQ(Pixel(b, 0, 0), RGB(255, 255, 255)) << g.id;                 // white at the corner
    DeleteObject(b);
  }
}
#endif

}  // namespace
