// appdemo: the application framework in one small program — a frame with a menu bar, a toolbar
// and a status bar, a splitter with two views over one document (a preset list and the selected
// preset of a bank the instrument's hub holds), edits as hub commands with its undo and redo, the
// clipboard, drag and drop between the views, files dropped from other programs, and the file
// dialogs.
//
//   appdemo --headless out.png        render without a display and write the frame as PNG
//           [--commands ID,...] [--result-file R]
//                                     ID: menu commands run first (decimal); R gets the presets
//                                     and the Edit menu's undo and redo items afterwards
//   appdemo [--display D] [--ready-file F] [--exit-after MS]
//           [--copy TEXT | --copy-file F] [--paste-out P] [--drop-out O] [--splash]
//                                     show it through X11; once painted, write the frame's X
//                                     window id to F. --copy puts TEXT on the clipboard
//                                     (--copy-file: the text of file F);
//                                     --paste-out writes the clipboard's text to P and quits;
//                                     --drop-out writes the paths of files dropped on the
//                                     preset view to O (one a line) and quits. --splash shows
//                                     the shaped splash window over the frame (its X window
//                                     id is the ready file's second line).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hub/K8Command.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/AfxOle.h"
#include "platform/window/WindowBackend.h"

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 480;
constexpr int kListWidth = 260;

// These are the numbers --commands takes: 32771 renames the selected preset, 32772 duplicates it.
enum DemoCommand : UINT {
  kRename = 32771,
  kDuplicate,
};

// The list view treats hint 0 like kHintContent, so the values start at 1 to keep a mere change of
// selection apart from a full update.
enum Hint : LPARAM { kHintSelection = 1, kHintContent = 2 };

// Colours of the program's dark look.
constexpr COLORREF kBack = RGB(30, 32, 37);
constexpr COLORREF kPanel = RGB(38, 41, 47);
constexpr COLORREF kText = RGB(226, 229, 235);
constexpr COLORREF kDim = RGB(150, 156, 166);
constexpr COLORREF kAccent = RGB(58, 128, 226);
constexpr COLORREF kSelect = RGB(46, 104, 190);

// Set from --drop-out and read when files land on the preset view; empty means the option was not
// given and the program keeps running after a drop.
std::string gDropOut;
// A global because PasteTimer, a plain timer callback, has no parameter to carry the path.
std::string gPasteOut;

// Registering the same name again gives the same number, so the drag source and the drop target
// can both ask here without sharing a variable.
UINT PresetFormat() { return RegisterClipboardFormatW(u"Calder::AppDemo::Preset"); }

void FillSolid(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// The rectangle is a copy, so DrawTextW cannot change the caller's. DT_NOPREFIX draws an ampersand
// in a preset name as it stands. The former font is selected back at the end, which lets the
// caller delete its own font right after the call.
void Text(HDC dc, const std::u16string& s, RECT r, COLORREF c, UINT format, HFONT font = nullptr) {
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, c);
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_NOPREFIX);
  SelectObject(dc, old);
}

// ---------------------------------------------------------------- the document

// The presets of a bank held by the instrument's hub: every edit is a hub command, undone and
// redone through the hub's history.
class CDemoDoc : public CDocument {
 public:
  // The bank's presets in number order: their names, and the numbers in the bank beside them.
  std::vector<std::u16string> presets;
  // Runs parallel to presets. Row and bank number differ once the bank has a gap: with slots 0 and
  // 2 filled this holds 0 and 2, and row 1 is preset 2. Hub commands need the bank number, the
  // views the row.
  std::vector<int> numbers;
  // A row in the list, not a bank number; Refresh makes it -1 when the list is empty, so check it
  // with Valid before indexing.
  int selected = 1;
  std::vector<std::u16string> dropped;

