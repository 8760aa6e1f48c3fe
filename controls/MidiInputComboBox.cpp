/*
 * Shows MIDI input ports in a drop-down list, with each port's handle kept as the item data of its
 * entry. Filling takes names and kinds from the port list; removal reads the handles back from the
 * entries and asks the list for their kind again. Without a window or a port list, both do
 * nothing.
 */
#include "controls/MidiInputComboBox.h"

#include <atomic>

#include "platform/window/Controls.h"

namespace {
std::atomic<VMidiInputPortList*> gList{nullptr};
}

void SetMidiInputPortList(VMidiInputPortList* list) { gList.store(list); }
VMidiInputPortList* GetMidiInputPortList() { return gList.load(); }

BOOL CMidiInputComboBox::CreateCombo(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  if (!Create(WC_COMBOBOXW, u"", style | WS_CHILD | CBS_DROPDOWNLIST, rect, parent, id)) return FALSE;
  AddPorts();
  return TRUE;
}

void CMidiInputComboBox::AddPorts() {
  VMidiInputPortList* list = List();
  if (!m_hWnd || !list) return;
  for (void* port : list->GetInputPorts()) {
    if (list->GetPortKind(port) == kMidiPortKindNone) continue;
    const std::u16string name = list->GetPortName(port);
    // The returned index is where the entry really landed, which in a sorted combo need not be the
    // end, so the handle goes to the right entry.
    const LRESULT index = SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    if (index >= 0) SendMessageW(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(port));
  }
}

void CMidiInputComboBox::RemoveDevicePorts(int kind) {
  VMidiInputPortList* list = List();
  if (!m_hWnd || !list) return;
  // Deleting an entry moves the later ones down by one; going backwards leaves the indices still
  // to visit unchanged.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (list->GetPortKind(GetPort(i)) == kind) SendMessageW(m_hWnd, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
}

int CMidiInputComboBox::GetCount() const {
  return m_hWnd ? static_cast<int>(SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)) : 0;
}

void* CMidiInputComboBox::GetPort(int index) const {
  if (!m_hWnd) return nullptr;
  const LRESULT data = SendMessageW(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  return data == CB_ERR ? nullptr : reinterpret_cast<void*>(data);
}

std::u16string CMidiInputComboBox::GetText(int index) const {
  if (!m_hWnd) return {};
  const LRESULT length = SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return {};
  // CB_GETLBTEXT also writes a terminating null, which the reported length leaves out; the resize
  // drops it again.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}
