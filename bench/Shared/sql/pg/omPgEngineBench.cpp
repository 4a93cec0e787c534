// The PostgreSQL engine against plain libpq doing the same work into plain
// structs, side by side in one run (and beside the SQLite cases of the same
// program): (a) a set load of 100,000 rows, (b) a load by integer key, (c) an
// insert reading its key back, (d) an update by key. The rows are those of the
// SQLite benchmarks (the users table of omBenchUsers.h, filled by the same
// loop). Neither side prepares statements: each runs PQexecParams (or PQexec)
// afresh, as the engine does, and the plain side reads rows in text format and
// converts every value to the C++ type the engine gives it.
//
// Each case runs both sides in alternating rounds and reports medians and the
// median ratio (see "Rounds" below); the set load also prints its row of the
// loads' table (medians and quartiles of both sides and of the ratio) on
// standard error. Run only these cases with
//   core_bench --benchmark_filter=Pg
//
// The server is $OM_PG_URI; without it the program starts a throwaway one with
// scripts/pg-server.sh and stops it at the end. The rows sit in a table of their
// own (USERS) in a schema of its own, dropped at the end. To compare two builds, start
// one server (scripts/pg-server.sh start STATEFILE prints its URI), set
// OM_PG_URI to it and run both programs one after the other.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/sql/omBenchUsers.h"
#include "omCore.h"
#include "omLocale.h"
#include "omPgDatabaseEngine.h"
#include "omProperties.h"

