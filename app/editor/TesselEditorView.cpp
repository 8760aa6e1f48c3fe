// User-interface thread.
#include "app/editor/TesselEditorView.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "app/editor/EditorStrings.h"
#include "app/editor/TesselMultisetupView.h"
#include "app/editor/TesselPresetGlobalsView.h"
#include "app/dialogs/TemplateDialogs.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselUiBridge.h"
#include "controls/BusyCursor.h"
#include "controls/DibDisplay.h"
#include "controls/DibKeyboard.h"
#include "controls/DibPotentiometer.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "hub/Command.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "hub/TesselParamTemplate.h"
#include "hub/TesselTemplateStore.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Controls.h"
#include "platform/window/Menus.h"

namespace {

// Runs an editor page that shows instrument parameters through bound controls and writes edits
// back as commands. A control's notification reaches OnValueNotify and ApplyValues, which cuts the
// values into runs of one scope and object, builds a set command per run, submits them through the
// hub and updates the other controls of the same keys. Reading goes the opposite way:
// ReadBoundValues fetches the keys of the binding map in runs and spreads the results to the
// controls. Templates and clipboard blocks are gathered from the map by section and come back
// through the same ApplyValues. Attach must supply the node and hub before the controls are built,
// and the map must be bound before values are read.
constexpr uint32_t kNoTemplatesId = 692;
constexpr uint32_t kSectionTemplatesId = 693;
constexpr uint32_t kTemplatesId = 694;
constexpr uint32_t kSaveSectionTemplateId = 695;
constexpr uint32_t kSaveTemplateId = 696;
constexpr uint32_t kOkButton = 1198;
// The tooltip buffer szText of NMTTDISPINFOW holds 80 characters, so 79 leaves room for the
// terminating zero.
constexpr size_t kToolTipChars = 79;

// The template dialogs of the dialogs' module.
class DialogModuleTemplateDialogs : public EditorTemplateDialogs {
 public:
  // Returns true only for a confirmed, non-empty name, so the caller can save without checking the
  // text again.
  bool AskTemplateName(CWnd* parent, const std::u16string& module, std::u16string* name) override {
    CSaveTemplateDialog dialog(parent, module);
    if (dialog.DoModal() != IDOK) return false;
    *name = dialog.name;
    return !name->empty();
  }
  // A null chosen opens the dialog for organizing alone; a non-null one also asks for a template
  // and receives its row. On success with a choice, the shared name list is refilled, because
  // ApplySectionTemplate looks the row up there and not in the dialog.
  bool ManageTemplates(CWnd* parent, const std::u16string& module, int* chosen) override {
    CTemplateManagementDialog dialog(parent, module, chosen != nullptr);
    if (dialog.DoModal() != IDOK) return false;
    if (chosen) {
      // The dialog numbers its rows as the store lists them: the process's list follows.
      *chosen = dialog.selectedIndex;
      std::vector<std::u16string>& names = EditorTemplateNames();
      names.clear();
      ListTemplates(module, names);
    }
    return true;
  }
};

// Holds the replacement set by SetEditorTemplateDialogs. It returns a reference to the pointer so
// that the setter can assign through it; null means the standard dialogs are used.
EditorTemplateDialogs*& TemplateDialogs() {
  static EditorTemplateDialogs* dialogs = nullptr;
  return dialogs;
}

// Writes the low byte first, so 0x01020304 becomes 04 03 02 01. GetU32 reads the same order back;
// the two must change together.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Marks the start of the key table that may follow the value records. DecodeValueRecords uses it,
// with the count and the total size, to tell the table from a record.
constexpr uint8_t kKeyTableTag[4] = {'C', 'N', 'K', '1'};

// The instrument node that is the node or its nearest ancestor; its root holds the hub.
TesselNexus* HubOfNode(TesselNode* node) {
  // The search starts at the node itself and stops at the first instrument node, even if its root
  // turns out to hold no hub. A null node, or one with no instrument above it, gives null, and the
  // page then has nowhere to submit commands.
  for (TesselNode* n = node; n; n = n->GetParent()) {
    if (n->GetKind() != TesselNode::kKindInstrument) continue;
    auto* root = dynamic_cast<TesselRootNode*>(n->GetRoot());
    return root ? root->nexus : nullptr;
  }
  return nullptr;
}

}  // namespace

// Gives 0 without a MIDI object. The const_cast is there because Ring2 cannot be called on a const
// object; the ring is only read here.
int BasicChannelOf(const CTesselMidi* midi) {
  return midi ? const_cast<CTesselMidi*>(midi)->Ring2().GetBasicChannel() : 0;
}
int MidiModeOf(const CTesselMidi* midi) { return midi ? const_cast<CTesselMidi*>(midi)->Ring2().GetMidiMode() : 0; }

// ---- the value clipboard ----

std::vector<uint8_t> EncodeValueRecords(const std::vector<ValueLinkKey>& keys, const std::vector<TesselValue>& values) {
  // A record is 16 bytes: kind, a zero word and an 8-byte payload whose unused bytes stay zero.
  // With one key for each value, a table of tag, count and 8 bytes per key follows. Two keyed
  // values take 2 * 16 + 8 + 2 * 8 = 56 bytes.
  std::vector<uint8_t> out;
  out.reserve(values.size() * (kValueRecordBytes + 8) + 8);
  for (const TesselValue& v : values) {
    PutU32(out, static_cast<uint32_t>(v.kind));
    PutU32(out, 0);
    uint8_t payload[8] = {};
    switch (v.kind) {
      case kTesselValueFloat: {
        const float f = v.AsFloat();
        std::memcpy(payload, &f, 4);
        break;
      }
      case kTesselValueLong: {
        const int32_t l = v.AsLong();
        std::memcpy(payload, &l, 4);
        break;
      }
      case kTesselValueBool: payload[0] = v.AsBool() ? 1 : 0; break;
      case kTesselValueDouble: {
        const double d = v.AsDouble();
        std::memcpy(payload, &d, 8);
        break;
      }
      default: break;
    }
    out.insert(out.end(), payload, payload + 8);
  }
  // The table is written only when keys and values pair up one to one. Otherwise the block holds
  // bare records, which a paste can place by position alone.
  if (keys.size() == values.size()) {
    out.insert(out.end(), kKeyTableTag, kKeyTableTag + 4);
    PutU32(out, static_cast<uint32_t>(keys.size()));
    for (const ValueLinkKey& k : keys) {
      PutU32(out, static_cast<uint32_t>(k.parameter));
      PutU32(out, static_cast<uint32_t>(k.channel));
    }
  }
  return out;
}

bool DecodeValueRecords(const uint8_t* data, size_t size, std::vector<TesselValue>* values,
                        std::vector<ValueLinkKey>* keys) {
  // Both outputs are emptied first and again on failure, so a caller never sees half a block. On
  // success keys is either empty or as long as values, which lets a paste use one index for both.
  values->clear();
  keys->clear();
  if (!data) return false;
  // Where the records end: at a whole key table for them, else at the end of the data.
  size_t recordBytes = size;
  // Tries each record boundary as the start of the table. For two records the tag must stand at
  // offset 32, the count must be 2 and the total size 56. Requiring the three together keeps a
  // record that merely begins with the tag's bytes from being taken for the table.
  for (size_t n = 0; n * kValueRecordBytes + 8 <= size; ++n) {
    const uint8_t* table = data + n * kValueRecordBytes;
    if (std::memcmp(table, kKeyTableTag, 4) == 0 && GetU32(table + 4) == n &&
        size == n * kValueRecordBytes + 8 + n * 8) {
      recordBytes = n * kValueRecordBytes;
      for (size_t i = 0; i < n; ++i)
        keys->push_back(ValueLinkKey{static_cast<int32_t>(GetU32(table + 8 + 8 * i)),
                                     static_cast<int32_t>(GetU32(table + 12 + 8 * i))});
      break;
    }
  }
  // Bytes that do not divide into whole records mean the block was not understood, so nothing is
  // returned from it.
  if (recordBytes % kValueRecordBytes != 0) {
    keys->clear();
    return false;
  }
  for (size_t i = 0; i < recordBytes / kValueRecordBytes; ++i) {
    const uint8_t* r = data + i * kValueRecordBytes;
    const uint32_t kind = GetU32(r);
    TesselValue v;
    switch (kind) {
      case kTesselValueFloat: {
        float f;
        // Copied bytewise because the data pointer carries no alignment promise for a float or a
        // double.
        std::memcpy(&f, r + 8, 4);
        v = TesselValue::Float(f);
        break;
      }
      case kTesselValueLong: {
        int32_t l;
        std::memcpy(&l, r + 8, 4);
        v = TesselValue::Long(l);
        break;
      }
      case kTesselValueBool: v = TesselValue::Bool(r[8] != 0); break;
      case kTesselValueDouble: {
        double d;
        std::memcpy(&d, r + 8, 8);
        v = TesselValue::Double(d);
        break;
      }
      default:
        // Any program can write the clipboard: a record of no value kind spoils the whole block.
        values->clear();
        keys->clear();
        return false;
    }
    values->push_back(v);
  }
  return true;
}

