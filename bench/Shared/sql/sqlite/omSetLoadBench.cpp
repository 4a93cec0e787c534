// The SQLite engine against the plain SQLite C API in one run, interleaved: set
// loads of 10,000, 100,000 and 1,000,000 rows of a 25-column table (warm heap
// and fresh process), memory held per loaded row and peak RSS, a load by key,
// an insert, an update and a count. The C API reads rows into UTF-8 strings with
// its statement prepared fresh for each use, and prepared once and reused.
//
// Every round starts with another side, so that no side always follows the
// disk writes or the cache warming of another.
//
// Last, a sort of a set of 1,000,000 objects by an integer property against
// std::sort of the same values in a plain vector.
//
// Each row shows the medians, the engine's against each C API side, and the
// spread (min-max) of the engine's and the statement-once side's figures.
//
// Usage: setload_bench [--rows 10000,100000,1000000] [--reps 5] [--fresh-reps 3]
//                      [--key-ops 20000] [--write-ops 300] [--sort-objects 1000000]
// A fresh-process figure comes from this program started again with --child.
// The files live in $OM_BENCH_DIR, else /var/tmp: on a real disk, since every
// autocommit write waits for fsync.
//
// On Windows (run under Wine by scripts/bench-windows.sh) memory held is the
// process's private bytes and peak RSS its peak working set.
#include <malloc.h>
#include <sqlite3.h>

#ifdef _WIN32
#include <windows.h>
// windows.h makes GetObject a macro; the object model has a method of that name.
#undef GetObject
// after windows.h
#include <process.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Shared/sql/sqlite/omBenchSqliteUsers.h"
#include "omCore.h"
#include "omLocale.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"

namespace {

using namespace om;
using namespace om::bench;
using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point aStart) {
  return std::chrono::duration<double>(TClock::now() - aStart).count();
}

// Bytes the allocator hands out right now (small blocks and mapped ones).
#ifdef _WIN32
PROCESS_MEMORY_COUNTERS_EX MemoryCounters() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(),
                       reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters;
}

std::int64_t HeapInUse() { return static_cast<std::int64_t>(MemoryCounters().PrivateUsage); }

// Peak working set of this process, bytes.
std::int64_t PeakRss() { return static_cast<std::int64_t>(MemoryCounters().PeakWorkingSetSize); }

void TrimHeap() { _heapmin(); }

int ProcessId() { return _getpid(); }
#else
std::int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// Peak resident set of this process, bytes.
std::int64_t PeakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

void TrimHeap() { malloc_trim(0); }

int ProcessId() { return ::getpid(); }
#endif

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0.0;
  std::sort(aValues.begin(), aValues.end());
  const std::size_t n = aValues.size();
  return n % 2 != 0 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2.0;
}

std::string BaseName() {
  const char* dir = std::getenv("OM_BENCH_DIR");
#ifdef _WIN32
  const std::string fallback = std::filesystem::temp_directory_path().string();
#else
  const std::string fallback = "/var/tmp";
#endif
  return (dir != nullptr ? std::string(dir) : fallback) + "/om-setload-" +
         std::to_string(ProcessId());
}

void RemoveDbFile(const std::string& aFile) {
  std::error_code ignored;
  std::filesystem::remove(aFile, ignored);
  std::filesystem::remove(aFile + "-journal", ignored);
}

// A users table of aRows sample rows in aFile, written without waiting for the
// disk (only the loads are measured on it).
void MakeFile(const std::string& aFile, int aRows) {
  RemoveDbFile(aFile);
  sqlite3* db = OpenRaw(aFile);
  Check(sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr), db);
  FillUsers(db, aRows);
  sqlite3_close(db);
}

// ---------------------------------------------------------------------------
// The three ways of loading a whole table. Each answers the rows it loaded and
// keeps them in aKeep until the caller has measured the memory they hold.

