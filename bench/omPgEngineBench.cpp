// The PostgreSQL engine against plain libpq doing the same work into plain
// structs, side by side in one run (and beside the SQLite cases of the same
// program): (a) a set load of 100,000 rows, (b) a load by integer key, (c) an
// insert reading its key back, (d) an update by key. Neither side prepares
// statements: each runs PQexecParams (or PQexec) afresh, as the engine does, and
// both read rows in text format and convert every value to its C++ type.
//
// The server is $OM_PG_URI; without it the program starts a throwaway one with
// scripts/pg-server.sh and stops it at the end. The rows sit in a table of their
// own in a schema of its own, dropped at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "omCore.h"
#include "omLocale.h"
#include "omPgDatabaseEngine.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"

namespace {

using namespace om;

constexpr int kRows = 100000;

// Eleven columns of every kind the help desk's tables use.
template <class TSelf, detail::TClassNameLiteral Name>
class TomPgBenchRowBase : public TomClass<TSelf, Name>, public IOmDbTable, public IomDBObject {
 public:
  static constexpr TOmPropertyDef kKey{"USER_INT", "", {pfReadOnly, pfPrimaryKey}};
  static constexpr TOmPropertyDef kId{"USER_ID", "", {}};
  static constexpr TOmPropertyDef kOperId{"OPERID", "", {}};
  static constexpr TOmPropertyDef kOpPass{"OPPASS", "", {}};
  static constexpr TOmPropertyDef kDept{"DEPARTMENT_INT", "", {}};
  static constexpr TOmPropertyDef kOpName{"OPNAME", "", {}};
  static constexpr TOmPropertyDef kOpOn{"OPON", "", {}};
  static constexpr TOmPropertyDef kOpEmail{"OPEMAIL", "", {}};
  static constexpr TOmPropertyDef kCreated{"CREATED_ON", "", {}};
  static constexpr TOmPropertyDef kRate{"RATE", "", {}};
  static constexpr TOmPropertyDef kSecurity{"SECURITY_FLAGS", "", {}};
  TomPgBenchRowBase() {
    Key = this->template NewProperty<TomIntegerProperty>(kKey, -1);
    Id = this->template NewProperty<TomGuidProperty>(kId, NewGuid());
    OperId = this->template NewProperty<TomStringProperty>(kOperId);
    this->template NewProperty<TomStringProperty>(kOpPass);
    Dept = this->template NewProperty<TomIntegerProperty>(kDept);
    this->template NewProperty<TomStringProperty>(kOpName);
    this->template NewProperty<TomBooleanProperty>(kOpOn, false);
    OpEmail = this->template NewProperty<TomStringProperty>(kOpEmail);
    this->template NewProperty<TomDateTimeProperty>(kCreated);
    this->template NewProperty<TomCurrencyProperty>(kRate);
    this->template NewProperty<TomStringProperty>(kSecurity);
  }
  std::u16string GetTableName() const override { return u"BENCHUSERS"; }
  TOmProperty* GetPrimaryInt() override { return Key; }
  TomIntegerProperty* Key;
  TomGuidProperty* Id;
  TomStringProperty* OperId;
  TomIntegerProperty* Dept;
  TomStringProperty* OpEmail;
};
class TomPgBenchRow : public TomPgBenchRowBase<TomPgBenchRow, "TomPgBenchRow"> {};

// ---------------------------------------------------------------------------
// The plain side

struct TRow {
  std::int32_t Key = 0;
  TGUID Id{};
  std::u16string OperId, OpPass;
  std::int32_t Dept = 0;
  std::u16string OpName;
  bool OpOn = false;
  std::u16string OpEmail;
  TDateTime Created = 0;
  TCurrency Rate{};
  std::u16string Security;
};

void Check(PGconn* aConn, PGresult* aResult) {
  const ExecStatusType status = PQresultStatus(aResult);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string message = PQerrorMessage(aConn);
    PQclear(aResult);
    throw std::runtime_error(message);
  }
}

std::int64_t Int(const PGresult* r, int aRow, int aColumn) {
  const char* text = PQgetvalue(r, aRow, aColumn);
  std::int64_t value = 0;
  std::from_chars(text, text + PQgetlength(r, aRow, aColumn), value);
  return value;
}
std::u16string Text(const PGresult* r, int aRow, int aColumn) {
  return Utf8ToUtf16(std::string_view(PQgetvalue(r, aRow, aColumn),
                                      static_cast<std::size_t>(PQgetlength(r, aRow, aColumn))));
}
TCurrency Amount(const PGresult* r, int aRow, int aColumn) {
  // numeric(19,4) always prints four decimals.
  std::string digits;
  for (const char* p = PQgetvalue(r, aRow, aColumn); *p != '\0'; ++p)
    if (*p != '.') digits += *p;
  std::int64_t scaled = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), scaled);
  return TCurrency::FromScaled(scaled);
}

