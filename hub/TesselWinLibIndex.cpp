// The library index on this system: the SQLite3 ODBC driver through unixODBC, the walk of the
// file system, and the update and query threads.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>
#include <system_error>

#include "hub/TesselLibIndex.h"
#include "hub/TesselOdbc.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformText.h"

using namespace tessel_odbc;
namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

// The index's tables, made when the database holds no table at all (a new file, or an empty one
// another program left), in one transaction: another connection sees all of them or none, never
// a database that looks like someone else's because only some tables stand yet.
constexpr const char16_t* kSchema[] = {
    // Path is wide enough for any path the file system gives (a narrower column would make deep
    // bank files fail to insert).
    (u"CREATE TABLE IF NOT EXISTS Entries (Name VARCHAR(128) NOT NULL, Type INT NOT NULL, "
     u"Category VARCHAR(128), Path VARCHAR(4096) NOT NULL, ObjectId INT NOT NULL, ObjectSize INT NOT NULL)"),
    u"CREATE TABLE IF NOT EXISTS IndexedRoots (Root VARCHAR UNIQUE NOT NULL)",
    u"CREATE TABLE IF NOT EXISTS Properties (Version NUMBER)",
    u"INSERT INTO Properties (Version) SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM Properties)",
};
// Taken before the tables are counted again and made: the write lock, waited for like any other.
constexpr char16_t kBeginSchema[] = u"BEGIN IMMEDIATE";
constexpr char16_t kCommitSchema[] = u"COMMIT";
constexpr char16_t kRollBackSchema[] = u"ROLLBACK";
// How many tables the database holds, and how many of them are the index's.
constexpr char16_t kCountTables[] =
    u"SELECT count(*), count(CASE WHEN name IN ('Entries', 'IndexedRoots', 'Properties') THEN 1 END) "
    u"FROM sqlite_master WHERE type = 'table'";

// The driver's own options: rows are stepped one by one (a query hands over its first rows
// before the whole result is read), a locked database is waited for, readers never block the
// update's writer (write-ahead log), and a commit does not wait for the disk each time.
constexpr char16_t kDriverOptions[] = u";StepAPI=1;Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL";

// The database file as an SQLite URI for the connection string: every byte of the path but
// letters, digits and "-._~/" is percent-encoded, so no character of a file name (a ";" above all)
// can end the value or set a driver option, and names in any encoding reach the file as they are.
std::u16string DatabaseUri(const std::u16string& path) {
  const std::string bytes = calder::platform::PathFromWide(path);
  std::u16string uri = !bytes.empty() && bytes[0] == '/' ? u"file://" : u"file:";
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || std::strchr("-._~/", c) != nullptr) {
      uri += static_cast<char16_t>(b);
    } else {
      uri += u'%';
      uri += static_cast<char16_t>(kHex[b >> 4]);
      uri += static_cast<char16_t>(kHex[b & 15]);
    }
  }
  return uri;
}

// A failure found before the driver was asked, in the index's words.
int32_t Refuse(std::u16string cause) {
  OdbcFailure failure;
  failure.state = u"HY000";
  failure.cause = std::move(cause);
  SetOdbcFailure(std::move(failure));
  return kLibIndexOdbcFailure;
}

// Counts the database's tables and the index's among them.
int32_t CountTables(SQLHSTMT stmt, int32_t* tables, int32_t* own) {
  if (const int32_t s = ExecuteStatement(kCountTables, stmt); s != 0) return s;
  int32_t s = BindColumn(stmt, 1, SQL_C_SLONG, tables, sizeof *tables);
  if (s == 0) s = BindColumn(stmt, 2, SQL_C_SLONG, own, sizeof *own);
  if (s == 0) s = FetchRow(stmt);
  ResetStatement(stmt);
  return s;
}

