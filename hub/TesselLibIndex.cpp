#include "hub/TesselLibIndex.h"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "hub/TesselOdbc.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselStream.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformText.h"

using namespace tessel_odbc;

namespace {

constexpr char16_t kClearEntries[] = u"DELETE FROM Entries";
constexpr char16_t kClearRoots[] = u"DELETE FROM IndexedRoots";
constexpr char16_t kSelectCategories[] = u"SELECT DISTINCT Category FROM Entries ORDER BY Category";
constexpr char16_t kSelectRoots[] = u"SELECT Root FROM IndexedRoots ORDER BY Root";
constexpr char16_t kAddRoot[] = u"INSERT INTO IndexedRoots (Root) VALUES (?)";
// Every entry below the root: paths from root + "/" up to (not including) root + "0", the
// character after the separator. The comparison is exact (case counts, '_' and '%' are plain
// characters), and sibling folders whose names begin with the root's name are left alone.
constexpr char16_t kForgetRoot[] = u"DELETE FROM Entries WHERE Path >= ? AND Path < ?";
constexpr char16_t kAddEntry[] =
    u"INSERT INTO Entries (Name, Type, Category, Path, ObjectId, ObjectSize) VALUES (?, ?, ?, ?, ?, ?)";
constexpr char16_t kSearch[] = u"SELECT Name, Type, Category, Path, ObjectId, ObjectSize";

constexpr int kQueryReserve = 2000;  // rows: the room a query reserves, and its first page
constexpr int kQueryPageRows = 20000;

// A mutex object held for a scope; status() is the code of the lock.
class IndexLock {
 public:
  explicit IndexLock(CTsUtilWinMutex* mutex) : mutex_(mutex), status_(mutex->Lock()) {}
  ~IndexLock() {
    if (status_ == 0) mutex_->Unlock();
  }
  int32_t status() const { return status_; }

 private:
  CTsUtilWinMutex* mutex_;
  int32_t status_;
};

int32_t MakeLock(CTsUtilWinMutex** lock) {
  *lock = CTsUtilWinMutex::Create();
  if (*lock == nullptr) return TsUtilStatus(kLibIndexNoObject);
  if (const int32_t s = (*lock)->Init(); s != 0) return TsUtilStatus(s);
  return 0;
}

// The text of a fixed name field: up to its first zero character.
std::u16string FieldText(const char16_t* field, int chars) {
  int n = 0;
  while (n < chars && field[n] != u'\0') ++n;
  return std::u16string(field, static_cast<std::size_t>(n));
}

constexpr const char16_t* kIoErrorCause = u"cannot be read or written (input/output error)";

// ENOSPC when the database's file system has (almost) no room left, EFBIG when the database or
// one of its companion files (log, shared memory, journal) has reached the process's file size
// limit; else 0. A write of SQLite's is a page or a log frame: within 64 KiB of the limit counts.
int WriteLimitReached(const std::string& file) {
  constexpr uint64_t kMargin = 64 * 1024;
  struct statvfs fs{};
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 &&
      static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kMargin)
    return ENOSPC;
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(file + suffix, ec);
      if (!ec && size + kMargin > limit.rlim_cur) return EFBIG;
    }
  }
  return 0;
}

// The cause of a failed database call in words. The SQLite3 driver gives SQLite's result code as
// the native error.
std::u16string DescribeOdbcFailure(const OdbcFailure& failure) {
  if (!failure.cause.empty()) return failure.cause;
  const auto says = [&](const char16_t* text) { return failure.message.find(text) != std::u16string::npos; };
  if (failure.state == u"IM002" || failure.state == u"IM003")
    return u"the SQLite3 ODBC driver is not installed (" + failure.message + u")";
  if (failure.native == 26 || says(u"not a database")) return u"is not a database";
  if (failure.native == 11 || says(u"malformed")) return u"is damaged (the database disk image is malformed)";
  if (says(u"no such table")) return u"holds no library index (it has no index tables)";
  if (failure.native == 8 || says(u"readonly")) return u"is read-only";
  if (failure.native == 5 || failure.native == 6 || says(u"locked")) return u"is locked by another program";
  if (failure.native == 13 || says(u"disk is full")) return u"cannot be written: disk full";
  if (failure.native == 3) return u"permission denied";
  if (failure.native == 14) return u"cannot be opened";
  if (failure.native == 10) return kIoErrorCause;
  if (!failure.message.empty()) return u"failed: " + failure.message;
  return {};
}

// A root without trailing separators (the file-system root stays "/").
std::u16string NormalizeRoot(std::u16string root) {
  while (root.size() > 1 && root.back() == u'/') root.pop_back();
  return root;
}

}  // namespace

