#pragma once
// The base of the two editor pages (the mixer and the preset page): it binds the page's skinned
// controls to instrument parameters, turns the controls' value notifications into undoable
// parameter commands run through the instrument's hub (one user action is one undo step; one drag
// is one undo step however many values it passes), keeps every other control of the same
// parameter in step, reads the values back whenever the instrument changes, and offers per
// section of the page parameter templates and value copy and paste through the clipboard. It also
// hosts the page's tooltips, the on-screen keyboard's notes and the remote (Knobsync) MIDI input.
//
// Parameter keys: a control's value is bound by a ValueLinkKey whose first word holds the
// parameter id (bits 0-15) and a scope (bits 16-31: the page decides what it means; the mixer
// page uses channels 0..63, 0xFFFF for the multisetup and 0xFFFE for the engine-wide values) and
// whose second word is an object qualifier. (-1, -1) is unbound.
//
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/DibInterfaces.h"
#include "controls/DibView.h"
#include "controls/ValueBindingMap.h"
#include "platform/window/AfxOle.h"
#include "hub/K8ParameterCommands.h"

class CTesselUiBridge;
class ChainedCommand;
class CTesselMidi;
class Command;
class TesselNexus;
class TesselNode;
struct CommandUpdateHint;

// ---- parameter keys ----

inline ValueLinkKey MakeParameterKey(int id, int scope, uint32_t object) {
  return ValueLinkKey{static_cast<int32_t>((static_cast<uint32_t>(scope & 0xFFFF) << 16) | static_cast<uint32_t>(id & 0xFFFF)),
                      static_cast<int32_t>(object)};
}
inline int KeyParameterId(const ValueLinkKey& key) { return static_cast<int>(static_cast<uint32_t>(key.parameter) & 0xFFFF); }
inline int KeyScope(const ValueLinkKey& key) { return static_cast<int>(static_cast<uint32_t>(key.parameter) >> 16); }
inline uint32_t KeyObject(const ValueLinkKey& key) { return static_cast<uint32_t>(key.channel); }

// The engine MIDI input's current ("basic") channel 0..63 and its MIDI mode (0 multi), as the
// outside ring keeps them; 0 without an input.
int BasicChannelOf(const CTesselMidi* midi);
int MidiModeOf(const CTesselMidi* midi);

// Font creation values of the pages' fonts.
inline constexpr DWORD kDefaultCharset = 1;
inline constexpr DWORD kClearTypeQuality = 5;

// Scopes of the mixer page's keys.
inline constexpr int kScopeMultisetup = 0xFFFF;
inline constexpr int kScopeSystem = 0xFFFE;

// A rectangle of the page that templates and copy and paste treat as one unit.
struct EditorSection {
  RECT area{};
  uint16_t nameId = 0;
  CWnd* label = nullptr;       // drawn as selected while the section is current; may be null
  UINT clipboardFormat = 0;    // registered on first use
};

// The value clipboard: one 16-byte record per value, little-endian (kind, 4 reserved bytes
// written as 0, payload), in the order of the section's bindings; then, so that a paste can put
// each value back on its own parameter, a key table: the four bytes "CNK1", the record count and
// the two key words of each record (all u32, little-endian). Readers of the records alone ignore
// the table.
inline constexpr size_t kValueRecordBytes = 16;
std::vector<uint8_t> EncodeValueRecords(const std::vector<ValueLinkKey>& keys, const std::vector<TesselValue>& values);
// The records and, when the table is there and whole, their keys (empty otherwise). False when a
// record's kind is not a value kind (1..4) or the size is not whole records (plus a table).
bool DecodeValueRecords(const uint8_t* data, size_t size, std::vector<TesselValue>* values,
                        std::vector<ValueLinkKey>* keys);

// The templates a module has, as the last template menu or dialog listed them (one list per
// process): template number n is the n-th name of this list.
std::vector<std::u16string>& EditorTemplateNames();