struct TLoaded {
  std::unique_ptr<TomObjectSet> Objects;
  std::unique_ptr<std::vector<TUserRow>> Rows;
  std::size_t Count() const {
    return Objects ? static_cast<std::size_t>(Objects->Count()) : Rows ? Rows->size() : 0;
  }
};

TLoaded LoadEngine(TomSqliteDBEngine& aEngine) {
  TLoaded loaded;
  loaded.Objects = std::make_unique<TomObjectSet>(TomUser::Class());
  aEngine.Query(*loaded.Objects, nullptr, TomPropArray{}, -1);
  return loaded;
}

void StepAll(sqlite3* aDb, sqlite3_stmt* aStatement, std::vector<TUserRow>& aRows) {
  int rc;
  while ((rc = sqlite3_step(aStatement)) == SQLITE_ROW) ReadRow(aStatement, aRows.emplace_back());
  Check(rc, aDb);
}

TLoaded LoadRawFresh(sqlite3* aDb) {
  TLoaded loaded;
  loaded.Rows = std::make_unique<std::vector<TUserRow>>();
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(aDb, "select * from USERS", -1, &s, nullptr), aDb);
  StepAll(aDb, s, *loaded.Rows);
  sqlite3_finalize(s);
  return loaded;
}

TLoaded LoadRawOnce(sqlite3* aDb, sqlite3_stmt* aStatement) {
  TLoaded loaded;
  loaded.Rows = std::make_unique<std::vector<TUserRow>>();
  StepAll(aDb, aStatement, *loaded.Rows);
  sqlite3_reset(aStatement);
  return loaded;
}

// One measured load: seconds per row and heap bytes held per row afterwards.
struct TLoadFigure {
  double SecondsPerRow = 0;
  double BytesPerRow = 0;
  std::int64_t PeakRss = 0;
};

TLoadFigure Measure(const std::function<TLoaded()>& aLoad, std::size_t aRows) {
  const std::int64_t heapBefore = HeapInUse();
  const TClock::time_point start = TClock::now();
  TLoaded loaded = aLoad();
  const double seconds = SecondsSince(start);
  if (loaded.Count() != aRows) throw std::runtime_error("rows missing");
  TLoadFigure figure;
  figure.SecondsPerRow = seconds / static_cast<double>(aRows);
  figure.BytesPerRow =
      static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(aRows);
  loaded = TLoaded{};
  TrimHeap();
  return figure;
}

enum TSide { sEngine, sRawFresh, sRawOnce, sSideCount };
const char* const kSideNames[sSideCount] = {"engine", "raw-fresh", "raw-once"};

// --child SIDE ROWS FILE: one load in this fresh process; prints its figures.
int RunChild(const std::string& aSide, std::size_t aRows, const std::string& aFile) {
  TLoadFigure figure;
  if (aSide == "engine") {
    TomSqliteDBEngine engine(Utf8ToUtf16(aFile));
    engine.Connect();
    figure = Measure([&] { return LoadEngine(engine); }, aRows);
  } else {
    sqlite3* db = OpenRaw(aFile);
    if (aSide == "raw-once") {
      sqlite3_stmt* s = nullptr;
      Check(sqlite3_prepare_v2(db, "select * from USERS", -1, &s, nullptr), db);
      figure = Measure([&] { return LoadRawOnce(db, s); }, aRows);
      sqlite3_finalize(s);
    } else {
      figure = Measure([&] { return LoadRawFresh(db); }, aRows);
    }
    sqlite3_close(db);
  }
  std::printf("%.9g %.9g %lld\n", figure.SecondsPerRow, figure.BytesPerRow,
              static_cast<long long>(PeakRss()));
  return 0;
}

