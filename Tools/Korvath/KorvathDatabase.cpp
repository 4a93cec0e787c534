// Korvath's commands on the database as a whole: init, info, check, backup.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <ostream>

#include "KorvathSupport.h"
#include "omDBEngineOpen.h"
#include "omFiles.h"
#include "omPg.h"
#include "omPgDatabaseEngine.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omDBCopy.h"
#include "u_omDBSchema.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"
#include "unUserUtils.h"

namespace korvath {

namespace {

namespace fs = std::filesystem;
using om::IomDBEngine;

// The record classes whose tables the console knows, in the order shown.
std::vector<om::TomObjectClass> StoredClasses() {
  return {TomDBUser::Class(), TomDBContact::Class(), TomDBContactField::Class(),
          TomdbGlobalSetting::Class()};
}

std::u16string TableOf(om::TomObjectClass aClass) {
  return dynamic_cast<om::IOmDbTable&>(*aClass.GetTemplate()).GetTableName();
}

std::vector<std::u16string> TableNames(IomDBEngine& aEngine) {
  if (auto* sql = dynamic_cast<om::IomSqlDBEngine*>(&aEngine)) return sql->Tables();
  return {};
}

// Rows of a table no record class stands for, asked of the engine itself.
std::int64_t EngineRowCount(IomDBEngine& aEngine, const std::u16string& aTable) {
  if (auto* sql = dynamic_cast<om::IomSqlDBEngine*>(&aEngine)) return sql->TableRowCount(aTable);
  return 0;
}

// libpq's version number (150018, or 90624 before 10) as the server shows it.
std::string PgVersionText(int aVersion) {
  if (aVersion >= 100000) {
    return std::to_string(aVersion / 10000) + "." + std::to_string(aVersion % 10000);
  }
  return std::to_string(aVersion / 10000) + "." + std::to_string(aVersion / 100 % 100) + "." +
         std::to_string(aVersion % 100);
}

// ---------------------------------------------------------------------------
// init

int Init(IomDBEngine& aEngine, TConsole& aConsole, bool aJson) {
  const std::vector<std::u16string> before = TableNames(aEngine);
  const std::vector<std::string> blocked = CreateDBSchema(aEngine);
  const std::vector<std::u16string> after = TableNames(aEngine);
  std::vector<std::string> created;
  for (const std::u16string& table : after) {
    if (std::find(before.begin(), before.end(), table) == before.end()) {
      std::u16string name = table;  // as the record class names it, whatever the engine's case
      for (const om::TomObjectClass aClass : StoredClasses()) {
        if (om::SameTextAscii(TableOf(aClass), table)) name = TableOf(aClass);
      }
      created.push_back(om::Utf16ToUtf8(name));
    }
  }
  if (aJson) {
    TJson document = {{"created", created}, {"notCreated", blocked}};
    PrintJson(aConsole.Out, document);
    return blocked.empty() ? ecOk : ecProblems;
  }
  if (created.empty() && blocked.empty()) {
    aConsole.Out << "The schema is complete; nothing was created.\n";
  } else {
    for (const std::string& table : created) aConsole.Out << "Created table " << table << '\n';
  }
  for (const std::string& line : blocked) aConsole.Out << line << '\n';
  if (!blocked.empty()) {
    aConsole.Out << "Rename or remove all but one of those rows and run init again.\n";
  }
  return blocked.empty() ? ecOk : ecProblems;
}

// ---------------------------------------------------------------------------
// info

int Info(IomDBEngine& aEngine, TConsole& aConsole, bool aJson) {
  auto* sqlite = dynamic_cast<om::IomSqliteDBEngine*>(&aEngine);
  auto* pg = dynamic_cast<om::IomPgDBEngine*>(&aEngine);
  const om::TomSqliteFileInfo file = sqlite != nullptr ? sqlite->FileInfo() : om::TomSqliteFileInfo{};
  const std::vector<std::u16string> tableNames = sqlite != nullptr ? file.Tables : TableNames(aEngine);

  TJson tables = TJson::array();
  for (const std::u16string& table : tableNames) {
    std::int64_t rows = 0;
    bool counted = false;
    std::u16string name = table;  // PostgreSQL folds the record classes' names to lower case
    for (const om::TomObjectClass aClass : StoredClasses()) {
      if (om::SameTextAscii(TableOf(aClass), table)) {
        rows = aEngine.Count(*aClass.GetTemplate(), nullptr);
        counted = true;
        name = TableOf(aClass);
      }
    }
    if (!counted) rows = EngineRowCount(aEngine, table);
    tables.push_back({{"name", om::Utf16ToUtf8(name)}, {"rows", rows}});
  }

  TJson fields = TJson::array();
  const bool hasFieldTable = std::any_of(tableNames.begin(), tableNames.end(), [](const auto& t) {
    return om::SameTextAscii(t, u"CONTACTFIELDS");
  });
  if (hasFieldTable) {
    const auto set = LoadAll(aEngine, TomDBContactField::Class());
    for (const om::TOmObject* object : *set) {
      const auto& field = static_cast<const TomDBContactField&>(*object);
      if (!om::SameTextAscii(field.TableName().Value(), u"CONTACTS")) continue;
      fields.push_back({{"name", om::Utf16ToUtf8(field.FieldName().Value())},
                        {"type", om::Utf16ToUtf8(field.FieldType().Value())},
                        {"prompt", om::Utf16ToUtf8(field.Prompt().Value())}});
    }
  }

  TTextTable tableList({"Table", "Rows"});
  for (const TJson& table : tables) {
    tableList.AddRow({table["name"].get<std::string>(), std::to_string(table["rows"].get<std::int64_t>())});
  }
  const auto printFields = [&](std::ostream& out) {
    if (fields.empty()) {
      out << "Custom contact fields: none\n";
      return;
    }
    out << "Custom contact fields:\n";
    TTextTable fieldList({"Field", "Type", "Prompt"});
    for (const TJson& field : fields) {
      fieldList.AddRow({field["name"].get<std::string>(), field["type"].get<std::string>(),
                        field["prompt"].get<std::string>()});
    }
    fieldList.Print(out);
  };

  if (pg != nullptr) {
    // A server database has no file; its URI is shown without any password.
    const std::string uri = pg->ConnectionForDisplay();
    const std::string version = PgVersionText(pg->ServerVersion());
    const std::string name = pg->DatabaseName();
    if (aJson) {
      PrintJson(aConsole.Out, TJson{{"engine", "postgresql"},
                                    {"connection", uri},
                                    {"serverVersion", version},
                                    {"databaseName", name},
                                    {"tables", tables},
                                    {"customContactFields", fields}});
      return ecOk;
    }
    std::ostream& out = aConsole.Out;
    out << "Database:      " << uri << '\n'
        << "PostgreSQL:    " << version << '\n'
        << "Database name: " << name << "\n\n";
    tableList.Print(out);
    out << '\n';
    printFields(out);
    return ecOk;
  }

  if (aJson) {
    TJson document = {{"engine", "sqlite"},
                      {"path", om::Utf16ToUtf8(file.FileName)},
                      {"fileSize", file.FileSize},
                      {"sqliteVersion", file.SqliteVersion},
                      {"journalMode", file.JournalMode},
                      {"lockingMode", file.LockingMode},
                      {"pageSize", file.PageSize},
                      {"pageCount", file.PageCount},
                      {"tables", tables},
                      {"customContactFields", fields}};
    PrintJson(aConsole.Out, document);
    return ecOk;
  }
  std::ostream& out = aConsole.Out;
  out << "Database:      " << om::Utf16ToUtf8(file.FileName) << '\n'
      << "File size:     " << file.FileSize << " bytes (" << file.PageCount << " pages of "
      << file.PageSize << " bytes)\n"
      << "SQLite:        " << file.SqliteVersion << '\n'
      << "Journal mode:  " << file.JournalMode << '\n'
      << "Locking mode:  " << file.LockingMode << "\n\n";
  tableList.Print(out);
  out << '\n';
  printFields(out);
  return ecOk;
}

// ---------------------------------------------------------------------------
// check

bool IsBase64SecurityString(const std::u16string& aText) {
  if (aText.size() != 44 || aText[43] != u'=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char16_t c = aText[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    const bool digit = c >= u'0' && c <= u'9';
    if (!letter && !digit && c != u'+' && c != u'/') return false;
  }
  return TUserUtils::Base64Decode(aText).size() == 32;
}

int Check(IomDBEngine& aEngine, TConsole& aConsole, bool aJson) {
  const std::vector<std::string> problems = CheckDatabase(aEngine);
  if (aJson) {
    PrintJson(aConsole.Out, TJson{{"ok", problems.empty()}, {"problems", problems}});
  } else if (problems.empty()) {
    // PostgreSQL has no integrity_check of its own; it checksums and verifies its
    // pages itself, so the line says so instead of claiming a check it did not run.
    const bool integrityChecked = dynamic_cast<om::IomSqliteDBEngine*>(&aEngine) != nullptr;
    aConsole.Out << (integrityChecked ? "ok: the integrity check passed"
                                      : "ok: the server checks its own storage")
                 << ", every value is readable, every security "
                    "string is 44 characters of Base64, every GUID is unique and no two users "
                    "share a login nor two settings a name\n";
  } else {
    for (const std::string& problem : problems) aConsole.Out << problem << '\n';
    aConsole.Out << problems.size() << (problems.size() == 1 ? " problem" : " problems")
                 << " found\n";
  }
  return problems.empty() ? ecOk : ecProblems;
}

// ---------------------------------------------------------------------------
// backup

int Backup(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aDest, bool aForce) {
  if (!IsUtf8(aDest)) throw ECommandFailure(ecUsage, "The backup path is not valid UTF-8");
  auto* sqlite = dynamic_cast<om::IomSqliteDBEngine*>(&aEngine);
  if (sqlite == nullptr) {
    throw ECommandFailure(ecUsage,
                          "backup makes a SQLite file copy of a SQLite database; copy a "
                          "PostgreSQL database with \"copy-to DEST\" (a file or a postgresql:// "
                          "URI)");
  }
  const fs::path dest = fs::absolute(om::Utf8Path(aDest));
  const std::string destText = om::PathUtf8(dest);
  std::error_code error;
  if (fs::exists(dest, error) && !aForce) {
    throw ECommandFailure(ecRefused, "\"" + destText +
                                         "\" exists; nothing was written (add --force to "
                                         "replace it)");
  }
  if (fs::is_directory(dest, error)) {
    throw ECommandFailure(ecRefused, "\"" + destText + "\" is a folder");
  }
  const om::TomSqliteFileInfo source = sqlite->FileInfo();
  if (fs::equivalent(dest, om::Utf16Path(source.FileName), error)) {
    throw ECommandFailure(ecRefused, "The backup would overwrite the database itself");
  }

  // The copy is made and checked under a temporary name beside the destination
  // and only then moved into place, so a failed backup leaves no half file; the
  // temporary file is created for the owner alone, as the database is.
  const fs::path temporaryPath = om::CreateUniqueOwnerOnlyFile(dest, ".korvath-", error);
  if (error) {
    throw ECommandFailure(ecRefused, "Cannot create a file beside \"" + destText +
                                         "\": " + error.message());
  }
  const std::string temporary = om::PathUtf8(temporaryPath);
  TRemoveGuard removeTemporary(temporary);
  sqlite->BackupTo(om::Utf8ToUtf16(temporary));

  std::vector<std::string> problems;
  {
    const std::unique_ptr<IomDBEngine> copy = om::OpenSeparateSqliteDBEngine(om::Utf8ToUtf16(temporary));
    problems = CheckDatabase(*copy);
  }
  if (!problems.empty()) {
    for (const std::string& problem : problems) aConsole.Err << problem << '\n';
    throw ECommandFailure(ecProblems, "The copy failed its check; nothing was written");
  }
  // Without --force the move refuses a destination that appeared meanwhile.
  if (aForce) {
    om::MoveFileReplacing(temporaryPath, dest, error);
  } else {
    om::MoveFileKeeping(temporaryPath, dest, error);
  }
  if (error) throw ECommandFailure(ecRefused, "Cannot write \"" + destText + "\": " + error.message());
  removeTemporary.Release();
  const auto size = fs::file_size(dest, error);
  aConsole.Out << "Backed up " << om::Utf16ToUtf8(source.FileName) << " to " << destText
               << " (" << (error ? 0 : size) << " bytes); the copy passed its check\n";
  return ecOk;
}

// ---------------------------------------------------------------------------
// copy-to

// How a database is named in messages: a URI without its password.
std::string DisplayName(const std::string& aDatabase) {
  if (om::IsPgConnectionUri(om::Utf8ToUtf16(aDatabase))) return om::PgConnInfoForDisplay(aDatabase);
  return aDatabase;
}

// Every record into the empty database aDest (a file or a postgresql:// URI),
// all or nothing; a progress bar on a terminal.
int CopyTo(IomDBEngine& aSource, TConsole& aConsole, const std::string& aDest) {
  if (!IsUtf8(aDest)) throw ECommandFailure(ecUsage, "The destination is not valid UTF-8");
  // A file DEST will hold password hashes: it is made for the owner alone, and a
  // file this command made is removed again when the copy fails.
  const bool file = !om::IsPgConnectionUri(om::Utf8ToUtf16(aDest));
  std::string created;
  if (file) {
#ifdef _WIN32
    // A file there already keeps its own DACL; only a new one is made owner-only.
    std::error_code error;
    om::CreateOwnerOnlyFile(om::Utf8Path(aDest), error);
    if (!error) created = aDest;
#else
    const int fd =
        ::open(aDest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      created = aDest;
    } else if (errno == EEXIST) {
      std::error_code error;
      if (fs::is_regular_file(fs::path(aDest), error) &&
          fs::file_size(fs::path(aDest), error) == 0) {
        ::chmod(aDest.c_str(), 0600);
      }
    }
#endif
  }
  TRemoveGuard removeCreated(created);
  const std::unique_ptr<IomDBEngine> dest = om::NewDBEngine(om::Utf8ToUtf16(aDest));
  const TDBCopyCounts counts = CopyDatabase(
      aSource, *dest, [&](std::string_view aTable, std::int64_t aDone, std::int64_t aTotal) {
        if (!aConsole.ErrIsTerminal) return;
        const int width = 30;
        const int filled = static_cast<int>(width * aDone / (aTotal > 0 ? aTotal : 1));
        aConsole.Err << '\r' << aTable
                     << std::string(aTable.size() < 14 ? 14 - aTable.size() : 0, ' ') << " ["
                     << std::string(static_cast<std::size_t>(filled), '#')
                     << std::string(static_cast<std::size_t>(width - filled), ' ') << "] " << aDone
                     << '/' << aTotal;
        if (aDone == aTotal) aConsole.Err << '\n';
        aConsole.Err.flush();
      });
  removeCreated.Release();
  aConsole.Out << "Copied " << counts.ContactFields << " contact fields, " << counts.Users
               << " users, " << counts.Contacts << " contacts and " << counts.Settings
               << " settings to " << DisplayName(aDest) << '\n';
  return ecOk;
}

// Adds a --json flag to aCommand, bound to the shared aJson.
void AddJson(CLI::App& aCommand, const std::shared_ptr<bool>& aJson) {
  aCommand.add_flag("--json", *aJson, "Write one JSON document instead of a table");
}

}  // namespace

std::unique_ptr<om::TomObjectSet> LoadAll(IomDBEngine& aEngine, om::TomObjectClass aClass,
                                          std::int32_t aLimit) {
  auto set = std::make_unique<om::TomObjectSet>(aClass);
  om::TOmObject* model = aClass.GetTemplate();
  om::TomPropArray order;
  if (auto* keyed = dynamic_cast<om::IomDBObject*>(model)) order.push_back(keyed->GetPrimaryInt());
  aEngine.Query(*set, nullptr, order, aLimit);
  return set;
}

void ForEachRecord(IomDBEngine& aEngine, om::TomObjectClass aClass, std::int32_t aLimit,
                   const std::function<void(const om::TOmObject&)>& aVisit) {
  om::TOmObject* model = aClass.GetTemplate();
  om::TomPropArray order;
  if (auto* keyed = dynamic_cast<om::IomDBObject*>(model)) order.push_back(keyed->GetPrimaryInt());
  if (auto* walker = dynamic_cast<om::IomSqlDBEngine*>(&aEngine)) {
    walker->ForEachRow(aClass, nullptr, order, aLimit, om::TomRowNulls::AsLoaded,
                       [&aVisit](om::TOmObject& aObject) { aVisit(aObject); });
    return;
  }
  const auto set = LoadAll(aEngine, aClass, aLimit);
  for (const om::TOmObject* object : *set) aVisit(*object);
}

namespace {

class TCheckCommand final : public om::IomDBCommand {
 public:
  explicit TCheckCommand(std::string aSql) : fSql(om::Utf8ToUtf16(aSql)) {}
  std::u16string GetCommand() const override { return fSql; }

