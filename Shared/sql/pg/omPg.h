// A small RAII layer over libpq for the PostgreSQL storage engine: a connection
// and a result, with every server or client failure raised as
// EPgNativeException carrying the SQLSTATE, the server's message and the
// statement.
//
// The handles live in std::unique_ptr with stateless deleters, and constructors
// raise, so no object is ever half open. The connection does not lock: whoever
// shares it between threads serialises every call on it (the storage engine's
// statement lock does). A result is independent of its connection once made and
// may be read, and destroyed, on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "omSqlClient.h"  // EDatabaseError, the data-access layer's base error

struct pg_conn;
struct pg_result;

namespace om {

// An error reported by PostgreSQL or by libpq. The message is the server's
// primary text (libpq's own for client-side failures); the SQLSTATE and the
// statement travel with it.
class EPgNativeException : public EDatabaseError {
 public:
  EPgNativeException(std::string aSqlState, const std::string& aMessage, std::string aSql);
  const char* ClassName() const noexcept override { return "EPgNativeException"; }
  // The five-character SQLSTATE ("23505" for a unique violation); "08006" for a
  // connection that failed without one.
  const std::string& SqlState() const noexcept { return fSqlState; }
  // The statement that failed, UTF-8; empty for connection-level failures.
  const std::string& Sql() const noexcept { return fSql; }
  bool IsUniqueViolation() const noexcept override { return fSqlState == "23505"; }

 private:
  std::string fSqlState;  // five characters
  std::string fSql;       // the failing statement's text
};

// The connection to the server was lost: the server ended the session or the
// network failed. The session's state (its settings, temporary tables) is gone
// with it and a transaction open on it was rolled back by the server (unless
// its COMMIT was on its way: see ETransactionResolutionUnknown). The SQLSTATE is
// the server's (57P01 when an administrator ended the session) or 08006.
class EPgConnectionLost : public EPgNativeException {
 public:
  using EPgNativeException::EPgNativeException;
  const char* ClassName() const noexcept override { return "EPgConnectionLost"; }
};

// The beginning of EPgConnectionLost's message, followed by the cause in
// parentheses.
inline constexpr const char* kPgConnectionLost = "The connection to the PostgreSQL server was lost";

// SQLSTATE of a connection failure that carries none of its own.
inline constexpr const char* kPgConnectionFailure = "08006";

namespace detail {
void FinishPg(pg_conn* aHandle) noexcept;
void ClearPg(pg_result* aHandle) noexcept;
}  // namespace detail

// Every row of one statement, in text format, as the server sent them. Owns its
// PGresult; read-only, so readable from any thread.
class TomPgResult {
 public:
  TomPgResult() = default;
  explicit TomPgResult(pg_result* aHandle);
  TomPgResult(TomPgResult&&) noexcept = default;
  TomPgResult& operator=(TomPgResult&&) noexcept = default;

  std::int32_t ColumnCount() const noexcept;
  std::size_t RowCount() const noexcept;
  // The result column's name as the server reports it (folded to lower case for
  // unquoted names).
  std::string_view ColumnName(std::int32_t aColumn) const noexcept;
  // The column whose name equals aName exactly, else the first that equals it
  // ignoring the case of A-Z; -1 when none. aHint is tried first.
  std::int32_t ColumnIndex(std::string_view aName, std::int32_t aHint = -1) const noexcept;
  bool IsNull(std::size_t aRow, std::int32_t aColumn) const noexcept;
  // The value's text (UTF-8); empty for NULL. Valid as long as the result is.
  std::string_view Text(std::size_t aRow, std::int32_t aColumn) const noexcept;
  // Rows an INSERT, UPDATE, DELETE or MERGE changed; 0 for other commands.
  std::int64_t ChangedRows() const noexcept;
  pg_result* Handle() const noexcept { return fHandle.get(); }

 private:
  std::unique_ptr<pg_result, TomHandleCloser<pg_result, detail::ClearPg>> fHandle;
  std::vector<std::string_view> fColumnNames;  // into fHandle's storage, in column order
};

// Where the result of a statement sent by TomPgConnection::Send is kept once it
// has been read, until its sender takes it. Owned by the sender.
struct TomPgSent {
  bool Ready = false;        // read: Result, or Error, holds it
  TomPgResult Result;
  std::exception_ptr Error;  // what TakeSent raises
};

// One value of a statement parameter in text format; Null binds SQL NULL.
struct TomPgParam {
  bool Null = false;
  std::string Text;  // UTF-8, the value's text form
};

// One open connection to a PostgreSQL database. Owns its handle and closes it on
// destruction. Every connection, also one that replaces a dropped one, pins the
// session settings the engine's SQL relies on (client encoding UTF-8, ISO date
// style, full float precision, standard conforming strings, no NULL transform),
// whatever the server, database or role sets. Not thread-safe.
class TomPgConnection {
 public:
  // Opens aConnInfo (a libpq URI, its scheme in any letter case, or key=value
  // text; passwords come from libpq's own PGPASSWORD, .pgpass and service file
  // rules). Raises EPgNativeException with kPgConnInfoUnreadable for a text libpq
  // cannot read, and when the server cannot be reached or refuses the
  // connection.
  explicit TomPgConnection(const std::string& aConnInfo);

