// Helpers the Korvath command groups share: aligned tables, JSON, the text forms
// of column values, RFC 4180 CSV, password entry, the progress bar, and the
// contact import and export that the benchmark drives directly.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "KorvathCommands.h"
#include "omCore.h"

class TomDBUser;

namespace korvath {

// JSON documents keep their fields in the order written, so output is stable.
using TJson = nlohmann::ordered_json;

// Writes aDocument and a line end.
void PrintJson(std::ostream& aOut, const TJson& aDocument);

// aText with every control character written visibly: TAB, LF and CR as \t, \n
// and \r, the other C0 controls and DEL as \xHH, the C1 controls as \u00HH. What
// a table shows comes from the database, so an escape sequence stored there must
// never reach the terminal as one. Never raises.
std::string EscapeControls(std::string_view aText);

// A table for people: a header row and rows, each column as wide as its widest
// cell (counted in characters, not bytes). Cells are shown with their control
// characters escaped (EscapeControls). Not thread-safe.
class TTextTable {
 public:
  explicit TTextTable(std::vector<std::string> aHeaders) : fHeaders(std::move(aHeaders)) {}
  void AddRow(std::vector<std::string> aCells);
  bool Empty() const { return fRows.empty(); }
  // Writes the header, a rule and the rows, columns separated by two blanks.
  void Print(std::ostream& aOut) const;

 private:
  std::vector<std::string> fHeaders;
  std::vector<std::vector<std::string>> fRows;
};

// Text forms of a column value. Never raise.
//
// For people: the locale's number and date forms; empty for null.
std::string PeopleText(const om::TOmProperty& aProperty);
// For JSON: numbers, Booleans and null as such; texts, GUIDs and amounts (exact
// decimal text) as strings; date-times as ISO 8601 "yyyy-mm-ddThh:nn:ss.zzz".
TJson JsonValue(const om::TOmProperty& aProperty);
// For files (CSV): fixed forms whatever the locale: whole numbers, "." decimals,
// "true"/"false", ISO 8601 date-times, braced GUIDs; empty for null.
std::string MachineText(const om::TOmProperty& aProperty);
// ISO 8601 "yyyy-mm-ddThh:nn:ss.zzz" of a date-time.
std::string IsoDateTime(om::TDateTime aValue);

// The same texts for many rows, appended to a buffer: MachineText, and
// JsonValue as PrintJson writes it. Which form a column takes is found once per
// column and property class, not for every value, and a plain text property's
// value goes into the buffer without a copy between. Not thread-safe.
class TValueWriter {
 public:
  // Appends MachineText(aProperty); aColumn numbers the column (from 0) whose
  // values aProperty holds.
  void AppendMachineText(std::string& aOut, std::size_t aColumn, const om::TOmProperty& aProperty);
  // Appends JsonValue(aProperty) as PrintJson writes it.
  void AppendJson(std::string& aOut, std::size_t aColumn, const om::TOmProperty& aProperty);

 private:
  enum class TForm : std::uint8_t;
  TForm FormOf(std::size_t aColumn, const om::TOmProperty& aProperty);

  struct TColumnForm {
    const std::type_info* Type = nullptr;  // the property class the form was found for
    TForm Form{};
  };
  std::vector<TColumnForm> fForms;  // by column
  std::string fText;                // a text value in UTF-8, reused
};

// Appends aText as a JSON string as PrintJson writes one.
void AppendJsonString(std::string& aOut, std::string_view aText);

// Stores the file form aText (as MachineText writes it) into aProperty. An empty
// text makes a nullable column null and leaves any other as it is. Answers an
// empty text when stored, else why the value does not fit the column, leaving
// the property as it was.
std::string SetFromMachineText(om::TOmProperty& aProperty, std::string_view aText);

// True when aText is well-formed UTF-8.
bool IsUtf8(std::string_view aText);

// RFC 4180 CSV, UTF-8.
//
// Reads one record at a time from a stream. Fields may be quoted ("" inside for
// one quote; quoted fields may hold commas and line breaks); records end with
// CR LF or LF. A byte-order mark at the start is skipped. Not thread-safe.
class TCsvReader {
 public:
  explicit TCsvReader(std::istream& aIn) : fIn(aIn) {}
  // Reads the next record into aFields; false at the end of input. Raises
  // ECommandFailure ecBadInput naming the line and column of malformed input.
  bool Next(std::vector<std::string>& aFields);
  // The line on which the record last read starts, from 1.
  std::int64_t RecordLine() const { return fRecordLine; }
  // Bytes consumed so far.
  std::int64_t BytesRead() const { return fBytesRead; }

 private:
  int Get();
  int Peek();

