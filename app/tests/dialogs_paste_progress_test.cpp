// The Paste dialog's targets and refusals, the progress window as the instrument's progress
// client, the save-bank dialog's overwrite question and the settings a persistent window keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "DialogTestSupport.h"
#include "app/dialogs/PersistentDialog.h"
#include "app/dialogs/TesselPasteDialog.h"
#include "app/dialogs/TesselProgressDialog.h"
#include "controls/TesselSaveBankDialog.h"
#include "hub/K8Command.h"
#include "model/TesselClipboard.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/CommonControls.h"

using namespace dialogtest;

namespace {

CTesselPreset* NamedPreset(const char16_t* name) {
  auto* p = new CTesselPreset();
  p->SetName(static_cast<int>(std::char_traits<char16_t>::length(name)), name);
  return p;
}

class PasteTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    if (!gTesselClipboard) gTesselClipboard = new CTesselClipboard;
    gTesselClipboard->Clear();
    data = std::make_unique<CTesselDataManager>(0, false, nullptr, 22050, 0);
    data->Clear();
    // The destination holds presets 0..2 and 21; the clipboard holds copies in slots 4, 5 and 9.
    for (int i : {0, 1, 2, 21}) data->GetBank()->presets->SetAt(i, NamedPreset(u"Held"));
    CTesselPreset copy;
    for (int slot : {4, 5, 9}) gTesselClipboard->AddPreset(&copy, slot);
  }
  void TearDown() override {
    gTesselClipboard->Clear();
    DialogTest::TearDown();
  }
  std::unique_ptr<CTesselDataManager> data;
};

TEST(PasteTargets, KeepTheClipboardsSpacingOrCloseItsGaps) {
  EXPECT_EQ(PasteTargets({4, 5, 9}, 20, false), (std::vector<int>{20, 21, 25}));
  EXPECT_EQ(PasteTargets({4, 5, 9}, 20, true), (std::vector<int>{20, 21, 22}));
  EXPECT_TRUE(PasteTargets({}, 7, false).empty());
}

