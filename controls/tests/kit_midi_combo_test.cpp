// The MIDI input combo over an injected port list: which ports it shows, in which order, what
// removing a kind leaves, and a machine without ports or without a port manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "controls/MidiInputComboBox.h"
#include "platform/window/Controls.h"

using namespace kittest;

namespace {

// Feeds the combo a fixed table of ports instead of the machine's own. TablePorts hands out the
// address of each Port as an opaque handle, and GetPort returns that handle, so a test can match
// an entry to its table row by address. A combo takes its list from the constructor or, when built
// without one, from the process-wide pointer. Creating the combo, subclassing a dialog item and
// calling AddPorts each fill it.
struct Port {
  std::u16string name;
  int kind;
};

// The handles point into ports_, so the vector must not be resized while a combo holds them.
// GetPortKind accepts a null handle; GetPortName dereferences it.
class TablePorts : public VMidiInputPortList {
 public:
  explicit TablePorts(std::vector<Port> ports) : ports_(std::move(ports)) {}
  std::vector<void*> GetInputPorts() override {
    std::vector<void*> out;
    for (Port& p : ports_) out.push_back(&p);
    return out;
  }
  int GetPortKind(void* port) override { return port ? static_cast<Port*>(port)->kind : kMidiPortKindNone; }
  std::u16string GetPortName(void* port) override { return static_cast<Port*>(port)->name; }
  std::vector<Port> ports_;
};

std::vector<std::u16string> Texts(const CMidiInputComboBox& combo) {
  std::vector<std::u16string> out;
  for (int i = 0; i < combo.GetCount(); ++i) out.push_back(combo.GetText(i));
  return out;
}

class MidiInputCombo : public KitTest {};

TEST_F(MidiInputCombo, ListsPortsInOrderAndDropsAKind) {
  TablePorts ports({{u"USB Keys", kMidiPortKindSystem},
                    {u"Calder Nova Remote", kMidiPortKindShared},
                    {u"Gone", kMidiPortKindNone},
                    {u"A Pads", kMidiPortKindSystem}});
  Parent parent;
  CMidiInputComboBox combo(&ports);
  ASSERT_TRUE(combo.CreateCombo(WS_VISIBLE, RECT{10, 10, 200, 120}, &parent, 7));
  // The manager's order, not sorted; a port of kind 5 is left out.
  EXPECT_EQ(Texts(combo), (std::vector<std::u16string>{u"USB Keys", u"Calder Nova Remote", u"A Pads"}));
  EXPECT_EQ(combo.GetPort(1), &ports.ports_[1]);
  combo.RemoveDevicePorts(kMidiPortKindShared);
  EXPECT_EQ(Texts(combo), (std::vector<std::u16string>{u"USB Keys", u"A Pads"}));
  // Entry 1 is now table row 3: each entry keeps its own handle, so removals do not shift the
  // match between text and port.
  EXPECT_EQ(combo.GetPort(1), &ports.ports_[3]);
  combo.RemoveDevicePorts(kMidiPortKindSystem);
  EXPECT_EQ(combo.GetCount(), 0);
}

TEST_F(MidiInputCombo, AttachedToADialogItemFillsItself) {
  TablePorts ports({{u"USB Keys", kMidiPortKindSystem}});
  Parent parent;
  HWND item = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 10, 150, 100,
                              parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(9)), nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  CMidiInputComboBox combo(&ports);
  // The control was made by plain CreateWindowExW, so attaching is what fills it; no AddPorts call
  // is needed.
  ASSERT_TRUE(combo.SubclassDlgItem(9, &parent));
  EXPECT_EQ(Texts(combo), std::vector<std::u16string>{u"USB Keys"});
  combo.DestroyWindow();
}

TEST_F(MidiInputCombo, NoPortsOrNoManagerLeaveItEmpty) {
  TablePorts none({});
  Parent parent;
  CMidiInputComboBox empty(&none);
  ASSERT_TRUE(empty.CreateCombo(WS_VISIBLE, RECT{10, 10, 200, 120}, &parent, 7));
  EXPECT_EQ(empty.GetCount(), 0);
  // Removing from an empty combo is harmless, and an index without an entry gives null.
  empty.RemoveDevicePorts(kMidiPortKindShared);
  EXPECT_EQ(empty.GetPort(0), nullptr);

  // The next combo falls back on the process-wide list, so a list left set by other code would
  // spoil the empty case.
  ASSERT_EQ(GetMidiInputPortList(), nullptr);
  CMidiInputComboBox unmanaged;
  ASSERT_TRUE(unmanaged.CreateCombo(WS_VISIBLE, RECT{10, 40, 200, 150}, &parent, 8));
  EXPECT_EQ(unmanaged.GetCount(), 0);
  // The process's list is read when the entries are filled.
  TablePorts registered({{u"Registered", kMidiPortKindSystem}});
  SetMidiInputPortList(&registered);
  // The combo was created while no list was set; this call looks the pointer up afresh.
  unmanaged.AddPorts();
  // Cleared before the local list goes out of scope, so no dangling pointer stays behind. The
  // texts already filled in remain.
  SetMidiInputPortList(nullptr);
  EXPECT_EQ(Texts(unmanaged), std::vector<std::u16string>{u"Registered"});
}

}  // namespace
