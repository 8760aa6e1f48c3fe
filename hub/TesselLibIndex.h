#pragma once
// The library index: a small database of every bank file found under the folders the user chose
// to index (the indexed roots), with one row per bank file, per preset and per sample, so that the
// library views can list categories and roots and search presets, samples and banks by type, name
// and category without opening a bank.
//
// The database is an SQLite file reached through ODBC (unixODBC and the SQLite3 ODBC driver). Every
// operation opens its own connection and closes it before it returns, so queries run while an
// update writes. Every value that comes from a name, category, path or root is a bound statement
// parameter; no text is ever spliced into SQL.
//
// Threads: the public operations run on the user-interface thread; an update runs on one thread of
// its own ("UpdateIndexThreadGlue"), each query on its own ("QueryThreadGlue").
//
// Status codes: 0 success, -10002 still executing, -10005 an object, lock or event cannot be made,
// -10009 invalid handle or null argument, -10011 an update is running, -10020 any other ODBC
// failure (a failed connection included), -10021 no (further) row, -10022 the statement needs
// data, or a system error number when a thread could not be started. Every failure passes through
// TsUtilStatus.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/TesselUtil.h"
#include "platform/PlatformSync.h"

inline constexpr int32_t kLibIndexStillExecuting = -10002;
inline constexpr int32_t kLibIndexNoObject = -10005;
inline constexpr int32_t kLibIndexInvalid = -10009;
inline constexpr int32_t kLibIndexUpdateRunning = -10011;
inline constexpr int32_t kLibIndexOdbcFailure = -10020;
inline constexpr int32_t kLibIndexNoData = -10021;
inline constexpr int32_t kLibIndexNeedData = -10022;

// Update states.
inline constexpr int32_t kLibUpdateIdle = 0;
inline constexpr int32_t kLibUpdateRunning = 1;
inline constexpr int32_t kLibUpdateFailed = 2;

// The 32-bit value of a four-character tag as the data model stores it (bytes in spelling order).
constexpr int32_t LibIndexTag(const char (&t)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24);
}
inline constexpr int32_t kLibTypeNativeBank = LibIndexTag("K9B0");
inline constexpr int32_t kLibTypeLegacyBank = LibIndexTag("K8B0");
inline constexpr int32_t kLibTypePreset = LibIndexTag("PRST");
inline constexpr int32_t kLibTypeSample = LibIndexTag("SMPL");
inline constexpr int32_t kLibTypeAny = 0;  // the type filter that matches every row

// Characters a query returns at most of a name or category (longer values come back cut), and of
// a path (the column holds any path the file system gives).
inline constexpr int kLibIndexNameChars = 63;
inline constexpr int kLibIndexPathChars = 4095;

// ReadBank's answer when no file object could be made for a bank file.
inline constexpr int kLibBankNoFile = 1;

// One result row of a query.
struct LibraryIndexEntry {
  LibraryIndexEntry(std::u16string name, std::u16string category, std::u16string path, int32_t type,
                    int32_t objectId, int32_t objectSize)
      : Name(std::move(name)), Category(std::move(category)), Path(std::move(path)), Type(type),
        ObjectId(objectId), ObjectSize(objectSize) {}
  std::u16string Name;
  std::u16string Category;
  std::u16string Path;
  int32_t Type;
  int32_t ObjectId;
  int32_t ObjectSize;
};

using LibraryIndexRows = std::vector<std::unique_ptr<LibraryIndexEntry>>;

class VTesselLibIndex {
 public:
  class CQuery;

  // Starts a search on a thread of its own: rows whose Type equals typeFilter (kLibTypeAny: every
  // type), whose Category contains categoryText and whose Name contains nameText (empty texts match
  // everything; '%' and '_' in them keep their LIKE meaning). The caller ends it with DeleteQuery.
  virtual int32_t CreateQuery(int32_t typeFilter, const std::u16string& categoryText,
                              const std::u16string& nameText, CQuery** query) = 0;
  // Stops the search (a running one is cancelled) and deletes the query with its undelivered rows.
  virtual int32_t DeleteQuery(CQuery* query) = 0;
  // Swaps the rows found since the last call into `rows` (pass an empty vector); `done` (may be
  // null) tells whether the search has finished. A search that failed gives its failure status
  // once it is done (with the rows it found before).
  virtual int32_t GetResults(CQuery* query, LibraryIndexRows& rows, bool* done) = 0;
  // Stops an update and empties the index (entries and roots).
  virtual int32_t ClearIndex() = 0;
  // Starts the update of one root folder; kLibIndexUpdateRunning when one runs.
  virtual int32_t StartUpdate(const std::u16string& root) = 0;
  // Stops a running update and waits for its thread.
  virtual int32_t StopUpdate() = 0;
  // The update state and the folder or bank file it is working on; either output may be null.
  virtual int32_t GetStatus(int32_t* state, std::u16string* text) = 0;
  // Every distinct non-empty category, sorted by the database.
  virtual int32_t GetCategories(std::vector<std::u16string>* categories) = 0;
  // Every indexed root, sorted.
  virtual int32_t GetRoots(std::vector<std::u16string>* roots) = 0;
  // What was wrong when the last operation failed, for a message: the database file and the cause
  // ("... is not a database", "... is read-only", "... is locked by another program", ...); empty
  // while nothing has failed.
  virtual std::u16string GetFailureText() { return {}; }
  virtual ~VTesselLibIndex() = default;
};

