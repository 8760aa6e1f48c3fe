// User-interface thread.
#include "app/dialogs/FloatingKeyboard.h"

#include <algorithm>
#include <cstdio>

#include "app/TesselExplorerApp.h"
#include "app/dialogs/DialogsModule.h"
#include "controls/FloatingKeyboardSkinIds.h"
#include "controls/MemDC.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPreset.h"
#include "platform/PlatformText.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/Menus.h"
#include "platform/window/Palette.h"

using namespace fkskin;

// Runs a small piano window that plays the instrument through its MIDI input ring. Mouse actions
// on the keys arrive in OnCommand, go through OnKeyboard to PlayNote, and leave as short messages
// by QueueMidiMessage; the wheels take the same way through SendWheel. The key states of keyboard_
// are the record of what sounds, and ReleaseAllNotes reads them to send the note-offs, using the
// channel kept in channel_. A timer follows the basic channel and the title. Size, latch, octave
// and position are loaded when the dialog starts and saved when the window is destroyed.
bool CFloatingKeyboardDialog::handleF9 = false;

// The constructor makes the window itself, so a null m_hWnd is the sign of failure and the object
// is deleted here. After success the window owns the object: PostNcDestroy deletes it, and the
// caller must not.
CWnd* CreateFloatingKeyboard(CWnd* frame, TesselNexus* hub) {
  auto* keyboard = new CFloatingKeyboardDialog(frame, hub);
  if (keyboard->m_hWnd) return keyboard;
  delete keyboard;
  return nullptr;
}

// Shift wins when both keys are down.
int KeyboardVelocityFromModifiers() {
  if (GetKeyState(VK_SHIFT) & 0x8000) return 127;
  if (GetKeyState(VK_CONTROL) & 0x8000) return 10;
  return 64;
}

// The length counts the status byte: 0x90 gives 3, 0xC0 gives 2, 0xF8 gives 1. A data byte (below
// 0x80) gives 0, which QueueMidiMessage refuses.
int ShortMidiMessageLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  if (status == 0xF2) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  return 1;
}

// The bytes must hold as many as their status calls for. A port out of range is moved to the
// nearest one rather than refused; false means there was no engine or MIDI object, the status was
// not valid, or the ring did not take the message.
bool QueueMidiMessage(TesselNexus* hub, int port, const uint8_t* bytes) {
  CTesselMidi* midi = hub && hub->GetEngine() ? hub->GetMidi() : nullptr;
  const int length = ShortMidiMessageLength(bytes[0]);
  if (!midi || length == 0) return false;
  return midi->Ring1().WritePortMessage(std::clamp(port, 0, CTesselMidiBuffer::kPortCount - 1), length, bytes);
}

// ================================================================ the octave display

void CTransposeDisplay::SetOctave(int value) {
  char text[16];
  // The sign is forced so that a shift up reads "+1"; zero is shown without one.
  std::snprintf(text, sizeof text, "%+d", value);
  text_ = value == 0 ? u"0" : calder::platform::Utf8ToWide(text);
  if (m_hWnd) Invalidate(FALSE);
}

void CTransposeDisplay::SetDimmed(bool dimmed) {
  if (dimmed_ == dimmed) return;
  dimmed_ = dimmed;
  if (m_hWnd) Invalidate(FALSE);
}

