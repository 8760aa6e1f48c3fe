// The editor view base: the change pipeline and its undo steps, gestures, re-reads after a failed
// change, section templates through the template store, the template menu, the value clipboard
// and paste, tooltips — on a small page whose parameters live in a table the test can see,
// changed through the hub's real command history.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "EditorTestSupport.h"
#include "app/editor/EditorSkinIds.h"
#include "app/editor/PresetPageControls.h"
#include "app/editor/TesselEditorView.h"
#include "controls/DibTextDisplay.h"
#include "controls/RegisteredMessages.h"
#include "hub/Command.h"
#include "hub/TesselParamTemplate.h"
#include "hub/TesselTemplateStore.h"
#include "platform/window/Controls.h"
#include "platform/window/Menus.h"

using namespace edtest;

namespace {

// The parameters of the test page: (scope, id) -> value.
using Store = std::map<std::pair<int, int>, TesselValue>;

// Writes a group of values of one scope into the page's table and can put the former ones back.
// The former values are taken at construction, so a command must be built before its change is
// made and after the steps that precede it.
class SetCommand : public Command {
 public:
  SetCommand(Store* store, int scope, const TesselParameterRecord* records, int count, bool fails)
      : Command(16387, true, true), store_(store), scope_(scope), fails_(fails) {
    for (int i = 0; i < count; ++i) {
      new_.push_back(records[i]);
      TesselParameterRecord old = records[i];
      // Looking up a missing parameter adds it with a default value, so undoing a first change
      // leaves that default in the table rather than removing the entry. If an id occurs twice in
      // the records, both copies hold the same former value, and the order of undo does not
      // matter.
      old.value = (*store)[{scope, records[i].id}];
      old_.push_back(old);
    }
  }
  bool Do() override { return Write(new_); }
  bool Undo() override { return Write(old_); }

 private:
  bool Write(const std::vector<TesselParameterRecord>& records) {
    // Failing comes before the first write, so the table is left as it was. The flag covers Undo
    // as well as Do.
    if (fails_) return false;
    for (const auto& r : records) (*store_)[{scope_, r.id}] = r.value;
    return true;
  }
  // Borrowed from the page, which must still exist when the command is done or undone.
  Store* store_;
  int scope_;
  bool fails_;
  std::vector<TesselParameterRecord> new_, old_;
};

// A page of six knobs in two sections. Reads are answered from the store and changes become
// SetCommands on that same store, so a test can compare controls, table and history. It also
// counts the reads and notes the size of the commands it builds.
class TestPage : public CTesselEditorView {
 public:
  TestPage() : CTesselEditorView(0) {}

