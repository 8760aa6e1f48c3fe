// The library index: indexing a folder of bank files against a bare insert loop through the same
// ODBC driver, and the time a search over a large index takes to hand over its first rows.
//
//   library_index_bench --make-banks FOLDER COUNT   writes COUNT small bank files into FOLDER
//   library_index_bench FOLDER [benchmark options]  indexes FOLDER, then runs the bare loop and
//                                                   the search, and prints both sides
//
// bench/library_index_bench.sh makes the banks in a scratch folder, runs it and removes them.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/TesselLibIndex.h"
#include "hub/TesselOdbc.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "platform/PlatformText.h"

namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPresetsPerBank = 12;
// Samples take slots 1 to 4, while presets start at slot 0.
constexpr int kSamplesPerBank = 4;
constexpr int kQueryRows = 200000;
// The search benchmark stops its clock at the first batch that brings the total to this many rows.
constexpr size_t kFirstRows = 2000;

// Absolute path of the folder to index, set by main before any benchmark runs.
std::string gFolder;
// Temporary folder holding the databases of all three benchmarks; main creates it and removes it
// at the end.
std::string gScratch;

// One bank with a dozen presets and a few short samples, copied COUNT times (the pool files are
// named after their bank, so each copy gets its own).
int MakeBanks(const std::string& folder, int count) {
  // Needed here because main returns straight from this mode, before it reaches its own platform
  // setup.
  gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  fs::create_directories(folder + "/SamplePool");
  CTesselData bank;
  for (int s = 1; s <= kSamplesPerBank; ++s) {
    auto* sample = new CTesselSample;
    const std::u16string name = u"Wave " + Utf8ToWide(std::to_string(s));
    sample->SetName(name.c_str(), static_cast<int>(name.size()));
    sample->SetCategory(u"Synth", 5);
    sample->AllocateChannelData(256, 2);
    bank.samples->SetAt(s, sample);
  }
  for (int p = 0; p < kPresetsPerBank; ++p) {
    auto* preset = new CTesselPreset;
    const std::u16string name = u"Preset " + Utf8ToWide(std::to_string(p));
    preset->SetName(static_cast<int>(name.size()), name.c_str());
    const std::u16string category = p % 2 ? u"Leads" : u"Pads";
    preset->SetCategory(static_cast<int>(category.size()), category.c_str());
    bank.presets->SetAt(p, preset);
  }
  const std::string first = folder + "/Bank00000.kvb";
  if (TsSaveBankFile(bank, first, kTesselFormatNative) != 0) {
    std::fprintf(stderr, "cannot write %s\n", first.c_str());
    return 1;
  }
  // Listed once, before copying, so that each copy of the bank takes the same set of pool files.
  std::vector<fs::path> pool;
  for (const auto& e : fs::directory_iterator(folder + "/SamplePool")) pool.push_back(e.path());
  // Bank 0 is the original just saved, so a COUNT of 1 makes no copies.
  for (int i = 1; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bank%05d", i);
    // Banks 1 to 499 go to subfolder 0 and bank 500 opens subfolder 1; the original stays at the
    // top.
    const std::string sub = folder + "/" + std::to_string(i / 500);  // 500 banks a folder
    fs::create_directories(sub + "/SamplePool");
    fs::copy_file(first, sub + "/" + name + ".kvb", fs::copy_options::overwrite_existing);
    for (const fs::path& file : pool) {
      std::string poolName = file.filename().string();
      // The nine characters replaced are the length of "Bank00000", so for bank 42 the file
      // becomes "Bank00042SL001.kbl". A change to the name pattern has to change this length too.
      poolName.replace(0, 9, name);  // "Bank00000SL001.kbl" -> "BankNNNNNSL001.kbl"
      fs::copy_file(file, sub + "/SamplePool/" + poolName, fs::copy_options::overwrite_existing);
    }
  }
  std::printf("wrote %d banks (%d presets, %d samples each) in %s\n", count, kPresetsPerBank, kSamplesPerBank,
              folder.c_str());
  return 0;
}

// Processor time the process has used so far (every thread), in seconds: user and system.
struct CpuTime {
  double user = 0, system = 0;
  double Total() const { return user + system; }
  // Subtracts an earlier snapshot from a later one to give the time spent between them.
  CpuTime operator-(const CpuTime& o) const { return {user - o.user, system - o.system}; }
};
// Counts the whole process, so work the index does on another thread is included, which a clock
// for the calling thread would miss.
CpuTime ProcessCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Carries results from the benchmarks to main, which prints them after all have run. A benchmark
// left out by a filter leaves its zeros here.
struct Figures {
  double indexSeconds = 0, files = 0, rows = 0;
  double bareSeconds = 0, bareRows = 0;
  CpuTime indexCpu, bareCpu;  // processor time of the process while each side ran
  std::vector<double> firstRowsMs;
} gFigures;