 private:
  std::u16string fSql;
};

std::int64_t Scalar(IomDBEngine& aEngine, std::string aSql) {
  const TCheckCommand command(std::move(aSql));
  return aEngine.Count(&command);
}

std::string Described(const om::Exception& aError) {
  return std::string(aError.ClassName()) + ": " + aError.what();
}

// The rows of aClass's table one at a time, in key order, for a table whose set
// load failed: each row that loads goes into the answer, each that does not is a
// problem naming its key. Raises what the engine raises while listing the keys.
std::unique_ptr<om::TomObjectSet> LoadReadableRows(IomDBEngine& aEngine, om::TomObjectClass aClass,
                                                   const std::string& aTable,
                                                   std::vector<std::string>& aProblems) {
  auto set = std::make_unique<om::TomObjectSet>(aClass);
  auto* keyed = dynamic_cast<om::IomDBObject*>(aClass.GetTemplate());
  if (keyed == nullptr) return set;
  const std::string key(keyed->GetPrimaryInt()->FieldName());
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    const std::string after = " from " + aTable + " where " + key + " > " + std::to_string(last);
    if (Scalar(aEngine, "select count(*)" + after) == 0) break;
    last = Scalar(aEngine, "select min(" + key + ")" + after);
    std::unique_ptr<om::TOmObject> object = aClass.Create();
    try {
      aEngine.Query(*object, last);
    } catch (const om::Exception& e) {
      aProblems.push_back(aTable + " row " + std::to_string(last) +
                          " cannot be read: " + Described(e));
      continue;
    }
    set->Add(std::move(object));
  }
  return set;
}

}  // namespace

