// The library index against a real SQLite database through unixODBC and the SQLite3 ODBC driver,
// in a scratch data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub/TesselLibIndex.h"
#include "hub/TesselOdbc.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"

namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;

namespace {

// A copy of one delivered row, so results outlive the batches they came in. The order goes by
// path, type, id and name; category and size take no part, so std::sort may leave rows that differ
// only in those two in either order.
struct Row {
  std::u16string name, category, path;
  int32_t type, id, size;
  bool operator<(const Row& o) const {
    return std::tie(path, type, id, name) < std::tie(o.path, o.type, o.id, o.name);
  }
};

// Each test works in a scratch folder of its own. The usual course is WriteBank to put files
// there, MakeIndex to open an index on dbPath_, RunUpdate to walk a root until the update thread
// ends, and Query to read back what it wrote. Tests that need exact control insert rows directly
// over a connection of their own instead.
class LibraryIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform is a global that may already exist. ownsPlatform_ remembers whether this
    // fixture made it, so that TearDown deletes only its own.
    if (!gTesselPlatform) {
      gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
      ownsPlatform_ = true;
    }
    char pattern[] = "/tmp/calder-libindex-XXXXXX";
    // mkdtemp writes the folder's real name over the X's, so the pattern has to be a writable
    // array and not a string literal.
    folder_ = mkdtemp(pattern);
    // This comes before the default path is asked for, so the database lies under the scratch
    // folder's "data" and not in the user's own data folder. The last test relies on that place
    // when it removes "data".
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    dbPath_ = DefaultLibraryIndexPath();
  }
  void TearDown() override {
    // The index goes first, while its folder and the platform are still there.
    index_.reset();
    fs::remove_all(folder_);
    unsetenv("XDG_DATA_HOME");
    if (ownsPlatform_) {
      delete gTesselPlatform;
      gTesselPlatform = nullptr;
    }
  }

  // A test can name a subclass here to override a step of the search or the update. The fixture
  // owns the result: a second call builds the new index and then destroys the earlier one, so
  // references from earlier calls end there.
  template <class Index = CTesselWinLibIndex>
  Index& MakeIndex() {
    auto* index = new Index(dbPath_);
    index_.reset(index);
    EXPECT_EQ(index->Init(), 0);
    return *index;
  }

  // A demo bank with presets renamed (an empty name leaves the slot empty) and one category.
  void WriteBank(const std::string& path, std::vector<std::u16string> presetNames,
                 const std::u16string& category = u"Pads") {
    fs::create_directories(fs::path(path).parent_path());
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    for (int i = 0; i < bank->presets->Count(); ++i) {
      // Slots beyond the end of the list are emptied as well, so {"Beta Lead"} leaves one preset
      // in slot 0. The remaining presets do not move up: {"Sine Pad", "", "Pluck"} keeps slots 0
      // and 2. DetachAt hands the preset over, hence the delete.
      if (i >= static_cast<int>(presetNames.size()) || presetNames[i].empty()) {
        delete bank->presets->DetachAt(i);
        continue;
      }
      CTesselPreset* preset = bank->presets->At(i);
      preset->SetName(static_cast<int>(presetNames[i].size()), presetNames[i].c_str());
      preset->SetCategory(static_cast<int>(category.size()), category.c_str());
    }
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    ASSERT_EQ(TsSaveBankFile(*bank, path, kTesselFormatNative), 0) << path;
  }

  // Waits for an update to end by itself and returns the state it ended in, read before StopUpdate
  // is called. A start that succeeds says nothing about the outcome: a locked database, for
  // instance, shows up only as kLibUpdateFailed in the returned state. StopUpdate has to succeed
  // on an update that has already ended.
  int32_t RunUpdate(VTesselLibIndex& index, const std::string& root) {
    EXPECT_EQ(index.StartUpdate(Utf8ToWide(root)), 0);
    int32_t state = kLibUpdateRunning;
    while (state == kLibUpdateRunning) {
      EXPECT_EQ(index.GetStatus(&state, nullptr), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(index.StopUpdate(), 0);
    return state;
  }

  // Every row a query delivers, sorted.
  std::vector<Row> Query(VTesselLibIndex& index, int32_t type, const std::u16string& category = u"",
                         const std::u16string& name = u"") {
    VTesselLibIndex::CQuery* query = nullptr;
    EXPECT_EQ(index.CreateQuery(type, category, name, &query), 0);
    std::vector<Row> rows;
    bool done = false;
    // An empty batch does not mean the end, since the search may still be running; only the done
    // flag ends the loop. The short sleep keeps the polling from spinning.
    while (!done) {
      LibraryIndexRows batch;
      EXPECT_EQ(index.GetResults(query, batch, &done), 0);
      for (const auto& r : batch)
        rows.push_back({r->Name, r->Category, r->Path, r->Type, r->ObjectId, r->ObjectSize});
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asking again after the end has to succeed and bring nothing, which shows that rows are
    // handed out once.
    LibraryIndexRows rest;
    EXPECT_EQ(index.GetResults(query, rest, &done), 0);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(index.DeleteQuery(query), 0);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string folder_;
  std::u16string dbPath_;
  // Owns the index that MakeIndex returns by reference. Resetting it closes the index, which the
  // last test does before it takes the data folder away.
  std::unique_ptr<CTesselWinLibIndex> index_;
  bool ownsPlatform_ = false;
};

// A set hides duplicates, so tests that care about repeated rows compare the row counts as well.
std::set<std::u16string> Names(const std::vector<Row>& rows) {
  std::set<std::u16string> names;
  for (const Row& r : rows) names.insert(r.name);
  return names;
}

TEST_F(LibraryIndexTest, CreationMakesFolderThenFileAndTablesOnFirstConnect) {
  const fs::path file(calder::platform::WideToUtf8(dbPath_));
  ASSERT_EQ(CreateLibraryIndex(dbPath_), 0);
  EXPECT_TRUE(fs::is_directory(file.parent_path()));
  EXPECT_FALSE(fs::exists(file)) << "no connection is made at creation";
  // The first call here that needs a connection, so it is the one that makes the file and the
  // tables. Deleting from empty tables affects no rows, which ODBC reports as "no data" and not as
  // plain success; ClearIndex has to turn that into 0.
  EXPECT_EQ(gTesselLibIndex->ClearIndex(), 0) << "no data counts as success";
  EXPECT_TRUE(fs::exists(file));

  // Properties holds the schema version.
  auto* index = static_cast<CTesselLibIndex*>(gTesselLibIndex);
  tessel_odbc::ConnectionScope connection(*index);
  ASSERT_EQ(connection.Open(), 0);
  tessel_odbc::StatementScope statement(connection.Handle());
  ASSERT_EQ(statement.Open(), 0);
  ASSERT_EQ(tessel_odbc::ExecuteStatement(u"SELECT Version FROM Properties", statement.Handle()), 0);
  int32_t version = 0;
  // Binding only records the address of version; the next fetch writes through it. The second
  // fetch then has to find no data, which proves that Properties holds a single row.
  ASSERT_EQ(tessel_odbc::BindColumn(statement.Handle(), 1, SQL_C_SLONG, &version, sizeof version), 0);
  EXPECT_EQ(tessel_odbc::FetchRow(statement.Handle()), 0);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(tessel_odbc::FetchRow(statement.Handle()), kLibIndexNoData);
  DeleteLibraryIndex();
  EXPECT_EQ(gTesselLibIndex, nullptr);
}

TEST_F(LibraryIndexTest, DriverLibraryIsFoundWhenTheDriverManagerDoesNotListIt) {
  const std::u16string library = FindSqliteOdbcDriver(nullptr);
  ASSERT_FALSE(library.empty());
  CTesselWinLibIndex& index = MakeIndex();
  SQLHDBC connection = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, index.Environment(), &connection), SQL_SUCCESS);
  // The connection string names the driver by its library path, so the driver manager needs no
  // entry for it in its list. The database is a separate file, and the index lends only its ODBC
  // environment.
  const std::u16string text = u"DRIVER=" + library + u";Database=" + Utf8ToWide(folder_ + "/direct.db");
  const SQLRETURN r = SQLDriverConnectW(connection, nullptr, tessel_odbc::W(text.c_str()), SQL_NTS, nullptr,
                                        0, nullptr, SQL_DRIVER_NOPROMPT);
  EXPECT_TRUE(SQL_SUCCEEDED(r));
  // A connection has to be closed before its handle is freed; ODBC refuses to free a handle that
  // is still connected.
  if (SQL_SUCCEEDED(r)) SQLDisconnect(connection);
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
}

TEST_F(LibraryIndexTest, DamagedDatabaseFailsEveryOperationAndIsLeftAsItWas) {
  const std::string file = calder::platform::WideToUtf8(dbPath_);
  fs::create_directories(fs::path(file).parent_path());
  // These bytes lack the header an SQLite file starts with. Init still succeeds, because it does
  // not touch the database; the refusal comes with the first operation that reads it.
  const std::string garbage(4096, 'x');
  std::ofstream(file, std::ios::binary) << garbage;
  CTesselWinLibIndex& index = MakeIndex();
  EXPECT_EQ(index.ClearIndex(), kLibIndexOdbcFailure);
  std::vector<std::u16string> roots;
  EXPECT_EQ(index.GetRoots(&roots), kLibIndexOdbcFailure);
  // A null output is reported as an invalid argument, although the damaged database would also
  // have failed the call.
  EXPECT_EQ(index.GetRoots(nullptr), kLibIndexInvalid);
  std::ifstream in(file, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, garbage);
}

// Another program's write transaction holds the database: the update waits a while, then fails
// and says why; the index's rows are as they were.
TEST_F(LibraryIndexTest, ALockedDatabaseFailsTheUpdateAndSaysSo) {
  const std::string root = folder_ + "/Banks";
  WriteBank(root + "/A.kvb", {u"Pad"});
  CTesselWinLibIndex& index = MakeIndex();
  ASSERT_EQ(RunUpdate(index, root), kLibUpdateIdle);
  EXPECT_EQ(index.GetFailureText(), u"");
  const std::vector<Row> before = Query(index, kLibTypeAny);
  {
    tessel_odbc::ConnectionScope holder(index);
    ASSERT_EQ(holder.Open(), 0);
    // With autocommit off, the DELETE below opens a transaction that stays open and keeps the
    // write lock while the update runs. With autocommit on, the lock would be gone as soon as the
    // statement ended.
    SQLSetConnectAttr(holder.Handle(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
    tessel_odbc::StatementScope statement(holder.Handle());
    ASSERT_EQ(statement.Open(), 0);
    ASSERT_EQ(tessel_odbc::ExecuteStatement(u"DELETE FROM Properties", statement.Handle()), 0);
    EXPECT_EQ(RunUpdate(index, root), kLibUpdateFailed);
    EXPECT_EQ(index.GetFailureText(), dbPath_ + u": is locked by another program");
    // Rolling back brings the deleted version row back and frees the lock, so that the searches
    // and the last update can succeed. It also has to come before the scope closes the connection,
    // since ODBC does not disconnect inside an open transaction.
    SQLEndTran(SQL_HANDLE_DBC, holder.Handle(), SQL_ROLLBACK);
  }
  const std::vector<Row> after = Query(index, kLibTypeAny);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(Names(after), Names(before));
  EXPECT_EQ(RunUpdate(index, root), kLibUpdateIdle);
}

TEST_F(LibraryIndexTest, UpdateWalksTheTreeAndWritesBankPresetAndSampleRows) {
  const std::string root = folder_ + "/Banks";
  WriteBank(root + "/Alpha.kvb", {u"Sine Pad", u"", u"Pluck"});  // slot 1 empty
  WriteBank(root + "/Sub/Beta.KVB", {u"Beta Lead"}, u"Leads");    // extension in capitals
  WriteBank(root + "/.Gamma.kvb", {u"Hidden File Preset"});        // hidden file: indexed
  WriteBank(root + "/.hidden/Delta.kvb", {u"Hidden Folder Preset"});  // hidden folder: skipped
  std::ofstream(root + "/Damaged.kvb") << "not a bank at all";
  std::ofstream(root + "/readme.txt") << "text";
  fs::create_directory_symlink(root, root + "/Loop");  // a link back up is not followed

  CTesselWinLibIndex& index = MakeIndex();
  EXPECT_EQ(RunUpdate(index, root), kLibUpdateIdle);

  const std::vector<Row> banks = Query(index, kLibTypeNativeBank);
  // Names are file names without their extension, and ".Gamma" keeps its leading dot. Damaged.kvb
  // still counts as a bank, while readme.txt and the bank in the hidden folder do not appear. Had
  // the link been followed, duplicates would vanish in this set, but the preset count below would
  // grow.
  EXPECT_EQ(Names(banks), (std::set<std::u16string>{u"Alpha", u"Beta", u".Gamma", u"Damaged"}));
  for (const Row& r : banks) EXPECT_EQ(r.category, u"");

  const std::vector<Row> presets = Query(index, kLibTypePreset);
  ASSERT_EQ(presets.size(), 4u);
  // Alpha's presets keep their slot numbers (slot 1 was empty).
  std::vector<std::pair<std::u16string, int32_t>> alpha;
  for (const Row& r : presets) {
    if (r.path == Utf8ToWide(root + "/Alpha.kvb")) alpha.push_back({r.name, r.id});
  }
  EXPECT_EQ(alpha, (std::vector<std::pair<std::u16string, int32_t>>{{u"Sine Pad", 0}, {u"Pluck", 2}}));
  EXPECT_EQ(Names(presets), (std::set<std::u16string>{u"Sine Pad", u"Pluck", u"Beta Lead", u"Hidden File Preset"}));

  const std::vector<Row> samples = Query(index, kLibTypeSample);
  ASSERT_FALSE(samples.empty());
  for (const Row& r : samples) {
    EXPECT_GT(r.size, 0) << "the size of the sample's audio data";
    // Sample numbers start at 1, whereas preset slots start at 0, as Alpha's first preset shows.
    EXPECT_GE(r.id, 1);
  }

  std::u16string status;
  int32_t state = -1;
  EXPECT_EQ(index.GetStatus(&state, &status), 0);
  EXPECT_FALSE(status.empty()) << "the last folder or file the update worked on";

  std::vector<std::u16string> categories;
  EXPECT_EQ(index.GetCategories(&categories), 0);
  // Each non-empty category once, sorted; the bank rows' empty category is not listed.
  ASSERT_FALSE(categories.empty());
  EXPECT_TRUE(std::is_sorted(categories.begin(), categories.end()));
  EXPECT_EQ(std::set<std::u16string>(categories.begin(), categories.end()).size(), categories.size());
  EXPECT_NE(std::find(categories.begin(), categories.end(), u"Leads"), categories.end());
  EXPECT_EQ(std::find(categories.begin(), categories.end(), u""), categories.end());

  // A second update of the same root succeeds and replaces its rows (no duplicates).
  EXPECT_EQ(RunUpdate(index, root + "/"), kLibUpdateIdle);
  EXPECT_EQ(Query(index, kLibTypeAny).size(), banks.size() + presets.size() + samples.size());
  std::vector<std::u16string> roots;
  EXPECT_EQ(index.GetRoots(&roots), 0);
  EXPECT_EQ(roots, std::vector<std::u16string>{Utf8ToWide(root)});

  // Clearing removes the recorded roots along with the rows.
  EXPECT_EQ(index.ClearIndex(), 0);
  EXPECT_TRUE(Query(index, kLibTypeAny).empty());
  EXPECT_EQ(index.GetRoots(&roots), 0);
  EXPECT_TRUE(roots.empty());
}

TEST_F(LibraryIndexTest, ADamagedBankGetsItsBankRowAndTheStatusSaysWhy) {
  const std::string good = folder_ + "/Good/Whole.kvb";
  WriteBank(good, {u"Lost Preset"});
  std::ifstream in(good, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    std::string file, content, reason;
  };
  const std::vector<Case> cases = {
      {"Junk.kvb", "not a bank at all", "not a bank"},
      {"Cut.kvb", bytes.substr(0, bytes.size() / 2), "damaged bank"},
  };
  CTesselWinLibIndex& index = MakeIndex();
  for (const Case& c : cases) {
    // Each case has a root of its own holding a single file, so the last status text belongs to
    // that file. The undamaged bank under Good is outside these roots and never adds rows.
    const std::string root = folder_ + "/" + c.file + ".d";
    fs::create_directories(root);
    std::ofstream(root + "/" + c.file, std::ios::binary) << c.content;
    EXPECT_EQ(RunUpdate(index, root), kLibUpdateIdle) << c.file;
    std::u16string status;
    EXPECT_EQ(index.GetStatus(nullptr, &status), 0);
    const std::u16string path = Utf8ToWide(root + "/" + c.file);
    // The status is the path, then a colon and a space, then the reason. The two extra characters
    // in the substring cover the colon and the space.
    EXPECT_EQ(status.substr(0, path.size() + 2), path + u": ") << c.file;
    EXPECT_NE(status.find(Utf8ToWide(c.reason)), std::u16string::npos) << calder::platform::WideToUtf8(status);
  }
  // A pipe under a bank's name is refused at once (the update neither waits for a writer nor
  // hangs its stop).
  const std::string pipeRoot = folder_ + "/Pipe.d";
  fs::create_directories(pipeRoot);
  ASSERT_EQ(mkfifo((pipeRoot + "/Pipe.kvb").c_str(), 0600), 0);
  EXPECT_EQ(RunUpdate(index, pipeRoot), kLibUpdateIdle);
  std::u16string status;
  EXPECT_EQ(index.GetStatus(nullptr, &status), 0);
  EXPECT_EQ(status, Utf8ToWide(pipeRoot + "/Pipe.kvb: the file cannot be opened"));
  // Junk, Cut and the pipe make three bank rows. No preset is listed, not even from Cut.kvb, whose
  // first half is a piece of a real bank.
  EXPECT_EQ(Query(index, kLibTypeNativeBank).size(), cases.size() + 1);
  EXPECT_TRUE(Query(index, kLibTypePreset).empty());
}

TEST_F(LibraryIndexTest, ABankLargerThanAReadBlockListsEveryPreset) {
  const std::string root = folder_ + "/Large";
  fs::create_directories(root);
  CTesselData bank;
  constexpr int kPresets = 60;
  for (int p = 0; p < kPresets; ++p) {
    auto* preset = new CTesselPreset;
    const std::u16string name = u"Preset " + Utf8ToWide(std::to_string(p));
    preset->SetName(static_cast<int>(name.size()), name.c_str());
    preset->SetCategory(4, u"Keys");
    bank.presets->SetAt(p, preset);
  }
  ASSERT_EQ(TsSaveBankFile(bank, root + "/Large.kvb", kTesselFormatNative), 0);
  // Guards the test's own premise: the file has to exceed 196608 bytes, or reading across block
  // borders would no longer be tested.
  ASSERT_GT(fs::file_size(root + "/Large.kvb"), 3u * 65536u) << "the bank spans several read blocks";
  CTesselWinLibIndex& index = MakeIndex();
  EXPECT_EQ(RunUpdate(index, root), kLibUpdateIdle);
  const std::vector<Row> presets = Query(index, kLibTypePreset, u"Keys");
  ASSERT_EQ(presets.size(), static_cast<size_t>(kPresets));
  std::set<int32_t> ids;
  for (const Row& r : presets) {
    // Ties each name to its slot: a row with id 37 has to be called "Preset 37". A preset listed
    // under a wrong slot fails here even when the total is right.
    EXPECT_EQ(r.name, u"Preset " + Utf8ToWide(std::to_string(r.id)));
    ids.insert(r.id);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kPresets));
}

TEST_F(LibraryIndexTest, UpdatingARootLeavesSiblingFoldersAlone) {
  // Pairs of folders where a plain "root%" pattern would take the second with the first.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Banks", "Banks2"}, {"My_Banks", "My-Banks"}, {"100%", "1000"}, {"Case", "case"}};
  CTesselWinLibIndex& index = MakeIndex();
  // In LIKE, "_" stands for one character and "%" for a run of them, and SQLite ignores the case
  // of ASCII letters. As bare patterns, "My_Banks" would match "My-Banks", "100%" would match
  // "1000", and "Case" would match "case".
  for (const auto& [first, second] : pairs) {
    WriteBank(folder_ + "/" + first + "/One.kvb", {u"One " + Utf8ToWide(first)});
    WriteBank(folder_ + "/" + second + "/Two.kvb", {u"Two " + Utf8ToWide(second)});
    // The second folder is indexed first, so its rows already exist when the update of the first
    // one clears old rows. In the other order, a pattern that reaches too far would go unnoticed.
    EXPECT_EQ(RunUpdate(index, folder_ + "/" + second), kLibUpdateIdle);
    EXPECT_EQ(RunUpdate(index, folder_ + "/" + first), kLibUpdateIdle);
    EXPECT_EQ(Query(index, kLibTypePreset, u"", u"Two " + Utf8ToWide(second)).size(), 1u)
        << "updating " << first << " removed " << second;
  }
  std::vector<std::u16string> roots;
  EXPECT_EQ(index.GetRoots(&roots), 0);
  EXPECT_EQ(roots.size(), 2 * pairs.size());
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
}

TEST_F(LibraryIndexTest, SearchFiltersByTypeCategoryAndNameWithBoundTexts) {
  CTesselWinLibIndex& index = MakeIndex();
  tessel_odbc::ConnectionScope connection(index);
  ASSERT_EQ(connection.Open(), 0);
  tessel_odbc::StatementScope statement(connection.Handle());
  ASSERT_EQ(statement.Open(), 0);
  // Paths longer than 255 characters are stored and come back whole; rows of every length follow
  // one another through the one statement (its buffers grow for a longer value), also after
  // another statement ran on the same handle.
  const std::u16string longPath = u"/banks/" + std::u16string(300, u'p') + u"/It's.kvb";
  // With the fixed parts this path has 3015 characters and longPath has 316. The entries below run
  // 316, 3015, 6, 316, 3015 and 0, so a value left over from a longer row would show in the
  // shorter one after it.
  const std::u16string longerPath = u"/banks/" + std::u16string(3000, u'q') + u"/Saw.kvb";
  struct Entry {
    std::u16string name, category;
    int32_t type;
    std::u16string path;
  };
  const std::vector<Entry> entries = {
      {u"It's a Pad", u"Pad's", kLibTypePreset, longPath}, {u"100% Saw", u"Leads", kLibTypePreset, longerPath},
      {u"100 Saw", u"Leads", kLibTypePreset, u"/b.kvb"},   {u"Saw_1", u"Leads", kLibTypeSample, longPath},
      {u"Saw-1", u"Leads", kLibTypeSample, longerPath},    {u"It's", u"", kLibTypeNativeBank, u""},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ASSERT_EQ(index.InsertEntry(statement.Handle(), e.name, e.type, e.category, e.path, 3, 1234), 0);
    if (i == 2) {
      const int32_t other = tessel_odbc::ExecuteStatement(u"DELETE FROM IndexedRoots", statement.Handle());
      // The table may hold no roots, and a DELETE that matches nothing can report "no data", so
      // both answers are accepted.
      ASSERT_TRUE(other == 0 || other == kLibIndexNoData) << other;
      tessel_odbc::ResetStatement(statement.Handle());
    }
  }
  struct Case {
    int32_t type;
    std::u16string category, name;
    std::set<std::u16string> expected;
  };
  // The name filter matches anywhere in a name and ignores case, so "saw" finds "100% Saw". In "0%
  // " the percent sign may stand for nothing, which lets "100 Saw" match too. The quote alone
  // finds "It's a Pad" but not the bank row "It's", because that case asks for presets.
  const std::vector<Case> cases = {
      {kLibTypeAny, u"", u"", {u"It's a Pad", u"100% Saw", u"100 Saw", u"Saw_1", u"Saw-1", u"It's"}},
      {kLibTypePreset, u"", u"'", {u"It's a Pad"}},
      {kLibTypeAny, u"Pad's", u"", {u"It's a Pad"}},
      {kLibTypeAny, u"", u"0% ", {u"100% Saw", u"100 Saw"}},    // '%' keeps its LIKE meaning
      {kLibTypeSample, u"", u"w_1", {u"Saw_1", u"Saw-1"}},     // and so does '_'
      {kLibTypePreset, u"Leads", u"saw", {u"100% Saw", u"100 Saw"}},
      {kLibTypeLegacyBank, u"", u"", {}},
      {kLibTypeAny, u"", u"no such name", {}},
  };
  for (const Case& c : cases) {
    const std::vector<Row> rows = Query(index, c.type, c.category, c.name);
    EXPECT_EQ(Names(rows), c.expected) << "name filter " << calder::platform::WideToUtf8(c.name);
    for (const Row& r : rows) {
      // The names in entries are all different, so a name is enough to find the entry a row came
      // from.
      const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.name == r.name; });
      ASSERT_NE(e, entries.end());
      EXPECT_EQ(r.path, e->path.substr(0, kLibIndexPathChars));
      EXPECT_EQ(r.category, e->category);
      EXPECT_EQ(r.type, e->type);
      EXPECT_EQ(r.id, 3);
      EXPECT_EQ(r.size, 1234);
    }
  }

  // A NULL category (a row another writer made) reads as empty, also right after a row that has
  // one, and is not listed among the categories.
  const std::u16string type = Utf8ToWide(std::to_string(kLibTypePreset));
  // For a NULL column ODBC sets only the length indicator and leaves the buffer as it was. A
  // reader that ignores the indicator would give the second row the "Strings" of the first.
  for (const char16_t* values : {u"'Category A', 'Strings'", u"'Category B', NULL"}) {
    const std::u16string insert = u"INSERT INTO Entries (Name, Category, Type, Path, ObjectId, ObjectSize) VALUES (" +
                                  std::u16string(values) + u", " + type + u", '/n.kvb', 0, 0)";
    ASSERT_EQ(tessel_odbc::ExecuteStatement(insert.c_str(), statement.Handle()), 0);
  }
  const std::vector<Row> rows = Query(index, kLibTypePreset, u"", u"Category ");
  ASSERT_EQ(rows.size(), 2u);
  std::set<std::u16string> categories;
  for (const Row& r : rows) categories.insert(r.category);
  EXPECT_EQ(categories, (std::set<std::u16string>{u"Strings", u""}));
  std::vector<std::u16string> listed;
  EXPECT_EQ(index.GetCategories(&listed), 0);
  // "Leads" is listed once although four entries carry it, and neither the empty category nor the
  // NULL one appears.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"Leads", u"Pad's", u"Strings"}));
}

