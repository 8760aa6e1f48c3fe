/*
 * Creates a fixed set of sample controls under a parent window and paints the headings above them.
 * The controls go into a list supplied by the caller, which owns them from then on, while the
 * headings are drawn straight onto a device context by a separate function. Both work from an
 * origin and hard-coded offsets, so the caller must pass the same origin to both or the headings
 * will not line up. The clients and callbacks of the edits do nothing, so what is typed into them
 * changes no other state.
 */
#include "Kit1Section.h"

#include <string>

#include "controls/DibButton.h"
#include "controls/DibCombo.h"
#include "controls/DibDisplay.h"
#include "controls/DibView.h"
#include "controls/KitSkinIds.h"
#include "controls/KitViews.h"
#include "controls/RestrictedEdit.h"
#include "controls/TesselMenuButton.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Gdi.h"

namespace {

// The list takes ownership before the window is even created, and the typed pointer is returned so
// that setup can go on. That pointer is valid only as long as the list keeps its entry.
template <typename T>
T* Own(std::vector<std::unique_ptr<CWnd>>& owned, T* control) {
  owned.emplace_back(control);
  return control;
}

// Built afresh for each combo, so that all of them share one look.
DibComboSkin ComboSkin() {
  DibComboSkin s;
  s.comboBitmap = kitskin::kComboFace;
  s.listBitmap = kitskin::kComboList;
  s.buttonBitmap = kitskin::kComboButton;
  s.textColour = RGB(205, 232, 245);
  s.borderColour = RGB(70, 160, 200);
  s.highlightColour = 0x5A4FC3F2u;
  return s;
}

// Committing does nothing here: the edit is only shown, and there is no value behind it to update.
class NameEdit : public CDibEdit {
 public:
  NameEdit() : CDibEdit(kitskin::kEdit, 0, RGB(205, 232, 245)) {}
  void CommitText() override {}
};

// A value 0..127 a linked edit shows.
class LinkedValue : public DibLinkedEditClient {
 public:
  void SetLinkedEdit(CWnd*) override {}
  // Three characters are enough for 127. Together with the digits below, this limits the form of
  // the text and not its numeric range.
  int MaxTextLength(CWnd*) override { return 3; }
  std::u16string AllowedChars(CWnd*) override { return u"0123456789"; }
  void CommitText(CWnd*, const std::u16string&) override {}
  void BeginEdit(CWnd*) override {}
  void Step(CWnd*, int, bool) override {}
  void EndEdit(CWnd*) override {}
  void ResetToDefault(CWnd*) override {}
};
// The linked edit is given the address of this object, so it lives as long as the program and not
// just as long as the building function.
LinkedValue gLinked;

// The two fonts are created on the first call and kept for later ones, so repainting creates no
// new font handles. The negative heights ask for character height, without internal leading. The
// caller's font is selected back at the end, but the text colour and the transparent background
// mode stay set on the device context.
void Text(HDC dc, int x, int y, const char16_t* text, bool heading) {
  static HFONT headingFont = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  static HFONT smallFont = CreateFontW(-9, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  HGDIOBJ old = SelectObject(dc, heading ? headingFont : smallFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, heading ? RGB(0x4F, 0xCC, 0xF2) : RGB(0x9A, 0xA3, 0xB1));
  const std::u16string s(text);
  TextOutW(dc, x, y, s.c_str(), static_cast<int>(s.size()));
  SelectObject(dc, old);
}

}  // namespace

// Control ids count up from 2300 in order of creation, ending with 2323 for the tab view. A
// control inserted in the middle therefore shifts the ids of all that follow.
void BuildKit1Section(CWnd* parent, POINT o, std::vector<std::unique_ptr<CWnd>>* owned) {
  using namespace kitskin;
  auto at = [&](int x, int y) { return POINT{o.x + x, o.y + y}; };
  int id = 2300;
  // Buttons: toggles off, on, mixed and disabled; push buttons; the menu button with its display.
  for (int i = 0; i < 4; ++i) {
    auto* t = Own(*owned, new CDibButton(kToggle, kButtonMask, 1, 1, 1, 3, 3));
    t->Create(WS_VISIBLE | WS_TABSTOP, at(i * 62, 18), parent, static_cast<UINT>(id++));
    // The toggles stand at x 0, 62, 124 and 186. Only the second gets the value 1; the third is
    // mixed because of force_, not because of its value, which is 0 like that of the first and
    // last.
    t->SetValue(0, TesselValue::Long(i == 1 ? 1 : 0), false, false);
    if (i == 2) t->force_ = true;
    if (i == 3) t->EnableWindow(FALSE);
  }
  auto* reset = Own(*owned, new CDibButton(kPush, kButtonMask, 0, 1, 0, 3, 1));
  reset->Create(WS_VISIBLE | WS_TABSTOP, at(0, 48), parent, static_cast<UINT>(id++));
  auto* resetOff = Own(*owned, new CDibButton(kPush, kButtonMask, 0, 1, 0, 3, 1));
  resetOff->Create(WS_VISIBLE, at(62, 48), parent, static_cast<UINT>(id++));
  resetOff->EnableWindow(FALSE);
  auto* tuning = Own(*owned, new CDibButtonTextDisplay(kTextDisplay, 0xFFCDE8F5u));
  tuning->Create(WS_VISIBLE, at(0, 78), parent, static_cast<UINT>(id++));
  auto* menu = Own(*owned, new CTesselMenuButton(kMenuButton, kMenuButtonMask, 1));
  menu->Create(WS_VISIBLE | WS_TABSTOP, at(114, 78), parent, static_cast<UINT>(id++));
  const char16_t* tunings[] = {u"Equal Temperament", u"Just Intonation", u"Pythagorean"};
  // The entries carry the values 0 to 2 in array order, so the value 1 set below belongs to "Just
  // Intonation".
  for (int i = 0; i < 3; ++i) menu->AddItem(tunings[i], false, TesselValue::Long(i));
  PairButtonDisplay(menu, tuning);
  menu->SetValue(0, TesselValue::Long(1), false, false);
  // Indicators and the fixed display.
  for (int i = 0; i < 4; ++i) {
    // The four indicators differ only in position and in the index passed as the third argument, 0
    // to 3.
    auto* led = Own(*owned, new CDibIndicator(kLed, kLedMask, i, 4, 1));
    led->Create(WS_VISIBLE, at(150 + i * 22, 82), parent, static_cast<UINT>(id++));
  }
  Own(*owned, new CDibDisplay(kDisplay, 0))->Create(WS_VISIBLE, at(0, 112), parent, static_cast<UINT>(id++));

  // Combos and edits.
  const char16_t* waves[] = {u"Sine", u"Triangle", u"Sawtooth", u"Square"};
  for (int k = 0; k < 2; ++k) {
    auto* combo = Own(*owned, new CDibCombo(ComboSkin()));
    combo->Create(WS_VISIBLE | WS_TABSTOP, at(280, 18 + 30 * k), parent, static_cast<UINT>(id++));
    for (int i = 0; i < 4; ++i) combo->AddItem(waves[i], TesselValue::Long(i));
    // The values are the array positions given to AddItem: 2 is "Sawtooth" in the first combo and
    // 3 is "Square" in the second, disabled one.
    combo->SetValue(0, TesselValue::Long(k == 0 ? 2 : 3), false, false);
    if (k == 1) combo->EnableWindow(FALSE);
  }
  auto* name = Own(*owned, new NameEdit);
  name->Create(WS_VISIBLE | WS_TABSTOP, at(280, 80), parent, static_cast<UINT>(id++));
  name->SetWindowText(u"Grand Piano");
  auto* linked = Own(*owned, new CDibLinkedEdit(kEdit, 0, RGB(205, 232, 245)));
  linked->Create(WS_VISIBLE | WS_TABSTOP | ES_RIGHT, at(366, 80), parent, static_cast<UINT>(id++));
  linked->SetClient(&gLinked);
  linked->SetWindowText(u"64");
  auto* note = Own(*owned, new CMidiNoteEdit);
  // The plain edits take a full rectangle, here 60 by 20, where the skinned controls are given
  // only a corner. The right and bottom edges also include the origin.
  note->CreateEdit(WS_VISIBLE | WS_TABSTOP | WS_BORDER, RECT{o.x + 280, o.y + 108, o.x + 340, o.y + 128}, parent,
                   static_cast<UINT>(id++));
  note->SetWindowText(u"60");
  auto* restricted = Own(*owned, new CRestrictedEdit);
  restricted->CreateEdit(WS_VISIBLE | WS_TABSTOP | WS_BORDER, RECT{o.x + 346, o.y + 108, o.x + 450, o.y + 128}, parent,
                         static_cast<UINT>(id++));
  // These are the punctuation characters that Windows does not allow in file names.
  restricted->SetInvalidChars(u"\\/:*?\"<>|");
  restricted->SetWindowText(u"Strings.kvb");

  // A page with controls on it.
  auto* page = Own(*owned, new CDibPage(kPage, 0, 0, 1, 2));
  page->Create(WS_VISIBLE, at(470, 18), parent, static_cast<UINT>(id++));
  auto* pageToggle = Own(*owned, new CDibButton(kToggle, kButtonMask, 1, 1, 1, 3, 3));
  pageToggle->Create(WS_VISIBLE | WS_TABSTOP, at(484, 50), parent, static_cast<UINT>(id++));
  pageToggle->SetValue(0, TesselValue::Long(1), false, false);
  auto* pageCombo = Own(*owned, new CDibCombo(ComboSkin()));
  pageCombo->Create(WS_VISIBLE | WS_TABSTOP, at(484, 84), parent, static_cast<UINT>(id++));
  for (int i = 0; i < 4; ++i) pageCombo->AddItem(waves[i], TesselValue::Long(i));
  pageCombo->SetValue(0, TesselValue::Long(1), false, false);
  ::SetWindowPos(page->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  // The sorted header over a tab view.
  auto* header = Own(*owned, new CSortedHeaderCtrl);
  header->CreateHeader(WS_VISIBLE, RECT{o.x + 750, o.y + 18, o.x + 960, o.y + 40}, parent, static_cast<UINT>(id++));
  const char16_t* columns[] = {u"Name", u"Size"};
  const int widths[] = {140, 70};
  for (int i = 0; i < 2; ++i) {
    HDITEMW item;
    // The mask tells the header which fields are filled in; the others are left unset and must not
    // be named here.
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    // The item needs a writable text pointer, so the constant is copied. The copy outlives the
    // SendMessage call, which returns only after the header has handled the item.
    std::u16string t = columns[i];
    item.pszText = t.data();
    item.cxy = widths[i];
    item.fmt = HDF_STRING | (i == 1 ? HDF_RIGHT : HDF_LEFT);
    header->SendMessage(HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // The columns have to exist first. Their widths, 140 and 70, add up to the header's 210 pixels,
  // which is also the width of the tab view below.
  header->SetSortColumn(0, true);
  auto* tabs = Own(*owned, new CTabView);
  tabs->CreateTabs(RECT{o.x + 750, o.y + 48, o.x + 960, o.y + 166}, parent, static_cast<UINT>(id++));
  // The tab view gets a function that makes the view, not a finished view, so these two views are
  // not in the owned list.
  tabs->AddView([] { return new CDibView(kViewTile, kViewPage); }, u"Page");
  tabs->AddView([] { return new CDibView(kViewTile, 0); }, u"Tiles");
}

// The offsets 0, 280, 470 and 750 repeat the left edges of the groups in BuildKit1Section; if a
// group moves, its heading has to be moved here too.
void PaintKit1Captions(HDC dc, POINT o) {
  Text(dc, o.x, o.y, u"BUTTONS \u00B7 INDICATORS \u00B7 DISPLAY", true);
  Text(dc, o.x + 280, o.y, u"COMBO \u00B7 EDITS", true);
  Text(dc, o.x + 470, o.y, u"PAGE", true);
  Text(dc, o.x + 750, o.y, u"HEADER \u00B7 TAB VIEW", true);
}