// Starts this program again with --child and reads the figures it prints.
TLoadFigure InFreshProcess(const char* aSelf, TSide aSide, std::size_t aRows,
                           const std::string& aFile) {
#ifdef _WIN32
  const char quote = '"';
#else
  const char quote = '\'';
#endif
  const std::string command = quote + std::string(aSelf) + quote + " --child " +
                              kSideNames[aSide] + " " + std::to_string(aRows) + " " + quote +
                              aFile + quote;
#ifdef _WIN32
  // cmd /c drops the first and the last quote of a line that starts with one,
  // so the whole line goes in one more pair.
  FILE* pipe = ::_popen(('"' + command + '"').c_str(), "r");
#else
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  TLoadFigure figure;
  long long rss = 0;
  const int read = std::fscanf(pipe, "%lf %lf %lld", &figure.SecondsPerRow, &figure.BytesPerRow, &rss);
#ifdef _WIN32
  const int status = ::_pclose(pipe);
#else
  const int status = ::pclose(pipe);
#endif
  if (read != 3 || status != 0) throw std::runtime_error("child failed: " + command);
  figure.PeakRss = rss;
  return figure;
}

// ---------------------------------------------------------------------------
// Single-row work on the smallest file: microseconds per operation.

struct TOpFigures {
  std::vector<double> Engine, RawFresh, RawOnce;
};

// One round of one piece of work on each side. Each round starts with another
// side, so that no side always runs right after another side's disk writes,
// or right after the same side has warmed the caches with the same pages.
void RunRound(int aRound, TOpFigures& aFigures, const std::function<double()>& aEngine,
              const std::function<double()>& aRawFresh, const std::function<double()>& aRawOnce) {
  for (int turn = 0; turn < sSideCount; ++turn) {
    switch ((turn + aRound) % sSideCount) {
      case sEngine:
        aFigures.Engine.push_back(aEngine());
        break;
      case sRawFresh:
        aFigures.RawFresh.push_back(aRawFresh());
        break;
      default:
        aFigures.RawOnce.push_back(aRawOnce());
        break;
    }
  }
}

double MicrosPerOp(const std::function<void()>& aOp, int aOps) {
  const TClock::time_point start = TClock::now();
  for (int i = 0; i < aOps; ++i) aOp();
  return SecondsSince(start) * 1e6 / aOps;
}

void StepOne(sqlite3* aDb, sqlite3_stmt* aStatement, TUserRow& aRow) {
  int rows = 0;
  int rc;
  while ((rc = sqlite3_step(aStatement)) == SQLITE_ROW) {
    ReadRow(aStatement, aRow);
    ++rows;
  }
  Check(rc, aDb);
  if (rows != 1) throw std::runtime_error("not one row");
}

const std::string kUpdateSql =
    "UPDATE USERS SET USER_ID=?1, OPERID=?2, OPPASS=?3, DEPARTMENT_INT=?4, OPNAME=?5, "
    "OPSITE=?6, OPON=?7, OPSESSION=?8, OP_CM_USERID=?9, OP_CM_PASSWORD=?10, SUPERVISOR=?11, "
    "SUPER_USER=?12, OPTITLE=?13, OPEMAIL=?14, OPEXT=?15, IPADDRESS=?16, EMAILIDENTITY=?17, "
    "EMAILSIGNATURE=?18, DEFAULT_SIGNATURE_INT=?19, DEFAULT_TEMPLATE_INT=?20, USERACTIVE=?21, "
    "USER_TEMPLATE_INT=?22, DEFAULT_RATE_INT=?23, SECURITY_FLAGS=?24 WHERE USER_INT = ?25";
const std::string kInsertSql = std::string("INSERT INTO USERS (") + kColumns +
                               ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                               "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)";
const std::string kCountSql =
    "select count(*) from USERS WHERE USERACTIVE = 1 and DEPARTMENT_INT = 3";

sqlite3_stmt* Prepare(sqlite3* aDb, const std::string& aSql) {
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(aDb, aSql.c_str(), static_cast<int>(aSql.size()), &s, nullptr), aDb);
  return s;
}