class CTesselPCFile;
struct TesselBankCatalog;
struct TesselCatalogItem;

// The index over ODBC: connections, statements, the update and query bodies.
class CTesselLibIndex : public VTesselLibIndex {
 public:
  using OdbcHandle = void*;

  explicit CTesselLibIndex(std::u16string databasePath);
  ~CTesselLibIndex() override;

  int32_t GetResults(CQuery* query, LibraryIndexRows& rows, bool* done) override;
  int32_t ClearIndex() override;
  int32_t StartUpdate(const std::u16string& root) override;
  int32_t StopUpdate() override;
  int32_t GetStatus(int32_t* state, std::u16string* text) override;
  int32_t GetCategories(std::vector<std::u16string>* categories) override;
  int32_t GetRoots(std::vector<std::u16string>* roots) override;
  std::u16string GetFailureText() override;
  // Records why an operation failed (this thread's last ODBC failure, or the status itself) as
  // the failure text; the status, through TsUtilStatus.
  int32_t NoteFailure(int32_t status);

  // Connects an allocated connection handle to the database; a missing database is created, with
  // its tables, when allowCreate is set.
  virtual int32_t Connect(OdbcHandle connection, bool allowCreate) = 0;
  virtual int32_t Init();
  virtual int32_t StartUpdateThread(const std::u16string& root) = 0;
  virtual int32_t StopUpdateThread() = 0;
  virtual bool IsCancelled() = 0;
  virtual CTesselPCFile* OpenFile(const std::u16string& path) = 0;
  virtual void SetStatusText(const std::u16string& text);
  virtual int32_t GetFileType(const std::u16string& path) = 0;
  virtual int32_t ScanFolder(const std::u16string& folder, OdbcHandle statement) = 0;
  // Writes the rows of one bank file; a row that cannot be written stops the walk (scanFailure).
  virtual int32_t IndexFile(OdbcHandle statement, int32_t type, const std::u16string& path,
                            const std::u16string& title);
  // Reads the catalogue of one bank file for IndexFile (its presets and samples); the result of
  // the reading (0, or 7 for a bank read in part, else nothing is listed; kLibBankNoFile when no
  // file object could be made, and the file gets no row at all).
  virtual int ReadBank(const std::u16string& path, std::unique_ptr<TesselBankCatalog>& catalog);
  // A preset or sample row from the bank's catalogue (its name, category and sample size).
  virtual int32_t AddPreset(OdbcHandle statement, int index, const TesselCatalogItem& preset,
                            const std::u16string& path);
  virtual int32_t AddSample(OdbcHandle statement, int index, const TesselCatalogItem& sample,
                            const std::u16string& path);
  virtual int32_t InsertEntry(OdbcHandle statement, const std::u16string& name, int32_t type,
                              const std::u16string& category, const std::u16string& path,
                              uint16_t objectId, uint32_t objectSize);
  virtual CQuery* NewQuery(int32_t typeFilter, const std::u16string& categoryText,
                           const std::u16string& nameText) = 0;

  const std::u16string& DatabasePath() const { return databasePath; }
  OdbcHandle Environment() const { return odbcEnv; }

  // Thread bodies: the update of one root and one search. They return their result code.
  int32_t UpdateRoot(const std::u16string& root);
  int32_t RunQuery(CQuery* query);

  // Commits the update's open transaction: the rows of a root go into the database together, when
  // the walk has ended (or was stopped).
  int32_t CommitUpdate(OdbcHandle statement);

 protected:
  void SetUpdateState(int32_t state);