  void CreateControls() override {
    for (int i = 0; i < 4; ++i) {
      knobs[i] = std::make_unique<CTesselPresetGlobalsTransposeKnob>();
      knobs[i]->Create(WS_VISIBLE | WS_TABSTOP, POINT{10 + 40 * i, 10}, this, 200 + i);
    }
    twin = std::make_unique<CTesselPresetGlobalsTransposeKnob>();
    twin->Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 60}, this, 210);
    narrow = std::make_unique<CTesselPresetGlobalsTransposeKnob>();
    narrow->Create(WS_VISIBLE | WS_TABSTOP, POINT{300, 10}, this, 211);
    // Narrower than the values the other knobs are given, so that a pasted 12 has to be clamped.
    narrow->SetRange(TesselValue::Long(-3), TesselValue::Long(3));
    AddSection(RECT{0, 0, 200, 100}, 389, nullptr);   // knobs 0-3 and the twin
    AddSection(RECT{280, 0, 400, 100}, 398, nullptr);  // the narrow knob
  }
  void BindControls() override {
    // Cleared first, so that binding again does not leave second entries for the same controls.
    Bindings().clear();
    auto bind = [this](ValuedControl* c, int id, int scope) {
      // The key is made with the id first, while the store is looked up with the scope first.
      const ValueLinkKey key = MakeParameterKey(id, scope, 0);
      BindValuedControl(Bindings(), c, &key);
    };
    // The first knob and the twin share one key. The third knob and the narrow one have the same
    // id 5 in scopes 1 and 2, so code that matched by id alone would mix them up.
    bind(knobs[0].get(), 5, 0);
    bind(knobs[1].get(), 6, 0);
    bind(knobs[2].get(), 5, 1);
    bind(knobs[3].get(), 7, 0);
    bind(twin.get(), 5, 0);
    bind(narrow.get(), 5, 2);
  }
  uint16_t GetModuleNameId() override { return 346; }
  bool ReadParameters(const ValueLinkKey* keys, TesselValue* values, int count) override {
    // Counts calls, not keys.
    ++reads;
    for (int i = 0; i < count; ++i) {
      // Uses find, so reading does not add entries; a parameter that is absent reads as 0.
      auto it = store.find({KeyScope(keys[i]), KeyParameterId(keys[i])});
      values[i] = it == store.end() ? TesselValue::Long(0) : it->second;
    }
    return true;
  }
  Command* BuildSetCommand(int count, const TesselParameterRecord* records, int scope, int) override {
    // Noted when the command is built, before it runs, so commands that fail are counted too.
    built.push_back(count);
    // The command takes its own copy of the failing flag and of the former values at this moment.
    // The page keeps no pointer to it.
    return new SetCommand(&store, scope, records, count, failing);
  }
  void GetSectionName(int section, std::u16string& text) override { text = section < 0 ? u"Preset" : u"Test"; }

  void Bind(TesselNexus* hub) { hub_ = hub; }

  std::unique_ptr<CTesselPresetGlobalsTransposeKnob> knobs[4];
  std::unique_ptr<CTesselPresetGlobalsTransposeKnob> twin;
  std::unique_ptr<CTesselPresetGlobalsTransposeKnob> narrow;
  Store store;
  std::vector<int> built;
  int reads = 0;
  bool failing = false;
};

// Gives the tests a built page inside a host window. The page's window has to exist before
// FirstBuild, because the controls are created as its children, and it is destroyed before the
// base class tears down.
class EditorViewTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    page.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 500, 300}, &host, 1);
    page.Bind(&hub);
    page.FirstBuild();
  }
  void TearDown() override {
    page.DestroyWindow();
    EditorTest::TearDown();
  }
  // Asking for a missing parameter adds it to the store with a default value.
  TesselValue Stored(int scope, int id) { return page.store[{scope, id}]; }
  // A control's value change as its notification delivers it.
  LRESULT Notify(ValuedControl* c, WORD code) {
    // SendMessage returns after the page has handled the notification, so a test can check the
    // results right away.
    return page.SendMessage(RWM_VALUE_NOTIFY, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(c));
  }

  Host host;
  TesselNexus hub;  // no engine: only its command history
  TestPage page;
};

TEST_F(EditorViewTest, ChangeOfSeveralKeysIsOneUndoStepWithOneCommandPerScopeRun) {
  // A run is a row of neighbouring keys with the same scope: (5,0) and (6,0) share a command of
  // two records, and (5,1) gets one of its own.
  const ValueLinkKey keys[] = {MakeParameterKey(5, 0, 0), MakeParameterKey(6, 0, 0), MakeParameterKey(5, 1, 0)};
  const TesselValue values[] = {TesselValue::Long(3), TesselValue::Long(4), TesselValue::Long(-2)};
  page.ApplyValues(keys, values, 3, NotifyClicked, nullptr);
  EXPECT_EQ(page.built, (std::vector<int>{2, 1}));
  EXPECT_EQ(hub.HistoryCount(), 1);
  EXPECT_EQ(Stored(0, 5).AsLong(), 3);
  EXPECT_EQ(Stored(1, 5).AsLong(), -2);
  // Both controls of (5, channel 0) show the value; no second command was made for the twin.
  EXPECT_EQ(page.knobs[0]->GetValue(0).AsLong(), 3);
  EXPECT_EQ(page.twin->GetValue(0).AsLong(), 3);
  // One undo must take back both commands, hence the check in scope 0 and in scope 1.
  hub.Undo();
  EXPECT_EQ(Stored(0, 5).AsLong(), 0);
  EXPECT_EQ(Stored(1, 5).AsLong(), 0);

  // A control's own change: only the other control of its key follows.
  page.knobs[0]->SetValue(0, TesselValue::Long(7), false, false);
  ASSERT_EQ(Notify(page.knobs[0].get(), NotifyClicked), 1);
  EXPECT_EQ(page.twin->GetValue(0).AsLong(), 7);
  EXPECT_EQ(hub.HistoryCount(), 1);  // the undone step was replaced
}

