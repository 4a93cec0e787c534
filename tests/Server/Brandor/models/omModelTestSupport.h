// Shared pieces of the record-class tests: column tables checked against a
// class's template, and a throw-away SQLite database opened through the engine.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "omCore.h"
#include "omProperties.h"
#include "omSqliteDatabaseEngine.h"
#include "omText.h"

namespace omtest {

// One expected column: position, field name, property kind, flags, caption.
struct TColumnCase {
  int Position;
  std::string_view FieldName;
  std::string_view Kind;
  om::TOmPropFlagsSet Flags;
  std::string_view Caption;
};

struct TColumnRow {
  std::string_view FieldName;
  std::string_view Kind;
  om::TOmPropFlagsSet Flags;
  std::string_view Caption;
};

// Numbers the rows in the order given, which is the expected column order.
inline std::vector<TColumnCase> Columns(std::initializer_list<TColumnRow> aRows) {
  std::vector<TColumnCase> cases;
  int position = 0;
  for (const TColumnRow& row : aRows) {
    cases.push_back({position++, row.FieldName, row.Kind, row.Flags, row.Caption});
  }
  return cases;
}

inline std::string ColumnCaseName(const testing::TestParamInfo<TColumnCase>& aInfo) {
  return std::to_string(aInfo.param.Position) + "_" + std::string(aInfo.param.FieldName);
}

// Checks the property at the case's position of aObject.
inline void ExpectColumn(const om::TOmObject& aObject, const TColumnCase& aCase) {
  const om::TOmProperty* property = aObject.GetProperty(aCase.Position);
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->FieldName(), aCase.FieldName);
  EXPECT_EQ(property->ClassName(), aCase.Kind);
  EXPECT_EQ(property->Flags().Bits(), aCase.Flags.Bits());
  EXPECT_EQ(property->Caption(), aCase.Caption);
  EXPECT_EQ(property->Index(), aCase.Position);
}

// A statement supplied by a test.
class TSqlCommand : public om::IomDBCommand {
 public:
  explicit TSqlCommand(std::string_view aSql) : fSql(om::Utf8ToUtf16(aSql)) {}
  std::u16string GetCommand() const override { return fSql; }

 private:
  std::u16string fSql;
};

// A fresh database file opened through OpenSqliteDBEngine, published as
// om::DBEngine; closed and deleted when the object goes.
class TTempDatabase {
 public:
  TTempDatabase() {
    static std::atomic<int> counter{0};
    fPath = std::filesystem::temp_directory_path() /
            ("om_models_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".db");
    std::filesystem::remove(fPath);
    om::OpenSqliteDBEngine(om::Utf8ToUtf16(fPath.string()));
  }
  ~TTempDatabase() {
    om::SqliteEngine.reset();
    std::error_code ignored;
    std::filesystem::remove(fPath, ignored);
    std::filesystem::remove(fPath.string() + "-journal", ignored);
  }
  TTempDatabase(const TTempDatabase&) = delete;
  TTempDatabase& operator=(const TTempDatabase&) = delete;

  om::IomDBEngine& Engine() const { return *om::DBEngine; }
  void Exec(std::string_view aSql) const {
    const TSqlCommand command(aSql);
    Engine().ExecuteCmd(&command);
  }
  std::int64_t Scalar(std::string_view aSql) const {
    const TSqlCommand command(aSql);
    return Engine().Count(&command);
  }
  // CREATE TABLE aTable with one column per property of aObject (the first
  // aCount, or all when -1), in order: the key as INTEGER PRIMARY KEY, the rest
  // without a declared type; extra columns (already quoted) follow.
  void CreateTableFor(const om::TOmObject& aObject, std::string_view aTable,
                      std::initializer_list<std::string_view> aExtraColumns = {},
                      int aCount = -1) const {
    std::string sql = "CREATE TABLE " + std::string(aTable) + " (";
    bool first = true;
    for (const auto& property : aObject) {
      if (aCount >= 0 && property->Index() >= aCount) break;
      if (!first) sql += ", ";
      first = false;
      sql += Quoted(property->FieldName());
      if (property->IsPrimaryKey()) sql += " INTEGER PRIMARY KEY";
    }
    for (std::string_view extra : aExtraColumns) {
      sql += ", ";
      sql += extra;
    }
    sql += ")";
    Exec(sql);
  }
  // aName as a double-quoted SQL identifier.
  static std::string Quoted(std::string_view aName) {
    std::string out = "\"";
    for (char c : aName) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  }

 private:
  std::filesystem::path fPath;
};

}  // namespace omtest
