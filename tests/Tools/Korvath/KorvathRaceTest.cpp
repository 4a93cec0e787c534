// Korvath under races: several administrators' processes at once on one
// PostgreSQL database (the test run's throwaway server), each command run as a
// process of its own. Checks that no update is lost, no login or setting name is
// held twice, every successful "settings set" raises the version by exactly one,
// and a copy taken while others write holds a state the source really had.
//
// A SQLite file is held by the first process that opens it until that process
// ends, so processes never race on one; there the rules are checked one process
// after the other (and between threads of one process in the engine's tests).
//
// The amounts are fixed (kWorkers processes at a time, kRounds operations each)
// and the random choices come from a fixed seed, so a run is repeatable in what
// it asks, if not in how the server interleaves it. KORVATH_RACE_EXE, when set,
// names another Korvath program to run the suite against.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KorvathTestSupport.h"
#include "Shared/sql/pg/omPgTestServer.h"
#include "omLocale.h"
#include "omPgDatabaseEngine.h"
#include "u_omDBContact.h"
#include "u_omDBSchema.h"
#include "u_omModels.h"
#include "u_omdbGlobalSetting.h"

namespace {

namespace fs = std::filesystem;
using korvath_test::ReadText;
using korvath_test::RunProcess;
using korvath_test::TRun;
using korvath_test::WriteText;

constexpr int kWorkers = 8;      // Korvath processes running at once
constexpr int kRounds = 6;       // operations of each worker, one after the other
constexpr unsigned kSeed = 19;   // the random choices of every run
constexpr int kChangedExit = 8;  // the row changed since it was read

std::string KorvathExe() {
  const char* other = std::getenv("KORVATH_RACE_EXE");
  return other != nullptr && *other != '\0' ? other : KORVATH_EXE;
}

// One Korvath process started in the background: standard input from a pipe the
// test writes (or closes) when it likes, output to files of its own.
class TKorvath {
 public:
  TKorvath(const fs::path& aDir, const std::vector<std::string>& aArgs) : fDir(aDir) {
    fs::create_directories(fDir);
    int in[2];
    if (pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, (fDir / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (fDir / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string exe = KorvathExe();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&fPid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    fStdin = in[1];
  }
  ~TKorvath() {
    CloseInput();
    if (fPid > 0) Wait();
  }
  TKorvath(const TKorvath&) = delete;
  TKorvath& operator=(const TKorvath&) = delete;

  void Write(const std::string& aText) {
    if (fStdin >= 0) (void)!write(fStdin, aText.data(), aText.size());
  }
  void CloseInput() {
    if (fStdin >= 0) close(fStdin);
    fStdin = -1;
  }
  // True once the process waits for a line of its standard input (it has read
  // what it needs from the database by then).
  bool WaitsForInput() const {
    const std::string call = ReadText("/proc/" + std::to_string(fPid) + "/syscall");
    return call.rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0;
  }
  TRun Wait() {
    CloseInput();
    TRun run;
    if (fPid <= 0) return run;
    int status = 0;
    waitpid(fPid, &status, 0);
    fPid = -1;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadText(fDir / "out");
    run.Err = ReadText(fDir / "err");
    return run;
  }

 private:
  fs::path fDir;
  pid_t fPid = -1;
  int fStdin = -1;
};

// A command run to its end with aStdin as its input.
TRun Korvath(const fs::path& aDir, const std::vector<std::string>& aArgs,
             const std::string& aStdin = "") {
  TKorvath process(aDir, aArgs);
  process.Write(aStdin);
  return process.Wait();
}

nlohmann::json Json(const TRun& aRun) { return nlohmann::json::parse(aRun.Out, nullptr, false); }

// Waits (at most 30 seconds) until aProcess waits for its input.
bool WaitForInput(const TKorvath& aProcess) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!aProcess.WaitsForInput()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class KorvathRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto uri = om::testpg::SchemaUri(fSchema);
    if (!uri) GTEST_SKIP() << om::testpg::kNoServerUri;
    fUri = *uri;
    std::string pattern = (fs::temp_directory_path() / "korvath-race-XXXXXX").string();
    fDir = mkdtemp(pattern.data());
    const TRun init = Run({"init"});
    ASSERT_EQ(init.ExitCode, 0) << init.Out << init.Err;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!fDir.empty()) fs::remove_all(fDir, ignored);
  }

