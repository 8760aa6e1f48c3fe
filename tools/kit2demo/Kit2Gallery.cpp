/*
 * Builds a static display of controls in typical states and paints the captions that go with them.
 * Each control is handed to the gallery structure and then created at an offset from a common
 * origin; most then get a range and after it a value. Pointers to one knob, one wheel and the
 * keyboard are also kept in the structure for the caller. The captions come from a table and are
 * painted separately, so both functions need the same origin.
 */
#include "Kit2Gallery.h"

#include <string>

#include "controls/KitSkinIds.h"
#include "controls/KitSkinIds2.h"
#include "platform/window/Controls.h"
#include "platform/window/Gdi.h"

namespace {

// A meter showing fixed levels, as a channel strip would between two updates.
class ShownMeter : public CDibBarMeter {
 public:
  // The levels and the peak are fixed at construction. The scale, lamp and clip arguments go to
  // the base class, along with a few settings that are the same for all meters here.
  ShownMeter(uint32_t id, float lo, float hi, bool reversed, int lamp, int clipLevel, float level, float peak)
      : CDibBarMeter(id, 3, lo, hi, reversed, 2, lamp, 100, clipLevel), level_(level), peak_(peak) {}
  // Gives the same answer on every call, so the picture does not depend on when or how often the
  // meter is updated.
  bool GetLevels(float* level, float* peak) override {
    *level = level_;
    *peak = peak_;
    return true;
  }

 private:
  float level_;
  float peak_;
};

// Registers the control in the gallery before creating its window, then returns it with its own
// type so that the caller can set it up. The default style makes it a tab stop; the keyboard and
// the meters pass WS_VISIBLE alone to stay out of the tab order.
template <typename T>
T* Place(Kit2Gallery* g, T* control, CWnd* parent, POINT origin, int x, int y, int id, DWORD style = WS_VISIBLE | WS_TABSTOP) {
  g->controls.emplace_back(control);
  control->Create(style, POINT{origin.x + x, origin.y + y}, parent, static_cast<UINT>(id));
  return control;
}

// Positions are relative to the gallery's origin, like those passed to Place.
struct Caption {
  int x, y;
  const char16_t* text;
  bool heading;
};

// These offsets are kept by hand and not derived from the controls: CUTOFF at 0, 48 belongs to the
// knob placed at 4, 18. A control that moves needs its row here changed as well.
const Caption kCaptions[] = {
    {0, 0, u"KNOBS", true},          {0, 48, u"CUTOFF", false},      {44, 48, u"PAN", false},
    {86, 48, u"FINE", false},        {122, 48, u"MIXED", false},     {166, 48, u"OFF", false},
    {220, 0, u"WHEELS", true},       {320, 24, u"DEPTH", false},     {320, 46, u"BEND", false},
    {400, 0, u"SPINNER", true},      {400, 48, u"REPEAT", false},    {496, 0, u"TABS", true},
    {0, 86, u"SLIDERS", true},       {136, 108, u"SEND", false},      {136, 132, u"BALANCE", false},
    {0, 154, u"LEVEL", false},       {722, 0, u"SCROLL", true},      {400, 86, u"SCROLL BAR", true},
    {0, 214, u"KEYBOARD", true},     {400, 214, u"METERS", true},    {400, 262, u"L", false},
    {400, 276, u"R", false},         {540, 300, u"LIMIT", false},
};

}  // namespace

