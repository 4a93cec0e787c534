// What the commands need of the terminal and of plain streams: password entry
// without echo, the progress bar, RFC 4180 CSV, and the permission names.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

#include "KorvathSupport.h"
#include "omText.h"
#include "u_omdbUser.h"

namespace korvath {

namespace {

#ifdef _WIN32

// Switches echo off on the console's input for as long as it lives; line input
// stays on, so the console still edits the line and ends it at Enter.
class TEchoOff {
 public:
  TEchoOff() : fInput(GetStdHandle(STD_INPUT_HANDLE)) {
    if (!GetConsoleMode(fInput, &fSaved)) return;
    fActive = SetConsoleMode(fInput, (fSaved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                                         ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  ~TEchoOff() {
    if (fActive) SetConsoleMode(fInput, fSaved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  HANDLE fInput;  // the process's standard input; not owned
  DWORD fSaved = 0;
  bool fActive = false;
};

// One line typed on the console, read as UTF-16 (the console's code page would
// lose every character outside it) and answered as UTF-8; false at the end of
// input (^Z typed at the start of the line, or no console).
bool ReadConsoleLine(std::string& aLine) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::u16string line;
  wchar_t buffer[128];
  bool ended = false;
  while (!ended) {
    DWORD read = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr) ||
        read == 0) {
      break;
    }
    for (DWORD i = 0; i < read && !ended; ++i) {
      if (buffer[i] == L'\n') {
        ended = true;
      } else if (buffer[i] != L'\r') {
        line += static_cast<char16_t>(buffer[i]);
      }
    }
    SecureZeroMemory(buffer, sizeof buffer);
  }
  const bool endOfInput = (!ended && line.empty()) || (!line.empty() && line.front() == u'\x1A');
  aLine = endOfInput ? std::string() : om::Utf16ToUtf8(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(char16_t));
  return !endOfInput;
}

#else

// The terminal settings to put back when a signal ends the process while echo is
// off. A signal handler can reach nothing else, so this is the one piece of state
// the prompt keeps outside its object; only TEchoOff sets it, with the handlers
// installed only while it is set.
struct TEchoRestore {
  int Fd = -1;
  termios Saved{};
  volatile sig_atomic_t Armed = 0;
};
TEchoRestore gEchoRestore;

// The signals that end a process at a prompt: Ctrl-C, Ctrl-\, kill and a closed
// terminal.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Puts the terminal back, then lets the signal end the process as it would have
// (so the shell sees the signal, not an exit code). Only async-signal-safe calls.
extern "C" void RestoreEchoAndRaise(int aSignal) {
  if (gEchoRestore.Armed != 0) tcsetattr(gEchoRestore.Fd, TCSANOW, &gEchoRestore.Saved);
  signal(aSignal, SIG_DFL);
  raise(aSignal);
}

// Switches echo off on a terminal for as long as it lives, and puts it back also
// when one of kEndingSignals ends the process meanwhile.
class TEchoOff {
 public:
  explicit TEchoOff(int aFd) : fFd(aFd) {
    if (tcgetattr(fFd, &fSaved) != 0) return;
    gEchoRestore.Fd = fFd;
    gEchoRestore.Saved = fSaved;
    gEchoRestore.Armed = 1;
    struct sigaction restore {};
    restore.sa_handler = RestoreEchoAndRaise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &restore, &fPrevious[i]);
    }
    termios quiet = fSaved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    fActive = tcsetattr(fFd, TCSANOW, &quiet) == 0;
  }
  ~TEchoOff() {
    if (fActive) tcsetattr(fFd, TCSANOW, &fSaved);
    if (gEchoRestore.Armed == 0) return;
    gEchoRestore.Armed = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &fPrevious[i], nullptr);
    }
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int fFd;
  termios fSaved{};
  bool fActive = false;
  struct sigaction fPrevious[std::size(kEndingSignals)]{};  // put back when echo is on again
};

#endif

// One line of aIn without its line end; false at the end of input.
bool ReadLine(std::istream& aIn, std::string& aLine) {
  if (!std::getline(aIn, aLine)) return false;
  if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
  return true;
}

std::string PromptedLine(TConsole& aConsole, const std::string& aPrompt) {
  std::string line;
  bool read = false;
  {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
#ifdef _WIN32
    const TEchoOff quiet;
    aConsole.Err << aPrompt << std::flush;
    read = ReadConsoleLine(line);
#else
    TEchoOff quiet(aConsole.InFd);
    aConsole.Err << aPrompt << std::flush;
    read = ReadLine(aConsole.In, line);
#endif
  }
  aConsole.Err << '\n' << std::flush;  // the line end typed was not echoed
  if (!read) throw ECommandFailure(ecRefused, "No password entered");
  return line;
}

std::u16string Accept(std::string& aPassword) {
  if (aPassword.empty()) {
    throw ECommandFailure(ecRefused, "The password is empty; nothing was changed");
  }
  if (!IsUtf8(aPassword)) {
    Wipe(aPassword);
    throw ECommandFailure(ecRefused, "The password is not valid UTF-8; nothing was changed");
  }
  std::u16string password = om::Utf8ToUtf16(aPassword);
  Wipe(aPassword);
  return password;
}

#define P(aName) \
  { aName, #aName }
struct TPermission {
  TUserSecurityFlag Flag;
  const char* Name;
};
// The names come from the enumeration itself, so they cannot drift apart.
constexpr TPermission kPermissions[] = {
    P(SEC_ADD_CONTACT),
    P(SEC_ADD_INQUIRY),
    P(SEC_ADD_KISS),
    P(SEC_ADD_LINK),
    P(SEC_ADD_LISTITEM),
    P(SEC_ADD_TASK),
    P(SEC_ADD_TIME),
    P(SEC_ADD_TMBILL),
    P(SEC_BILL_INQUIRY),
    P(SEC_BILL_TIME),
    P(SEC_CONOTE_INQ),
    P(SEC_DEL_CONTACT),
    P(SEC_DEL_KISS),
    P(SEC_DEL_LINK),
    P(SEC_DEL_TASK),
    P(SEC_DEL_TIME),
    P(SEC_DEL_TMBILL),
    P(SEC_DELETE_INQUIRY),
    P(SEC_DELETE_KISS),
    P(SEC_EDIT_CONTACT),
    P(SEC_EDIT_INQUIRY),
    P(SEC_EDIT_KISS),
    P(SEC_EDIT_LINK),
    P(SEC_EDIT_LIST),
    P(SEC_EDIT_LISTITEM),
    P(SEC_EDIT_TASK),
    P(SEC_EDIT_TIME),
    P(SEC_EDIT_TMBILL),
    P(SEC_EMAIL_TEMPLATE),
    P(SEC_ESC_INQUIRY),
    P(SEC_FEA_HOTTIPS),
    P(SEC_FEA_INFOBASE),
    P(SEC_FEA_KISS),
    P(SEC_FEA_RMA),
    P(SEC_FINISH_INQUIRY),
    P(SEC_HT_INACTIVE),
    P(SEC_HT_MYPENDING),
    P(SEC_HT_PENDING),
    P(SEC_HT_TEMPLATES),
    P(SEC_INQ_RELINK),
    P(SEC_KI_INQADD),
    P(SEC_KI_INQDEL),
    P(SEC_KI_NOTIFY),
    P(SEC_KIA_DELETE),
    P(SEC_KIA_EDIT),
    P(SEC_KIA_NEW),
    P(SEC_NOTE_EDIT_INQ),
    P(SEC_NOTE_TASK),
    P(SEC_OPTION_TIME),
    P(SEC_PO_ACCESS),
    P(SEC_PO_DELETE),
    P(SEC_PO_FORWARD),
    P(SEC_PO_MANAGE),
    P(SEC_PO_REPLY),
    P(SEC_PO_SENDMAIL),
    P(SEC_REFER_INQUIRY),
    P(SEC_REFER_TASK),
    P(SEC_REMOTE_VIEW),
    P(SEC_REPORT_CONFIG),
    P(SEC_REPORT_EDIT),
    P(SEC_REPORT_RUN),
    P(SEC_RMA_ADD),
    P(SEC_RMA_DELETE),
    P(SEC_RMA_EDIT),
    P(SEC_TAB_CONTACTS),
    P(SEC_TAB_CURRENT),
    P(SEC_TAB_HISTORY),
    P(SEC_TAB_MHD),
    P(SEC_TIME_VALUE),
    P(SEC_TMBILL_BILLABLE),
    P(SEC_TMBILL_RATESELECT),
    P(SEC_TMBILL_RATEVALUE),
    P(SEC_VIEW_ALL),
    P(SEC_VIEW_BILLING),
    P(SEC_VIEW_INQSTATS),
    P(SEC_VIEW_TASKS),
    P(SEC_VIEW_TMBILL),
    P(SEC_HT_ADD),
    P(SEC_HT_DELETE),
    P(SEC_HT_EDITOTHER),
    P(SEC_NEW_EMAIL_UNLINKED),
    P(SEC_NEW_EMAIL),
};
#undef P
static_assert(std::size(kPermissions) == SEC_NEW_EMAIL + 1, "one name per permission");

constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kPermissions); ++i) {
    if (kPermissions[i].Flag != i) return false;
  }
  return true;
}
static_assert(InOrder(), "names listed by bit number");

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void Wipe(std::u16string& aSecret) {
  volatile char16_t* data = aSecret.data();
  for (std::size_t i = 0; i < aSecret.size(); ++i) data[i] = 0;
  aSecret.clear();
}

