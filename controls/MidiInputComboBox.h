#pragma once
// A combo box of the MIDI input ports, and the list of ports it reads. The MIDI port library
// registers its port manager as the process's list when it starts; without one (or on a machine
// without MIDI devices) the combo is simply empty. User-interface thread.

#include <string>
#include <vector>

#include "platform/window/Afx.h"

// Port kinds as the port manager reports them.
constexpr int kMidiPortKindSystem = 0;
constexpr int kMidiPortKindShared = 4;  // virtual ports shared between processes
constexpr int kMidiPortKindNone = 5;    // no such port (also one that has gone)

class VMidiInputPortList {
 public:
  virtual ~VMidiInputPortList() = default;
  // The input ports in the manager's order; each is a handle for the calls below.
  virtual std::vector<void*> GetInputPorts() = 0;
  virtual int GetPortKind(void* port) = 0;
  virtual std::u16string GetPortName(void* port) = 0;
};

// The process's list (null: none registered).
void SetMidiInputPortList(VMidiInputPortList* list);
VMidiInputPortList* GetMidiInputPortList();

class CMidiInputComboBox : public CWnd {
 public:
  // `ports` null: the process's list, read when the entries are filled.
  explicit CMidiInputComboBox(VMidiInputPortList* ports = nullptr) : ports_(ports) {}

  // Creates a drop-down list combo and fills it.
  BOOL CreateCombo(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Adds every input port that is not of kind 5: its name as the text, its handle as item data.
  void AddPorts();
  // Deletes, from the last entry to the first, every entry whose port is of `kind`.
  void RemoveDevicePorts(int kind);

  int GetCount() const;
  void* GetPort(int index) const;
  std::u16string GetText(int index) const;

 protected:
  void PreSubclassWindow() override { AddPorts(); }

 private:
  VMidiInputPortList* List() const { return ports_ ? ports_ : GetMidiInputPortList(); }
  VMidiInputPortList* ports_;
};