// Deletes the database together with SQLite's write-ahead log and shared-memory files, so no state
// of an earlier database is carried into the new one. The holder owns the index, and the returned
// reference is good only as long as the holder keeps it. A failed Init aborts, since no figure
// would mean anything.
CTesselWinLibIndex& FreshIndex(const std::string& name, std::unique_ptr<CTesselWinLibIndex>& holder) {
  const std::string db = gScratch + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
  holder = std::make_unique<CTesselWinLibIndex>(Utf8ToWide(db));
  if (holder->Init() != 0) std::abort();
  return *holder;
}

// Drains a query to its end. Results arrive in batches, and an empty batch without done means that
// more may follow, so it waits 1 ms and asks again. A batch delivered together with done is still
// counted.
size_t CountRows(VTesselLibIndex& index, int32_t type) {
  VTesselLibIndex::CQuery* query = nullptr;
  index.CreateQuery(type, u"", u"", &query);
  size_t rows = 0;
  for (bool done = false; !done;) {
    LibraryIndexRows batch;
    index.GetResults(query, batch, &done);
    rows += batch.size();
    if (batch.empty() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  index.DeleteQuery(query);
  return rows;
}

// Every row the index wrote, in the order it wrote them (read back after the indexing, untimed).
struct Row {
  std::u16string name, category, path;
  int32_t type, id, size;
};
// Filled by BM_IndexFolder and replayed by BM_BareInsertLoop, so the indexing must run first; with
// no rows here the bare loop inserts nothing.
std::vector<Row> gRows;

// Binds each column once to a local buffer; every fetch overwrites those buffers, so the values
// are copied into a Row before the next fetch. Any failure to open or select aborts, because the
// bare loop would otherwise be compared on different rows.
void ReadBackRows(CTesselWinLibIndex& index) {
  using namespace tessel_odbc;
  gRows.clear();
  ConnectionScope connection(index);
  if (connection.Open() != 0) std::abort();
  // Declared after the connection so that it is destroyed first: a statement handle must not
  // outlive its connection.
  StatementScope statement(connection.Handle());
  if (statement.Open() != 0) std::abort();
  SQLHSTMT stmt = statement.Handle();
  // Insertion order keeps the rows of one bank next to each other, which the bare loop relies on
  // to find its commit points.
  if (ExecuteStatement(u"SELECT Name, Type, Category, Path, ObjectId, ObjectSize FROM Entries ORDER BY rowid", stmt) != 0)
    std::abort();
  TextColumn name(kLibIndexNameChars), category(kLibIndexNameChars), path(kLibIndexPathChars);
  int32_t type = 0, id = 0, size = 0;
  name.Bind(stmt, 1);
  BindColumn(stmt, 2, SQL_C_SLONG, &type, sizeof type);
  category.Bind(stmt, 3);
  path.Bind(stmt, 4);
  BindColumn(stmt, 5, SQL_C_SLONG, &id, sizeof id);
  BindColumn(stmt, 6, SQL_C_SLONG, &size, sizeof size);
  while (FetchRow(stmt) == 0) gRows.push_back({name.Text(), category.Text(), path.Text(), type, id, size});
}

// Times one full update of gFolder from an empty database. StartUpdate returns while the work goes
// on, so the loop polls the status until it leaves the running state. Counting and reading back
// rows come after the clock has stopped.
void BM_IndexFolder(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<CTesselWinLibIndex> holder;
    CTesselWinLibIndex& index = FreshIndex("index.db", holder);
    index.ClearIndex();  // the database and its tables exist before the clock starts
    const CpuTime cpuStart = ProcessCpuTime();
    const auto start = Clock::now();
    index.StartUpdate(Utf8ToWide(gFolder));
    // Starts as running so that the status is asked for at least once.
    int32_t status = kLibUpdateRunning;
    while (status == kLibUpdateRunning) {
      // The poll interval also bounds the precision: the end of the update may be noticed about 2
      // ms late.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      index.GetStatus(&status, nullptr);
    }
    // Inside the timed stretch, so whatever the index does to finish the update counts against it.
    index.StopUpdate();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gFigures.indexCpu = ProcessCpuTime() - cpuStart;
    state.SetIterationTime(seconds);
    gFigures.indexSeconds = seconds;
    gFigures.files = static_cast<double>(CountRows(index, kLibTypeNativeBank));
    gFigures.rows = static_cast<double>(CountRows(index, kLibTypeAny));
    ReadBackRows(index);
  }
  state.counters["files_per_s"] = gFigures.files / gFigures.indexSeconds;
  state.counters["rows_per_s"] = gFigures.rows / gFigures.indexSeconds;
}

// The same rows through the same driver and connection string, with nothing but the insertions:
// one prepared statement whose parameters are bound once to buffers, each row's values copied in,
// the rows of each bank file committed together as the update commits them.
void BM_BareInsertLoop(benchmark::State& state) {
  using namespace tessel_odbc;
  for (auto _ : state) {
    std::unique_ptr<CTesselWinLibIndex> holder;
    // A database of its own, so that this side starts from empty tables just as the indexing did.
    CTesselWinLibIndex& index = FreshIndex("bare.db", holder);
    index.ClearIndex();
    ConnectionScope connection(index);
    if (connection.Open() != 0) std::abort();
    StatementScope statement(connection.Handle());
    if (statement.Open() != 0) std::abort();
    SQLHSTMT stmt = statement.Handle();
    // Without this the driver would commit after every insert, and the loop would measure
    // transactions more than insertions.
    SQLSetConnectAttr(connection.Handle(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
    const std::u16string insert =
        u"INSERT INTO Entries (Name, Type, Category, Path, ObjectId, ObjectSize) VALUES (?, ?, ?, ?, ?, ?)";
    // The driver keeps the addresses of these buffers once they are bound, so they must not be
    // resized or moved while the statement is in use.
    std::vector<char16_t> name(256), category(256), path(4096);
    SQLLEN nameLength = 0, categoryLength = 0, pathLength = 0;
    int32_t type = 0, id = 0, size = 0;
    auto bindText = [&](SQLUSMALLINT n, std::vector<char16_t>& buffer, SQLLEN* length) {
      // The column size is given in characters and the buffer length in bytes: 256 characters, 512
      // bytes. The driver reads the length through its pointer at each execute, so changing the
      // variable is enough for the next row.
      SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, buffer.size(), 0, buffer.data(),
                       static_cast<SQLLEN>(buffer.size() * sizeof(char16_t)), length);
    };
    auto copy = [](const std::u16string& text, std::vector<char16_t>& buffer, SQLLEN* length) {
      std::copy(text.begin(), text.end(), buffer.begin());
      *length = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
    };
    const CpuTime cpuStart = ProcessCpuTime();
    const auto start = Clock::now();
    // Preparing and binding are inside the clock, as part of the cost of the insertions.
    SQLPrepareW(stmt, W(insert.c_str()), SQL_NTS);
    bindText(1, name, &nameLength);
    BindInteger(stmt, 2, &type);
    bindText(3, category, &categoryLength);
    bindText(4, path, &pathLength);
    BindInteger(stmt, 5, &id);
    BindInteger(stmt, 6, &size);
    for (std::size_t i = 0; i < gRows.size(); ++i) {
      const Row& row = gRows[i];
      copy(row.name, name, &nameLength);
      copy(row.category, category, &categoryLength);
      copy(row.path, path, &pathLength);
      type = row.type;
      id = row.id;
      size = row.size;
      if (!SQL_SUCCEEDED(SQLExecute(stmt))) std::abort();
      // Commits when the next row belongs to another file or there is none: for paths A, A, B it
      // commits after the second and the third row.
      if (i + 1 == gRows.size() || gRows[i + 1].path != row.path)
        SQLEndTran(SQL_HANDLE_DBC, connection.Handle(), SQL_COMMIT);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gFigures.bareCpu = ProcessCpuTime() - cpuStart;
    state.SetIterationTime(seconds);
    gFigures.bareSeconds = seconds;
    gFigures.bareRows = static_cast<double>(gRows.size());
  }
  state.counters["rows_per_s"] = gFigures.bareRows / gFigures.bareSeconds;
}

// A search over 200,000 rows: the time from CreateQuery until 2,000 rows are in hand.
void BM_FirstRowsOfLargeSearch(benchmark::State& state) {
  // Static, so that the 200,000 rows are inserted once even if the benchmark function is called
  // again.
  static std::unique_ptr<CTesselWinLibIndex> holder;
  static bool filled = false;
  if (!filled) {
    CTesselWinLibIndex& index = FreshIndex("query.db", holder);
    index.ClearIndex();
    tessel_odbc::ConnectionScope connection(index);
    connection.Open();
    tessel_odbc::StatementScope statement(connection.Handle());
    statement.Open();
    // Puts the whole fill into one transaction; committing 200,000 rows one by one would make the
    // setup very slow.
    SQLSetConnectAttr(connection.Handle(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
    // Imitates banks of 16 presets: row 35 becomes object 3 of /banks/2.kvb. Every third row is in
    // Leads, the others in Pads.
    for (int i = 0; i < kQueryRows; ++i) {
      index.InsertEntry(statement.Handle(), u"Preset " + Utf8ToWide(std::to_string(i)), kLibTypePreset,
                        i % 3 ? u"Pads" : u"Leads", Utf8ToWide("/banks/" + std::to_string(i / 16) + ".kvb"),
                        static_cast<uint16_t>(i % 16), 0);
    }
    // The rows must be committed before the connection closes at the end of this block, or the
    // searches would not find them.
    SQLEndTran(SQL_HANDLE_DBC, connection.Handle(), SQL_COMMIT);
    filled = true;
  }
  CTesselWinLibIndex& index = *holder;
  for (auto _ : state) {
    const auto start = Clock::now();
    VTesselLibIndex::CQuery* query = nullptr;
    // Every inserted name begins with this word, so there are far more matches than the 2,000 rows
    // waited for.
    index.CreateQuery(kLibTypePreset, u"", u"Preset", &query);
    size_t rows = 0;
    LibraryIndexRows batch;
    bool done = false;
    while (rows < kFirstRows && !done) {
      // The batch is reused from pass to pass and is emptied first, so that no row is counted
      // twice.
      batch.clear();
      index.GetResults(query, batch, &done);
      rows += batch.size();
      // Yields instead of sleeping, because a sleep of a millisecond would show up in a figure
      // this small.
      if (rows < kFirstRows && !done) std::this_thread::yield();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    gFigures.firstRowsMs.push_back(seconds * 1000.0);
    // Done after the time is taken, so the cost of cancelling is not part of the figure.
    index.DeleteQuery(query);  // cancels the rest of the search
    if (rows < kFirstRows) state.SkipWithError("the search found fewer rows than expected");
  }
}

// Benchmarks run in the order they are registered, and this one has to come before the bare loop
// because it supplies gRows. Manual time keeps the database setup and the reading back out of the
// reported figures.
BENCHMARK(BM_IndexFolder)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInsertLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRowsOfLargeSearch)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

// The first three fields of /proc/loadavg (1, 5 and 15 minutes), or "unknown".
std::string LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  const int n = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  // A partly parsed line counts as unknown, so zeros are never printed as if they were measured
  // loads.
  if (n != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

int main(int argc, char** argv) {
  // Handled first, because its argument starts with a dash and the next check would reject it.
  if (argc == 4 && std::string(argv[1]) == "--make-banks") return MakeBanks(argv[2], std::atoi(argv[3]));
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: library_index_bench --make-banks FOLDER COUNT | library_index_bench FOLDER\n");
    return 2;
  }
  gFolder = fs::absolute(argv[1]).lexically_normal().string();
  // A writable array, because mkdtemp replaces the X characters in place and returns the same
  // pointer.
  char pattern[] = "/tmp/calder-libbench-XXXXXX";
  gScratch = mkdtemp(pattern);
  gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // Hides the folder from the benchmark library by moving the program name up one place: "bench F
  // --opt" is passed on as "bench --opt", with a count of 2.
  argv[1] = argv[0];
  int count = argc - 1;
  // Taken before the run and again at the end, so a reader can tell whether other work disturbed
  // the figures.
  const std::string loadBefore = LoadAverage();
  benchmark::Initialize(&count, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double indexRows = gFigures.rows / gFigures.indexSeconds;
  const double bareRows = gFigures.bareRows / gFigures.bareSeconds;
  std::printf("\nindexing %.0f bank files: %.2f s, %.0f files/s, %.0f rows/s (%.0f rows)\n", gFigures.files,
              gFigures.indexSeconds, gFigures.files / gFigures.indexSeconds, indexRows, gFigures.rows);
  std::printf("bare insert loop, same driver: %.2f s, %.0f rows/s (%.0f rows)\n", gFigures.bareSeconds, bareRows,
              gFigures.bareRows);
  // Speeds are compared here, so 1.0 means the index keeps up with plain insertion and 0.5 means
  // it runs at half that speed.
  std::printf("ratio index / bare loop (rows/s): %.2f\n", indexRows / bareRows);
  const CpuTime& i = gFigures.indexCpu;
  const CpuTime& b = gFigures.bareCpu;
  // This ratio is turned round, bare over index, because it compares costs: as with the speed
  // ratio, a higher value favours the index.
  std::printf("processor time: index %.2f s (user %.2f, system %.2f), bare loop %.2f s (user %.2f, system %.2f), "
              "ratio bare / index %.2f\n",
              i.Total(), i.user, i.system, b.Total(), b.user, b.system, b.Total() / i.Total());
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), LoadAverage().c_str());
  if (!gFigures.firstRowsMs.empty()) {
    std::vector<double> ms = gFigures.firstRowsMs;
    std::sort(ms.begin(), ms.end());
    // After sorting, the middle of 15 times is entry 7 and the last is the slowest.
    std::printf("first %zu rows of a search over %d rows: median %.2f ms, worst %.2f ms\n", kFirstRows, kQueryRows,
                ms[ms.size() / 2], ms.back());
  }
  // The search's static index still exists at this point; Linux allows its database file to be
  // removed while it is open.
  fs::remove_all(gScratch);
  return 0;
}