  // Runs every statement of aSql (simple query protocol, no parameters) and
  // answers the last one's result. Raises EPgNativeException on the first
  // failing statement, naming aNamed as its statement (aSql when empty); the
  // server runs a text of several statements as one implicit transaction, so
  // then none of them stays done.
  TomPgResult Execute(std::string_view aSql, std::string_view aNamed = {});
  // Rows changed by every statement of aSql together. Raises as Execute.
  std::int64_t ExecuteCountingChanges(std::string_view aSql);
  // Runs one statement whose values are $1, $2, ... bound from aParams in
  // order, text format, types inferred by the server. Raises
  // EPgNativeException.
  // aNamed as for Execute.
  TomPgResult ExecuteParams(const std::string& aSql, const std::vector<TomPgParam>& aParams,
                            std::string_view aNamed = {});
  // Prepares aSql under aName for ExecutePrepared. Raises EPgNativeException.
  void Prepare(const std::string& aName, const std::string& aSql, int aParamCount);
  // Runs the statement prepared as aName; aSql only names it in errors.
  TomPgResult ExecutePrepared(const std::string& aName, const std::vector<TomPgParam>& aParams,
                              std::string_view aSql);
  // Runs aCopySql, a "COPY ... FROM STDIN" in text format, sending aData (rows
  // of COPY's text format, each ending in a line feed) as its input. Raises
  // EPgNativeException; aFailedLine then receives the line (from 1) of aData
  // that the server named, or -1 when it named none.
  void CopyIn(const std::string& aCopySql, std::string_view aData, std::int64_t& aFailedLine);

  // Sends aSql (statements without parameters) and returns at once, so that
  // the server works on it while the caller does other work; TakeSent(aInto)
  // collects its result. Every other call that runs a statement first waits
  // for that result and keeps it in aInto, raising its error (kept too) when it
  // failed: the transaction it ran in is then failed, and that error is the
  // cause. aNamed names the statement in errors. Raises EPgNativeException
  // when it cannot be sent.
  void Send(std::string_view aSql, std::string_view aNamed, TomPgSent& aInto);
  // Moves what the server has sent meanwhile into libpq's buffer, without
  // waiting, so that a server sending a long result is not held up by a full
  // socket. Never raises; a failure shows in TakeSent.
  void ReadAvailable() noexcept;
  // The result of the statement Send sent into aFrom, waiting for it. Raises
  // as Execute, naming the statement as Send was told.
  TomPgResult TakeSent(TomPgSent& aFrom);
  // Waits for the result of the statement Send sent into aFrom, if it is
  // still on its way, and drops it. Never raises.
  void DropSent(TomPgSent& aFrom) noexcept;

  // True while the connection to the server is sound.
  bool IsOk() const noexcept;
  // Raises EPgConnectionLost naming aSql (which may be empty) and libpq's text.
  [[noreturn]] void RaiseLost(std::string_view aSql) const;
  // True while a transaction block is open (or failed and not yet ended);
  // also while a statement sent by Send runs, which only happens in one.
  bool InTransaction() const noexcept;
  pg_conn* Handle() const noexcept { return fHandle.get(); }

 private:
  // Answers aResult when it reports success; raises EPgNativeException with the
  // server's SQLSTATE, message and aSql otherwise (also for a null result).
  TomPgResult check(pg_result* aResult, std::string_view aSql) const;
  // Reads the results of the statement Send sent, up to the last, so that the
  // connection is ready again, and keeps the first (or its error) where Send
  // was told.
  void readSent() noexcept;
  // Before a statement runs: reads the results of a statement Send sent;
  // raises its error.
  void settleSent();

  std::unique_ptr<pg_conn, TomHandleCloser<pg_conn, detail::FinishPg>> fHandle;
  TomPgSent* fSentInto = nullptr;  // while Send's statement runs: where its result goes
  std::string fSentSql;            // names it in errors
};

// Message of a connection text that libpq cannot read. The text is never shown:
// libpq's own message quotes the part it stumbled on, which may be a password.
inline constexpr const char* kPgConnInfoUnreadable =
    "The PostgreSQL connection text cannot be read (a malformed URI or key=value pair); "
    "it is not shown, since it may hold a password";

// aConnInfo as libpq reads it: a URI's scheme, which libpq knows in lower case
// only, in lower case. Never raises.
std::string PgConnInfoForLibpq(std::string_view aConnInfo);
// aConnInfo with any password removed, for messages. Never raises.
std::string PgConnInfoForDisplay(std::string_view aConnInfo);
// True when aConnInfo names a password itself, whatever the case of its URI
// scheme. Raises EPgNativeException with kPgConnInfoUnreadable when libpq cannot
// read it.
bool PgConnInfoHasPassword(const std::string& aConnInfo);

// The version of the libpq the process runs with, as its releases are named
// ("15.18", or "9.6.24" before 10). Never raises.
std::string PgLibraryVersion();

}  // namespace om