// The template dialogs the base opens: the dialogs' module's (Save Template, Template Management)
// unless another implementation is installed (tests answer them headless).
class EditorTemplateDialogs {
 public:
  virtual ~EditorTemplateDialogs() = default;
  // Asks the name of a new template of `module`; false when cancelled.
  virtual bool AskTemplateName(CWnd* parent, const std::u16string& module, std::u16string* name) = 0;
  // The template management dialog: select (true: a template was chosen, its index in
  // EditorTemplateNames() in *chosen) or organise (chosen is null).
  virtual bool ManageTemplates(CWnd* parent, const std::u16string& module, int* chosen) = 0;
};
void SetEditorTemplateDialogs(EditorTemplateDialogs* dialogs);  // null: the standard ones
EditorTemplateDialogs* GetEditorTemplateDialogs();

// Command ids of the base.
enum EditorCommandId : UINT {
  kCmdRefresh = 32781,
  kCmdRereadFocused = 32834,
  kCmdSaveTemplate = 32833,
  kCmdSavePageTemplate = 32940,
  kCmdMoreTemplates = 32909,
  kCmdMorePageTemplates = 32939,
  kCmdOrganizeTemplates = 32778,
  kCmdOrganizePageTemplates = 32780,
  kCmdSectionTemplateFirst = 40100,
  kCmdPageTemplateFirst = 40000,
  kTemplateMenuItems = 20,
  kCmdEditCopy = 57634,
  kCmdEditPaste = 57637,
  kKeyboardControlId = 99,
  kTemplateMenuId = 237,
};

// Sets the two pages as the classes of the frame's editor pane roles (at start-up).
void RegisterEditorPages();

class CTesselEditorView : public CDibView {
 public:
  // A drop handler of the page for one clipboard format: a query (the effect the drop would have,
  // 0 to leave it to the bridge) and the drop (non-zero when it did something); both get the
  // dragged data in that format and the point in client coordinates.
  struct PageDropHandler {
    std::function<DROPEFFECT(HGLOBAL data, POINT client)> query;
    std::function<int(HGLOBAL data, POINT client, bool rightButton)> drop;
  };

  // Deferred-work bits.
  static constexpr uint32_t kDeferLists = 0x1;
  static constexpr uint32_t kDeferFullRefresh = 0x8;
  static constexpr uint32_t kDeferReread = 0x20;

  explicit CTesselEditorView(uint32_t pageBitmapId);
  ~CTesselEditorView() override;

  // ---- the page's hooks ----
  virtual void CreateControls() {}
  virtual void LinkEdits() {}
  virtual void BindControls() {}
  virtual void UpdateEnabling() {}
  virtual uint16_t GetModuleNameId() { return 0; }
  // Reads the values of keys of one scope and object; false leaves the controls as they were.
  virtual bool ReadParameters(const ValueLinkKey* /*keys*/, TesselValue* /*values*/, int /*count*/) { return false; }
  // A set command for records of one scope and object (object: its low 16 bits), or null.
  virtual Command* BuildSetCommand(int /*count*/, const TesselParameterRecord* /*records*/, int /*scope*/,
                                   int /*object*/) {
    return nullptr;
  }
  virtual bool RebuildObjectControls() { return false; }
  virtual void PrepareRefresh() {}
  virtual void BeforeValueChange(ValuedControl* /*control*/, WORD /*code*/, int /*index*/) {}
  virtual void AfterValueChange(ValuedControl* /*control*/, WORD /*code*/, int /*index*/) {}
  // tag 0 ("null"): every list.
  virtual void RefreshLists(int32_t /*tag*/) {}
  virtual void ReadLabels() {}
  virtual void AfterRefresh() {}
  virtual void AfterCreate() {}
  virtual void BeforeDestroyControls() {}
  virtual void FocusChanged() {}
  virtual void RemoteInputChanged(bool /*on*/) {}
  virtual bool HandleRemoteMidi(const MidiShortMessage& /*message*/) { return false; }
  virtual CCmdTarget* GetCommandTarget() { return nullptr; }
  virtual CTesselUiBridge* GetDropBridge(POINT /*point*/) { return bridge_; }
  virtual void OnCommandUpdate(const CommandUpdateHint* /*update*/) {}
  virtual void EngineStopping() {}
  virtual void EngineStarted() {}
  virtual bool ApplyTemplateExtra(int /*section*/, const std::vector<std::u16string>& /*strings*/) { return false; }
  virtual bool SaveTemplateExtra(int /*section*/, std::vector<std::u16string>& /*strings*/) { return false; }
  virtual void AfterSectionTemplateApplied(int /*section*/) {}
  virtual void RefreshObjectPanels() {}
  virtual void AdjustFonts() {}
  virtual bool ApproveValueChange(const ValueLinkKey* /*keys*/, const TesselValue* /*values*/, int /*count*/,
                                  WORD /*code*/) {
    return true;
  }
  virtual void AdjustRecords(TesselParameterRecord* /*records*/, int /*count*/) {}
  virtual void DrawPage(HDC /*dc*/) {}
  virtual void GestureBegun(ValuedControl* /*control*/) {}
  virtual void GetSectionName(int /*section*/, std::u16string& /*text*/) {}
  virtual void UpdateRanges() {}
  virtual void CollectSectionBindings(int section, ValueBindingMap& out);

