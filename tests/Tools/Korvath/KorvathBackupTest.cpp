// The online backup behind "Korvath backup" taken while another thread writes
// through the same engine, and Korvath meeting a database that another process
// holds.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "KorvathTestSupport.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omDBSchema.h"
#include "u_omdbGlobalSetting.h"

namespace {

using namespace korvath_test;

std::string SingleValue(const fs::path& aFile, const char* aSql) {
  sqlite3* db = nullptr;
  std::string value = "cannot open";
  if (sqlite3_open_v2(om::PathUtf8(aFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, aSql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      value = text != nullptr ? text : "";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// The writer adds settings two at a time in one transaction, so every consistent
// state holds an even number of them; a copy taken half way through a transaction
// would hold an odd number (or fail its integrity check).
TEST(KorvathBackup, CopyTakenWhileAnotherThreadWritesIsConsistent) {
  TTempDir dir;
  const std::unique_ptr<om::IomDBEngine> engine =
      om::OpenSeparateSqliteDBEngine(om::Utf8ToUtf16((dir.Path() / "live.db").string()));
  CreateDBSchema(*engine);
  TomdbGlobalSetting::GetTypedTemplate();  // made before the writer starts
  auto& admin = dynamic_cast<om::IomSqliteDBEngine&>(*engine);

  std::atomic<bool> stop{false};
  std::atomic<int> pairs{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      engine->RunInTransaction([&] {
        for (int half = 0; half < 2; ++half) {
          TomdbGlobalSetting setting;
          setting.SettingName().SetValue(om::Utf8ToUtf16("S" + std::to_string(i) + "_" +
                                                         std::to_string(half)));
          setting.SettingValue().SetValue(std::u16string(200, u'x'));
          engine->Update(setting);
        }
      });
      ++pairs;
    }
  });
  while (pairs < 5) std::this_thread::yield();
  for (int copies = 0; copies < 20; ++copies) {
    const fs::path copy = dir.Path() / ("copy" + std::to_string(copies) + ".db");
    try {
      admin.BackupTo(om::Utf8ToUtf16(copy.string()));
    } catch (const om::Exception& e) {
      ADD_FAILURE() << "copy " << copies << ": " << e.ClassName() << ": " << e.what();
      continue;
    }
    EXPECT_EQ(SingleValue(copy, "PRAGMA integrity_check"), "ok");
    const int rows = std::stoi(SingleValue(copy, "SELECT count(*) FROM GLOBALSETTINGS"));
    EXPECT_EQ(rows % 2, 0) << "copy " << copies << " holds half a transaction";
    EXPECT_GT(rows, 0);
  }
  stop = true;
  writer.join();
  EXPECT_GT(pairs.load(), 5);
}

// The server keeps its database with an exclusive lock; the console must say at
// once that another program has it open, as the frame's exception line, exit 9.
TEST(KorvathBackup, DatabaseHeldByAnotherProcessIsReportedAtOnce) {
  TTempDir dir;
  ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", "held.db", "init"}, dir.Path()).ExitCode, 0);
  const std::unique_ptr<om::IomDBEngine> holder =
      om::OpenSeparateSqliteDBEngine(om::Utf8ToUtf16((dir.Path() / "held.db").string()));
  TomdbGlobalSetting setting;
  setting.SettingName().SetValue(u"Held");
  holder->Update(setting);  // a write: the exclusive lock is kept from now on

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-database", "held.db", "users", "list"},
        {"-database", "held.db", "backup", "copy.db"}}) {
    const TRun run = RunProcess(KORVATH_EXE, args, dir.Path());
    EXPECT_EQ(run.ExitCode, 9) << args[2] << run.Out << run.Err;
    EXPECT_NE(run.Out.find("is in use by another process (the server or another program has it "
                           "open)"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("Runtime error   9 at "), std::string::npos) << run.Out;
  }
}

}  // namespace
