// calder-nova and other programs on one X server, the pointer moved through XTest: a preset dragged
// from the presets list to another program arrives there as a bank file (with its sample pool) that
// calder-bank reads, and bank files other programs drop on a folder's tree item and on its list are
// copied into that folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "tools/calder-bank/DemoBank.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#if defined(CALDER_XDND_SEND) && defined(CALDER_XDND_RECEIVE) && defined(CALDER_BANK_TOOL)

TEST(NovaDrag, PresetsGoOutAsBankFilesAndFilesDroppedInAreCopied) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  char pattern[] = "/tmp/calder-nova-drag-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string home = folder + "/home";
  const std::string banks = home + "/Zone Banks";
  fs::create_directories(banks);
  fs::create_directories(folder + "/runtime");
  fs::permissions(folder + "/runtime", fs::perms::owner_all);
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  std::unique_ptr<CTesselData> demo(MakeDemoBank());
  const std::string bank = folder + "/Demo.kvb";
  ASSERT_EQ(TsSaveBankFile(*demo, bank, kTesselFormatNative), 0);
  // Older banks hold their samples: one file is the whole bank another program hands over.
  fs::create_directories(folder + "/other");
  const std::string treeFile = folder + "/other/On The Tree.k8b";
  const std::string listFile = folder + "/other/On The List.k8b";
  ASSERT_EQ(TsSaveBankFile(*demo, treeFile, kTesselFormatLegacy), 0);
  ASSERT_EQ(TsSaveBankFile(*demo, listFile, kTesselFormatLegacy), 0);

  const std::string command = "env HOME=" + Quote(home) + " CALDER_REGISTRY_DIR=" + Quote(folder + "/registry") +
                              " XDG_DATA_HOME=" + Quote(folder + "/data") + " XDG_RUNTIME_DIR=" +
                              Quote(folder + "/runtime") + " xvfb-run -a -s '-screen 0 1280x1024x24' sh " +
                              Quote(CALDER_NOVA_DRAG_SESSION) + " " + Quote(CALDER_NOVA) + " " +
                              Quote(CALDER_XDND_SEND) + " " + Quote(CALDER_XDND_RECEIVE) + " " + Quote(bank) + " " +
                              Quote(treeFile) + " " + Quote(listFile) + " " + Quote(folder) + " > " +
                              Quote(folder + "/session.log") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(folder + "/session.log") << ReadText(folder + "/nova.log");
  const std::string logs = ReadText(folder + "/receiver.log") + ReadText(folder + "/nova.log");

  // Out: the preset is a bank file of its name, its samples in the pool folder beside it.
  EXPECT_EQ(ReadText(folder + "/drag.rc"), "0\n") << logs;
  const std::string arrived = folder + "/received/Pluck.kvb";
  ASSERT_TRUE(fs::is_regular_file(arrived)) << logs;
  EXPECT_FALSE(CTesselPCFile::PoolFilesOf(arrived).empty()) << "the samples came along";
  const std::string dump = folder + "/dump.txt";
  EXPECT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " dump " + Quote(arrived) + " > " + Quote(dump) + " 2>&1").c_str()),
            0)
      << ReadText(dump);
  EXPECT_NE(ReadText(dump).find("Pluck"), std::string::npos) << ReadText(dump);
  EXPECT_EQ(ReadText(dump).find("Sine Pad"), std::string::npos) << "only the dragged preset";

  // In: both drops were taken and copied whole into the folder.
  EXPECT_EQ(ReadText(folder + "/in-tree.rc"), "0\n") << ReadText(folder + "/send-tree.log") << logs;
  EXPECT_EQ(ReadText(folder + "/in-list.rc"), "0\n") << ReadText(folder + "/send-list.log") << logs;
  EXPECT_TRUE(fs::exists(banks + "/On The Tree.k8b") && ReadText(banks + "/On The Tree.k8b") == ReadText(treeFile));
  EXPECT_TRUE(fs::exists(banks + "/On The List.k8b") && ReadText(banks + "/On The List.k8b") == ReadText(listFile));
  EXPECT_TRUE(fs::exists(treeFile) && fs::exists(listFile)) << "a copy leaves the sources";
  if (const char* keep = std::getenv("CALDER_KEEP_SHOTS")) {
    fs::copy_file(folder + "/before.png", std::string(keep) + "/drag-before.png", fs::copy_options::overwrite_existing);
    fs::copy_file(folder + "/after.png", std::string(keep) + "/drag-after.png", fs::copy_options::overwrite_existing);
  }
  fs::remove_all(folder);
}

#endif

}  // namespace