  // ---- the change pipeline ----
  // One change of `count` values (code 101, 103, 104 from a control, 104 from the page itself):
  // one nested command (one undo step) holding one set command per run of keys of the same scope
  // and object, or, while a gesture is open, appended to the gesture's chain. Every other control
  // of the keys shows the new values; after a failed command every control of the keys shows the
  // values the instrument holds.
  void ApplyValues(const ValueLinkKey* keys, const TesselValue* values, int count, WORD code, ValuedControl* source);
  void BeginGesture(ValuedControl* control);
  void EndGesture();
  bool GestureOpen() const { return gesture_ != nullptr; }
  // The commands collected by one change (a page adds its own during ApproveValueChange or
  // ApplyTemplateExtra; they run first in the change's undo step).
  std::vector<Command*>& PendingCommands() { return pending_; }
  // Submits the pending commands as one undoable step (nothing when there are none); false when
  // the step failed.
  bool SubmitPending();

  // ---- reading values ----
  void ReadBoundValues(const ValueBindingMap& map);
  void RereadControl(ValuedControl* control, bool repaint);
  void RereadKeys(const ValueLinkKey* keys, int count);

  // ---- lifecycle ----
  // Binds the page to the instrument that owns `node` (the bridge's node): the first time the
  // page builds itself, later it refreshes. Nothing for a null or the same bridge.
  void Attach(CTesselUiBridge* bridge, TesselNode* node);
  void FirstBuild();
  void FullRefresh();
  void RereadAll();
  void DestroyControls();
  // The document's update hints (code and hint object as the document sends them).
  void OnHint(int code, TesselNode* node, int32_t value, const CommandUpdateHint* update);
  // ORs bits into the deferred work and asks for an idle pass.
  void RequestDeferred(uint32_t bits);
  void RunDeferredWork();
  uint32_t DeferredBits() const { return deferred_; }
  // Clears a deferred bit; whether it was set.
  bool TakeDeferred(uint32_t bit) {
    const bool set = (deferred_ & bit) != 0;
    deferred_ &= ~bit;
    return set;
  }
  void InvalidateArea(const RECT& area, bool erase);