void ReadRow(const PGresult* r, int i, TRow& aRow) {
  aRow.Key = static_cast<std::int32_t>(Int(r, i, 0));
  aRow.Id = TextToGuid(Text(r, i, 1));
  aRow.OperId = Text(r, i, 2);
  aRow.OpPass = Text(r, i, 3);
  aRow.Dept = static_cast<std::int32_t>(Int(r, i, 4));
  aRow.OpName = Text(r, i, 5);
  aRow.OpOn = PQgetvalue(r, i, 6)[0] == 't';
  aRow.OpEmail = Text(r, i, 7);
  aRow.Created = *TrySqliteTextToDateTime(PQgetvalue(r, i, 8));
  aRow.Rate = Amount(r, i, 9);
  aRow.Security = Text(r, i, 10);
}

constexpr const char* kColumns =
    "USER_ID, OPERID, OPPASS, DEPARTMENT_INT, OPNAME, OPON, OPEMAIL, CREATED_ON, RATE, "
    "SECURITY_FLAGS";

// The written columns' texts, in kColumns order.
std::vector<std::string> RowTexts(const TRow& aRow) {
  return {Utf16ToUtf8(GuidToText(aRow.Id)), Utf16ToUtf8(aRow.OperId),
          Utf16ToUtf8(aRow.OpPass),         std::to_string(aRow.Dept),
          Utf16ToUtf8(aRow.OpName),         aRow.OpOn ? "1" : "0",
          Utf16ToUtf8(aRow.OpEmail),        SqliteDateTimeText(aRow.Created),
          SqliteCurrencyText(aRow.Rate),    Utf16ToUtf8(aRow.Security)};
}