// One list for the whole process: the template menu and the management dialog fill it, and
// ApplySectionTemplate indexes it. It holds the names of the module listed last, so a number taken
// from a menu or dialog is valid only until the next fill.
std::vector<std::u16string>& EditorTemplateNames() {
  static std::vector<std::u16string> names;
  return names;
}

// Stores the pointer without taking ownership, so the object must outlive its use. Passing null
// brings the standard dialogs back.
void SetEditorTemplateDialogs(EditorTemplateDialogs* dialogs) { TemplateDialogs() = dialogs; }

void RegisterEditorPages() {
  TesselPaneViews::Set(TesselPaneView::kPresetPage, RUNTIME_CLASS(CTesselPresetGlobalsView));
  TesselPaneViews::Set(TesselPaneView::kMultisetupPage, RUNTIME_CLASS(CTesselMultisetupView));
}

namespace {

// The page's drop target: its handlers, then the bridge under the point.
class EditorDropTarget : public COleDropTarget {
 public:
  explicit EditorDropTarget(CTesselEditorView* page) : page_(page) {}
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override {
    return page_->QueryPageDrop(data, keyState, client);
  }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override {
    return page_->QueryPageDrop(data, keyState, client);
  }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT client) override {
    return page_->PageDrop(data, effect, client);
  }

 private:
  // Not owned. The page owns this drop target through dropTarget_ and revokes it in WM_DESTROY.
  CTesselEditorView* page_;
};

}  // namespace
EditorTemplateDialogs* GetEditorTemplateDialogs() {
  static DialogModuleTemplateDialogs standard;
  return TemplateDialogs() ? TemplateDialogs() : &standard;
}

// ---- construction ----

CTesselEditorView::CTesselEditorView(uint32_t pageBitmapId) : CDibView(0, pageBitmapId) {
  // The order of the faces is a contract with AssignFonts, which picks an index by control height.
  // The first three heights, 35, 26 and 11, are also its thresholds, so the chosen font's cell
  // fits into the control.
  struct Face {
    int height;
    int weight;
    const char16_t* name;
  } faces[4] = {{35, FW_NORMAL, u"Tahoma"}, {26, FW_NORMAL, u"Tahoma"}, {11, FW_NORMAL, u"Tahoma"},
                {9, FW_BOLD, u"Verdana"}};
  for (int i = 0; i < 4; ++i)
    fonts_[i] = CreateFontW(faces[i].height, 0, 0, 0, faces[i].weight, FALSE, FALSE, FALSE, kDefaultCharset, 0, 0,
                            kClearTypeQuality, 0, faces[i].name);
}

CTesselEditorView::~CTesselEditorView() {
  delete gesture_;
  // Cleared because DestroyWindow below sends WM_DESTROY, whose EndGesture would otherwise work on
  // the deleted chain.
  gesture_ = nullptr;
  for (Command* c : pending_) delete c;
  pending_.clear();
  // Destroying the window here still runs the WM_DESTROY branch of WindowProc, but inside a base
  // destructor virtual calls reach this class's versions and not those of a derived page. A
  // derived page that needs its own cleanup has to have its window destroyed earlier.
  if (m_hWnd) DestroyWindow();
  for (HFONT& f : fonts_) {
    if (f) DeleteObject(f);
    f = nullptr;
  }
}

BOOL CTesselEditorView::PreCreateWindow(CREATESTRUCTW& cs) {
  // No whole repaint on a resize: the page keeps its place.
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), nullptr);
  cs.style |= WS_CLIPSIBLINGS;
  return TRUE;
}

// ---- the change pipeline ----

LRESULT CTesselEditorView::OnValueNotify(WPARAM wParam, ValuedControl* control) {
  // The low word carries the notification code and the high word the index of the changed value,
  // with 0xFFFF standing for the control's whole set of values. A control whose first key is
  // unbound is ignored and answered with 0.
  const WORD code = LOWORD(wParam);
  const int index = HIWORD(wParam);
  if (!control || control->Count() == 0 || !control->keys_[0].IsBound()) return 0;
  BeforeValueChange(control, code, index);
  switch (code) {
    case NotifyBeginEdit: BeginGesture(control); break;
    case NotifyEndEdit: EndGesture(); break;
    default: {
      std::vector<ValueLinkKey> keys;
      std::vector<TesselValue> values;
      if (index == 0xFFFF) {
        for (int i = 0; i < control->Count(); ++i) {
          keys.push_back(control->keys_[i]);
          values.push_back(control->GetValue(i));
        }
      } else {
        // An index past the control's count yields an unbound key and an empty value instead of
        // reading outside the arrays.
        keys.push_back(index < control->Count() ? control->keys_[index] : ValueLinkKey{});
        values.push_back(index < control->Count() ? control->GetValue(index) : TesselValue{});
      }
      ApplyValues(keys.data(), values.data(), static_cast<int>(keys.size()), code, control);
      break;
    }
  }
  AfterValueChange(control, code, index);
  return 1;
}

void CTesselEditorView::ApplyValues(const ValueLinkKey* keys, const TesselValue* values, int count, WORD code,
                                    ValuedControl* source) {
  // Sends a set of changed values to the instrument and brings the page into line. Only
  // neighbouring keys of equal scope and object share a command, so callers with mixed keys should
  // group them first, as ApplyTemplateValues does. The source control, which already shows its
  // value, may be null; then no control is passed over.
  if (count <= 0) return;
  // A gesture's steps are small; a whole change may load effects or rebuild parts.
  std::unique_ptr<BusyCursorScope> busy;
  if (!gesture_) busy = std::make_unique<BusyCursorScope>(500, m_hWnd);
  if (!ApproveValueChange(keys, values, count, code)) return;

  std::vector<ValueLinkKey> failed;
  int begin = 0;
  // The loop runs one step past the last key so that the final run is closed too; i == count is
  // tested first, which keeps keys[i] inside the array. For objects 0, 0, 1 in one scope the runs
  // are [0, 2) and [2, 3).
  for (int i = 1; i <= count; ++i) {
    const bool runEnds = i == count || KeyScope(keys[i]) != KeyScope(keys[begin]) ||
                         KeyObject(keys[i]) != KeyObject(keys[begin]);
    if (!runEnds) continue;
    CollectRun(keys, values, begin, i, count, &failed);
    begin = i;
  }
  if (!pending_.empty()) {
    // The pending commands travel as one nested command, so a failed submission cannot be pinned
    // on one run. The keys of the whole change are therefore marked for rereading.
    std::vector<ValueLinkKey> all(keys, keys + count);
    if (!SubmitPending()) failed.insert(failed.end(), all.begin(), all.end());
  }
  // Every other control of the keys follows, whether or not the change went through.
  PropagateBoundValue(map_, keys, static_cast<size_t>(count), values, source);
  // What a failed command left in the instrument is what the controls show.
  if (!failed.empty()) RereadKeys(failed.data(), static_cast<int>(failed.size()));
  // Selections and clicks can change which controls apply, while the steps of a drag skip this
  // work. Templates and pastes pass NotifyClicked and so get the update as well.
  if (code == NotifySelChange || code == NotifyClicked) UpdateEnabling();
}