TEST_F(PasteTest, TargetsForEachPositionMode) {
  struct Case {
    std::vector<uint16_t> selection;
    int mode;         // the radio button pressed (0: none, the dialog's choice)
    int start;        // typed into "Starting at" when >= 0
    bool closeGaps;
    std::vector<uint16_t> targets;
  } cases[] = {
      {{}, 0, 30, false, {30, 31, 35}},
      {{}, 0, 30, true, {30, 31, 32}},
      {{3, 7}, CTesselPasteDialog::kIdAfterEnd, -1, false, {8, 9, 13}},
      // The beginning of the selection is its lowest index, whatever order the caller gave.
      {{7, 3}, CTesselPasteDialog::kIdAtBeginning, -1, false, {3, 4, 8}},
  };
  for (const Case& c : cases) {
    CTesselPasteDialog dialog(nullptr, data.get(), kTagPreset, c.selection, -1, 0xFFFF);
    const INT_PTR result = RunModal(dialog, [&](HWND h) {
      if (c.mode) ClickItem(h, c.mode);
      if (c.start >= 0) SetDlgItemInt(h, CTesselPasteDialog::kIdStartEdit, static_cast<UINT>(c.start), FALSE);
      if (c.closeGaps) CheckDlgButton(h, CTesselPasteDialog::kIdCloseGaps, BST_CHECKED);
      Press(h, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(dialog.targets, c.targets) << c.start << " " << c.closeGaps;
    EXPECT_TRUE(std::is_sorted(dialog.selection.begin(), dialog.selection.end()));
  }
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(PasteTest, InitialStateFollowsTheSelectionAndTheClipboard) {
  CTesselPasteDialog dialog(nullptr, data.get(), kTagPreset, {}, -1, 0xFFFF);
  RunModal(dialog, [&](HWND h) {
    EXPECT_EQ(ItemText(h, CTesselPasteDialog::kIdPasting), u"Pasting 3 Presets...");
    EXPECT_EQ(ItemText(h, CTesselPasteDialog::kIdStartAt), u"&Starting at Preset");
    // No selection: only "Starting at" can be chosen, and it is.
    EXPECT_FALSE(Enabled(h, CTesselPasteDialog::kIdAtBeginning));
    EXPECT_FALSE(Enabled(h, CTesselPasteDialog::kIdAfterEnd));
    EXPECT_EQ(IsDlgButtonChecked(h, CTesselPasteDialog::kIdStartAt), BST_CHECKED);
    // The first free slot of the destination.
    EXPECT_EQ(ItemText(h, CTesselPasteDialog::kIdStartEdit), u"3");
    EXPECT_TRUE(Enabled(h, CTesselPasteDialog::kIdCloseGaps));  // slots 5 and 9 leave a gap
    EXPECT_TRUE(Visible(h, CTesselPasteDialog::kIdMoveExisting));
    EXPECT_FALSE(Visible(h, CTesselPasteDialog::kIdLowKeyEdit));
    // A number beyond the top is clamped when the edit loses the focus.
    SetFocus(GetDlgItem(h, CTesselPasteDialog::kIdStartEdit));
    SetDlgItemTextW(h, CTesselPasteDialog::kIdStartEdit, u"40000");
    SetFocus(GetDlgItem(h, IDCANCEL));
    EXPECT_EQ(ItemText(h, CTesselPasteDialog::kIdStartEdit), u"32767");
    Press(h, IDCANCEL);
  });
  // A clipboard without a gap leaves "Close gaps" off and disabled.
  gTesselClipboard->Clear();
  CTesselPreset copy;
  gTesselClipboard->AddPreset(&copy, 2);
  CTesselPasteDialog single(nullptr, data.get(), kTagPreset, {1}, -1, 0xFFFF);
  RunModal(single, [&](HWND h) {
    EXPECT_EQ(ItemText(h, CTesselPasteDialog::kIdPasting), u"Pasting 1 Preset...");
    EXPECT_FALSE(Enabled(h, CTesselPasteDialog::kIdCloseGaps));
    EXPECT_EQ(IsDlgButtonChecked(h, CTesselPasteDialog::kIdAtBeginning), BST_CHECKED);
    Press(h, IDCANCEL);
  });
}

TEST_F(PasteTest, TargetsInUseOrBeyondTheLimitKeepTheDialogOpen) {
  // Target 21 holds a preset: without "Move existing" the paste is refused and the dialog stays.
  CTesselPasteDialog dialog(nullptr, data.get(), kTagPreset, {}, -1, 0xFFFF);
  int tries = 0;
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    SetDlgItemInt(h, CTesselPasteDialog::kIdStartEdit, 20, FALSE);
    CheckDlgButton(h, CTesselPasteDialog::kIdMoveExisting, BST_UNCHECKED);
    Press(h, IDOK);
    ++tries;
    ASSERT_TRUE(IsWindow(h));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.LastText().find(u"Some of the target locations"), std::u16string::npos);
    // Near the top the clipboard's spacing passes 32767: refused with its own message.
    CheckDlgButton(h, CTesselPasteDialog::kIdMoveExisting, BST_CHECKED);
    SetDlgItemInt(h, CTesselPasteDialog::kIdStartEdit, 32765, FALSE);
    Press(h, IDOK);
    ++tries;
    ASSERT_TRUE(IsWindow(h));
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_NE(messages.LastText().find(u"(32767)"), std::u16string::npos);
    // Closing the gaps keeps every target inside the limit.
    CheckDlgButton(h, CTesselPasteDialog::kIdCloseGaps, BST_CHECKED);
    Press(h, IDOK);
  });
  EXPECT_EQ(tries, 2);
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(dialog.targets, (std::vector<uint16_t>{32765, 32766, 32767}));
  EXPECT_TRUE(dialog.closeGaps);
}

// ---- the progress window

class ProgressTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    frame = new CFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 500, 400}));
    ACCEL keys[] = {{FVIRTKEY, VK_F5, 100}};
    accel = CreateAcceleratorTableW(keys, 1);
    frame->m_hAccelTable = accel;
    progress = std::make_unique<CTesselProgressDialog>(frame);
    ASSERT_TRUE(progress->CreateHidden());
  }
  void TearDown() override {
    progress.reset();
    frame->m_hAccelTable = nullptr;
    frame->DestroyWindow();
    DestroyAcceleratorTable(accel);
    DialogTest::TearDown();
  }
  CFrameWnd* frame = nullptr;
  HACCEL accel = nullptr;
  std::unique_ptr<CTesselProgressDialog> progress;
};