void Wipe(std::string& aSecret) {
  volatile char* data = aSecret.data();
  for (std::size_t i = 0; i < aSecret.size(); ++i) data[i] = 0;
  aSecret.clear();
}

std::u16string ReadPassword(TConsole& aConsole, const std::string& aPrompt, bool aFromStdin,
                            bool aConfirm) {
  std::string first;
  if (aFromStdin) {
    if (!ReadLine(aConsole.In, first)) {
      throw ECommandFailure(ecRefused, "No password on standard input; nothing was changed");
    }
    return Accept(first);
  }
  if (!aConsole.InIsTerminal) {
    throw ECommandFailure(ecUsage,
                          "No terminal to ask for the password on; pipe it in with "
                          "--password-stdin");
  }
  first = PromptedLine(aConsole, aPrompt + ": ");
  if (aConfirm) {
    std::string second = PromptedLine(aConsole, "Repeat the password: ");
    const bool same = first == second;
    Wipe(second);
    if (!same) {
      Wipe(first);
      throw ECommandFailure(ecRefused, "The two passwords differ; nothing was changed");
    }
  }
  return Accept(first);
}

// ---------------------------------------------------------------------------
// Progress

TProgressBar::TProgressBar(TConsole& aConsole, std::string aLabel, std::int64_t aTotal)
    : fConsole(aConsole), fLabel(std::move(aLabel)), fTotal(aTotal),
      fActive(aConsole.ErrIsTerminal && aTotal > 0) {}

