// Copying a help desk database from one storage engine to another: every record
// of "CONTACTFIELDS", "USERS", "CONTACTS" and "GLOBALSETTINGS", custom contact
// fields included, with their keys, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "omCore.h"

// Rows copied per table.
struct TDBCopyCounts {
  std::int64_t ContactFields = 0;
  std::int64_t Users = 0;
  std::int64_t Contacts = 0;
  std::int64_t Settings = 0;
};

// Told after each record: the table, the records of it copied so far, its total.
using TDBCopyProgress =
    std::function<void(std::string_view aTable, std::int64_t aDone, std::int64_t aTotal)>;

// Copies every record of aSource's four tables into aDest in one transaction of
// aDest: creates the schema there when missing, adds each custom contact field
// (column and "CONTACTFIELDS" row) and writes every record with its own key, so
// that the integer keys records hold of each other stay right; a stored 0 or
// empty text stays a value, never NULL. Then checks that every table holds as
// many rows as in aSource and that every column of every row holds the same
// stored value on both sides (compared in each database's own SQL, not through
// the readers that made the copy); only then commits. Both engines must be open, and aSource's custom fields become
// TomDBContact's definitions (reset when the copy ends). Raises om::Exception
// when aDest holds any table besides those four (another program's database),
// when it holds records already, or when a check fails, and the engines' errors
// (a value aDest's column cannot hold, say); aDest is then unchanged.
TDBCopyCounts CopyDatabase(om::IomDBEngine& aSource, om::IomDBEngine& aDest,
                           const TDBCopyProgress& aProgress = {});
