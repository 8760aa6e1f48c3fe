/*
 * Builds two groups of child windows on a parent and paints the text that goes with them: a
 * section with two effect panels, a filter plot, two curve graphs and two pickers, and a sheet
 * with a panel per loaded effect. LoadKit2Effects has to run first, because the builders and the
 * caption painters read the lists it fills. The builders leave ownership of what they create in
 * Kit2Panels, while the painters repeat the builders' offsets, so moving a control means moving
 * its caption too. Value notifications return through Kit2Panels::OnValueNotify, which offers them
 * to the bindings in turn.
 */
#include "Kit2Panels.h"

#include <filesystem>

#include "controls/KitSkinIds.h"
#include "controls/TesselCombo.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselPlatform.h"
#include "platform/window/Gdi.h"

namespace {

// Takes ownership of a heap-allocated control before creating its window. The returned pointer
// stays valid while `owned` holds the entry, since growth of the vector moves the unique_ptr and
// not the control. x and y count from `origin`.
template <typename T>
T* Place(std::vector<std::unique_ptr<CWnd>>& owned, T* control, CWnd* parent, POINT origin, int x, int y, int id,
         DWORD style = WS_VISIBLE | WS_TABSTOP) {
  owned.emplace_back(control);
  control->Create(style, POINT{origin.x + x, origin.y + y}, parent, static_cast<UINT>(id));
  return control;
}

// The multisetup page's preset picker, as far as the gallery needs it: a list of presets.
class PresetButton : public CTesselDialogButton {
 public:
  PresetButton() : CTesselDialogButton(kitskin::kDialogButton, kitskin::kButtonMask, 1) {
    AddItem(TesselValue::Long(0), u"Grand Piano");
    AddItem(TesselValue::Long(1), u"Warm Strings");
    AddItem(TesselValue::Long(2), u"Choir Aahs");
  }
  // The gallery supplies no dialog here; it shows only the button and the display paired with it.
  DibValueDialog* MakeDialog() override { return nullptr; }
};

// Asks the engine for its execution on each call instead of keeping the pointer, so the plot gets
// whatever the engine currently returns. The engine is borrowed: Kit2Panels declares it before the
// source, so the source is destroyed first.
class EngineSource : public FilterResponseSource {
 public:
  explicit EngineSource(const CTesselEngine* engine) : engine_(engine) {}
  const CTesselExecution* CurrentExecution() const override { return engine_ ? engine_->GetExecution() : nullptr; }

 private:
  const CTesselEngine* engine_;
};

void Text(HDC dc, int x, int y, const std::u16string& text, bool heading) {
  // The two fonts are created on the first call and shared by all later ones, so they must not be
  // deleted here. A negative height asks for a character height in pixels.
  static HFONT headingFont = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  static HFONT smallFont = CreateFontW(-9, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  HGDIOBJ old = SelectObject(dc, heading ? headingFont : smallFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, heading ? RGB(0x4F, 0xCC, 0xF2) : RGB(0x9A, 0xA3, 0xB1));
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  SelectObject(dc, old);
}

// Changes only the letters a to z; other characters, accented ones included, pass through as they
// are.
std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// Library names without the `lib` prefix and `.so` suffix. The builder and the caption painter
// both use them, which keeps a caption in step with the effect under it.
constexpr const char* kMasterShown = "hallspace";
constexpr const char* kPresetShown = "phaser";

// `effect` may be null, as Find returns null for a library that is not installed; the panel is
// created all the same.
void AddPanel(Kit2Panels* p, std::unique_ptr<CTesselTvControl> panel, CWnd* parent, POINT at, CTesselEffect* effect,
              int firstId) {
  panel->Create(WS_VISIBLE, at, parent, 0);
  auto binding = std::make_unique<TesselEffectPanelBinding>();
  binding->Attach(panel.get(), effect, firstId, 0);
  // The binding was given the panel's raw pointer, which stays good because the move transfers the
  // unique_ptr and leaves the panel where it is. Kit2Panel declares the panel first, so the
  // binding is destroyed before it.
  p->panels.push_back(Kit2Panel{std::move(panel), std::move(binding)});
}

}  // namespace

// Relies on `files` and `effects` sharing their indices. The name "phaser" matches the entry
// "libphaser.so", and the first match wins.
CTesselEffect* Kit2Effects::Find(const std::string& name) const {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i] == "lib" + name + ".so") return effects[i].get();
  return nullptr;
}