PGresult* ExecTexts(PGconn* aConn, const std::string& aSql,
                    const std::vector<std::string>& aTexts) {
  std::vector<const char*> values;
  values.reserve(aTexts.size());
  for (const std::string& text : aTexts) values.push_back(text.c_str());
  PGresult* result = PQexecParams(aConn, aSql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  Check(aConn, result);
  return result;
}

// Runs a text of statements without parameters.
void ExecPlain(PGconn* aConn, const std::string& aSql) {
  PGresult* result = PQexec(aConn, aSql.c_str());
  Check(aConn, result);
  PQclear(result);
}

TRow SampleRow(int aIndex) {
  TRow r;
  const std::u16string n = IntToStr(aIndex);
  r.Id = NewGuid();
  r.OperId = u"user" + n;
  r.OpPass = u"q8ZkM2p0yXbR7tVwL1nHc5sJf3gD9eAu4iOo6lPqWmE=";
  r.Dept = aIndex % 10;
  r.OpName = u"First Last " + n;
  r.OpOn = aIndex % 3 == 0;
  r.OpEmail = u"user" + n + u"@example.com";
  r.Created = 46000.5 + aIndex / 1000.0;
  r.Rate = TCurrency::FromScaled(1234567 + aIndex);
  r.Security = u"/////////////////////////////////////////w==";
  return r;
}

const std::string kInsert = std::string("insert into BENCHUSERS (") + kColumns +
                            ") values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) returning USER_INT";

// The server, the table and both connections, made once per run.
struct TServer {
  std::string StateFile;  // set when this program started the server
  std::string Uri;
  std::string Schema;
  PGconn* Raw = nullptr;
  std::unique_ptr<TomPgDBEngine> Engine;

  TServer() {
    if (const char* uri = std::getenv("OM_PG_URI"); uri != nullptr && *uri != '\0') {
      Uri = uri;
    } else {
      StateFile = "/tmp/om-pg-bench-" + std::to_string(::getpid()) + ".state";
      const std::string command =
          std::string(OM_PG_SERVER_SCRIPT) + " start " + StateFile + " >/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("pg-server.sh start failed");
      std::FILE* state = std::fopen(StateFile.c_str(), "r");
      char line[1024];
      if (state == nullptr || std::fgets(line, sizeof line, state) == nullptr ||
          std::fgets(line, sizeof line, state) == nullptr)
        throw std::runtime_error("no server state");
      std::fclose(state);
      Uri = line;
      while (!Uri.empty() && (Uri.back() == '\n' || Uri.back() == '\r')) Uri.pop_back();
    }
    Schema = "om_bench_" + std::to_string(::getpid());
    Raw = PQconnectdb(Uri.c_str());
    if (PQstatus(Raw) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(Raw));
    ExecPlain(Raw, "create schema " + Schema);
    ExecPlain(Raw, "set search_path = " + Schema +
                       "; set DateStyle = 'ISO, YMD'; set client_min_messages = warning");
    ExecPlain(
        Raw,
        "create table BENCHUSERS (USER_INT bigint generated by default as identity primary key,"
        " USER_ID text, OPERID text, OPPASS text, DEPARTMENT_INT integer, OPNAME text,"
        " OPON boolean, OPEMAIL text, CREATED_ON timestamp, RATE numeric(19,4),"
        " SECURITY_FLAGS text); create unique index BENCHUSERS_USER_ID on BENCHUSERS (USER_ID)");
    ExecPlain(Raw, "begin");
    for (int i = 0; i < kRows; ++i) PQclear(ExecTexts(Raw, kInsert, RowTexts(SampleRow(i))));
    ExecPlain(Raw, "commit");
    ExecPlain(Raw, "vacuum analyze BENCHUSERS");

    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(Uri.c_str(), &error);
    std::string connInfo;
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
      if (o->val != nullptr && o->val[0] != '\0' && std::string(o->keyword) != "options")
        connInfo += std::string(o->keyword) + "='" + o->val + "' ";
    PQconninfoFree(options);
    Engine = std::make_unique<TomPgDBEngine>(connInfo + "options='-csearch_path=" + Schema + "'");
    Engine->Connect();
    TomPgBenchRow::GetTypedTemplate();
  }
  ~TServer() {
    Engine.reset();
    PQclear(PQexec(Raw, ("drop schema " + Schema + " cascade").c_str()));
    PQfinish(Raw);
    if (!StateFile.empty())
      std::system((std::string(OM_PG_SERVER_SCRIPT) + " stop " + StateFile).c_str());
  }
};

TServer& Server() {
  static TServer server;
  return server;
}

// ---------------------------------------------------------------------------
// (a) a set load of 100,000 rows

void BM_Pg_a_SetLoad_Engine(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  for (auto _ : state) {
    auto set = std::make_unique<TomObjectSet>(TomPgBenchRow::Class());
    engine.Query(*set, nullptr, TomPropArray{}, -1);
    if (set->Count() < kRows) state.SkipWithError("rows missing");
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Pg_a_SetLoad_Libpq(benchmark::State& state) {
  PGconn* conn = Server().Raw;
  for (auto _ : state) {
    auto rows = std::make_unique<std::vector<TRow>>();
    PGresult* result = PQexec(conn, "select * from BENCHUSERS");
    Check(conn, result);
    const int count = PQntuples(result);
    rows->resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ReadRow(result, i, (*rows)[static_cast<std::size_t>(i)]);
    PQclear(result);
    if (rows->size() < kRows) state.SkipWithError("rows missing");
    state.PauseTiming();
    rows.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---------------------------------------------------------------------------
// (b) a load by integer key

void BM_Pg_b_LoadByKey_Engine(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  TomPgBenchRow row;
  std::int64_t key = 0;
  for (auto _ : state) engine.Query(row, key++ % kRows + 1);
}

void BM_Pg_b_LoadByKey_Libpq(benchmark::State& state) {
  PGconn* conn = Server().Raw;
  TRow row;
  std::int64_t key = 0;
  for (auto _ : state) {
    PGresult* result = ExecTexts(conn, "select * from BENCHUSERS WHERE USER_INT = $1",
                                 {std::to_string(key++ % kRows + 1)});
    if (PQntuples(result) != 1) state.SkipWithError("not one row");
    ReadRow(result, 0, row);
    PQclear(result);
  }
}

// ---------------------------------------------------------------------------
// (c) an insert reading its key back

void BM_Pg_c_Insert_Engine(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TomPgBenchRow row;
    row.OperId->SetValue(u"new" + IntToStr(++i));
    row.OpEmail->SetValue(u"new@example.com");
    state.ResumeTiming();
    engine.Update(row);
  }
}

void BM_Pg_c_Insert_Libpq(benchmark::State& state) {
  PGconn* conn = Server().Raw;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRow row;
    row.Id = NewGuid();
    row.OperId = u"raw" + IntToStr(++i);
    row.OpEmail = u"new@example.com";
    state.ResumeTiming();
    PGresult* result = ExecTexts(conn, kInsert, RowTexts(row));
    row.Key = static_cast<std::int32_t>(Int(result, 0, 0));
    PQclear(result);
  }
}

// ---------------------------------------------------------------------------
// (d) an update by key

void BM_Pg_d_Update_Engine(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  TomPgBenchRow row;
  engine.Query(row, std::int64_t{7});
  int i = 0;
  for (auto _ : state) {
    row.Dept->SetValue(++i);
    engine.Update(row);
  }
}

void BM_Pg_d_Update_Libpq(benchmark::State& state) {
  PGconn* conn = Server().Raw;
  PGresult* loaded = ExecTexts(conn, "select * from BENCHUSERS WHERE USER_INT = 8", {});
  TRow row;
  ReadRow(loaded, 0, row);
  PQclear(loaded);
  const std::string sql =
      "update BENCHUSERS set USER_ID=$1, OPERID=$2, OPPASS=$3, DEPARTMENT_INT=$4, OPNAME=$5, "
      "OPON=$6, OPEMAIL=$7, CREATED_ON=$8, RATE=$9, SECURITY_FLAGS=$10 WHERE USER_INT = 8";
  int i = 0;
  for (auto _ : state) {
    row.Dept = ++i;
    PQclear(ExecTexts(conn, sql, RowTexts(row)));
  }
}

BENCHMARK(BM_Pg_a_SetLoad_Engine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Pg_a_SetLoad_Libpq)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Pg_b_LoadByKey_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_b_LoadByKey_Libpq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_c_Insert_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_c_Insert_Libpq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_d_Update_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_d_Update_Libpq)->Unit(benchmark::kMicrosecond);

}  // namespace
