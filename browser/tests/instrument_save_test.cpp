// Saving, exporting and listing through the instrument bridge: which file and format a save
// chooses, what it does to the document, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/tests/BridgeFixture.h"
#include "hub/TesselSettings.h"
#include "model/TesselPCFile.h"
#include "platform/window/AfxOle.h"

namespace calder::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The preset names of a bank file read back (the legacy formats through the same reader).
std::set<std::u16string> PresetNamesOf(const std::string& path) {
  CTesselData* bank = nullptr;
  std::set<std::u16string> names;
  if (TsLoadBankFile(path, kTesselLoadMemory, &bank) != 0 || !bank) return names;
  for (int i = 0; i < bank->presets->Count(); ++i)
    if (bank->presets->At(i)) names.insert(bank->presets->At(i)->GetName());
  delete bank;
  return names;
}

class InstrumentSaveTest : public BridgeFixture {
 protected:
  std::set<std::u16string> MemoryPresetNames() {
    std::set<std::u16string> names;
    for (int i = 0; i < Bank().presets->Count(); ++i)
      if (Bank().presets->At(i)) names.insert(Bank().presets->At(i)->GetName());
    return names;
  }
  std::u16string BankDirectorySetting() { return document_->Settings().GetString(kSettingBankDirectory); }
};

TEST_F(InstrumentSaveTest, SaveWritesANativeBankInPlaceElseAsks) {
  TesselNexus& hub = OpenFrame();
  ScriptedServices services;
  ScriptedMessages box;
  // A native bank in its folder: written where it is, no dialog.
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 0), true));
  EXPECT_TRUE(Bridge().Save(false));
  EXPECT_TRUE(services.requests.empty());
  EXPECT_FALSE(hub.IsModified());
  EXPECT_EQ(PresetNamesOf(demoPath_), MemoryPresetNames());
  // Forced, from an older-format bank, and never saved: the dialog, proposing a native name.
  const std::string legacy = folder_ + "/Old.k8b";
  ASSERT_EQ(TsSaveBankFile(*std::unique_ptr<CTesselData>(MakeDemoBank()), legacy, kTesselFormatLegacy), 0);
  struct Row {
    const char* what;
    std::function<void()> prepare;
    bool force;
    std::u16string proposed;
  };
  const Row rows[] = {
      {"forced", [] {}, true, Wide(demoPath_)},
      {"older format", [&] { ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(legacy)), true)); },
       false, Wide(folder_ + "/Old.kvb")},
      {"never saved", [&] { ASSERT_TRUE(hub.NewBank()); }, false, u"Untitled.kvb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.prepare();
    services.requests.clear();
    EXPECT_FALSE(Bridge().Save(row.force)) << "cancelled";
    ASSERT_EQ(services.requests.size(), 1u);
    EXPECT_TRUE(services.requests[0].bankDialog);
    EXPECT_EQ(services.requests[0].initialFile, row.proposed);
    EXPECT_EQ(services.requests[0].defaultExtension, u"kvb");
    EXPECT_EQ(services.requests[0].title, u"Save As");
  }
}