std::vector<std::string> CheckDatabase(IomDBEngine& aEngine) {
  std::vector<std::string> problems;
  if (auto* sqlite = dynamic_cast<om::IomSqliteDBEngine*>(&aEngine)) {
    // A damaged file can stop the check itself; that is a problem to report too.
    try {
      for (const std::string& row : sqlite->IntegrityCheck()) {
        problems.push_back("integrity_check: " + row);
      }
    } catch (const om::Exception& e) {
      problems.push_back("integrity_check: " + Described(e));
    }
  }
  std::map<std::u16string, std::string> guids;  // GUID text -> where it was first seen
  for (const om::TomObjectClass aClass : StoredClasses()) {
    const std::string table = om::Utf16ToUtf8(TableOf(aClass));
    std::unique_ptr<om::TomObjectSet> set;
    try {
      set = LoadAll(aEngine, aClass);
    } catch (const om::Exception&) {
      // One bad value stops a set load; row by row, every other row is still
      // checked and each bad one named by its key.
      try {
        set = LoadReadableRows(aEngine, aClass, table, problems);
      } catch (const om::Exception& e) {
        problems.push_back("Table " + table + " cannot be read: " + Described(e));
        continue;
      }
    }
    for (om::TOmObject* object : *set) {
      auto* keyed = dynamic_cast<om::IomDBObject*>(object);
      const std::string where =
          table + " row " + (keyed ? om::Utf16ToUtf8(keyed->GetPrimaryInt()->ToString()) : "?");
      if (auto* user = dynamic_cast<TomDBUser*>(object)) {
        const std::u16string flags = user->SecurityFlags().Value();
        if (!flags.empty() && !IsBase64SecurityString(flags)) {
          problems.push_back(where + " (user \"" + om::Utf16ToUtf8(user->OperId().Value()) +
                             "\"): the security string is not 44 characters of Base64");
        }
      }
      if (const om::TOmProperty* guid = object->RecordGuid()) {
        const std::u16string text = guid->ToString();
        const auto [at, added] = guids.emplace(text, where);
        if (!added) {
          problems.push_back(where + ": GUID " + om::Utf16ToUtf8(text) + " is also held by " +
                             at->second);
        }
      }
    }
  }
  // Rows that share a login or a setting name; a database made before the
  // unique indexes may hold them.
  try {
    for (const std::string& line : DBDuplicateRows(aEngine)) problems.push_back(line);
  } catch (const om::Exception& e) {
    problems.push_back("Duplicates could not be looked for: " + Described(e));
  }
  return problems;
}