  std::vector<std::string> Args(std::vector<std::string> aCommand) const {
    aCommand.insert(aCommand.begin(), {"-database", fUri});
    return aCommand;
  }
  // A folder of its own for each process.
  fs::path Slot() { return fDir / ("p" + std::to_string(fSlots++)); }
  TRun Run(std::vector<std::string> aCommand, const std::string& aStdin = "") {
    return Korvath(Slot(), Args(std::move(aCommand)), aStdin);
  }
  // Runs aCommand(i) for i = 0 .. kWorkers-1 all at once. With aBarrier, each
  // gets its input only once all of them wait for it: they have all read the
  // database by then, and all write at once.
  std::vector<TRun> RunAtOnce(const std::function<std::vector<std::string>(int)>& aCommand,
                              const std::function<std::string(int)>& aStdin,
                              bool aBarrier = false) {
    std::vector<std::unique_ptr<TKorvath>> processes;
    for (int i = 0; i < kWorkers; ++i)
      processes.push_back(std::make_unique<TKorvath>(Slot(), Args(aCommand(i))));
    if (aBarrier) {
      for (auto& process : processes) EXPECT_TRUE(WaitForInput(*process));
    }
    for (int i = 0; i < kWorkers; ++i) processes[static_cast<std::size_t>(i)]->Write(aStdin(i));
    std::vector<TRun> runs;
    for (auto& process : processes) runs.push_back(process->Wait());
    return runs;
  }

  om::testpg::TPgTestSchema fSchema;
  std::string fUri;
  fs::path fDir;
  std::atomic<int> fSlots{0};
};

// The version a successful "settings set" reports as "(version N)".
std::optional<int> ReportedVersion(const std::string& aOut) {
  const std::string_view mark = "(version ";
  const std::size_t at = aOut.find(mark);
  if (at == std::string::npos) return std::nullopt;
  const char* first = aOut.data() + at + mark.size();
  const char* last = aOut.data() + aOut.size();
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first || end == last || *end != ')') return std::nullopt;
  return value;
}

// A regression: "users passwd" wrote back the whole row it had read before its
// prompt, so a revoke and a disable made while it waited came undone.
TEST_F(KorvathRaceTest, PasswdDoesNotUndoChangesMadeWhileItWaited) {
  ASSERT_EQ(Run({"users", "add", "alice", "--super-user", "--password-stdin"}, "old\n").ExitCode,
            0);
  ASSERT_EQ(Run({"users", "grant", "alice", "SEC_VIEW_ALL"}).ExitCode, 0);

  TKorvath passwd(Slot(), Args({"users", "passwd", "alice", "--password-stdin"}));
  ASSERT_TRUE(WaitForInput(passwd));  // at its prompt, with the row read
  const TRun revoke = Run({"users", "revoke", "alice", "SEC_VIEW_ALL", "--super-user"});
  ASSERT_EQ(revoke.ExitCode, 0) << revoke.Out << revoke.Err;
  ASSERT_EQ(Run({"users", "disable", "alice"}).ExitCode, 0);
  passwd.Write("new\n");
  const TRun changed = passwd.Wait();
  EXPECT_EQ(changed.ExitCode, 0) << changed.Out << changed.Err;

  const nlohmann::json alice = Json(Run({"users", "show", "alice", "--json"}));
  EXPECT_FALSE(alice["active"]) << alice.dump();
  EXPECT_FALSE(alice["superUser"]) << alice.dump();
  EXPECT_EQ(alice["permissions"], nlohmann::json::array()) << alice.dump();
  EXPECT_EQ(Run({"users", "verify", "alice", "--password-stdin"}, "new\n").ExitCode, 0);
}

