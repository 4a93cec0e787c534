// The PostgreSQL engine against plain libpq doing the same work into plain
// structs, side by side in one run (and beside the SQLite cases of the same
// program): (a) a set load of 100,000 rows, (b) a load by integer key, (c) an
// insert reading its key back, (d) an update by key. Neither side prepares
// statements: each runs PQexecParams (or PQexec) afresh, as the engine does, and
// both read rows in text format and convert every value to its C++ type.
//
// Each case runs both sides in alternating rounds and reports medians and the
// median ratio (see "Rounds" below); run only these cases with
//   core_bench --benchmark_filter=Pg
//
// The server is $OM_PG_URI; without it the program starts a throwaway one with
// scripts/pg-server.sh and stops it at the end. The rows sit in a table of their
// own in a schema of its own, dropped at the end. To compare two builds, start
// one server (scripts/pg-server.sh start STATEFILE prints its URI), set
// OM_PG_URI to it and run both programs one after the other.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "omCore.h"
#include "omDBEngineSupport.h"
#include "omLocale.h"
#include "omPgDatabaseEngine.h"
#include "omProperties.h"
#include "omSqlText.h"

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
  aRow.Created = *detail::TryDateTimeText(PQgetvalue(r, i, 8));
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
          Utf16ToUtf8(aRow.OpEmail),        SqlDateTimeText(aRow.Created),
          SqlAmountText(aRow.Rate),    Utf16ToUtf8(aRow.Security)};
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
// Rounds
//
// Each benchmark iteration is one round: the engine and plain libpq each do the
// same work once, timed apart, the side that goes first alternating from round to
// round so that neither always finds the other's warm caches (or a neighbour's
// build) before it. The counters are medians over the rounds: "engine" and
// "libpq" (ms for a set load, us for one row's work) and "ratio", the median of
// each round's engine/libpq ratio, with "ratio_lo" and "ratio_hi" its first and
// third quartiles to show the spread. The Time column is a whole round, both
// sides together.

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point aStart) {
  return std::chrono::duration<double>(TClock::now() - aStart).count();
}

double Quantile(std::vector<double> aValues, double aAt) {
  if (aValues.empty()) return 0.0;
  std::sort(aValues.begin(), aValues.end());
  const double position = aAt * static_cast<double>(aValues.size() - 1);
  const auto below = static_cast<std::size_t>(position);
  const std::size_t above = std::min(below + 1, aValues.size() - 1);
  const double weight = position - static_cast<double>(below);
  return aValues[below] * (1.0 - weight) + aValues[above] * weight;
}

// Runs one round per iteration; aEngine and aLibpq each answer the seconds their
// timed work took, divided by aPerRound (the operations per side and round).
template <class FEngine, class FLibpq>
void RunRounds(benchmark::State& state, double aScale, int aPerRound, FEngine aEngine,
               FLibpq aLibpq) {
  std::vector<double> engine, libpq, ratio;
  bool engineFirst = true;
  for (auto _ : state) {
    double e = 0.0, l = 0.0;
    if (engineFirst) {
      e = aEngine();
      l = aLibpq();
    } else {
      l = aLibpq();
      e = aEngine();
    }
    engineFirst = !engineFirst;
    engine.push_back(e / aPerRound * aScale);
    libpq.push_back(l / aPerRound * aScale);
    ratio.push_back(e / l);
  }
  state.counters["engine"] = Quantile(engine, 0.5);
  state.counters["libpq"] = Quantile(libpq, 0.5);
  state.counters["ratio"] = Quantile(ratio, 0.5);
  state.counters["ratio_lo"] = Quantile(ratio, 0.25);
  state.counters["ratio_hi"] = Quantile(ratio, 0.75);
}

constexpr double kMs = 1e3;
constexpr double kUs = 1e6;
// Single-row operations per side and round: enough that one round outlasts the
// scheduler's noise, few enough for many rounds.
constexpr int kOpsPerRound = 200;

// ---------------------------------------------------------------------------
// (a) a set load of 100,000 rows; the set's (or vector's) release is not timed.

void BM_Pg_a_SetLoad(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  PGconn* conn = Server().Raw;
  RunRounds(
      state, kMs, 1,
      [&] {
        auto set = std::make_unique<TomObjectSet>(TomPgBenchRow::Class());
        const auto start = TClock::now();
        engine.Query(*set, nullptr, TomPropArray{}, -1);
        const double seconds = Seconds(start);
        if (set->Count() < kRows) state.SkipWithError("rows missing");
        return seconds;
      },
      [&] {
        auto rows = std::make_unique<std::vector<TRow>>();
        const auto start = TClock::now();
        PGresult* result = PQexec(conn, "select * from BENCHUSERS");
        Check(conn, result);
        const int count = PQntuples(result);
        rows->resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) ReadRow(result, i, (*rows)[static_cast<std::size_t>(i)]);
        PQclear(result);
        const double seconds = Seconds(start);
        if (rows->size() < kRows) state.SkipWithError("rows missing");
        return seconds;
      });
}