  // Pairs the menu commands with update handlers that enable their items under the same condition.
  // Edits go through Do, while undo and redo hand the hub's answer straight to Changed; both ways
  // end in the same refresh of list and views.
  CDemoDoc() {
    MapCommand(ID_EDIT_UNDO, [this](UINT) { Changed(hub_.Undo()); });
    MapCommand(ID_EDIT_REDO, [this](UINT) { Changed(hub_.Redo()); });
    MapUpdate(ID_EDIT_UNDO, [this](CCmdUI* ui) { UpdateHistoryItem(ui, hub_.UndoCommand(), u"&Undo", u"\tCtrl+Z"); });
    MapUpdate(ID_EDIT_REDO, [this](CCmdUI* ui) { UpdateHistoryItem(ui, hub_.RedoCommand(), u"&Redo", u"\tCtrl+Y"); });
    MapCommand(kRename, [this](UINT) {
      if (!Valid(selected)) return;
      // A reference into presets, which Refresh empties once the command has run, so it must not
      // be used after Do returns.
      const std::u16string& name = presets[static_cast<size_t>(selected)];
      Do(new K8SetObjectNameCommand(&hub_, kTagPreset, Number(selected), name + u" (edited)", name));
    });
    MapUpdate(kRename, [this](CCmdUI* ui) { ui->Enable(Valid(selected)); });
    MapCommand(kDuplicate, [this](UINT) {
      // The row is checked here as well as in the update handler, because --commands sends the id
      // as WM_COMMAND without going through a menu item.
      if (Valid(selected)) Do(new K8DuplicateObjectCommand(&hub_, kTagPreset, Number(selected)));
    });
    MapUpdate(kDuplicate, [this](CCmdUI* ui) { ui->Enable(Valid(selected)); });
    MapCommand(ID_EDIT_COPY, [this](UINT) {
      if (!Valid(selected)) return;
      SetClipboardText(AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr, presets[static_cast<size_t>(selected)]);
    });
    MapUpdate(ID_EDIT_COPY, [this](CCmdUI* ui) { ui->Enable(Valid(selected)); });
    MapCommand(ID_EDIT_PASTE, [this](UINT) {
      const std::u16string text = GetClipboardText();
      // Takes the first line: "Lead\nBass" adds a preset named "Lead". Without a line break find
      // gives npos and the whole text is the name.
      if (!text.empty()) Insert(text.substr(0, text.find(u'\n')));
    });
    MapUpdate(ID_EDIT_PASTE, [](CCmdUI* ui) { ui->Enable(IsClipboardFormatAvailable(CF_UNICODETEXT)); });
  }
  // A new bank in the hub's engine, filled with the demo's presets (not undoable).
  BOOL OnNewDocument() override {
    if (!CDocument::OnNewDocument()) return FALSE;
    // The engine is started once and kept, so a later New in the same document goes straight to a
    // fresh bank.
    if (!hub_.GetEngine()) {
      TesselEngineStartParams params;
      params.bufferSize = 256;
      if (hub_.StartEngine(params) != 0 || !hub_.GetEngine()) return FALSE;
    }
    if (!hub_.NewBank()) return FALSE;
    for (const char16_t* name : {u"Grand Piano", u"Warm Strings", u"Analog Pads", u"Fretless Bass", u"Choir Aahs",
                                 u"Brass Section", u"Glass Bells", u"Reverse Pluck", u"Sliced Beat", u"Night Lead",
                                 u"Tape Flute", u"Dust Organ"}) {
      const std::u16string text = name;
      if (!hub_.Submit(new K8AddObjectCommand(&hub_, kTagPreset, 0, &text), false)) return FALSE;
    }
    hub_.Clear();
    // Comes after the adds, so that filling the bank does not make a new document count as edited.
    hub_.SetModified(false);
    Refresh();
    // Set after Refresh, which may lower the row to fit the list but does not raise it; a new
    // document thus starts on the second preset.
    selected = 1;
    return TRUE;
  }
  bool Valid(int i) const { return i >= 0 && i < static_cast<int>(presets.size()); }
  // Does no range check of its own: the row must have passed Valid or come from a loop over
  // presets.
  int Number(int row) const { return numbers[static_cast<size_t>(row)]; }
  // An invalid row or the row already selected changes nothing and causes no repaint. The sender
  // is the view to leave out of the update; null tells them all.
  void Select(int i, CView* sender) {
    if (!Valid(i) || i == selected) return;
    selected = i;
    UpdateAllViews(sender, kHintSelection);
  }
  // A new preset with this name, in the bank's first free number.
  void Insert(const std::u16string& name) { Do(new K8AddObjectCommand(&hub_, kTagPreset, 0, &name)); }

 private:
  // Puts the command's name between verb and key text: a command named "Rename" gives "&Undo
  // Rename" followed by the tab and "Ctrl+Z". Without a command the item is disabled and shows the
  // bare verb and keys.
  static void UpdateHistoryItem(CCmdUI* ui, Command* command, const std::u16string& verb, const char16_t* keys) {
    std::u16string name;
    if (command) command->GetName(name);
    ui->Enable(command != nullptr);
    ui->SetText((name.empty() ? verb + keys : verb + u" " + name + keys).c_str());
  }
  // Runs an edit with undo. The command's type is looked up before Submit, and the pointers are
  // used afterwards only if Submit succeeded. Commands other than add and duplicate report -1,
  // which leaves the selection on its row.
  void Do(Command* command) {
    auto* add = dynamic_cast<K8AddObjectCommand*>(command);
    auto* duplicate = dynamic_cast<K8DuplicateObjectCommand*>(command);
    const bool done = hub_.Submit(command, true);
    // A new preset becomes the selected one (the history keeps the command that made it).
    const int created = !done ? -1 : add ? add->GetCreatedIndex() : duplicate ? duplicate->GetCreatedIndex() : -1;
    Changed(done, created);
  }
  // Shared end of edits, undo and redo; a failed one stops here and leaves list and views alone.
  // The order matters: the list is read again before the new preset is looked up, and the views
  // are told last, when selection and list agree.
  void Changed(bool done, int created = -1) {
    if (!done) return;
    SetModifiedFlag(hub_.IsModified());
    Refresh();
    // Turns the bank number into a row: with numbers 0, 2 and 5, a created index of 5 selects row
    // 2.
    for (size_t row = 0; created >= 0 && row < numbers.size(); ++row)
      if (numbers[row] == created) selected = static_cast<int>(row);
    UpdateAllViews(nullptr, kHintContent);
  }
  // The list again from the bank.
  void Refresh() {
    // Both vectors are emptied and filled together so that their indexes keep matching. Empty
    // slots of the bank are skipped, and a missing bank gives an empty list.
    presets.clear();
    numbers.clear();
    const CTesselData* bank = hub_.GetBank();
    for (int i = 0; bank && bank->presets && i < bank->presets->Count(); ++i) {
      if (const CTesselPreset* preset = bank->presets->At(i)) {
        presets.push_back(preset->GetName());
        numbers.push_back(i);
      }
    }
    // Undoing an add can remove the selected last row: row 12 of a list now 12 long becomes 11. An
    // empty list gives -1, which Valid rejects.
    if (selected >= static_cast<int>(presets.size())) selected = static_cast<int>(presets.size()) - 1;
  }
  // The commands made above hold a pointer to this hub, so it has to live as long as they do.
  TesselNexus hub_;
};

// Offers a dragged preset's name in two forms: the private format, rendered when a target asks for
// it, and plain text, stored at once for targets that know nothing of presets.
class PresetSource : public COleDataSource {
 public:
  explicit PresetSource(std::u16string name) : name_(std::move(name)) {
    DelayRenderData(PresetFormat());
    CacheText(CF_UNICODETEXT, name_);
  }
  bool OnRenderGlobalData(UINT format, HANDLE* data) override {
    // False says this source has nothing to render; the private format is the one it promised for
    // later.
    if (format != PresetFormat()) return false;
    // Two bytes a character and one more character for the closing zero: a name of 11 characters
    // takes 24 bytes. The block is handed out through data and not freed here.
    HANDLE h = GlobalAlloc(GMEM_MOVEABLE, (name_.size() + 1) * 2);
    auto* p = static_cast<char16_t*>(GlobalLock(h));
    std::copy(name_.begin(), name_.end(), p);
    p[name_.size()] = 0;
    GlobalUnlock(h);
    *data = h;
    return true;
  }

 private:
  std::u16string name_;
};

// ---------------------------------------------------------------- the views

class CPresetListView : public CScrollView {
 public:
  // Row height in pixels, shared by the scroll size, the drawing and the hit test in WindowProc,
  // which have to agree. The list also has a margin of 4 pixels above and below.
  static constexpr int kRow = 24;
  // The cast is unchecked; it holds because the document template in InitInstance pairs this
  // program's views with CDemoDoc.
  CDemoDoc* Doc() const { return static_cast<CDemoDoc*>(GetDocument()); }
  void OnInitialUpdate() override {
    // Twelve presets give a height of 12 * 24 + 8 = 296 pixels.
    SetScrollSizes(MM_TEXT, SIZE{kListWidth, static_cast<LONG>(Doc()->presets.size()) * kRow + 8});
    CView::OnInitialUpdate();
  }
  // A change of selection leaves the number of rows alone, so the scroll size is set again just
  // for new content or a general update; the repaint happens either way.
  void OnUpdate(CView*, LPARAM hint, CObject*) override {
    if (hint == kHintContent || hint == 0)
      SetScrollSizes(MM_TEXT, SIZE{kListWidth, static_cast<LONG>(Doc()->presets.size()) * kRow + 8});
    Invalidate();
  }
  void OnDraw(HDC dc) override {
    RECT r;
    GetClientRect(&r);
    // Rows are drawn in document coordinates, so the client rectangle is moved by the scroll
    // position to make the background cover the part in view.
    OffsetRect(&r, GetScrollPosition().x, GetScrollPosition().y);
    FillSolid(dc, r, kBack);
    const CDemoDoc* doc = Doc();
    for (size_t i = 0; i < doc->presets.size(); ++i) {
      // Row 2 runs from 4 + 48 = 52 to 76, the same arithmetic the mouse handler turns round.
      RECT row{0, 4 + static_cast<LONG>(i) * kRow, kListWidth, 4 + static_cast<LONG>(i + 1) * kRow};
      if (static_cast<int>(i) == doc->selected) FillSolid(dc, RECT{4, row.top, row.right - 4, row.bottom}, kSelect);
      char number[24];
      std::snprintf(number, sizeof number, "%03d", doc->Number(static_cast<int>(i)));
      Text(dc, Utf8ToWide(number), RECT{12, row.top, 44, row.bottom}, static_cast<int>(i) == doc->selected ? kText : kDim,
           DT_SINGLELINE | DT_VCENTER);
      Text(dc, doc->presets[i], RECT{48, row.top, row.right - 8, row.bottom}, kText, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    }
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_LBUTTONDOWN: {
        // From window to list coordinates: a click at 60 with the list scrolled by 48 gives 104,
        // and 104 / 24 is row 4. The sign is tested first because -3 / 24 rounds to 0 and would
        // pick the first row from the margin.
        const int y = GET_Y_LPARAM(lParam) + GetScrollPosition().y - 4;
        const int row = y >= 0 ? y / kRow : -1;
        // The null sender makes this view repaint too; a row past the end is ignored by Select.
        Doc()->Select(row, nullptr);
        pressAt_ = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A press on the empty space below the rows must not start a drag, as there would be no
        // preset under it.
        pressed_ = Doc()->Valid(row);
        break;
      }
      case WM_MOUSEMOVE:
        // Dragging a preset past a few pixels starts drag and drop.
        if (pressed_ && (wParam & MK_LBUTTON) &&
            (std::abs(GET_X_LPARAM(lParam) - pressAt_.x) > 4 || std::abs(GET_Y_LPARAM(lParam) - pressAt_.y) > 4)) {
          // Cleared before the drag, because DoDragDrop handles the mouse itself until the drop
          // and the button's release may not arrive here.
          pressed_ = false;
          // The press selected the row under the pointer, so the selected preset is the one being
          // dragged.
          PresetSource source(Doc()->presets[static_cast<size_t>(Doc()->selected)]);
          source.DoDragDrop(DROPEFFECT_COPY);
        }
        break;
      case WM_LBUTTONUP: pressed_ = false; break;
      default: break;
    }
    return CScrollView::WindowProc(message, wParam, lParam);
  }

 private:
  POINT pressAt_{};
  bool pressed_ = false;
};

class CPresetView;

// Takes presets dragged from the list and turns down data without the private format. Files from
// other programs do not come this way; the view gets them as WM_DROPFILES.
class DetailTarget : public COleDropTarget {
 public:
  DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keys, POINT p) override { return OnDragOver(wnd, data, keys, p); }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD, POINT) override {
    return data->IsDataAvailable(PresetFormat()) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }
  // Defined below CPresetView, since its body needs the complete class.
  BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT, POINT) override;
};