TEST_F(InstrumentSaveTest, TheChosenExtensionPicksTheFormat) {
  TesselNexus& hub = OpenFrame();
  struct Row {
    const char* file;
    bool native;  // the document takes the saved name
  };
  const Row rows[] = {{"Export.K8B", false}, {"Floppy.b8k", false}, {"Copy.kvb", true}, {"NoExtension", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 0), true));
    const std::u16string before = hub.GetName();
    ScriptedServices services;
    ScriptedMessages box;
    recentFiles.clear();
    hints.codes.clear();
    const std::string chosen = folder_ + "/out/" + row.file;
    fs::create_directories(folder_ + "/out");
    services.files = {Wide(chosen)};
    ASSERT_TRUE(Bridge().SaveBankAs(hub.GetName(), row.native ? 2 : 4));
    EXPECT_TRUE(box.texts.empty());
    EXPECT_EQ(BankDirectorySetting(), Wide(folder_ + "/out"));
    if (row.native) {
      // A new native bank goes into a folder of its own; the document and the hub take its name.
      EXPECT_NE(hub.GetName(), before);
      EXPECT_EQ(document_->GetPathName(), hub.GetName());
      EXPECT_EQ(recentFiles, std::vector<std::u16string>{hub.GetName()});
      EXPECT_EQ(hints.Count(4), 1);
      EXPECT_FALSE(hub.IsModified());
      EXPECT_EQ(PresetNamesOf(platform::WideToUtf8(hub.GetName())), MemoryPresetNames());
    } else {
      // An export leaves the instrument as it was: its name, its modified flag.
      EXPECT_EQ(hub.GetName(), before);
      EXPECT_TRUE(hub.IsModified());
      EXPECT_TRUE(recentFiles.empty());
      EXPECT_EQ(ReadAll(chosen).substr(8, 4), "K8B0");
      EXPECT_EQ(PresetNamesOf(chosen), MemoryPresetNames()) << "read back through the older format's reader";
      EXPECT_EQ(services.requests[0].title, u"Export");
      EXPECT_EQ(services.requests[0].filter, u"ULV Bank Files|*.k8b|ULV Floppy Bank Files|*.b8k||");
    }
  }
}

TEST_F(InstrumentSaveTest, ABankThatCannotBeWrittenStaysAsItWas) {
  TesselNexus& hub = OpenFrame();
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 0), true));
  const std::string before = ReadAll(demoPath_);
  ScriptedMessages box;
  {
    // A full disk while the bank is written over itself.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(Bridge().Save(false));
  }
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_NE(box.texts[0].find(u"The file could not be saved."), std::u16string::npos);
  EXPECT_NE(box.texts[0].find(Wide(demoPath_)), std::u16string::npos);
  EXPECT_TRUE(hub.IsModified());
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  EXPECT_EQ(ReadAll(demoPath_), before) << "the bank on disk is untouched";
  std::unique_ptr<CTesselData> reread;
  {
    CTesselData* bank = nullptr;
    ASSERT_EQ(TsLoadBankFile(demoPath_, kTesselLoadMemory, &bank), 0);
    reread.reset(bank);
  }
  EXPECT_EQ(reread->presets->CountUsed(), demoPresets_);
  // The instrument still saves once the disk has room.
  EXPECT_TRUE(Bridge().Save(false));
  EXPECT_FALSE(hub.IsModified());
}