LRESULT CTransposeDisplay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_PAINT covers the whole client area, so erasing first would just flicker.
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT r;
    GetClientRect(&r);
    {
      CMemDC memory(dc, r);
      DibBitmap field;
      field.Load(CDibCache::ResourceModule(), MAKEINTRESOURCEW(kOctaveDisplay), LR_CREATEDIBSECTION);
      if (field.bitmap) {
        HDC source = CreateCompatibleDC(memory);
        HGDIOBJ old = SelectObject(source, field.bitmap);
        BitBlt(memory, 0, 0, r.right, r.bottom, source, 0, 0, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
      }
      field.Free();
      // White at the display's alpha over the field.
      const int a = Alpha();
      const COLORREF under = palette::kShadow;
      // A weighted mean of the two colours: alpha 255 gives pure white, 0 the shadow colour, and
      // 128 over a component of 0 gives 128.
      auto mix = [&](int top, int bottom) { return (top * a + bottom * (255 - a)) / 255; };
      SetBkMode(memory, TRANSPARENT);
      SetTextColor(memory, RGB(mix(255, GetRValue(under)), mix(255, GetGValue(under)), mix(255, GetBValue(under))));
      HGDIOBJ oldFont = font_ ? SelectObject(memory, font_) : nullptr;
      DrawTextW(memory, text_.c_str(), static_cast<int>(text_.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      if (oldFont) SelectObject(memory, oldFont);
    }
    ::EndPaint(m_hWnd, &ps);
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ================================================================ the keyboard window

CFloatingKeyboardDialog::Wheel::Wheel() : CDibSlider(kWheel, 0, 3) {
  columns_ = kWheelFrames;
  RecomputeFrameSize();
}

CFloatingKeyboardDialog::CFloatingKeyboardDialog(CWnd* frame, TesselNexus* hub, CFloatingKeyboardDialog** selfPointer)
    : CDialog(0, frame),
      hub_(hub),
      frame_(frame),
      selfPointer_(selfPointer),
      background_(kKeyboardPanel, 0, 0),
      octaveDown_(kOctaveDown, 0, 1, -1, 0, 3, 1),
      octaveUp_(kOctaveUp, 0, 1, -1, 0, 3, 1),
      latchButton_(kLatch, 0, 1, -1, 1, 3, 2) {
  LOGFONTW lf{};
  lf.lfHeight = 13;
  lf.lfWeight = FW_NORMAL;
  std::u16string face = u"Tahoma";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  font_ = CreateFontIndirectW(&lf);
  // Set before the window is made, so the pointer already holds while OnInitDialog runs.
  if (selfPointer_) *selfPointer_ = this;
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) CreateIndirect(t, frame);
}

CFloatingKeyboardDialog::~CFloatingKeyboardDialog() {
  // Cleared only while it still points here, so a newer keyboard's pointer survives the end of an
  // older one.
  if (selfPointer_ && *selfPointer_ == this) *selfPointer_ = nullptr;
  if (font_) DeleteObject(font_);
}

// Runs after the last window message; destroying the window therefore ends the object, and no
// pointer to it may be used afterwards.
void CFloatingKeyboardDialog::PostNcDestroy() { delete this; }

// Falls back to the parent's corner when the saved place would leave fewer than 10 pixels of the
// window on the work area or starts left of or above it. With a right edge of 1920, x = 1910 is
// kept and 1911 is not. The corner itself is held at 0 or more.
POINT CFloatingKeyboardDialog::PlacementFor(int x, int y, POINT parentOrigin, const RECT& workArea) {
  POINT p{parentOrigin.x + x, parentOrigin.y + y};
  if (p.x > workArea.right - 10 || p.y > workArea.bottom - 10 || p.x < workArea.left || p.y < workArea.top)
    p = POINT{std::max<LONG>(parentOrigin.x, 0), std::max<LONG>(parentOrigin.y, 0)};
  return p;
}

BOOL CFloatingKeyboardDialog::OnInitDialog() {
  tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP, 0, 0, 0, 0, m_hWnd, nullptr, nullptr, nullptr);
  CWnd* tips = tooltip_ ? CWnd::FromHandle(tooltip_) : nullptr;
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // The panel first: every control made after it lies above it.
  background_.Create(child, POINT{0, 0}, this, 0);
  octaveDown_.Create(child, POINT{7, 9}, this, kIdOctaveDown);
  display_.CreateEx(0, nullptr, u"", child, RECT{17, 9, 36, 23}, this, kIdOctaveDisplay);
  display_.font_ = font_;
  octaveUp_.Create(child, POINT{36, 9}, this, kIdOctaveUp);
  latchButton_.Create(child, POINT{7, 35}, this, kIdLatch);
  pitch_.Create(child, POINT{51, 7}, this, kIdPitchWheel);
  pitch_.SetRange(TesselValue::Long(0), TesselValue::Long(16383));
  pitch_.SetValue(0, TesselValue::Long(kPitchRest), false, false);
  pitch_.SetToolTipCtrl(tips);
  mod_.Create(child, POINT{64, 7}, this, kIdModWheel);
  mod_.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  mod_.SetValue(0, TesselValue::Long(0), false, false);
  mod_.SetToolTipCtrl(tips);

  Load();
  // The order matters from here: the saved size has to be known before the keys are made, and the
  // keys have to exist before they can take the octave.
  RestoreState();
  SetKeyboardSize(size_);
  // The shift lives in the keyboard control, so it waits in restoredOctave_ until there is one.
  // The controls were updated inside SetKeyboardSize before this value was set, hence the second
  // call.
  if (keyboard_) keyboard_->octaveShift_ = std::clamp(restoredOctave_, -2, 2);
  UpdateTransposeControls();
  // The saved corner, in the frame's client coordinates, when it is on the screen.
  POINT origin{0, 0};
  if (frame_ && frame_->m_hWnd) ::ClientToScreen(frame_->m_hWnd, &origin);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const POINT at = PlacementFor(x_, y_, origin, work);
  SetWindowPos(nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  latchButton_.SetValue(0, TesselValue::Bool(latch_), false, false);
  if (!timer_) timer_ = SetTimer(kTimerId, 250);
  // Sets the title at once instead of a quarter of a second later.
  OnTick();
  // FALSE because the dialog leaves the keyboard focus where it is.
  return FALSE;
}

// Replaces the key control, since its range and bitmap are fixed when it is made. Notes that sound
// go on: their states are copied to the new control without any MIDI, so that ReleaseAllNotes can
// still end them. The octave shift is not carried over.
void CFloatingKeyboardDialog::SetKeyboardSize(int size) {
  size = std::clamp(size, 0, 5);
  std::array<uint8_t, 128> held{};
  if (keyboard_) {
    for (int n = 0; n < 128; ++n) held[static_cast<size_t>(n)] = keyboard_->KeyState(n) ? 1 : 0;
    keyboard_->DestroyWindow();
    keyboard_.reset();
  }
  const KeyboardRange& range = kRanges[size];
  keyboard_ = std::make_unique<CDibStateKeyboard>(range.last, range.first, range.bitmap, kWhite, kBlack, kBlackHeight,
                                                  kBlackOffsets);
  keyboard_->Create(WS_CHILD | WS_VISIBLE, POINT{kPanelWidth, 0}, this, kIdKeyboard);
  // Above the panel in the order siblings clip each other.
  ::SetWindowPos(keyboard_->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (tooltip_) keyboard_->SetToolTipCtrl(CWnd::FromHandle(tooltip_));
  RECT client{0, 0, kPanelWidth + keyboard_->frameWidth_, kHeight};
  RECT window = client;
  AdjustWindowRectEx(&window, GetStyle(), FALSE, GetExStyle());
  RECT now, inside;
  GetWindowRect(&now);
  GetClientRect(&inside);
  // The frame around the client area stays as it is; the client becomes panel plus keys.
  const int extraX = RectWidth(now) - inside.right, extraY = RectHeight(now) - inside.bottom;
  SetWindowPos(nullptr, 0, 0, RectWidth(client) + extraX, RectHeight(client) + extraY,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Notes outside the new range are marked too; without the mark their note-off would not be sent.
  for (int n = 0; n < 128; ++n)
    if (held[static_cast<size_t>(n)]) keyboard_->SetKeyState(n, true);
  size_ = size;
  UpdateTransposeControls();
}

// Sizes 0 and 1 cannot be transposed: both buttons are off and the display shows a dimmed 0. For
// the others the shift runs from -2 to 2, so up goes off at 2 and down at -2.
void CFloatingKeyboardDialog::UpdateTransposeControls() {
  const bool transposable = size_ != 0 && size_ != 1;
  const int shift = keyboard_ ? keyboard_->octaveShift_ : 0;
  if (octaveUp_.m_hWnd) octaveUp_.EnableWindow(transposable && shift < 2);
  if (octaveDown_.m_hWnd) octaveDown_.EnableWindow(transposable && shift >= -1);
  display_.SetOctave(transposable ? shift : 0);
  display_.SetDimmed(!transposable);
}

// Counts from 0 across the ports, 16 channels to each: channel 17 is sent as port 1, channel
// nibble 1. Without an engine the answer is 0.
int CFloatingKeyboardDialog::BasicChannel() const {
  CTesselMidi* midi = hub_ && hub_->GetEngine() ? hub_->GetMidi() : nullptr;
  return midi ? midi->Ring2().GetBasicChannel() : 0;
}

void CFloatingKeyboardDialog::PlayNote(int note, bool down) {
  // Notes outside the MIDI range never reach the key states.
  if (note < 0 || note > 127) return;
  // Marked before the hub is checked, so the keys also move when there is no instrument to play.
  if (keyboard_) keyboard_->SetKeyState(note, down);
  if (!hub_) return;
  const int channel = BasicChannel();
  channel_ = channel;
  const uint8_t bytes[3] = {static_cast<uint8_t>((channel % 16) | (down ? 0x90 : 0x80)), static_cast<uint8_t>(note),
                            static_cast<uint8_t>(down ? KeyboardVelocityFromModifiers() : 64)};
  QueueMidiMessage(hub_, channel / 16, bytes);
}

// Ends what the key states say is down, on the channel in channel_, and then clears the marks. The
// note-offs must come first, because the marks are the only list of sounding notes; without a hub
// the marks are cleared all the same.
void CFloatingKeyboardDialog::ReleaseAllNotes() {
  if (!keyboard_) return;
  if (hub_ && channel_ >= 0) {
    for (int note = 0; note < 128; ++note) {
      if (!keyboard_->KeyState(note)) continue;
      const uint8_t bytes[3] = {static_cast<uint8_t>(0x80 | (channel_ % 16)), static_cast<uint8_t>(note), 64};
      QueueMidiMessage(hub_, channel_ / 16, bytes);
    }
  }
  for (int note = 0; note < 128; ++note) keyboard_->SetKeyState(note, false);
  if (keyboard_->m_hWnd) keyboard_->Invalidate(FALSE);
}

void CFloatingKeyboardDialog::OnKeyboard(int code, int key) {
  switch (code) {
    case NotifyBeginEdit:
      lastKey_ = key;
      // With latch on, a press toggles: a key that is already down is released. With latch off it
      // plays in any case.
      if (key >= 0) PlayNote(key, !latch_ || !keyboard_->KeyState(key));
      break;
    case NotifyChanged:
      // The pointer moved while pressed. A repeat of the same key is ignored, or latch would
      // toggle it on and off. Without latch, dragging from 60 to 62 ends 60 and then starts 62; a
      // negative key starts nothing.
      if (key == lastKey_) break;
      if (!latch_ && lastKey_ >= 0) PlayNote(lastKey_, false);
      if (key >= 0) PlayNote(key, !latch_ || !keyboard_->KeyState(key));
      lastKey_ = key;
      break;
    case NotifyEndEdit:
      // Lets go of whatever is still marked, not just the last key.
      if (!latch_) ReleaseAllNotes();
      lastKey_ = -1;
      break;
    default: break;
  }
}

void CFloatingKeyboardDialog::SendWheel(int id) {
  const int channel = BasicChannel();
  if (id == kIdModWheel) {
    const int value = TesselValueToInt(mod_.GetValue(0));
    // Controller 1, the modulation wheel, with a 7-bit value.
    const uint8_t bytes[3] = {static_cast<uint8_t>(0xB0 | (channel % 16)), 1, static_cast<uint8_t>(value & 0x7F)};
    QueueMidiMessage(hub_, channel / 16, bytes);
  } else {
    const int value = TesselValueToInt(pitch_.GetValue(0));
    // Pitch bend carries 14 bits, low seven first: 10000 is sent as 16 and 78, as 78 * 128 + 16 =
    // 10000.
    const uint8_t bytes[3] = {static_cast<uint8_t>(0xE0 | (channel % 16)), static_cast<uint8_t>(value & 0x7F),
                              static_cast<uint8_t>((value >> 7) & 0x7F)};
    QueueMidiMessage(hub_, channel / 16, bytes);
  }
}

void CFloatingKeyboardDialog::UpdateTitle(int channel) {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!engine) return;
  std::u16string name = DialogsString(kStringNone);
  CTesselMidi* midi = hub_->GetMidi();
  CTesselData* bank = hub_->GetBank();
  // A negative program means none is selected; the title then keeps the "none" text.
  if (midi && hub_->GetExecution() && channel >= 0 && channel < kTesselMidiChannelCount && midi->program[channel] >= 0) {
    // Presets are numbered through all banks, 128 to a bank: bank 1, program 2 is index 130.
    const int index = midi->bank[channel] * 128 + midi->program[channel];
    CTesselPreset* preset = index >= 0 && index <= 32767 && bank && bank->presets ? bank->presets->At(index) : nullptr;
    // A program without a preset shows "<None>", as the mixer page does.
    if (preset) {
      const std::u16string presetName = preset->GetName();
      const int numbers = TesselApp() ? TesselApp()->GetObjectNumberDisplay() : 0;
      char prefix[24] = {};
      // For index 130 the prefix is "P130 " in mode 1 and "001:002 " in mode 2; other modes show
      // the name alone.
      if (numbers == 1) std::snprintf(prefix, sizeof prefix, "P%03d ", index);
      if (numbers == 2) std::snprintf(prefix, sizeof prefix, "%03d:%03d ", index / 128, index % 128);
      name = calder::platform::Utf8ToWide(prefix) + presetName;
    }
  }
  std::u16string title = DialogsString(kStringTitle);
  char number[16];
  // Channels are counted from 0 inside and from 1 on show.
  std::snprintf(number, sizeof number, "%d", channel + 1);
  if (const size_t d = title.find(u"%d"); d != std::u16string::npos) title.replace(d, 2, calder::platform::Utf8ToWide(number));
  // The name goes in last, so a "%d" inside a preset's name is not taken for the channel number.
  if (const size_t s = title.find(u"%s"); s != std::u16string::npos) title.replace(s, 2, name);
  // This runs on every tick, so the window text is set only when it differs.
  if (GetWindowText() != title) SetWindowText(title.c_str());
}

void CFloatingKeyboardDialog::OnTick() {
  const int channel = BasicChannel();
  if (channel != channel_) {
    // Must come before channel_ changes: the note-offs have to go to the channel the notes were
    // played on, or they would hang.
    ReleaseAllNotes();
    channel_ = channel;
  }
  UpdateTitle(channel);
}

void CFloatingKeyboardDialog::SaveState() {
  integers[u"Size"] = size_;
  integers[u"Latch"] = latch_ ? 1 : 0;
  if (keyboard_) integers[u"Octave"] = keyboard_->octaveShift_;
  if (m_hWnd) {
    RECT r;
    GetWindowRect(&r);
    POINT p{r.left, r.top};
    // Kept relative to the frame's client area, so the keyboard returns to the same place beside a
    // frame that has moved.
    if (frame_ && frame_->m_hWnd) ::ScreenToClient(frame_->m_hWnd, &p);
    x_ = p.x;
    y_ = p.y;
  }
  integers[u"X"] = x_;
  integers[u"Y"] = y_;
  // The frame keeps "Show" itself.
  integers.erase(u"Show");
}

void CFloatingKeyboardDialog::RestoreState() {
  // Values that are missing fall back to 0, and the size is clamped because it indexes kRanges.
  size_ = std::clamp(IntegerOr(u"Size", 0), 0, 5);
  latch_ = IntegerOr(u"Latch", 0) != 0;
  restoredOctave_ = IntegerOr(u"Octave", 0);
  x_ = IntegerOr(u"X", 0);
  y_ = IntegerOr(u"Y", 0);
}

BOOL CFloatingKeyboardDialog::PreTranslateMessage(MSG* msg) {
  // Taken here, before the key reaches a control, so F9 works whichever child has the focus. The
  // toggle is posted, not sent, as it destroys this window while its message is still being
  // handled.
  if (handleF9 && msg->message == WM_KEYDOWN && msg->wParam == VK_F9 &&
      (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd))) {
    if (frame_ && frame_->m_hWnd) frame_->PostMessage(WM_COMMAND, kToggleCommand, 0);
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CFloatingKeyboardDialog::OnCancel() {
  // The close box (and Esc): the frame's toggle destroys the window.
  if (frame_ && frame_->m_hWnd) frame_->PostMessage(WM_COMMAND, kToggleCommand, 0);
}

BOOL CFloatingKeyboardDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  // The frame's All Sound Off lets go of the keys held here too.
  if (!lParam && id == kAllSoundOffCommand) {
    ReleaseAllNotes();
    return TRUE;
  }
  if (lParam) {
    switch (id) {
      case kIdKeyboard:
        if (keyboard_) OnKeyboard(code, keyboard_->CurrentNote());
        return TRUE;
      case kIdLatch:
        if (code == NotifyClicked || code == NotifyChanged) {
          latch_ = TesselValueToInt(latchButton_.GetValue(0)) != 0;
          // Turning latch off would leave held keys without a mouse release to end them.
          if (!latch_) ReleaseAllNotes();
        }
        return TRUE;
      case kIdOctaveUp:
      case kIdOctaveDown:
        if (code == NotifyClicked && keyboard_) {
          const int before = keyboard_->octaveShift_;
          // Up from 2 stays at 2 and down from -2 at -2; the keys are then not painted again.
          keyboard_->octaveShift_ = id == kIdOctaveUp ? std::min(before + 1, 2) : std::max(before - 1, -2);
          if (keyboard_->octaveShift_ != before) keyboard_->Invalidate(FALSE);
          UpdateTransposeControls();
        }
        return TRUE;
      case kIdPitchWheel:
        if (code == NotifyChanged) SendWheel(id);
        // Released, the pitch wheel springs back to its rest and sends it.
        if (code == NotifyEndEdit && TesselValueToInt(pitch_.GetValue(0)) != kPitchRest)
          pitch_.SetValue(0, TesselValue::Long(kPitchRest), true, false);
        return TRUE;
      case kIdModWheel:
        if (code == NotifyChanged) SendWheel(id);
        return TRUE;
      default: break;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

LRESULT CFloatingKeyboardDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimerId) {
        OnTick();
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;  // the panel and the keys cover the window
    case WM_CONTEXTMENU: {
      HMENU bar = LoadMenuW(DialogsModule(), MAKEINTRESOURCEW(kMenuId));
      HMENU menu = bar ? GetSubMenu(bar, 0) : nullptr;
      if (!menu) {
        if (bar) DestroyMenu(bar);
        return 0;
      }
      // The mark goes by position, so the popup's first six items have to follow the order of the
      // sizes.
      CheckMenuItem(menu, static_cast<UINT>(size_), MF_BYPOSITION | MF_CHECKED);
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Both coordinates are -1 when the menu was asked for from the keyboard; the pointer's place
      // is used instead.
      if (at.x == -1 && at.y == -1) GetCursorPos(&at);
      const auto command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr));
      DestroyMenu(bar);
      for (int size = 0; size < 6; ++size) {
        // A dismissed menu returns 0 and the current size needs no work; a new size is saved at
        // once.
        if (kRangeCommands[size] != command || size == size_) continue;
        SetKeyboardSize(size);
        SaveState();
        Save();
      }
      return 0;
    }
    case WM_DESTROY:
      // The timer stops first so that no tick comes during the clean-up. Position and key states
      // can still be read here, because the window and its children exist until this message has
      // been handled.
      if (timer_) KillTimer(timer_);
      timer_ = 0;
      SaveState();
      Save();
      ReleaseAllNotes();
      break;
    default: break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
