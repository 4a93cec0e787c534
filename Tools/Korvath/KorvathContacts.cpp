// Korvath's contact commands: contacts list|show|export|import. Files are
// RFC 4180 CSV in UTF-8 with a header row of column names, custom fields
// included; an import is one transaction, so it lands whole or not at all.
#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>

#include "KorvathSupport.h"
#include "omFiles.h"
#include "omGuid.h"
#include "omLocale.h"
#include "omPg.h"
#include "omSqlEngine.h"
#include "omSqlite.h"
#include "omText.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"

namespace korvath {

namespace {

using om::IomDBEngine;
namespace fs = std::filesystem;

// Lists, shows, exports and imports contacts, working from the properties of the record class so
// that custom fields need no code of their own. AddContactCommands ties each command to an action,
// which runs after parsing on the opened engine. Reading streams the records: JSON and CSV rows
// are appended to a block buffer, while the text table keeps its cells to find the column widths.
// Import first maps the header to property indexes and loads the size bounds, then checks and
// writes the rows inside one transaction. A bad row throws out of that transaction, on which the
// "nothing was imported" messages rely.
std::string ColumnName(const om::TOmProperty& aProperty) {
  return om::Utf16ToUtf8(om::AnsiToUtf16(aProperty.FieldName()));
}

// The stored columns of a contact, in property order.
std::vector<const om::TOmProperty*> Columns(const om::TOmObject& aContact) {
  // The pointers belong to aContact, so it must stay alive while the result is used.
  std::vector<const om::TOmProperty*> columns;
  for (std::int32_t i = 0; i < aContact.PropertiesCount(); ++i) {
    const om::TOmProperty* property = aContact.GetProperty(i);
    if (!property->IsTransient()) columns.push_back(property);
  }
  return columns;
}

// TJsonElementWriter writes the same members for the list command without building an object, so a
// change of layout or columns here must be made there too.
TJson ContactJson(const TomDBContact& aContact) {
  TJson object = TJson::object();
  for (const om::TOmProperty* column : Columns(aContact))
    object[ColumnName(*column)] = JsonValue(*column);
  return object;
}

// Output gathered in a buffer and written to its stream a block at a time:
// many rows of small pieces cost one stream write per block. Whatever was
// gathered is written when the writer goes, also when an error ends the rows.
class TBlockWriter {
 public:
  // Rows are appended whole before the size is tested, so the buffer can pass the block size. The
  // extra quarter, 16 KiB on top of 64 KiB, lets a usual last row fit without a reallocation.
  explicit TBlockWriter(std::ostream& aOut) : fOut(aOut) { fBuffer.reserve(kBlock + kBlock / 4); }
  ~TBlockWriter() { Write(); }
  TBlockWriter(const TBlockWriter&) = delete;
  TBlockWriter& operator=(const TBlockWriter&) = delete;
  // The buffer to append to; call Written after appending.
  std::string& Buffer() noexcept { return fBuffer; }
  void Written() {
    // A smaller buffer is left to grow, so text appended here reaches the stream only at a later
    // call or when the writer is destroyed. Anything written straight to the stream in between
    // would come out ahead of it.
    if (fBuffer.size() >= kBlock) Write();
  }
  void Write() {
    fOut.write(fBuffer.data(), static_cast<std::streamsize>(fBuffer.size()));
    fBuffer.clear();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::ostream& fOut;
  std::string fBuffer;
};

// Appends objects' columns as elements of a JSON array that PrintJson would
// write whole: each an object of the columns (ContactJson's), its lines
// indented by two blanks. Not thread-safe.
class TJsonElementWriter {
 public:
  // Counts stored columns only, apart from the property index, because the key and value writers
  // keep their per-column state by that number.
  void Append(std::string& aOut, const om::TOmObject& aObject) {
    std::size_t column = 0;
    for (std::int32_t i = 0; i < aObject.PropertiesCount(); ++i) {
      const om::TOmProperty& property = *aObject.GetProperty(i);
      if (property.IsTransient()) continue;
      // The first column opens the object and later ones begin with a comma, so no trailing comma
      // has to be removed. The closing brace gets no line break, because the caller puts either a
      // comma or the closing bracket after it.
      aOut += column == 0 ? "  {\n    " : ",\n    ";
      aOut += KeyOf(column, property);
      fValues.AppendJson(aOut, column, property);
      ++column;
    }
    aOut += column == 0 ? "  {}" : "\n  }";
  }