TEST_F(EditorViewTest, DragOfThreeHundredStepsIsOneCommandAndOneUndoStep) {
  // The drag starts from -5, not from the default, so undo has to restore a value that came from
  // the store.
  page.store[{0, 6}] = TesselValue::Long(-5);
  page.ReadBoundValues(page.Bindings());
  CTesselPresetGlobalsTransposeKnob& knob = *page.knobs[1];
  Notify(&knob, NotifyBeginEdit);
  for (int i = 0; i < 300; ++i) {
    // The values sweep from -12 to 12 and start again, so each step differs from the one before
    // and none could be dropped as unchanged.
    knob.current_[0] = TesselValue::Long(i % 25 - 12);
    Notify(&knob, NotifyChanged);
  }
  EXPECT_EQ(hub.HistoryCount(), 0) << "nothing is recorded while the drag runs";
  Notify(&knob, NotifyEndEdit);
  ASSERT_EQ(hub.HistoryCount(), 1);
  auto* chain = dynamic_cast<ChainedCommand*>(hub.UndoCommand());
  ASSERT_NE(chain, nullptr);
  // The steps stay separate commands inside the chain, and the chain counts as one entry in the
  // history.
  EXPECT_EQ(chain->Count(), 300);
  const int last = 299 % 25 - 12;
  EXPECT_EQ(Stored(0, 6).AsLong(), last);
  // The chain must be undone from its end: the first step remembers -5, while the last, with i =
  // 299, remembers 11 from i = 298. Undone from the front, the parameter would end at 11.
  hub.Undo();
  EXPECT_EQ(Stored(0, 6).AsLong(), -5);
  hub.Redo();
  EXPECT_EQ(Stored(0, 6).AsLong(), last);
}

TEST_F(EditorViewTest, GestureOpenWhenTheDocumentClosesIsSubmittedNotLost) {
  CTesselPresetGlobalsTransposeKnob& knob = *page.knobs[3];
  Notify(&knob, NotifyBeginEdit);
  knob.current_[0] = TesselValue::Long(9);
  Notify(&knob, NotifyChanged);
  ASSERT_TRUE(page.GestureOpen());
  // The open gesture has to reach the history before the page lets go of its hub; afterwards there
  // would be nowhere to submit it.
  page.OnHint(kHintClosing, nullptr, 0, nullptr);
  EXPECT_FALSE(page.GestureOpen());
  EXPECT_EQ(hub.HistoryCount(), 1);
  EXPECT_EQ(page.Hub(), nullptr);
  EXPECT_FALSE(page.Built());
}

TEST_F(EditorViewTest, FailedChangeShowsWhatTheInstrumentHoldsInEveryControl) {
  page.store[{0, 5}] = TesselValue::Long(2);
  page.ReadBoundValues(page.Bindings());
  // Set after the page has read 2 from the store, so the reads succeed and the commands built from
  // here on fail.
  page.failing = true;
  // 11 is in the control but does not reach the store. The page has to read again, which brings
  // back 2 in this knob and in its twin.
  page.knobs[0]->current_[0] = TesselValue::Long(11);
  Notify(page.knobs[0].get(), NotifyClicked);
  EXPECT_EQ(hub.HistoryCount(), 0);
  EXPECT_EQ(page.knobs[0]->GetValue(0).AsLong(), 2);
  EXPECT_EQ(page.twin->GetValue(0).AsLong(), 2);
  // The same inside a drag: the chain drops the failed step and the controls read back.
  Notify(page.knobs[0].get(), NotifyBeginEdit);
  page.knobs[0]->current_[0] = TesselValue::Long(-9);
  Notify(page.knobs[0].get(), NotifyChanged);
  EXPECT_EQ(page.twin->GetValue(0).AsLong(), 2);
  // The one step of this drag failed, so the chain is empty at the end and must not become an undo
  // step that does nothing.
  Notify(page.knobs[0].get(), NotifyEndEdit);
  EXPECT_EQ(hub.HistoryCount(), 0);
}

