// Copying a database between engines through the record classes. The custom
// contact fields, few, are written by the destination engine as new objects,
// which gives each a key of the destination's choosing; one statement per
// record then moves it to the key it had, in ascending key order so that no key
// is ever taken twice (SQLite gives a new row the largest key plus one;
// PostgreSQL's identity is first moved past the largest key copied). The other
// records are read from the source one at a time, in key order, and written in
// bulk with their own keys, so that no table is ever held in memory whole; a
// nullable column then reads null exactly where it is stored NULL.
//
// The check reads neither side through the engines' readers of values: each side
// writes, in its own SQL, one text per stored value (NULL for NULL, else the
// value in a form both dialects can give: integers and Booleans as decimals,
// amounts in ten-thousandths, date-times to the millisecond), and every value of
// every row must be the same on both sides. A row whose bytes differ is judged
// again column by column, each value's text read as a text property reads it,
// which is where the check has always compared: a text whose bytes are no UTF-8
// reads alike on both sides once the copy has written it as it read it.
#include "u_omDBCopy.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "omProperties.h"
#include "omPropertyKinds.h"
#include "omSqlClient.h"
#include "omSqlDialects.h"
#include "omSqlEngine.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omDBSchema.h"
#include "u_omdbGlobalSetting.h"
#include "u_omdbUser.h"

namespace {

class TCopyCommand final : public om::IomDBCommand {
 public:
  explicit TCopyCommand(const std::string& aSql) : fSql(om::Utf8ToUtf16(aSql)) {}
  std::u16string GetCommand() const override { return fSql; }

 private:
  std::u16string fSql;
};

std::int64_t Scalar(om::IomDBEngine& aEngine, const std::string& aSql) {
  const TCopyCommand command(aSql);
  return aEngine.Count(&command);
}

void Execute(om::IomDBEngine& aEngine, const std::string& aSql) {
  const TCopyCommand command(aSql);
  aEngine.ExecuteCmd(&command);
}

struct TTableParts {
  std::string Table;  // as the class names it
  om::TomIntegerProperty* Key;
  om::TOmProperty* Guid;
};

TTableParts PartsOf(om::TOmObject& aObject) {
  auto& table = dynamic_cast<om::IOmDbTable&>(aObject);
  auto& dbObject = dynamic_cast<om::IomDBObject&>(aObject);
  auto& identity = dynamic_cast<om::IomObjectIdentity&>(aObject);
  return {om::Utf16ToUtf8(table.GetTableName()),
          &dynamic_cast<om::TomIntegerProperty&>(*dbObject.GetPrimaryInt()),
          identity.GetObjectId()};
}

// Every record of aClass in aSource, by ascending key.
std::unique_ptr<om::TomObjectSet> LoadAll(om::IomDBEngine& aSource, om::TomObjectClass aClass) {
  auto set = std::make_unique<om::TomObjectSet>(aClass);
  const TTableParts parts = PartsOf(*aClass.GetTemplate());
  aSource.Query(*set, nullptr, om::TomPropArray{parts.Key}, -1);
  return set;
}

// A statement given as text, as the criteria of a set load.
class TRawQuery final : public om::IOmDbQuery {
 public:
  explicit TRawQuery(const std::string& aSql) : fSql(om::Utf8ToUtf16(aSql)) {}
  std::u16string GetQuery() const override { return fSql; }

 private:
  std::u16string fSql;
};

// One row of a check: a key and a text made by the database from stored values.
class TomCopyCheckRow : public om::TomClass<TomCopyCheckRow, "TomCopyCheckRow"> {
 public:
  static constexpr om::TOmPropertyDef kKey{"K", "", {}};
  static constexpr om::TOmPropertyDef kText{"V", "", {}};
  TomCopyCheckRow() {
    Key = NewProperty<om::TomInt64Property>(kKey);
    Text = NewProperty<om::TomStringProperty>(kText);
  }
  om::TomInt64Property* Key;    // borrowed from the property list
  om::TomStringProperty* Text;  // borrowed from the property list
};

// How one engine's SQL names things and writes a stored value as text.
class TDialect {
 public:
  explicit TDialect(om::IomDBEngine& aEngine) : fDialect(DialectOf(aEngine)) {}