void BuildKit2Gallery(CWnd* parent, POINT o, Kit2Gallery* g) {
  using namespace kitskin;
  // Knobs: unipolar, bipolar, small bipolar, forced (several differing values), disabled.
  auto* cutoff = Place(g, new CTesselUnipolarKnob, parent, o, 4, 18, kKit2Knob);
  cutoff->SetRange(TesselValue::Long(0), TesselValue::Long(127));
  cutoff->SetValueSilently(TesselValue::Long(90));
  // Points to a control that is also in g->controls, so it must not be used after that entry is
  // gone. The same goes for g->wheel and g->keyboard.
  g->knob = cutoff;
  auto* pan = Place(g, new CTesselBipolarKnob, parent, o, 46, 18, kKit2Knob + 1);
  // -64 to 63 has 128 steps, as many as 0 to 127, but with zero inside the range, so -24 shows a
  // value below the centre.
  pan->SetRange(TesselValue::Long(-64), TesselValue::Long(63));
  pan->SetValueSilently(TesselValue::Long(-24));
  auto* fine = Place(g, new CTesselSmallBipolarKnob, parent, o, 88, 21, kKit2Knob + 2);
  // The range and the value are both floats here; the two kinds of value are not mixed within one
  // control.
  fine->SetRange(TesselValue::Float(-1.0f), TesselValue::Float(1.0f));
  fine->SetValueSilently(TesselValue::Float(0.4f));
  auto* mixed = Place(g, new CTesselUnipolarKnob, parent, o, 126, 18, kKit2Knob + 3);
  mixed->SetRange(TesselValue::Long(0), TesselValue::Long(127));
  // No value is set for this knob, as force_ is what puts it into the mixed state.
  mixed->force_ = true;
  auto* off = Place(g, new CTesselUnipolarKnob, parent, o, 166, 18, kKit2Knob + 4);
  off->SetRange(TesselValue::Long(0), TesselValue::Long(127));
  off->SetValueSilently(TesselValue::Long(40));
  off->EnableWindow(FALSE);

  // Wheels: 129 frames, thumb 2.
  auto* depth = Place(g, new CTesselUnipolarWheel, parent, o, 224, 22, kKit2Wheel);
  depth->SetRange(TesselValue::Long(0), TesselValue::Long(127));
  depth->SetValueSilently(TesselValue::Long(80));
  g->wheel = depth;
  auto* bend = Place(g, new CTesselBipolarWheel, parent, o, 224, 44, kKit2Wheel + 1);
  bend->SetRange(TesselValue::Long(-64), TesselValue::Long(63));
  bend->SetValueSilently(TesselValue::Long(30));

  // Spinner with its value box, and the repeat buttons.
  HWND box = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_RIGHT, o.x + 400, o.y + 18, 44, 20,
                             parent->m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(2120)), nullptr, nullptr);
  // The value box is a plain system edit created directly through the window API. The CWnd is
  // attached to its handle so that the box can be kept with the other controls and linked to the
  // spinner.
  auto* boxWnd = new CWnd;
  boxWnd->Attach(box);
  g->controls.emplace_back(boxWnd);
  // The box covers x 400 to 444, which leaves a gap of 3 pixels before the spinner at 447.
  auto* spinner = Place(g, new CDibSpinner(4304, 4305), parent, o, 447, 21, 2121);
  spinner->SetRange(TesselValue::Long(1), TesselValue::Long(16));
  spinner->SetValueSilently(TesselValue::Long(10));
  spinner->SetLinkedEdit(boxWnd);
  // The value was set before the box was linked, so the text is brought up to date explicitly; the
  // box then shows the spinner's 10.
  spinner->UpdateLinkedText();
  Place(g, new CDibRepeatButton(kRepeatMinus, kMenuButtonMask, 3), parent, o, 440, 42, 2122);
  Place(g, new CDibRepeatButton(kRepeatPlus, kMenuButtonMask, 3), parent, o, 466, 42, 2123);

  // Tabs: the second selected, the third disabled.
  auto* tabs = Place(g, new CDibTabControl(kTabs, 0, 3, true, true), parent, o, 496, 18, 2130);
  // Tab positions count from 0. EnableTab takes the state first and the position second, so the
  // next call disables position 2.
  tabs->SetCurTab(1);
  tabs->EnableTab(false, 2);

  // Sliders: filled bars from the start and from the centre, a vertical bar, a thumb slider.
  auto* send = Place(g, new CDibFilledSlider(kFilledSliderH, false), parent, o, 0, 106, 2140);
  send->SetRange(TesselValue::Long(0), TesselValue::Long(100));
  send->SetValueSilently(TesselValue::Long(70));
  auto* balance = Place(g, new CDibFilledSlider(kFilledSliderH, true), parent, o, 0, 130, 2141);
  balance->SetRange(TesselValue::Long(-50), TesselValue::Long(50));
  balance->SetValueSilently(TesselValue::Long(-20));
  auto* level = Place(g, new CDibFilledSlider(kFilledSliderV, false), parent, o, 220, 106, 2142);
  level->SetRange(TesselValue::Float(0.0f), TesselValue::Float(1.0f));
  level->SetValueSilently(TesselValue::Float(0.62f));
  // The same kind of slider is placed twice, at 0.75 and, disabled, at 0.3, so that both looks can
  // be compared side by side.
  auto* fader = Place(g, new CDibSliderLite(kLiteTrack, 0, kLiteThumb, 0, 1), parent, o, 250, 100, 2143);
  fader->SetRange(TesselValue::Float(0.0f), TesselValue::Float(1.0f));
  fader->SetValueSilently(TesselValue::Float(0.75f));
  auto* faderOff = Place(g, new CDibSliderLite(kLiteTrack, 0, kLiteThumb, 0, 1), parent, o, 290, 100, 2144);
  faderOff->SetRange(TesselValue::Float(0.0f), TesselValue::Float(1.0f));
  faderOff->SetValueSilently(TesselValue::Float(0.3f));
  faderOff->EnableWindow(FALSE);

  // Scroll bars: a horizontal and a vertical one.
  auto* hbar = Place(g, new CDibScrollbar(kScrollTrackH, kScrollThumbH, kScrollRight, kScrollLeft, kScrollArrowMask, 0),
                     parent, o, 400, 106, 2160);
  // Place passes only a position, so the length and thickness are set afterwards: 260 by 16 here,
  // 16 by 180 for the vertical bar. MoveWindow also takes the position again, which must match the
  // one given to Place.
  hbar->MoveWindow(o.x + 400, o.y + 106, 260, 16);
  hbar->SetRange(0, 100, 25, 1);
  hbar->SetValue(0, TesselValue::Long(30), false, false);
  auto* vbar = Place(g, new CDibScrollbar(kScrollTrackV, kScrollThumbV, kScrollDown, kScrollUp, kScrollArrowMask, 0),
                     parent, o, 744, 18, 2161);
  vbar->MoveWindow(o.x + 744, o.y + 18, 16, 180);
  vbar->SetRange(0, 200, 40, 1);
  vbar->SetValue(0, TesselValue::Long(120), false, false);

  // The keyboard with a chord held.
  auto* keys = Place(g, new CDibStateKeyboard(kKeyboardLast, kKeyboardFirst, kKeyboard, kKeyboardWhite, kKeyboardBlack,
                                              kKeyboardBlackHeight, kKeyboardOffsets),
                     parent, o, 0, 232, kKit2Keyboard, WS_VISIBLE);
  // Read as MIDI notes, these are C, E, G and B flat from middle C up, so white keys and a black
  // one are shown pressed.
  for (int note : {60, 64, 67, 70}) keys->SetKeyState(note, true);
  g->keyboard = keys;

  // Meters: a stereo pair of channel meters (reversed) and the limiter meter with its lamp lit.
  auto* left = Place(g, new ShownMeter(kMeterH, 0.0f, 20.0f, true, 0, 97, 14.0f, 17.0f), parent, o, 414, 262, 2170, WS_VISIBLE);
  auto* right = Place(g, new ShownMeter(kMeterH, 0.0f, 20.0f, true, 0, 97, 11.0f, 16.0f), parent, o, 414, 276, 2171, WS_VISIBLE);
  // Each meter needs a pointer to the other, so they can be linked only once both exist.
  left->SetPartner(right);
  right->SetPartner(left);
  // The peak of 0.0 is the very top of the -96 to 0 range, while the level stays 20 below it.
  auto* limit = Place(g, new ShownMeter(kMeterV, -96.0f, 0.0f, false, 10, 0, -20.0f, 0.0f), parent, o, 550, 178, 2172, WS_VISIBLE);
  // The meters are updated once, after the pair is linked; nothing here repeats it.
  for (CDibBarMeter* m : {static_cast<CDibBarMeter*>(left), static_cast<CDibBarMeter*>(right), static_cast<CDibBarMeter*>(limit)})
    m->Update();
}

void PaintKit2Captions(HDC dc, POINT o) {
  // Static, so the fonts are created on the first paint only and used again for every later one.
  static HFONT heading = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  static HFONT small = CreateFontW(-9, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  SetBkMode(dc, TRANSPARENT);
  for (const Caption& c : kCaptions) {
    // Headings and small captions are mixed in the table, so font and colour are chosen for each
    // entry. The previous font is put back after every text, which leaves the device context with
    // its own font at the end; the colour and background mode stay changed.
    HGDIOBJ old = SelectObject(dc, c.heading ? heading : small);
    SetTextColor(dc, c.heading ? RGB(0x4F, 0xCC, 0xF2) : RGB(0x9A, 0xA3, 0xB1));
    const std::u16string text(c.text);
    TextOutW(dc, o.x + c.x, o.y + c.y, text.c_str(), static_cast<int>(text.size()));
    SelectObject(dc, old);
  }
}
