// The plain SQLite C API side of the users benchmarks: rows read into UTF-8
// strings and bound from them, the users table as SQLite's benchmarks make it,
// and the engine's connection settings.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Shared/sql/omBenchUsers.h"

namespace om::bench {

// Turns SQLite result codes into exceptions and moves user rows between prepared statements and
// TUserRow, with column and parameter positions as the only link between the two. FillUsers
// creates the table, prepares one insert and runs it for each sample row through BindRow; ReadRow
// takes the columns back in table order. OK, ROW and DONE count as success, so a step result can
// be passed straight to Check. The message is read from the connection, so check a call before
// making another one on it.
inline void Check(int aResult, sqlite3* aDb) {
  if (aResult != SQLITE_OK && aResult != SQLITE_ROW && aResult != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(aDb));
}

// A NULL column gives an empty string, so NULL and '' look alike afterwards. The text is fetched
// before its size, so that the byte count is that of the UTF-8 form; passing the length keeps
// embedded zero bytes.
inline std::string Text(sqlite3_stmt* aStatement, int aColumn) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(aStatement, aColumn));
  return text != nullptr
             ? std::string(text,
                           static_cast<std::size_t>(sqlite3_column_bytes(aStatement, aColumn)))
             : std::string();
}

// The statement must stand on a row, with the 25 columns in the order of kCreateUsers, as "select
// *" gives them. NULL integers read as 0, and so as false in the flags.
inline void ReadRow(sqlite3_stmt* s, TUserRow& r) {
  r.UserInt = sqlite3_column_int(s, 0);
  r.UserId = Text(s, 1);
  r.OperId = Text(s, 2);
  r.OpPass = Text(s, 3);
  r.DeptsInt = sqlite3_column_int(s, 4);
  r.OpName = Text(s, 5);
  r.OpSite = Text(s, 6);
  r.OpOn = sqlite3_column_int(s, 7) != 0;
  r.OpSession = Text(s, 8);
  r.OpCmUserId = Text(s, 9);
  r.OpCmPassword = Text(s, 10);
  r.Supervisor = sqlite3_column_int(s, 11) != 0;
  r.SuperUser = sqlite3_column_int(s, 12) != 0;
  r.OpTitle = Text(s, 13);
  r.OpEmail = Text(s, 14);
  r.OpExt = Text(s, 15);
  r.IpAddress = Text(s, 16);
  r.EmailIdentity = Text(s, 17);
  r.EmailSignature = Text(s, 18);
  r.DefaultSignatureInt = sqlite3_column_int(s, 19);
  r.DefaultTemplateInt = sqlite3_column_int(s, 20);
  r.UserActive = sqlite3_column_int(s, 21) != 0;
  r.UserTemplateInt = sqlite3_column_int(s, 22);
  r.DefaultRateInt = sqlite3_column_int(s, 23);
  r.SecurityFlags = Text(s, 24);
}

// Binds a row's 24 written columns as ?1..?24, in kColumns order.
inline void BindRow(sqlite3_stmt* s, const TUserRow& r) {
  // Both lambdas share this counter; it is raised before use because SQLite numbers parameters
  // from 1.
  int i = 0;
  ForEachWrittenValue(
      r,
      [&](const std::string& v) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the row must stay alive
        // and unchanged until the statement has been stepped.
        sqlite3_bind_text(s, ++i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
      },
      [&](std::int64_t v) { sqlite3_bind_int64(s, ++i, v); });
}

// The users table, as the engine benchmarks make it.
inline constexpr const char* kCreateUsers =
    "create table USERS (USER_INT integer primary key, USER_ID text, OPERID text, "
    "OPPASS text, DEPARTMENT_INT integer, OPNAME text, OPSITE text, OPON integer, "
    "OPSESSION text, OP_CM_USERID text, OP_CM_PASSWORD text, SUPERVISOR integer, "
    "SUPER_USER integer, OPTITLE text, OPEMAIL text, OPEXT text, IPADDRESS text, "
    "EMAILIDENTITY text, EMAILSIGNATURE text, DEFAULT_SIGNATURE_INT integer, "
    "DEFAULT_TEMPLATE_INT integer, USERACTIVE integer, USER_TEMPLATE_INT integer, "
    "DEFAULT_RATE_INT integer, SECURITY_FLAGS text);"
    "create unique index USERS_USER_ID on USERS (USER_ID);";

// Creates the users table in aDb and fills it with aRows sample rows in one
// transaction. Raises std::runtime_error with SQLite's message.
inline void FillUsers(sqlite3* aDb, int aRows) {
  Check(sqlite3_exec(aDb, kCreateUsers, nullptr, nullptr, nullptr), aDb);
  sqlite3_stmt* insert = nullptr;
  // The table must exist by now, since preparing resolves its columns. USER_INT is not bound: as
  // the integer primary key it is assigned by SQLite, from 1 in the empty table.
  Check(sqlite3_prepare_v2(aDb,
                           (std::string("insert into USERS (") + kColumns +
                            ") values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                            "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)")
                               .c_str(),
                           -1, &insert, nullptr),
        aDb);
  try {
    FillUsers(
        aRows,
        [&](const char* aSql) { Check(sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr), aDb); },
        [&](const TUserRow& aRow) {
          BindRow(insert, aRow);
          Check(sqlite3_step(insert), aDb);
          // Without the reset the next row's values could not be bound to the statement.
          sqlite3_reset(insert);
        });
  } catch (...) {
    // An unfinalized statement would keep sqlite3_close from closing the connection.
    sqlite3_finalize(insert);
    throw;
  }
  sqlite3_finalize(insert);
}

// The engine's connection settings, for the raw side.
inline sqlite3* OpenRaw(const std::string& aPath) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out the connection's own locking, so two threads must not use it at the same
  // time.
  Check(sqlite3_open_v2(aPath.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_PRIVATECACHE,
                        nullptr),
        db);
  sqlite3_busy_timeout(db, 10000);
  // In exclusive mode a file lock, once taken, is held until the connection closes rather than
  // released after each transaction.
  Check(sqlite3_exec(db,
                     "PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = FULL; "
                     "PRAGMA cache_size = 10000; PRAGMA encoding = 'UTF-8';",
                     nullptr, nullptr, nullptr),
        db);
  return db;
}

}  // namespace om::bench
