// The RAII layer over libpq. Every call that can fail ends in one check, so every
// failure carries the server's SQLSTATE, its primary message and the statement.
#include "omPg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "omText.h"

namespace om {

namespace {

// libpq's messages end in a newline and may carry "ERROR:  " in front.
std::string TrimMessage(const char* aText) {
  std::string text = aText != nullptr ? aText : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("unknown PostgreSQL client error") : text;
}

[[noreturn]] void RaiseFromConnection(PGconn* aHandle, std::string_view aSql) {
  throw EPgNativeException(kPgConnectionFailure,
                           TrimMessage(aHandle != nullptr ? PQerrorMessage(aHandle) : nullptr),
                           std::string(aSql));
}

// The connection went: EPgConnectionLost with aSqlState and the first line of
// aCause (libpq adds lines of guesses about the server).
[[noreturn]] void RaiseLostConnection(const char* aSqlState, const std::string& aCause,
                                      std::string_view aSql) {
  std::string cause = aCause.substr(0, aCause.find('\n'));
  throw EPgConnectionLost(aSqlState, std::string(kPgConnectionLost) + " (" + cause + ")",
                          std::string(aSql));
}

// Settings every connection starts with, whatever the server, database or role
// would give it: texts in UTF-8; date-times read back in the ISO form the engine
// parses and read in, as criteria write them, year first; doubles printed
// exactly; a backslash in a literal an ordinary character, so that a criteria's
// quoted value (quotes doubled, as on SQLite) cannot end early; "= NULL" a
// comparison that matches nothing, as on SQLite; and no notices (libpq would
// print them on standard error, which a console program must not). Date-times
// are timestamp without time zone and the engine sends texts, so TimeZone
// changes nothing it reads or writes; the search path is the caller's to choose.
constexpr const char* kSessionSettings =
    "SET client_encoding = 'UTF8'; SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3;"
    " SET IntervalStyle = 'iso_8601'; SET standard_conforming_strings = on;"
    " SET transform_null_equals = off; SET client_min_messages = warning";

bool Succeeded(const PGresult* aResult) noexcept {
  const ExecStatusType status = PQresultStatus(aResult);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

// aLost: the connection went with the failure, which is then reported as such.
[[noreturn]] void RaiseFromResult(const PGresult* aResult, std::string_view aSql, bool aLost) {
  const char* state = PQresultErrorField(aResult, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(aResult, PG_DIAG_MESSAGE_PRIMARY);
  std::string message = TrimMessage(primary != nullptr ? primary : PQresultErrorMessage(aResult));
  if (aLost) RaiseLostConnection(state != nullptr ? state : kPgConnectionFailure, message, aSql);
  throw EPgNativeException(state != nullptr ? state : kPgConnectionFailure, message,
                           std::string(aSql));
}

struct TConnInfoFree {
  void operator()(PQconninfoOption* aOptions) const noexcept { PQconninfoFree(aOptions); }
};
using TConnInfoOptions = std::unique_ptr<PQconninfoOption, TConnInfoFree>;

// aConnInfo parsed by libpq (after PgConnInfoForLibpq). Raises
// EPgNativeException with kPgConnInfoUnreadable, never with the text itself.
TConnInfoOptions ParseConnInfo(const std::string& aConnInfo) {
  char* error = nullptr;
  TConnInfoOptions options(PQconninfoParse(aConnInfo.c_str(), &error));
  if (!options) {
    // libpq's message quotes the part it could not read, which may be the
    // password itself.
    PQfreemem(error);
    throw EPgNativeException(kPgConnectionFailure, kPgConnInfoUnreadable, {});
  }
  return options;
}

struct TParamArrays {
  std::vector<const char*> Values;
  explicit TParamArrays(const std::vector<TomPgParam>& aParams) {
    Values.reserve(aParams.size());
    for (const TomPgParam& param : aParams)
      Values.push_back(param.Null ? nullptr : param.Text.c_str());
  }
};

}  // namespace

EPgNativeException::EPgNativeException(std::string aSqlState, const std::string& aMessage,
                                       std::string aSql)
    : EDatabaseError(aMessage), fSqlState(std::move(aSqlState)), fSql(std::move(aSql)) {}

namespace detail {
void FinishPg(pg_conn* aHandle) noexcept { PQfinish(aHandle); }
void ClearPg(pg_result* aHandle) noexcept { PQclear(aHandle); }
}  // namespace detail

// ---------------------------------------------------------------------------
// Result

TomPgResult::TomPgResult(pg_result* aHandle) : fHandle(aHandle) {
  // Names are looked up once per property and result; measuring them once here
  // spares a strlen per comparison.
  const int count = aHandle != nullptr ? PQnfields(aHandle) : 0;
  fColumnNames.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = PQfname(aHandle, i);
    fColumnNames.emplace_back(name != nullptr ? name : "");
  }
}

std::int32_t TomPgResult::ColumnCount() const noexcept {
  return fHandle ? PQnfields(fHandle.get()) : 0;
}

std::size_t TomPgResult::RowCount() const noexcept {
  return fHandle ? static_cast<std::size_t>(PQntuples(fHandle.get())) : 0;
}

std::string_view TomPgResult::ColumnName(std::int32_t aColumn) const noexcept {
  return fColumnNames[static_cast<std::size_t>(aColumn)];
}

std::int32_t TomPgResult::ColumnIndex(std::string_view aName, std::int32_t aHint) const noexcept {
  const auto count = ColumnCount();
  if (aHint >= 0 && aHint < count && ColumnName(aHint) == aName) return aHint;
  for (std::int32_t i = 0; i < count; ++i)
    if (ColumnName(i) == aName) return i;
  // Unquoted names come back folded to lower case.
  if (aHint >= 0 && aHint < count && SameTextAscii(ColumnName(aHint), aName)) return aHint;
  for (std::int32_t i = 0; i < count; ++i)
    if (SameTextAscii(ColumnName(i), aName)) return i;
  return -1;
}

bool TomPgResult::IsNull(std::size_t aRow, std::int32_t aColumn) const noexcept {
  return PQgetisnull(fHandle.get(), static_cast<int>(aRow), aColumn) != 0;
}

std::string_view TomPgResult::Text(std::size_t aRow, std::int32_t aColumn) const noexcept {
  const int row = static_cast<int>(aRow);
  return std::string_view(PQgetvalue(fHandle.get(), row, aColumn),
                          static_cast<std::size_t>(PQgetlength(fHandle.get(), row, aColumn)));
}

std::int64_t TomPgResult::ChangedRows() const noexcept {
  if (!fHandle) return 0;
  const char* status = PQcmdStatus(fHandle.get());
  if (status == nullptr) return 0;
  const std::string_view command(status);
  // SELECT, COPY, MOVE and FETCH report row counts too, but change nothing.
  if (!command.starts_with("INSERT") && !command.starts_with("UPDATE") &&
      !command.starts_with("DELETE") && !command.starts_with("MERGE"))
    return 0;
  const std::string_view tuples(PQcmdTuples(fHandle.get()));
  std::int64_t value = 0;
  std::from_chars(tuples.data(), tuples.data() + tuples.size(), value);
  return value;
}

// ---------------------------------------------------------------------------
// Connection

TomPgConnection::TomPgConnection(const std::string& aConnInfo) {
  // Read first, so that a text libpq cannot read fails without being echoed;
  // libpq's own connect would quote it, password and all, in its message.
  const std::string connInfo = PgConnInfoForLibpq(aConnInfo);
  (void)ParseConnInfo(connInfo);
  fHandle.reset(PQconnectdb(connInfo.c_str()));  // closed on every path
  if (!fHandle) throw EPgNativeException(kPgConnectionFailure, "out of memory", {});
  if (PQstatus(fHandle.get()) != CONNECTION_OK) RaiseFromConnection(fHandle.get(), {});
  Execute(kSessionSettings);
}

TomPgResult TomPgConnection::check(pg_result* aResult, std::string_view aSql) const {
  TomPgResult result(aResult);  // cleared on every path
  if (aResult == nullptr) {
    if (!IsOk()) RaiseLost(aSql);
    RaiseFromConnection(fHandle.get(), aSql);
  }
  if (!Succeeded(aResult)) RaiseFromResult(aResult, aSql, !IsOk());
  return result;
}

void TomPgConnection::RaiseLost(std::string_view aSql) const {
  RaiseLostConnection(kPgConnectionFailure,
                      TrimMessage(fHandle ? PQerrorMessage(fHandle.get()) : nullptr), aSql);
}

TomPgResult TomPgConnection::Execute(std::string_view aSql, std::string_view aNamed) {
  settleSent();
  const std::string sql(aSql);
  return check(PQexec(fHandle.get(), sql.c_str()), aNamed.empty() ? aSql : aNamed);
}

void TomPgConnection::Send(std::string_view aSql, std::string_view aNamed, TomPgSent& aInto) {
  settleSent();
  aInto = TomPgSent();
  const std::string sql(aSql);
  if (PQsendQuery(fHandle.get(), sql.c_str()) == 0) {
    if (!IsOk()) RaiseLost(aNamed);
    RaiseFromConnection(fHandle.get(), aNamed);
  }
  fSentInto = &aInto;
  fSentSql.assign(aNamed);
}

void TomPgConnection::ReadAvailable() noexcept {
  if (fSentInto != nullptr) PQconsumeInput(fHandle.get());
}

void TomPgConnection::readSent() noexcept {
  TomPgSent& into = *std::exchange(fSentInto, nullptr);
  PGresult* first = PQgetResult(fHandle.get());
  while (PGresult* next = PQgetResult(fHandle.get())) PQclear(next);
  into.Ready = true;
  try {
    into.Result = check(first, fSentSql);
  } catch (...) {
    into.Error = std::current_exception();
  }
}

void TomPgConnection::settleSent() {
  if (fSentInto == nullptr) return;
  TomPgSent& into = *fSentInto;
  readSent();
  if (into.Error) std::rethrow_exception(into.Error);
}

TomPgResult TomPgConnection::TakeSent(TomPgSent& aFrom) {
  if (fSentInto == &aFrom) readSent();
  if (!aFrom.Ready) throw EPgNativeException(kPgConnectionFailure, "no statement was sent", {});
  aFrom.Ready = false;
  if (aFrom.Error) std::rethrow_exception(std::exchange(aFrom.Error, nullptr));
  return std::move(aFrom.Result);
}

void TomPgConnection::DropSent(TomPgSent& aFrom) noexcept {
  if (fSentInto == &aFrom) readSent();
  aFrom = TomPgSent();
}

std::int64_t TomPgConnection::ExecuteCountingChanges(std::string_view aSql) {
  settleSent();
  // PQexec answers only the last statement's result; counting every statement's
  // changes needs each result, so the text is sent and its results read one by one.
  const std::string sql(aSql);
  if (PQsendQuery(fHandle.get(), sql.c_str()) == 0) {
    if (!IsOk()) RaiseLost(aSql);
    RaiseFromConnection(fHandle.get(), aSql);
  }
  std::int64_t changed = 0;
  TomPgResult failure;
  while (PGresult* raw = PQgetResult(fHandle.get())) {
    TomPgResult result(raw);
    if (!Succeeded(raw)) {
      // The remaining results must still be read before the connection is free.
      if (!failure.Handle()) failure = std::move(result);
      continue;
    }
    changed += result.ChangedRows();
  }
  if (failure.Handle() != nullptr) RaiseFromResult(failure.Handle(), aSql, !IsOk());
  if (!IsOk()) RaiseLost(aSql);
  return changed;
}

void TomPgConnection::CopyIn(const std::string& aCopySql, std::string_view aData,
                             std::int64_t& aFailedLine) {
  aFailedLine = -1;
  settleSent();
  PGconn* handle = fHandle.get();
  {
    TomPgResult started(PQexec(handle, aCopySql.c_str()));
    if (!started.Handle()) RaiseFromConnection(handle, aCopySql);
    if (PQresultStatus(started.Handle()) != PGRES_COPY_IN)
      RaiseFromResult(started.Handle(), aCopySql, !IsOk());
  }
  // Blocking mode: each call returns once libpq has taken the data. A refusal
  // of the server arrives only with the end of the input.
  bool sent = true;
  constexpr std::size_t kPiece = 1 << 20;  // bytes per call; an int takes any of them
  for (std::size_t at = 0; sent && at < aData.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, aData.size() - at);
    sent = PQputCopyData(handle, aData.data() + at, static_cast<int>(size)) == 1;
  }
  const bool ended = PQputCopyEnd(handle, sent ? nullptr : "the client could not send") == 1;
  // Every result up to the null one, so that the connection is ready again.
  TomPgResult outcome;
  while (PGresult* next = PQgetResult(handle)) {
    if (!outcome.Handle() || Succeeded(outcome.Handle()))
      outcome = TomPgResult(next);
    else
      PQclear(next);
  }
  if (!ended || !outcome.Handle()) RaiseFromConnection(handle, aCopySql);
  if (Succeeded(outcome.Handle())) return;
  // The context reads "COPY table, line N" (and maybe ", column ...").
  if (const char* context = PQresultErrorField(outcome.Handle(), PG_DIAG_CONTEXT)) {
    const std::string_view text(context);
    const std::size_t mark = text.find(", line ");
    if (text.starts_with("COPY ") && mark != std::string_view::npos) {
      std::int64_t line = 0;
      const char* first = text.data() + mark + 7;
      const auto [end, error] = std::from_chars(first, text.data() + text.size(), line);
      if (error == std::errc() && end != first) aFailedLine = line;
    }
  }
  RaiseFromResult(outcome.Handle(), aCopySql, !IsOk());
}

TomPgResult TomPgConnection::ExecuteParams(const std::string& aSql,
                                           const std::vector<TomPgParam>& aParams,
                                           std::string_view aNamed) {
  settleSent();
  const TParamArrays arrays(aParams);
  return check(PQexecParams(fHandle.get(), aSql.c_str(), static_cast<int>(aParams.size()), nullptr,
                            arrays.Values.data(), nullptr, nullptr, 0),
               aNamed.empty() ? std::string_view(aSql) : aNamed);
}

void TomPgConnection::Prepare(const std::string& aName, const std::string& aSql, int aParamCount) {
  settleSent();
  check(PQprepare(fHandle.get(), aName.c_str(), aSql.c_str(), aParamCount, nullptr), aSql);
}

TomPgResult TomPgConnection::ExecutePrepared(const std::string& aName,
                                             const std::vector<TomPgParam>& aParams,
                                             std::string_view aSql) {
  settleSent();
  const TParamArrays arrays(aParams);
  return check(PQexecPrepared(fHandle.get(), aName.c_str(), static_cast<int>(aParams.size()),
                              arrays.Values.data(), nullptr, nullptr, 0),
               aSql);
}

bool TomPgConnection::IsOk() const noexcept {
  return fHandle && PQstatus(fHandle.get()) == CONNECTION_OK;
}

bool TomPgConnection::InTransaction() const noexcept {
  if (!fHandle) return false;
  const PGTransactionStatusType status = PQtransactionStatus(fHandle.get());
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR ||
         (status == PQTRANS_ACTIVE && fSentInto != nullptr);
}

// ---------------------------------------------------------------------------
// Connection texts

std::string PgConnInfoForLibpq(std::string_view aConnInfo) {
  std::string text(aConnInfo);
  for (std::string_view scheme :
       {std::string_view("postgresql://"), std::string_view("postgres://")}) {
    if (text.size() >= scheme.size() &&
        SameTextAscii(std::string_view(text).substr(0, scheme.size()), scheme)) {
      text.replace(0, scheme.size(), scheme);
      break;
    }
  }
  return text;
}

bool PgConnInfoHasPassword(const std::string& aConnInfo) {
  const TConnInfoOptions options = ParseConnInfo(PgConnInfoForLibpq(aConnInfo));
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option)
    if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
        option->val[0] != '\0')
      return true;
  return false;
}

std::string PgLibraryVersion() {
  const int version = PQlibVersion();  // 150018, or 90624 before 10
  if (version >= 100000)
    return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

std::string PgConnInfoForDisplay(std::string_view aConnInfo) {
  try {
    const TConnInfoOptions options = ParseConnInfo(PgConnInfoForLibpq(aConnInfo));
    std::string text;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
      if (option->val == nullptr || option->val[0] == '\0') continue;
      if (std::strcmp(option->keyword, "password") == 0) continue;
      if (!text.empty()) text += ' ';
      text += option->keyword;
      text += '=';
      text += option->val;
    }
    return text;
  } catch (const EPgNativeException&) {
    return "(connection text that libpq cannot read)";
  }
}

}  // namespace om
