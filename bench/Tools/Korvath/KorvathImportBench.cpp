// "Korvath contacts import" of 100,000 contacts (25 fixed columns and two custom
// fields, CSV in memory) into a fresh database in one transaction, side by side
// with the raw SQLite C API inserting the same rows through one prepared
// statement in one transaction: the floor that the data layer's per-object work
// is measured against.
//
// The files live in $OM_BENCH_DIR, else /var/tmp: on a real disk, as an
// administrator's database is.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "KorvathSupport.h"
#include "omSqliteDatabaseEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omDBSchema.h"

namespace {

namespace fs = std::filesystem;

// Rows per pass for both benchmarks, and the basis of their items-per-second figures, so the two
// sides stay comparable when it changes.
constexpr int kContacts = 100000;

// An empty OM_BENCH_DIR counts as unset; otherwise the database would land in the current
// directory.
fs::path BenchDir() {
  const char* dir = std::getenv("OM_BENCH_DIR");
  return fs::path(dir != nullptr && *dir != '\0' ? dir : "/var/tmp");
}

// Built once, on the first call, and kept for the whole run. The import benchmark fetches it
// before its loop, so building the text is not timed.
const std::string& Csv() {
  static const std::string csv = [] {
    std::string text =
        "CONTACT_NAME,COMPANY_NAME,TITLE,ADDRESS1,CITY,STATE,POSTALCODE,COUNTRY,PHONE,EMAIL,"
        "FIRSTNAME,LASTNAME,CREATED_ON,NOTES,SUPPORT_LEVEL,CONTRACT_SEATS\r\n";
    for (int i = 0; i < kContacts; ++i) {
      const std::string n = std::to_string(i);
      // The company holds a comma and the note holds quotes, so the parser has to handle quoted
      // fields: for i = 7 the note is written "Note about ""7""" and reads back as Note about "7".
      // The postal code keeps five digits, since i = 89999 gives 99999 and i = 90000 starts again
      // at 10000.
      text += "Person " + n + ",\"Company " + n + ", Ltd\",Manager,1 Main Street,Springfield,ST," +
              std::to_string(10000 + i % 90000) + ",Country,+1 555 0100 " + n + ",person" + n +
              "@example.invalid,First" + n + ",Last" + n + ",2024-01-02T03:04:05.678,\"Note " +
              "about \"\"" + n + "\"\"\",Gold," + std::to_string(i % 100) + "\r\n";
    }
    return text;
  }();
  return csv;
}

// Adds a custom column to CONTACTS, with its name doubling as the prompt. The names passed in must
// match the last two headers in Csv().
void AddField(om::IomDBEngine& aEngine, const char16_t* aName, const char16_t* aType) {
  TomDBContactField field;
  field.TableName().SetValue(u"CONTACTS");
  field.FieldName().SetValue(aName);
  field.Prompt().SetValue(aName);
  field.FieldType().SetValue(aType);
  AddContactCustomField(aEngine, field);
}

void BM_KorvathImportContacts(benchmark::State& state) {
  const fs::path file = BenchDir() / ("korvath-import-" + std::to_string(getpid()) + ".db");
  const std::string& csv = Csv();
  std::ostringstream out, err;
  std::istringstream in;
  korvath::TConsole console{out, err, in, -1, false, false};
  for (auto _ : state) {
    state.PauseTiming();
    // The engine held in the global goes before its file is deleted and a new one opened. On the
    // first pass there may be no file, which fs::remove accepts.
    om::SqliteEngine.reset();
    fs::remove(file);
    om::IomDBEngine& engine = om::OpenSqliteDBEngine(om::Utf8ToUtf16(file.string()));
    CreateDBSchema(engine);
    AddField(engine, u"SUPPORT_LEVEL", u"PickList");
    AddField(engine, u"CONTRACT_SEATS", u"Number");
    // Done once the custom fields exist, so the import does not start from a template made for an
    // earlier database.
    TomDBContact::ResetTemplate();
    // Reading uses up a stream, so each pass needs a new one; copying the text into it stays
    // untimed.
    std::istringstream csvIn(csv);
    state.ResumeTiming();
    const std::int64_t count =
        korvath::ImportContactsCsv(engine, csvIn, console, static_cast<std::int64_t>(csv.size()));
    if (count != kContacts) state.SkipWithError("not every contact was imported");
  }
  om::SqliteEngine.reset();
  TomDBContact::ResetTemplate();
  fs::remove(file);
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_KorvathImportContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawSqliteInsertContacts(benchmark::State& state) {
  const fs::path file = BenchDir() / ("korvath-raw-" + std::to_string(getpid()) + ".db");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // The insert below names 17 of these 27 columns: SQLite assigns CONTACT_INT and the other nine
    // stay NULL. The unique index adds a second tree to maintain for each row.
    sqlite3_exec(db,
                 "PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = FULL;"
                 "CREATE TABLE CONTACTS (CONTACT_INT INTEGER PRIMARY KEY, CONTACT_ID TEXT,"
                 " CONTACT_NAME TEXT, COMPANY_NAME TEXT, TITLE TEXT, ADDRESS1 TEXT, ADDRESS2 TEXT,"
                 " CITY TEXT, STATE TEXT, POSTALCODE TEXT, COUNTRY TEXT, PHONE TEXT, FAX TEXT,"
                 " EMAIL TEXT, EXTENSION TEXT, PRODUCT_INT INTEGER, CATEGORY_INT INTEGER,"
                 " FIRSTNAME TEXT, LASTNAME TEXT, CREATED_ON TEXT, CREATED_BY INTEGER,"
                 " MODIFIED_ON TEXT, MODIFIED_BY INTEGER, NOTES TEXT, EXTERNAL_ID TEXT,"
                 " SUPPORT_LEVEL TEXT, CONTRACT_SEATS INTEGER);"
                 "CREATE UNIQUE INDEX CONTACTS_CONTACT_ID_UNIQUE ON CONTACTS (CONTACT_ID);",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
    // Without an explicit transaction each insert would commit, and wait for the disk, on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO CONTACTS (CONTACT_ID, CONTACT_NAME, COMPANY_NAME, TITLE,"
                       " ADDRESS1, CITY, STATE, POSTALCODE, COUNTRY, PHONE, EMAIL, FIRSTNAME,"
                       " LASTNAME, CREATED_ON, NOTES, SUPPORT_LEVEL, CONTRACT_SEATS)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
                       " ?15, ?16, ?17)",
                       -1, &insert, nullptr);
    for (int i = 0; i < kContacts; ++i) {
      const std::string n = std::to_string(i);
      // The order must follow the column list of the INSERT, as position alone ties a text to its
      // parameter. Making the GUID and the strings is part of the timed work.
      const std::string texts[] = {om::Utf16ToUtf8(om::GuidToText(om::NewGuid())),
                                   "Person " + n, "Company " + n + ", Ltd", "Manager",
                                   "1 Main Street", "Springfield", "ST",
                                   std::to_string(10000 + i % 90000), "Country",
                                   "+1 555 0100 " + n, "person" + n + "@example.invalid",
                                   "First" + n, "Last" + n, "2024-01-02 03:04:05.678",
                                   "Note about \"" + n + "\"", "Gold"};
      // SQLite numbers parameters from 1, so texts[0], the GUID, goes to ?1 and texts[15] to ?16;
      // ?17 is the integer bound after the loop.
      for (int c = 0; c < 16; ++c) {
        sqlite3_bind_text(insert, c + 1, texts[c].c_str(), static_cast<int>(texts[c].size()),
                          SQLITE_TRANSIENT);
      }
      sqlite3_bind_int(insert, 17, i % 100);
      sqlite3_step(insert);
      // Makes the statement ready to run again. Reset keeps the old bindings, but the next row
      // overwrites all 17.
      sqlite3_reset(insert);
    }
    // The statement must be finalized before the close, because sqlite3_close refuses a connection
    // that still has one. The commit is timed too, so the final disk write counts.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  fs::remove(file);
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_RawSqliteInsertContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