// Appends to the lists without clearing them, so it is meant for a fresh Kit2Effects.
void LoadKit2Effects(Kit2Effects* e) {
  e->manager = std::make_unique<UTsPCEffectCreatorManager>();
  for (const EffectPluginRecord& r : e->manager->Records()) {
    TsFxData* data = r.dataFactory ? r.dataFactory() : nullptr;
    if (!data) continue;
    // The three lists grow together, and only for a record that yielded data. A push made before
    // the check above would shift the indices that Find and the captions depend on.
    e->effects.push_back(std::make_unique<CTesselEffect>(data));
    e->names.push_back(r.name);
    e->files.push_back(std::filesystem::path(r.path).filename().string());
  }
}

bool Kit2Panels::OnValueNotify(WPARAM wParam, LPARAM lParam) {
  for (Kit2Panel& p : panels)
    if (p.binding->OnValueNotify(wParam, lParam)) return true;
  return false;
}

void BuildKit2Panels(CWnd* parent, POINT o, const Kit2Effects& effects, Kit2Panels* p) {
  // The effect panels: preset effect A's ids (its wet/dry mix is 902) and the first master
  // effect's (9094).
  AddPanel(p, std::make_unique<CTesselMultiTv>(), parent, POINT{o.x, o.y + 30}, effects.Find(kMasterShown), 9094);
  AddPanel(p, std::make_unique<CTesselPresetTv>(), parent, POINT{o.x + 214, o.y + 30}, effects.Find(kPresetShown), 902);

  // The filter plot: a resonant low-pass as a running engine draws it.
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // The platform object is set up before the engine is made; one that already exists is kept.
  p->engine = std::make_unique<CTesselEngine>(48000, 64, 16, &MakeTesselVoiceExecution);
  p->source = std::make_unique<EngineSource>(p->engine.get());
  auto* plot = Place(p->controls, new CTesselFilterPlot(kitskin::kPlotPanel), parent, o, 480, 18, 2200, WS_VISIBLE);
  plot->keys_[0] = ValueLinkKey{553, 0};
  plot->keys_[1] = ValueLinkKey{83, 0};
  plot->keys_[2] = ValueLinkKey{84, 0};
  // Indices 0 to 2 address the same slots as the keys assigned above.
  plot->SetValue(0, TesselValue::Long(2), false, false);
  plot->SetValue(1, TesselValue::Float(0.55f), false, false);
  plot->SetValue(2, TesselValue::Float(0.6f), false, false);
  plot->SetSource(p->source.get());
  plot->SetPart(0);
  // Comes last, once the values, the source and the part are in place, so that the response is
  // computed from all of them.
  plot->UpdateResponse();
  p->plot = plot;

  // The curve graphs.
  auto* velocity = new CTesselVelocityCurveControl;
  // Stored before Create, as Place does; Place itself does not fit because these graphs are
  // created from a rectangle, here 112 by 80 pixels.
  p->controls.emplace_back(velocity);
  velocity->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{o.x + 480, o.y + 122, o.x + 592, o.y + 202}, parent, 2201);
  velocity->SelectCurve(13);
  velocity->Artist()->label_ = u"13";
  auto* volume = new CTesselVolumeCurveControl;
  p->controls.emplace_back(volume);
  volume->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{o.x + 608, o.y + 122, o.x + 720, o.y + 202}, parent, 2202);
  volume->SelectCurve(1);
  volume->Artist()->label_ = u"1";

  // The item dialog button with its display, and the program combo.
  auto* display = Place(p->controls, new CDibButtonTextDisplay(kitskin::kTextDisplay, 0xFFDCE0E8u), parent, o, 746,
                        18, 2203, WS_VISIBLE);
  auto* button = Place(p->controls, new PresetButton, parent, o, 860, 18, 2204);
  button->SetValueSilently(TesselValue::Long(1));
  PairButtonDisplay(button, display);
  DibComboSkin skin;
  skin.comboBitmap = kitskin::kComboFace;
  skin.listBitmap = kitskin::kComboList;
  skin.buttonBitmap = kitskin::kComboButton;
  skin.textColour = RGB(220, 224, 232);
  skin.borderColour = RGB(80, 160, 200);
  skin.highlightColour = 0x604FC3F2u;
  auto* combo = Place(p->controls, new CTesselCombo(skin), parent, o, 746, 78, 2205);
  // The count is read before the item is added, so each value equals the item's index: 0 for
  // "Off", 1 and 2 for the others. SetCurSel(1) below therefore picks "Knobsync 1".
  for (const char16_t* name : {u"Off", u"Knobsync 1", u"Knobsync 2"}) combo->AddItem(name, TesselValue::Long(combo->GetItemCount()));
  combo->SetCurSel(1, false);
}