// Workers change one user at once, each its own part of the row (a permission
// of its own, or the active flag, or the password), each again and again: every
// command either succeeds on the latest row or changes nothing and exits 8, and
// the user ends as each part's last successful command left it.
TEST_F(KorvathRaceTest, ConcurrentUserChangesLoseNothing) {
  ASSERT_EQ(Run({"users", "add", "bob", "--password-stdin"}, "pw\n").ExitCode, 0);
  const std::vector<std::string> permissions = {"SEC_ADD_CONTACT", "SEC_VIEW_ALL",
                                                "SEC_DEL_CONTACT", "SEC_EDIT_CONTACT",
                                                "SEC_ADD_LINK",    "SEC_EDIT_LINK"};
  std::mt19937 random(kSeed);
  // Per worker and round: whether the round turns its part on (grant, enable) or
  // off; worker 6 sets the active flag, worker 7 the password.
  std::vector<std::vector<bool>> on(kWorkers, std::vector<bool>(kRounds));
  for (auto& rounds : on)
    for (std::size_t r = 0; r < rounds.size(); ++r) rounds[r] = (random() & 1) != 0;

  std::vector<std::optional<bool>> lastOn(kWorkers);  // per worker: its last success
  std::vector<int> succeeded(kWorkers), refused(kWorkers), other(kWorkers);
  std::vector<std::string> failures(kWorkers);
  std::string password;  // the last password set
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        const bool turnOn = on[static_cast<std::size_t>(w)][static_cast<std::size_t>(r)];
        std::vector<std::string> command;
        std::string input;
        if (w < 6) {
          command = {turnOn ? "grant" : "revoke", "bob", permissions[static_cast<std::size_t>(w)]};
        } else if (w == 6) {
          command = {turnOn ? "enable" : "disable", "bob"};
        } else {
          command = {"passwd", "bob", "--password-stdin"};
          input = (turnOn ? "on-" : "off-") + std::to_string(r) + "\n";
        }
        command.insert(command.begin(), "users");
        const TRun run = Run(command, input);
        if (run.ExitCode == 0) {
          ++succeeded[static_cast<std::size_t>(w)];
          lastOn[static_cast<std::size_t>(w)] = turnOn;
          if (w == 7) password = input;
        } else if (run.ExitCode == kChangedExit &&
                   run.Err.find("changed by another administrator, try again") !=
                       std::string::npos) {
          ++refused[static_cast<std::size_t>(w)];
        } else {
          ++other[static_cast<std::size_t>(w)];
          failures[static_cast<std::size_t>(w)] += run.Out + run.Err;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  int successes = 0, conflicts = 0;
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    EXPECT_EQ(other[static_cast<std::size_t>(w)], 0) << failures[static_cast<std::size_t>(w)];
    successes += succeeded[static_cast<std::size_t>(w)];
    conflicts += refused[static_cast<std::size_t>(w)];
  }
  const nlohmann::json bob = Json(Run({"users", "show", "bob", "--json"}));
  const std::set<std::string> granted(bob["permissions"].begin(), bob["permissions"].end());
  for (int w = 0; w < 6; ++w) {
    const auto& last = lastOn[static_cast<std::size_t>(w)];
    if (!last) continue;  // never got through: as added, without it
    EXPECT_EQ(granted.count(permissions[static_cast<std::size_t>(w)]) == 1, *last)
        << "lost update of " << permissions[static_cast<std::size_t>(w)] << ": " << bob.dump();
  }
  if (lastOn[6]) {
    EXPECT_EQ(bob["active"], *lastOn[6]) << bob.dump();
  }
  if (lastOn[7]) {
    EXPECT_EQ(Run({"users", "verify", "bob", "--password-stdin"}, password).ExitCode, 0);
  }
  std::printf(
      "[ figures  ] %d processes at once x %d operations: %d succeeded, %d changed "
      "nothing (exit 8), nothing lost\n",
      kWorkers, kRounds, successes, conflicts);
}

// A regression: parallel "users add" of one login left several users of that
// name. Now exactly one is added; the others, in any letter case, exit 6.
TEST_F(KorvathRaceTest, RacingAddsOfOneLoginAddOneUser) {
  const std::vector<std::string> spellings = {"racer", "RACER", "Racer", "rAcer"};
  const std::vector<TRun> runs = RunAtOnce(
      [&](int i) {
        return std::vector<std::string>{"users", "add",
                                        spellings[static_cast<std::size_t>(i) % spellings.size()],
                                        "--password-stdin"};
      },
      [](int i) { return "pw-" + std::to_string(i) + "\n"; }, true);
  int added = -1, refused = 0;
  for (int i = 0; i < kWorkers; ++i) {
    const TRun& run = runs[static_cast<std::size_t>(i)];
    if (run.ExitCode == 0) {
      EXPECT_EQ(added, -1) << "a second racer was added";
      added = i;
    } else {
      EXPECT_EQ(run.ExitCode, 6) << run.Out << run.Err;
      ++refused;
    }
  }
  ASSERT_NE(added, -1);
  const nlohmann::json users = Json(Run({"users", "list", "--json"}));
  EXPECT_EQ(users.size(), 1u) << users.dump();
  EXPECT_EQ(
      Run({"users", "verify", "racer", "--password-stdin"}, "pw-" + std::to_string(added) + "\n")
          .ExitCode,
      0);
  EXPECT_EQ(refused, kWorkers - 1);
}