// "min-max" of aValues, or "-" when there are none.
std::string Spread(const std::vector<double>& aValues) {
  if (aValues.empty()) return "-";
  const auto [low, high] = std::minmax_element(aValues.begin(), aValues.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.3f-%.3f", *low, *high);
  return text;
}

// One row: each side's median, the engine's against each C API side, the unit,
// then the spread of the engine's and the statement-once side's figures. A side
// without figures (aFresh empty) shows "-".
void PrintRow(const std::string& aWork, const std::vector<double>& aEngine,
              const std::vector<double>& aFresh, const std::vector<double>& aOnce,
              const char* aUnit) {
  const double engine = Median(aEngine);
  const double once = Median(aOnce);
  if (aFresh.empty()) {
    std::printf("| %-34s | %10.3f | %10s | %10.3f | %6s | %6.2f | %-9s | %s | %s |\n",
                aWork.c_str(), engine, "-", once, "-", engine / once, aUnit,
                Spread(aEngine).c_str(), Spread(aOnce).c_str());
    return;
  }
  const double fresh = Median(aFresh);
  std::printf("| %-34s | %10.3f | %10.3f | %10.3f | %6.2f | %6.2f | %-9s | %s | %s |\n",
              aWork.c_str(), engine, fresh, once, engine / fresh, engine / once, aUnit,
              Spread(aEngine).c_str(), Spread(aOnce).c_str());
}

std::vector<std::size_t> ParseRows(const std::string& aText) {
  std::vector<std::size_t> rows;
  std::size_t start = 0;
  while (start < aText.size()) {
    std::size_t end = aText.find(',', start);
    if (end == std::string::npos) end = aText.size();
    rows.push_back(std::stoul(aText.substr(start, end - start)));
    start = end + 1;
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Sorting a set of objects by an integer property against std::sort of the same
// values in a plain vector, the set's objects made in key order and shuffled,
// as a set loaded in one order and sorted by another column is.

constexpr TOmPropertyDef kSortKeyDef{"SORT_INT", "Key", {pfReadOnly, pfPrimaryKey}};
constexpr TOmPropertyDef kSortRankDef{"SORT_RANK", "Rank", {pfWritable}};
constexpr TOmPropertyDef kSortNameDef{"SORT_NAME", "Name", {pfWritable}};

class TomSortItem : public TomClass<TomSortItem, "TomBenchSortItem">, public IomDBObject {
 public:
  TomSortItem()
      : Key(NewProperty<TomIntegerProperty>(kSortKeyDef, -1)),
        Rank(NewProperty<TomIntegerProperty>(kSortRankDef)),
        Name(NewProperty<TomStringProperty>(kSortNameDef)) {}
  TOmProperty* GetPrimaryInt() override { return Key; }

  TomIntegerProperty* Key;
  TomIntegerProperty* Rank;
  TomStringProperty* Name;
};

// aObjects sorts of each side, interleaved, each from the same shuffled order.
void RunSort(int aObjects, int aReps) {
  std::mt19937 random(42);
  TomObjectSet set(TomSortItem::Class());
  for (int i = 0; i < aObjects; ++i) {
    auto* item = static_cast<TomSortItem*>(set.Add(-1));
    item->Key->SetValue(i);
    item->Rank->SetValue(static_cast<std::int32_t>(random()));
    item->Name->SetValue(u"Item " + IntToStr(i));
  }
  std::vector<TOmObject*> shuffled(set.begin(), set.end());
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<std::int32_t> ranks;
  for (TOmObject* object : shuffled)
    ranks.push_back(static_cast<TomSortItem*>(object)->Rank->Value());
  const TOmProperty& rank = *TomSortItem::GetTypedTemplate()->Rank;
  std::vector<double> engine, plain;
  std::vector<std::int32_t> values;
  std::int64_t sink = 0;
  for (int rep = 0; rep < aReps + 1; ++rep) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + rep) % 2 == 0) {
        set.Clear(false);
        for (TOmObject* object : shuffled) set.Append(object);
        const TClock::time_point start = TClock::now();
        set.SortByProperty(rank, sdAscending);
        const double ms = SecondsSince(start) * 1e3;
        sink += static_cast<TomSortItem*>(set.GetObject(0))->Rank->Value();
        if (rep > 0) engine.push_back(ms);  // the first round warms the caches
      } else {
        values = ranks;
        const TClock::time_point start = TClock::now();
        std::sort(values.begin(), values.end());
        const double ms = SecondsSince(start) * 1e3;
        sink -= values.front();
        if (rep > 0) plain.push_back(ms);
      }
    }
  }
  if (sink != 0) throw std::runtime_error("the sorts disagree");
  PrintRow("sort by integer, " + std::to_string(aObjects) + " objects", engine, {}, plain, "ms");
  std::fflush(stdout);
}

