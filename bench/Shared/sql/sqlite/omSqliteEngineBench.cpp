// The SQLite engine against the raw SQLite C API doing the same work into plain
// structs, side by side in one run: (a) a set load of 100,000 rows, (b) a load by
// integer key with the statement prepared each time, (c) an insert in autocommit,
// (d) an insert with its reload by GUID, (e) an update by key, (f) a count with
// criteria. Both sides use the engine's connection settings on a table shaped
// like "USERS" (25 columns, UNIQUE index on the GUID column), each on a file of
// its own with the same rows (the engine's exclusive lock keeps others out).
//
// The files live in $OM_BENCH_DIR, else /var/tmp: on a real disk, since every
// autocommit write waits for fsync.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "omCore.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"
#include "Shared/sql/sqlite/omBenchSqliteUsers.h"

namespace {

using namespace om;
using namespace om::bench;

constexpr int kRows = 100000;

// Both files, made once per run.
struct TFiles {
  std::string Raw, Engine;
  sqlite3* RawDb = nullptr;
  std::unique_ptr<TomSqliteDBEngine> EngineDb;

  TFiles() {
    const char* dir = std::getenv("OM_BENCH_DIR");
    const std::string base =
        std::string(dir != nullptr ? dir : "/var/tmp") + "/om-bench-" + std::to_string(::getpid());
    Raw = base + "-raw.db";
    Engine = base + "-engine.db";
    sqlite3* db = OpenRaw(Raw);
    FillUsers(db, kRows);
    sqlite3_close(db);
    std::filesystem::copy_file(Raw, Engine, std::filesystem::copy_options::overwrite_existing);
    // OM_BENCH_SWAP=1 gives each side the other's file, to tell a difference of
    // the files (page layout, disk) from a difference of the code.
    const char* swapSetting = std::getenv("OM_BENCH_SWAP");
    const bool swap = swapSetting != nullptr && std::string(swapSetting) == "1";
    RawDb = OpenRaw(swap ? Engine : Raw);
    EngineDb = std::make_unique<TomSqliteDBEngine>(Utf8ToUtf16(swap ? Raw : Engine));
    EngineDb->Connect();
    TomUser::GetTypedTemplate();
    TomUserNoReload::GetTypedTemplate();
  }
  ~TFiles() {
    EngineDb.reset();
    sqlite3_close(RawDb);
    std::error_code ignored;
    for (const std::string& file : {Raw, Engine}) {
      std::filesystem::remove(file, ignored);
      std::filesystem::remove(file + "-journal", ignored);
    }
  }
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// ---------------------------------------------------------------------------
// (a) a set load of 100,000 rows

void BM_a_SetLoad_Engine(benchmark::State& state) {
  TomSqliteDBEngine& engine = *Files().EngineDb;
  for (auto _ : state) {
    auto set = std::make_unique<TomObjectSet>(TomUser::Class());
    engine.Query(*set, nullptr, TomPropArray{}, -1);
    if (set->Count() < kRows) state.SkipWithError("rows missing");
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_a_SetLoad_Raw(benchmark::State& state) {
  sqlite3* db = Files().RawDb;
  for (auto _ : state) {
    auto rows = std::make_unique<std::vector<TUserRow>>();
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, "select * from USERS", -1, &s, nullptr), db);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) ReadRow(s, rows->emplace_back());
    Check(rc, db);
    sqlite3_finalize(s);
    if (rows->size() < kRows) state.SkipWithError("rows missing");
    state.PauseTiming();
    rows.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---------------------------------------------------------------------------
// (b) a load by integer key, prepared each time

void BM_b_LoadByKey_Engine(benchmark::State& state) {
  TomSqliteDBEngine& engine = *Files().EngineDb;
  TomUser user;
  std::int64_t key = 0;
  for (auto _ : state) {
    engine.Query(user, key % kRows + 1);
    ++key;
  }
}

void BM_b_LoadByKey_Raw(benchmark::State& state) {
  sqlite3* db = Files().RawDb;
  TUserRow row;
  std::int64_t key = 0;
  for (auto _ : state) {
    const std::string sql =
        "select * from USERS WHERE USER_INT = " + std::to_string(key % kRows + 1);
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr), db);
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ReadRow(s, row);
      ++rows;
    }
    Check(rc, db);
    sqlite3_finalize(s);
    if (rows != 1) state.SkipWithError("not one row");
    ++key;
  }
}

// ---------------------------------------------------------------------------
// (c) an insert in autocommit; (d) an insert with its reload by GUID