void CTesselEditorView::CollectRun(const ValueLinkKey* keys, const TesselValue* values, int begin, int end, int count,
                                   std::vector<ValueLinkKey>* failedKeys) {
  // Turns keys [begin, end) into one command. During a gesture it goes to the open chain,
  // otherwise to pending_, which ApplyValues submits after the last run. The count is that of the
  // whole change, not of this run.
  const int m = end - begin;
  std::vector<TesselParameterRecord> records(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) {
    records[static_cast<size_t>(k)].id = KeyParameterId(keys[begin + k]);
    records[static_cast<size_t>(k)].value = values[begin + k];
  }
  // Decided by the size of the whole change: a run of one value is still adjusted when it belongs
  // to a larger change, while a single edited value goes through as it is.
  if (count > 1) AdjustRecords(records.data(), m);
  Command* command = BuildSetCommand(m, records.data(), KeyScope(keys[begin]),
                                     static_cast<int>(KeyObject(keys[begin]) & 0xFFFF));
  // No command means there is nothing to send for this run. It is not counted as a failure, so its
  // keys are not reread on that account.
  if (!command) return;
  if (gesture_) {
    switch (gesture_->Append(command)) {
      case ChainedCommand::AppendResult::kAppended: return;
      case ChainedCommand::AppendResult::kFailed:
        failedKeys->insert(failedKeys->end(), keys + begin, keys + end);
        return;
      case ChainedCommand::AppendResult::kRefused: break;  // another kind of command: one step of its own
    }
  }
  pending_.push_back(command);
}

bool CTesselEditorView::SubmitPending() {
  if (pending_.empty()) return true;
  // Without a hub the commands have no receiver. They are still owned here, so they are deleted
  // and the failure is reported, which makes ApplyValues reread the keys.
  if (!hub_) {
    for (Command* c : pending_) delete c;
    pending_.clear();
    return false;
  }
  // Taken before pending_ is handed over: the nested command carries the name of its first part.
  // From here on the nested command has the parts, and clearing the vector drops only the
  // pointers.
  const int32_t nameId = pending_.front()->nameId;
  auto* nested = new NestedCommand(nameId, pending_, true);
  pending_.clear();
  return hub_->Submit(nested, true);
}

void CTesselEditorView::BeginGesture(ValuedControl* control) {
  delete gesture_;  // one left open is dropped unexecuted
  // From here until EndGesture, a non-null gesture_ makes CollectRun append its commands to this
  // chain and ApplyValues leave out the busy cursor.
  gesture_ = new ChainedCommand(true);
  GestureBegun(control);
}

void CTesselEditorView::EndGesture() {
  ChainedCommand* chain = gesture_;
  // Detached before it is submitted, so a change arriving during the submission starts a command
  // of its own instead of appending to a chain already handed over.
  gesture_ = nullptr;
  if (!chain) return;
  if (!chain->IsEmpty() && hub_) {
    hub_->Submit(chain, true);
  } else {
    // An empty chain, or one without a hub, is not handed to anybody, so it has to be freed here.
    delete chain;
  }
}

// ---- reading values ----

void CTesselEditorView::ReadBoundValues(const ValueBindingMap& map) {
  if (map.empty()) return;
  std::vector<ValueLinkKey> keys(map.size());
  // The buffer is sized for one key per binding. Several controls may share a key, so the number
  // of keys written can be smaller and the vector is cut to it.
  keys.resize(CollectBoundKeys(map, keys.data()));
  size_t begin = 0;
  for (size_t i = 1; i <= keys.size(); ++i) {
    // Extends the run while scope and object stay the same, so one ReadParameters call serves many
    // controls. The bounds test comes first because i reaches keys.size() to close the last run.
    if (i < keys.size() && KeyScope(keys[i]) == KeyScope(keys[begin]) && KeyObject(keys[i]) == KeyObject(keys[begin]))
      continue;
    const int m = static_cast<int>(i - begin);
    std::vector<TesselValue> values(static_cast<size_t>(m));
    // A failed read leaves the controls of this run showing what they had; the remaining runs are
    // still read. The null source means no control is left out.
    if (ReadParameters(keys.data() + begin, values.data(), m))
      PropagateBoundValue(map, keys.data() + begin, static_cast<size_t>(m), values.data(), nullptr);
    begin = i;
  }
}

void CTesselEditorView::RereadKeys(const ValueLinkKey* keys, int count) {
  // Builds a small map with just the bindings of the given keys and reads that. A key can be
  // listed twice, once for a failed gesture step and again for a failed submission, so bindings
  // already taken are skipped.
  ValueBindingMap subset;
  for (int i = 0; i < count; ++i) {
    const auto range = map_.equal_range(keys[i]);
    for (auto it = range.first; it != range.second; ++it)
      if (IsBindingAbsent(it->first, it->second, subset)) subset.emplace(it->first, it->second);
  }
  ReadBoundValues(subset);
}

void CTesselEditorView::RereadControl(ValuedControl* control, bool repaint) {
  if (!control || control->Count() == 0) return;
  std::vector<ValueLinkKey> keys(control->keys_.get(), control->keys_.get() + control->Count());
  std::vector<TesselValue> values(keys.size());
  // Reads the control's keys in one call and changes nothing if that fails, so the control cannot
  // end up with a mix of old and new values.
  if (!ReadParameters(keys.data(), values.data(), static_cast<int>(keys.size()))) return;
  for (int i = 0; i < control->Count(); ++i) {
    control->force_ = false;
    // Stored values are converted to the control's own units before they are set. With the tempo
    // conversion, for instance, a stored 0 becomes knob position 19.
    control->SetValue(i, control->ConvertValue(i, values[static_cast<size_t>(i)], true), false, false);
  }
  if (repaint && control->ValueWindow()) ::UpdateWindow(control->ValueWindow());
}

// ---- lifecycle ----

void CTesselEditorView::Attach(CTesselUiBridge* bridge, TesselNode* node) {
  if (!bridge && !node) return;
  // The same bridge again is no change and must not cost a refresh. After a closing hint bridge_
  // is null, so attaching that bridge once more does go through and, built_ being false, builds
  // the controls anew.
  if (bridge && bridge == bridge_) return;
  bridge_ = bridge;
  node_ = node;
  // The hub is found before the build or refresh below, since their hooks and reads may depend on
  // the node and the hub.
  hub_ = HubOfNode(node);
  if (!built_) {
    FirstBuild();
  } else {
    FullRefresh();
  }
  // Tested after the build because CreateControls may be what sets the keyboard. The basic channel
  // counts across ports of 16 channels: 18 gives port 1, channel 2.
  if (keyboard_) {
    CTesselMidi* midi = hub_ ? hub_->GetMidi() : nullptr;
    const int c = midi ? BasicChannelOf(midi) : 0;
    noteChannel_ = c % 16;
    notePort_ = c / 16;
  }
}

