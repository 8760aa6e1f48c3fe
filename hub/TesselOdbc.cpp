/*
 * Turns ODBC calls into status codes for the library index. Driver results mostly pass through
 * MapResult, which on a failure has the first diagnostic record put into a thread-local that
 * LastOdbcFailure returns. Two more thread-local records remember which statement handle holds a
 * prepared text and which one is bound to the entry row's buffers, so that repeated runs can skip
 * preparing and binding. Those records hold good only while a handle is used and freed on one
 * thread and its text is changed through these functions. A StatementScope must end before the
 * ConnectionScope whose handle it was opened on.
 */
#include "hub/TesselOdbc.h"

#include <algorithm>

namespace tessel_odbc {

namespace {
// Holds the latest failure only. A later success does not clear it, so ClearOdbcFailure has to run
// first where an old failure must not be taken for a new one.
thread_local OdbcFailure tFailure;

// The statement handle of this thread that holds a prepared text, and the text.
thread_local SQLHSTMT tPreparedHandle = SQL_NULL_HSTMT;
// Compared by address, not by content: callers must pass the same lasting array on each run. An
// equal text at another address is prepared again, and a buffer rewritten in place would still run
// the old statement.
thread_local const char16_t* tPreparedText = nullptr;

// The parameter buffers of the add-entry row, and the statement handle they are bound to (null
// when they are bound to none).
struct EntryRow {
  struct Text {
    std::vector<char16_t> buffer;
    // In bytes, not characters: 5 characters give 10. The driver reads it through the bound
    // address at execution, so a new row needs only a new number here.
    SQLLEN length = 0;
  };
  SQLHSTMT handle = SQL_NULL_HSTMT;
  Text name, category, path;
  int32_t type = 0, objectId = 0, objectSize = 0;
};
thread_local EntryRow tEntryRow;

void ForgetBinding(SQLHSTMT statement) {
  if (tEntryRow.handle == statement) tEntryRow.handle = SQL_NULL_HSTMT;
}

// Drops both records together, because the row's binding counts only for the text it was made for.
// Records that belong to another handle stay, as that handle is not affected.
void ForgetPrepared(SQLHSTMT statement) {
  ForgetBinding(statement);
  if (tPreparedHandle == statement) {
    tPreparedHandle = SQL_NULL_HSTMT;
    tPreparedText = nullptr;
  }
}

int32_t BindEntryText(SQLHSTMT statement, SQLUSMALLINT number, EntryRow::Text& text) {
  // The column size is the capacity of the buffer, not the length of the current value, so one
  // binding serves later rows up to that size. The driver keeps the addresses of the buffer and
  // the length, which is why a resized buffer must be bound again.
  const SQLRETURN r = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                       text.buffer.size(), 0, text.buffer.data(),
                                       static_cast<SQLLEN>(text.buffer.size() * sizeof(char16_t)), &text.length);
  return MapResult(r, SQL_HANDLE_STMT, statement, false);
}

// Copies a value into its buffer; a value longer than the buffer makes it grow, and a grown
// buffer is bound again when the row is bound already.
int32_t SetEntryText(SQLHSTMT statement, SQLUSMALLINT number, EntryRow::Text& text, const std::u16string& value,
                     bool bound) {
  if (value.size() > text.buffer.size()) {
    // At least doubles, so slowly growing values rebind rarely: from 128, a value of 200
    // characters gives 256, and one of 300 gives 300.
    text.buffer.resize(std::max(value.size(), 2 * text.buffer.size()));
    if (bound) {
      if (const int32_t s = BindEntryText(statement, number, text); s != 0) return s;
    }
  }
  std::copy(value.begin(), value.end(), text.buffer.begin());
  text.length = static_cast<SQLLEN>(value.size() * sizeof(char16_t));
  return 0;
}
}  // namespace

void ReadState(SQLSMALLINT handleType, SQLHANDLE handle, char16_t state[6], SQLINTEGER* native) {
  // These defaults stand when the handle is null or has no record. Only five characters are copied
  // later, so the sixth stays the terminator.
  std::fill(state, state + 6, u'\0');
  std::copy_n(u"00000", 5, state);
  *native = 0;
  if (handle == nullptr) return;
  SQLWCHAR sqlState[6] = {};
  SQLWCHAR message[512];
  SQLSMALLINT length = 0;
  const SQLRETURN r = SQLGetDiagRecW(handleType, handle, 1, sqlState, native, message, 512, &length);
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    for (int i = 0; i < 5; ++i) state[i] = static_cast<char16_t>(sqlState[i]);
  }
}

void ReadDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
  char16_t state[6];
  SQLINTEGER native = 0;
  ReadState(handleType, handle, state, &native);
}