// Shows the selected preset as a card with the imported files beneath it, and receives both kinds
// of drop. It reads what it draws from the document, so the update after an edit is enough to
// bring it up to date.
class CPresetView : public CView {
 public:
  CDemoDoc* Doc() const { return static_cast<CDemoDoc*>(GetDocument()); }
  void OnInitialUpdate() override {
    // Registering needs the window, which does not exist yet in the constructor. WM_DESTROY
    // revokes it while the window is still there.
    target_.Register(this);
    DragAcceptFiles(m_hWnd, TRUE);
    CView::OnInitialUpdate();
  }
  void OnDraw(HDC dc) override {
    RECT r;
    GetClientRect(&r);
    FillSolid(dc, r, kBack);
    const CDemoDoc* doc = Doc();
    RECT card{16, 16, r.right - 16, 150};
    FillSolid(dc, card, kPanel);
    FillSolid(dc, RECT{card.left, card.top, card.left + 4, card.bottom}, kAccent);
    // Made at the first paint and kept for later ones; the destructor deletes it. A negative
    // height asks for a character height of 26 pixels rather than a cell height.
    if (!titleFont_) titleFont_ = CreateFontW(-26, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
    // With nothing selected the card shows "(none)" and program -1 instead of indexing the list.
    const bool valid = doc->Valid(doc->selected);
    Text(dc, u"PRESET", RECT{card.left + 20, card.top + 12, card.right, card.top + 30}, kDim, DT_SINGLELINE);
    Text(dc, valid ? doc->presets[static_cast<size_t>(doc->selected)] : u"(none)",
         RECT{card.left + 20, card.top + 32, card.right - 12, card.top + 72}, kText, DT_SINGLELINE | DT_END_ELLIPSIS, titleFont_);
    char line[64];
    std::snprintf(line, sizeof line, "Program %d of %zu", valid ? doc->Number(doc->selected) : -1, doc->presets.size());
    Text(dc, Utf8ToWide(line), RECT{card.left + 20, card.top + 80, card.right, card.top + 98}, kDim, DT_SINGLELINE);
    Text(dc, u"Drag a preset here to duplicate it; drop sample files to import them.",
         RECT{card.left + 20, card.top + 104, card.right - 12, card.bottom - 8}, kDim, DT_WORDBREAK);
    RECT list{16, 166, r.right - 16, r.bottom - 16};
    FillSolid(dc, list, kPanel);
    Text(dc, u"IMPORTED FILES", RECT{list.left + 12, list.top + 8, list.right, list.top + 26}, kDim, DT_SINGLELINE);
    int y = list.top + 30;
    for (const std::u16string& f : doc->dropped) {
      Text(dc, f, RECT{list.left + 12, y, list.right - 12, y + 18}, kText, DT_SINGLELINE | DT_END_ELLIPSIS | DT_LEFT);
      y += 18;
    }
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_DROPFILES) {
      auto drop = reinterpret_cast<HDROP>(wParam);
      std::string lines;
      // The index 0xFFFFFFFF asks for the number of files instead of a name.
      for (UINT i = 0; i < DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); ++i) {
        // The length leaves out the closing zero, so one more character is reserved. The second
        // call returns the characters copied, and the resize cuts the zero off again: a
        // 5-character path uses a buffer of 6 and ends up 5 long.
        std::u16string name(DragQueryFileW(drop, i, nullptr, 0) + 1, u'\0');
        name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
        Doc()->dropped.push_back(name);
        lines += WideToUtf8(name) + "\n";
      }
      // Frees the drop handle, so the names have to be read before this point.
      DragFinish(drop);
      Invalidate();
      // Counts the files of earlier drops too, whereas lines, written to the --drop-out file
      // below, holds the paths of this drop alone.
      if (CFrameWnd* frame = GetParentFrame()) frame->SetMessageText(u"Files dropped: " + Utf8ToWide(std::to_string(Doc()->dropped.size())));
      if (!gDropOut.empty()) {
        if (FILE* f = std::fopen(gDropOut.c_str(), "w")) {
          std::fputs(lines.c_str(), f);
          std::fclose(f);
        }
        PostQuitMessage(0);
      }
      return 0;
    }
    if (message == WM_DESTROY) target_.Revoke();
    return CView::WindowProc(message, wParam, lParam);
  }
  ~CPresetView() override {
    if (titleFont_) DeleteObject(titleFont_);
  }

 private:
  DetailTarget target_;
  HFONT titleFont_ = nullptr;
};

BOOL DetailTarget::OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT, POINT) {
  // The cast relies on CPresetView being the class that registers this target.
  auto* view = static_cast<CPresetView*>(wnd);
  const std::u16string name = data->GetText(PresetFormat());
  if (name.empty()) return FALSE;
  // Dropping "Choir Aahs" adds "Choir Aahs copy". Insert makes it a hub command, so the drop can
  // be undone and the new preset becomes the selected one.
  view->Doc()->Insert(name + u" copy");
  return TRUE;
}

// ---------------------------------------------------------------- the frame

enum Image { kImgNew, kImgOpen, kImgSave, kImgUndo, kImgRedo, kImgCopy, kImgPaste, kImgCount };

