// Opening the process's storage engine by the name of its database.
#include "omDBEngineOpen.h"

#include "omPgDatabaseEngine.h"
#include "omSqliteDatabaseEngine.h"

namespace om {

bool IsPgConnectionUri(std::u16string_view aDatabase) {
  for (std::u16string_view scheme :
       {std::u16string_view(u"postgresql://"), std::u16string_view(u"postgres://")}) {
    if (aDatabase.size() >= scheme.size() &&
        SameTextAscii(aDatabase.substr(0, scheme.size()), scheme))
      return true;
  }
  return false;
}

IomDBEngine& OpenDBEngine(std::u16string_view aDatabase) {
  // One engine per process: the one being replaced goes first, whichever kind.
  PgEngine.reset();
  SqliteEngine.reset();
  if (IsPgConnectionUri(aDatabase)) return OpenPgDBEngine(aDatabase);
  return OpenSqliteDBEngine(aDatabase);
}

std::unique_ptr<IomDBEngine> NewDBEngine(std::u16string_view aDatabase) {
  if (aDatabase.empty()) throw Exception(kNoDatabaseFileName);
  if (IsPgConnectionUri(aDatabase)) {
    const std::string connInfo = Utf16ToUtf8(aDatabase);
    if (PgConnInfoHasPassword(connInfo)) throw Exception(kPasswordInUri);
    auto engine = std::make_unique<TomPgDBEngine>(connInfo);
    engine->Connect();
    return engine;
  }
  auto engine = std::make_unique<TomSqliteDBEngine>(std::u16string(aDatabase));
  engine->Connect();
  return engine;
}

}  // namespace om
