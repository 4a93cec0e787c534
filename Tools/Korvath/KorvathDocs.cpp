// KorvathDocs: writes Korvath's manual page and its bash completion from the
// command tree that --help prints (BuildCommands), so neither can drift from the
// program. The build runs it:
//
//   KorvathDocs man FILE              the manual page, troff (man 1)
//   KorvathDocs bash-completion FILE  a bash completion script for "Korvath"
//
// Exit code 0 when written, 2 for a usage error, 1 when FILE cannot be written.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "KorvathCommands.h"
#include "KorvathSupport.h"

namespace {

using korvath::TCommandAction;

std::vector<const CLI::App*> Commands(const CLI::App& aApp) {
  // CLI11 answers only the sub-commands met in parsing when no filter is given, and KorvathDocs
  // parses no command line, so the filter that accepts everything is needed. Only direct
  // sub-commands come back; CollectLeaves and CompletionArms go deeper by recursion.
  return aApp.get_subcommands([](const CLI::App*) { return true; });
}

// The options of aCommand a person gives, help excepted, in the order declared.
std::vector<const CLI::Option*> Options(const CLI::App& aCommand) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : aCommand.get_options()) {
    if (option == aCommand.get_help_ptr() || option == aCommand.get_help_all_ptr()) continue;
    options.push_back(option);
  }
  return options;
}

// Every command that runs something, with the words that name it ("users add").
struct TCommand {
  std::string Path;
  const CLI::App* App;
};

// Walks the tree depth first and appends to aOut. A command with sub-commands gets no entry
// itself; its words only start the paths of its leaves, so list below settings becomes "settings
// list". The App pointers are borrowed from aApp's tree, which must outlive aOut.
void CollectLeaves(const CLI::App& aApp, const std::string& aPath, std::vector<TCommand>& aOut) {
  for (const CLI::App* command : Commands(aApp)) {
    const std::string path =
        aPath.empty() ? command->get_name() : aPath + " " + command->get_name();
    if (Commands(*command).empty()) {
      aOut.push_back({path, command});
    } else {
      CollectLeaves(*command, path, aOut);
    }
  }
}

// ---------------------------------------------------------------------------
// Manual page