  std::string Field(std::string_view aName) const {
    return om::DialectFieldName(fDialect, aName);
  }
  std::string Table(std::u16string_view aName) const {
    return om::DialectTableName(fDialect, aName);
  }
  // NULL for NULL, else the value's exact text. Each value is a column of its
  // own, so the text is made once and needs no mark of where it ends.
  std::string Cell(const om::TOmProperty& aProperty) const {
    const std::string column = Field(aProperty.FieldName());
    const std::string text = ExactText(aProperty);
    return "(CASE WHEN " + column + " IS NULL THEN NULL ELSE " + text + " END)";
  }
  // "n" for NULL, else "v", the length of the value's exact text, ":" and the text.
  std::string TaggedCell(const om::TOmProperty& aProperty) const {
    const std::string column = Field(aProperty.FieldName());
    const std::string text = ExactText(aProperty);
    return "(CASE WHEN " + column + " IS NULL THEN 'n' ELSE 'v' || length(" + text +
           ") || ':' || " + text + " END)";
  }

 private:
  std::string ExactText(const om::TOmProperty& aProperty) const {
    const std::string text =
        fDialect.ExactValueText(om::KindOf(aProperty), Field(aProperty.FieldName()));
    if (text.empty())
      throw om::Exception("Copy check: no exact comparison for column " +
                          std::string(aProperty.FieldName()) + " of kind " +
                          std::string(aProperty.ClassName()));
    return text;
  }
  // SQLite's for an engine that names no dialect, as the schema does.
  static const om::TomSqlDialect& DialectOf(om::IomDBEngine& aEngine) {
    if (const auto* sql = dynamic_cast<const om::IomSqlDBEngine*>(&aEngine)) return sql->Dialect();
    return om::SqliteDialect();
  }

  const om::TomSqlDialect& fDialect;  // lives for the whole program
};

// The stored columns of aModel, in order.
std::vector<const om::TOmProperty*> StoredColumns(const om::TOmObject& aModel) {
  std::vector<const om::TOmProperty*> columns;
  for (std::int32_t i = 0; i < aModel.PropertiesCount(); ++i)
    if (!aModel.GetProperty(i)->IsTransient()) columns.push_back(aModel.GetProperty(i));
  return columns;
}

// Rows of aEngine's aSql, a statement whose columns are K and V.
std::unique_ptr<om::TomObjectSet> CheckRows(om::IomDBEngine& aEngine, const std::string& aSql) {
  auto rows = std::make_unique<om::TomObjectSet>(TomCopyCheckRow::Class());
  aEngine.Query(*rows, std::make_shared<TRawQuery>(aSql), om::TomPropArray{}, -1);
  return rows;
}

std::int64_t KeyOf(const om::TomObjectSet& aRows, std::int32_t aIndex) {
  return static_cast<const TomCopyCheckRow&>(*aRows.GetObject(aIndex)).Key->Value();
}
std::u16string_view TextOf(const om::TomObjectSet& aRows, std::int32_t aIndex) {
  return static_cast<const TomCopyCheckRow&>(*aRows.GetObject(aIndex)).Text->RawValue();
}

// The key of a row read as the client gives it, its first column: SQLite gives
// an integer, a client that reads texts its decimal.
std::int64_t RowKey(const om::IomSqlStatement& aRow) {
  const om::TomSqlValue key = aRow.Column(0);
  if (key.Type == om::TomSqlType::Integer) return key.Integer;
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(key.Text.data(), key.Text.data() + key.Text.size(), value);
  if (key.Type != om::TomSqlType::Text || error != std::errc() ||
      end != key.Text.data() + key.Text.size())
    throw om::Exception("Copy: a key reads as no integer");
  return value;
}

// aEngine's SQL side; every engine is one, but the interface does not say so.
om::IomSqlDBEngine& SqlEngine(om::IomDBEngine& aEngine) {
  auto* sql = dynamic_cast<om::IomSqlDBEngine*>(&aEngine);
  if (sql == nullptr) throw om::Exception("Copy: the database runs no SQL");
  return *sql;
}

// Makes each nullable property of aSet's objects that reads null while its
// stored column is not NULL hold its value again. An engine reads a stored value
// into a fresh, null property through its Value, which changes nothing when the
// property holds that value already (0, the empty text, ...), so the property
// stays null; the value it holds then is the stored one.
void RestoreStoredValues(om::IomDBEngine& aSource, om::TomObjectSet& aSet) {
  if (aSet.Count() == 0) return;
  const om::TOmObject& model = *aSet.GetObject(0);
  const TDialect dialect(aSource);
  const TTableParts parts = PartsOf(*aSet.GetObject(0));
  const std::string key = dialect.Field(parts.Key->FieldName());
  std::unordered_map<std::int64_t, om::TOmObject*> byKey;
  for (om::TOmObject* object : aSet) byKey.emplace(PartsOf(*object).Key->Value(), object);
  for (std::int32_t p = 0; p < model.PropertiesCount(); ++p) {
    const om::TOmProperty& column = *model.GetProperty(p);
    if (column.IsTransient() || !column.IsNullable()) continue;
    bool anyNull = false;
    for (const om::TOmObject* object : aSet) anyNull = anyNull || object->GetProperty(p)->IsNull();
    if (!anyNull) continue;
    const std::string name = dialect.Field(column.FieldName());
    const auto stored = CheckRows(aSource, "select " + key + " as K, '' as V from " +
                                               dialect.Table(om::Utf8ToUtf16(parts.Table)) +
                                               " where " + name + " is not null");
    for (std::int32_t i = 0; i < stored->Count(); ++i) {
      const auto found = byKey.find(KeyOf(*stored, i));
      if (found == byKey.end()) continue;  // written since the load; the check will tell
      om::TOmProperty& property = *found->second->GetProperty(p);
      if (property.IsNull()) property.SetIsNull(false);
    }
  }
}

// Two values of the check: both NULL, or both of one type and equal. Every
// dialect's exact text is a text; the other types are held to the same rule.
bool SameCell(const om::TomSqlValue& aTheirs, const om::TomSqlValue& aOurs) {
  if (aTheirs.Type != aOurs.Type) return false;
  switch (aTheirs.Type) {
    case om::TomSqlType::Null:
      return true;
    case om::TomSqlType::Integer:
      return aTheirs.Integer == aOurs.Integer;
    case om::TomSqlType::Real:
      return std::memcmp(&aTheirs.Real, &aOurs.Real, sizeof(double)) == 0;
    case om::TomSqlType::Text:
      return aTheirs.Text == aOurs.Text;
  }
  return false;
}

// One page of one side's check rows, copied, so that the engines can be asked
// again while it is compared.
class TCheckPage {
 public:
  void Clear() {
    fKeys.clear();
    fCells.clear();
    fBytes.clear();
  }
  void Add(const om::IomSqlStatement& aRow) {
    fKeys.push_back(RowKey(aRow));
    fWidth = static_cast<std::size_t>(aRow.ColumnCount()) - 1;
    for (std::int32_t c = 1; c < aRow.ColumnCount(); ++c) {
      const om::TomSqlValue value = aRow.Column(c);
      fCells.push_back({value, fBytes.size()});
      if (value.Type == om::TomSqlType::Text) fBytes.append(value.Text);
    }
  }
  std::size_t Count() const noexcept { return fKeys.size(); }
  std::int64_t Key(std::size_t aRow) const noexcept { return fKeys[aRow]; }
  std::size_t Width() const noexcept { return fWidth; }
  om::TomSqlValue Cell(std::size_t aRow, std::size_t aColumn) const noexcept {
    const TCell& cell = fCells[aRow * fWidth + aColumn];
    om::TomSqlValue value = cell.Value;
    if (value.Type == om::TomSqlType::Text)
      value.Text = std::string_view(fBytes).substr(cell.At, value.Text.size());
    return value;
  }

 private:
  struct TCell {
    om::TomSqlValue Value;  // a text's view is stale: the text is in fBytes
    std::size_t At;         // where in fBytes a text begins
  };
  std::vector<std::int64_t> fKeys;  // by row
  std::vector<TCell> fCells;        // row after row
  std::string fBytes;               // texts, back to back
  std::size_t fWidth = 0;           // cells a row
};

// Whether row aRow of both pages holds the same cells.
bool SameRow(const TCheckPage& aTheirs, const TCheckPage& aOurs, std::size_t aRow) {
  if (aTheirs.Width() != aOurs.Width()) return false;
  for (std::size_t c = 0; c < aTheirs.Width(); ++c)
    if (!SameCell(aTheirs.Cell(aRow, c), aOurs.Cell(aRow, c))) return false;
  return true;
}

// The tables of aDest that none of the copied record classes stands for: tables
// of another program, whose file the copy must not take over.
std::vector<std::string> ForeignTables(om::IomDBEngine& aDest) {
  std::vector<std::u16string> tables;
  if (auto* sql = dynamic_cast<om::IomSqlDBEngine*>(&aDest)) tables = sql->Tables();
  std::vector<std::string> foreign;
  for (const std::u16string& table : tables) {
    bool own = false;
    for (const char16_t* name : {u"CONTACTFIELDS", u"USERS", u"CONTACTS", u"GLOBALSETTINGS"}) {
      own = own || om::SameTextAscii(table, name);
    }
    if (!own) foreign.push_back(om::Utf16ToUtf8(table));
  }
  return foreign;
}

class TCopier {
 public:
  TCopier(om::IomDBEngine& aSource, om::IomDBEngine& aDest, const TDBCopyProgress& aProgress)
      : fSource(aSource),
        fDest(aDest),
        fProgress(aProgress),
        fDestDialect(dynamic_cast<om::IomSqlDBEngine*>(&aDest)) {}

  // Writes every object of aSet into the destination under its own key;
  // aWrite inserts one object that looks new.
  std::int64_t CopySet(om::TomObjectSet& aSet, const std::function<void(om::TOmObject&)>& aWrite) {
    const std::int64_t total = aSet.Count();
    if (total == 0) return 0;
    const TTableParts first = PartsOf(*aSet.GetObject(0));
    if (fDestDialect != nullptr) {
      const auto& last = PartsOf(*aSet.GetObject(aSet.Count() - 1));
      const std::string sql = fDestDialect->Dialect().KeySequenceSql(
          first.Table, first.Key->FieldName(), std::int64_t{last.Key->Value()} + 1);
      if (!sql.empty()) Scalar(fDest, sql);
    }
    for (std::int32_t i = 0; i < aSet.Count(); ++i) {
      om::TOmObject& object = *aSet.GetObject(i);
      const TTableParts parts = PartsOf(object);
      const std::int32_t key = parts.Key->Value();
      parts.Key->SetValue(0);  // new to the destination
      aWrite(object);
      const std::int32_t given = parts.Key->Value();
      if (given != key) {
        Execute(fDest, "UPDATE " + parts.Table + " SET " + std::string(parts.Key->FieldName()) +
                           " = " + std::to_string(key) + " WHERE " +
                           std::string(parts.Key->FieldName()) + " = " + std::to_string(given));
        parts.Key->SetValue(key);
      }
      if (fProgress) fProgress(parts.Table, i + 1, total);
    }
    return total;
  }