  OdbcHandle odbcEnv = nullptr;
  std::u16string databasePath;
  CTsUtilWinMutex* indexLock = nullptr;
  int32_t updateState = kLibUpdateIdle;
  std::u16string statusText;
  std::u16string failureText;  // guarded by indexLock
  int32_t scanFailure = 0;     // the first row the walk could not write (the walk stops)
  OdbcHandle updateConnection = nullptr;  // the update thread's connection while it runs
  // What the update thread reads of each bank file, kept from bank to bank.
  std::unique_ptr<TesselBankCatalog> bankCatalog;
};

// One search: its filter, the rows found and not yet handed over, and whether it has finished.
class VTesselLibIndex::CQuery {
 public:
  CQuery(CTesselLibIndex* owner, int32_t typeFilter, std::u16string categoryText,
         std::u16string nameText);
  virtual ~CQuery();
  CQuery(const CQuery&) = delete;
  CQuery& operator=(const CQuery&) = delete;

  virtual int32_t Init();
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsCancelled() = 0;

  CTesselLibIndex* ownerIndex;
  int32_t typeFilter;
  std::u16string categoryText;
  std::u16string nameText;
  CTsUtilWinMutex* queryLock = nullptr;
  LibraryIndexRows resultRows;
  bool isDone = false;
  int32_t failure = 0;  // why the search ended early (GetResults returns it once done)
};

// The index on this system: the SQLite3 ODBC driver, the file-system walk, threads and events.
class CTesselWinLibIndex : public CTesselLibIndex {
 public:
  class CWinQuery;
  class CReadAhead;

  explicit CTesselWinLibIndex(std::u16string databasePath);
  ~CTesselWinLibIndex() override;

  int32_t CreateQuery(int32_t typeFilter, const std::u16string& categoryText,
                      const std::u16string& nameText, CQuery** query) override;
  int32_t DeleteQuery(CQuery* query) override;

  int32_t Init() override;
  int32_t Connect(OdbcHandle connection, bool allowCreate) override;
  int32_t StartUpdateThread(const std::u16string& root) override;
  int32_t StopUpdateThread() override;
  bool IsCancelled() override;
  CTesselPCFile* OpenFile(const std::u16string& path) override;
  int32_t GetFileType(const std::u16string& path) override;
  int32_t ScanFolder(const std::u16string& folder, OdbcHandle statement) override;
  CQuery* NewQuery(int32_t typeFilter, const std::u16string& categoryText,
                   const std::u16string& nameText) override;
  int ReadBank(const std::u16string& path, std::unique_ptr<TesselBankCatalog>& catalog) override;

  const std::u16string& ConnectString() const { return connectString; }

 private:
  void UpdateThreadProc();
  // The walk of one folder below the root: its bank files (handed to the read-ahead first), then
  // its folders.
  void ScanEntries(const std::u16string& folder, OdbcHandle statement);

  // While a walk runs: a thread of its own reads the next bank files of the walk ahead of the
  // update thread, which only writes their rows.
  std::unique_ptr<CReadAhead> readAhead;

  std::thread updateThread;
  int32_t updateExitCode = 0;
  // Set to ask the update thread to stop (a flag the thread tests without waiting).
  std::atomic<bool> stopEvent{false};
  std::u16string updateRoot;
  std::mutex schemaLock;  // one connection of this index checks (and makes) the tables at a time
  std::u16string driverName;
  std::u16string connectString;
  bool updateCancelled = false;
};

class CTesselWinLibIndex::CWinQuery : public VTesselLibIndex::CQuery {
 public:
  using CQuery::CQuery;
  ~CWinQuery() override;
  int32_t Start() override;
  int32_t Stop() override;
  bool IsCancelled() override;

 private:
  void ThreadProc();

  std::thread queryThread;
  int32_t exitCode = 0;
  std::atomic<bool> stopEvent{false};  // set to ask the query thread to stop
};

// The process-wide index (null when there is none).
extern VTesselLibIndex* gTesselLibIndex;

// Creates the index for the database file and publishes it in gTesselLibIndex; on failure the
// code is returned and nothing is published. The database is created by the first operation that
// connects.
int32_t CreateLibraryIndex(const std::u16string& databasePath);
// Deletes the published index and clears the pointer.
void DeleteLibraryIndex();

// The database file of this user: the data folder followed by "Library.db".
std::u16string DefaultLibraryIndexPath();

// The driver part of the connection string: "{SQLite3}" when the driver manager lists that driver,
// else the path of the driver library found on this machine; empty when there is none.
std::u16string FindSqliteOdbcDriver(CTesselLibIndex::OdbcHandle environment);