TProgressBar::~TProgressBar() {
  if (fActive && fShownPercent >= 0) fConsole.Err << '\n' << std::flush;
}

void TProgressBar::Update(std::int64_t aDone) {
  if (!fActive) return;
  const int percent = static_cast<int>(std::clamp<std::int64_t>(aDone * 100 / fTotal, 0, 100));
  if (percent == fShownPercent) return;
  fShownPercent = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  fConsole.Err << '\r' << fLabel << " [" << std::string(static_cast<std::size_t>(filled), '#')
               << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent
               << '%' << std::flush;
}

// ---------------------------------------------------------------------------
// CSV

int TCsvReader::Peek() { return fIn.rdbuf()->sgetc(); }

int TCsvReader::Get() {
  const int c = fIn.rdbuf()->sbumpc();
  if (c == std::char_traits<char>::eof()) return c;
  ++fBytesRead;
  if (c == '\n') {
    ++fLine;
    fColumn = 1;
  } else if ((c & 0xC0) != 0x80) {
    ++fColumn;  // positions count characters: bytes that continue one do not count
  }
  return c;
}

bool TCsvReader::Next(std::vector<std::string>& aFields) {
  constexpr int kEof = std::char_traits<char>::eof();
  const auto bad = [](std::int64_t aLine, std::int64_t aColumn, const char* aWhat) {
    return ECommandFailure(ecBadInput, "Malformed CSV at line " + std::to_string(aLine) +
                                           ", character " + std::to_string(aColumn) + ": " +
                                           aWhat + "; nothing was imported");
  };
  // Editors on some systems start a UTF-8 file with a byte-order mark; it is no
  // part of the first column's name. Bytes that only begin like one are kept.
  std::string lead;
  if (fBytesRead == 0 && Peek() == 0xEF) {
    lead += static_cast<char>(Get());
    if (Peek() == 0xBB) {
      lead += static_cast<char>(Get());
      if (Peek() == 0xBF) {
        Get();
        lead.clear();
        fColumn = 1;
      }
    }
  }
  if (Peek() == kEof && lead.empty()) {
    aFields.clear();
    return false;
  }
  fRecordLine = fLine;
  // The fields go into aFields' own strings, whose storage the last record
  // left there, so that reading a file allocates little per record.
  std::size_t count = 0;
  for (;;) {
    if (count == aFields.size()) aFields.emplace_back();
    std::string& field = aFields[count++];
    field.assign(lead);
    lead.clear();
    if (Peek() == '"') {
      const std::int64_t line = fLine;
      const std::int64_t column = fColumn;
      Get();
      for (;;) {
        const int c = Get();
        if (c == kEof) throw bad(line, column, "a quoted field is not closed");
        if (c == '"') {
          if (Peek() != '"') break;
          Get();
        }
        field += static_cast<char>(c);
      }
      const int next = Peek();
      if (next != ',' && next != '\r' && next != '\n' && next != kEof) {
        throw bad(fLine, fColumn, "text after the closing quote of a field");
      }
    } else {
      for (int c = Peek(); c != kEof && c != ',' && c != '\r' && c != '\n'; c = Peek()) {
        if (c == '"') throw bad(fLine, fColumn, "a quote inside a field that is not quoted");
        field += static_cast<char>(Get());
      }
    }
    const int c = Get();
    if (c == ',') continue;
    if (c == '\r' && Get() != '\n') throw bad(fLine, fColumn - 1, "a CR not followed by LF");
    aFields.resize(count);
    return true;
  }
}