// The toolbar's strip, drawn here: light glyphs on the transparent key grey.
HBITMAP MakeStrip() {
  // One 16 by 15 cell for each Image value, 112 pixels wide for the seven. The caller owns the
  // bitmap returned.
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 16 * kImgCount;
  // A negative height makes the first row of the bitmap the top one.
  info.bmiHeader.biHeight = -15;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP strip = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, strip);
  FillSolid(dc, RECT{0, 0, 16 * kImgCount, 15}, RGB(192, 192, 192));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(214, 220, 230));
  HPEN accent = CreatePen(PS_SOLID, 2, RGB(96, 160, 240));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  // Draws a sheet with a cut corner in the cell that begins at x; dx and dy shift it within the
  // cell. The first point is repeated at the end because Polyline does not close the outline.
  auto page = [&](int x, int dx, int dy) {
    const POINT p[] = {{x + 3 + dx, 1 + dy}, {x + 9 + dx, 1 + dy}, {x + 12 + dx, 4 + dy}, {x + 12 + dx, 13 + dy}, {x + 3 + dx, 13 + dy}, {x + 3 + dx, 1 + dy}};
    Polyline(dc, p, 6);
  };
  page(kImgNew * 16, 0, 0);
  {
    const int x = kImgOpen * 16;
    const POINT p[] = {{x + 1, 3}, {x + 6, 3}, {x + 7, 5}, {x + 14, 5}, {x + 14, 13}, {x + 1, 13}, {x + 1, 3}};
    Polyline(dc, p, 7);
  }
  {
    const int x = kImgSave * 16;
    Rectangle(dc, x + 2, 1, x + 14, 14);
    Rectangle(dc, x + 5, 1, x + 11, 6);
  }
  SelectObject(dc, accent);
  {
    const int x = kImgUndo * 16;
    MoveToEx(dc, x + 12, 11, nullptr);
    LineTo(dc, x + 12, 7);
    LineTo(dc, x + 4, 7);
    MoveToEx(dc, x + 7, 4, nullptr);
    LineTo(dc, x + 4, 7);
    LineTo(dc, x + 7, 10);
  }
  {
    const int x = kImgRedo * 16;
    MoveToEx(dc, x + 3, 11, nullptr);
    LineTo(dc, x + 3, 7);
    LineTo(dc, x + 11, 7);
    MoveToEx(dc, x + 8, 4, nullptr);
    LineTo(dc, x + 11, 7);
    LineTo(dc, x + 8, 10);
  }
  SelectObject(dc, pen);
  // Two sheets, the second moved 3 pixels right and 1 down, so that they read as a pair.
  page(kImgCopy * 16, -1, 0);
  page(kImgCopy * 16, 2, 1);
  {
    const int x = kImgPaste * 16;
    Rectangle(dc, x + 2, 2, x + 13, 14);
    Rectangle(dc, x + 5, 1, x + 10, 4);
  }
  // The former pen and brush go back first, since a pen must not be deleted while a device context
  // has it selected. The bitmap is released the same way before the context goes, so that it can
  // be selected elsewhere.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(accent);
  SelectObject(dc, old);
  DeleteDC(dc);
  return strip;
}

// The order of the popups counts: WriteResult fetches the Edit menu as position 1. The key names
// after the tabs are mere text; the accelerator table in InitInstance ties keys to commands. The
// popups belong to the bar and are destroyed with it.
HMENU MakeMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, ID_FILE_NEW, u"&New\tCtrl+N");
  AppendMenuW(file, MF_STRING, ID_FILE_OPEN, u"&Open...\tCtrl+O");
  AppendMenuW(file, MF_STRING, ID_FILE_SAVE_AS, u"Save &As...");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, ID_FILE_MRU_FILE1, u"Recent File");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, ID_APP_EXIT, u"E&xit");
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, ID_EDIT_UNDO, u"&Undo\tCtrl+Z");
  AppendMenuW(edit, MF_STRING, ID_EDIT_REDO, u"&Redo\tCtrl+Y");
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(edit, MF_STRING, kRename, u"Re&name Preset");
  AppendMenuW(edit, MF_STRING, kDuplicate, u"&Duplicate Preset");
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(edit, MF_STRING, ID_EDIT_COPY, u"&Copy\tCtrl+C");
  AppendMenuW(edit, MF_STRING, ID_EDIT_PASTE, u"&Paste\tCtrl+V");
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, ID_VIEW_TOOLBAR, u"&Toolbar");
  AppendMenuW(view, MF_STRING, ID_VIEW_STATUS_BAR, u"&Status Bar");
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, ID_APP_ABOUT, u"&About...");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), u"&Edit");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), u"&View");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), u"&Help");
  return bar;
}

// Frames the two views with toolbar, status bar and splitter. The bars are made on WM_CREATE, and
// their contents follow through the update handlers mapped in the constructor.
class CMainFrame : public CFrameWnd {
 public:
  CMainFrame() {
    // Visibility is read from the bar's own style, so there is no separate flag that could
    // disagree with what is on screen.
    MapCommand(ID_VIEW_TOOLBAR, [this](UINT) { ShowControlBar(&toolbar_, !(toolbar_.GetStyle() & WS_VISIBLE)); });
    MapUpdate(ID_VIEW_TOOLBAR, [this](CCmdUI* ui) { ui->SetCheck((toolbar_.GetStyle() & WS_VISIBLE) ? 1 : 0); });
    MapCommand(ID_VIEW_STATUS_BAR, [this](UINT) { ShowControlBar(&status_, !(status_.GetStyle() & WS_VISIBLE)); });
    MapUpdate(ID_VIEW_STATUS_BAR, [this](CCmdUI* ui) { ui->SetCheck((status_.GetStyle() & WS_VISIBLE) ? 1 : 0); });
    MapUpdate(kPresetsPane, [this](CCmdUI* ui) {
      // Without a document of this type the pane keeps its former text.
      if (auto* doc = dynamic_cast<CDemoDoc*>(GetActiveDocument()))
        ui->SetText((Utf8ToWide(std::to_string(doc->presets.size())) + u" presets").c_str());
    });
    MapUpdate(kRatePane, [](CCmdUI* ui) { ui->SetText(u"44.1 kHz"); });
    m_minTrackSize = SIZE{480, 320};
  }
  // Ids that tie status panes to the update handlers above. The meter has no such handler, because
  // it is drawn on WM_DRAWITEM.
  static constexpr UINT kPresetsPane = 59200;
  static constexpr UINT kRatePane = 59201;
  static constexpr UINT kMeterPane = 59202;