  // Writes NULL into the destination wherever aSource holds NULL in a column
  // whose property cannot be null: the property read it as its empty value (0,
  // the empty text), which the copy wrote.
  void KeepNulls(om::TomObjectClass aClass) {
    const om::TOmObject& model = *aClass.GetTemplate();
    const TTableParts parts = PartsOf(const_cast<om::TOmObject&>(model));
    const TDialect source(fSource);
    const TDialect dest(fDest);
    const std::u16string table = om::Utf8ToUtf16(parts.Table);
    std::vector<const om::TOmProperty*> columns;
    for (const om::TOmProperty* column : StoredColumns(model))
      if (!column->IsNullable() && !column->IsPrimaryKey()) columns.push_back(column);
    if (columns.empty()) return;
    // One walk over the source's table finds the NULLs of every such column.
    std::string flags;
    std::string where;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string name = source.Field(columns[i]->FieldName());
      flags += ", (CASE WHEN " + name + " IS NULL THEN 1 ELSE 0 END) as N" + std::to_string(i);
      where += (i == 0 ? "" : " or ") + name + " is null";
    }
    std::vector<std::vector<std::int64_t>> nulls(columns.size());  // keys, by column
    SqlEngine(fSource).ForEachResultRow(
        "select " + source.Field(parts.Key->FieldName()) + " as K" + flags + " from " +
            source.Table(table) + " where " + where,
        [&](const om::IomSqlStatement& aRow) {
          const std::int64_t key = RowKey(aRow);
          for (std::size_t i = 0; i < columns.size(); ++i) {
            const om::TomSqlValue flag = aRow.Column(static_cast<std::int32_t>(i) + 1);
            if ((flag.Type == om::TomSqlType::Integer && flag.Integer == 1) ||
                (flag.Type == om::TomSqlType::Text && flag.Text == "1"))
              nulls[i].push_back(key);
          }
        });
    for (std::size_t c = 0; c < columns.size(); ++c) {
      constexpr std::size_t kBatch = 500;  // keys per statement
      for (std::size_t first = 0; first < nulls[c].size(); first += kBatch) {
        std::string keys;
        for (std::size_t i = first; i < nulls[c].size() && i < first + kBatch; ++i) {
          if (!keys.empty()) keys += ", ";
          keys += std::to_string(nulls[c][i]);
        }
        Execute(fDest, "UPDATE " + dest.Table(table) + " SET " +
                           dest.Field(columns[c]->FieldName()) + " = NULL WHERE " +
                           dest.Field(parts.Key->FieldName()) + " IN (" + keys + ")");
      }
    }
  }

  // Writes every record of aClass into the destination under its own key, as
  // the source's rows come, in bulk: no more than one record is held at once.
  // Answers the number written.
  std::int64_t StreamRecords(om::TomObjectClass aClass) {
    auto* source = dynamic_cast<om::IomSqlDBEngine*>(&fSource);
    if (source == nullptr || fDestDialect == nullptr) {
      const auto set = LoadAll(fSource, aClass);
      RestoreStoredValues(fSource, *set);
      return CopySet(*set, [this](om::TOmObject& aObject) { fDest.Update(aObject); });
    }
    const TTableParts parts = PartsOf(*aClass.GetTemplate());
    const std::int64_t total = Scalar(fSource, "select count(*) from " + parts.Table);
    const auto writer = fDestDialect->BeginInsert(*aClass.GetTemplate(), true);
    std::int64_t done = 0;
    std::int64_t lastKey = 0;
    source->ForEachRow(aClass, nullptr, om::TomPropArray{parts.Key}, -1, om::TomRowNulls::AsStored,
                       [&](om::TOmObject& aObject) {
                         writer->Add(aObject);
                         lastKey = PartsOf(aObject).Key->Value();
                         ++done;
                         if (fProgress) fProgress(parts.Table, done, total);
                       });
    writer->Finish();
    if (done > 0) {
      // New keys of the destination follow the largest key copied.
      const std::string sql =
          fDestDialect->Dialect().KeySequenceSql(parts.Table, parts.Key->FieldName(), lastKey + 1);
      if (!sql.empty()) Scalar(fDest, sql);
    }
    return done;
  }

