// The writer child process, the record of acknowledged writes and the scratch
// folders of the reliability tests.
#include "omReliabilityTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "u_omdbGlobalSetting.h"

// POSIX leaves it to the program to declare this variable; it is passed to posix_spawn so that the
// writer gets the test's environment.
extern char** environ;

namespace om::reliability {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void RaiseErrno(const std::string& aWhat) {
  throw Exception(aWhat + ": " + std::strerror(errno));
}

// Setting the descriptor to -1 makes a second call harmless, so CloseInput and the destructor can
// both close the same one.
void CloseFd(int& aFd) {
  if (aFd >= 0) ::close(aFd);
  aFd = -1;
}

const char* OpText(TWriteOp aOp) {
  switch (aOp) {
    case TWriteOp::Insert:
      return "insert";
    case TWriteOp::Update:
      return "update";
    case TWriteOp::Delete:
      return "delete";
  }
  return "?";
}

}  // namespace

// ---------------------------------------------------------------------------
// The writer process

TWriterProcess::TWriterProcess(const TReliabilityEngine& aEngine, const std::string& aLocation,
                               std::uint64_t aSeed, std::size_t aMaxValueChars) {
  // A command sent to a writer that has just died must fail, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  // O_CLOEXEC keeps the parent's pipe ends out of spawned programs. A writer that inherited the
  // write end of its own input would never see end of input after CloseInput. The adddup2 copies
  // below do not carry the flag, so standard input and output stay open in the child.
  if (::pipe2(input, O_CLOEXEC) != 0) RaiseErrno("pipe");
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    RaiseErrno("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const std::string exe = OM_RELIABILITY_WRITER;
  std::vector<std::string> args{exe, std::string(aEngine.Name), aLocation, std::to_string(aSeed),
                                std::to_string(aMaxValueChars)};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until posix_spawn has
  // returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&fPid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  // The child's pipe ends are closed in the parent next. If the parent kept output[1] open,
  // reading would never reach the end of the output after the writer's death.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  fInput = input[1];
  fOutput = output[0];
  // posix_spawn returns its error code rather than setting errno, hence strerror(rc). The
  // destructor does not run when a constructor throws, so both descriptors are closed here.
  if (rc != 0) {
    fPid = -1;
    CloseFd(fInput);
    CloseFd(fOutput);
    throw Exception("Cannot start " + exe + ": " + std::strerror(rc));
  }
}

TWriterProcess::~TWriterProcess() {
  if (Running()) Kill();
  CloseFd(fInput);
  CloseFd(fOutput);
}

// Loops because write may take only part of the line. A failed write is not reported; the caller
// notices a dead writer by the end of its output.
void TWriterProcess::Send(std::string_view aCommand) {
  if (fInput < 0) return;
  std::string line(aCommand);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fInput, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the writer has ended
    done += static_cast<std::size_t>(n);
  }
}

void TWriterProcess::CloseInput() { CloseFd(fInput); }

// Hands out one line at a time from fBuffer and reads more only when no complete line is left.
// Lines already buffered are therefore still delivered after the writer has ended. An empty answer
// means end of output or a timeout, and fTimedOut tells which.
std::optional<std::string> TWriterProcess::ReadLine(std::chrono::milliseconds aTimeout) {
  fTimedOut = false;
  const Clock::time_point deadline = Clock::now() + aTimeout;
  for (;;) {
    const std::size_t end = fBuffer.find('\n');
    if (end != std::string::npos) {
      std::string line = fBuffer.substr(0, end);
      fBuffer.erase(0, end + 1);
      return line;
    }
    if (fEnded) return std::nullopt;  // a cut-off last line does not count
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      fTimedOut = true;
      return std::nullopt;
    }
    pollfd poller{fOutput, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) RaiseErrno("poll");
    // A poll timeout and an interrupting signal both go back to the top, where the time left is
    // worked out again from the fixed deadline, so interruptions do not lengthen the wait.
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fOutput, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno("read");
    // The loop runs once more after the end is seen, so that a complete line still in the buffer
    // is found before fEnded is tested.
    if (n == 0) fEnded = true;
    fBuffer.append(chunk, static_cast<std::size_t>(n > 0 ? n : 0));
  }
}