 private:
  // '"NAME": ' of the column, made once per column name.
  const std::string& KeyOf(std::size_t aColumn, const om::TOmProperty& aProperty) {
    // Columns arrive in rising order, so the vector grows during the first object and is then
    // reused.
    if (aColumn >= fKeys.size()) fKeys.resize(aColumn + 1);
    TKey& key = fKeys[aColumn];
    // The name is compared as well as the position, so an object with another column in this place
    // gets a new key, not the cached one.
    if (key.Text.empty() || key.FieldName != aProperty.FieldName()) {
      key.FieldName = aProperty.FieldName();
      key.Text.clear();
      AppendJsonString(key.Text, ColumnName(aProperty));
      key.Text += ": ";
    }
    return key.Text;
  }

  struct TKey {
    std::string FieldName;  // the property's, as the key was made for it
    std::string Text;
  };
  std::vector<TKey> fKeys;  // by column
  TValueWriter fValues;
};

// Returns ecOk also when there are no contacts: JSON then gives an empty array and the table form
// reports its count.
int List(IomDBEngine& aEngine, TConsole& aConsole, bool aJson, int aLimit) {
  if (aJson) {
    // Written as the rows come, element by element, as PrintJson lays out a list.
    bool first = true;
    {
      // The inner block ends the writer's life before the closing bracket is written straight to
      // the stream. Without it the bracket would come ahead of the rows still in the buffer.
      TBlockWriter out(aConsole.Out);
      TJsonElementWriter elements;
      ForEachRecord(aEngine, TomDBContact::Class(), aLimit, [&](const om::TOmObject& aObject) {
        out.Buffer() += first ? "[\n" : ",\n";
        first = false;
        elements.Append(out.Buffer(), aObject);
        out.Written();
      });
    }
    // The flag is still set when no row came, and the whole array is written here. Otherwise the
    // opening bracket went out with the first row and only the end is due.
    aConsole.Out << (first ? "[]\n" : "\n]\n");
    return ecOk;
  }
  // The columns are as wide as their widest cell, so the cells are kept (not
  // the contacts) until the last row is known.
  TTextTable table({"Key", "Name", "Company", "Email", "Phone", "City"});
  std::int32_t shown = 0;
  ForEachRecord(aEngine, TomDBContact::Class(), aLimit, [&](const om::TOmObject& aObject) {
    // The cast holds because ForEachRecord was asked for records of this class.
    const auto& contact = static_cast<const TomDBContact&>(aObject);
    table.AddRow({PeopleText(contact.ContactInt()), PeopleText(contact.Name()),
                  PeopleText(contact.Company()), PeopleText(contact.Email()),
                  PeopleText(contact.PhoneNumber()), PeopleText(contact.City())});
    ++shown;
  });
  table.Print(aConsole.Out);
  // Without a limit every contact was shown and the count is known, which saves a query. With a
  // limit of 10 and 250 contacts stored, the line reads "10 of 250 contacts".
  const std::int32_t total =
      aLimit < 0 ? shown : aEngine.Count(*TomDBContact::Class().GetTemplate(), nullptr);
  aConsole.Out << shown << " of " << total << " contacts\n";
  return ecOk;
}

// Accepts a key or a GUID and tries the key first. The criteria take the contact's own property to
// say which column is compared.
int Show(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aKey, bool aJson) {
  TomDBContact contact;
  om::IOmDBCriteriaPtr criteria;
  std::int32_t key = 0;
  const auto [end, error] = std::from_chars(aKey.data(), aKey.data() + aKey.size(), key);
  // The number must use up the whole text: "12ab" yields 12 but stops early, and 5000000000
  // overflows 32 bits. Both fall through to the GUID test and then to the usage error.
  if (error == std::errc() && end == aKey.data() + aKey.size()) {
    criteria = std::make_shared<om::TomPropertyIsValue>(contact.ContactInt(), std::int64_t{key});
  } else if (const auto guid = om::TryTextToGuid(om::Utf8ToUtf16(aKey))) {
    criteria = std::make_shared<om::TomPropertyIsValue>(contact.ContactId(), *guid);
  } else {
    throw ECommandFailure(ecUsage,
                          "A contact is named by its key (a whole number) or its GUID "
                          "({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})");
  }
  // Counting first turns a missing contact into ecNotFound, before Query and the output below rely
  // on a row being there.
  if (aEngine.Count(contact, criteria) == 0)
    throw ECommandFailure(ecNotFound, "No contact " + aKey);
  aEngine.Query(contact, criteria);
  if (aJson) {
    PrintJson(aConsole.Out, ContactJson(contact));
    return ecOk;
  }
  TTextTable table({"Column", "Value"});
  for (const om::TOmProperty* column : Columns(contact))
    table.AddRow({ColumnName(*column), PeopleText(*column)});
  table.Print(aConsole.Out);
  return ecOk;
}

int Export(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aFile, bool aForce) {
  // Here the CSV itself occupies standard output, so the count goes to standard error, where it
  // cannot end up in a piped file. With a named file the count can go to standard output.
  if (aFile == "-") {
    const std::int64_t count = ExportContactsCsv(aEngine, aConsole.Out);
    aConsole.Out.flush();
    aConsole.Err << "Exported " << count << " contacts\n";
    return ecOk;
  }
  std::int64_t count = 0;
  // The count leaves the callback through the captured variable, so it is valid only after this
  // call returns.
  WriteOwnerOnlyFile(aFile, aForce,
                     [&](std::ostream& aOut) { count = ExportContactsCsv(aEngine, aOut); });
  aConsole.Out << "Exported " << count << " contacts to " << aFile << '\n';
  return ecOk;
}

int Import(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aFile) {
  std::int64_t count = 0;
  if (aFile == "-") {
    count = ImportContactsCsv(aEngine, aConsole.In, aConsole, 0);
  } else {
    const fs::path path = om::Utf8Path(aFile);
    std::error_code error;
    // On POSIX systems a folder can be opened for reading and fails only when read, so it is ruled
    // out before the stream is made.
    if (fs::is_directory(path, error)) {
      throw ECommandFailure(ecNotFound, "\"" + aFile + "\" is a folder, not a CSV file");
    }
    // Binary mode hands the reader the bytes as they are in the file, with no translation of line
    // ends on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ECommandFailure(ecNotFound, "Cannot read \"" + aFile + "\"");
    // The size serves only the progress bar. If it cannot be read the import goes on with 0, the
    // value also passed for standard input.
    const auto size = fs::file_size(path, error);
    count = ImportContactsCsv(aEngine, in, aConsole, error ? 0 : static_cast<std::int64_t>(size));
  }
  aConsole.Out << "Imported " << count << " contacts\n";
  return ecOk;
}

// Characters of UTF-8 text: bytes that do not continue a sequence.
std::int64_t CharacterCount(std::string_view aText) {
  std::int64_t count = 0;
  // Continuation bytes have the top bits 10, so masking with 0xC0 gives 0x80 for them. An e with
  // acute accent is C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, which makes one
  // character.
  for (const char c : aText) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Keeps a long cell from filling an error message: a value of 41 bytes is quoted as its first 40
// and three dots, one of 40 bytes as it is.
std::string Shown(std::string_view aValue) {
  std::string text(aValue.substr(0, 40));
  if (aValue.size() > 40) text += "...";
  return "\"" + text + "\"";
}

}  // namespace

// Header and rows both walk the properties in index order and skip the transient ones, which keeps
// each value under its name. A change to one walk must be made to the other.
std::int64_t ExportContactsCsv(IomDBEngine& aEngine, std::ostream& aOut) {
  TomDBContact shape;  // the columns, custom ones included, even with no contact
  std::vector<std::string> header;
  for (const om::TOmProperty* column : Columns(shape)) header.push_back(ColumnName(*column));
  // Goes straight to the stream, so it has to come before the first block of rows is written.
  WriteCsvRecord(aOut, header);
  std::int64_t count = 0;
  TBlockWriter out(aOut);
  TValueWriter values;
  std::string field;
  ForEachRecord(aEngine, TomDBContact::Class(), -1, [&](const om::TOmObject& aObject) {
    std::string& line = out.Buffer();
    std::size_t column = 0;
    // Walks the properties directly instead of calling Columns, which would build a vector for
    // every contact.
    for (std::int32_t i = 0; i < aObject.PropertiesCount(); ++i) {
      const om::TOmProperty& property = *aObject.GetProperty(i);
      if (property.IsTransient()) continue;
      if (column > 0) line += ',';
      // The string is reused for each value, and the call below appends, so the previous value has
      // to be cleared.
      field.clear();
      values.AppendMachineText(field, column, property);
      AppendCsvField(line, field);
      ++column;
    }
    line += "\r\n";
    out.Written();
    ++count;
  });
  return count;
}

// Works in three steps: map the header, load the size bounds, write the rows. Header faults are
// thus found before the transaction starts. aTotalBytes is 0 when the size of the input is not
// known.
std::int64_t ImportContactsCsv(IomDBEngine& aEngine, std::istream& aIn, TConsole& aConsole,
                               std::int64_t aTotalBytes) {
  TCsvReader reader(aIn);
  std::vector<std::string> header;
  if (!reader.Next(header)) {
    throw ECommandFailure(ecBadInput,
                          "The CSV input is empty; it needs a header row of column names");
  }
  // Which property each column fills: -1 for CONTACT_INT, which the database assigns.
  const TomDBContact shape;
  // Entries hold property indexes, not positions among the stored columns, so they can be passed
  // to GetProperty of any contact. The used flags have one place per property for the same reason.
  std::vector<std::int32_t> target(header.size(), -1);
  std::vector<bool> used(static_cast<std::size_t>(shape.PropertiesCount()), false);
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    // Matched without regard to ASCII case and skipped before the duplicate test. The column that
    // export writes may therefore stay in the file; its old keys are ignored.
    if (om::SameTextAscii(name, "CONTACT_INT")) continue;
    std::int32_t found = -1;
    for (const om::TOmProperty* column : Columns(shape)) {
      if (om::SameTextAscii(ColumnName(*column), name)) found = column->Index();
    }
    const std::string where =
        "Line " + std::to_string(reader.RecordLine()) + ", column " + std::to_string(i + 1) + ": ";
    if (found < 0) {
      std::string all;
      for (const om::TOmProperty* column : Columns(shape))
        all += (all.empty() ? "" : ", ") + ColumnName(*column);
      throw ECommandFailure(ecBadInput, where + "unknown column " + Shown(name) +
                                            "; the columns are " + all + "; nothing was imported");
    }
    // Two columns for one property would let the later one silently overwrite the earlier in every
    // row.
    if (used[static_cast<std::size_t>(found)]) {
      throw ECommandFailure(ecBadInput,
                            where + "column " + name + " appears twice; nothing was imported");
    }
    used[static_cast<std::size_t>(found)] = true;
    target[i] = found;
  }