  // Counts match (aCount rows), and every value of every row of aClass's table
  // reads, from the stored values of both sides, the same. Raises om::Exception
  // naming the table, key and column of the first difference.
  void Verify(std::int64_t aCount, om::TomObjectClass aClass) {
    om::TOmObject& model = *aClass.GetTemplate();
    const TTableParts parts = PartsOf(model);
    const std::int64_t stored = Scalar(fDest, "select count(*) from " + parts.Table);
    if (stored != aCount)
      throw om::Exception("Copy check failed: " + parts.Table + " holds " + std::to_string(stored) +
                          " rows instead of " + std::to_string(aCount));
    const TCheckSql source(fSource, model);
    const TCheckSql dest(fDest, model);
    constexpr std::int32_t kPage = 2000;  // rows of the source held at once
    TCheckPage theirs;
    TCheckPage ours;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
      theirs.Clear();
      ours.Clear();
      source.Walk(after, kPage, [&](const om::IomSqlStatement& aRow) { theirs.Add(aRow); });
      dest.Walk(after, kPage, [&](const om::IomSqlStatement& aRow) { ours.Add(aRow); });
      for (std::size_t i = 0; i < theirs.Count(); ++i) {
        const std::int64_t key = theirs.Key(i);
        if (i >= ours.Count() || ours.Key(i) != key)
          throw om::Exception("Copy check failed: " + parts.Table + " key " + std::to_string(key) +
                              " is missing from the copy");
        if (SameRow(theirs, ours, i)) continue;
        if (const std::string column = FirstDifferentColumn(source, dest, key); !column.empty())
          throw om::Exception("Copy check failed: " + parts.Table + " key " + std::to_string(key) +
                              " reads back with another " + column);
      }
      if (ours.Count() != theirs.Count())
        throw om::Exception("Copy check failed: " + parts.Table + " key " +
                            std::to_string(ours.Key(theirs.Count())) + " is not in the original");
      if (theirs.Count() < static_cast<std::size_t>(kPage)) return;
      after = theirs.Key(theirs.Count() - 1);
    }
  }

 private:
  // The check's statements on one side for one record class: the key, then
  // each stored column's exact text.
  class TCheckSql {
   public:
    TCheckSql(om::IomDBEngine& aEngine, const om::TOmObject& aModel)
        : fEngine(aEngine),
          fSql(&SqlEngine(aEngine)),
          fDialect(aEngine),
          fColumns(StoredColumns(aModel)) {
      const TTableParts parts = PartsOf(const_cast<om::TOmObject&>(aModel));
      fKey = fDialect.Field(parts.Key->FieldName());
      fTable = fDialect.Table(om::Utf8ToUtf16(parts.Table));
      // Named apart from every column, so that the order by the key column is
      // not taken for an order by a cell (PostgreSQL names a cast after its column).
      fCells = fKey + " as K";
      for (std::size_t i = 0; i < fColumns.size(); ++i)
        fCells += ", " + fDialect.Cell(*fColumns[i]) + " as C" + std::to_string(i);
    }
    // Hands aVisit the rows whose key is above aAfter, by key, at most aLimit
    // of them.
    void Walk(std::int64_t aAfter, std::int32_t aLimit,
              const std::function<void(const om::IomSqlStatement&)>& aVisit) const {
      fSql->ForEachResultRow("select " + fCells + " from " + fTable + " where " + fKey + " > " +
                                    std::to_string(aAfter) + " order by " + fKey + " limit " +
                                    std::to_string(aLimit),
                                aVisit);
    }
    // Column aIndex's value in the row of aKey as one text, "n" for NULL, else
    // "v", the length, ":" and the exact text, read as a text property reads it;
    // empty when there is no such row.
    std::u16string TaggedCell(std::size_t aIndex, std::int64_t aKey) const {
      const auto rows = CheckRows(
          fEngine, "select " + fKey + " as K, " + fDialect.TaggedCell(*fColumns[aIndex]) +
                       " as V from " + fTable + " where " + fKey + " = " + std::to_string(aKey));
      return rows->Count() > 0 ? std::u16string(TextOf(*rows, 0)) : std::u16string();
    }
    const std::vector<const om::TOmProperty*>& Columns() const { return fColumns; }

   private:
    om::IomDBEngine& fEngine;
    om::IomSqlDBEngine* fSql;  // fEngine's SQL side
    TDialect fDialect;
    std::vector<const om::TOmProperty*> fColumns;  // borrowed from the class's template
    std::string fKey;                              // the key column, as the dialect names it
    std::string fTable;                            // the table, as the dialect names it
    std::string fCells;                            // the key, then each column's cell
  };

  // The first column whose values in the row of aKey differ as the texts that
  // a text property reads, as TaggedCell gives them; empty when none does: a
  // text whose bytes are no UTF-8 reads on both sides alike, as the copy wrote
  // it, though its bytes differ.
  static std::string FirstDifferentColumn(const TCheckSql& aSource, const TCheckSql& aDest,
                                          std::int64_t aKey) {
    for (std::size_t i = 0; i < aSource.Columns().size(); ++i)
      if (aSource.TaggedCell(i, aKey) != aDest.TaggedCell(i, aKey))
        return std::string(aSource.Columns()[i]->FieldName());
    return {};
  }

  om::IomDBEngine& fSource;
  om::IomDBEngine& fDest;
  const TDBCopyProgress& fProgress;
  om::IomSqlDBEngine* fDestDialect;  // null for an engine that names no dialect
};

}  // namespace

