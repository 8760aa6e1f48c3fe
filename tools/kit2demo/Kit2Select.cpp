/*
 * Shows the item selection dialog with a fixed table of presets, saves its picture as a PNG and
 * closes it again. The picker class supplies the columns and rows, and each row carries its preset
 * number as item data so that GetItemValue can turn a row index back into a value.
 * RenderKit2SelectDialog drives the dialog by hand, pumping messages itself instead of running a
 * modal loop.
 */
#include "Kit2Select.h"

#include "controls/ItemSelectDialog.h"
#include "platform/window/ListView.h"
#include "platform/window/WindowBackend.h"

namespace {

constexpr UINT kCaption = 9005;  // "Select Object"
constexpr UINT kLabel = 9006;    // "Object"

struct Preset {
  int number;
  const char16_t* name;
  const char16_t* category;
};
constexpr Preset kPresets[] = {
    {0, u"Grand Piano", u"Keys"},   {1, u"Warm Strings", u"Strings"}, {2, u"Choir Aahs", u"Voices"},
    {3, u"Drawbar Organ", u"Keys"}, {4, u"Fretless Bass", u"Bass"},   {5, u"Glass Pad", u"Pads"},
    {6, u"Brass Section", u"Brass"},
};

class PresetPicker : public CItemSelectDialog {
 public:
  PresetPicker() : CItemSelectDialog(nullptr, kCaption, kLabel) {}

 protected:
  void FillList() override {
    const char16_t* titles[] = {u"#", u"Name", u"Category"};
    const int widths[] = {36, 120, 80};
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW column;
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.cx = widths[c];
      column.pszText = const_cast<LPWSTR>(titles[c]);
      ::SendMessageW(List(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    for (const Preset& p : kPresets) {
      // One character is enough because the numbers run from 0 to 6; a number of 10 or more would
      // leave the digits.
      std::u16string number = std::u16string(1, static_cast<char16_t>(u'0' + p.number));
      LVITEMW item;
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = p.number;
      item.pszText = number.data();
      item.lParam = p.number;
      // The list view answers with the index the row really got, and the name and category must go
      // to that row.
      const int at = static_cast<int>(::SendMessageW(List(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      for (int c = 1; c < 3; ++c) {
        LVITEMW sub;
        sub.iSubItem = c;
        sub.pszText = const_cast<LPWSTR>(c == 1 ? p.name : p.category);
        ::SendMessageW(List(), LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
      }
    }
  }
  void ApplyValue(const TesselValue&) override {}
  void SortByColumn(int column, bool ascending) override { Header().SetSortColumn(column, ascending); }
  TesselValue GetItemValue(int index) override {
    LVITEMW item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    ::SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // Reads the number stored with the row rather than the index, so the answer does not depend on
    // row order.
    return TesselValue::Long(static_cast<int32_t>(item.lParam));
  }
};

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

bool RenderKit2SelectDialog(const std::string& path) {
  PresetPicker picker;
  // Preset 1, "Warm Strings", is set before the window is created, so it is the starting item.
  picker.value = TesselValue::Long(1);
  if (!picker.Create(kItemSelectTemplate, nullptr)) return false;
  picker.ShowWindow(SW_SHOW);
  // MFC's modal loop sends this message when idle. No such loop runs here, so it is sent by hand
  // before the picture is taken.
  picker.SendMessage(WM_KICKIDLE, 0, 0);
  Pump();
  const bool ok = SaveWindowPng(picker.m_hWnd, path);
  // Cancels only after the picture is saved, since saving needs the window.
  picker.SendMessage(WM_COMMAND, IDCANCEL, 0);
  Pump();
  return ok;
}