// ---------------------------------------------------------------------------
// (b) a load by integer key

void BM_Pg_b_LoadByKey(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  PGconn* conn = Server().Raw;
  TomPgBenchRow object;
  TRow row;
  std::int64_t engineKey = 0, libpqKey = 0;
  RunRounds(
      state, kUs, kOpsPerRound,
      [&] {
        const auto start = TClock::now();
        for (int i = 0; i < kOpsPerRound; ++i) engine.Query(object, engineKey++ % kRows + 1);
        return Seconds(start);
      },
      [&] {
        const auto start = TClock::now();
        for (int i = 0; i < kOpsPerRound; ++i) {
          PGresult* result = ExecTexts(conn, "select * from BENCHUSERS WHERE USER_INT = $1",
                                       {std::to_string(libpqKey++ % kRows + 1)});
          if (PQntuples(result) != 1) state.SkipWithError("not one row");
          ReadRow(result, 0, row);
          PQclear(result);
        }
        return Seconds(start);
      });
}

// ---------------------------------------------------------------------------
// (c) an insert reading its key back; the rows are made before the clock starts.

void BM_Pg_c_Insert(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  PGconn* conn = Server().Raw;
  int made = 0;
  RunRounds(
      state, kUs, kOpsPerRound,
      [&] {
        std::vector<std::unique_ptr<TomPgBenchRow>> rows;
        for (int i = 0; i < kOpsPerRound; ++i) {
          auto& row = *rows.emplace_back(std::make_unique<TomPgBenchRow>());
          row.OperId->SetValue(u"new" + IntToStr(++made));
          row.OpEmail->SetValue(u"new@example.com");
        }
        const auto start = TClock::now();
        for (auto& row : rows) engine.Update(*row);
        return Seconds(start);
      },
      [&] {
        std::vector<TRow> rows(kOpsPerRound);
        for (TRow& row : rows) {
          row.Id = NewGuid();
          row.OperId = u"raw" + IntToStr(++made);
          row.OpEmail = u"new@example.com";
        }
        const auto start = TClock::now();
        for (TRow& row : rows) {
          PGresult* result = ExecTexts(conn, kInsert, RowTexts(row));
          row.Key = static_cast<std::int32_t>(Int(result, 0, 0));
          PQclear(result);
        }
        return Seconds(start);
      });
}

// ---------------------------------------------------------------------------
// (d) an update by key, every written column

void BM_Pg_d_Update(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  PGconn* conn = Server().Raw;
  TomPgBenchRow object;
  engine.Query(object, std::int64_t{7});
  PGresult* loaded = ExecTexts(conn, "select * from BENCHUSERS WHERE USER_INT = 8", {});
  TRow row;
  ReadRow(loaded, 0, row);
  PQclear(loaded);
  const std::string sql =
      "update BENCHUSERS set USER_ID=$1, OPERID=$2, OPPASS=$3, DEPARTMENT_INT=$4, OPNAME=$5, "
      "OPON=$6, OPEMAIL=$7, CREATED_ON=$8, RATE=$9, SECURITY_FLAGS=$10 WHERE USER_INT = 8";
  int engineDept = 0, libpqDept = 0;
  RunRounds(
      state, kUs, kOpsPerRound,
      [&] {
        const auto start = TClock::now();
        for (int i = 0; i < kOpsPerRound; ++i) {
          object.Dept->SetValue(++engineDept);
          engine.Update(object);
        }
        return Seconds(start);
      },
      [&] {
        const auto start = TClock::now();
        for (int i = 0; i < kOpsPerRound; ++i) {
          row.Dept = ++libpqDept;
          PQclear(ExecTexts(conn, sql, RowTexts(row)));
        }
        return Seconds(start);
      });
}

// Rounds per case: odd, so that the median is one round's figure.
BENCHMARK(BM_Pg_a_SetLoad)->Unit(benchmark::kMillisecond)->Iterations(25);
BENCHMARK(BM_Pg_b_LoadByKey)->Unit(benchmark::kMillisecond)->Iterations(75);
BENCHMARK(BM_Pg_c_Insert)->Unit(benchmark::kMillisecond)->Iterations(75);
BENCHMARK(BM_Pg_d_Update)->Unit(benchmark::kMillisecond)->Iterations(75);

}  // namespace
