// The instrument edited as a user edits it in calder-nova under a window manager, through XTest:
// copy and paste of a preset with the paste dialog, undo, redo and save in place (the bank on disk
// then holds the paste), and the save question when the window is closed over an unsaved delete:
// Esc and Cancel keep the program running with its edits, Enter saves them and ends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "tools/calder-bank/DemoBank.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::u16string> PresetNames(const std::string& path) {
  CTesselData* bank = nullptr;
  std::vector<std::u16string> names;
  if (TsLoadBankFile(path, kTesselLoadMemory, &bank) != 0 || !bank) return names;
  for (int i = 0; i < bank->presets->Count(); ++i)
    if (bank->presets->At(i)) names.push_back(bank->presets->At(i)->GetName());
  delete bank;
  return names;
}

TEST(NovaInstrumentEdits, PasteUndoRedoSaveAndTheCloseQuestion) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v openbox xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "openbox or xdotool missing";
  char pattern[] = "/tmp/calder-nova-edit-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("CALDER_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  const std::string bank = folder + "/Demo.kvb";
  {
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*demo, bank, kTesselFormatNative), 0);
  }
  const std::vector<std::u16string> before = PresetNames(bank);
  ASSERT_EQ(before.size(), 6u);
  const std::string script = (fs::path(CALDER_NOVA_SESSION).parent_path() / "instrument_edit_session.sh").string();
  // The session's own waits are bounded; the whole run is too, so a window that never answers
  // fails the test rather than holding it.
  const std::string command = "timeout -k 10 300 xvfb-run -a -s '-screen 0 1280x1024x24' sh " + Quote(script) + " " +
                              Quote(CALDER_NOVA) + " " + Quote(bank) + " " + Quote(folder);
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(folder + "/steps.txt") << ReadText(folder + "/nova.log");
  EXPECT_EQ(ReadText(folder + "/steps.txt"),
            "pasted\nsaved\nrunning after escape\nrunning after cancel\nsaved and ended after enter\n")
      << ReadText(folder + "/nova.log");
  // Saved after the paste (undone and redone): the copy of the third preset at its place, the
  // others moved up; then, at the end, without the second preset, deleted.
  std::vector<std::u16string> expected = before;
  expected.insert(expected.begin() + 2, before[2]);
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(PresetNames(bank), expected);
  EXPECT_TRUE(fs::exists(folder + "/paste.png"));
  EXPECT_TRUE(fs::exists(folder + "/question.png"));
  if (const char* keep = std::getenv("CALDER_NOVA_SHOTS"))
    for (const char* shot : {"paste.png", "question.png"})
      fs::copy_file(folder + "/" + shot, std::string(keep) + "/" + shot, fs::copy_options::overwrite_existing);
  unsetenv("CALDER_REGISTRY_DIR");
  unsetenv("XDG_DATA_HOME");
  fs::remove_all(folder);
}

}  // namespace
