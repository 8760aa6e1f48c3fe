// calder-library indexes a folder of demo banks and finds a preset by name; says what is wrong
// with a database it cannot use; keeps file names byte for byte; and two runs at once list each
// bank once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs a command line; its standard output and exit code.
std::pair<std::string, int> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(LibraryTool, IndexesAFolderOfDemoBanksAndFindsAPresetByName) {
  char pattern[] = "/tmp/calder-library-tool-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  const std::string banks = folder + "/Banks";
  std::filesystem::create_directories(banks + "/More");
  const std::string bank = CALDER_BANK_TOOL;
  ASSERT_EQ(Shell(bank + " demo " + banks + "/Demo.kvb").second, 0);
  ASSERT_EQ(Shell(bank + " demo " + banks + "/More/Second.kvb").second, 0);

  const std::string tool = CALDER_LIBRARY_TOOL;
  const auto [indexed, indexCode] = Shell(tool + " index " + banks);
  EXPECT_EQ(indexCode, 0);
  EXPECT_EQ(indexed, "indexed " + banks + "\n");

  const auto [found, queryCode] = Shell(tool + " query --type preset --name 'pluck e'");
  EXPECT_EQ(queryCode, 0);
  EXPECT_NE(found.find("preset\tPluck Echo\t"), std::string::npos) << found;
  EXPECT_NE(found.find(banks + "/Demo.kvb\t3\t0\n"), std::string::npos) << found;
  EXPECT_NE(found.find(banks + "/More/Second.kvb\t3\t0\n"), std::string::npos) << found;

  const auto [limited, limitCode] = Shell(tool + " query --limit 1");
  EXPECT_EQ(limitCode, 0);
  EXPECT_EQ(std::count(limited.begin(), limited.end(), '\n'), 1);

  EXPECT_EQ(Shell(tool + " roots").first, banks + "\n");
  EXPECT_EQ(Shell(tool + " query --type bank").first.find("bank\tSecond\t\t" + banks + "/More/Second.kvb\t0\t0\n") !=
                std::string::npos,
            true);
  EXPECT_EQ(Shell(tool + " index " + folder + "/missing 2>/dev/null").second, 1);
  EXPECT_EQ(Shell(tool + " query --type nothing 2>/dev/null").second, 2);
  EXPECT_EQ(Shell(tool + " clear").second, 0);
  EXPECT_EQ(Shell(tool + " roots").first, "");

  std::filesystem::remove_all(folder);
  unsetenv("XDG_DATA_HOME");
}

// A scratch folder with a demo bank, the tools, and a database path.
class LibraryToolErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-library-errors-XXXXXX";
    folder_ = mkdtemp(pattern);
    ::chmod(folder_.c_str(), 0755);  // another user (below) may look in
    banks_ = folder_ + "/Banks";
    std::filesystem::create_directories(banks_);
    ASSERT_EQ(Shell(std::string(CALDER_BANK_TOOL) + " demo " + banks_ + "/Demo.kvb > /dev/null").second, 0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The tool on the database `db` (in the scratch folder); its output and error output, and status.
  std::pair<std::string, int> Tool(const std::string& db, const std::string& command, const std::string& as = "") {
    return Shell(as + std::string(CALDER_LIBRARY_TOOL) + " --db '" + folder_ + "/" + db + "' " + command + " 2>&1");
  }
  std::string folder_;
  std::string banks_;
};

