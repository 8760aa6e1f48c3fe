#pragma once
// The floating keyboard: a small tool window that plays the instrument with the mouse on its basic
// channel — a skinned keyboard of six ranges, a latch, an octave shift for the smaller ranges, a
// pitch wheel and a modulation wheel. Its notes and wheel messages go into the user-interface MIDI
// ring of the engine, framed with their port. It shows the channel and its preset in its title,
// follows the basic channel every 250 ms, and keeps its range, latch, octave and position in the
// settings ("Floating Keyboard"). It deletes itself when its window goes. User-interface thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/dialogs/PersistentDialog.h"
#include "controls/DibButton.h"
#include "controls/DibDisplay.h"
#include "controls/DibKeyboard.h"
#include "controls/DibSlider.h"
#include "platform/window/AfxBars.h"

class TesselNexus;

// The velocity of a key press: 127 with Shift held, else 10 with Ctrl held, else 64.
int KeyboardVelocityFromModifiers();
// The length of a short MIDI message from its status byte (0 for a data byte).
int ShortMidiMessageLength(uint8_t status);
// Writes one short message into the user-interface ring of the hub's engine MIDI input, framed
// with its port (0xF5, port, bytes); false without an engine or when the ring is full.
bool QueueMidiMessage(TesselNexus* hub, int port, const uint8_t* bytes);

// The octave shift: centred white text, dimmed when the range cannot shift.
class CTransposeDisplay : public CWnd {
 public:
  void SetOctave(int value);
  void SetDimmed(bool dimmed);
  const std::u16string& Text() const { return text_; }
  int Alpha() const { return dimmed_ ? 128 : 230; }
  HFONT font_ = nullptr;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  std::u16string text_ = u"0";
  bool dimmed_ = false;
};

class CFloatingKeyboardDialog;
// The frame's keyboard command makes one with this (shown by the frame); null without a window.
CWnd* CreateFloatingKeyboard(CWnd* frame, TesselNexus* hub);

class CFloatingKeyboardDialog : public CDialog, public PersistentDialog {
 public:
  static constexpr UINT kTemplateId = 1263;
  static constexpr UINT kMenuId = 1262;
  static constexpr UINT kToggleCommand = 32988;
  static constexpr UINT kAllSoundOffCommand = 32804;
  static constexpr UINT_PTR kTimerId = 9101988;
  static constexpr int kIdLatch = 100, kIdPitchWheel = 101, kIdModWheel = 102, kIdOctaveUp = 103,
                       kIdOctaveDown = 104, kIdOctaveDisplay = 105, kIdKeyboard = 106;
  static constexpr uint32_t kStringTitle = 636, kStringNone = 413;
  static constexpr int kPitchRest = 8191;
  // The commands of the range menu, by size.
  static constexpr UINT kRangeCommands[6] = {32982, 32981, 32984, 32983, 32985, 32986};

  // Makes the window for the frame's instrument (modeless, owned by the frame); `selfPointer`, when
  // given, is cleared when the object goes.
  CFloatingKeyboardDialog(CWnd* frame, TesselNexus* hub, CFloatingKeyboardDialog** selfPointer = nullptr);
  ~CFloatingKeyboardDialog() override;

  void PlayNote(int note, bool down);
  void ReleaseAllNotes();
  void SetKeyboardSize(int size);
  void UpdateTransposeControls();
  void UpdateTitle(int channel);
  // One tick of the 250 ms timer: follows the basic channel.
  void OnTick();

  // PersistentDialog.
  void SaveState() override;
  void RestoreState() override;
  std::u16string GetKeyName() const override { return u"Floating Keyboard"; }

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnOK() override {}
  void OnCancel() override;

  // The stand-alone program: F9 in the keyboard closes it as the frame's accelerator opens it.
  static bool handleF9;
  // Whether the hub's engine has a MIDI input (the tests and the title read it).
  int Size() const { return size_; }
  bool Latch() const { return latch_; }
  int Octave() const { return keyboard_ ? keyboard_->octaveShift_ : 0; }
  int HeldChannel() const { return channel_; }
  CDibStateKeyboard* Keyboard() const { return keyboard_.get(); }
  CDibSlider& PitchWheel() { return pitch_; }
  CDibSlider& ModWheel() { return mod_; }
  CTransposeDisplay& OctaveDisplay() { return display_; }
  // The key notifications of the keyboard control (pressed, moved, released) as it sends them.
  void OnKeyboard(int code, int key);
  // The window's position as it restores it: (x, y) in the frame's client coordinates, or the
  // frame's client origin when that lies outside the work area.
  static POINT PlacementFor(int x, int y, POINT parentOrigin, const RECT& workArea);

 protected:
  void PostNcDestroy() override;

 private:
  int BasicChannel() const;
  void SendWheel(int id);

  class Wheel : public CDibSlider {
   public:
    Wheel();
  };

  TesselNexus* hub_;
  CWnd* frame_;
  CFloatingKeyboardDialog** selfPointer_;
  int size_ = 0;
  int x_ = 0;
  int y_ = 0;
  int restoredOctave_ = 0;
  bool latch_ = false;
  UINT_PTR timer_ = 0;
  int lastKey_ = -1;
  int channel_ = -1;
  std::unique_ptr<CDibStateKeyboard> keyboard_;
  CDibPage background_;
  CDibButton octaveDown_, octaveUp_, latchButton_;
  CTransposeDisplay display_;
  Wheel pitch_, mod_;
  HWND tooltip_ = nullptr;
  HFONT font_ = nullptr;
};