// Checks that the connected database is the index's, making its tables in a database without any.
int32_t CheckSchema(SQLHDBC connection) {
  StatementScope statement(connection);
  if (const int32_t s = statement.Open(); s != 0) return s;
  SQLHSTMT stmt = statement.Handle();
  int32_t tables = 0, own = 0;
  if (const int32_t s = CountTables(stmt, &tables, &own); s != 0) return s;
  if (own == 3) return 0;
  if (tables != 0) return Refuse(u"holds no library index (it has no index tables)");
  // A new database: whoever holds the write lock first makes the tables; the others find them
  // made once they have the lock.
  if (const int32_t s = ExecuteStatement(kBeginSchema, stmt); s != 0 && s != kLibIndexNoData) return s;
  int32_t s = CountTables(stmt, &tables, &own);
  if (s == 0 && own != 3 && tables != 0) s = Refuse(u"holds no library index (it has no index tables)");
  for (const char16_t* text : kSchema) {
    if (s != 0 || own == 3) break;
    if (const int32_t e = ExecuteStatement(text, stmt); e != kLibIndexNoData) s = e;
  }
  if (s == 0) {
    const int32_t c = ExecuteStatement(kCommitSchema, stmt);
    if (c != 0 && c != kLibIndexNoData) s = c;
  }
  if (s != 0) {
    // The failure's diagnostic is kept over the roll-back's.
    const OdbcFailure failure = LastOdbcFailure();
    ExecuteStatement(kRollBackSchema, stmt);
    SetOdbcFailure(failure);
  }
  return s;
}

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// A bank file (or pool file) opened for indexing: read-only through the system's cache, with a
// read block of its own that the opening fills (one read takes a typical bank or pool file whole),
// and the length known from then on. Indexing reads only chunk and object headers of many small
// files, where every system call counts: the program's unbuffered block reader (which goes past
// the cache), a sector size query per file and a length query per read would dominate.
class CTesselIndexFile : public CTesselPCFile {
 public:
  explicit CTesselIndexFile(const std::string& path) : CTesselPCFile(path, kSectorBytes) {}
  ~CTesselIndexFile() override { CloseFile(); }