void AppendCsvField(std::string& aOut, std::string_view aField) {
  if (aField.find_first_of(",\"\r\n") == std::string_view::npos) {
    aOut += aField;
    return;
  }
  aOut += '"';
  for (const char c : aField) {
    if (c == '"') aOut += '"';
    aOut += c;
  }
  aOut += '"';
}

void WriteCsvRecord(std::ostream& aOut, const std::vector<std::string>& aFields) {
  std::string line;
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvField(line, aFields[i]);
  }
  line += "\r\n";
  aOut << line;
}

// ---------------------------------------------------------------------------
// Permissions

const std::vector<std::string>& PermissionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const TPermission& permission : kPermissions) all.emplace_back(permission.Name);
    return all;
  }();
  return names;
}

int PermissionBit(std::string_view aName) {
  const std::string upper = om::AsciiUpperCase(aName);
  for (const TPermission& permission : kPermissions) {
    if (upper == permission.Name) return permission.Flag;
  }
  // The closest names: the nearest by edit distance, with or without the prefix.
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const TPermission& permission : kPermissions) {
    const std::string_view name = permission.Name;
    std::size_t distance = EditDistance(upper, name);
    if (!upper.starts_with("SEC_")) distance = std::min(distance, EditDistance(upper, name.substr(4)));
    ranked.emplace_back(distance, permission.Name);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string message = "Unknown permission \"" + std::string(aName) + "\"; closest: ";
  for (std::size_t i = 0; i < 3 && i < ranked.size(); ++i) {
    if (i > 0) message += ", ";
    message += ranked[i].second;
  }
  message += " (Korvath permissions lists all)";
  throw ECommandFailure(ecUsage, message);
}

}  // namespace korvath