int32_t ReportOdbcFailure(SQLSMALLINT handleType, SQLHANDLE handle) {
  OdbcFailure failure;
  if (handle != nullptr) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRecW(handleType, handle, 1, state, &failure.native, message, 1024, &length);
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
      failure.state.assign(reinterpret_cast<const char16_t*>(state), 5);
      // The driver gives the full length of the message even when it cut the text to fit, so the
      // count is held to the 1023 characters that fit before the terminator.
      failure.message.assign(reinterpret_cast<const char16_t*>(message),
                             static_cast<std::size_t>(std::clamp<SQLSMALLINT>(length, 0, 1023)));
    }
  }
  if (failure.state == u"00000") failure.state = u"HY000";  // a failure without a record
  tFailure = std::move(failure);
  return kLibIndexOdbcFailure;
}

const OdbcFailure& LastOdbcFailure() { return tFailure; }

void SetOdbcFailure(OdbcFailure failure) { tFailure = std::move(failure); }

void ClearOdbcFailure() { tFailure = OdbcFailure(); }

// Only the results that go to ReportOdbcFailure replace this thread's kept failure. No data, still
// executing and an invalid handle are told by the status alone.
int32_t MapResult(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle, bool fetching) {
  switch (result) {
    case SQL_SUCCESS:
      return 0;
    case SQL_SUCCESS_WITH_INFO:
      ReadDiagnostic(handleType, handle);
      return 0;
    case SQL_STILL_EXECUTING:
      return kLibIndexStillExecuting;
    case SQL_NEED_DATA:
      if (!fetching) return kLibIndexNeedData;
      return ReportOdbcFailure(handleType, handle);
    case SQL_NO_DATA:
      return kLibIndexNoData;
    case SQL_INVALID_HANDLE:
      return kLibIndexInvalid;
    default:
      return ReportOdbcFailure(handleType, handle);
  }
}

// Reads no diagnostic, so after a failed allocation LastOdbcFailure still holds whatever was there
// before.
int32_t MapAllocation(SQLRETURN result) {
  if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) return 0;
  if (result == SQL_INVALID_HANDLE) return kLibIndexInvalid;
  return kLibIndexOdbcFailure;
}

ConnectionScope::~ConnectionScope() {
  if (handle_ == SQL_NULL_HDBC) return;
  if (connected_) {
    // Committed first, because SQLDisconnect refuses a connection that has a transaction open.
    SQLEndTran(SQL_HANDLE_DBC, handle_, SQL_COMMIT);
    SQLDisconnect(handle_);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

int32_t ConnectionScope::Open() {
  const int32_t a = MapAllocation(SQLAllocHandle(SQL_HANDLE_DBC, index_.Environment(), &handle_));
  if (a != 0) {
    handle_ = SQL_NULL_HDBC;
    return TsUtilStatus(a);
  }
  // When connecting fails, the handle stays allocated and `connected_` stays false, so the
  // destructor frees it without a commit or disconnect.
  const int32_t c = index_.Connect(handle_, true);
  if (c != 0) return index_.NoteFailure(c);
  connected_ = true;
  return 0;
}

StatementScope::~StatementScope() {
  if (handle_ == SQL_NULL_HSTMT) return;
  // Forgotten before the handle is freed, because a later allocation may get the same handle
  // value; a stale match would then skip the prepare.
  ForgetPrepared(handle_);
  SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

int32_t StatementScope::Open() {
  const int32_t a = MapAllocation(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &handle_));
  if (a != 0) {
    handle_ = SQL_NULL_HSTMT;
    return TsUtilStatus(a);
  }
  return 0;
}

// The prepared record stays, since closing and unbinding leave the prepared text in place. The
// next ExecutePrepared with the same text needs no new prepare, while ExecuteEntryRow binds its
// row again.
void ResetStatement(SQLHSTMT statement) {
  ForgetBinding(statement);
  SQLFreeStmt(statement, SQL_CLOSE);
  SQLFreeStmt(statement, SQL_UNBIND);
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
}

int32_t BindText(SQLHSTMT statement, SQLUSMALLINT number, const std::u16string& text, SQLLEN* length) {
  *length = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
  // An empty text is bound with a column size of 1, as a size of 0 may be refused; its length of 0
  // bytes is what makes the value empty.
  const SQLULEN columnSize = std::max<SQLULEN>(1, text.size());
  const SQLRETURN r = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                       columnSize, 0, W(text.c_str()), *length, length);
  return MapResult(r, SQL_HANDLE_STMT, statement, false);
}

int32_t BindInteger(SQLHSTMT statement, SQLUSMALLINT number, const int32_t* value) {
  const SQLRETURN r = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                       0, const_cast<int32_t*>(value), 0, nullptr);
  return MapResult(r, SQL_HANDLE_STMT, statement, false);
}

int32_t ExecuteStatement(const char16_t* text, SQLHSTMT statement) {
  ForgetPrepared(statement);
  SQLFreeStmt(statement, SQL_CLOSE);
  return MapResult(SQLExecDirectW(statement, W(text), SQL_NTS), SQL_HANDLE_STMT, statement, false);
}

