// Korvath's administration commands: the command groups behind the console
// frame (Korvath.cpp), the exit codes they end with, and the streams they use.
//
// A command is parsed before the database is opened, so a usage error or a help
// request never touches the file; the action it yields then runs on the opened
// engine. Every action reaches storage through om::IomDBEngine and the record
// classes; what only one engine can do is asked of its own capability interface.
#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "omCore.h"

namespace CLI {
class App;
}

namespace korvath {

// How the process ends. Listed in every --help and in the README.
enum TExitCode : int {
  ecOk = 0,             // done (verify: the password matches)
  ecSwitchMissing = 1,  // no database switch (the frame's run-time error 1)
  ecUsage = 2,          // unknown command or option, missing or malformed argument
  ecNotFound = 3,       // the user, setting, contact, input or database file is not there
  ecVerifyFailed = 4,   // verify: the password does not match
  ecProblems = 5,       // check (or the check of a backup copy) found problems
  ecRefused = 6,        // refused, nothing changed: exists already, passwords differ
  ecBadInput = 7,       // input data refused (CSV, values), nothing changed
  ecChanged = 8,        // the row changed since it was read (another administrator), nothing changed
  ecException = 9,      // an exception: the frame's exception line and run-time error 9
};

// The exit-code table as --help and the README show it.
extern const char* const kExitCodesHelp;

// What a command that ends with ecChanged says, before the data layer's detail.
extern const char* const kChangedMessage;

// An end other than success that is no fault of the data layer: the message goes
// to standard error and the process ends with ExitCode. Not an om::Exception, so
// the frame never prints it as its exception line.
class ECommandFailure : public std::runtime_error {
 public:
  ECommandFailure(TExitCode aExitCode, const std::string& aMessage)
      : std::runtime_error(aMessage), fExitCode(aExitCode) {}
  TExitCode ExitCode() const noexcept { return fExitCode; }

 private:
  TExitCode fExitCode;
};

// Where a command reads and writes. The frame passes the process's streams;
// borrowed, they outlive every command.
struct TConsole {
  std::ostream& Out;           // results: tables, JSON, "done" lines
  std::ostream& Err;           // errors, prompts and progress
  std::istream& In;            // --password-stdin and "-" as an input file
  int InFd = 0;                // the descriptor behind In, for switching echo off
  bool InIsTerminal = false;   // passwords are prompted for
  bool ErrIsTerminal = false;  // progress bars are drawn
};

// A parsed command ready to run on the opened database; answers the exit code.
// Raises ECommandFailure for the ends above, om::Exception from the data layer.
using TCommandAction = std::function<int(om::IomDBEngine&, TConsole&)>;

// The outcome of parsing the words after the database switch.
struct TParsedCommand {
  bool Done = false;           // help printed or usage error: end with ExitCode
  int ExitCode = ecOk;         // when Done
  TCommandAction Action;       // when not Done
  bool MayCreateFile = false;  // init: a missing database file is created
};

// What the program is for, as --help and the manual page open.
extern const char* const kProgramDescription;

// Builds the whole command tree into aApp: every group with its commands and
// options, their help texts and the exit-code footer. Help, the manual page and
// the shell completion are all made from this one tree. aAction receives the
// chosen command's action when aApp parses; it must outlive aApp.
void BuildCommands(CLI::App& aApp, TCommandAction& aAction);

// "Korvath VERSION" and the versions of the SQLite and libpq libraries it runs
// with, one per line. Never raises.
std::string VersionText();

// Parses aWords (the command and its arguments). Help goes to aConsole.Out, a
// usage error with a one-line hint to aConsole.Err. Never raises.
TParsedCommand ParseCommand(const std::vector<std::string>& aWords, TConsole& aConsole);

// The command groups: each adds its sub-commands to aApp and, when one of them
// is chosen, stores its action in aAction.
void AddDatabaseCommands(CLI::App& aApp, TCommandAction& aAction);
void AddUserCommands(CLI::App& aApp, TCommandAction& aAction);
void AddSettingCommands(CLI::App& aApp, TCommandAction& aAction);
void AddFieldCommands(CLI::App& aApp, TCommandAction& aAction);
void AddContactCommands(CLI::App& aApp, TCommandAction& aAction);

}  // namespace korvath