// A regression: parallel "settings set" of a new name added it two or three
// times, and "settings unset" then brought an older value back. Raced kRounds
// times, each time on a new name.
TEST_F(KorvathRaceTest, RacingSetsOfANewSettingAddItOnce) {
  for (int r = 0; r < kRounds; ++r) {
    const std::string name = "Fresh" + std::to_string(r);
    SCOPED_TRACE(name);
    const std::vector<TRun> runs = RunAtOnce(
        [&](int i) {
          return std::vector<std::string>{"settings", "set", name, "v" + std::to_string(i)};
        },
        [](int) { return std::string(); });
    for (const TRun& run : runs) EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  }
  const nlohmann::json settings = Json(Run({"settings", "list", "--json"}));
  ASSERT_EQ(settings.size(), static_cast<std::size_t>(kRounds)) << settings.dump();
  // One added each (version 1), every other raised its version by one.
  for (const nlohmann::json& setting : settings) EXPECT_EQ(setting["version"], kWorkers);
  EXPECT_EQ(Run({"settings", "unset", "Fresh0"}).ExitCode, 0);
  EXPECT_EQ(Run({"settings", "get", "Fresh0"}).ExitCode, 3);
}

// A regression: parallel "settings set" of one setting all succeeded, but the
// version rose by less than their number and versions were reported twice.
TEST_F(KorvathRaceTest, EverySetRaisesTheVersionByExactlyOne) {
  ASSERT_EQ(Run({"settings", "set", "Shared", "start"}).ExitCode, 0);
  std::vector<std::vector<TRun>> runs(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        runs[static_cast<std::size_t>(w)].push_back(
            Run({"settings", "set", "Shared", "w" + std::to_string(w) + "r" + std::to_string(r)}));
    });
  for (std::thread& worker : workers) worker.join();

  std::multiset<int> reported;
  int successes = 0, conflicts = 0;
  for (const auto& worker : runs)
    for (const TRun& run : worker) {
      const std::optional<int> version = ReportedVersion(run.Out);
      if (run.ExitCode == 0 && version) {
        ++successes;
        reported.insert(*version);
      } else if (run.ExitCode == kChangedExit) {
        ++conflicts;
      } else {
        ADD_FAILURE() << run.ExitCode << ": " << run.Out << run.Err;
      }
    }
  const nlohmann::json shared = Json(Run({"settings", "get", "Shared", "--json"}));
  EXPECT_EQ(shared["version"], 1 + successes) << "versions were lost";
  std::set<int> distinct(reported.begin(), reported.end());
  EXPECT_EQ(distinct.size(), reported.size()) << "a version was reported twice";
  if (!distinct.empty()) {
    EXPECT_EQ(*distinct.begin(), 2);
    EXPECT_EQ(*distinct.rbegin(), 1 + successes);
  }
  std::printf(
      "[ figures  ] %d processes at once x %d settings set: version rose by %d, "
      "%d gave up (exit 8)\n",
      kWorkers, kRounds, successes, conflicts);
}

// A regression: copy-to read the source table after table, so a copy taken
// while others wrote held a setting without the contact written before it.
TEST_F(KorvathRaceTest, CopyToHoldsOneStateOfTheSource) {
  om::TomPgDBEngine writer(fSchema.ConnInfo());
  writer.Connect();
  TomDBContact::ResetTemplate();
  TomDBContact::LoadCustomFields(&writer);
  om::DBEngine = &writer;  // cleared by its destruction
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writes([&] {
    // Each round adds a contact, then a setting of the same number: any state
    // the source passes through holds as many contacts as settings, or one more.
    for (int i = 0; !stop && i < 2000; ++i) {
      TomDBContact contact;
      contact.FirstName().SetValue(u"mark-" + om::IntToStr(i));
      writer.Update(contact);
      TomdbGlobalSetting setting;
      setting.SettingName().SetValue(u"mark-" + om::IntToStr(i));
      writer.Update(setting);
      ++written;
    }
  });
  constexpr int kCopies = 4;
  std::vector<std::pair<int, int>> held;  // contacts, settings of each copy
  for (int c = 0; c < kCopies; ++c) {
    while (written < 20 * (c + 1) && written < 2000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string file = (fDir / ("copy" + std::to_string(c) + ".db")).string();
    const TRun copy = Run({"copy-to", file});
    EXPECT_EQ(copy.ExitCode, 0) << copy.Out << copy.Err;
    if (copy.ExitCode != 0) continue;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto count = [db](const char* aSql) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, aSql, -1, &statement, nullptr);
      const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
      sqlite3_finalize(statement);
      return n;
    };
    held.emplace_back(count("select count(*) from CONTACTS"),
                      count("select count(*) from GLOBALSETTINGS"));
    sqlite3_close(db);
  }
  stop = true;
  writes.join();
  TomDBContact::ResetTemplate();
  for (const auto& [contacts, settings] : held) {
    EXPECT_TRUE(contacts == settings || contacts == settings + 1)
        << contacts << " contacts, " << settings << " settings: a state the source never had";
  }
  std::printf("[ figures  ] %zu copies taken during %d writes, each one state of the source\n",
              held.size(), written.load());
}