  // Fills the frame with a splitter of one row and two columns in place of a single view. The
  // context is passed on so that the views are created for the same document, and a failure of
  // either stops the frame's creation.
  BOOL OnCreateClient(CREATESTRUCTW*, CCreateContext* context) override {
    if (!split_.CreateStatic(this, 1, 2)) return FALSE;
    if (!split_.CreateView(0, 0, RUNTIME_CLASS(CPresetListView), SIZE{kListWidth, 0}, context)) return FALSE;
    return split_.CreateView(0, 1, RUNTIME_CLASS(CPresetView), SIZE{0, 0}, context);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CREATE) {
      // The base class has to create the frame first. A result of -1 means it failed, and the bars
      // are then not attempted.
      const LRESULT r = CFrameWnd::WindowProc(message, wParam, lParam);
      if (r == -1) return r;
      toolbar_.CreateEx(this);
      HBITMAP strip = MakeStrip();
      toolbar_.SetBitmap(strip);
      DeleteObject(strip);
      // The buttons apart from the separators stand in the order of Image, which is the order of
      // the pictures in the strip. Adding one means changing the enum, the strip, the tips and the
      // count of 9 together.
      const UINT buttons[] = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE_AS, ID_SEPARATOR, ID_EDIT_UNDO, ID_EDIT_REDO,
                              ID_SEPARATOR, ID_EDIT_COPY, ID_EDIT_PASTE};
      toolbar_.SetButtons(buttons, 9);
      // Parallel to buttons; the empty strings hold the separators' places.
      const char16_t* tips[] = {u"New", u"Open", u"Save As", u"", u"Undo", u"Redo", u"", u"Copy", u"Paste"};
      for (int i = 0; i < 9; ++i)
        if (buttons[i] != ID_SEPARATOR) toolbar_.SetButtonTip(buttons[i], tips[i]);
      status_.Create(this);
      // SetPaneInfo below goes by position in this array, so its index and id arguments must
      // follow any change of order. Pane 0 is the one for messages.
      const UINT panes[] = {ID_SEPARATOR, kPresetsPane, kRatePane, kMeterPane};
      status_.SetIndicators(panes, 4);
      status_.SetPaneInfo(1, kPresetsPane, SBPS_NORMAL, 70);
      status_.SetPaneInfo(2, kRatePane, SBPS_NORMAL, 56);
      status_.SetPaneInfo(3, kMeterPane, SBPS_OWNERDRAW, 90);
      status_.SetPaneText(0, u"Ready");
      return r;
    }
    // The item's id is not looked at, since the meter pane is the one item this frame sets up as
    // owner-drawn.
    if (message == WM_DRAWITEM) {
      // The status bar's level meter.
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      RECT r = dis->rcItem;
      InflateRect(&r, -6, -6);
      FillSolid(dis->hDC, r, RGB(20, 22, 26));
      RECT level = r;
      // A fixed 62 percent, not a measured level: a bar 78 pixels wide is filled for 48.
      level.right = r.left + RectWidth(r) * 62 / 100;
      FillSolid(dis->hDC, level, RGB(70, 190, 120));
      return TRUE;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
  }
  // Text for the command ids this program has its own wording for; other ids go to the base class.
  std::u16string GetMessageString(UINT id) const override {
    switch (id) {
      case ID_FILE_NEW: return u"Makes a new preset list";
      case ID_FILE_OPEN: return u"Opens a bank";
      case ID_FILE_SAVE_AS: return u"Saves the preset list under a new name";
      case ID_EDIT_UNDO: return u"Takes back the last edit";
      case ID_EDIT_REDO: return u"Does the edit taken back again";
      case ID_EDIT_COPY: return u"Copies the preset's name";
      case ID_EDIT_PASTE: return u"Adds a preset named by the clipboard's text";
      case AFX_IDS_IDLEMESSAGE: return u"Ready";
      default: return CFrameWnd::GetMessageString(id);
    }
  }

 private:
  CToolBar toolbar_;
  CStatusBar status_;
  CSplitterWnd split_;
};