// An unreadable line is kept in fGarbage and answered as nothing, just like a timeout or the end
// of output.
std::optional<TWriterLine> TWriterProcess::Next(std::chrono::milliseconds aTimeout) {
  std::optional<std::string> text = ReadLine(aTimeout);
  if (!text) return std::nullopt;
  std::optional<TWriterLine> line = ParseLine(*text);
  if (!line) fGarbage.push_back(*text);
  return line;
}

// Returns only after waitpid has collected the child, so the process is gone by then. fOutput
// stays open, and lines printed before the kill can still be read.
void TWriterProcess::Kill() {
  if (!Running()) return;
  ::kill(fPid, SIGKILL);
  int status = 0;
  while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
  }
  fPid = -1;
}

// Gives the exit code, or -1 when there is no child, a signal ended it or the time ran out. In the
// last case the writer is killed, so no process is left behind.
int TWriterProcess::Wait(std::chrono::milliseconds aTimeout) {
  if (!Running()) return -1;
  const Clock::time_point deadline = Clock::now() + aTimeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(fPid, &status, WNOHANG);
    if (done == fPid) {
      fPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= deadline) {
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---------------------------------------------------------------------------
// Acknowledged writes

void TAcknowledgedWrites::Take(const TWriterLine& aLine) {
  // A write runs from its Try to its Ack or Fail, and fUnderWay holds it in between. If the writer
  // dies in that span, fUnderWay stays set and Reconcile accepts either outcome.
  switch (aLine.Kind) {
    case TLineKind::Try:
      if (fUnderWay) fProtocolErrors.push_back("a write started before the last one answered");
      fUnderWay = aLine;
      return;
    case TLineKind::Ack: {
      if (!fUnderWay || fUnderWay->Op != aLine.Op || fUnderWay->State.Guid != aLine.State.Guid) {
        fProtocolErrors.push_back("an acknowledgement of a write that was not under way: " +
                                  Describe(aLine.State));
      }
      fUnderWay.reset();
      ++fAcknowledged;
      // The state from the Ack is stored, not the one from the Try, because only the former has
      // the key of a new record.
      if (aLine.Op == TWriteOp::Delete)
        fStored.erase(aLine.State.Guid);
      else
        fStored[aLine.State.Guid] = aLine.State;
      return;
    }
    case TLineKind::Fail:
      // The write raised: it must have left nothing behind.
      fUnderWay.reset();
      ++fFailed;
      fFailureTexts.push_back(std::string(OpText(aLine.Op)) + ": " + aLine.Error);
      return;
    case TLineKind::Error:
      fProtocolErrors.push_back("the writer reported " + aLine.Error);
      return;
    case TLineKind::Ready:
    case TLineKind::Done:
    case TLineKind::Closed:
      return;
  }
}

void TAcknowledgedWrites::TakeAll(TWriterProcess& aWriter) {
  while (std::optional<TWriterLine> line = aWriter.Next()) Take(*line);
  for (const std::string& garbage : aWriter.Garbage())
    fProtocolErrors.push_back("an unreadable line from the writer: " + garbage);
}

// Compares the rows read back with the acknowledged records and answers the differences, none when
// all agree. It also settles the write under way: if its effect is found, fStored takes it over,
// so the next round starts from what the database holds. Collected protocol errors are handed out
// once.
std::vector<std::string> TAcknowledgedWrites::Reconcile(const std::vector<TSettingState>& aRows) {
  std::vector<std::string> differences = std::move(fProtocolErrors);
  fProtocolErrors.clear();

  std::map<std::string, TSettingState> rows;
  for (const TSettingState& row : aRows)
    if (!rows.emplace(row.Guid, row).second)
      differences.push_back("two rows with one GUID: " + Describe(row));

  std::optional<TWriterLine> underWay = std::move(fUnderWay);
  // A moved-from optional still counts as holding a value, so it has to be reset, or the next
  // Reconcile would see this write again.
  fUnderWay.reset();
  if (underWay) ++fInFlightSeen;
  const std::string underWayGuid = underWay ? underWay->State.Guid : std::string();
  bool applied = false;

  for (auto stored = fStored.begin(); stored != fStored.end();) {
    const TSettingState& expected = stored->second;
    const auto row = rows.find(expected.Guid);
    const bool isUnderWay = underWay && underWayGuid == expected.Guid;
    if (row == rows.end()) {
      if (isUnderWay && underWay->Op == TWriteOp::Delete) {
        applied = true;
        stored = fStored.erase(stored);
        continue;
      }
      differences.push_back("an acknowledged record is missing: " + Describe(expected));
      ++stored;
      continue;
    }
    TSettingState found = row->second;
    // Each matched row is taken out, so the rows left after this loop are those that no
    // acknowledged record accounts for.
    rows.erase(row);
    if (found == expected) {
      ++stored;
      continue;
    }
    // With version 3 acknowledged and an update to version 4 under way, a row equal to either
    // state is accepted. A mixture, such as the new value with the old version, is a difference.
    if (isUnderWay && underWay->Op == TWriteOp::Update) {
      TSettingState updated = underWay->State;
      updated.Key = expected.Key;
      if (found == updated) {
        applied = true;
        stored->second = updated;
        ++stored;
        continue;
      }
    }
    differences.push_back("an acknowledged record reads back changed:\n  written " +
                          Describe(expected) + "\n  read    " + Describe(found));
    ++stored;
  }

  for (const auto& [guid, found] : rows) {
    if (underWay && underWay->Op == TWriteOp::Insert && guid == underWayGuid) {
      TSettingState inserted = underWay->State;
      // The Try of an insert was printed before the key was known, so the key is taken from the
      // row and only has to be positive. All other values must match.
      inserted.Key = found.Key;
      if (found == inserted && found.Key > 0) {
        applied = true;
        fStored[guid] = found;
        continue;
      }
    }
    differences.push_back("a record nobody acknowledged: " + Describe(found));
  }
  if (applied) ++fInFlightApplied;
  return differences;
}

::testing::AssertionResult WriterStarted(TWriterProcess& aWriter) {
  const std::optional<TWriterLine> line = aWriter.Next();
  if (line && line->Kind == TLineKind::Ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the writer did not open the database: "
         << (line ? line->Error : std::string(aWriter.TimedOut() ? "timed out" : "no output"));
}

::testing::AssertionResult RunCommand(TWriterProcess& aWriter, TAcknowledgedWrites& aWrites,
                                      std::string_view aCommand) {
  aWriter.Send(aCommand);
  while (std::optional<TWriterLine> line = aWriter.Next()) {
    // Every line is recorded before it is judged, so an Error both ends this command and shows up
    // in the next Reconcile. A Fail is only counted, and the command goes on.
    aWrites.Take(*line);
    if (line->Kind == TLineKind::Done) return ::testing::AssertionSuccess();
    if (line->Kind == TLineKind::Error)
      return ::testing::AssertionFailure() << "\"" << aCommand << "\" raised " << line->Error;
  }
  return ::testing::AssertionFailure()
         << "\"" << aCommand << "\" gave no \"done\"" << (aWriter.TimedOut() ? " (timed out)" : "");
}

::testing::AssertionResult QuitWriter(TWriterProcess& aWriter, TAcknowledgedWrites& aWrites) {
  aWriter.Send("quit");
  // Output is read before Wait, because a writer blocked on a full pipe could not exit.
  aWrites.TakeAll(aWriter);
  const int exitCode = aWriter.Wait();
  if (exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the writer ended with " << exitCode;
}

std::string Lines(const std::vector<std::string>& aTexts) {
  std::string out;
  for (const std::string& text : aTexts) out += "\n  " + text;
  return out;
}

std::vector<TSettingState> LoadSettings(IomDBEngine& aEngine) {
  TomObjectSet set(TomdbGlobalSetting::Class());
  aEngine.Query(set, nullptr, TomPropArray{}, -1);
  // The rows are copied into plain states that own their texts, so the result does not depend on
  // the object set.
  std::vector<TSettingState> rows;
  for (const TOmObject* object : set)
    rows.push_back(StateOf(static_cast<const TomdbGlobalSetting&>(*object)));
  return rows;
}

// ---------------------------------------------------------------------------
// Scratch folders

TScratchDir::TScratchDir() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Names of parameterized tests contain slashes, which would create nested folders: "Kill/0"
  // becomes "Kill_0".
  for (char& c : name)
    if (c == '/') c = '_';
  fPath = std::filesystem::path(::testing::TempDir()) /
          ("om-reliability-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           name);
  // Process ids are reused, so a folder of the same name may remain from an earlier run; it is
  // removed to start empty.
  std::filesystem::remove_all(fPath);
  std::filesystem::create_directories(fPath);
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(fPath, ignored);
}

}  // namespace om::reliability