VTesselLibIndex* gTesselLibIndex = nullptr;

CTesselLibIndex::CTesselLibIndex(std::u16string path) : databasePath(std::move(path)) {}

int32_t CTesselLibIndex::NoteFailure(int32_t status) {
  std::u16string cause;
  if (status == kLibIndexOdbcFailure) cause = DescribeOdbcFailure(LastOdbcFailure());
  const std::string file = calder::platform::PathFromWide(databasePath);
  // A database that cannot be written or opened because its media is mounted read-only says so.
  if ((cause == u"is read-only" || cause == u"cannot be opened") && calder::platform::OnReadOnlyFileSystem(file))
    cause = u"is on a read-only file system";
  // SQLite reports a write that failed for want of room in its log or shared-memory file, or past
  // the process's file size limit, as an input/output error: the cause is named where it is one.
  if (cause == kIoErrorCause) {
    if (const int error = WriteLimitReached(file); error != 0)
      cause = u"cannot be written: " + calder::platform::Utf8ToWide(TsErrorCause(error));
  }
  if (cause.empty())
    cause = status == kLibIndexNoObject ? u"failed: no memory or lock"
                                        : u"failed (status " + calder::platform::Utf8ToWide(std::to_string(status)) + u")";
  ClearOdbcFailure();
  if (indexLock != nullptr) {
    IndexLock lock(indexLock);
    if (lock.status() == 0) failureText = databasePath + u": " + cause;
  }
  return TsUtilStatus(status);
}

std::u16string CTesselLibIndex::GetFailureText() {
  IndexLock lock(indexLock);
  return lock.status() == 0 ? failureText : std::u16string();
}

CTesselLibIndex::~CTesselLibIndex() {
  if (odbcEnv != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, odbcEnv);
  delete indexLock;
}

int32_t CTesselLibIndex::Init() {
  if (const int32_t s = MakeLock(&indexLock); s != 0) return s;
  SQLHENV env = SQL_NULL_HENV;
  if (MapAllocation(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) != 0)
    return TsUtilStatus(kLibIndexOdbcFailure);
  odbcEnv = env;
  const SQLRETURN r =
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (r == SQL_INVALID_HANDLE) return TsUtilStatus(kLibIndexInvalid);
  if (r == SQL_SUCCESS_WITH_INFO) ReadDiagnostic(SQL_HANDLE_ENV, env);
  else if (r != SQL_SUCCESS) return TsUtilStatus(ReportOdbcFailure(SQL_HANDLE_ENV, env));
  return 0;
}

int32_t CTesselLibIndex::ClearIndex() {
  if (const int32_t s = StopUpdate(); s != 0) return TsUtilStatus(s);
  IndexLock lock(indexLock);
  if (lock.status() != 0) return TsUtilStatus(lock.status());
  ConnectionScope connection(*this);
  if (const int32_t s = connection.Open(); s != 0) return s;
  StatementScope statement(connection.Handle());
  if (const int32_t s = statement.Open(); s != 0) return NoteFailure(s);
  for (const char16_t* text : {kClearEntries, kClearRoots}) {
    const int32_t s = ExecuteStatement(text, statement.Handle());
    if (s != 0 && s != kLibIndexNoData) return NoteFailure(s);
  }
  return 0;
}

int32_t CTesselLibIndex::StartUpdate(const std::u16string& root) {
  IndexLock lock(indexLock);
  if (lock.status() != 0) return TsUtilStatus(lock.status());
  if (updateState == kLibUpdateRunning) return TsUtilStatus(kLibIndexUpdateRunning);
  updateState = kLibUpdateRunning;
  const int32_t s = StartUpdateThread(root);
  if (s != 0) {
    updateState = kLibUpdateFailed;
    return TsUtilStatus(s);
  }
  return 0;
}

int32_t CTesselLibIndex::StopUpdate() { return StopUpdateThread(); }

int32_t CTesselLibIndex::GetStatus(int32_t* state, std::u16string* text) {
  IndexLock lock(indexLock);
  if (lock.status() != 0) return TsUtilStatus(lock.status());
  if (state != nullptr) *state = updateState;
  if (text != nullptr) *text = statusText;
  return 0;
}

void CTesselLibIndex::SetUpdateState(int32_t state) {
  IndexLock lock(indexLock);
  if (lock.status() == 0) updateState = state;
}

void CTesselLibIndex::SetStatusText(const std::u16string& text) {
  IndexLock lock(indexLock);
  if (lock.status() == 0) statusText = text;
}