void CTesselEditorView::FirstBuild() {
  // Painting is held back until the page is complete. The matching TRUE and the full redraw at the
  // end are both needed, since nothing drawn in between reached the screen.
  if (m_hWnd) SendMessage(WM_SETREDRAW, FALSE);
  CreateControls();
  AssignFonts();
  for (const auto& s : sections_)
    if (s->label && s->label->m_hWnd) s->label->EnableWindow(FALSE);
  LinkEdits();
  RegisterToolTips();
  built_ = true;
  RefreshLists(0);
  // The map must exist before ReadBoundValues walks it, and the lists are filled earlier so that
  // drop-downs have their entries when values arrive. FullRefresh keeps the same order; a new step
  // belongs in both.
  BindControls();
  ReadBoundValues(map_);
  UpdateRanges();
  AfterRefresh();
  ReadLabels();
  UpdateEnabling();
  if (m_hWnd) {
    SendMessage(WM_SETREDRAW, TRUE);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

void CTesselEditorView::FullRefresh() {
  // Does nothing before the first build. Unlike RereadAll it also rebuilds object controls,
  // refills lists and binds again, so it is the one to use when the set of objects or bindings may
  // have changed.
  if (!built_) return;
  RebuildObjectControls();
  PrepareRefresh();
  RefreshLists(0);
  BindControls();
  ReadBoundValues(map_);
  UpdateRanges();
  AfterRefresh();
  ReadLabels();
  UpdateEnabling();
}

void CTesselEditorView::RereadAll() {
  // Relies on the existing bindings and leaves UpdateEnabling to the caller; the OnHint cases that
  // need it call it right after.
  ReadBoundValues(map_);
  UpdateRanges();
  AfterRefresh();
  ReadLabels();
}

void CTesselEditorView::DestroyControls() {
  // The map, the sections and focused_ hold plain pointers to controls, so they are dropped before
  // the windows go. Otherwise a message sent during destruction could follow one of them to a dead
  // control.
  map_.clear();
  sections_.clear();
  currentSection_ = -1;
  focused_ = nullptr;
  excluded_.clear();
  if (m_hWnd) {
    // The handles are collected first because a destroyed window leaves the sibling chain, and
    // GetWindow could not continue from it.
    std::vector<HWND> children;
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    for (HWND c : children) {
      // The tooltip is spared: it is made once in WM_CREATE, and a later FirstBuild registers its
      // new controls with it.
      if (tooltip_.m_hWnd == c) continue;
      ::DestroyWindow(c);
    }
  }
  built_ = false;
}

void CTesselEditorView::OnHint(int code, TesselNode* node, int32_t, const CommandUpdateHint* update) {
  // Tells what happens to the page's own node from what happens elsewhere. Some codes act only
  // when it holds; others test the node in their own way or apply to the page regardless.
  const bool ownNode = node && node == node_;
  switch (code) {
    case kHintNodeRefreshed:
      if ((bridge_ || node_) && node && node_ && TesselNode::IsSelfOrAncestorIn(node_, node)) FullRefresh();
      break;
    case kHintNodeAdded:
    case kHintNodeRemoved:
    case kHintNodeRenamed:
      if (node && (node->GetFlags() & TesselNode::kBankObject) && (node->GetFlags() & TesselNode::kInstrumentMemory))
        RequestDeferred(kDeferLists);
      break;
    case kHintNodeUpdated:
      if (!update) break;
      // These numbers are kinds of a command update, separate from the hint codes of the outer
      // switch. The 8 here leads to a full refresh, while the 8 outside rereads only labels and
      // enabling.
      switch (update->kind) {
        case kHintAdded:
        case kHintDeleted: OnCommandUpdate(update); break;
        case kHintParameters:
          RereadAll();
          UpdateEnabling();
          RefreshObjectPanels();
          break;
        case 5:
          RereadAll();
          UpdateEnabling();
          break;
        case kHintMultiSetupLoaded:
        case 8: FullRefresh(); break;
        default: break;
      }
      break;
    case kHintClosing:
      // A gesture still open goes into the history before the page lets go of the instrument.
      EndGesture();
      bridge_ = nullptr;
      node_ = nullptr;
      hub_ = nullptr;
      BeforeDestroyControls();
      DestroyControls();
      break;
    case 8:
      if (ownNode) {
        ReadLabels();
        UpdateEnabling();
      }
      break;
    case kHintEngineRestarting: EngineStopping(); break;
    case kHintEngineRestarted: EngineStarted(); break;
    case kHintSettingsChanged: UpdateEnabling(); break;
    case 14: RequestDeferred(kDeferLists); break;
    case 16:
      if (ownNode) {
        RereadAll();
        UpdateEnabling();
      }
      break;
    case 32:
      if (ownNode) RequestDeferred(kDeferReread);
      break;
    default: break;
  }
}

void CTesselEditorView::OnUpdate(CView*, LPARAM hint, CObject* hintObject) {
  const auto* h = dynamic_cast<const CTesselHint*>(hintObject);
  // The code is the low 16 bits of the hint. An object that is not a CTesselHint, or none at all,
  // yields null node and update pointers, which OnHint checks before use.
  OnHint(static_cast<int>(hint & 0xFFFF), h ? h->node : nullptr, h ? h->value : 0, h ? h->update : nullptr);
}

void CTesselEditorView::RequestDeferred(uint32_t bits) {
  // Requests gather as bits, so asking twice before the work runs does it once. The posted message
  // wakes the message loop; the work itself waits for RWM_IDLE_UPDATE.
  deferred_ |= bits;
  if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd) main->PostMessage(WM_KICKIDLE, 0, 0);
}

void CTesselEditorView::RunDeferredWork() {
  if (deferred_ & kDeferLists) {
    // Each bit is cleared before its work starts, so a request made during that work survives for
    // a later step or the next idle pass instead of being wiped out.
    deferred_ &= ~kDeferLists;
    RefreshLists(0);
  }
  if (deferred_ & kDeferFullRefresh) {
    deferred_ &= ~kDeferFullRefresh;
    FullRefresh();
  }
  if (deferred_ & kDeferReread) {
    deferred_ &= ~kDeferReread;
    ReadBoundValues(map_);
    UpdateRanges();
    AfterRefresh();
    ReadLabels();
    RefreshObjectPanels();
  }
}

RECT CTesselEditorView::PageRectOf(HWND window) const {
  RECT r{};
  if (!window || !m_hWnd) return r;
  ::GetWindowRect(window, &r);
  ScreenToClient(&r);
  // Page coordinates are client coordinates plus the scroll offset: a child at client y 50 with
  // the page scrolled by 200 lies at page y 250. Section areas use the same coordinates, so their
  // comparison does not depend on scrolling. A null window gives an empty rectangle, which
  // intersects nothing.
  const POINT scroll = GetScrollPosition();
  OffsetRect(&r, scroll.x, scroll.y);
  return r;
}

void CTesselEditorView::InvalidateArea(const RECT& area, bool erase) {
  if (!m_hWnd) return;
  const POINT scroll = GetScrollPosition();
  RECT client = area;
  OffsetRect(&client, -scroll.x, -scroll.y);
  InvalidateRect(&client, erase);
  // The children are invalidated as well, since invalidating the page does not by itself make them
  // repaint. Each gets only its share of the area, shifted to its own origin: a child at left 100
  // sees page x 130 as 30.
  for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    RECT r = PageRectOf(c), part;
    if (!IntersectRect(&part, &r, &area)) continue;
    OffsetRect(&part, -r.left, -r.top);
    ::InvalidateRect(c, &part, erase);
  }
}

// ---- sections ----

void CTesselEditorView::AddSection(const RECT& area, uint16_t nameId, CWnd* label) {
  // The position in sections_ is the section's number, and searches take the first match, so the
  // order of the calls decides between overlapping areas. The label is borrowed and may be null.
  auto s = std::make_unique<EditorSection>();
  s->area = area;
  s->nameId = nameId;
  s->label = label;
  sections_.push_back(std::move(s));
}

void CTesselEditorView::SetCurrentSection(int section) {
  // An index out of range counts as no section, -1. DestroyControls resets currentSection_
  // together with the list, so the old index used below stays valid.
  if (section < -1 || section >= static_cast<int>(sections_.size())) section = -1;
  if (section == currentSection_) return;
  const int old = currentSection_;
  currentSection_ = section;
  for (int i : {old, section}) {
    if (i < 0) continue;
    CWnd* label = sections_[static_cast<size_t>(i)]->label;
    if (auto* indicator = dynamic_cast<CDibIndicator*>(label)) indicator->SetState(i == section ? 1 : 0);
  }
}

int CTesselEditorView::SectionAt(POINT pagePoint) const {
  for (size_t i = 0; i < sections_.size(); ++i) {
    const EditorSection& s = *sections_[i];
    // A section whose label is hidden is passed over, so sections that share a place on the page
    // can take turns there. One without a label is always considered.
    if (s.label && s.label->m_hWnd && !s.label->IsWindowVisible()) continue;
    if (PtInRect(&s.area, pagePoint)) return static_cast<int>(i);
  }
  return -1;
}

