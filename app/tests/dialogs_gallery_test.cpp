// Pictures of the dialogs as the headless back end draws them, written when CALDER_DIALOG_SHOTS
// names a folder (the README's gallery is made from them); without it the dialogs are only opened
// and closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DialogTestSupport.h"
#include "app/dialogs/LibraryDialogs.h"
#include "app/dialogs/OtherDialogs.h"
#include "app/dialogs/TemplateDialogs.h"
#include "app/dialogs/TesselPasteDialog.h"
#include "hub/K8Command.h"
#include "hub/TesselTemplateStore.h"
#include "model/TesselClipboard.h"
#include "model/TesselDataManager.h"
#include "model/TesselPlatform.h"
#include "platform/window/WindowBackend.h"

using namespace dialogtest;

namespace {

// Forces the paint and drains the queue before saving, so the picture shows the finished dialog.
// Both steps also run without a folder, so drawing is exercised either way.
void Shoot(HWND h, const char* name) {
  const char* folder = std::getenv("CALDER_DIALOG_SHOTS");
  UpdateWindow(h);
  Pump();
  // An empty variable counts the same as one that is not set.
  if (folder && *folder) {
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(SaveScreenPng(std::string(folder) + "/" + name + ".png"));
  }
}

class Gallery : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The platform is a process-wide object, so it is made once and then left in place for the
    // tests that follow.
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
};

// RunModal calls each function with the open dialog's window. Every one ends by pressing Cancel,
// which closes the dialog and lets the test go on to the next.
TEST_F(Gallery, EveryDialogOpensAndDraws) {
  // Paste, with three presets on the clipboard.
  if (!gTesselClipboard) gTesselClipboard = new CTesselClipboard;
  // The clipboard is shared by the whole process, so it is emptied before use and again after the
  // picture. Neither earlier nor later tests mix their contents with these three.
  gTesselClipboard->Clear();
  CTesselPreset copy;
  for (int slot : {4, 5, 9}) gTesselClipboard->AddPreset(&copy, slot);
  CTesselDataManager data(0, false, nullptr, 22050, 0);
  data.Clear();
  CTesselPasteDialog paste(nullptr, &data, kTagPreset, {2, 3}, -1, 0xFFFF);
  RunModal(paste, [](HWND h) {
    Shoot(h, "paste");
    Press(h, IDCANCEL);
  });
  gTesselClipboard->Clear();

  // Templates are files in this folder, so it has to exist and hold the four names before either
  // template dialog opens.
  std::filesystem::create_directories(TemplateModuleFolder(u"Effects"));
  for (const char* n : {"Bright Hall", "Dark Plate", "Slapback", "Wide Chorus"})
    std::ofstream(TemplateModuleFolder(u"Effects") + n + ".xml") << "<template/>";
  CSaveTemplateDialog save(nullptr, u"Effects");
  RunModal(save, [](HWND h) {
    SetDlgItemTextW(h, CSaveTemplateDialog::kIdNames, u"Warm Room");
    Shoot(h, "save-template");
    Press(h, IDCANCEL);
  });
  CTemplateManagementDialog organise(nullptr, u"Effects", false);
  RunModal(organise, [](HWND h) {
    // Rows count from 0, so this marks the second template.
    SelectRows(GetDlgItem(h, CTemplateManagementDialog::kIdList), {1});
    Shoot(h, "organize-templates");
    Press(h, IDCANCEL);
  });

  CCategoryFilterDialog filter(nullptr, {u"Bass", u"Brass", u"Drums", u"Pads", u"Strings"});
  filter.filter = u"Pads";
  RunModal(filter, [](HWND h) {
    Shoot(h, "category-filter");
    Press(h, IDCANCEL);
  });
  CEditCategoriesDialog category(nullptr, {u"Bass", u"Brass", u"Drums", u"Pads", u"Strings"});
  category.category = u"Pads";
  RunModal(category, [](HWND h) {
    Shoot(h, "category");
    Press(h, IDCANCEL);
  });
  // The slot numbers have gaps, so a row and its number differ: row 1, selected below, is the
  // entry numbered 4.
  CSaveMultisetupDialog store(nullptr, {{0, u"Init"}, {4, u"Live"}, {17, u"Strings Split"}});
  RunModal(store, [](HWND h) {
    SelectRows(GetDlgItem(h, CSaveMultisetupDialog::kIdList), {1});
    Shoot(h, "store-multisetup");
    Press(h, IDCANCEL);
  });

  // A fixed list of places keeps the picture the same on every machine. The dialog gets a pointer
  // to it, so the list has to outlive the dialog.
  const std::vector<std::u16string> places = {u"/home/ana", u"/data", u"/media/ana/Samples"};
  CLibraryUpdateDialog update(nullptr, nullptr, &places);
  RunModal(update, [](HWND h) {
    Shoot(h, "update-library");
    Press(h, IDCANCEL);
  });
}

}  // namespace