namespace {

// GetCategories and GetRoots: one text column, every row.
int32_t ReadTextColumn(CTesselLibIndex& index, const char16_t* text, int chars, bool skipEmpty,
                       std::vector<std::u16string>* out) {
  if (out == nullptr) return TsUtilStatus(kLibIndexInvalid);
  out->clear();
  ConnectionScope connection(index);
  if (const int32_t s = connection.Open(); s != 0) return s;
  StatementScope statement(connection.Handle());
  if (const int32_t s = statement.Open(); s != 0) return index.NoteFailure(s);
  const int32_t e = ExecuteStatement(text, statement.Handle());
  if (e == kLibIndexNoData) return 0;
  if (e != 0) return index.NoteFailure(e);
  TextColumn column(chars);
  if (const int32_t s = column.Bind(statement.Handle(), 1); s != 0) return index.NoteFailure(s);
  for (;;) {
    const int32_t f = FetchRow(statement.Handle());
    if (f == kLibIndexNoData) return 0;
    if (f != 0) return index.NoteFailure(f);
    std::u16string value = column.Text();
    if (skipEmpty && value.empty()) continue;
    out->push_back(std::move(value));
  }
}

}  // namespace

int32_t CTesselLibIndex::GetCategories(std::vector<std::u16string>* categories) {
  return ReadTextColumn(*this, kSelectCategories, kLibIndexNameChars, true, categories);
}

int32_t CTesselLibIndex::GetRoots(std::vector<std::u16string>* roots) {
  return ReadTextColumn(*this, kSelectRoots, kLibIndexPathChars, false, roots);
}

int32_t CTesselLibIndex::InsertEntry(OdbcHandle statement, const std::u16string& name, int32_t type,
                                     const std::u16string& category, const std::u16string& path,
                                     uint16_t objectId, uint32_t objectSize) {
  // An update inserts every row through this one statement: it is prepared and bound once, and
  // each row only copies its values in.
  const int32_t s = ExecuteEntryRow(kAddEntry, statement, name, type, category, path, objectId,
                                    static_cast<int32_t>(objectSize));
  return s == 0 ? 0 : TsUtilStatus(s);
}

int32_t CTesselLibIndex::AddPreset(OdbcHandle statement, int index, const TesselCatalogItem& preset,
                                   const std::u16string& path) {
  return InsertEntry(statement, FieldText(preset.name, kTesselNameChars), kLibTypePreset,
                     FieldText(preset.category, kTesselNameChars), path, static_cast<uint16_t>(index), 0);
}

int32_t CTesselLibIndex::AddSample(OdbcHandle statement, int index, const TesselCatalogItem& sample,
                                   const std::u16string& path) {
  return InsertEntry(statement, FieldText(sample.name, kTesselNameChars), kLibTypeSample,
                     FieldText(sample.category, kTesselNameChars), path, static_cast<uint16_t>(index),
                     sample.dataBytes);
}

int32_t CTesselLibIndex::IndexFile(OdbcHandle statement, int32_t type, const std::u16string& path,
                                   const std::u16string& title) {
  const int read = ReadBank(path, bankCatalog);
  if (read == kLibBankNoFile) return 0;
  const TesselBankCatalog& catalog = *bankCatalog;
  int32_t result = InsertEntry(statement, title, type, u"", path, 0, 0);
  if (result != 0) return scanFailure = result;
  // A file that is no bank or is damaged gets its bank row only; a partly read bank lists what
  // was read. Either way the status tells why.
  if (read != kTesselOk) {
    const std::string reason = read == kTesselErrNotBank ? "not a bank"
                               : !catalog.errorText.empty() ? catalog.errorText
                               : read == kTesselErrPartial ? "read in part"
                                                           : "cannot be read";
    SetStatusText(path + u": " + calder::platform::Utf8ToWide(reason));
  }
  if (read == kTesselOk || read == kTesselErrPartial) {
    for (const TesselCatalogItem& preset : catalog.presets) {
      if (IsCancelled()) break;
      if ((result = AddPreset(statement, preset.index, preset, path)) != 0) return scanFailure = result;
    }
    for (const TesselCatalogItem& sample : catalog.samples) {
      if (IsCancelled()) break;
      if ((result = AddSample(statement, sample.index, sample, path)) != 0) return scanFailure = result;
    }
  }
  return result;
}