  // The size a custom text field is defined with bounds its values, in characters.
  std::vector<std::int64_t> maxChars(header.size(), 0);  // 0: no bound
  {
    // Names are upper-cased both when stored and when looked up, so a definition matches its
    // column whatever the ASCII case. The block releases the definitions before the rows are read.
    std::map<std::u16string, std::int32_t> sizes;
    const auto definitions = LoadAll(aEngine, TomDBContactField::Class());
    for (const om::TOmObject* object : *definitions) {
      const auto& field = static_cast<const TomDBContactField&>(*object);
      // Definitions of other tables would bring in sizes of fields that merely share a name, and a
      // null size has no value to read.
      if (!om::SameTextAscii(field.TableName().Value(), u"CONTACTS") || field.FieldSize().IsNull())
        continue;
      sizes[om::AsciiUpperCase(field.FieldName().Value())] = field.FieldSize().Value();
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (target[i] < 0) continue;
      const om::TOmProperty& column = *shape.GetProperty(target[i]);
      const auto size = sizes.find(om::AsciiUpperCase(om::AnsiToUtf16(column.FieldName())));
      // A size of zero or less sets no bound, and the cast limits the rule to text columns, so a
      // size given for another type has no effect on its values.
      if (size != sizes.end() && size->second > 0 &&
          dynamic_cast<const om::TomStringProperty*>(&column) != nullptr) {
        maxChars[i] = size->second;
      }
    }
  }

