// Korvath on a real pseudo-terminal: the password prompt must not echo what is
// typed, must ask twice when a password is set, and must refuse two entries that
// differ.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "KorvathTestSupport.h"

namespace {

using namespace korvath_test;

struct TScreen {
  int ExitCode = -1;
  std::string Text;  // everything the terminal showed
};

// One step of a dialog: wait until the screen shows Prompt, then type Typed.
struct TStep {
  std::string Prompt;
  std::string Typed;
};

// Reads what the terminal shows until aUntil appears (or, with an empty aUntil,
// until the program closes it); false after ten seconds without it.
bool ReadScreen(int aMaster, std::string& aScreen, const std::string& aUntil) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (aUntil.empty() || aScreen.find(aUntil) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{aMaster, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t got = read(aMaster, buffer, sizeof buffer);
    if (got <= 0) return aUntil.empty();  // EIO once the program has closed the terminal
    aScreen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

TScreen RunOnTerminal(const fs::path& aDir, const std::vector<std::string>& aArgs,
                      const std::vector<TStep>& aDialog) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KORVATH_EXE));
  for (const std::string& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(aDir.c_str()) == 0) execv(KORVATH_EXE, argv.data());
    _exit(127);
  }
  TScreen screen;
  if (pid < 0) return screen;
  for (const TStep& step : aDialog) {
    if (!ReadScreen(master, screen.Text, step.Prompt)) break;
    const ssize_t written = write(master, step.Typed.data(), step.Typed.size());
    EXPECT_EQ(written, static_cast<ssize_t>(step.Typed.size()));
  }
  ReadScreen(master, screen.Text, "");
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  screen.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return screen;
}

class KorvathTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", "t.db", "init"}, fDir.Path()).ExitCode, 0);
  }
  TTempDir fDir;
};

TEST_F(KorvathTerminal, PasswordIsAskedTwiceWithoutEcho) {
  const TScreen screen = RunOnTerminal(fDir.Path(), {"-database", "t.db", "users", "add", "carol"},
                                       {{"Password for carol: ", "Typed-Secret-1\n"},
                                        {"Repeat the password: ", "Typed-Secret-1\n"}});
  EXPECT_EQ(screen.ExitCode, 0) << screen.Text;
  EXPECT_NE(screen.Text.find("Added user carol"), std::string::npos) << screen.Text;
  EXPECT_EQ(screen.Text.find("Typed-Secret"), std::string::npos) << screen.Text;

  const TRun verify = RunProcess(KORVATH_EXE, {"-database", "t.db", "users", "verify", "carol",
                                               "--password-stdin"},
                                 fDir.Path(), "Typed-Secret-1\n");
  EXPECT_EQ(verify.ExitCode, 0) << verify.Out << verify.Err;
}

TEST_F(KorvathTerminal, VerifyAsksOnceWithoutEcho) {
  ASSERT_EQ(RunProcess(KORVATH_EXE,
                       {"-database", "t.db", "users", "add", "dave", "--password-stdin"},
                       fDir.Path(), "Dave-Secret\n")
                .ExitCode,
            0);
  const TScreen screen = RunOnTerminal(fDir.Path(), {"-database", "t.db", "users", "verify", "dave"},
                                       {{"Password for dave: ", "Dave-Secret\n"}});
  EXPECT_EQ(screen.ExitCode, 0) << screen.Text;
  EXPECT_NE(screen.Text.find("The password matches"), std::string::npos) << screen.Text;
  EXPECT_EQ(screen.Text.find("Dave-Secret"), std::string::npos) << screen.Text;
}

TEST_F(KorvathTerminal, DifferentEntriesAreRefused) {
  const std::string before = DumpDatabase(fDir.Path() / "t.db");
  const TScreen screen = RunOnTerminal(fDir.Path(), {"-database", "t.db", "users", "add", "erin"},
                                       {{"Password for erin: ", "first-entry\n"},
                                        {"Repeat the password: ", "second-entry\n"}});
  EXPECT_EQ(screen.ExitCode, 6) << screen.Text;
  EXPECT_NE(screen.Text.find("The two passwords differ"), std::string::npos) << screen.Text;
  EXPECT_EQ(screen.Text.find("-entry"), std::string::npos) << screen.Text;
  EXPECT_EQ(DumpDatabase(fDir.Path() / "t.db"), before);
}

// A progress bar is for people: in a pipe an import writes no bar at all.
TEST_F(KorvathTerminal, NoProgressBarInAPipe) {
  std::string csv = "FIRSTNAME\r\n";
  for (int i = 0; i < 2000; ++i) csv += "Name" + std::to_string(i) + "\r\n";
  WriteText(fDir.Path() / "many.csv", csv);
  const TRun run = RunProcess(KORVATH_EXE, {"-database", "t.db", "contacts", "import", "many.csv"},
                              fDir.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, "Imported 2000 contacts\n");

  const TScreen screen = RunOnTerminal(
      fDir.Path(), {"-database", "t.db", "contacts", "import", "many.csv"}, {});
  EXPECT_EQ(screen.ExitCode, 0) << screen.Text;
  EXPECT_NE(screen.Text.find("Importing contacts ["), std::string::npos) << screen.Text;
  EXPECT_NE(screen.Text.find("100%"), std::string::npos) << screen.Text;
}

// An interrupted or terminated password prompt gives the terminal its echo back.
struct TInterruptCase {
  const char* Name;
  const char* Typed;  // typed at the prompt; null: the signal is sent with kill
  int Signal;
};
void PrintTo(const TInterruptCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathInterruptTest : public KorvathTerminal,
                             public ::testing::WithParamInterface<TInterruptCase> {};

TEST_P(KorvathInterruptTest, PromptRestoresEcho) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds asynchronous signals back and hands them to the
  // program's handler at points of its own choosing, so whether the re-raised
  // signal or the interrupted read wins is its timing, not the program's.
  GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
  const TInterruptCase& c = GetParam();
  // The test keeps its own descriptor of the terminal, so its settings can be
  // read after the program has gone.
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::vector<std::string> args{"-database", "t.db", "users", "add", "ivy"};
  std::vector<char*> argv{const_cast<char*>(KORVATH_EXE)};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    if (chdir(fDir.Path().c_str()) == 0) execv(KORVATH_EXE, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string screen;
  EXPECT_TRUE(ReadScreen(master, screen, "Password for ivy: ")) << screen;
  if (c.Typed != nullptr) {
    EXPECT_EQ(write(master, c.Typed, 1), 1);
  } else {
    kill(pid, c.Signal);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
  termios settings{};
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u) << "echo left off";
  close(slave);
  close(master);
}

const TInterruptCase kInterruptCases[] = {
    {"CtrlC", "\x03", SIGINT},
    {"CtrlBackslash", "\x1c", SIGQUIT},
    {"Terminate", nullptr, SIGTERM},
    {"HangUp", nullptr, SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathInterruptTest, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
