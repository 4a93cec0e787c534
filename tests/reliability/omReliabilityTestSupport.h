// What the reliability tests share: the writer run as a child process with its
// standard input and output on pipes, the record of what it acknowledged checked
// against a reopened database, and a scratch folder per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "omCore.h"
#include "omReliabilityEngines.h"
#include "omReliabilityProtocol.h"

namespace om::reliability {

// How long any one step of a child may take before the test gives up on it;
// generous, since sanitizer builds run the writer several times slower.
inline constexpr std::chrono::seconds kStepTimeout{60};

// The writer program running as a child. The object owns the process and its
// pipes: destruction kills a writer that is still running and reaps it, so no
// test leaves one behind. Not thread-safe.
class TWriterProcess {
 public:
  // Starts the writer on aLocation of aEngine. Raises Exception when it cannot
  // be started.
  TWriterProcess(const TReliabilityEngine& aEngine, const std::string& aLocation,
                 std::uint64_t aSeed, std::size_t aMaxValueChars = 3000);
  ~TWriterProcess();
  TWriterProcess(const TWriterProcess&) = delete;
  TWriterProcess& operator=(const TWriterProcess&) = delete;

  pid_t Pid() const { return fPid; }
  // Sends one command line; a writer that has ended ignores it.
  void Send(std::string_view aCommand);
  // Closes the writer's input, which ends it as "quit" does.
  void CloseInput();

  // The next whole line, waiting up to aTimeout; nothing when the writer closed
  // its output (it ended) or the time ran out (TimedOut then says so). A line
  // the writer did not finish before it died is never answered.
  std::optional<std::string> ReadLine(std::chrono::milliseconds aTimeout = kStepTimeout);
  bool TimedOut() const { return fTimedOut; }
  // The next line read and parsed; nothing as ReadLine, or for a line that does
  // not parse (kept in Garbage).
  std::optional<TWriterLine> Next(std::chrono::milliseconds aTimeout = kStepTimeout);
  const std::vector<std::string>& Garbage() const { return fGarbage; }

  // Kills the writer with SIGKILL at once and reaps it.
  void Kill();
  // Waits for the writer to end by itself; its exit code, or -1 when it was
  // killed by a signal or aTimeout passed (it is then killed).
  int Wait(std::chrono::milliseconds aTimeout = kStepTimeout);
  bool Running() const { return fPid > 0; }

 private:
  pid_t fPid = -1;         // -1 once reaped
  int fInput = -1;         // write end of the writer's standard input
  int fOutput = -1;        // read end of the writer's standard output
  std::string fBuffer;     // read, not yet returned as lines
  bool fEnded = false;     // the writer's output reached its end
  bool fTimedOut = false;  // the last ReadLine ran out of time
  std::vector<std::string> fGarbage;
};

// What a writer (or a run of writers on one database) acknowledged, and the one
// write that may have been under way when it ended. Fed with every line in order.
class TAcknowledgedWrites {
 public:
  // Takes the writer's next line.
  void Take(const TWriterLine& aLine);
  // Reads every line aWriter still has to give (until it ends) and takes each.
  void TakeAll(TWriterProcess& aWriter);

  // Compares aRows, the whole table as reopened, with what was acknowledged:
  // every acknowledged record is there with its values, no deleted one is, and
  // nothing else is, except that the write under way may have happened or not.
  // Its outcome becomes part of the record. Answers one text per difference.
  std::vector<std::string> Reconcile(const std::vector<TSettingState>& aRows);

  std::int64_t Acknowledged() const { return fAcknowledged; }
  std::int64_t Failed() const { return fFailed; }
  const std::vector<std::string>& FailureTexts() const { return fFailureTexts; }
  // How often a write was under way at a Reconcile, and how often it had happened.
  std::int64_t InFlight() const { return fInFlightSeen; }
  std::int64_t InFlightApplied() const { return fInFlightApplied; }
  std::size_t Records() const { return fStored.size(); }

 private:
  std::map<std::string, TSettingState> fStored;  // acknowledged records by GUID
  std::optional<TWriterLine> fUnderWay;          // the last "try" not yet answered
  std::vector<std::string> fProtocolErrors;      // lines out of order or unreadable
  std::int64_t fAcknowledged = 0;
  std::int64_t fFailed = 0;
  std::vector<std::string> fFailureTexts;  // "Class: message" of each failed write
  std::int64_t fInFlightSeen = 0;
  std::int64_t fInFlightApplied = 0;
};

// aWriter printed "ready" as its first line.
::testing::AssertionResult WriterStarted(TWriterProcess& aWriter);
// Sends aCommand and takes aWriter's lines into aWrites up to its "done"; fails
// on an "error" line, on the writer's end and on time running out.
::testing::AssertionResult RunCommand(TWriterProcess& aWriter, TAcknowledgedWrites& aWrites,
                                      std::string_view aCommand);
// Sends "quit", takes the remaining lines and waits for exit code 0.
::testing::AssertionResult QuitWriter(TWriterProcess& aWriter, TAcknowledgedWrites& aWrites);

// Every "GLOBALSETTINGS" row, read through aEngine.
std::vector<TSettingState> LoadSettings(IomDBEngine& aEngine);

// A folder of its own for one test, removed with everything in it afterwards.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

// Each text on a line of its own, for failure messages.
std::string Lines(const std::vector<std::string>& aTexts);

// A new database of one engine for one test, dropped when the object goes.
class TTestDatabase {
 public:
  TTestDatabase(const TReliabilityEngine& aEngine, const TScratchDir& aScratch,
                std::string_view aName)
      : fEngine(aEngine), fLocation(aEngine.NewDatabase(aScratch.Path(), aName)) {}
  ~TTestDatabase() { fEngine.DropDatabase(fLocation); }
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;
  const std::string& Location() const { return fLocation; }

 private:
  const TReliabilityEngine& fEngine;
  std::string fLocation;
};

}  // namespace om::reliability
