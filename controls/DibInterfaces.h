#pragma once
// The small interfaces the kit's controls offer beside their window: a tooltip text source, the
// client side of a linked edit (a text box showing and editing a control's value), and remote
// editing from a MIDI controller. User-interface thread only.

#include <cstdint>
#include <string>

#include "platform/window/Afx.h"

// A control that can describe itself in a tooltip; an empty text shows no tip.
class ToolTipInterface {
 public:
  virtual ~ToolTipInterface() = default;
  virtual void GetToolTipText(std::u16string& text) = 0;
};

// The control whose value a linked edit shows; `edit` is the edit's window.
class DibLinkedEditClient {
 public:
  virtual ~DibLinkedEditClient() = default;
  virtual void SetLinkedEdit(CWnd* edit) = 0;
  virtual int MaxTextLength(CWnd* edit) = 0;
  virtual std::u16string AllowedChars(CWnd* edit) = 0;
  virtual void CommitText(CWnd* edit, const std::u16string& text) = 0;
  virtual void BeginEdit(CWnd* edit) = 0;
  virtual void Step(CWnd* edit, int count, bool pages) = 0;
  virtual void EndEdit(CWnd* edit) = 0;
  virtual void ResetToDefault(CWnd* edit) = 0;
};

// A short MIDI message as received (running status resolved).
struct MidiShortMessage {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

// A control that an external MIDI controller can edit while it is the view's current control.
class MidiInterface {
 public:
  virtual ~MidiInterface() = default;
  virtual void BeginEdit() = 0;
  virtual void EndEdit() = 0;
  // True when the message was consumed.
  virtual bool HandleMidi(const MidiShortMessage& message) = 0;
};

// Copies `text` into a tooltip's 80-character buffer (terminator included).
void CopyToolTipText(const std::u16string& text, WCHAR* buffer, size_t size);