int CTesselLibIndex::ReadBank(const std::u16string& path, std::unique_ptr<TesselBankCatalog>& catalog) {
  if (!catalog) catalog = std::make_unique<TesselBankCatalog>();
  // Nothing of the bank read before stays in the catalogue.
  catalog->presets.clear();
  catalog->samples.clear();
  catalog->errorText.clear();
  std::unique_ptr<CTesselPCFile> file(OpenFile(path));
  if (!file) return kLibBankNoFile;
  // Only what the rows hold is read: the chunk headers, each preset's header and each sample's
  // header (in its pool file), never audio data or the rest of a preset.
  CTesselFileStream stream(file.get(), false, kTesselFileReadBuffered);
  if (stream.error != kTesselOk) {
    catalog->errorText = "the file cannot be opened";
    return kTesselErrIO;
  }
  return CTesselData::ReadCatalog(stream, *catalog);
}

int32_t CTesselLibIndex::CommitUpdate(OdbcHandle) {
  if (updateConnection == nullptr) return 0;
  const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, updateConnection, SQL_COMMIT);
  return SQL_SUCCEEDED(r) ? 0 : ReportOdbcFailure(SQL_HANDLE_DBC, updateConnection);
}

int32_t CTesselLibIndex::UpdateRoot(const std::u16string& rawRoot) {
  const std::u16string root = NormalizeRoot(rawRoot);
  int32_t result = 0;
  bool opened = false;
  {
    ConnectionScope connection(*this);
    result = connection.Open();  // a connection that fails tells why itself
    opened = result == 0;
    StatementScope statement(connection.Handle());
    if (result == 0) result = statement.Open();
    if (result == 0) {
      // The root's rows are replaced in one transaction, committed when the walk ends: a search never
      // sees the root half written, and updates of the root one after another leave each bank once.
      SQLSetConnectAttr(connection.Handle(), SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
      updateConnection = connection.Handle();
      SQLHSTMT stmt = statement.Handle();
      SQLLEN rootLength = 0;
      result = BindText(stmt, 1, root, &rootLength);
      if (result == 0) {
        char16_t state[6];
        const SQLRETURN r = ExecuteStatementState(kAddRoot, state, stmt);
        const std::u16string s(state, 5);
        if (r == SQL_INVALID_HANDLE) result = kLibIndexInvalid;
        else if (s != u"00000" && s != u"23000") result = ReportOdbcFailure(SQL_HANDLE_STMT, stmt);
      }
      ResetStatement(stmt);
      if (result == 0) {
        const std::u16string from = root == u"/" ? root : root + u"/";
        const std::u16string to = from.substr(0, from.size() - 1) + u"0";
        SQLLEN fromLength = 0, toLength = 0;
        result = BindText(stmt, 1, from, &fromLength);
        if (result == 0) result = BindText(stmt, 2, to, &toLength);
        if (result == 0) result = ExecuteStatement(kForgetRoot, stmt);
        if (result == kLibIndexNoData) result = 0;
        ResetStatement(stmt);
      }
      scanFailure = 0;
      if (result == 0) ScanFolder(root, stmt);
      if (result == 0) result = scanFailure;
      // A stopped walk keeps the rows it wrote; a failed one leaves the root as it was.
      if (result == 0) {
        result = CommitUpdate(stmt);
      } else {
        SQLEndTran(SQL_HANDLE_DBC, connection.Handle(), SQL_ROLLBACK);
      }
      updateConnection = nullptr;
    }
    if (result != 0 && opened) NoteFailure(result);
  }
  IndexLock lock(indexLock);
  updateState = result != 0 ? kLibUpdateFailed : kLibUpdateIdle;
  return result;
}

int32_t CTesselLibIndex::GetResults(CQuery* query, LibraryIndexRows& rows, bool* done) {
  if (query == nullptr) return TsUtilStatus(kLibIndexInvalid);
  IndexLock lock(query->queryLock);
  if (lock.status() != 0) return TsUtilStatus(lock.status());
  std::swap(query->resultRows, rows);
  if (done != nullptr) *done = query->isDone;
  return query->isDone && query->failure != 0 ? query->failure : 0;
}

int32_t CTesselLibIndex::RunQuery(CQuery* query) {
  int32_t result = 0;
  bool opened = false;
  {
    IndexLock lock(query->queryLock);
    query->resultRows.reserve(kQueryReserve);
  }
  {
    ConnectionScope connection(*this);
    result = connection.Open();  // a connection that fails tells why itself
    opened = result == 0;
    StatementScope statement(connection.Handle());
    if (result == 0) result = statement.Open();
    if (result == 0) {
      SQLHSTMT stmt = statement.Handle();
      // The driver reads the whole result of a statement with parameters before it hands over the
      // first row, so the search runs in pages in the table's own order (rowid), each page
      // continuing after the last row of the one before: the first rows arrive at once, and a
      // deleted query stops between rows.
      std::u16string text = kSearch;
      text += u", rowid FROM Entries WHERE (rowid > ?)";
      const std::u16string categoryPattern = u"%" + query->categoryText + u"%";
      const std::u16string namePattern = u"%" + query->nameText + u"%";
      if (query->typeFilter != kLibTypeAny) text += u" AND (Type = ?)";
      if (!query->categoryText.empty()) text += u" AND (Category LIKE ?)";
      if (!query->nameText.empty()) text += u" AND (Name LIKE ?)";
      text += u" ORDER BY rowid LIMIT ?";
      TextColumn name(kLibIndexNameChars), category(kLibIndexNameChars), path(kLibIndexPathChars);
      int32_t type = 0, objectId = 0, objectSize = 0;
      int64_t rowId = 0, lastRowId = 0;
      int32_t pageRows = kQueryReserve;
      SQLLEN categoryLength = 0, nameLength = 0;
      bool more = true;
      while (result == 0 && more && !query->IsCancelled()) {
        ResetStatement(stmt);
        SQLUSMALLINT parameter = 0;
        result = MapResult(SQLBindParameter(stmt, ++parameter, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                            &lastRowId, 0, nullptr),
                           SQL_HANDLE_STMT, stmt, false);
        if (result == 0 && query->typeFilter != kLibTypeAny)
          result = BindInteger(stmt, ++parameter, &query->typeFilter);
        if (result == 0 && !query->categoryText.empty())
          result = BindText(stmt, ++parameter, categoryPattern, &categoryLength);
        if (result == 0 && !query->nameText.empty()) result = BindText(stmt, ++parameter, namePattern, &nameLength);
        if (result == 0) result = BindInteger(stmt, ++parameter, &pageRows);
        if (result == 0) result = name.Bind(stmt, 1);
        if (result == 0) result = BindColumn(stmt, 2, SQL_C_SLONG, &type, sizeof type);
        if (result == 0) result = category.Bind(stmt, 3);
        if (result == 0) result = path.Bind(stmt, 4);
        if (result == 0) result = BindColumn(stmt, 5, SQL_C_SLONG, &objectId, sizeof objectId);
        if (result == 0) result = BindColumn(stmt, 6, SQL_C_SLONG, &objectSize, sizeof objectSize);
        if (result == 0) result = BindColumn(stmt, 7, SQL_C_SBIGINT, &rowId, sizeof rowId);
        if (result == 0) result = ExecutePrepared(text.c_str(), stmt);
        if (result == kLibIndexNoData) {
          result = 0;
          break;
        }
        int32_t fetched = 0;
        while (result == 0 && !query->IsCancelled()) {
          const int32_t f = FetchRow(stmt);
          if (f == kLibIndexNoData) break;
          if (f != 0) {
            result = f;
            break;
          }
          ++fetched;
          lastRowId = rowId;
          auto row = std::make_unique<LibraryIndexEntry>(name.Text(), category.Text(), path.Text(), type,
                                                         objectId, objectSize);
          IndexLock lock(query->queryLock);
          query->resultRows.push_back(std::move(row));
        }
        more = fetched == pageRows;
        pageRows = kQueryPageRows;
      }
      ResetStatement(stmt);
    }
  }
  if (result != 0 && opened) NoteFailure(result);
  IndexLock lock(query->queryLock);
  query->isDone = true;
  query->failure = result;
  return result == 0 ? 0 : TsUtilStatus(result);
}

VTesselLibIndex::CQuery::CQuery(CTesselLibIndex* owner, int32_t type, std::u16string category,
                                std::u16string name)
    : ownerIndex(owner), typeFilter(type), categoryText(std::move(category)), nameText(std::move(name)) {}

VTesselLibIndex::CQuery::~CQuery() { delete queryLock; }

int32_t VTesselLibIndex::CQuery::Init() { return MakeLock(&queryLock); }

int32_t CreateLibraryIndex(const std::u16string& databasePath) {
  auto* index = new (std::nothrow) CTesselWinLibIndex(databasePath);
  if (index == nullptr) return TsUtilStatus(kLibIndexNoObject);
  if (const int32_t s = index->Init(); s != 0) {
    delete index;
    return TsUtilStatus(s);
  }
  gTesselLibIndex = index;
  return 0;
}

void DeleteLibraryIndex() {
  delete gTesselLibIndex;
  gTesselLibIndex = nullptr;
}

std::u16string DefaultLibraryIndexPath() {
  return calder::platform::PathToWide(calder::platform::DataFolder() + "Library.db");
}