  // Read once, so all contacts of one import that carry no times of their own share the same
  // moment.
  const om::TDateTime now = om::Now();
  std::int64_t count = 0;
  TProgressBar progress(aConsole, "Importing contacts", aTotalBytes);
  aEngine.RunInTransaction([&] {
    // Contacts go in bulk where the engine can; the client may send them later
    // in batches, so the line of each is kept to name the one it refuses.
    std::unique_ptr<om::IomDBObjectWriter> writer;
    // The writer stays null for an engine without the SQL interface; each contact is then written
    // alone by Update, and the code below tests the pointer for both cases.
    if (auto* sqlEngine = dynamic_cast<om::IomSqlDBEngine*>(&aEngine))
      writer = sqlEngine->BeginInsert(shape, false);
    std::vector<std::int64_t> lines;  // by contact written
    const auto lineOf = [&](std::int64_t aCurrent) {
      // Without a writer the contact being written is the one refused, so its own line is right.
      if (!writer) return aCurrent;
      const std::int64_t failed = writer->FailedObject();
      return failed >= 0 && failed < static_cast<std::int64_t>(lines.size())
                 ? lines[static_cast<std::size_t>(failed)]
                 : std::int64_t{-1};
    };
    const auto where = [](std::int64_t aLine) {
      return aLine > 0 ? "Line " + std::to_string(aLine) + ": " : std::string();
    };
    // Runs aWrite, turning a refusal of the database into bad input at its line.
    const auto write = [&](std::int64_t aCurrent, const std::function<void()>& aWrite) {
      try {
        aWrite();
      } catch (const om::ESQLiteNativeException& e) {
        // Only a broken constraint is the fault of the data. Other errors, such as a full disk, go
        // on with their own type and so are not reported as bad input.
        if (!e.IsConstraintViolation()) throw;
        throw ECommandFailure(ecBadInput, where(lineOf(aCurrent)) + "the contact was refused (" +
                                              e.what() + "); nothing was imported");
      } catch (const om::EPgNativeException& e) {
        // Class 23: integrity constraint violations, such as a repeated GUID.
        if (e.SqlState().rfind("23", 0) != 0) throw;
        // The test above looks for the prefix only: state 23505, a repeated unique value, passes
        // and becomes bad input, while 40001 is thrown on unchanged.
        throw ECommandFailure(ecBadInput, where(lineOf(aCurrent)) + "the contact was refused (" +
                                              e.what() + "); nothing was imported");
      } catch (const om::EConvertError& e) {
        throw ECommandFailure(ecBadInput,
                              where(lineOf(aCurrent)) + e.what() + "; nothing was imported");
      }
    };
    std::vector<std::string> fields;
    while (reader.Next(fields)) {
      // Taken right after Next, because it belongs to the record just read.
      const std::int64_t line = reader.RecordLine();
      // Must precede the count test, or a blank line at the end of a file with several columns
      // would be refused for having one field.
      if (fields.size() == 1 && fields.front().empty()) continue;  // blank line
      if (fields.size() != header.size()) {
        throw ECommandFailure(
            ecBadInput, "Line " + std::to_string(line) + ": " + std::to_string(fields.size()) +
                            " fields, the header has " + std::to_string(header.size()) +
                            "; nothing was imported");
      }
      // A new contact for each row, so no value of the row before can remain in a column that this
      // file does not fill.
      TomDBContact contact;
      // A record made now was created and modified now, unless the file says when.
      contact.CreatedOn().SetValue(now);
      contact.ModifiedOn().SetValue(now);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (target[i] < 0) continue;
        // An empty cell in these two columns keeps the time set above. In other columns an empty
        // cell is passed on to be set like any value.
        if (fields[i].empty() && (target[i] == contact.CreatedOn().Index() ||
                                  target[i] == contact.ModifiedOn().Index())) {
          continue;
        }
        om::TOmProperty& property = *contact.GetProperty(target[i]);
        std::string reason;
        // Compares characters, not bytes: with a size of 20, twenty two-byte letters take 40 bytes
        // and pass, while twenty-one are refused. Such a value is never set on the contact.
        if (maxChars[i] > 0 && CharacterCount(fields[i]) > maxChars[i]) {
          reason =
              "is longer than the field's size of " + std::to_string(maxChars[i]) + " characters";
        } else {
          // An empty reason means the value was accepted; otherwise the text completes the message
          // below, after the quoted value.
          reason = SetFromMachineText(property, fields[i]);
        }
        if (!reason.empty()) {
          throw ECommandFailure(ecBadInput, "Line " + std::to_string(line) + ", column " +
                                                std::to_string(i + 1) + " (" + header[i] +
                                                "): " + Shown(fields[i]) + " " + reason +
                                                "; nothing was imported");
        }
      }
      write(line, [&] {
        if (!writer) {
          aEngine.Update(contact);
          return;
        }
        // Stored before Add, so that if Add itself refuses this contact its index already has a
        // line.
        lines.push_back(line);
        writer->Add(contact);
      });
      // With a bulk writer this counts contacts handed over, perhaps not yet sent. The number is
      // reported only if Finish below succeeds as well.
      ++count;
      progress.Update(reader.BytesRead());
    }
    // Sends what is still waiting, inside the transaction, so a late refusal also undoes the
    // import. It goes through write to get the same error handling; the -1 is not used, because
    // with a writer the line comes from the failed index.
    if (writer) write(-1, [&] { writer->Finish(); });
  });
  return count;
}

// Option values live in shared pointers, since the CLI11 tree and this function's locals are gone
// when the action runs. CLI11 fills them while parsing, the callback then stores an action holding
// its own copies of the pointers, and the action reads the values when it is called.
void AddContactCommands(CLI::App& aApp, TCommandAction& aAction) {
  CLI::App* contacts = aApp.add_subcommand("contacts", "List, show, export and import contacts");
  contacts->require_subcommand(1);
  {
    auto json = std::make_shared<bool>(false);
    auto limit = std::make_shared<int>(-1);
    CLI::App* list = contacts->add_subcommand("list", "List contacts in key order");
    list->add_flag("--json", *json, "Write one JSON document (every column) instead of a table");
    // The range refuses negative numbers, so -1 can only be the default and means no limit.
    list->add_option("--limit", *limit, "Show at most this many")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    // The outer function runs during parsing and may refer to aAction; the inner one runs later
    // and must capture only the shared pointers.
    list->callback([&aAction, json, limit] {
      aAction = [json, limit](IomDBEngine& e, TConsole& c) { return List(e, c, *json, *limit); };
    });
  }
  {
    auto key = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* show = contacts->add_subcommand("show", "Show every column of one contact");
    show->add_option("KEY", *key, "The contact's key or GUID")->required();
    show->add_flag("--json", *json, "Write one JSON document instead of a table");
    show->callback([&aAction, key, json] {
      aAction = [key, json](IomDBEngine& e, TConsole& c) { return Show(e, c, *key, *json); };
    });
  }
  {
    // Left out, FILE keeps this default and the export goes to standard output. Import has no
    // default and requires FILE, so it does not wait on standard input unless told to.
    auto file = std::make_shared<std::string>("-");
    auto force = std::make_shared<bool>(false);
    CLI::App* exportCommand = contacts->add_subcommand(
        "export",
        "Write every contact as CSV (RFC 4180, UTF-8, header row, custom fields "
        "included)");
    exportCommand->add_option("FILE", *file,
                              "The file to write; - (the default) for standard output");
    exportCommand->add_flag("--force", *force, "Replace FILE when it exists");
    exportCommand->callback([&aAction, file, force] {
      aAction = [file, force](IomDBEngine& e, TConsole& c) { return Export(e, c, *file, *force); };
    });
  }
  {
    auto file = std::make_shared<std::string>();
    CLI::App* importCommand = contacts->add_subcommand(
        "import",
        "Add the contacts of a CSV file (as export writes it) in one transaction: all "
        "or nothing; the first bad value is named by line and column");
    importCommand->add_option("FILE", *file, "The file to read; - for standard input")->required();
    importCommand->callback([&aAction, file] {
      aAction = [file](IomDBEngine& e, TConsole& c) { return Import(e, c, *file); };
    });
  }
}

}  // namespace korvath