  bool Open(int mode) override {
    if (fd_ >= 0 || (mode != kTesselFileRead && mode != kTesselFileReadBuffered)) return false;
    // Not blocking: a pipe under a bank's name is refused by the read below instead of waiting.
    fd_ = ::open(GetNativePath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    position_ = 0;
    blockStart_ = 0;
    blockBytes_ = 0;
    // The first block is read at once. A file that ends inside it (a read of a file comes back
    // short only at its end) needs no length query; a folder under a file's name fails here.
    block_ = TakeBlock();
    const ssize_t r = ::pread(fd_, block_.get(), kBlock, 0);
    if (r < 0) {
      CloseFile();
      return false;
    }
    blockBytes_ = r;
    if (r < kBlock) {
      length_ = r;
    } else {
      struct stat st{};
      length_ = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    }
    return true;
  }
  bool IsOpen() const override { return fd_ >= 0; }
  void Close() override { CloseFile(); }
  int64_t Read(void* dst, int64_t n) override {
    if (fd_ < 0 || n < 0) return -1;
    auto* out = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < n && position_ < length_) {
      if (position_ < blockStart_ || position_ >= blockStart_ + blockBytes_) {
        const int64_t left = length_ - position_;
        if (n - done >= kBlock) {  // a large read goes straight to the caller
          const int64_t r = Pread(out + done, std::min(n - done, left), position_);
          if (r <= 0) return done > 0 ? done : r;
          done += r;
          position_ += r;
          continue;
        }
        if (!block_) block_ = TakeBlock();
        const int64_t r = Pread(block_.get(), std::min(kBlock, left), position_);
        if (r <= 0) return done > 0 ? done : r;
        blockStart_ = position_;
        blockBytes_ = r;
      }
      const int64_t offset = position_ - blockStart_;
      const int64_t take = std::min(n - done, blockBytes_ - offset);
      std::memcpy(out + done, block_.get() + offset, static_cast<std::size_t>(take));
      done += take;
      position_ += take;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return -1; }
  int64_t GetLength() override {
    if (fd_ >= 0) return length_;
    struct stat st{};
    return ::stat(GetNativePath().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  int64_t Tell() override { return fd_ >= 0 ? position_ : -1; }
  bool Seek(int64_t position) override {
    if (fd_ < 0 || position < 0) return false;
    position_ = position;
    return true;
  }
  bool Skip(int64_t n) override { return Seek(position_ + n); }
  bool SkipBack(int64_t n) override { return Seek(position_ - n); }
  void Rewind() override { position_ = 0; }
  int64_t ReadArray(void* dst, int64_t bytes, bool reverse, int elementSize, int64_t filePosition) override {
    if (fd_ < 0 || bytes < 0) return -1;
    const int64_t at = filePosition >= 0 ? filePosition : position_;
    const int64_t r = Pread(dst, std::min<int64_t>(bytes, kArrayLimit), at);
    if (r < 0) return r;
    if (filePosition < 0) position_ += r;
    if (reverse && elementSize > 1) {
      auto* p = static_cast<uint8_t*>(dst);
      for (int64_t i = 0; i + elementSize <= r; i += elementSize) std::reverse(p + i, p + i + elementSize);
    }
    return r;
  }
  int64_t ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t*, int) override {
    return fd_ >= 0 ? Pread(dst, bytes, position) : -1;
  }
  bool Exists() const override { return fd_ >= 0 || CTesselPCFile::Exists(); }
  CTesselFile* OpenRelative(const uint8_t* contentId, int poolNumber, bool createFolder, bool temporary) override {
    if (createFolder) return nullptr;  // indexing never writes
    // A pool file under the name the naming rule spells is opened at once; the sample pool is
    // searched for another spelling only when there is none.
    if (!temporary && (contentId == nullptr || std::all_of(contentId, contentId + 16, [](uint8_t b) { return b == 0; }))) {
      auto* exact = new (std::nothrow) CTesselIndexFile(PoolPath(GetNativePath(), poolNumber, false));
      if (exact != nullptr && exact->Open(kTesselFileRead)) return exact;
      delete exact;
    }
    return new (std::nothrow) CTesselIndexFile(SiblingPath(contentId, poolNumber, temporary));
  }

 private:
  static constexpr int64_t kBlock = 65536;
  static constexpr int kSectorBytes = 512;
  static constexpr int64_t kArrayLimit = 65536;

  int64_t Pread(void* dst, int64_t n, int64_t at) {
    auto* out = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, out + done, static_cast<std::size_t>(n - done), at + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (r == 0) break;
      done += r;
    }
    return done;
  }
  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (block_) FreeBlocks().push_back(std::move(block_));
  }
  // Read blocks are kept for the next file of the thread (a bank file and one of its pool files
  // are open at a time).
  static std::vector<std::unique_ptr<uint8_t[]>>& FreeBlocks() {
    thread_local std::vector<std::unique_ptr<uint8_t[]>> blocks;
    return blocks;
  }
  static std::unique_ptr<uint8_t[]> TakeBlock() {
    auto& blocks = FreeBlocks();
    if (blocks.empty()) return std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    std::unique_ptr<uint8_t[]> block = std::move(blocks.back());
    blocks.pop_back();
    return block;
  }

  int fd_ = -1;
  int64_t length_ = 0;
  int64_t position_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  int64_t blockStart_ = 0;
  int64_t blockBytes_ = 0;
};

}  // namespace