namespace {

using namespace om;
using namespace om::bench;

constexpr int kRows = 100000;

// ---------------------------------------------------------------------------
// The plain side: the rows of the shared users table (omBenchUsers.h) into a
// plain struct, each value converted to the C++ type the engine gives it.

struct TPgUser {
  std::int32_t UserInt = 0;
  TGUID UserId{};
  std::u16string OperId, OpPass;
  std::int32_t DeptsInt = 0;
  std::u16string OpName, OpSite;
  bool OpOn = false;
  std::u16string OpSession, OpCmUserId, OpCmPassword;
  bool Supervisor = false, SuperUser = false;
  std::u16string OpTitle, OpEmail, OpExt, IpAddress, EmailIdentity, EmailSignature;
  std::int32_t DefaultSignatureInt = 0, DefaultTemplateInt = 0;
  bool UserActive = true;
  std::int32_t UserTemplateInt = 0, DefaultRateInt = 0;
  std::u16string SecurityFlags;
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
std::int32_t Int32(const PGresult* r, int aRow, int aColumn) {
  return static_cast<std::int32_t>(Int(r, aRow, aColumn));
}
bool Bool(const PGresult* r, int aRow, int aColumn) { return PQgetvalue(r, aRow, aColumn)[0] == 't'; }
std::u16string Text(const PGresult* r, int aRow, int aColumn) {
  return Utf8ToUtf16(std::string_view(PQgetvalue(r, aRow, aColumn),
                                      static_cast<std::size_t>(PQgetlength(r, aRow, aColumn))));
}

void ReadRow(const PGresult* r, int i, TPgUser& u) {
  u.UserInt = Int32(r, i, 0);
  u.UserId = TextToGuid(Text(r, i, 1));
  u.OperId = Text(r, i, 2);
  u.OpPass = Text(r, i, 3);
  u.DeptsInt = Int32(r, i, 4);
  u.OpName = Text(r, i, 5);
  u.OpSite = Text(r, i, 6);
  u.OpOn = Bool(r, i, 7);
  u.OpSession = Text(r, i, 8);
  u.OpCmUserId = Text(r, i, 9);
  u.OpCmPassword = Text(r, i, 10);
  u.Supervisor = Bool(r, i, 11);
  u.SuperUser = Bool(r, i, 12);
  u.OpTitle = Text(r, i, 13);
  u.OpEmail = Text(r, i, 14);
  u.OpExt = Text(r, i, 15);
  u.IpAddress = Text(r, i, 16);
  u.EmailIdentity = Text(r, i, 17);
  u.EmailSignature = Text(r, i, 18);
  u.DefaultSignatureInt = Int32(r, i, 19);
  u.DefaultTemplateInt = Int32(r, i, 20);
  u.UserActive = Bool(r, i, 21);
  u.UserTemplateInt = Int32(r, i, 22);
  u.DefaultRateInt = Int32(r, i, 23);
  u.SecurityFlags = Text(r, i, 24);
}

// The written columns' texts, in kColumns order; Booleans as 1 and 0, which a
// boolean column reads as the engine sends them.
std::vector<std::string> RowTexts(const TUserRow& aRow) {
  std::vector<std::string> texts;
  texts.reserve(24);
  ForEachWrittenValue(
      aRow, [&](const std::string& aText) { texts.push_back(aText); },
      [&](std::int64_t aValue) { texts.push_back(std::to_string(aValue)); });
  return texts;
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

// "$1, $2, ..." for aCount values, or "A=$1, B=$2, ..." for the columns of
// aColumns (a list as kColumns writes it).
std::string Markers(int aCount) {
  std::string text;
  for (int i = 1; i <= aCount; ++i) text += (i == 1 ? "$" : ", $") + std::to_string(i);
  return text;
}
std::string Assignments(std::string_view aColumns) {
  std::string text;
  int ordinal = 0;
  while (!aColumns.empty()) {
    const std::size_t comma = aColumns.find(", ");
    if (++ordinal > 1) text += ", ";
    text += std::string(aColumns.substr(0, comma)) + "=$" + std::to_string(ordinal);
    aColumns = comma == std::string_view::npos ? std::string_view() : aColumns.substr(comma + 2);
  }
  return text;
}

const std::string kInsert = std::string("insert into USERS (") + kColumns + ") values (" +
                            Markers(24) + ") returning USER_INT";

// The users table with PostgreSQL's column types for the record class's kinds.
constexpr const char* kCreateUsers =
    "create table USERS (USER_INT bigint generated by default as identity primary key,"
    " USER_ID text, OPERID text, OPPASS text, DEPARTMENT_INT integer, OPNAME text, OPSITE text,"
    " OPON boolean, OPSESSION text, OP_CM_USERID text, OP_CM_PASSWORD text, SUPERVISOR boolean,"
    " SUPER_USER boolean, OPTITLE text, OPEMAIL text, OPEXT text, IPADDRESS text,"
    " EMAILIDENTITY text, EMAILSIGNATURE text, DEFAULT_SIGNATURE_INT integer,"
    " DEFAULT_TEMPLATE_INT integer, USERACTIVE boolean, USER_TEMPLATE_INT integer,"
    " DEFAULT_RATE_INT integer, SECURITY_FLAGS text);"
    " create unique index USERS_USER_ID on USERS (USER_ID)";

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
    ExecPlain(Raw, kCreateUsers);
    FillUsers(
        kRows, [&](const char* aSql) { ExecPlain(Raw, aSql); },
        [&](const TUserRow& aRow) { PQclear(ExecTexts(Raw, kInsert, RowTexts(aRow))); });
    ExecPlain(Raw, "vacuum analyze USERS");

    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(Uri.c_str(), &error);
    std::string connInfo;
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
      if (o->val != nullptr && o->val[0] != '\0' && std::string(o->keyword) != "options")
        connInfo += std::string(o->keyword) + "='" + o->val + "' ";
    PQconninfoFree(options);
    Engine = std::make_unique<TomPgDBEngine>(connInfo + "options='-csearch_path=" + Schema + "'");
    Engine->Connect();
    TomUser::GetTypedTemplate();
    TomUserNoReload::GetTypedTemplate();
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

// A median with its first and third quartiles.
struct TSpread {
  double Median = 0.0, Low = 0.0, High = 0.0;
};
TSpread SpreadOf(const std::vector<double>& aValues) {
  return {Quantile(aValues, 0.5), Quantile(aValues, 0.25), Quantile(aValues, 0.75)};
}
// Both sides' times per operation (in the case's unit) and their ratio.
struct TFigures {
  TSpread Engine, Libpq, Ratio;
  std::size_t Rounds = 0;
};

// Runs one round per iteration; aEngine and aLibpq each answer the seconds their
// timed work took, divided by aPerRound (the operations per side and round).
template <class FEngine, class FLibpq>
TFigures RunRounds(benchmark::State& state, double aScale, int aPerRound, FEngine aEngine,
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
  const TFigures figures{SpreadOf(engine), SpreadOf(libpq), SpreadOf(ratio), ratio.size()};
  state.counters["engine"] = figures.Engine.Median;
  state.counters["libpq"] = figures.Libpq.Median;
  state.counters["ratio"] = figures.Ratio.Median;
  state.counters["ratio_lo"] = figures.Ratio.Low;
  state.counters["ratio_hi"] = figures.Ratio.High;
  return figures;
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
  const TFigures figures = RunRounds(
      state, kMs, 1,
      [&] {
        auto set = std::make_unique<TomObjectSet>(TomUser::Class());
        const auto start = TClock::now();
        engine.Query(*set, nullptr, TomPropArray{}, -1);
        const double seconds = Seconds(start);
        if (set->Count() < kRows) state.SkipWithError("rows missing");
        return seconds;
      },
      [&] {
        auto rows = std::make_unique<std::vector<TPgUser>>();
        const auto start = TClock::now();
        PGresult* result = PQexec(conn, "select * from USERS");
        Check(conn, result);
        const int count = PQntuples(result);
        rows->resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) ReadRow(result, i, (*rows)[static_cast<std::size_t>(i)]);
        PQclear(result);
        const double seconds = Seconds(start);
        if (rows->size() < kRows) state.SkipWithError("rows missing");
        return seconds;
      });
  // The row as the set-load table of the loads' issue shows it; on standard
  // error, so that a JSON report on standard output stays whole.
  std::fprintf(stderr,
               "| PostgreSQL set load, %d rows, against plain libpq | engine %.1f ms (%.1f-%.1f)"
               " | libpq %.1f ms (%.1f-%.1f) | %.2fx (%.2f-%.2f) | %zu rounds |\n",
               kRows, figures.Engine.Median, figures.Engine.Low, figures.Engine.High,
               figures.Libpq.Median, figures.Libpq.Low, figures.Libpq.High, figures.Ratio.Median,
               figures.Ratio.Low, figures.Ratio.High, figures.Rounds);
}

// ---------------------------------------------------------------------------
// (b) a load by integer key

void BM_Pg_b_LoadByKey(benchmark::State& state) {
  TomPgDBEngine& engine = *Server().Engine;
  PGconn* conn = Server().Raw;
  TomUser object;
  TPgUser row;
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
          PGresult* result = ExecTexts(conn, "select * from USERS WHERE USER_INT = $1",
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
        std::vector<std::unique_ptr<TomUserNoReload>> rows;
        for (int i = 0; i < kOpsPerRound; ++i) {
          auto& row = *rows.emplace_back(std::make_unique<TomUserNoReload>());
          row.OperId->SetValue(u"new" + IntToStr(++made));
          row.OpEmail->SetValue(u"new@example.com");
        }
        const auto start = TClock::now();
        for (auto& row : rows) engine.Update(*row);
        return Seconds(start);
      },
      [&] {
        std::vector<TUserRow> rows(kOpsPerRound);
        for (TUserRow& row : rows) {
          row.UserId = GuidText();
          row.OperId = "raw" + std::to_string(++made);
          row.OpEmail = "new@example.com";
        }
        const auto start = TClock::now();
        for (TUserRow& row : rows) {
          PGresult* result = ExecTexts(conn, kInsert, RowTexts(row));
          row.UserInt = Int32(result, 0, 0);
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
  TomUser object;
  engine.Query(object, std::int64_t{7});
  TUserRow row = SampleRow(7);
  const std::string sql = "update USERS set " + Assignments(kColumns) + " WHERE USER_INT = 8";
  int engineDept = 0, libpqDept = 0;
  RunRounds(
      state, kUs, kOpsPerRound,
      [&] {
        const auto start = TClock::now();
        for (int i = 0; i < kOpsPerRound; ++i) {
          object.DeptsInt->SetValue(++engineDept);
          engine.Update(object);
        }
        return Seconds(start);
      },
      [&] {
        const auto start = TClock::now();
        for (int i = 0; i < kOpsPerRound; ++i) {
          row.DeptsInt = ++libpqDept;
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