TEST_F(LibraryToolErrors, EveryCommandNamesWhatIsWrongWithTheDatabaseAndFails) {
  const std::string good = "good.db";
  ASSERT_EQ(Tool(good, "index " + banks_).second, 0);
  std::ofstream(folder_ + "/damaged.db", std::ios::binary) << std::string(5000, '\x5a');
  std::ofstream(folder_ + "/empty.db", std::ios::binary);
  ASSERT_EQ(Shell("sqlite3 '" + folder_ + "/foreign.db' 'CREATE TABLE Other (x)'").second, 0);
  std::filesystem::copy_file(folder_ + "/" + good, folder_ + "/readonly.db");
  std::filesystem::copy_file(folder_ + "/" + good, folder_ + "/unreadable.db");
  // Damaged where the roots table is not: its second and third pages overwritten.
  std::filesystem::copy_file(folder_ + "/" + good, folder_ + "/inside.db");
  {
    std::fstream inside(folder_ + "/inside.db", std::ios::binary | std::ios::in | std::ios::out);
    inside.seekp(4096);
    for (int i = 4096; i < 3 * 4096; ++i) inside.put(static_cast<char>((i * 131 + 7) & 255));
  }
  ::chmod((folder_ + "/readonly.db").c_str(), 0444);
  ::chmod((folder_ + "/unreadable.db").c_str(), 0);
  // Permissions bind every user but the superuser: the tool runs as another one then.
  const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";

  struct Case {
    std::string db, said;  // said: empty when every command succeeds
  };
  const std::vector<Case> cases = {
      {"damaged.db", "damaged.db: is not a database"},
      {"inside.db", "inside.db: is damaged (the database disk image is malformed)"},
      {"foreign.db", "foreign.db: holds no library index (it has no index tables)"},
      {"readonly.db", "readonly.db: is read-only"},
      {"unreadable.db", "unreadable.db: cannot be read: permission denied"},
      {"empty.db", ""},  // a zero-length file gets the index's tables
  };
  for (const Case& c : cases) {
    for (const std::string& command : std::vector<std::string>{"query", "roots", "categories", "clear", "index " + banks_}) {
      const auto [out, code] = Tool(c.db, command, c.db == "readonly.db" || c.db == "unreadable.db" ? user : "");
      if (c.said.empty()) {
        EXPECT_EQ(code, 0) << c.db << " " << command << ": " << out;
      } else {
        EXPECT_EQ(code, 1) << c.db << " " << command << ": " << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.db << " " << command << ": " << out;
      }
    }
  }
  EXPECT_EQ(Tool("empty.db", "roots").first, banks_ + "\n");
}

// The database path goes into the connection string: no character of it can end the value or set
// a driver option.
TEST_F(LibraryToolErrors, DatabaseNamesWithSemicolonsNameTheirOwnFile) {
  for (const char* db : {"a;b.db", "x;NoCreat=0.db"}) {
    const auto [out, code] = Tool(db, "index " + banks_);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + db)) << db;
    EXPECT_EQ(Tool(db, "roots").first, banks_ + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/a"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/x"));
}