namespace {
// The copy itself, its reads of aSource all in one snapshot of it.
TDBCopyCounts CopyInSnapshot(om::IomDBEngine& aSource, om::IomDBEngine& aDest,
                             const TDBCopyProgress& aProgress);
}  // namespace

TDBCopyCounts CopyDatabase(om::IomDBEngine& aSource, om::IomDBEngine& aDest,
                           const TDBCopyProgress& aProgress) {
  struct TResetContacts {
    ~TResetContacts() { TomDBContact::ResetTemplate(); }
  } resetContacts;
  TDBCopyCounts counts;
  // Every read of the source, the check's included, sees one state of it: a copy
  // taken while others write holds a state the source really had.
  const auto inSourceSnapshot = [&aSource](const std::function<void()>& aWork) {
    if (auto* sql = dynamic_cast<om::IomSqlDBEngine*>(&aSource))
      sql->RunInSnapshot(aWork);
    else
      aWork();
  };
  inSourceSnapshot([&] { counts = CopyInSnapshot(aSource, aDest, aProgress); });
  return counts;
}

namespace {

TDBCopyCounts CopyInSnapshot(om::IomDBEngine& aSource, om::IomDBEngine& aDest,
                             const TDBCopyProgress& aProgress) {
  TomDBContact::ResetTemplate();
  TomDBContact::LoadCustomFields(&aSource);

  // The custom fields are few and go first, each with its column; the other
  // records are read from the source as they are written.
  const auto fields = LoadAll(aSource, TomDBContactField::Class());
  RestoreStoredValues(aSource, *fields);

  TDBCopyCounts counts;
  aDest.RunInTransaction([&] {
    if (const std::vector<std::string> foreign = ForeignTables(aDest); !foreign.empty()) {
      std::string names;
      for (const std::string& name : foreign) names += (names.empty() ? "" : ", ") + name;
      throw om::Exception("The destination database holds tables of its own (" + names +
                          "); copy into an empty database");
    }
    CreateDBSchema(aDest);
    for (const char* table : {"CONTACTFIELDS", "USERS", "CONTACTS", "GLOBALSETTINGS"}) {
      const std::int64_t held = Scalar(aDest, std::string("select count(*) from ") + table);
      if (held != 0)
        throw om::Exception("The destination database holds records already (" +
                            std::to_string(held) + " in " + table +
                            "); copy into an empty database");
    }
    TCopier copier(aSource, aDest, aProgress);
    counts.ContactFields = copier.CopySet(*fields, [&](om::TOmObject& aObject) {
      auto& field = static_cast<TomDBContactField&>(aObject);
      if (om::SameTextAscii(field.TableName().Value(), u"CONTACTS"))
        AddContactCustomField(aDest, field);  // its column, then its row
      else
        aDest.Update(field);
    });
    counts.Users = copier.StreamRecords(TomDBUser::Class());
    counts.Contacts = copier.StreamRecords(TomDBContact::Class());
    counts.Settings = copier.StreamRecords(TomdbGlobalSetting::Class());
    for (om::TomObjectClass copied : {TomDBContactField::Class(), TomDBUser::Class(),
                                      TomDBContact::Class(), TomdbGlobalSetting::Class()})
      copier.KeepNulls(copied);
    copier.Verify(counts.ContactFields, TomDBContactField::Class());
    copier.Verify(counts.Users, TomDBUser::Class());
    copier.Verify(counts.Contacts, TomDBContact::Class());
    copier.Verify(counts.Settings, TomdbGlobalSetting::Class());
  });
  return counts;
}

}  // namespace