// Ties the framework together: InitInstance makes document, frame, menu and keys, main drives the
// program, and Close has to be called before the object goes, as there is no destructor here that
// frees the menu and the accelerators.
class CDemoApp : public CWinApp {
 public:
  CDemoApp() : CWinApp(u"Calder Nova Framework Demo") {
    MapCommand(ID_FILE_OPEN, [this](UINT) {
      CFileDialog dlg(TRUE, u"kvb", nullptr, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY,
                      u"Banks (*.kvb)|*.kvb|All files (*.*)|*.*||");
      if (dlg.DoModal() == IDOK) OpenDocumentFile(dlg.GetPathName().c_str());
    });
    MapCommand(ID_FILE_SAVE_AS, [](UINT) {
      // The document is looked up when the command runs, because the active one is not known when
      // the handler is mapped.
      auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
      CDocument* doc = frame ? frame->GetActiveDocument() : nullptr;
      if (!doc) return;
      CFileDialog dlg(FALSE, u"txt", doc->GetTitle().c_str(), OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                      u"Preset lists (*.txt)|*.txt||");
      if (dlg.DoModal() == IDOK) doc->OnSaveDocument(dlg.GetPathName());
    });
    MapCommand(ID_APP_ABOUT, [](UINT) {
      AfxMessageBox(u"Calder Nova framework demo\nFrames, bars, views and dialogs of the window layer.", MB_OK);
    });
  }
  BOOL InitInstance() override {
    // The template names the list view, but CMainFrame::OnCreateClient creates both views itself.
    auto* tmpl = new CSingleDocTemplate(0, RUNTIME_CLASS(CDemoDoc), RUNTIME_CLASS(CMainFrame), RUNTIME_CLASS(CPresetListView));
    tmpl->SetDocStrings(u"Calder Nova\nPresets\nPresets\nBanks (*.kvb)\n.kvb\nCalder.Bank\nCalder Bank");
    AddDocTemplate(tmpl);
    CCommandLineInfo info;
    // Set by hand instead of parsed from the command line, so that appdemo's own options are not
    // taken for a document to open.
    info.m_nShellCommand = CCommandLineInfo::FileNew;
    if (!ProcessShellCommand(info)) return FALSE;
    // The main window is there once the New command has run, which is why size, keys and menu come
    // after it.
    auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd);
    if (!frame) return FALSE;
    frame->SetWindowPos(nullptr, 40, 40, kWidth, kHeight, SWP_NOZORDER);
    // The keys send the same ids as the menu items and so reach the same handlers. The count
    // passed below must match the number of rows.
    const ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'Z', static_cast<WORD>(ID_EDIT_UNDO)},
                          {FVIRTKEY | FCONTROL, 'Y', static_cast<WORD>(ID_EDIT_REDO)},
                          {FVIRTKEY | FCONTROL, 'C', static_cast<WORD>(ID_EDIT_COPY)},
                          {FVIRTKEY | FCONTROL, 'V', static_cast<WORD>(ID_EDIT_PASTE)},
                          {FVIRTKEY | FCONTROL, 'O', static_cast<WORD>(ID_FILE_OPEN)}};
    accel_ = CreateAcceleratorTableW(keys, 5);
    frame->m_hAccelTable = accel_;
    menu_ = MakeMenu();
    ::SetMenu(frame->m_hWnd, menu_);
    // The menu takes its height from the frame, so bars and views are laid out again.
    frame->RecalcLayout();
    return TRUE;
  }
  // The splash window sees the message before the framework can translate it and use it up.
  BOOL PreTranslateMessage(MSG* msg) override {
    CSplashWnd::PreTranslateAppMessage(msg);
    return CWinApp::PreTranslateMessage(msg);
  }
  // What the document holds and what the Edit menu's history items say, one "key=value" a line.
  bool WriteResult(const char* path) {
    auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd);
    auto* doc = frame ? dynamic_cast<CDemoDoc*>(frame->GetActiveDocument()) : nullptr;
    FILE* f = doc ? std::fopen(path, "w") : nullptr;
    if (!f) return false;
    std::string names;
    for (size_t i = 0; i < doc->presets.size(); ++i)
      names += (i ? "|" : "") + std::to_string(doc->Number(static_cast<int>(i))) + " " + WideToUtf8(doc->presets[i]);
    std::fprintf(f, "presets=%s\nselected=%d\n", names.c_str(), doc->selected);
    HMENU edit = GetSubMenu(menu_, 1);
    // The items get their text and state from the update handlers, which have to be run here
    // because nobody has opened the menu.
    UpdateMenuCommandUI(edit, frame, true);
    for (const UINT id : {ID_EDIT_UNDO, ID_EDIT_REDO}) {
      // A longer item text is cut to 127 characters and the closing zero. The ampersand and the
      // tab before the keys are written out as they are.
      char16_t text[128] = {};
      GetMenuStringW(edit, id, text, 128, MF_BYCOMMAND);
      const UINT state = GetMenuState(edit, id, MF_BYCOMMAND);
      std::fprintf(f, "%s=%s%s\n", id == ID_EDIT_UNDO ? "undo" : "redo", WideToUtf8(text).c_str(),
                   (state & MF_GRAYED) ? " (disabled)" : "");
    }
    // Buffered output may fail as late as the close, so its result counts.
    return std::fclose(f) == 0;
  }
  // The document goes with its frame; the menu and the accelerators after them.
  void Close() {
    CloseAllDocuments(FALSE);
    if (m_pMainWnd) m_pMainWnd->DestroyWindow();
    if (menu_) DestroyMenu(menu_);
    if (accel_) DestroyAcceleratorTable(accel_);
    menu_ = nullptr;
    accel_ = nullptr;
  }

 private:
  HMENU menu_ = nullptr;
  HACCEL accel_ = nullptr;
};

// Handles what is queued and returns instead of waiting for more. With three messages pending, the
// first round takes them and the second finds none and ends. Messages go straight to dispatch,
// past PreTranslateMessage, so accelerator keys are not translated here.
void PumpUntilIdle() {
  MSG m;
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (!any) break;
  }
}

// The splash picture: an oval badge on the key colour, which the splash window leaves out.
HBITMAP MakeSplash() {
  // Follows the same steps as MakeStrip: a top-down 32-bit bitmap, drawn through a memory context
  // and owned by the caller, who must keep it until the splash window is gone.
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 320;
  info.bmiHeader.biHeight = -160;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP splash = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, splash);
  // The key colour fills the whole picture first; what the oval does not cover keeps it.
  FillSolid(dc, RECT{0, 0, 320, 160}, RGB(255, 0, 255));
  HBRUSH panel = CreateSolidBrush(kPanel);
  HPEN edge = CreatePen(PS_SOLID, 3, kAccent);
  HGDIOBJ oldBrush = SelectObject(dc, panel);
  HGDIOBJ oldPen = SelectObject(dc, edge);
  Ellipse(dc, 4, 4, 316, 156);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(panel);
  DeleteObject(edge);
  HFONT font = CreateFontW(-28, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  Text(dc, u"Calder Nova", RECT{0, 0, 320, 160}, kText, DT_SINGLELINE | DT_CENTER | DT_VCENTER, font);
  // Text has already selected the former font back, so this one is free to be deleted.
  DeleteObject(font);
  SelectObject(dc, old);
  DeleteDC(dc);
  return splash;
}