void PaintKit2PanelCaptions(HDC dc, POINT o, const Kit2Effects& effects) {
  auto nameOf = [&](const char* file) -> std::u16string {
    for (size_t i = 0; i < effects.files.size(); ++i)
      if (effects.files[i] == std::string("lib") + file + ".so") return effects.names[i];
    // The caption for the case in which Find gives the builder a null effect.
    return u"(not installed)";
  };
  Text(dc, o.x, o.y, u"EFFECT PANELS", true);
  Text(dc, o.x, o.y + 16, u"MASTER \u00B7 " + Upper(nameOf(kMasterShown)), false);
  Text(dc, o.x + 214, o.y + 16, u"PRESET \u00B7 " + Upper(nameOf(kPresetShown)), false);
  Text(dc, o.x + 480, o.y, u"FILTER PLOT", true);
  Text(dc, o.x + 480, o.y + 104, u"CURVES", true);
  Text(dc, o.x + 480, o.y + 206, u"VELOCITY", false);
  Text(dc, o.x + 608, o.y + 206, u"VOLUME", false);
  Text(dc, o.x + 746, o.y, u"ITEM BUTTON", true);
  Text(dc, o.x + 746, o.y + 60, u"PROGRAM COMBO", true);
}

void BuildKit2Sheet(CWnd* parent, POINT o, const Kit2Effects& effects, Kit2Panels* p) {
  for (size_t i = 0; i < effects.effects.size(); ++i) {
    // Cells fill row by row. Effect 8 gets column 2 and row 1, so its panel lies at 428, 222 from
    // the origin: 206 for the row and 16 for the caption above it.
    const int column = static_cast<int>(i) % kKit2SheetColumns;
    const int row = static_cast<int>(i) / kKit2SheetColumns;
    AddPanel(p, std::make_unique<CTesselMultiTv>(), parent,
             POINT{o.x + column * kKit2SheetCellWidth, o.y + row * kKit2SheetCellHeight + 16}, effects.effects[i].get(),
             9094);
  }
}

void PaintKit2SheetCaptions(HDC dc, POINT o, const Kit2Effects& effects) {
  for (size_t i = 0; i < effects.names.size(); ++i) {
    // Must use the same cell arithmetic as BuildKit2Sheet, without the 16 pixels, so the name
    // lands on top of its panel.
    const int column = static_cast<int>(i) % kKit2SheetColumns;
    const int row = static_cast<int>(i) / kKit2SheetColumns;
    Text(dc, o.x + column * kKit2SheetCellWidth, o.y + row * kKit2SheetCellHeight, Upper(effects.names[i]), true);
  }
}