  // ---- sections, templates, copy and paste ----
  void AddSection(const RECT& area, uint16_t nameId, CWnd* label);
  const std::vector<std::unique_ptr<EditorSection>>& Sections() const { return sections_; }
  int CurrentSection() const { return currentSection_; }
  void SetCurrentSection(int section);
  // The section whose visible label (or which has none) contains a page point; -1 for none.
  int SectionAt(POINT pagePoint) const;
  std::u16string SectionModule(int section);
  // Saves the section's values (section -1: the whole page) as the template `name`.
  bool SaveSectionTemplateAs(int section, const std::u16string& name);
  void SaveSectionTemplate(int section);
  void ApplySectionTemplate(int n, int section);
  // Fills the template menu of a section (-1: the page) at `menu`, with command ids first..first+19:
  // returns how many names it inserted.
  int FillTemplateMenu(HMENU menu, UINT first, int section, bool enabled);
  std::u16string TemplateMenuCaption(int section, bool enabled);
  void CopySectionValues();
  void PasteSectionValues();
  bool CanPaste();
  UINT SectionClipboardFormat(int section);
  std::set<CWnd*>& ExcludedControls() { return excluded_; }

  // ---- drag and drop ----
  void AddPageDropHandler(UINT format, PageDropHandler handler) { dropHandlers_[format] = std::move(handler); }
  // A drag over a client point: the page's handlers for the data's formats first, then the bridge
  // under the point (GetDropBridge).
  DROPEFFECT QueryPageDrop(COleDataObject* data, DWORD keyState, POINT client);
  BOOL PageDrop(COleDataObject* data, DROPEFFECT effect, POINT client);

  // ---- keyboard notes ----
  // The page's on-screen keyboard (control id 99): notes go to the engine's user-interface MIDI
  // ring on the channel and port of the engine's current MIDI channel.
  void EnableKeyboardNotes(CWnd* keyboard);
  void KeyboardNote(WORD code);
  int PlayingNote() const { return notePlaying_; }

  // ---- state ----
  TesselNexus* Hub() const { return hub_; }
  CTesselUiBridge* Bridge() const { return bridge_; }
  TesselNode* BoundNode() const { return node_; }
  ValueBindingMap& Bindings() { return map_; }
  CWnd* FocusedControl() const { return focused_; }
  CWnd& ToolTip() { return tooltip_; }
  HFONT Font(int index) const { return fonts_[index]; }
  bool Built() const { return built_; }
  // The page's preferred size (its background's).
  SIZE PreferredSize() const { return ContentSize(); }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  void OnDraw(HDC dc) override;
  void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override;

  // The value a pasted record takes in a control: clamped into its range when the control's
  // minimum has a kind (compared in the pasted value's kind).
  static TesselValue ClampToControl(const ValuedControl& control, int index, const TesselValue& value);

 protected:
  // A value notification from a control; 0 when not handled (no values, unbound).
  LRESULT OnValueNotify(WPARAM wParam, ValuedControl* control);
  void OnChildFocus(HWND child);
  void OnPageButton(POINT clientPoint);
  void ShowTemplateMenu(POINT screen);
  void AssignFonts();
  void RegisterToolTips();
  // The section a window intersects (its rectangle in page coordinates), -1 for none.
  RECT PageRectOf(HWND window) const;

  TesselNexus* hub_ = nullptr;
  CTesselUiBridge* bridge_ = nullptr;
  TesselNode* node_ = nullptr;

 private:
  void CollectRun(const ValueLinkKey* keys, const TesselValue* values, int begin, int end, int count,
                  std::vector<ValueLinkKey>* failedKeys);
  void ApplyTemplateValues(int section, const std::vector<ValueLinkKey>& keys, const std::vector<TesselValue>& values);

  CWnd tooltip_;
  std::unique_ptr<COleDropTarget> dropTarget_;
  std::map<UINT, PageDropHandler> dropHandlers_;
  bool rightButtonDrag_ = false;
  ValueBindingMap map_;
  HFONT fonts_[4] = {};
  std::vector<std::unique_ptr<EditorSection>> sections_;
  ChainedCommand* gesture_ = nullptr;
  std::vector<Command*> pending_;
  CWnd* focused_ = nullptr;
  int currentSection_ = -1;
  std::set<CWnd*> excluded_;
  CWnd* keyboard_ = nullptr;
  int notePlaying_ = -1;
  int noteChannel_ = 0;
  int notePort_ = 0;
  uint32_t deferred_ = 0;
  bool built_ = false;
};