std::u16string FindSqliteOdbcDriver(CTesselLibIndex::OdbcHandle environment) {
  if (environment != nullptr) {
    SQLWCHAR description[256];
    SQLWCHAR attributes[1024];
    SQLSMALLINT descriptionLength = 0, attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
      const SQLRETURN r = SQLDriversW(environment, direction, description, 256, &descriptionLength,
                                      attributes, 1024, &attributesLength);
      if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
      direction = SQL_FETCH_NEXT;
      if (std::u16string(reinterpret_cast<const char16_t*>(description)) == u"SQLite3") return u"{SQLite3}";
    }
  }
  // Not registered with the driver manager: name the driver library itself.
  static const char* const kLibraries[] = {
#if defined(__x86_64__)
      "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
#elif defined(__aarch64__)
      "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
#endif
      "/usr/lib/odbc/libsqlite3odbc.so",
      "/usr/lib64/libsqlite3odbc.so",
      "/usr/local/lib/libsqlite3odbc.so",
      "/usr/lib/libsqlite3odbc.so",
  };
  std::error_code ec;
  for (const char* library : kLibraries) {
    if (fs::exists(library, ec)) return Utf8ToWide(library);
  }
  return {};
}

CTesselWinLibIndex::CTesselWinLibIndex(std::u16string path) : CTesselLibIndex(std::move(path)) {}

CTesselWinLibIndex::~CTesselWinLibIndex() { StopUpdateThread(); }

int32_t CTesselWinLibIndex::Init() {
  const fs::path folder = fs::path(calder::platform::PathFromWide(databasePath)).parent_path();
  if (!folder.empty()) calder::platform::CreateDirectoryPath(folder.string());
  if (const int32_t s = CTesselLibIndex::Init(); s != 0) return s;
  stopEvent.store(false);
  driverName = FindSqliteOdbcDriver(odbcEnv);
  connectString = u"DRIVER=" + driverName + u";Database=" + DatabaseUri(databasePath) + kDriverOptions;
  return 0;
}

