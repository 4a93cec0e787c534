// The line protocol between the reliability writer and the tests that drive it:
// the commands it reads, the lines it prints, and one setting record as plain
// values that both sides compare.
//
// The writer prints a "try" line before each write call and an "ack" line only
// after the call has returned, so a test that reads the lines knows which writes
// are acknowledged and which single one may have been under way when the writer
// died. Every line ends with "\n"; a last line without it was cut off and counts
// as not printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TomdbGlobalSetting;

namespace om::reliability {

// One "GLOBALSETTINGS" row as the tests compare it. Texts are UTF-8; the date-time
// is whole milliseconds since 30 December 1899, which every engine keeps exactly.
struct TSettingState {
  std::int64_t Key = 0;  // 0 before the insert has returned
  std::string Guid;      // braced upper-case text
  std::string Name;
  std::string Value;
  std::int32_t Flags = 0;
  std::int32_t Version = 0;
  std::string ModifiedBy;
  std::int64_t ModifiedOnMs = 0;

  friend bool operator==(const TSettingState&, const TSettingState&) = default;
};

// The values of aSetting.
TSettingState StateOf(const TomdbGlobalSetting& aSetting);
// Writes every value of aState except the key into aSetting.
void AssignState(TomdbGlobalSetting& aSetting, const TSettingState& aState);
// A readable one-line description for test failure messages.
std::string Describe(const TSettingState& aState);

enum class TWriteOp : std::uint8_t { Insert, Update, Delete };

// What a line of the writer says.
enum class TLineKind : std::uint8_t {
  Ready,   // "ready": opened, waiting for commands
  Try,     // a write is about to be called; State holds what it writes
  Ack,     // that write returned; State holds what is now stored (with its key)
  Fail,    // that write raised; Error holds "Class: message"
  Done,    // a bounded "write" command finished
  Closed,  // "quit" closed the engine; the process ends next
  Error,   // anything else raised (an open, a load); Error holds "Class: message"
};

struct TWriterLine {
  TLineKind Kind = TLineKind::Ready;
  TWriteOp Op = TWriteOp::Insert;  // Try, Ack and Fail
  TSettingState State;             // Try and Ack
  std::string Error;               // Fail and Error
};

// The line (with its "\n") for aLine.
std::string FormatLine(const TWriterLine& aLine);
// Reads one line without its "\n"; answers nothing for text the writer never prints.
std::optional<TWriterLine> ParseLine(std::string_view aText);

// Commands the writer reads from standard input, one per line:
//   "schema"   create the stored tables when missing
//   "load"     read every setting (the writer updates and deletes among them)
//   "write N"  make N writes, then print "done"
//   "loop"     make writes until killed
//   "quit"     close the engine, print "closed" and end (so does end of input)
// Each write is an insert, an update or a delete, chosen by the writer's seed.

}  // namespace om::reliability