void QuitTimer(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

void PasteTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // Timers repeat, so it is stopped first to write the file just once. It was set without a window
  // and is therefore known by its id alone.
  KillTimer(nullptr, id);
  const std::u16string text = GetClipboardText();
  if (FILE* f = std::fopen(gPasteOut.c_str(), "w")) {
    std::fputs(WideToUtf8(text).c_str(), f);
    std::fclose(f);
  }
  PostQuitMessage(0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* headless = nullptr;
  const char* display = nullptr;
  const char* readyFile = nullptr;
  long exitAfter = 0;
  std::string copy;
  bool copyGiven = false;
  const char* resultFile = nullptr;
  bool splash = false;
  std::vector<UINT> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves past it. At the end of the line it gives null, which
    // leaves the option as if not given.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--headless") headless = next();
    else if (a == "--display") display = next();
    else if (a == "--ready-file") readyFile = next();
    else if (a == "--exit-after") exitAfter = std::strtol(next() ? argv[i] : "0", nullptr, 10);
    else if (a == "--copy" && i + 1 < argc) copy = argv[++i], copyGiven = true;
    else if (a == "--copy-file" && i + 1 < argc) {
      FILE* f = std::fopen(argv[++i], "rb");
      if (!f) {
        std::fprintf(stderr, "appdemo: cannot read %s\n", argv[i]);
        return 2;
      }
      char buffer[65536];
      copy.clear();
      // Reads in blocks until fread returns 0, so the text may be longer than the buffer.
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) copy.append(buffer, n);
      std::fclose(f);
      copyGiven = true;
    }
    else if (a == "--paste-out" && i + 1 < argc) gPasteOut = argv[++i];
    else if (a == "--drop-out" && i + 1 < argc) gDropOut = argv[++i];
    else if (a == "--result-file" && i + 1 < argc) resultFile = argv[++i];
    else if (a == "--splash") splash = true;
    else if (a == "--commands" && i + 1 < argc) {
      // "32772,32771" duplicates the preset and then renames the copy, which has become the
      // selected one. Zero, numbers above 0xFFFF and empty places between commas are refused; the
      // upper limit is what the id part of WM_COMMAND can hold.
      for (const char* p = argv[++i]; *p;) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(p, &end, 10);
        if (end == p || id == 0 || id > 0xFFFF || (*end != ',' && *end != '\0')) {
          std::fprintf(stderr, "appdemo: --commands takes command numbers separated by commas\n");
          return 2;
        }
        commands.push_back(static_cast<UINT>(id));
        p = *end ? end + 1 : end;
      }
    }
    else if (a == "--help") {
      std::printf(
          "usage: appdemo --headless out.png [--commands ID,...] [--result-file R]\n"
          "       appdemo [--display D] [--ready-file F] [--exit-after MS] [--copy TEXT | --copy-file F]\n"
          "               [--paste-out P] [--drop-out O] [--splash]\n");
      return 0;
    } else {
      std::fprintf(stderr, "appdemo: unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  // The test for headless comes first, so that mode does not try to open a display.
  if (!headless && !UseX11Backend(display)) {
    std::fprintf(stderr, "appdemo: cannot open a 24-bit TrueColor X display\n");
    return 1;
  }
  // The hub's engine and bank need the platform services object.
  std::unique_ptr<CTesselPCPlatform> platform;
  // Declared outside the block below so that it outlives the app, and with it the document's hub.
  // A platform object already set is used and left alone.
  if (!gTesselPlatform) {
    platform = std::make_unique<CTesselPCPlatform>(kTesselPlatformBlockSize);
    gTesselPlatform = platform.get();
  }
  int code = 0;
  {
    CDemoApp app;
    app.SetCommandLine(argc, argv);
    if (!app.InitInstance()) {
      std::fprintf(stderr, "appdemo: cannot start\n");
      return 1;
    }
    auto* frame = static_cast<CFrameWnd*>(app.m_pMainWnd);
    PumpUntilIdle();
    for (const UINT id : commands) {
      // SendMessage returns after the command has been handled, and the pump lets its repaints
      // finish, so the next command starts from the settled result.
      frame->SendMessage(WM_COMMAND, id, 0);
      PumpUntilIdle();
    }
    // Gives the framework its idle turn, where toolbar and status bar are brought up to date,
    // before the picture is taken or the window reported ready.
    app.OnIdle(0);
    PumpUntilIdle();
    if (headless) {
      bool ok = !resultFile || app.WriteResult(resultFile);
      if (!ok) std::fprintf(stderr, "appdemo: cannot write %s\n", resultFile);
      // The picture is written only if the result file, when asked for, went well; either failure
      // makes the exit code 1.
      ok = ok && SaveWindowPng(frame->m_hWnd, headless);
      if (!ok) std::fprintf(stderr, "appdemo: cannot write %s\n", headless);
      app.Close();
      PumpUntilIdle();
      return ok ? 0 : 1;
    }
    // Done once the frame exists, since its window is passed as the clipboard's owner.
    if (copyGiven) SetClipboardText(frame->m_hWnd, Utf8ToWide(copy));
    HBITMAP splashPicture = splash ? MakeSplash() : nullptr;
    CSplashWnd* splashWindow = splash ? CSplashWnd::ShowSplash(splashPicture, 0, frame) : nullptr;
    PumpUntilIdle();
    // Comes before the ready file, because a script that waits for that file goes on to use the
    // window at once.
    SyncNativeDisplay();
    if (readyFile) {
      if (FILE* f = std::fopen(readyFile, "w")) {
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(frame->m_hWnd)));
        if (splashWindow) std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(splashWindow->m_hWnd)));
        std::fclose(f);
      }
    }
    // Timers without a window are delivered by the message loop, so these two begin to act inside
    // Run.
    if (!gPasteOut.empty()) SetTimer(nullptr, 0, 50, PasteTimer);
    if (exitAfter > 0) SetTimer(nullptr, 0, static_cast<UINT>(exitAfter), QuitTimer);
    code = app.Run();
    // Asks for the current splash window instead of using splashWindow, which may point to a
    // window already closed during Run.
    if (CSplashWnd* shown = CSplashWnd::Current()) shown->DestroyWindow();
    app.Close();
    // The picture goes after the splash window that was showing it.
    if (splashPicture) DeleteObject(splashPicture);
  }
  // The app's windows are gone by now, as its block has ended, so the backend can be taken away.
  SetWindowBackend(nullptr);
  if (platform) gTesselPlatform = nullptr;
  return code;
}
