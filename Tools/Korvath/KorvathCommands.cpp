// Parsing of Korvath's commands with CLI11: the command tree that the groups
// build, help on standard output, usage errors on standard error with a hint.
#include "KorvathCommands.h"

#include <CLI/CLI.hpp>

#include <ostream>

#include "omSqlEngine.h"

namespace korvath {

// Turns the words after the database switch into an action that can run later, or into a finished
// outcome. ParseCommand has the command groups fill a CLI11 tree, tests the command words itself,
// then lets CLI11 parse them; the callback of the chosen command stores its action. Help and usage
// errors set Done and an exit code and leave no usable Action, so Done must be tested before
// Action is called. The texts below are shared by the footers and error messages.
const char* const kExitCodesHelp =
    "Exit codes:\n"
    "  0  done (verify: the password matches)\n"
    "  1  the -database switch is missing (run-time error 1)\n"
    "  2  usage error: unknown command or option, missing or malformed argument\n"
    "  3  not found: user, setting, contact, input file or database file (also a database\n"
    "     file that is empty: run init first)\n"
    "  4  verify: the password does not match\n"
    "  5  check found problems (also the check of a backup copy, and init that could not\n"
    "     create a unique index because rows share a login or a setting name)\n"
    "  6  refused, nothing changed: exists already, passwords differ or are empty\n"
    "  7  input data refused (CSV, values), nothing changed\n"
    "  8  changed by another administrator since it was read, nothing changed: run the\n"
    "     command again\n"
    "  9  exception: its class and message, then run-time error 9 (also copy-to into a\n"
    "     database that holds records already or tables of another program)\n";

const char* const kChangedMessage = "changed by another administrator, try again";

const char* const kProgramDescription =
    "Administration console of the help desk database. Commands follow the database "
    "switch: Korvath -database FILE COMMAND [ARGS]. Without a command the database is only "
    "opened. The database is a SQLite file or a postgresql:// URI. Alone, --help (also -h "
    "and /?) shows this help and --version the versions of Korvath, SQLite and libpq.";

namespace {

constexpr const char* kUsageHint =
    "Run \"Korvath -database FILE --help\" (or a command followed by --help) for usage.";

void SetFooters(CLI::App& aApp) {
  // A sub-command copies its parent's footer only when it is created, so setting it on the root
  // after the groups were added would not reach them; hence the recursion.
  aApp.footer(kExitCodesHelp);
  // With a filter, get_subcommands lists the defined commands; without one it lists those already
  // parsed.
  for (CLI::App* sub : aApp.get_subcommands([](CLI::App*) { return true; })) SetFooters(*sub);
}

// The first word that names no command at its level (commands nest: "users add"),
// or empty when every command word is known.
std::string UnknownCommand(CLI::App& aApp, const std::vector<std::string>& aWords) {
  CLI::App* level = &aApp;
  for (const std::string& word : aWords) {
    // An option ends the check, and CLI11 judges whatever follows it.
    if (word.empty() || word.front() == '-') return {};
    const std::vector<CLI::App*> commands = level->get_subcommands([](CLI::App*) { return true; });
    if (commands.empty()) return {};  // this level takes arguments
    CLI::App* next = nullptr;
    for (CLI::App* command : commands) {
      if (command->get_name() == word) next = command;
    }
    // For "users ad" the first word descends into users and "ad" is returned, unless users has a
    // command of that name.
    if (next == nullptr) return word;
    level = next;
  }
  return {};
}

// The usage line of the command that aWords name, with its arguments, for a
// usage error; empty when they name no command.
std::string CommandUsage(CLI::App& aApp, const std::vector<std::string>& aWords) {
  CLI::App* level = &aApp;
  std::string path;
  for (const std::string& word : aWords) {
    CLI::App* next = nullptr;
    for (CLI::App* command : level->get_subcommands([](CLI::App*) { return true; })) {
      if (command->get_name() == word) next = command;
    }
    // Stops at the first word that is no command, so arguments and options never enter the path.
    if (next == nullptr) break;
    path += ' ' + word;
    level = next;
  }
  if (level == &aApp) return {};
  // Options are left out and positionals follow the path: "contacts show" without a key gives
  // "Usage: Korvath -database FILE contacts show KEY".
  for (const CLI::Option* option : level->get_options()) {
    if (option->get_positional()) path += ' ' + option->get_name();
  }
  return "Usage: Korvath -database FILE" + path;
}

}  // namespace

void BuildCommands(CLI::App& aApp, TCommandAction& aAction) {
  aApp.name("Korvath -database FILE");
  aApp.description(kProgramDescription);
  aApp.require_subcommand(1);
  AddDatabaseCommands(aApp, aAction);
  AddUserCommands(aApp, aAction);
  AddSettingCommands(aApp, aAction);
  AddFieldCommands(aApp, aAction);
  AddContactCommands(aApp, aAction);
  SetFooters(aApp);
}

TParsedCommand ParseCommand(const std::vector<std::string>& aWords, TConsole& aConsole) {
  // Declared before app because the callbacks in app hold a reference to parsed.Action; the tree
  // is then destroyed first.
  TParsedCommand parsed;
  CLI::App app;
  BuildCommands(app, parsed.Action);

  // Tested before parsing so that a mistyped command is named as such, not reported through a
  // general parse error.
  if (const std::string unknown = UnknownCommand(app, aWords); !unknown.empty()) {
    aConsole.Err << "Korvath: unknown command \"" << unknown << "\"\n" << kUsageHint << '\n';
    parsed.Done = true;
    parsed.ExitCode = ecUsage;
    return parsed;
  }
  // CLI11 takes words from the back of the vector, so this overload of parse expects them in
  // reverse order.
  std::vector<std::string> reversed(aWords.rbegin(), aWords.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help exceptions derive from ParseError, so their handlers must stay above that one or
    // help would end as a usage error.
    aConsole.Out << app.help();
    parsed.Done = true;
    parsed.ExitCode = ecOk;
    return parsed;
  } catch (const CLI::CallForAllHelp&) {
    aConsole.Out << app.help("", CLI::AppFormatMode::All);
    parsed.Done = true;
    parsed.ExitCode = ecOk;
    return parsed;
  } catch (const CLI::ParseError& e) {
    aConsole.Err << "Korvath: " << e.what() << '\n';
    if (const std::string usage = CommandUsage(app, aWords); !usage.empty()) {
      aConsole.Err << usage << '\n';
    }
    aConsole.Err << kUsageHint << '\n';
    parsed.Done = true;
    parsed.ExitCode = ecUsage;
    return parsed;
  }
  // The parse can succeed without a callback having stored an action; calling the empty function
  // would throw.
  if (!parsed.Action) {
    aConsole.Err << "Korvath: a command needs a sub-command\n" << kUsageHint << '\n';
    parsed.Done = true;
    parsed.ExitCode = ecUsage;
    return parsed;
  }
  parsed.MayCreateFile = app.got_subcommand("init");
  // A command that read a row and found it changed by someone else when it
  // wrote has changed nothing; the administrator runs it again on the new row.
  parsed.Action = [action = std::move(parsed.Action)](om::IomDBEngine& aEngine,
                                                      TConsole& aConsole) {
    try {
      return action(aEngine, aConsole);
    } catch (const om::EChangedByAnotherSession& e) {
      // The text becomes kChangedMessage, then the data layer's detail in parentheses, with exit
      // code 8 in place of the general exception code.
      throw ECommandFailure(ecChanged, std::string(kChangedMessage) + " (" + e.Message() + ")");
    }
  };
  return parsed;
}

}  // namespace korvath