void BM_c_Insert_Engine(benchmark::State& state) {
  TomSqliteDBEngine& engine = *Files().EngineDb;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TomUserNoReload user;
    user.OperId->SetValue(u"new" + IntToStr(++i));
    user.OpEmail->SetValue(u"new@example.com");
    user.UserId->SetValue(NewGuid());
    state.ResumeTiming();
    engine.Update(user);
  }
}

void InsertRaw(sqlite3* aDb, const TUserRow& aRow) {
  static const std::string sql =
      std::string("INSERT INTO USERS (") + kColumns +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)";
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(aDb, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr), aDb);
  BindRow(s, aRow);
  Check(sqlite3_step(s), aDb);
  sqlite3_finalize(s);
}

void BM_c_Insert_Raw(benchmark::State& state) {
  sqlite3* db = Files().RawDb;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TUserRow row;
    row.OperId = "new" + std::to_string(++i);
    row.OpEmail = "new@example.com";
    row.UserId = GuidText();
    state.ResumeTiming();
    InsertRaw(db, row);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
  }
}

void BM_d_InsertReload_Engine(benchmark::State& state) {
  TomSqliteDBEngine& engine = *Files().EngineDb;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TomUser user;
    user.OperId->SetValue(u"reload" + IntToStr(++i));
    state.ResumeTiming();
    engine.Update(user);
  }
}

void BM_d_InsertReload_Raw(benchmark::State& state) {
  sqlite3* db = Files().RawDb;
  int i = 0;
  TUserRow back;
  for (auto _ : state) {
    state.PauseTiming();
    TUserRow row;
    row.OperId = "reload" + std::to_string(++i);
    row.UserId = GuidText();
    state.ResumeTiming();
    InsertRaw(db, row);
    const std::string sql = "select * from USERS WHERE USER_ID = '" + row.UserId + "'";
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr), db);
    while (sqlite3_step(s) == SQLITE_ROW) ReadRow(s, back);
    sqlite3_finalize(s);
  }
}

// ---------------------------------------------------------------------------
// (e) an update by key

void BM_e_Update_Engine(benchmark::State& state) {
  TomSqliteDBEngine& engine = *Files().EngineDb;
  TomUser user;
  engine.Query(user, std::int64_t{42});
  int i = 0;
  for (auto _ : state) {
    user.OpName->SetValue(u"Renamed " + IntToStr(++i));
    engine.Update(user);
  }
}

void BM_e_Update_Raw(benchmark::State& state) {
  sqlite3* db = Files().RawDb;
  TUserRow row = SampleRow(41);
  int i = 0;
  for (auto _ : state) {
    row.OpName = "Renamed " + std::to_string(++i);
    const std::string sql =
        "UPDATE USERS SET USER_ID=?1, OPERID=?2, OPPASS=?3, DEPARTMENT_INT=?4, OPNAME=?5, "
        "OPSITE=?6, "
        "OPON=?7, OPSESSION=?8, OP_CM_USERID=?9, OP_CM_PASSWORD=?10, SUPERVISOR=?11, "
        "SUPER_USER=?12, "
        "OPTITLE=?13, OPEMAIL=?14, OPEXT=?15, IPADDRESS=?16, EMAILIDENTITY=?17, "
        "EMAILSIGNATURE=?18, "
        "DEFAULT_SIGNATURE_INT=?19, DEFAULT_TEMPLATE_INT=?20, USERACTIVE=?21, "
        "USER_TEMPLATE_INT=?22, "
        "DEFAULT_RATE_INT=?23, SECURITY_FLAGS=?24 WHERE USER_INT = 42";
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr), db);
    BindRow(s, row);
    Check(sqlite3_step(s), db);
    sqlite3_finalize(s);
  }
}

// ---------------------------------------------------------------------------
// (f) a count with criteria

constexpr char16_t kCriteria[] = u"USERACTIVE = 1 and DEPARTMENT_INT = 3";

void BM_f_Count_Engine(benchmark::State& state) {
  TomSqliteDBEngine& engine = *Files().EngineDb;
  TomUser& user = *TomUser::GetTypedTemplate();
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.Count(user, std::make_shared<TomSimpleCriteria>(kCriteria)));
}

void BM_f_Count_Raw(benchmark::State& state) {
  sqlite3* db = Files().RawDb;
  for (auto _ : state) {
    const std::string sql =
        "select count(*) from USERS WHERE USERACTIVE = 1 and DEPARTMENT_INT = 3";
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr), db);
    if (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
  }
}

BENCHMARK(BM_a_SetLoad_Engine)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_a_SetLoad_Raw)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_b_LoadByKey_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_b_LoadByKey_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_c_Insert_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_c_Insert_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_d_InsertReload_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_d_InsertReload_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_e_Update_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_e_Update_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_f_Count_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_f_Count_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace
