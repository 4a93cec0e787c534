// Two processes on one SQLite file: whichever opens second learns it at open, at
// once (not after the busy timeout at its first write), from EDatabaseInUse with
// a message naming the file, and the process that has the file goes on
// undisturbed. Checked both ways: the writer program holds the file and this
// process opens it, and this process holds it while the writer opens it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "omReliabilityTestSupport.h"
#include "omSqlite.h"
#include "omSqliteDatabaseEngine.h"
#include "omText.h"
#include "u_omdbGlobalSetting.h"

namespace om::reliability {
namespace {

using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// Far below the engine's busy timeout of 10 s, yet room for a sanitizer build to
// start a process.
constexpr auto kAtOnce = std::chrono::seconds(5);

std::string InUseMessage(const std::string& aPath) {
  return "Database \"" + aPath +
         "\" is in use by another process (the server or another program has it open)";
}

// What the process that has the file open has done with it so far.
enum class THolderState { Opened, Read, Written };

// A database file holding a few records, closed again.
class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    TWriterProcess writer(fEngine, fDatabase.Location(), 1);
    ASSERT_TRUE(WriterStarted(writer));
    ASSERT_TRUE(RunCommand(writer, fWrites, "schema"));
    ASSERT_TRUE(RunCommand(writer, fWrites, "write 5"));
    ASSERT_TRUE(QuitWriter(writer, fWrites));
  }
  void TearDown() override { SqliteEngine.reset(); }

  // Reopens the file after everyone else closed it: every acknowledged write is there.
  void ExpectEveryAcknowledgedWrite() {
    std::vector<TSettingState> rows;
    {
      const std::unique_ptr<IomDBEngine> engine = fEngine.Open(fDatabase.Location());
      rows = LoadSettings(*engine);
    }
    const std::vector<std::string> differences = fWrites.Reconcile(rows);
    EXPECT_THAT(differences, IsEmpty()) << Lines(differences);
    EXPECT_EQ(fEngine.CheckIntegrity(fDatabase.Location()), std::vector<std::string>{"ok"});
  }

  const TReliabilityEngine& fEngine = FindReliabilityEngine("sqlite");
  TScratchDir fScratch;
  TTestDatabase fDatabase{fEngine, fScratch, "shared"};
  TAcknowledgedWrites fWrites;
};

// ---------------------------------------------------------------------------
// The writer has the file; this process opens it second.

enum class TOpener { OpenSqliteDBEngine, EngineConnect };

struct TOpenHereCase {
  const char* Name;
  THolderState Holder;
  TOpener Opener;
};