  std::istream& fIn;
  std::int64_t fLine = 1;        // line of the next character
  std::int64_t fColumn = 1;      // column (in characters) of the next character
  std::int64_t fRecordLine = 0;  // line on which the last record started
  std::int64_t fBytesRead = 0;
};

// Writes aFields as one record ending in CR LF, quoting fields that need it.
void WriteCsvRecord(std::ostream& aOut, const std::vector<std::string>& aFields);
// Appends aField as one field of a record as WriteCsvRecord writes it (without
// the comma before it).
void AppendCsvField(std::string& aOut, std::string_view aField);

// A progress bar on standard error, drawn only when it is a terminal and redrawn
// at most every percent. Not thread-safe.
class TProgressBar {
 public:
  TProgressBar(TConsole& aConsole, std::string aLabel, std::int64_t aTotal);
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;
  void Update(std::int64_t aDone);

 private:
  TConsole& fConsole;
  std::string fLabel;
  std::int64_t fTotal;
  int fShownPercent = -1;
  bool fActive;
};

// Asks for a password: one line of standard input with aFromStdin; else, on a
// terminal, prompted for without echo (twice when aConfirm). Raises
// ECommandFailure: ecUsage without --password-stdin and without a terminal,
// ecRefused for an empty password, two entries that differ, or text that is not
// UTF-8. The answer is UTF-16, as the model takes it.
std::u16string ReadPassword(TConsole& aConsole, const std::string& aPrompt, bool aFromStdin,
                            bool aConfirm);
// Overwrites a secret before its storage is released.
void Wipe(std::u16string& aSecret);
void Wipe(std::string& aSecret);

// Removes a file when it goes, unless released, so that a command never leaves
// behind a half-written file it created. Not thread-safe.
class TRemoveGuard {
 public:
  explicit TRemoveGuard(std::string aPath) : fPath(std::move(aPath)) {}
  ~TRemoveGuard();
  TRemoveGuard(const TRemoveGuard&) = delete;
  TRemoveGuard& operator=(const TRemoveGuard&) = delete;
  void Release() { fPath.clear(); }

 private:
  std::string fPath;  // empty once released
};

// Writes a file that only its owner may read, through aWrite. Without aReplace the
// name must be new: an existing file or symbolic link (dangling or not) is
// refused, and no link is ever followed. With aReplace the file is written under a
// temporary name beside aPath and then moved over it, so a link there is replaced,
// never written through. Raises ECommandFailure ecRefused when the name exists
// (without aReplace) or the file cannot be written, and passes on what aWrite
// raises; no new file is left behind then.
void WriteOwnerOnlyFile(const std::string& aPath, bool aReplace,
                        const std::function<void(std::ostream&)>& aWrite);

// The 82 permission names, by bit number.
const std::vector<std::string>& PermissionNames();
// The bit of a permission name (any letter case); raises ECommandFailure ecUsage
// naming the closest names when it is unknown.
int PermissionBit(std::string_view aName);

// Every row of aClass's table through aEngine, in key order; the first aLimit
// rows only when aLimit is not -1 (the database applies it). Raises the engine's
// errors.
std::unique_ptr<om::TomObjectSet> LoadAll(om::IomDBEngine& aEngine, om::TomObjectClass aClass,
                                          std::int32_t aLimit = -1);

// Every row of aClass's table through aEngine, in key order (the first aLimit
// only when aLimit is not -1), handed to aVisit one at a time as LoadAll would
// load it; where the engine can walk its rows, no more than one object is held
// at once. Raises the engine's errors and what aVisit raises, which end the walk.
void ForEachRecord(om::IomDBEngine& aEngine, om::TomObjectClass aClass, std::int32_t aLimit,
                   const std::function<void(const om::TOmObject&)>& aVisit);

// The problems check finds in the database behind aEngine: SQLite's integrity
// check where the engine offers it, rows whose values cannot be read, security
// strings that are not 44 characters of Base64, record GUIDs held twice. Empty
// when there are none. Raises only what the engine raises outside those checks.
std::vector<std::string> CheckDatabase(om::IomDBEngine& aEngine);

// Writes every contact as CSV: a header row of column names (fixed columns, then
// the custom fields), then one record per contact in key order. Answers the
// number of contacts written. Raises the engine's errors.
std::int64_t ExportContactsCsv(om::IomDBEngine& aEngine, std::ostream& aOut);
// Adds one contact per CSV record after a header row of column names (any letter
// case, any order; CONTACT_INT is ignored, the database assigns keys), all in one
// transaction. aTotalBytes (0 when unknown) sizes the progress bar. Raises
// ECommandFailure ecBadInput naming the line and column of the first bad value,
// after rolling everything back; the engine's errors likewise.
std::int64_t ImportContactsCsv(om::IomDBEngine& aEngine, std::istream& aIn, TConsole& aConsole,
                               std::int64_t aTotalBytes);

}  // namespace korvath