// On a SQLite file, one process after the other: a taken login in another
// letter case exits 6 and adds nothing.
TEST(KorvathUniqueSqliteTest, ATakenLoginInAnotherLetterCaseIsRefused) {
  korvath_test::TTempDir dir;
  const std::string db = (dir.Path() / "h.db").string();
  ASSERT_EQ(RunProcess(KorvathExe(), {"-database", db, "init"}, dir.Path()).ExitCode, 0);
  ASSERT_EQ(RunProcess(KorvathExe(), {"-database", db, "users", "add", "racer", "--password-stdin"},
                       dir.Path(), "a\n")
                .ExitCode,
            0);
  const TRun again =
      RunProcess(KorvathExe(), {"-database", db, "users", "add", "RACER", "--password-stdin"},
                 dir.Path(), "b\n");
  EXPECT_EQ(again.ExitCode, 6) << again.Out << again.Err;
  const TRun list =
      RunProcess(KorvathExe(), {"-database", db, "users", "list", "--json"}, dir.Path());
  EXPECT_EQ(nlohmann::json::parse(list.Out).size(), 1u);
}

// A database made before logins and setting names were held unique: check
// names the rows that share one, init creates the indexes it can and names the
// rows that block the others, and once they are mended init creates the rest.
TEST(KorvathUniqueSqliteTest, DuplicatesAreReportedAndBlockOnlyTheirIndex) {
  korvath_test::TTempDir dir;
  const std::string db = (dir.Path() / "h.db").string();
  const auto korvath = [&](std::vector<std::string> aArgs, const std::string& aStdin = "") {
    aArgs.insert(aArgs.begin(), {"-database", db});
    return RunProcess(KorvathExe(), aArgs, dir.Path(), aStdin);
  };
  const auto sql = [&](const char* aSql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, aSql, nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(handle);
  };
  ASSERT_EQ(korvath({"init"}).ExitCode, 0);
  ASSERT_EQ(korvath({"users", "add", "racer", "--password-stdin"}, "a\n").ExitCode, 0);
  ASSERT_EQ(korvath({"settings", "set", "Once", "x"}).ExitCode, 0);
  // As an older database holds them: no such indexes, a login twice.
  sql("DROP INDEX IF EXISTS USERS_LOGIN_UNIQUE; DROP INDEX IF EXISTS "
      "GLOBALSETTINGS_SETTING_NAME_UNIQUE;"
      "INSERT INTO USERS (USER_ID, OPERID) VALUES ('{0F0E0D0C-0B0A-4908-8706-050403020100}', "
      "'RACER')");

  const TRun check = korvath({"check"});
  EXPECT_EQ(check.ExitCode, 5) << check.Out << check.Err;
  EXPECT_NE(check.Out.find("USERS rows 1, 2 share the login (letter case ignored) \"racer\""),
            std::string::npos)
      << check.Out;

  const TRun init = korvath({"init"});
  EXPECT_EQ(init.ExitCode, 5) << init.Out << init.Err;
  EXPECT_NE(init.Out.find("The unique index USERS_LOGIN_UNIQUE was not created: USERS rows 1, 2"),
            std::string::npos)
      << init.Out;
  const std::string afterInit = korvath_test::DumpDatabase(db);
  EXPECT_EQ(afterInit.find("USERS_LOGIN_UNIQUE"), std::string::npos);
  EXPECT_NE(afterInit.find("GLOBALSETTINGS_SETTING_NAME_UNIQUE"), std::string::npos);

  ASSERT_EQ(korvath({"users", "remove", "RACER"}).ExitCode, 0);
  const TRun mended = korvath({"init"});
  EXPECT_EQ(mended.ExitCode, 0) << mended.Out << mended.Err;
  EXPECT_NE(korvath_test::DumpDatabase(db).find("USERS_LOGIN_UNIQUE"), std::string::npos);
  EXPECT_EQ(korvath({"check"}).ExitCode, 0);
}

}  // namespace