TEST_F(InstrumentSaveTest, ExportOfTheChannelsPresetsAndOfOnePreset) {
  TesselNexus& hub = OpenFrame();
  // The demo multisetup plays presets 0..3 on channels 0..3; channel 5 plays preset 2 as well.
  hub.SelectPartPreset(false, 5, 2);
  EXPECT_EQ(Bridge().ChannelPresetNumbers(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(Update(CTesselInstrumentUiBridge::kExportMultisetup).enabled);
  {
    ScriptedServices services;
    ScriptedMessages box;
    fs::create_directories(folder_ + "/exports");
    services.files = {Wide(folder_ + "/exports/Channels.kvb")};
    Run(CTesselInstrumentUiBridge::kExportMultisetup);
    EXPECT_TRUE(box.texts.empty());
    ASSERT_EQ(services.requests.size(), 1u);
    EXPECT_FALSE(services.requests[0].bankDialog);
    const std::string written = folder_ + "/exports/Channels.kvb/Channels.kvb";
    EXPECT_EQ(PresetNamesOf(written),
              (std::set<std::u16string>{u"Sine Pad", u"Saw Lead", u"Pluck", u"Pluck Echo"}));
    EXPECT_EQ(hub.GetName(), Wide(demoPath_)) << "the instrument keeps its name";
    EXPECT_EQ(BankDirectorySetting(), Wide(folder_ + "/exports"));
  }
  {
    // One preset, named with a character no file name holds.
    ScriptedServices services;
    ScriptedMessages box;
    ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 2, u"a/b", u"Pluck"), true));
    TesselNode* preset = Instrument().FindMemoryObject(kTagPreset, 2);
    services.files = {Wide(folder_ + "/exports/One.kvb")};
    Run(CMemoryPresetUiBridge::kExport, frame_->map.Find(preset));
    ASSERT_EQ(services.requests.size(), 1u);
    EXPECT_EQ(services.requests[0].initialFile, u"a-b.kvb");
    EXPECT_EQ(PresetNamesOf(folder_ + "/exports/One.kvb/One.kvb"), std::set<std::u16string>{u"a/b"});
  }
  {
    // Two presets of one name dragged out to another program: two bank files (never folders named
    // like banks) and the pool folder their samples are in, nothing asked.
    ScriptedServices services;
    ScriptedMessages box;
    ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 3, u"a/b", u"Pluck Echo"), true));
    CTesselUiBridgeDataSource source;
    source.bridges = {frame_->map.Find(Instrument().FindMemoryObject(kTagPreset, 2)),
                      frame_->map.Find(Instrument().FindMemoryObject(kTagPreset, 3))};
    HANDLE list = nullptr;
    ASSERT_TRUE(source.RenderUriList(&list));
    const std::string text(static_cast<const char*>(GlobalLock(list)), GlobalSize(list));
    GlobalUnlock(list);
    GlobalFree(list);
    const std::vector<std::u16string> paths = ParseUriList(text);
    const fs::path exported(platform::WideToUtf8(source.ExportFolder()));
    ASSERT_EQ(paths.size(), 3u) << text;
    EXPECT_EQ(fs::path(platform::WideToUtf8(paths[0])), exported / "a-b.kvb");
    EXPECT_EQ(fs::path(platform::WideToUtf8(paths[2])), exported / "SamplePool");
    EXPECT_TRUE(fs::is_directory(exported / "SamplePool"));
    for (const std::u16string& path : {paths[0], paths[1]}) {
      const std::string file = platform::WideToUtf8(path);
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      EXPECT_FALSE(CTesselPCFile::PoolFilesOf(file).empty()) << file;
      EXPECT_EQ(PresetNamesOf(file), std::set<std::u16string>{u"a/b"}) << file;
    }
    EXPECT_TRUE(services.requests.empty());
    EXPECT_TRUE(box.texts.empty());
    fs::remove_all(platform::WideToUtf8(source.ExportFolder()));
  }
  {
    // A failed export says so.
    ScriptedServices services;
    ScriptedMessages box;
    services.files = {Wide(folder_ + "/exports/Big.kvb")};
    {
      FileSizeLimit limit(512);
      Run(CTesselInstrumentUiBridge::kExportMultisetup);
    }
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_NE(box.texts[0].find(u"The file could not be saved."), std::u16string::npos);
  }
  // With no channel playing a preset the export is disabled.
  ASSERT_TRUE(hub.NewBank());
  EXPECT_FALSE(Update(CTesselInstrumentUiBridge::kExportMultisetup).enabled);
}

TEST_F(InstrumentSaveTest, TextListingCommand) {
  OpenFrame();
  ScriptedServices services;
  ScriptedMessages box;
  const std::u16string directory = BankDirectorySetting();
  services.files = {Wide(folder_ + "/Demo listing.txt")};
  Run(CTesselInstrumentUiBridge::kSaveTextListing);
  ASSERT_EQ(services.requests.size(), 1u);
  EXPECT_EQ(services.requests[0].initialFile, Wide(folder_ + "/Demo.txt"));
  EXPECT_EQ(services.requests[0].title, u"Save Listing As");
  EXPECT_EQ(services.requests[0].filter, u"Text Files|*.txt||");
  const std::string listing = ReadAll(folder_ + "/Demo listing.txt");
  EXPECT_EQ(listing.rfind("Preset and Sample Listing for Demo.kvb\r\n", 0), 0u);
  EXPECT_NE(listing.find("002     \t000:002     \tPluck"), std::string::npos);
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(BankDirectorySetting(), directory) << "no setting is written";
  // A listing that cannot be written is reported.
  services.files = {Wide(folder_ + "/no such folder/x.txt")};
  Run(CTesselInstrumentUiBridge::kSaveTextListing);
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_NE(box.texts[0].find(u"The file could not be saved."), std::u16string::npos);
}

}  // namespace
}  // namespace calder::testing