TEST_F(ProgressTest, BeginShowsModallyAndEndGivesTheFirstAcceleratorsBack) {
  TesselProgressClient& client = *progress;
  EXPECT_FALSE(progress->IsWindowVisible());
  client.Begin(10, false);
  EXPECT_TRUE(progress->IsWindowVisible());
  EXPECT_FALSE(frame->IsWindowEnabled());
  EXPECT_EQ(frame->m_hAccelTable, nullptr);
  EXPECT_FALSE(IsWindowEnabled(progress->CancelButton()));
  client.Step();
  client.Step();
  EXPECT_EQ(progress->Position(), 2);
  // A second Begin on the shown window only resets: the saved table stays the frame's own.
  client.Begin(4, true);
  EXPECT_EQ(progress->Position(), 0);
  EXPECT_TRUE(IsWindowEnabled(progress->CancelButton()));
  client.End();
  EXPECT_FALSE(progress->IsWindowVisible());
  EXPECT_TRUE(frame->IsWindowEnabled());
  EXPECT_EQ(frame->m_hAccelTable, accel);
}

TEST_F(ProgressTest, HeldDisplaySpansOperationsAndClearingTheHoldEndsIt) {
  TesselProgressClient& client = *progress;
  client.SetHold(true);
  EXPECT_TRUE(client.IsHeld());
  client.Begin(3, false);
  client.SetText(u"Loading 100% of \"Strings\"");
  EXPECT_EQ(GetWindowString(progress->TextControl()), u"Loading 100% of \"Strings\"");
  client.End();
  EXPECT_TRUE(progress->IsWindowVisible());
  client.SetHold(false);
  EXPECT_FALSE(progress->IsWindowVisible());
  EXPECT_EQ(frame->m_hAccelTable, accel);
}

TEST_F(ProgressTest, EscCancelsAndOnlyTheProgressWindowsTimersRunMeanwhile) {
  TesselProgressClient& client = *progress;
  client.Begin(100, true);
  EXPECT_FALSE(client.SetPosition(1));
  // Another window's timer (a view's idle refresh) waits; the progress window's own runs.
  static int frameTicks = 0, ownTicks = 0;
  frameTicks = ownTicks = 0;
  SetTimer(frame->m_hWnd, 77, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++frameTicks; });
  SetTimer(progress->m_hWnd, 78, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++ownTicks; });
  for (int i = 0; ownTicks < 3 && i < 2000; ++i) {
    usleep(2000);
    client.SetPosition(2);
  }
  EXPECT_GE(ownTicks, 3);
  EXPECT_EQ(frameTicks, 0);
  KillTimer(progress->m_hWnd, 78);
  // Esc while the operation pumps: the next position reports the cancel.
  InjectKeyInput(VK_ESCAPE, true, 27);
  InjectKeyInput(VK_ESCAPE, false);
  EXPECT_TRUE(client.SetPosition(3));
  client.End();
  // Once the operation is over the held timer fires.
  for (int i = 0; frameTicks == 0 && i < 2000; ++i) {
    usleep(2000);
    Pump();
  }
  EXPECT_GE(frameTicks, 1);
  KillTimer(frame->m_hWnd, 77);
  client.Begin(5, true);
  EXPECT_FALSE(client.Step());  // a new run starts uncancelled
  client.End();
}

// ---- the save-bank dialog