void CTesselEditorView::OnChildFocus(HWND child) {
  if (!child) return;
  // Makes the first shown section that the child touches current. If it touches none, the current
  // section stays, unlike a click on the page outside the sections, which clears it.
  const RECT r = PageRectOf(child);
  for (size_t i = 0; i < sections_.size(); ++i) {
    const EditorSection& s = *sections_[i];
    if (s.label && s.label->m_hWnd && !s.label->IsWindowVisible()) continue;
    RECT part;
    if (IntersectRect(&part, &r, &s.area)) {
      SetCurrentSection(static_cast<int>(i));
      break;
    }
  }
  CWnd* window = CWnd::FromHandlePermanent(child);
  focused_ = window;
  if (auto* edit = dynamic_cast<CDibLinkedEdit*>(window)) {
    // The edit only shows its client's value, so the client counts as the focused control.
    // Rereading the focused value and remote MIDI input then work on the knob or slider and not on
    // its text field.
    if (auto* client = dynamic_cast<CWnd*>(edit->Client())) focused_ = client;
  }
  FocusChanged();
}

void CTesselEditorView::OnPageButton(POINT clientPoint) {
  const POINT scroll = GetScrollPosition();
  const POINT page{clientPoint.x + scroll.x, clientPoint.y + scroll.y};
  const int section = SectionAt(page);
  // Set even when the click hits no section, which clears the current one and with it the target
  // of the section's template and copy commands.
  SetCurrentSection(section);
  if (section < 0) return;
  const RECT area = sections_[static_cast<size_t>(section)]->area;
  for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    // The focus goes to the first visible tab stop touching the section, in the order of the child
    // windows. Without one the section is still current, but the focus stays where it was.
    if (!::IsWindowVisible(c) || !(GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP)) continue;
    RECT r = PageRectOf(c), part;
    if (IntersectRect(&part, &r, &area)) {
      ::SetFocus(c);
      break;
    }
  }
}

void CTesselEditorView::CollectSectionBindings(int section, ValueBindingMap& out) {
  out.clear();
  // A negative section means the whole page: the map is copied as it is, including bindings of
  // hidden and excluded controls that the tests for a single section leave out.
  if (section < 0) {
    out = map_;
    return;
  }
  if (section >= static_cast<int>(sections_.size())) return;
  const RECT area = sections_[static_cast<size_t>(section)]->area;
  for (const auto& [key, entry] : map_) {
    const HWND w = entry.control ? entry.control->ValueWindow() : nullptr;
    if (!w || !IsWindow(w)) continue;
    if (excluded_.count(CWnd::FromHandlePermanent(w))) continue;
    HWND shown = w;
    // A value window may sit inside another child of the page. Its parent then stands in for it,
    // both for visibility and for the place compared with the section's area.
    if (::GetParent(w) != m_hWnd && ::GetParent(w)) shown = ::GetParent(w);
    if (!::IsWindowVisible(shown)) continue;
    RECT r = PageRectOf(shown), part;
    if (!IntersectRect(&part, &r, &area)) continue;
    if (IsBindingAbsent(key, entry, out)) out.emplace(key, entry);
  }
}

// ---- templates ----

std::u16string CTesselEditorView::SectionModule(int section) {
  // This name is the module under which templates are saved, listed and loaded, so those paths
  // have to get it from here to find each other's entries. Any number that is not a section gives
  // the page's own name.
  if (section >= 0 && section < static_cast<int>(sections_.size()))
    return EditorString(sections_[static_cast<size_t>(section)]->nameId);
  return EditorString(GetModuleNameId());
}

bool CTesselEditorView::SaveSectionTemplateAs(int section, const std::u16string& name) {
  ParameterTemplate t;
  t.templateName = name;
  t.moduleName = SectionModule(section);
  GetSectionName(section, t.groupName);
  ValueBindingMap bindings;
  CollectSectionBindings(section, bindings);
  // One scope and object: the values are kept by id (a template of one effect slot applies to
  // another). Several: each value keeps its scope and object.
  bool oneScope = true;
  for (const auto& [key, entry] : bindings) {
    const ValueLinkKey& first = bindings.begin()->first;
    if (KeyScope(key) != KeyScope(first) || KeyObject(key) != KeyObject(first)) oneScope = false;
  }
  for (const auto& [key, entry] : bindings) {
    const TesselValue value = entry.control->GetValue(entry.index);
    if (oneScope) {
      TemplateValueMap::SetValue(KeyParameterId(key), value, t);
    } else {
      t.scopedValues.push_back(ScopedTemplateValue{KeyParameterId(key), static_cast<uint16_t>(KeyScope(key)),
                                                   KeyObject(key), value});
    }
  }
  SaveTemplateExtra(section, t.stringList);
  return t.Save();
}

void CTesselEditorView::SaveSectionTemplate(int section) {
  EditorTemplateDialogs* dialogs = GetEditorTemplateDialogs();
  std::u16string name;
  if (!dialogs || !dialogs->AskTemplateName(this, SectionModule(section), &name)) return;
  Invalidate(TRUE);
  SaveSectionTemplateAs(section, name);
}

void CTesselEditorView::ApplySectionTemplate(int n, int section) {
  BusyCursorScope busy(500, m_hWnd);
  const std::vector<std::u16string>& names = EditorTemplateNames();
  if (n < 0 || n >= static_cast<int>(names.size())) return;
  ParameterTemplate t;
  t.templateName = names[static_cast<size_t>(n)];
  t.moduleName = SectionModule(section);
  GetSectionName(section, t.groupName);
  // Nothing has been changed up to this point, so a template that cannot be loaded leaves the page
  // as it was.
  if (!t.Load()) return;
  if (!t.stringList.empty()) ApplyTemplateExtra(section, t.stringList);
  ValueBindingMap bindings;
  CollectSectionBindings(section, bindings);
  std::vector<ValueLinkKey> keys;
  std::vector<TesselValue> values;
  // Values kept by id take the scope and object of the section's first binding. If that is object
  // 3, a value saved from object 1 is written to object 3. With no binding there is no target, and
  // these values are dropped; the scoped ones below carry their own.
  if (!bindings.empty()) {
    const ValueLinkKey& first = bindings.begin()->first;
    for (const auto& [id, value] : t.valueMap) {
      keys.push_back(MakeParameterKey(id, KeyScope(first), KeyObject(first)));
      values.push_back(value);
    }
  }
  for (const ScopedTemplateValue& v : t.scopedValues) {
    keys.push_back(MakeParameterKey(v.id, v.scope, v.object));
    values.push_back(v.value);
  }
  ApplyTemplateValues(section, keys, values);
}