int RunAll(const char* aSelf, const std::vector<std::size_t>& aRowCounts, int aReps, int aFreshReps,
           int aKeyOps, int aWriteOps, int aSortObjects) {
  const std::string base = BaseName();
  std::printf("Median of %d warm and %d fresh-process runs per size; sides interleaved.\n", aReps,
              aFreshReps);
  std::printf("| %-34s | %10s | %10s | %10s | %6s | %6s | %-9s | %s | %s |\n", "work", "engine",
              "raw-fresh", "raw-once", "/fresh", "/once", "unit", "engine min-max",
              "raw-once min-max");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|---|---|\n", std::string(36, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(8, '-').c_str(),
              std::string(8, '-').c_str(), std::string(11, '-').c_str());
  std::fflush(stdout);
  for (const std::size_t rows : aRowCounts) {
    // Each side reads a file of its own with the same rows: the engine's
    // exclusive lock keeps other connections out of its file.
    const std::string rawFile = base + "-" + std::to_string(rows) + "-raw.db";
    const std::string engineFile = base + "-" + std::to_string(rows) + "-engine.db";
    MakeFile(rawFile, static_cast<int>(rows));
    std::filesystem::copy_file(rawFile, engineFile,
                               std::filesystem::copy_options::overwrite_existing);

    std::vector<double> time[sSideCount], bytes[sSideCount];
    {
      TomSqliteDBEngine engine(Utf8ToUtf16(engineFile));
      engine.Connect();
      sqlite3* db = OpenRaw(rawFile);
      sqlite3_stmt* once = Prepare(db, "select * from USERS");
      // One unmeasured round brings both files into the page cache.
      Measure([&] { return LoadEngine(engine); }, rows);
      Measure([&] { return LoadRawFresh(db); }, rows);
      for (int rep = 0; rep < aReps; ++rep) {
        for (int turn = 0; turn < sSideCount; ++turn) {
          const int side = (turn + rep) % sSideCount;
          const TLoadFigure f =
              side == sEngine     ? Measure([&] { return LoadEngine(engine); }, rows)
              : side == sRawFresh ? Measure([&] { return LoadRawFresh(db); }, rows)
                                  : Measure([&] { return LoadRawOnce(db, once); }, rows);
          time[side].push_back(f.SecondsPerRow * 1e6);
          bytes[side].push_back(f.BytesPerRow);
        }
      }
      sqlite3_finalize(once);
      sqlite3_close(db);
    }
    std::vector<double> freshTime[sSideCount], peak[sSideCount];
    for (int rep = 0; rep < aFreshReps; ++rep) {
      for (int turn = 0; turn < sSideCount; ++turn) {
        const int side = (turn + rep) % sSideCount;
        const TLoadFigure f =
            InFreshProcess(aSelf, static_cast<TSide>(side), rows, side == sEngine ? engineFile : rawFile);
        freshTime[side].push_back(f.SecondsPerRow * 1e6);
        peak[side].push_back(static_cast<double>(f.PeakRss) / (1024.0 * 1024.0));
      }
    }
    const std::string n = std::to_string(rows);
    PrintRow("set load warm, " + n + " rows", time[sEngine], time[sRawFresh], time[sRawOnce],
             "us/row");
    if (aFreshReps > 0) {
      PrintRow("set load fresh process, " + n, freshTime[sEngine], freshTime[sRawFresh],
               freshTime[sRawOnce], "us/row");
    }
    PrintRow("memory held, " + n, bytes[sEngine], bytes[sRawFresh], bytes[sRawOnce], "bytes/row");
    if (aFreshReps > 0) {
      PrintRow("peak RSS fresh process, " + n, peak[sEngine], peak[sRawFresh], peak[sRawOnce],
               "MiB");
    }
    std::fflush(stdout);
    RemoveDbFile(rawFile);
    RemoveDbFile(engineFile);
  }

  // Single-row work on a file of 10,000 rows per side, written in autocommit.
  const int keyRows = 10000;
  const std::string rawFile = base + "-ops-raw.db";
  const std::string engineFile = base + "-ops-engine.db";
  MakeFile(rawFile, keyRows);
  std::filesystem::copy_file(rawFile, engineFile, std::filesystem::copy_options::overwrite_existing);
  TOpFigures key, insert, update, count;
  {
    TomSqliteDBEngine engine(Utf8ToUtf16(engineFile));
    engine.Connect();
    sqlite3* db = OpenRaw(rawFile);
    sqlite3_stmt* keyOnce = Prepare(db, "select * from USERS WHERE USER_INT = ?1");
    sqlite3_stmt* insertOnce = Prepare(db, kInsertSql);
    sqlite3_stmt* updateOnce = Prepare(db, kUpdateSql);
    sqlite3_stmt* countOnce = Prepare(db, kCountSql);
    TomUser user;
    TUserRow row;
    std::int64_t k = 0;
    auto nextKey = [&] { return ++k % keyRows + 1; };
    TomUserNoReload newUser;
    TomUser updated;
    engine.Query(updated, std::int64_t{42});
    TUserRow updatedRow = SampleRow(41);
    int serial = 0;
    const int keyBlock = std::max(1, aKeyOps / aReps);
    const int writeBlock = std::max(1, aWriteOps / aReps);
    for (int rep = 0; rep < aReps; ++rep) {
      RunRound(
          rep, key, [&] { return MicrosPerOp([&] { engine.Query(user, nextKey()); }, keyBlock); },
          [&] {
            return MicrosPerOp(
                [&] {
                  sqlite3_stmt* s = Prepare(
                      db, "select * from USERS WHERE USER_INT = " + std::to_string(nextKey()));
                  StepOne(db, s, row);
                  sqlite3_finalize(s);
                },
                keyBlock);
          },
          [&] {
            return MicrosPerOp(
                [&] {
                  sqlite3_bind_int64(keyOnce, 1, nextKey());
                  StepOne(db, keyOnce, row);
                  sqlite3_reset(keyOnce);
                },
                keyBlock);
          });

      auto rawInsert = [&](sqlite3_stmt* s) {
        TUserRow r;
        r.OperId = "new" + std::to_string(++serial);
        r.UserId = GuidText();
        BindRow(s, r);
        Check(sqlite3_step(s), db);
      };
      RunRound(
          rep, insert,
          [&] {
            return MicrosPerOp(
                [&] {
                  newUser.UserInt->SetValue(0);
                  newUser.OperId->SetValue(u"new" + IntToStr(++serial));
                  newUser.UserId->SetValue(NewGuid());
                  engine.Update(newUser);
                },
                writeBlock);
          },
          [&] {
            return MicrosPerOp(
                [&] {
                  sqlite3_stmt* s = Prepare(db, kInsertSql);
                  rawInsert(s);
                  sqlite3_finalize(s);
                },
                writeBlock);
          },
          [&] {
            return MicrosPerOp(
                [&] {
                  rawInsert(insertOnce);
                  sqlite3_reset(insertOnce);
                },
                writeBlock);
          });

      auto rawUpdate = [&](sqlite3_stmt* s) {
        updatedRow.OpName = "Renamed " + std::to_string(++serial);
        BindRow(s, updatedRow);
        sqlite3_bind_int64(s, 25, 42);
        Check(sqlite3_step(s), db);
      };
      RunRound(
          rep, update,
          [&] {
            return MicrosPerOp(
                [&] {
                  updated.OpName->SetValue(u"Renamed " + IntToStr(++serial));
                  engine.Update(updated);
                },
                writeBlock);
          },
          [&] {
            return MicrosPerOp(
                [&] {
                  sqlite3_stmt* s = Prepare(db, kUpdateSql);
                  rawUpdate(s);
                  sqlite3_finalize(s);
                },
                writeBlock);
          },
          [&] {
            return MicrosPerOp(
                [&] {
                  rawUpdate(updateOnce);
                  sqlite3_reset(updateOnce);
                },
                writeBlock);
          });

      TomUser& tmpl = *TomUser::GetTypedTemplate();
      const auto criteria = std::make_shared<TomSimpleCriteria>(
          u"USERACTIVE = 1 and DEPARTMENT_INT = 3");
      std::int64_t sink = 0;
      // A count scans the table: as few rounds as the writes.
      RunRound(
          rep, count,
          [&] { return MicrosPerOp([&] { sink += engine.Count(tmpl, criteria); }, writeBlock); },
          [&] {
            return MicrosPerOp(
                [&] {
                  sqlite3_stmt* s = Prepare(db, kCountSql);
                  if (sqlite3_step(s) == SQLITE_ROW) sink += sqlite3_column_int64(s, 0);
                  sqlite3_finalize(s);
                },
                writeBlock);
          },
          [&] {
            return MicrosPerOp(
                [&] {
                  if (sqlite3_step(countOnce) == SQLITE_ROW)
                    sink += sqlite3_column_int64(countOnce, 0);
                  sqlite3_reset(countOnce);
                },
                writeBlock);
          });
      if (sink == 0) throw std::runtime_error("nothing counted");
    }
    for (sqlite3_stmt* s : {keyOnce, insertOnce, updateOnce, countOnce}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  RemoveDbFile(rawFile);
  RemoveDbFile(engineFile);
  PrintRow("load by key", key.Engine, key.RawFresh, key.RawOnce, "us");
  PrintRow("insert (autocommit)", insert.Engine, insert.RawFresh, insert.RawOnce, "us");
  PrintRow("update by key (autocommit)", update.Engine, update.RawFresh, update.RawOnce, "us");
  PrintRow("count with criteria", count.Engine, count.RawFresh, count.RawOnce, "us");
  std::fflush(stdout);
  if (aSortObjects > 0) RunSort(aSortObjects, aReps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--child")
      return RunChild(args[1], std::stoul(args[2]), args[3]);
    std::vector<std::size_t> rows{10000, 100000, 1000000};
    int reps = 5, freshReps = 3, keyOps = 20000, writeOps = 300, sortObjects = 1000000;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--rows") rows = ParseRows(args[i + 1]);
      else if (args[i] == "--reps") reps = std::stoi(args[i + 1]);
      else if (args[i] == "--fresh-reps") freshReps = std::stoi(args[i + 1]);
      else if (args[i] == "--key-ops") keyOps = std::stoi(args[i + 1]);
      else if (args[i] == "--write-ops") writeOps = std::stoi(args[i + 1]);
      else if (args[i] == "--sort-objects")
        sortObjects = std::stoi(args[i + 1]);
      else throw std::runtime_error("unknown option " + args[i]);
    }
#ifdef _WIN32
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    const std::string self = std::filesystem::path(module).string();
#else
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
#endif
    return RunAll(self.c_str(), rows, reps, freshReps, keyOps, writeOps, sortObjects);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "setload_bench: %s\n", e.what());
    return 1;
  }
}