TEST_F(EditorViewTest, TemplateMenuListsTwentyAndOffersMoreOnlyThen) {
  HMENU menu = CreatePopupMenu();
  auto fill = [&](int templates) {
    // A fresh module folder holding `templates` files.
    ParameterTemplate t;
    t.moduleName = u"Preset Globals";
    // Goes through 30 names whatever the count, so files left by an earlier call are deleted and
    // the calls do not depend on their order.
    for (int i = 0; i < 30; ++i) {
      t.templateName = u"T" + calder::platform::Utf8ToWide(std::to_string(100 + i));
      if (i < templates) {
        t.Save();
      } else {
        DeleteTemplate(t.moduleName, t.templateName);
      }
    }
    while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
    // The extra entry is in the menu before filling starts; FillTemplateMenu puts the templates in
    // front of it at position 0 and removes it when it is not needed.
    AppendMenuW(menu, MF_STRING, kCmdMoreTemplates, u"&More Templates...");
    page.SetCurrentSection(0);
    return page.FillTemplateMenu(menu, kCmdSectionTemplateFirst, 0, true);
  };
  // Without templates the result is 0, yet the menu holds one greyed entry under the first
  // template command.
  EXPECT_EQ(fill(0), 0);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(kCmdSectionTemplateFirst));
  EXPECT_TRUE(GetMenuState(menu, kCmdSectionTemplateFirst, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_EQ(fill(19), 19);
  EXPECT_EQ(GetMenuItemCount(menu), 19) << "no More Templates below 20";
  EXPECT_EQ(fill(20), 20);
  // Twenty templates are enough for the extra entry to stay: 20 names and the entry itself make
  // 21.
  EXPECT_EQ(GetMenuItemCount(menu), 21);
  EXPECT_EQ(GetMenuItemID(menu, 20), static_cast<UINT>(kCmdMoreTemplates));
  EXPECT_EQ(fill(25), 20);
  EXPECT_EQ(GetMenuItemCount(menu), 21);
  // The menu stops at 20, but the shared name list keeps the full 25.
  EXPECT_EQ(EditorTemplateNames().size(), 25u);
  EXPECT_EQ(page.TemplateMenuCaption(0, true), u"&Preset Globals Templates");
  EXPECT_EQ(page.TemplateMenuCaption(0, false), u"&Templates");
  DestroyMenu(menu);
}

TEST_F(EditorViewTest, TemplatesOfSeveralScopesPutEveryValueBackWhereItWas) {
  // The whole page spans channels 0, 1 and 2 with the same parameter id 5.
  page.store[{0, 5}] = TesselValue::Long(1);
  page.store[{1, 5}] = TesselValue::Long(-7);
  page.store[{2, 5}] = TesselValue::Long(3);
  page.store[{0, 6}] = TesselValue::Long(4);
  page.ReadBoundValues(page.Bindings());
  // Section -1 stands for the whole page, whose templates are kept under the module name Preset.
  ASSERT_TRUE(page.SaveSectionTemplateAs(-1, u"All"));
  // Zeroed so that what is found afterwards must have come from the template.
  for (auto& [key, value] : page.store) value = TesselValue::Long(0);
  page.ReadBoundValues(page.Bindings());
  // The template is chosen by its index in this shared list, so the list is filled again for the
  // right module before index 0 is used.
  EditorTemplateNames().clear();
  ListTemplates(u"Preset", EditorTemplateNames());
  // The index into the name list comes first and the section second, while saving takes the
  // section first.
  page.ApplySectionTemplate(0, -1);
  // Three parameters share id 5. Saved by id alone they would overwrite one another, so the values
  // must carry their scope.
  EXPECT_EQ(Stored(0, 5).AsLong(), 1);
  EXPECT_EQ(Stored(1, 5).AsLong(), -7);
  EXPECT_EQ(Stored(2, 5).AsLong(), 3);
  EXPECT_EQ(Stored(0, 6).AsLong(), 4);
  EXPECT_EQ(hub.HistoryCount(), 1) << "one undo step";

  // A section of one scope keeps values by id: applied where the section's bindings are.
  page.store[{2, 5}] = TesselValue::Long(-2);
  page.ReadBoundValues(page.Bindings());
  ASSERT_TRUE(page.SaveSectionTemplateAs(1, u"Narrow"));
  // The file is loaded directly to see how it was written: one scope is kept as a plain map from
  // id to value, with the scoped list left empty.
  ParameterTemplate check;
  check.moduleName = u"Key CC Win";
  check.templateName = u"Narrow";
  ASSERT_TRUE(check.Load());
  EXPECT_TRUE(check.scopedValues.empty());
  EXPECT_EQ(check.valueMap.at(5), TesselValue::Long(-2));
}

TEST_F(EditorViewTest, CopiedRecordsAreSixteenBytesAndPasteClampsAndMapsByKey) {
  page.store[{0, 5}] = TesselValue::Long(9);
  page.store[{0, 6}] = TesselValue::Long(-10);
  page.ReadBoundValues(page.Bindings());
  page.SetCurrentSection(0);
  page.CopySectionValues();
  const UINT format = page.SectionClipboardFormat(0);
  ASSERT_TRUE(IsClipboardFormatAvailable(format));
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::vector<uint8_t> bytes;
  if (HANDLE h = GetClipboardData(format)) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    // GlobalSize may report more than was asked for at allocation, so the decoder has to accept
    // spare bytes at the end.
    bytes.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  std::vector<TesselValue> values;
  std::vector<ValueLinkKey> keys;
  ASSERT_TRUE(DecodeValueRecords(bytes.data(), bytes.size(), &values, &keys));
  // One record per binding in map order: (5,0) twice (the knob and its twin), (6,0), (7,0), (5,1).
  ASSERT_EQ(values.size(), 5u);
  // The first record: kind 2 (long), four zero bytes, the value little-endian.
  const uint8_t first[16] = {2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), first, 16), 0);
  EXPECT_EQ(keys.size(), 5u);

  // A float record as another writer would put it.
  const float f = 0.25f;
  // A bare record: kind 1 in the first byte and the float at offset 8, with no key data after it,
  // so decoding gives one value and no keys.
  std::vector<uint8_t> one(16, 0);
  one[0] = 1;
  std::memcpy(one.data() + 8, &f, 4);
  ASSERT_TRUE(DecodeValueRecords(one.data(), one.size(), &values, &keys));
  EXPECT_EQ(values[0], TesselValue::Float(0.25f));
  EXPECT_TRUE(keys.empty());
  // One unknown kind makes the decoder refuse the block.
  one[0] = 9;  // not a value kind
  EXPECT_FALSE(DecodeValueRecords(one.data(), one.size(), &values, &keys));

  // Pasted back with the twin hidden: every record still reaches its own parameter.
  page.store.clear();
  page.twin->ShowWindow(SW_HIDE);
  page.knobs[1]->ShowWindow(SW_HIDE);
  page.PasteSectionValues();
  EXPECT_EQ(Stored(0, 5).AsLong(), 9);
  EXPECT_EQ(Stored(0, 6).AsLong(), 0) << "its control is hidden: not pasted, not shifted onto another";
  page.knobs[1]->ShowWindow(SW_SHOW);

  // Into the narrow section (another shape): nothing. A block of its own shape from another
  // place is clamped into the narrow knob's range.
  page.SetCurrentSection(1);
  // No keys are given and there is one record, matching the single binding of the narrow section.
  // Its value of 12 should arrive as 3, the top of that knob's range.
  const std::vector<uint8_t> wide = EncodeValueRecords({}, {TesselValue::Long(12)});
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The clipboard needs a movable block and owns it once SetClipboardData succeeds, so the test
  // does not free it.
  HANDLE block = GlobalAlloc(GMEM_MOVEABLE, wide.size());
  std::memcpy(GlobalLock(block), wide.data(), wide.size());
  GlobalUnlock(block);
  SetClipboardData(page.SectionClipboardFormat(1), block);
  CloseClipboard();
  page.PasteSectionValues();
  EXPECT_EQ(Stored(2, 5).AsLong(), 3);
  // Fewer records than bindings: nothing.
  const std::vector<uint8_t> none = EncodeValueRecords({}, {});
  ASSERT_TRUE(OpenClipboard(nullptr));
  // One byte is too short for a single 16-byte record.
  block = GlobalAlloc(GMEM_MOVEABLE, 1);
  SetClipboardData(page.SectionClipboardFormat(1), block);
  CloseClipboard();
  // Differs from the 3 pasted before, so a paste that still went through would show.
  page.store[{2, 5}] = TesselValue::Long(1);
  page.PasteSectionValues();
  EXPECT_EQ(Stored(2, 5).AsLong(), 1);
  // Without a current section, copy and paste do nothing.
  page.SetCurrentSection(-1);
  // A block in the format of section 1 is still on the clipboard; the missing section alone has to
  // rule out pasting.
  EXPECT_FALSE(page.CanPaste());
}