// aText as troff body text: backslashes and minus signs escaped, and no line
// that starts with a control character.
std::string Roff(std::string_view aText) {
  std::string out;
  bool lineStart = true;
  for (const char c : aText) {
    // The \& has no width: it moves the dot or quote off the start of the line, where troff would
    // read a request. So .a-b comes out as \&.a\-b here.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Only positional arguments follow the command's words; switches are left to the option list in
// ManPage. An optional argument stands in brackets and one that takes several values gets dots, so
// an optional FILE that takes many reads [FILE...].
std::string Synopsis(const TCommand& aCommand) {
  std::string text = aCommand.Path;
  for (const CLI::Option* option : Options(*aCommand.App)) {
    if (option->get_positional()) {
      const bool required = option->get_required();
      const bool many = option->get_items_expected_max() > 1;
      text += std::string(" ") + (required ? "" : "[") + option->get_name() + (many ? "..." : "") +
              (required ? "" : "]");
    }
  }
  return text;
}

// Builds the whole page in memory: the fixed sections, one entry per leaf command, then the exit
// codes. The fixed text carries its troff escapes already; descriptions, option names and help
// text pass through Roff.
std::string ManPage(const CLI::App& aApp) {
  std::ostringstream out;
  out << ".TH KORVATH 1 \"\" \"Korvath " << KORVATH_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\nKorvath \\- administration console of the help desk database\n"
      << ".SH SYNOPSIS\n"
      << ".B Korvath\n.BI \\-database \" FILE\"\n[\\fICOMMAND\\fR [\\fIARGS\\fR...]]\n.br\n"
      << ".B Korvath\n.BR \\-\\-help \" | \" \\-h \" | \" /?\n.br\n"
      << ".B Korvath \\-\\-version\n"
      << ".SH DESCRIPTION\n"
      << Roff(korvath::kProgramDescription) << "\n"
      << ".PP\nThe switch is \\fB\\-database\\fR or \\fB/database\\fR in any letter case, with "
         "the path in the next parameter or appended (\\fB\\-database:\\fR\\fIFILE\\fR). Every "
         "command takes \\fB\\-\\-help\\fR, which opens no database.\n"
      << ".SH COMMANDS\n";
  std::vector<TCommand> leaves;
  CollectLeaves(aApp, "", leaves);
  for (const TCommand& command : leaves) {
    out << ".TP\n.B " << Roff(Synopsis(command)) << "\n"
        << Roff(command.App->get_description()) << "\n";
    const std::vector<const CLI::Option*> options = Options(*command.App);
    // Skipping here keeps .RS and .RE paired, as neither is written for a command without options.
    if (options.empty()) continue;
    out << ".RS\n";
    for (const CLI::Option* option : options) {
      std::string name = option->get_name(false, true);
      // A flag has type size 0 and takes no value, so --json stands alone while --type is followed
      // by the name of its value's type.
      if (!option->get_positional() && option->get_type_size() != 0) {
        name += " " + option->get_type_name();
      }
      out << ".TP\n.B " << Roff(name) << "\n" << Roff(option->get_description()) << "\n";
    }
    out << ".RE\n";
  }
  // The exit codes as --help ends with them: "  N  text", continued by indented lines.
  out << ".SH EXIT STATUS\n";
  std::istringstream codes(korvath::kExitCodesHelp);
  std::string line;
  while (std::getline(codes, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    // Blank lines and the help text's own heading are dropped. The npos test has to come first,
    // because compare raises when its start lies past the end of the line.
    if (first == std::string::npos || line.compare(first, 10, "Exit codes") == 0) continue;
    // A digit after exactly two blanks starts a new code: "  2  usage error" gives the tag 2 and
    // the text from index 5 on. The tag is a single character, so this form holds codes of one
    // digit.
    if (first == 2 && line.size() > 3 && line[2] >= '0' && line[2] <= '9') {
      out << ".TP\n.B " << line[2] << "\n"
          << Roff(line.substr(line.find_first_not_of(' ', 3))) << "\n";
    } else {
      // A continuation line loses its indent because troff breaks the line at leading blanks;
      // without them the text flows on in the same paragraph.
      out << Roff(line.substr(first)) << "\n";
    }
  }
  out << ".SH SEE ALSO\n\\fBsqlite3\\fR(1), \\fBpsql\\fR(1)\n";
  return out.str();
}

// ---------------------------------------------------------------------------
// Bash completion

std::string Join(const std::vector<std::string>& aWords) {
  std::string text;
  for (const std::string& word : aWords) text += (text.empty() ? "" : " ") + word;
  return text;
}

// One "case" arm per command path: its sub-commands, its options, and the words
// its arguments take (permission names for grant and revoke).
void CompletionArms(const CLI::App& aApp, const std::string& aPath, std::ostringstream& aSubs,
                    std::ostringstream& aOptions) {
  // Each call adds at most one arm to each stream and then recurses, so one walk fills both lists.
  // For the settings group the arms are "settings" with list get set unset, and for its first leaf
  // "settings list" with --help --json.
  std::vector<std::string> subs;
  for (const CLI::App* command : Commands(aApp)) subs.push_back(command->get_name());
  std::vector<std::string> options{"--help"};
  for (const CLI::Option* option : Options(aApp)) {
    if (!option->get_positional()) {
      for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
      for (const std::string& name : option->get_snames()) options.push_back("-" + name);
    }
  }
  // A leaf gets no arm, so _korvath_subcommands prints nothing for it, which the script takes as
  // the sign that arguments follow.
  if (!subs.empty()) aSubs << "    \"" << aPath << "\") echo \"" << Join(subs) << "\" ;;\n";
  // The root gets no arm: the script itself offers the switches that stand before any command.
  if (!aPath.empty()) aOptions << "    \"" << aPath << "\") echo \"" << Join(options) << "\" ;;\n";
  for (const CLI::App* command : Commands(aApp)) {
    CompletionArms(*command,
                   aPath.empty() ? command->get_name() : aPath + " " + command->get_name(), aSubs,
                   aOptions);
  }
}

// Puts the generated arms around a fixed _korvath, which turns the words typed so far into a path
// and looks it up. For "Korvath -database x.db settings g" the switch and its value are skipped,
// path becomes settings, and get is offered. A word that is no sub-command of the path leaves it
// unchanged, and the blanks around the list keep set from matching inside unset.
std::string BashCompletion(const CLI::App& aApp) {
  std::ostringstream subs;
  std::ostringstream options;
  CompletionArms(aApp, "", subs, options);
  std::ostringstream out;
  out << "# bash completion for Korvath, generated from its command tree by KorvathDocs.\n"
         "\n"
         "_korvath_subcommands() {\n  case \"$1\" in\n"
      << subs.str()
      << "  esac\n}\n\n"
         "_korvath_options() {\n  case \"$1\" in\n"
      << options.str()
      << "  esac\n}\n\n"
         "_korvath() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local word path='' subs seen_db=0 i\n"
         "  COMPREPLY=()\n"
         "  # The database: a file after the switch.\n"
         "  if [[ ${prev,,} == -database || ${prev,,} == /database ]]; then\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  # The command words typed so far, the switch and its value skipped.\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    if [[ ${word,,} == -database* || ${word,,} == /database* ]]; then\n"
         "      seen_db=1\n"
         "      [[ ${word,,} == -database || ${word,,} == /database ]] && ((i++))\n"
         "      continue\n"
         "    fi\n"
         "    subs=\" $(_korvath_subcommands \"$path\") \"\n"
         "    [[ $subs == *\" $word \"* ]] && path=${path:+$path }$word\n"
         "  done\n"
         "  if ((!seen_db)); then\n"
         "    COMPREPLY=($(compgen -W '-database --help --version' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$(_korvath_options \"$path\")\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  subs=$(_korvath_subcommands \"$path\")\n"
         "  if [[ -n $subs ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\"))\n"
         "  elif [[ $path == 'users grant' || $path == 'users revoke' ]]; then\n"
         "    COMPREPLY=($(compgen -W '"
      << Join(korvath::PermissionNames())
      << "' -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _korvath Korvath\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 2 || (args[0] != "man" && args[0] != "bash-completion")) {
    std::cerr << "Usage: KorvathDocs man|bash-completion FILE\n";
    return 2;
  }
  // BuildCommands needs a place for the chosen action, but nothing is parsed, so no command runs.
  // Declared before app, it outlives the callbacks that refer to it.
  TCommandAction action;
  CLI::App app;
  korvath::BuildCommands(app, action);
  // Binary mode keeps the line ends as LF on Windows too.
  std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
  out << (args[0] == "man" ? ManPage(app) : BashCompletion(app));
  out.close();
  // One test covers a failed open, write or close, since each leaves the stream failed. It follows
  // close because buffered text may reach the file only then.
  if (!out) {
    std::cerr << "KorvathDocs: cannot write " << args[1] << '\n';
    return 1;
  }
  return 0;
}