int32_t ExecutePrepared(const char16_t* text, SQLHSTMT statement) {
  // The thread has one record, so switching between two handles or two texts prepares at each
  // switch. It is written only after a successful prepare, so a failed one is tried again. The
  // repeat path closes no cursor: a text that returns rows needs its cursor closed before the next
  // run.
  if (tPreparedHandle != statement || tPreparedText != text) {
    ForgetPrepared(statement);
    SQLFreeStmt(statement, SQL_CLOSE);
    const int32_t p = MapResult(SQLPrepareW(statement, W(text), SQL_NTS), SQL_HANDLE_STMT, statement, false);
    if (p != 0) return p;
    tPreparedHandle = statement;
    tPreparedText = text;
  }
  return MapResult(SQLExecute(statement), SQL_HANDLE_STMT, statement, false);
}

int32_t ExecuteEntryRow(const char16_t* text, SQLHSTMT statement, const std::u16string& name, int32_t type,
                        const std::u16string& category, const std::u16string& path, int32_t objectId,
                        int32_t objectSize) {
  EntryRow& row = tEntryRow;
  // True only before the thread's first row, as the buffers never shrink.
  if (row.name.buffer.empty()) {
    row.name.buffer.resize(128);
    row.category.buffer.resize(128);
    row.path.buffer.resize(1024);
  }
  // All three must hold. If another handle was prepared in between, the prepared record has moved
  // away, and this handle is prepared and bound anew.
  bool bound = row.handle == statement && tPreparedHandle == statement && tPreparedText == text;
  // Values go in before any binding is made: a buffer that grows while unbound needs no bind of
  // its own, since the block below binds the final addresses.
  int32_t s = SetEntryText(statement, 1, row.name, name, bound);
  if (s == 0) s = SetEntryText(statement, 3, row.category, category, bound);
  if (s == 0) s = SetEntryText(statement, 4, row.path, path, bound);
  if (s != 0) return s;
  row.type = type;
  row.objectId = objectId;
  row.objectSize = objectSize;
  if (!bound) {
    // Prepared first: preparing forgets an earlier binding of the handle.
    if (tPreparedHandle != statement || tPreparedText != text) {
      ForgetPrepared(statement);
      SQLFreeStmt(statement, SQL_CLOSE);
      s = MapResult(SQLPrepareW(statement, W(text), SQL_NTS), SQL_HANDLE_STMT, statement, false);
      if (s != 0) return s;
      tPreparedHandle = statement;
      tPreparedText = text;
    }
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    s = BindEntryText(statement, 1, row.name);
    if (s == 0) s = BindInteger(statement, 2, &row.type);
    if (s == 0) s = BindEntryText(statement, 3, row.category);
    if (s == 0) s = BindEntryText(statement, 4, row.path);
    if (s == 0) s = BindInteger(statement, 5, &row.objectId);
    if (s == 0) s = BindInteger(statement, 6, &row.objectSize);
    if (s != 0) return s;
    // Set only once all six parameters are bound, so a failure part way makes the next row bind
    // again.
    row.handle = statement;
  }
  return MapResult(SQLExecute(statement), SQL_HANDLE_STMT, statement, false);
}

// Does not go through MapResult, so this thread's kept failure is left as it was.
SQLRETURN ExecuteStatementState(const char16_t* text, char16_t state[6], SQLHSTMT statement) {
  ForgetPrepared(statement);
  SQLFreeStmt(statement, SQL_CLOSE);
  const SQLRETURN r = SQLExecDirectW(statement, W(text), SQL_NTS);
  SQLINTEGER native = 0;
  if (r == SQL_SUCCESS_WITH_INFO || r == SQL_ERROR) {
    ReadState(SQL_HANDLE_STMT, statement, state, &native);
    const std::u16string s(state, 5);
    if (r == SQL_ERROR && s == u"HY000" && native == 19) std::copy_n(u"23000", 5, state);
  } else {
    std::fill(state, state + 6, u'\0');
    std::copy_n(u"00000", 5, state);
  }
  return r;
}

int32_t BindColumn(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, void* buffer,
                   SQLLEN bufferBytes, SQLLEN* indicator) {
  const SQLRETURN r = SQLBindCol(statement, column, cType, buffer, bufferBytes, indicator);
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) return 0;
  if (r == SQL_INVALID_HANDLE) return kLibIndexInvalid;
  return ReportOdbcFailure(SQL_HANDLE_STMT, statement);
}

int32_t FetchRow(SQLHSTMT statement) {
  return MapResult(SQLFetch(statement), SQL_HANDLE_STMT, statement, true);
}

std::u16string TextColumn::Text() const {
  if (indicator == SQL_NULL_DATA) return {};
  // Scanned up to the terminator instead of trusting the indicator, which for a value cut to fit
  // gives the full length and not what the buffer holds.
  std::size_t n = 0;
  while (n < buffer.size() && buffer[n] != u'\0') ++n;
  return buffer.substr(0, n);
}

}  // namespace tessel_odbc