void CTesselEditorView::ApplyTemplateValues(int section, const std::vector<ValueLinkKey>& keys,
                                            const std::vector<TesselValue>& values) {
  // Runs of one scope and object make one set command each: keep each run together.
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Without sorting, objects 1, 2, 1 would make three runs and so three commands; sorted, they
  // make two. The sort is stable, so values within a run keep the order of the template.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (KeyObject(keys[a]) != KeyObject(keys[b])) return KeyObject(keys[a]) < KeyObject(keys[b]);
    return KeyScope(keys[a]) < KeyScope(keys[b]);
  });
  std::vector<ValueLinkKey> k;
  std::vector<TesselValue> v;
  for (size_t i : order) {
    k.push_back(keys[i]);
    v.push_back(values[i]);
  }
  if (!k.empty()) {
    ApplyValues(k.data(), v.data(), static_cast<int>(k.size()), NotifyClicked, nullptr);
  } else {
    SubmitPending();  // what ApplyTemplateExtra queued
  }
  AfterSectionTemplateApplied(section);
  if (section >= 0 && section < static_cast<int>(sections_.size())) {
    InvalidateArea(sections_[static_cast<size_t>(section)]->area, true);
  } else if (m_hWnd) {
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

std::u16string CTesselEditorView::TemplateMenuCaption(int section, bool enabled) {
  return enabled ? EditorFormat(kSectionTemplatesId, SectionModule(section)) : EditorString(kTemplatesId);
}

int CTesselEditorView::FillTemplateMenu(HMENU menu, UINT first, int section, bool enabled) {
  // The range to be removed also covers the greyed placeholder, because that is inserted with the
  // id first. The menu can therefore be filled repeatedly without piling up entries.
  for (UINT id = first; id < first + kTemplateMenuItems; ++id) DeleteMenu(menu, id, MF_BYCOMMAND);
  std::vector<std::u16string>& names = EditorTemplateNames();
  names.clear();
  if (enabled) ListTemplates(SectionModule(section), names);
  const int shown = std::min<int>(static_cast<int>(names.size()), static_cast<int>(kTemplateMenuItems));
  // Entries go in at positions 0, 1, 2 and so on, above whatever the menu holds already, and their
  // ids count up from first. OnCmdMsg subtracts that base again, so the third entry applies
  // names[2].
  for (int i = 0; i < shown; ++i)
    InsertMenuW(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, first + static_cast<UINT>(i),
                names[static_cast<size_t>(i)].c_str());
  if (shown == 0) {
    const std::u16string none = EditorString(kNoTemplatesId);
    InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, first, none.c_str());
  }
  if (shown < static_cast<int>(kTemplateMenuItems)) {
    DeleteMenu(menu, kCmdMoreTemplates, MF_BYCOMMAND);
    DeleteMenu(menu, kCmdMorePageTemplates, MF_BYCOMMAND);
  }
  if (shown > 0)
    for (int i = 0; i < shown; ++i)
      EnableMenuItem(menu, first + static_cast<UINT>(i), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  return shown;
}

void CTesselEditorView::ShowTemplateMenu(POINT screen) {
  HMENU menu = LoadMenuW(EditorModule(), MAKEINTRESOURCEW(kTemplateMenuId));
  if (!menu) return;
  HMENU popup = GetSubMenu(menu, 0);
  HMENU templates = popup ? GetSubMenu(popup, 0) : nullptr;
  const bool enabled = currentSection_ >= 0;
  if (templates) {
    FillTemplateMenu(templates, kCmdSectionTemplateFirst, currentSection_, enabled);
    const std::u16string caption = TemplateMenuCaption(currentSection_, enabled);
    ModifyMenuW(popup, 0, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(templates),
                caption.c_str());
  }
  if (popup) {
    EnableMenuItem(popup, kCmdEditPaste, MF_BYCOMMAND | (CanPaste() ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(popup, kCmdEditCopy, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    CWnd* owner = GetParentFrame();
    // TPM_RETURNCMD hands the choice back instead of posting it, so the page routes it through its
    // own OnCmdMsg. The result is 0 when the menu is dismissed.
    const UINT command = static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y,
                                                          0, owner ? owner->m_hWnd : m_hWnd, nullptr));
    if (command) OnCmdMsg(command, CN_COMMAND, nullptr);
  }
  DestroyMenu(menu);
}

// ---- copy and paste ----

UINT CTesselEditorView::SectionClipboardFormat(int section) {
  if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
  EditorSection& s = *sections_[static_cast<size_t>(section)];
  // Registered on first use and kept. Windows returns the same format for the same name, so
  // sections with equal names can exchange values, while others do not see the block as theirs. An
  // invalid section gives 0.
  if (s.clipboardFormat == 0) {
    const std::u16string name = EditorString(s.nameId) + u"::CTesselEditorView::Value";
    s.clipboardFormat = RegisterClipboardFormatW(name.c_str());
  }
  return s.clipboardFormat;
}

void CTesselEditorView::CopySectionValues() {
  if (currentSection_ < 0) return;
  ValueBindingMap bindings;
  CollectSectionBindings(currentSection_, bindings);
  std::vector<ValueLinkKey> keys;
  std::vector<TesselValue> values;
  for (const auto& [key, entry] : bindings) {
    keys.push_back(key);
    ValuedControl* c = entry.control;
    TesselValue v = c->GetValue(entry.index);
    // A value without a kind borrows the kind of the control's current value, if that has one, so
    // the record can be given a type.
    const int32_t kind = c->current_[entry.index].kind ? c->current_[entry.index].kind : v.kind;
    values.push_back(ConvertTesselKind(v, v.kind ? v.kind : kind));
  }
  const std::vector<uint8_t> bytes = EncodeValueRecords(keys, values);
  const UINT format = SectionClipboardFormat(currentSection_);
  if (!OpenClipboard(m_hWnd)) return;
  // Grown in steps of 4096 bytes, as the block of a movable shareable allocation.
  const size_t size = std::max<size_t>(bytes.size(), 1);
  HANDLE block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (block) {
    if (void* p = GlobalLock(block); p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);
    // After a successful call the block belongs to the system and must not be freed here; after a
    // failed one it is still ours.
    if (!SetClipboardData(format, block)) GlobalFree(block);
  }
  (void)size;
  CloseClipboard();
}

bool CTesselEditorView::CanPaste() {
  if (currentSection_ < 0) return false;
  // Looks only at whether the format is present. The contents are examined when pasting, so an
  // enabled command can still paste nothing.
  return IsClipboardFormatAvailable(SectionClipboardFormat(currentSection_)) != FALSE;
}

TesselValue CTesselEditorView::ClampToControl(const ValuedControl& control, int index, const TesselValue& value) {
  const TesselValue& minimum = control.minimum_[index];
  const TesselValue& maximum = control.maximum_[index];
  // Without a minimum or a value kind there is nothing to compare, and the value passes unchanged.
  if (minimum.kind == 0 || value.kind == 0) return value;
  // The control's range is in its own units; the pasted value is a stored one.
  auto& c = const_cast<ValuedControl&>(control);
  const TesselValue lo = c.ConvertValue(index, minimum, false);
  const TesselValue hi = c.ConvertValue(index, maximum, false);
  const TesselValue low = lo.kind ? lo : minimum;
  const TesselValue high = hi.kind ? hi : maximum;
  // A conversion may turn the range around: ends that convert to 10 and -10 are swapped so that
  // the tests below run from -10 to 10. A pasted 25 then becomes 10, in the value's own kind.
  const bool reversed = high < low;
  const TesselValue& bottom = reversed ? high : low;
  const TesselValue& top = reversed ? low : high;
  if (value < bottom) return ConvertTesselKind(bottom, value.kind);
  if (value > top) return ConvertTesselKind(top, value.kind);
  return value;
}

void CTesselEditorView::PasteSectionValues() {
  if (currentSection_ < 0) return;
  const UINT format = SectionClipboardFormat(currentSection_);
  if (!IsClipboardFormatAvailable(format)) return;
  if (!OpenClipboard(m_hWnd)) return;
  std::vector<uint8_t> bytes;
  if (HANDLE h = GetClipboardData(format)) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    if (p) bytes.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  std::vector<TesselValue> values;
  std::vector<ValueLinkKey> recordKeys;
  if (!DecodeValueRecords(bytes.data(), bytes.size(), &values, &recordKeys)) return;

  ValueBindingMap bindings;
  CollectSectionBindings(currentSection_, bindings);
  std::vector<ValueLinkKey> keys;
  std::vector<TesselValue> pasted;
  auto take = [&](const ValueLinkKey& key, const BoundControl& entry, const TesselValue& value) {
    keys.push_back(key);
    pasted.push_back(ClampToControl(*entry.control, entry.index, value));
  };
  bool byKey = false;
  if (!recordKeys.empty()) {
    // Each record goes back to the parameter it was copied from, wherever its control sits now.
    for (const auto& [key, entry] : bindings) {
      for (size_t r = 0; r < recordKeys.size(); ++r) {
        if (!(recordKeys[r] == key)) continue;
        take(key, entry, values[r]);
        byKey = true;
        break;
      }
    }
  }
  if (!byKey) {
    // Records of another place of the same shape (the other cord page, the other effect column)
    // go to the bindings in order; a block of another shape pastes nothing.
    const bool sameShape = recordKeys.empty() ? values.size() >= bindings.size() : values.size() == bindings.size();
    if (!sameShape) return;
    keys.clear();
    pasted.clear();
    size_t r = 0;
    for (const auto& [key, entry] : bindings) take(key, entry, values[r++]);
  }
  if (keys.empty()) return;
  // Passing no source lets the controls of the pasted keys take the new values, and NotifyClicked
  // makes ApplyValues refresh the enabling too.
  ApplyValues(keys.data(), pasted.data(), static_cast<int>(keys.size()), NotifyClicked, nullptr);
  AfterSectionTemplateApplied(currentSection_);
}

// ---- drag and drop ----

DROPEFFECT CTesselEditorView::QueryPageDrop(COleDataObject* data, DWORD keyState, POINT client) {
  if (!data) return DROPEFFECT_NONE;
  // Remembered on each drag step because the drop call receives no key state; PageDrop passes it
  // on to the handler.
  rightButtonDrag_ = (keyState & MK_RBUTTON) != 0;
  for (auto& [format, handler] : dropHandlers_) {
    if (!data->IsDataAvailable(format) || !handler.query) continue;
    // The first handler that offers an effect decides. When none does, the bridge under the point
    // is asked, and without a bridge the drop is refused.
    const DROPEFFECT effect = handler.query(static_cast<HGLOBAL>(data->GetGlobalData(format)), client);
    if (effect != DROPEFFECT_NONE) return effect;
  }
  CTesselUiBridge* bridge = GetDropBridge(client);
  return bridge ? QueryDrop(keyState, bridge, data) : DROPEFFECT_NONE;
}

BOOL CTesselEditorView::PageDrop(COleDataObject* data, DROPEFFECT effect, POINT client) {
  if (!data) return FALSE;
  for (auto& [format, handler] : dropHandlers_) {
    if (!data->IsDataAvailable(format) || !handler.query || !handler.drop) continue;
    HGLOBAL block = static_cast<HGLOBAL>(data->GetGlobalData(format));
    // Asked again at the drop, since the handler's answer depends on the point. A handler that
    // refuses, or whose drop fails, leaves the chance to the next one and finally to the bridge.
    if (handler.query(block, client) == DROPEFFECT_NONE) continue;
    if (handler.drop(block, client, rightButtonDrag_)) return TRUE;
  }
  CTesselUiBridge* bridge = GetDropBridge(client);
  if (!bridge) return FALSE;
  // A move is allowed only when the data object names a source; other data can be copied but not
  // moved.
  const DROPEFFECT allowed = data->Source() ? DROPEFFECT_COPY | DROPEFFECT_MOVE : DROPEFFECT_COPY;
  return Drop(bridge, data, effect, allowed) != 0 ? TRUE : FALSE;
}

// ---- keyboard notes ----

void CTesselEditorView::EnableKeyboardNotes(CWnd* keyboard) { keyboard_ = keyboard; }

void CTesselEditorView::KeyboardNote(WORD code) {
  if (!keyboard_) return;
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  CTesselMidi* midi = engine ? engine->GetMidi() : nullptr;
  auto current = [this]() -> int {
    auto* keys = dynamic_cast<CDibKeyboard*>(keyboard_);
    return keys ? keys->CurrentNote() : -1;
  };
  auto send = [&](uint8_t status, uint8_t data1, uint8_t data2) {
    // With no engine or MIDI object the messages are dropped, but notePlaying_ is still kept up to
    // date, so the order of presses and releases stays consistent.
    if (!midi) return;
    const uint8_t bytes[3] = {status, data1, data2};
    // The port is limited to the last one the buffer has, in case the basic channel points beyond
    // it.
    midi->Ring1().WritePortMessage(std::min(notePort_, CTesselMidiBuffer::kPortCount - 1), 3, bytes);
  };
  // Shift is tested first and gives 127 even with Ctrl held; Ctrl alone gives 10 and a plain click
  // 64.
  auto velocity = [] { return GetKeyState(VK_SHIFT) < 0 ? 127 : GetKeyState(VK_CONTROL) < 0 ? 10 : 64; };
  const uint8_t channel = static_cast<uint8_t>(noteChannel_ & 15);
  switch (code) {
    case NotifyBeginEdit: {
      const int k = current();
      if (k < 0) return;
      // Note-on is 0x90 plus the channel, so channel 2 sends 0x92 and its release 0x82.
      // notePlaying_ remembers the key because the release needs the number that was struck, not
      // the one under the pointer by then.
      send(static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(k), static_cast<uint8_t>(velocity()));
      notePlaying_ = k;
      break;
    }
    case NotifyChanged: {
      const int k = current();
      // Movement within one key must not strike it again. On a new key the old note is released
      // first, so sliding plays one note at a time; leaving the keys releases it and starts
      // nothing.
      if (k == notePlaying_) return;
      if (notePlaying_ >= 0) send(static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(notePlaying_), 64);
      notePlaying_ = -1;
      if (k >= 0) {
        send(static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(k), static_cast<uint8_t>(velocity()));
        notePlaying_ = k;
      }
      break;
    }
    case NotifyEndEdit:
      if (notePlaying_ >= 0) send(static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(notePlaying_), 64);
      notePlaying_ = -1;
      break;
    default: break;
  }
}

// ---- windows ----

void CTesselEditorView::AssignFonts() {
  if (!m_hWnd) return;
  for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (c == tooltip_.m_hWnd) continue;
    RECT r;
    ::GetClientRect(c, &r);
    const int h = RectHeight(r);
    // Picks the largest face whose height the control can hold: 30 pixels gives fonts_[1], and
    // below 11 the bold 9-pixel face is left. Controls that already have the font are not sent it
    // again.
    const HFONT font = h >= 35 ? fonts_[0] : h >= 26 ? fonts_[1] : h >= 11 ? fonts_[2] : fonts_[3];
    if (reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0)) != font)
      ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  AdjustFonts();
}