TEST_F(DialogTest, SaveBankAsksBeforeOverwritingAndANewNameKeepsTheDialog) {
  const auto folder = settings.Folder() / "banks";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Old.kvb") << "bank";
  CTesselSaveBankDialog dialog(u"kvb", u"Old.kvb", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                               u"Native Bank (*.kvb)|*.kvb||");
  dialog.m_initialDir = calder::platform::Utf8ToWide(folder.string());
  messages.answers = {kButtonNewName, kButtonOverwrite};
  std::u16string nameAfterRefusal;
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    dialog.PressOK();  // "Enter a New Name": the dialog stays with the same name
    ASSERT_TRUE(IsWindow(h));
    nameAfterRefusal = dialog.GetFileNameText();
    dialog.PressOK();  // "Overwrite"
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(nameAfterRefusal, u"Old.kvb");
  ASSERT_EQ(messages.shown.size(), 2u);  // one question each time, not the file dialog's own too
  EXPECT_NE(messages.shown[0].PlainText().find(u"A file named '"), std::u16string::npos);
  EXPECT_NE(messages.shown[0].PlainText().find(u"Old.kvb' already exists."), std::u16string::npos);
  EXPECT_EQ(messages.shown[0].DefaultId(), static_cast<int>(kButtonNewName));
  EXPECT_EQ(messages.shown[0].CancelId(), static_cast<int>(kButtonNewName));
  // A name that does not exist is taken without a question.
  CTesselSaveBankDialog fresh(u"kvb", u"New.kvb", OFN_HIDEREADONLY, u"Native Bank (*.kvb)|*.kvb||");
  fresh.m_initialDir = calder::platform::Utf8ToWide(folder.string());
  EXPECT_EQ(RunModal(fresh, [&](HWND) { fresh.PressOK(); }), IDOK);
  EXPECT_EQ(messages.shown.size(), 2u);
}

// ---- a window's settings

class Remembered : public PersistentDialog {
 public:
  explicit Remembered(std::u16string key) : key_(std::move(key)) {}
  void SaveState() override {
    integers[u"Size"] = size;
    strings[u"Folder"] = folder;
    integers.erase(u"Show");
  }
  void RestoreState() override {
    size = IntegerOr(u"Size", 0);
    folder = strings.count(u"Folder") ? strings[u"Folder"] : u"";
  }
  std::u16string GetKeyName() const override { return key_; }
  int size = 0;
  std::u16string folder;

 private:
  std::u16string key_;
};

TEST_F(DialogTest, PersistentWindowsKeepTheirValuesAndLeaveOthersAlone) {
  using namespace calder::platform;
  const std::u16string key = PersistentDialog::SettingsKey() + u"\\Floating Keyboard";
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::CurrentUser, key), 0);
  RegistrySetDword(RegistryRoot::CurrentUser, key, u"Show", 1);
  RegistrySetDword(RegistryRoot::CurrentUser, key, u"Latch", 1);
  const uint8_t blob[3] = {1, 2, 3};
  RegistrySetValue(RegistryRoot::CurrentUser, key, u"Blob", kRegBinary, blob, 3);
  {
    Remembered window(u"Floating Keyboard");
    window.Load();
    window.RestoreState();
    EXPECT_EQ(window.integers.count(u"Blob"), 0u);  // neither an integer nor a string: skipped
    EXPECT_EQ(window.IntegerOr(u"Latch", 0), 1);
    window.size = 4;
    window.folder = u"/home/ana/Bänke";
    RegistrySetDword(RegistryRoot::CurrentUser, key, u"Show", 0);  // the frame changes its value meanwhile
    window.SaveState();
    window.Save();
  }
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Show", 9), 0u);  // erased, not rewritten
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Latch", 9), 1u);   // read, kept
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(RegistryQueryValue(RegistryRoot::CurrentUser, key, u"Blob", &type, &data), 0);
  EXPECT_EQ(type, kRegBinary);
  Remembered again(u"Floating Keyboard");
  again.Load();
  again.RestoreState();
  EXPECT_EQ(again.size, 4);
  EXPECT_EQ(again.folder, u"/home/ana/Bänke");
  // Without a key name nothing is read or written.
  Remembered none(u"");
  none.integers[u"Size"] = 2;
  none.Save();
  none.Load();
  EXPECT_EQ(none.integers.size(), 1u);
}

}  // namespace