void AddDatabaseCommands(CLI::App& aApp, TCommandAction& aAction) {
  {
    auto json = std::make_shared<bool>(false);
    CLI::App* init = aApp.add_subcommand(
        "init", "Create the tables and indexes the database lacks and say what was created; "
                "rows that share a login or a setting name are named and keep only their "
                "unique index from being created (exit 5)");
    AddJson(*init, json);
    init->callback([&aAction, json] {
      aAction = [json](IomDBEngine& e, TConsole& c) { return Init(e, c, *json); };
    });
  }
  {
    auto json = std::make_shared<bool>(false);
    CLI::App* info = aApp.add_subcommand(
        "info", "Show the database file, its size, SQLite version, journal and locking mode "
                "(on PostgreSQL: the URI without password, server version and database name), "
                "each table with its row count and the custom contact fields");
    AddJson(*info, json);
    info->callback([&aAction, json] {
      aAction = [json](IomDBEngine& e, TConsole& c) { return Info(e, c, *json); };
    });
  }
  {
    auto json = std::make_shared<bool>(false);
    CLI::App* check = aApp.add_subcommand(
        "check", "Run SQLite's integrity check (PostgreSQL checks its own storage) and the "
                 "console's own checks; exit code 5 when any problem is found, each listed");
    AddJson(*check, json);
    check->callback([&aAction, json] {
      aAction = [json](IomDBEngine& e, TConsole& c) { return Check(e, c, *json); };
    });
  }
  {
    auto dest = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false);
    CLI::App* backup = aApp.add_subcommand(
        "backup", "Copy the database with SQLite's online backup, then open and check the "
                  "copy; an existing DEST is kept unless --force");
    backup->add_option("DEST", *dest, "The file to write the copy to")->required();
    backup->add_flag("--force", *force, "Replace DEST when it exists");
    backup->callback([&aAction, dest, force] {
      aAction = [dest, force](IomDBEngine& e, TConsole& c) { return Backup(e, c, *dest, *force); };
    });
  }
  {
    auto dest = std::make_shared<std::string>();
    CLI::App* copyTo = aApp.add_subcommand(
        "copy-to", "Copy every record (custom contact fields too) into the empty database DEST, "
                   "a SQLite file or a postgresql:// URI, on either engine; all or nothing, "
                   "checked by counts and a sample reload");
    copyTo->add_option("DEST", *dest, "The database to copy into: a file or a postgresql:// URI")
        ->required();
    copyTo->callback([&aAction, dest] {
      aAction = [dest](IomDBEngine& e, TConsole& c) { return CopyTo(e, c, *dest); };
    });
  }
}

}  // namespace korvath
