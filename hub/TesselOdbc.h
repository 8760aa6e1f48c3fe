#pragma once
// The ODBC conventions of the library index: scopes that allocate and free connection and
// statement handles, direct execution with the result mapped to the index's status codes, column
// and parameter binding, and the reading of diagnostics (those of failed calls are kept, per thread,
// for the message that says what went wrong).

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub/TesselLibIndex.h"

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the index passes UTF-16 text to ODBC as is");

namespace tessel_odbc {

inline SQLWCHAR* W(const char16_t* text) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text));
}

// Reads the first diagnostic record of the handle and discards it.
void ReadDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle);
// Keeps the first diagnostic record of a handle whose call failed as this thread's last failure,
// then kLibIndexOdbcFailure.
int32_t ReportOdbcFailure(SQLSMALLINT handleType, SQLHANDLE handle);

// The diagnostic of this thread's last failed call: its SQLSTATE, the driver's native error (the
// SQLite result code) and its message; state "00000" when no call has failed.
struct OdbcFailure {
  std::u16string state = u"00000";
  SQLINTEGER native = 0;
  std::u16string message;
  std::u16string cause;  // the cause in the index's words, when it found it before the driver did
};
const OdbcFailure& LastOdbcFailure();
void SetOdbcFailure(OdbcFailure failure);
void ClearOdbcFailure();
// The first diagnostic's SQLSTATE and native error; "00000" and 0 when there is none.
void ReadState(SQLSMALLINT handleType, SQLHANDLE handle, char16_t state[6], SQLINTEGER* native);

// An ODBC result as a status: success (with or without information) 0, still executing -10002,
// need data -10022 (an error when fetching), no data -10021, invalid handle -10009, else -10020.
int32_t MapResult(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle, bool fetching);
// Handle allocation: invalid handle -10009, success with information success, else -10020.
int32_t MapAllocation(SQLRETURN result);

// A connection for one operation: Open allocates the handle and connects (creating the database
// when it is missing); the destructor disconnects and frees it.
class ConnectionScope {
 public:
  explicit ConnectionScope(CTesselLibIndex& index) : index_(index) {}
  ~ConnectionScope();
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;
  int32_t Open();
  SQLHDBC Handle() const { return handle_; }

 private:
  CTesselLibIndex& index_;
  SQLHDBC handle_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// A statement handle on a connection, freed by the destructor.
class StatementScope {
 public:
  explicit StatementScope(SQLHDBC connection) : connection_(connection) {}
  ~StatementScope();
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
  int32_t Open();
  SQLHSTMT Handle() const { return handle_; }

 private:
  SQLHDBC connection_;
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// Makes the statement handle ready for another statement text: the cursor is closed and the
// parameter and column bindings are dropped.
void ResetStatement(SQLHSTMT statement);

// Binds an input text parameter (UTF-16); `text` and `length` must live until the execution.
int32_t BindText(SQLHSTMT statement, SQLUSMALLINT number, const std::u16string& text, SQLLEN* length);
// Binds an input 32-bit integer parameter; `value` must live until the execution.
int32_t BindInteger(SQLHSTMT statement, SQLUSMALLINT number, const int32_t* value);

// Runs the statement text directly with the parameters bound so far; the result mapped.
int32_t ExecuteStatement(const char16_t* text, SQLHSTMT statement);
// Runs a statement text that the same handle runs again and again (prepared once, then executed
// with the parameters bound each time); the result mapped.
int32_t ExecutePrepared(const char16_t* text, SQLHSTMT statement);
// Runs the add-entry statement text (six parameters: name, type, category, path, object id,
// object size) for one row on a handle that runs it again and again: the text is prepared once
// and the parameters are bound once to buffers of this thread, into which each row's values are
// copied. Another statement text run on the handle, or ResetStatement, ends that binding, and the
// next row binds again. The result mapped.
int32_t ExecuteEntryRow(const char16_t* text, SQLHSTMT statement, const std::u16string& name, int32_t type,
                        const std::u16string& category, const std::u16string& path, int32_t objectId,
                        int32_t objectSize);
// Runs the statement text and returns the raw ODBC result; `state` gets the SQLSTATE of the first
// diagnostic when the result carries one, else "00000". The driver's answer to a broken unique
// constraint (SQLITE_CONSTRAINT, native 19, reported as "HY000") is given as "23000", the state
// the standard names for it.
SQLRETURN ExecuteStatementState(const char16_t* text, char16_t state[6], SQLHSTMT statement);
// Binds one result column; `indicator` may be null (no length indicator).
int32_t BindColumn(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, void* buffer,
                   SQLLEN bufferBytes, SQLLEN* indicator = nullptr);
// Fetches the next row; kLibIndexNoData when no row is left.
int32_t FetchRow(SQLHSTMT statement);

// A bound wide-text column: its buffer and length indicator. Text() is empty for NULL.
struct TextColumn {
  explicit TextColumn(int chars) : buffer(static_cast<std::size_t>(chars) + 1, u'\0') {}
  int32_t Bind(SQLHSTMT statement, SQLUSMALLINT column) {
    return BindColumn(statement, column, SQL_C_WCHAR, buffer.data(),
                      static_cast<SQLLEN>(buffer.size() * sizeof(char16_t)), &indicator);
  }
  std::u16string Text() const;
  std::u16string buffer;
  SQLLEN indicator = 0;
};

}  // namespace tessel_odbc