// A folder named in another encoding and a file name holding a tab: the query's path names the
// file byte for byte once its escapes are undone, and every row stays on one line.
TEST_F(LibraryToolErrors, FileNamesAreKeptByteForByteAndEscapedOnOneLine) {
  const std::string odd = banks_ + "/Caf\xE9/Tab\there.kvb";
  std::filesystem::create_directories(banks_ + "/Caf\xE9");
  ASSERT_EQ(Shell(std::string(CALDER_BANK_TOOL) + " demo '" + odd + "' > /dev/null").second, 0);
  ASSERT_EQ(Tool("odd.db", "index " + banks_).second, 0);
  const auto [out, code] = Tool("odd.db", "query --type bank");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("bank\tTab\\there\t\t" + banks_ + "/Caf\xE9/Tab\\there.kvb\t0\t0\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  const auto [presets, presetCode] = Tool("odd.db", "query --type preset --name 'Pluck Echo'");
  EXPECT_NE(presets.find(banks_ + "/Caf\xE9/Tab\\there.kvb\t3\t0\n"), std::string::npos) << presets;
}

// On read-only media (a read-only bind mount of the database's folder, made in a mount namespace
// of the command's own, so nothing is left mounted) the index in its write-ahead-log mode still
// answers every read, and every write says the file system is read-only.
TEST_F(LibraryToolErrors, OnAReadOnlyFileSystemReadsWorkAndWritesSaySo) {
  const std::string media = folder_ + "/Media";
  std::filesystem::create_directories(media);
  ASSERT_EQ(Tool("Media/L.db", "index " + banks_).second, 0);
  const std::string rows = Tool("Media/L.db", "query").first;
  ASSERT_NE(rows.find("preset	Pluck Echo	"), std::string::npos) << rows;
  const auto readOnly = [&](const std::string& command) {
    return Shell("unshare -m sh -c \"mount --bind -o ro '" + media + "' '" + media + "' && " + command + "\" 2>&1");
  };
  if (readOnly("! touch '" + media + "/probe' 2>/dev/null").second != 0)
    GTEST_SKIP() << "no read-only bind mount here (mount namespaces need the superuser)";

  const std::string tool = std::string(CALDER_LIBRARY_TOOL) + " --db '" + media + "/";
  EXPECT_EQ(readOnly(tool + "L.db' query"), std::make_pair(rows, 0));
  EXPECT_EQ(readOnly(tool + "L.db' roots"), std::make_pair(banks_ + "\n", 0));
  EXPECT_EQ(readOnly(tool + "L.db' categories").second, 0);
  for (const std::string& command : std::vector<std::string>{"clear", "index '" + banks_ + "'"}) {
    const auto [out, code] = readOnly(tool + "L.db' " + command);
    EXPECT_EQ(code, 1) << command << ": " << out;
    EXPECT_NE(out.find(media + "/L.db: is on a read-only file system"), std::string::npos) << command << ": " << out;
  }
  const auto [made, madeCode] = readOnly(tool + "New.db' query");
  EXPECT_EQ(madeCode, 1) << made;
  EXPECT_NE(made.find(media + "/New.db: cannot be made: read-only file system"), std::string::npos) << made;
  EXPECT_EQ(Tool("Media/L.db", "query").first, rows);  // nothing was changed
}

// SQLite tells a write that finds the disk full while its log or shared memory grows as an
// input/output error: the index names the full disk (a small file system of the command's own).
TEST_F(LibraryToolErrors, OnAFullDiskIndexingSaysDiskFull) {
  const std::string media = folder_ + "/Small";
  std::filesystem::create_directories(media);
  const auto onSmallDisk = [&](const std::string& command) {
    return Shell("unshare -m sh -c \"mount -t tmpfs -o size=16k tmpfs '" + media + "' && " + command + "\" 2>&1");
  };
  if (onSmallDisk("true").second != 0) GTEST_SKIP() << "no file system of our own here (needs the superuser)";
  const auto [out, code] =
      onSmallDisk(std::string(CALDER_LIBRARY_TOOL) + " --db '" + media + "/L.db' index '" + banks_ + "'");
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find(media + "/L.db: cannot be written: disk full"), std::string::npos) << out;
}

// Two index runs of one folder at once leave the rows one run leaves.
TEST_F(LibraryToolErrors, TwoIndexRunsAtOnceListEachBankOnce) {
  for (int i = 0; i < 40; ++i) {
    const std::string sub = banks_ + "/Set" + std::to_string(i);
    std::filesystem::create_directories(sub + "/SamplePool");
    std::filesystem::copy_file(banks_ + "/Demo.kvb", sub + "/Demo.kvb");
    for (const auto& e : std::filesystem::directory_iterator(banks_ + "/SamplePool"))
      std::filesystem::copy_file(e.path(), sub + "/SamplePool/" + e.path().filename().string());
  }
  ASSERT_EQ(Tool("one.db", "index " + banks_).second, 0);
  const std::string one = Tool("one.db", "query").first;
  const std::string tool = std::string(CALDER_LIBRARY_TOOL) + " --db '" + folder_ + "/two.db' index " + banks_;
  ASSERT_EQ(Shell("(" + tool + " & " + tool + " & " + tool + " & wait) > /dev/null").second, 0);
  const std::string two = Tool("two.db", "query").first;
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), std::count(one.begin(), one.end(), '\n'));
  EXPECT_EQ(two, one);
}

}  // namespace