TEST_F(LibraryIndexTest, ASearchLongerThanOnePageDeliversEveryMatchingRowOnce) {
  CTesselWinLibIndex& index = MakeIndex();
  {
    tessel_odbc::ConnectionScope connection(index);
    ASSERT_EQ(connection.Open(), 0);
    tessel_odbc::StatementScope statement(connection.Handle());
    ASSERT_EQ(statement.Open(), 0);
    // One transaction for all 4400 inserts; with autocommit on, each insert would be committed
    // separately, which is far slower in SQLite.
    SQLSetConnectAttr(connection.Handle(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
    for (int i = 0; i < 4400; ++i) {
      // Even numbers become presets and odd ones samples, so the presets are 0, 2, 4 up to 4398,
      // which makes 2200.
      ASSERT_EQ(index.InsertEntry(statement.Handle(), u"Row", i % 2 ? kLibTypeSample : kLibTypePreset, u"C",
                                  u"/p.kvb", static_cast<uint16_t>(i), 0),
                0);
    }
    // The search runs on another connection, which sees the rows only once they are committed.
    SQLEndTran(SQL_HANDLE_DBC, connection.Handle(), SQL_COMMIT);
  }
  const std::vector<Row> presets = Query(index, kLibTypePreset, u"", u"Row");
  ASSERT_EQ(presets.size(), 2200u) << "more than the first page";
  std::set<int32_t> ids;
  for (const Row& r : presets) ids.insert(r.id);
  // As many different ids as rows: nothing was repeated or skipped where one page ends and the
  // next begins.
  EXPECT_EQ(ids.size(), 2200u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 4398);
}

// A query whose cancellation test answers "stop" after a few rows, as a deletion does.
class StoppingQuery : public CTesselWinLibIndex::CWinQuery {
 public:
  using CWinQuery::CWinQuery;
  // The first five polls answer no and the sixth answers yes. A real cancellation is tested first
  // and still counts, so deleting the query works as usual.
  bool IsCancelled() override { return CWinQuery::IsCancelled() || ++polls_ > 5; }

 private:
  int polls_ = 0;
};

class StoppingIndex : public CTesselWinLibIndex {
 public:
  using CTesselWinLibIndex::CTesselWinLibIndex;
  // Supplies the stopping query in place of the standard one; the rest of the search is the
  // index's own.
  CQuery* NewQuery(int32_t type, const std::u16string& category, const std::u16string& name) override {
    return new StoppingQuery(this, type, category, name);
  }
};

TEST_F(LibraryIndexTest, ARunningSearchStopsWhenCancelledAndDeletionFreesUndeliveredRows) {
  StoppingIndex& index = MakeIndex<StoppingIndex>();
  {
    tessel_odbc::ConnectionScope connection(index);
    ASSERT_EQ(connection.Open(), 0);
    tessel_odbc::StatementScope statement(connection.Handle());
    ASSERT_EQ(statement.Open(), 0);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(index.InsertEntry(statement.Handle(), u"Row", kLibTypePreset, u"C", u"/p.kvb", i, 0), 0);
    }
  }
  VTesselLibIndex::CQuery* query = nullptr;
  ASSERT_EQ(index.CreateQuery(kLibTypeAny, u"", u"", &query), 0);
  bool done = false;
  LibraryIndexRows rows;
  while (!done) EXPECT_EQ(index.GetResults(query, rows, &done), 0) ;
  // The rows found before the stop are delivered (they may come in several batches).
  EXPECT_LE(rows.size(), 5u);
  EXPECT_EQ(index.DeleteQuery(query), 0);

  // A query deleted without its rows ever fetched frees them (the leak checker would tell).
  ASSERT_EQ(index.CreateQuery(kLibTypeAny, u"", u"", &query), 0);
  EXPECT_EQ(index.DeleteQuery(query), 0);
  EXPECT_EQ(index.DeleteQuery(nullptr), kLibIndexInvalid);
  EXPECT_EQ(index.CreateQuery(kLibTypeAny, u"", u"", nullptr), kLibIndexInvalid);
  EXPECT_EQ(index.GetResults(nullptr, rows, &done), kLibIndexInvalid);
}

// An index whose update waits after its first bank file until it is asked to stop.
class GatedIndex : public CTesselWinLibIndex {
 public:
  using CTesselWinLibIndex::CTesselWinLibIndex;
  // The base call comes first, so the first file's rows are written before the wait begins.
  // fetch_add returns the count from before, so only the first file sees 0 and waits; the wait
  // ends once StopUpdate makes IsCancelled true.
  int32_t IndexFile(OdbcHandle statement, int32_t type, const std::u16string& path,
                    const std::u16string& title) override {
    const int32_t r = CTesselWinLibIndex::IndexFile(statement, type, path, title);
    if (files.fetch_add(1) == 0) {
      firstDone.Set();
      while (!IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return r;
  }
  // Counted on the update thread and read by the test, hence atomic.
  std::atomic<int> files{0};
  calder::platform::Event firstDone{true, false};
};

TEST_F(LibraryIndexTest, StopDuringTheWalkKeepsTheRowsWrittenAndEndsIdle) {
  const std::string root = folder_ + "/Banks";
  for (const char* name : {"A", "B", "C"}) WriteBank(root + "/" + name + ".kvb", {Utf8ToWide(name)});
  GatedIndex& index = MakeIndex<GatedIndex>();
  EXPECT_EQ(index.StopUpdate(), 0) << "no update ever started";
  ASSERT_EQ(index.StartUpdate(Utf8ToWide(root)), 0);
  // The limited wait makes the test fail, not hang, if the walk never reaches a bank. Once it
  // returns, the update is known to be held inside its first file, so the checks up to the stop do
  // not depend on timing.
  ASSERT_TRUE(index.firstDone.Wait(20000));
  int32_t state = -1;
  EXPECT_EQ(index.GetStatus(&state, nullptr), 0);
  EXPECT_EQ(state, kLibUpdateRunning);
  EXPECT_EQ(index.StartUpdate(Utf8ToWide(root)), kLibIndexUpdateRunning);
  EXPECT_EQ(index.StopUpdate(), 0);
  EXPECT_EQ(index.GetStatus(&state, nullptr), 0);
  EXPECT_EQ(state, kLibUpdateIdle);
  // The count is still 1 after the stop, so the walk did not go on to the other two banks.
  EXPECT_EQ(index.files.load(), 1);
  EXPECT_EQ(Query(index, kLibTypeNativeBank).size(), 1u) << "the first bank's rows are kept";

  // A root that cannot be recorded (the database is gone and cannot be made) fails the update.
  index_.reset();
  fs::remove_all(folder_ + "/data");
  // An ordinary file now has the folder's name, so the folder cannot be made again and the
  // database has nowhere to go. Init still succeeds in MakeIndex; the trouble shows only when the
  // update tries to record its root.
  std::ofstream(folder_ + "/data") << "a file where the folder should be";
  CTesselWinLibIndex& broken = MakeIndex();
  EXPECT_EQ(RunUpdate(broken, root), kLibUpdateFailed);
}

}  // namespace