void PrintTo(const TOpenHereCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SecondOpenHere : public TwoProcesses, public ::testing::WithParamInterface<TOpenHereCase> {};

TEST_P(SecondOpenHere, FailsAtOnceWithDatabaseInUseAndTheHolderGoesOn) {
  const TOpenHereCase& param = GetParam();
  const std::string& path = fDatabase.Location();
  TWriterProcess holder(fEngine, path, 2);
  ASSERT_TRUE(WriterStarted(holder));
  if (param.Holder != THolderState::Opened) {
    ASSERT_TRUE(RunCommand(holder, fWrites, "load"));
  }
  if (param.Holder == THolderState::Written) {
    ASSERT_TRUE(RunCommand(holder, fWrites, "write 3"));
  }

  std::optional<std::string> className;
  std::string message;
  bool isDatabaseError = false;
  const Clock::time_point start = Clock::now();
  try {
    if (param.Opener == TOpener::OpenSqliteDBEngine) {
      OpenSqliteDBEngine(Utf8ToUtf16(path));
    } else {
      TomSqliteDBEngine engine(Utf8ToUtf16(path));
      engine.Connect();
    }
  } catch (const Exception& error) {
    className = error.ClassName();
    message = error.Message();
    isDatabaseError = dynamic_cast<const EDatabaseError*>(&error) != nullptr;
  }
  const auto elapsed = Clock::now() - start;

  ASSERT_TRUE(className) << "the second open succeeded while another process has the file open";
  EXPECT_EQ(*className, "EDatabaseInUse") << message;
  EXPECT_TRUE(isDatabaseError) << *className << " is not a database error";
  EXPECT_EQ(message, InUseMessage(path));
  EXPECT_LT(elapsed, kAtOnce);
  if (param.Opener == TOpener::OpenSqliteDBEngine) {
    EXPECT_EQ(DBEngine, nullptr) << "a failed open published its engine";
  }

  // The failed open took nothing from the holder: it writes on and closes cleanly.
  ASSERT_TRUE(RunCommand(holder, fWrites, "load"));
  ASSERT_TRUE(RunCommand(holder, fWrites, "write 3"));
  ASSERT_TRUE(QuitWriter(holder, fWrites));
  ExpectEveryAcknowledgedWrite();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondOpenHere,
    ::testing::Values(
        TOpenHereCase{"OpenedOnly_OpenSqliteDBEngine", THolderState::Opened,
                      TOpener::OpenSqliteDBEngine},
        TOpenHereCase{"AfterRead_OpenSqliteDBEngine", THolderState::Read,
                      TOpener::OpenSqliteDBEngine},
        TOpenHereCase{"AfterWrite_OpenSqliteDBEngine", THolderState::Written,
                      TOpener::OpenSqliteDBEngine},
        TOpenHereCase{"OpenedOnly_Connect", THolderState::Opened, TOpener::EngineConnect},
        TOpenHereCase{"AfterRead_Connect", THolderState::Read, TOpener::EngineConnect},
        TOpenHereCase{"AfterWrite_Connect", THolderState::Written, TOpener::EngineConnect}),
    [](const ::testing::TestParamInfo<TOpenHereCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

// ---------------------------------------------------------------------------
// This process has the file; the writer opens it second.

struct THolderHereCase {
  const char* Name;
  THolderState Holder;
};

void PrintTo(const THolderHereCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SecondOpenInWriter : public TwoProcesses,
                           public ::testing::WithParamInterface<THolderHereCase> {};

TEST_P(SecondOpenInWriter, ExitsAtOnceWithDatabaseInUseAndTheHolderGoesOn) {
  const std::string& path = fDatabase.Location();
  const std::unique_ptr<IomDBEngine> holder = fEngine.Open(path);
  if (GetParam().Holder != THolderState::Opened) LoadSettings(*holder);
  if (GetParam().Holder == THolderState::Written) {
    TomdbGlobalSetting setting;
    setting.SettingName().SetValue(u"held");
    holder->Update(setting);
  }

  const Clock::time_point start = Clock::now();
  TWriterProcess second(fEngine, path, 3);
  second.CloseInput();  // a writer that does open ends at once instead of waiting for commands
  const std::optional<TWriterLine> line = second.Next();
  const int exitCode = second.Wait();
  const auto elapsed = Clock::now() - start;

  ASSERT_TRUE(line) << "the second writer said nothing";
  EXPECT_EQ(line->Kind, TLineKind::Error)
      << "the second writer opened the file while this process has it open; it said "
      << FormatLine(*line);
  EXPECT_EQ(line->Error, "EDatabaseInUse: " + InUseMessage(path));
  EXPECT_EQ(exitCode, 9);
  EXPECT_LT(elapsed, kAtOnce);

  // The holder still reads and writes.
  const std::size_t before = LoadSettings(*holder).size();
  TomdbGlobalSetting setting;
  setting.SettingName().SetValue(u"after the second open");
  EXPECT_NO_THROW(holder->Update(setting));
  EXPECT_EQ(LoadSettings(*holder).size(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondOpenInWriter,
                         ::testing::Values(THolderHereCase{"OpenedOnly", THolderState::Opened},
                                           THolderHereCase{"AfterRead", THolderState::Read},
                                           THolderHereCase{"AfterWrite", THolderState::Written}),
                         [](const ::testing::TestParamInfo<THolderHereCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

}  // namespace
}  // namespace om::reliability