TEST_F(EditorViewTest, HintsRefreshRereadAndDeferTheirWork) {
  // Written straight to the store, so the knob keeps its old value until the hint makes the page
  // read again.
  page.store[{0, 7}] = TesselValue::Long(6);
  CommandUpdateHint update;
  update.kind = kHintParameters;
  const int before = page.reads;
  page.OnHint(kHintNodeUpdated, nullptr, 0, &update);
  EXPECT_GT(page.reads, before);
  EXPECT_EQ(page.knobs[3]->GetValue(0).AsLong(), 6);
  page.OnHint(14, nullptr, 0, nullptr);
  // This hint just marks the work as due. The idle message does it and clears the mark.
  EXPECT_EQ(page.DeferredBits(), CTesselEditorView::kDeferLists);
  page.SendMessage(RWM_IDLE_UPDATE, 0, 0);
  EXPECT_EQ(page.DeferredBits(), 0u);
  EXPECT_EQ(static_cast<uint32_t>(page.SendMessage(RWM_GET_VIEW_SIZE)), 0u) << "no page bitmap: no preference";
}

TEST_F(EditorViewTest, ControlsGetTheFontOfTheirHeight) {
  // Skins of 38, 26, 13 and 8 pixels: the 35, 26, 11 and 9 point faces.
  struct Case {
    uint32_t skin;
    int font;
  } cases[] = {{edskin::kSinglePresetDisplay, 0}, {edskin::kSinglePresetEdit, 1}, {edskin::kVolumeEdit, 2},
               {edskin::kLight, 3}};
  std::vector<std::unique_ptr<CDibTextDisplay>> displays;
  // Adds four text displays to the test page, made inside CreateControls so that the page's own
  // build step hands out their fonts.
  struct Page : TestPage {
    std::vector<std::unique_ptr<CDibTextDisplay>>* displays = nullptr;
    const Case* cases = nullptr;
    void CreateControls() override {
      // The base call has to stay: binding uses the knobs it creates.
      TestPage::CreateControls();
      for (int i = 0; i < 4; ++i) {
        displays->push_back(std::make_unique<CDibTextDisplay>(cases[i].skin));
        displays->back()->Create(WS_VISIBLE, POINT{10, 120 + 40 * i}, this, 400 + i);
      }
    }
  } page2;
  // Both pointers are needed before FirstBuild, which runs CreateControls. The displays belong to
  // the test and are declared ahead of the page, so they outlive it.
  page2.displays = &displays;
  page2.cases = cases;
  page2.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 500, 300}, &host, 2);
  page2.FirstBuild();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(reinterpret_cast<HFONT>(displays[static_cast<size_t>(i)]->SendMessage(WM_GETFONT)), page2.Font(cases[i].font))
        << i;
  // The fixture closes its own page, so this second one is destroyed here while its displays still
  // exist.
  page2.DestroyWindow();
}

TEST_F(EditorViewTest, ToolTipTextIsCutToSeventyNineCharacters) {
  struct Long : CDibTextDisplay {
    Long() : CDibTextDisplay(0) {}
    void GetToolTipText(std::u16string& text) override { text.assign(120, u'x'); }
  } tip;
  // The control needs a real window, because the tooltip request names it by its handle in idFrom.
  tip.Create(WS_VISIBLE, POINT{10, 120}, &page, 300);
  NMTTDISPINFOW info{};
  info.hdr.code = TTN_NEEDTEXTW;
  info.hdr.idFrom = reinterpret_cast<UINT_PTR>(tip.m_hWnd);
  page.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  // The text buffer inside NMTTDISPINFOW holds 80 characters with the closing null, so 79 of the
  // 120 fit.
  EXPECT_EQ(std::u16string(info.lpszText).size(), 79u);
}

}  // namespace