void CTesselEditorView::RegisterToolTips() {
  if (!tooltip_.m_hWnd || !m_hWnd) return;
  for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (c == tooltip_.m_hWnd) continue;
    if (auto* pot = dynamic_cast<CDibPotentiometer*>(CWnd::FromHandlePermanent(c))) pot->SetToolTipCtrl(&tooltip_);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId a window handle, and the text callback makes the tooltip ask for its
    // text when it appears. WindowProc turns that handle back into the control, so the tip shows
    // the value of the moment.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(c);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    tooltip_.SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void CTesselEditorView::OnDraw(HDC dc) { DrawPage(dc); }

void CTesselEditorView::OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) {
  if (activate && activateView == this && m_hWnd) {
    // Returning to the page puts the focus back on the control used last. Failing that, it goes to
    // the first visible, enabled tab stop, and then to the base class.
    if (focused_ && focused_->m_hWnd && ::IsWindow(focused_->m_hWnd)) {
      focused_->SetFocus();
      return;
    }
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      if ((GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) && ::IsWindowVisible(c) && ::IsWindowEnabled(c)) {
        ::SetFocus(c);
        return;
      }
    }
  }
  CDibView::OnActivateView(activate, activateView, deactiveView);
}

BOOL CTesselEditorView::PreTranslateMessage(MSG* msg) {
  // The parent frames go first so that their accelerators win. IsDialogMessageW would otherwise
  // use up keys such as Tab and the arrows for moving between controls.
  for (CFrameWnd* frame = GetParentFrame(); frame; frame = frame->GetParentFrame())
    if (frame->PreTranslateMessage(msg)) return TRUE;
  if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSCHAR && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
    return IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

BOOL CTesselEditorView::OnCmdMsg(UINT id, int code, void* extra) {
  if (code == CN_UPDATE_COMMAND_UI) {
    auto* ui = static_cast<CCmdUI*>(extra);
    if (!ui) return FALSE;
    if (id == kCmdSaveTemplate) {
      ui->Enable(currentSection_ >= 0);
      ui->SetText(currentSection_ >= 0 ? EditorFormat(kSaveSectionTemplateId, SectionModule(currentSection_)).c_str()
                                       : EditorString(kSaveTemplateId).c_str());
      return TRUE;
    }
    if (id == kCmdSectionTemplateFirst || id == kCmdPageTemplateFirst) {
      const bool page = id == kCmdPageTemplateFirst;
      const int section = page ? -1 : currentSection_;
      const bool enabled = page || (currentSection_ >= 0 && sections_[static_cast<size_t>(currentSection_)]->nameId);
      // The same id arrives in two situations: for the popup entry that holds the list, which gets
      // its caption, and for an item inside the popup, which triggers refilling it.
      if (ui->m_pSubMenu) {
        // The popup that holds the list: its caption.
        ui->SetText(TemplateMenuCaption(section, enabled).c_str());
      } else if (ui->m_pMenu) {
        FillTemplateMenu(ui->m_pMenu, id, section, enabled);
      }
      ui->Enable(enabled);
      return TRUE;
    }
    if (id == kCmdEditCopy || id == kCmdEditPaste) {
      // The page offers copy and paste only where a page handles them (OnCmdMsg of the page).
    }
  } else if (code == CN_COMMAND) {
    switch (id) {
      case kCmdRefresh: FullRefresh(); return TRUE;
      case kCmdRereadFocused:
        if (auto* c = dynamic_cast<ValuedControl*>(focused_)) RereadControl(c, true);
        UpdateEnabling();
        return TRUE;
      case kCmdSaveTemplate:
        if (currentSection_ >= 0) SaveSectionTemplate(currentSection_);
        return TRUE;
      case kCmdSavePageTemplate: SaveSectionTemplate(-1); return TRUE;
      case kCmdMoreTemplates:
      case kCmdMorePageTemplates:
      case kCmdOrganizeTemplates:
      case kCmdOrganizePageTemplates: {
        const int section = (id == kCmdMoreTemplates || id == kCmdOrganizeTemplates) ? currentSection_ : -1;
        // The commands for the current section are consumed without effect when there is none.
        // Without this check, -1 would make them act on the whole page.
        if (section < 0 && (id == kCmdMoreTemplates || id == kCmdOrganizeTemplates)) return TRUE;
        EditorTemplateDialogs* dialogs = GetEditorTemplateDialogs();
        if (!dialogs) return TRUE;
        const bool select = id == kCmdMoreTemplates || id == kCmdMorePageTemplates;
        int chosen = -1;
        // The dialog receives a place for a choice only in the two commands that apply a template;
        // with null it merely organizes.
        const bool ok = dialogs->ManageTemplates(this, SectionModule(section), select ? &chosen : nullptr);
        if (select && ok && chosen >= 0) {
          Invalidate(TRUE);
          ApplySectionTemplate(chosen, section);
        }
        return TRUE;
      }
      default: break;
    }
    if (id >= kCmdSectionTemplateFirst && id < kCmdSectionTemplateFirst + kTemplateMenuItems) {
      if (currentSection_ >= 0) ApplySectionTemplate(static_cast<int>(id - kCmdSectionTemplateFirst), currentSection_);
      return TRUE;
    }
    if (id >= kCmdPageTemplateFirst && id < kCmdPageTemplateFirst + kTemplateMenuItems) {
      ApplySectionTemplate(static_cast<int>(id - kCmdPageTemplateFirst), -1);
      return TRUE;
    }
  }
  if (CDibView::OnCmdMsg(id, code, extra)) return TRUE;
  if (CCmdTarget* target = GetCommandTarget()) return target->OnCmdMsg(id, code, extra);
  return FALSE;
}

LRESULT CTesselEditorView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RWM_VALUE_NOTIFY) return OnValueNotify(wParam, reinterpret_cast<ValuedControl*>(lParam));
  if (message == RWM_IDLE_UPDATE) {
    RunDeferredWork();
    return 0;
  }
  if (message == RWM_ATTACH_BRIDGE) {
    auto* bridge = reinterpret_cast<CTesselUiBridge*>(wParam);
    if (bridge) Attach(bridge, bridge->GetNode());
    return 0;
  }
  if (message == RWM_GET_VIEW_SIZE) {
    const SIZE s = PreferredSize();
    // Height in the high word, width in the low one: 800 by 600 comes back as 600 << 16 | 800.
    // Each must fit into 16 bits.
    return static_cast<LRESULT>((static_cast<uint32_t>(s.cy) << 16) | (static_cast<uint32_t>(s.cx) & 0xFFFF));
  }
  if (message == RWM_GET_SELECTED_BRIDGES) {
    if (auto* list = reinterpret_cast<std::vector<CTesselUiBridge*>*>(wParam)) {
      list->clear();
      if (bridge_) list->push_back(bridge_);
    }
    return 0;
  }
  if (message == RWM_OBJECT_NUMBERS_CHANGED) {
    RefreshLists(0);
    return 0;
  }
  if (message == RWM_SHOW_MESSAGE) {
    ShowRtfMessageOneButton(kOkButton, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
    return 0;
  }
  if (message == RWM_KNOBSYNC_STATE) {
    if (auto* remote = dynamic_cast<MidiInterface*>(focused_)) {
      if (wParam) {
        remote->BeginEdit();
      } else {
        remote->EndEdit();
      }
    }
    RemoteInputChanged(wParam != 0);
    return 0;
  }
  if (message == RWM_KNOBSYNC_MIDI) {
    // The three MIDI bytes are packed from the low end: 0x4007B0 is status 0xB0, data 0x07 and
    // 0x40. The focused control is asked first, and HandleRemoteMidi gets what it does not take.
    const MidiShortMessage m{static_cast<uint8_t>(wParam & 0xFF), static_cast<uint8_t>((wParam >> 8) & 0xFF),
                             static_cast<uint8_t>((wParam >> 16) & 0xFF)};
    auto* remote = dynamic_cast<MidiInterface*>(focused_);
    if (!(remote && remote->HandleMidi(m))) HandleRemoteMidi(m);
    return 0;
  }
  switch (message) {
    case WM_CREATE: {
      // The base class handles creation first. The tooltip follows before AfterCreate, so that
      // hook and a later build can use it, and the page then registers for drops.
      const LRESULT r = CDibView::WindowProc(message, wParam, lParam);
      tooltip_.CreateEx(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, RECT{0, 0, 0, 0}, this, 0);
      tooltip_.SendMessage(TTM_ACTIVATE, TRUE, 0);
      AfterCreate();
      dropTarget_ = std::make_unique<EditorDropTarget>(this);
      dropTarget_->Register(this);
      return r;
    }
    case WM_DESTROY:
      // An open gesture is submitted while the hub and the controls still exist. Only after that
      // are the controls destroyed and the drop registration withdrawn.
      EndGesture();
      BeforeDestroyControls();
      DestroyControls();
      if (dropTarget_) dropTarget_->Revoke();
      break;
    case WM_SETFOCUS:
      if (tooltip_.m_hWnd) tooltip_.SendMessage(TTM_ACTIVATE, TRUE, 0);
      break;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      OnPageButton(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // A left click ends here, while a right click goes on to the base class after it has chosen
      // the section.
      if (message == WM_LBUTTONDOWN) return 0;
      break;
    }
    case WM_CONTEXTMENU: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      POINT client = p;
      ScreenToClient(&client);
      // Chooses the section under the pointer before the menu opens, since the menu's templates,
      // copy and paste refer to the current section. Outside the sections no menu appears.
      OnPageButton(client);
      if (currentSection_ >= 0) ShowTemplateMenu(p);
      return 0;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header && header->code == TTN_NEEDTEXTW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        const HWND child = reinterpret_cast<HWND>(header->idFrom);
        std::u16string text;
        if (auto* tip = dynamic_cast<ToolTipInterface*>(CWnd::FromHandlePermanent(child))) tip->GetToolTipText(text);
        if (text.size() > kToolTipChars) text.resize(kToolTipChars);
        // Zeroing the buffer first supplies the terminator, because the copy below writes only the
        // characters of the text.
        std::memset(info->szText, 0, sizeof info->szText);
        std::copy(text.begin(), text.end(), info->szText);
        info->lpszText = info->szText;
        return 0;
      }
      break;
    }
    case WM_COMMAND: {
      const WORD code = HIWORD(wParam);
      const WORD id = LOWORD(wParam);
      const HWND child = reinterpret_cast<HWND>(lParam);
      // Focus changes are noted without ending the message: it still goes on to the base class,
      // unlike the keyboard's note codes below, which are used up here.
      if (child && (code == 0x6A || code == EN_SETFOCUS || code == NotifySetFocus)) OnChildFocus(child);
      if (child && id == kKeyboardControlId && keyboard_ && child == keyboard_->m_hWnd &&
          (code == NotifyBeginEdit || code == NotifyChanged || code == NotifyEndEdit)) {
        KeyboardNote(code);
        return 0;
      }
      if (!child) {
        // A menu or an accelerator: the page is repainted first.
        Invalidate(FALSE);
      }
      break;
    }
    default: break;
  }
  return CDibView::WindowProc(message, wParam, lParam);
}