int32_t CTesselWinLibIndex::Connect(OdbcHandle connection, bool allowCreate) {
  if (driverName.empty()) return Refuse(u"the SQLite3 ODBC driver is not installed");
  const std::string file = calder::platform::PathFromWide(databasePath);
  struct stat st{};
  const bool existed = ::stat(file.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return Refuse(u"is not a file");
  if (existed && ::access(file.c_str(), R_OK) != 0) return Refuse(u"cannot be read: permission denied");
  if (!existed && !allowCreate) return Refuse(u"does not exist");
  // An existing database is never made again (when it vanishes meanwhile the connection fails).
  std::u16string text = connectString + (existed ? u";NoCreat=1" : u"");
  // On read-only media SQLite cannot make the write-ahead log's shared-memory file, so a database
  // in WAL mode does not open at all: it is opened read-only there (through the media's own
  // shared-memory file when there is one, else as unchangeable), so that reading works and a
  // write fails as one on a read-only file system.
  if (existed && calder::platform::OnReadOnlyFileSystem(file)) {
    std::error_code ec;
    const bool shared = fs::exists(file + "-shm", ec);
    text = u"DRIVER=" + driverName + u";Database=" + DatabaseUri(databasePath) +
           (shared ? u"?mode=ro" : u"?immutable=1") + kDriverOptions + u";NoCreat=1";
  }
  const SQLRETURN r = SQLDriverConnectW(connection, nullptr, W(text.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
  if (r == SQL_SUCCESS_WITH_INFO) {
    ReadDiagnostic(SQL_HANDLE_DBC, connection);
  } else if (r != SQL_SUCCESS) {
    if (!existed && ::access(fs::path(file).parent_path().c_str(), W_OK) != 0)
      return Refuse(u"cannot be made: " + calder::platform::Utf8ToWide(TsErrorCause(errno)));
    return TsUtilStatus(ReportOdbcFailure(SQL_HANDLE_DBC, connection));
  }
  // The driver reads the file only now: a file that is no database, is damaged or belongs to
  // another program fails here, before any operation.
  // The connections of this index (the update's, each search's) look at the tables one at a
  // time: one that found none would otherwise wait for the write lock of an update that made them
  // meanwhile and holds it for its whole walk.
  std::unique_lock<std::mutex> schema(schemaLock);
  const int32_t checked = CheckSchema(connection);
  schema.unlock();
  if (const int32_t s = checked; s != 0) {
    SQLDisconnect(connection);
    return TsUtilStatus(s);
  }
  return 0;
}

int32_t CTesselWinLibIndex::StartUpdateThread(const std::u16string& root) {
  updateRoot = root;
  stopEvent.store(false);
  if (updateThread.joinable()) updateThread.join();  // an earlier update, finished
  try {
    updateThread = std::thread(&CTesselWinLibIndex::UpdateThreadProc, this);
  } catch (const std::system_error& e) {
    return TsUtilStatus(e.code().value() != 0 ? e.code().value() : kLibIndexNoObject);
  }
  return 0;
}

void CTesselWinLibIndex::UpdateThreadProc() {
  TsSetThreadName("UpdateIndexThreadGlue");
  updateCancelled = false;
  // One update of a database at a time, whichever program runs it: the update waits (until it is
  // stopped) for the one before to end, so updates of the same root one after another leave each
  // bank listed once. The lock is the database's folder's (a lock on the database file itself would
  // be let go by any descriptor of it this process closes, SQLite's among them).
  const std::string folder = fs::path(calder::platform::PathFromWide(databasePath)).parent_path().string();
  const int lock = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool locked = false;
  while (lock >= 0 && !IsCancelled()) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;  // no locks on this file system: go on without
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (lock < 0 || locked || !IsCancelled()) {
    updateExitCode = UpdateRoot(updateRoot);
  } else {
    SetUpdateState(kLibUpdateIdle);  // stopped before it began
  }
  if (lock >= 0) ::close(lock);  // lets go of the lock
}

int32_t CTesselWinLibIndex::StopUpdateThread() {
  if (!updateThread.joinable()) return 0;
  stopEvent.store(true, std::memory_order_release);
  updateThread.join();
  if (updateExitCode != 0) TsUtilStatus(updateExitCode);
  return 0;
}

bool CTesselWinLibIndex::IsCancelled() {
  if (updateCancelled) return true;
  if (stopEvent.load(std::memory_order_acquire)) updateCancelled = true;
  return updateCancelled;
}

CTesselPCFile* CTesselWinLibIndex::OpenFile(const std::u16string& path) {
  return new (std::nothrow) CTesselIndexFile(calder::platform::PathFromWide(path));
}

int32_t CTesselWinLibIndex::GetFileType(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return 0;
  std::u16string extension = path.substr(dot);
  for (char16_t& c : extension) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (extension == u".kvb") return kLibTypeNativeBank;
  if (extension == u".k8b") return kLibTypeLegacyBank;
  return 0;
}

namespace {

// The title of a bank row: the file name without its extension (a name whose only dot is its
// first character has none).
std::string StemOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Closes a folder listing when it goes out of scope.
struct FolderListing {
  explicit FolderListing(const std::string& folder) : dir(::opendir(folder.c_str())) {}
  ~FolderListing() {
    if (dir != nullptr) ::closedir(dir);
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  DIR* dir;
};

}  // namespace

// The read-ahead of a walk: the bank files of each folder, in the order the walk takes them, are
// read by a thread of its own, at most kAhead ahead of the update thread; the update thread takes
// each catalogue when it comes to that file (waiting only for a file being read at that moment,
// and reading a file itself that the read-ahead has not started).
class CTesselWinLibIndex::CReadAhead {
 public:
  explicit CReadAhead(CTesselWinLibIndex& index) : index_(index) {
    try {
      thread_ = std::thread(&CReadAhead::Run, this);
    } catch (const std::system_error&) {
      // Without a thread the update reads every file itself.
    }
  }
  ~CReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  CReadAhead(const CReadAhead&) = delete;
  CReadAhead& operator=(const CReadAhead&) = delete;

  void Submit(const std::vector<std::u16string>& paths) {
    if (!thread_.joinable() || paths.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const std::u16string& path : paths) {
        entries_.emplace_back();
        entries_.back().path = path;
      }
    }
    changed_.notify_all();
  }

  // The catalogue of path when the read-ahead has read it or is reading it (then it waits for
  // it); false otherwise, and the file is no longer the read-ahead's.
  bool Take(const std::u16string& path, int* result, std::unique_ptr<TesselBankCatalog>& catalog) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    if (it == entries_.end()) return false;
    if (it->state == State::kWaiting) {
      entries_.erase(it);
      return false;
    }
    if (it->state != State::kDone) {
      consumerWaiting_ = true;
      changed_.wait(lock, [&] { return it->state == State::kDone; });
      consumerWaiting_ = false;
    }
    *result = it->result;
    std::swap(catalog, it->catalog);
    if (it->catalog) spare_.push_back(std::move(it->catalog));
    entries_.erase(it);
    --done_;
    // A full read-ahead resumes when half of its catalogues are taken (it is woken once per run
    // of files, not once per file).
    const bool resume = readerFull_ && done_ <= kAhead / 2;
    lock.unlock();
    if (resume) changed_.notify_all();
    return true;
  }

 private:
  static constexpr int kAhead = 32;  // catalogues read and not yet taken, at most
  enum class State { kWaiting, kReading, kDone };
  struct Entry {
    std::u16string path;
    State state = State::kWaiting;
    int result = 0;
    std::unique_ptr<TesselBankCatalog> catalog;
  };

  void Run() {
    TsSetThreadName("IndexReadAhead");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Entry* next = nullptr;
      changed_.wait(lock, [&] {
        if (quit_ || index_.stopEvent.load(std::memory_order_acquire)) return true;
        if (done_ >= kAhead) readerFull_ = true;
        if (readerFull_ && done_ > kAhead / 2) return false;
        readerFull_ = false;
        for (Entry& e : entries_) {
          if (e.state == State::kWaiting) {
            next = &e;
            return true;
          }
        }
        return false;
      });
      if (quit_ || index_.stopEvent.load(std::memory_order_acquire)) return;
      next->state = State::kReading;
      std::unique_ptr<TesselBankCatalog> catalog;
      if (!spare_.empty()) {
        catalog = std::move(spare_.back());
        spare_.pop_back();
      }
      lock.unlock();
      const int result = index_.CTesselLibIndex::ReadBank(next->path, catalog);
      lock.lock();
      next->result = result;
      next->catalog = std::move(catalog);
      next->state = State::kDone;
      ++done_;
      if (consumerWaiting_) changed_.notify_all();
    }
  }

  CTesselWinLibIndex& index_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Entry> entries_;  // in walk order; only Take removes entries
  int done_ = 0;                  // entries read and not yet taken
  bool readerFull_ = false;       // the read-ahead waits until half of them are taken
  bool consumerWaiting_ = false;  // the update thread waits for the file being read
  bool quit_ = false;
  std::vector<std::unique_ptr<TesselBankCatalog>> spare_;
  std::thread thread_;
};

int CTesselWinLibIndex::ReadBank(const std::u16string& path, std::unique_ptr<TesselBankCatalog>& catalog) {
  int result = 0;
  if (readAhead && readAhead->Take(path, &result, catalog)) return result;
  return CTesselLibIndex::ReadBank(path, catalog);
}

int32_t CTesselWinLibIndex::ScanFolder(const std::u16string& folder, OdbcHandle statement) {
  // The outermost folder of a walk owns the read-ahead; it ends (its thread joined) with it.
  const bool outermost = !readAhead;
  if (outermost) readAhead.reset(new (std::nothrow) CReadAhead(*this));  // none: files are read in turn
  ScanEntries(folder, statement);
  if (outermost) readAhead.reset();
  return 0;
}

void CTesselWinLibIndex::ScanEntries(const std::u16string& folder, OdbcHandle statement) {
  const std::string native = calder::platform::PathFromWide(folder);
  // A hidden folder (its name begins with a dot) is passed over with everything below it; the
  // file-system root is always walked.
  if (folder != u"/" && IsHiddenName(fs::path(native).filename().string())) return;
  // The listing's own entry types are used (no status query per entry where the file system
  // gives them).
  FolderListing listing(native);
  if (listing.dir == nullptr) return;
  const std::u16string prefix = folder.empty() || folder.back() == u'/' ? folder : folder + u"/";
  const std::string nativePrefix = native.empty() || native.back() == '/' ? native : native + "/";
  struct BankFile {
    std::u16string path;
    std::u16string title;
    int32_t type;
  };
  std::vector<BankFile> files;
  std::vector<std::u16string> folders;
  while (!IsCancelled()) {
    const dirent* entry = ::readdir(listing.dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::u16string path = prefix + calder::platform::PathToWide(name);
    unsigned char kind = entry->d_type;
    struct stat st{};
    if (kind == DT_UNKNOWN) {
      if (::lstat((nativePrefix + name).c_str(), &st) != 0) continue;
      kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (kind == DT_DIR) {
      folders.push_back(std::move(path));
      continue;
    }
    // A link to a folder is not followed (it could lead back up the tree); a link to a file is.
    if (kind == DT_LNK && ::stat((nativePrefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    const int32_t type = GetFileType(path);
    if (type == 0) continue;
    files.push_back({std::move(path), calder::platform::PathToWide(StemOf(name)), type});
  }
  // The folder's bank files first, in the listing's order (read ahead), then its folders.
  if (readAhead) {
    std::vector<std::u16string> paths;
    paths.reserve(files.size());
    for (const BankFile& file : files) paths.push_back(file.path);
    readAhead->Submit(paths);
  }
  for (const BankFile& file : files) {
    if (IsCancelled() || scanFailure != 0) return;
    SetStatusText(file.path);
    IndexFile(statement, file.type, file.path, file.title);
  }
  for (const std::u16string& path : folders) {
    if (IsCancelled() || scanFailure != 0) return;
    SetStatusText(path);
    ScanFolder(path, statement);
  }
}

int32_t CTesselWinLibIndex::CreateQuery(int32_t typeFilter, const std::u16string& categoryText,
                                        const std::u16string& nameText, CQuery** query) {
  if (query == nullptr) return TsUtilStatus(kLibIndexInvalid);
  *query = nullptr;
  CQuery* made = NewQuery(typeFilter, categoryText, nameText);
  if (made == nullptr) return TsUtilStatus(kLibIndexNoObject);
  int32_t s = made->Init();
  if (s == 0) s = made->Start();
  if (s != 0) {
    delete made;
    return TsUtilStatus(s);
  }
  *query = made;
  return 0;
}

int32_t CTesselWinLibIndex::DeleteQuery(CQuery* query) {
  if (query == nullptr) return TsUtilStatus(kLibIndexInvalid);
  if (const int32_t s = query->Stop(); s != 0) return TsUtilStatus(s);
  delete query;
  return 0;
}

VTesselLibIndex::CQuery* CTesselWinLibIndex::NewQuery(int32_t typeFilter, const std::u16string& categoryText,
                                                      const std::u16string& nameText) {
  return new (std::nothrow) CWinQuery(this, typeFilter, categoryText, nameText);
}

CTesselWinLibIndex::CWinQuery::~CWinQuery() { Stop(); }

int32_t CTesselWinLibIndex::CWinQuery::Start() {
  stopEvent.store(false);
  try {
    queryThread = std::thread(&CWinQuery::ThreadProc, this);
  } catch (const std::system_error& e) {
    return TsUtilStatus(e.code().value() != 0 ? e.code().value() : kLibIndexNoObject);
  }
  return 0;
}

void CTesselWinLibIndex::CWinQuery::ThreadProc() {
  TsSetThreadName("QueryThreadGlue");
  exitCode = ownerIndex->RunQuery(this);
}

int32_t CTesselWinLibIndex::CWinQuery::Stop() {
  if (!queryThread.joinable()) return 0;
  stopEvent.store(true, std::memory_order_release);
  queryThread.join();
  if (exitCode != 0) TsUtilStatus(exitCode);
  return 0;
}

bool CTesselWinLibIndex::CWinQuery::IsCancelled() { return stopEvent.load(std::memory_order_acquire); }
