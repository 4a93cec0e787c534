// The SQL storage engine: keeps persistent objects in a database by generating
// SQL, behind IomDBEngine, over one client layer (omSqlClient.h). It writes
// every statement, runs transaction units, binds and reads the nine property
// kinds, loads objects and sets with their relations and raises the engine's
// refusals; the client only runs statements and says how its SQL is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "omCore.h"
#include "omSqlClient.h"

namespace om {

// A refusal of the engine that the model reports as a database error of its own
// (an object-set load given criteria it cannot use).
OM_DECLARE_EXCEPTION(EomDBException, Exception);

// An update refused because a column it changes was changed by another session
// (another process, or another object of the same row) since the object was
// read; nothing of the object was written.
OM_DECLARE_EXCEPTION(EChangedByAnotherSession, Exception);

// Message of the refusal of a statement in a transaction unit whose transaction
// ended before the unit did.
inline constexpr const char* kTransactionEnded =
    "Unable to run the statement, the transaction has ended before its unit";

// Message of the refusal of an empty database name.
inline constexpr const char* kNoDatabaseFileName = "Unable to open database, no file name given";

// How a row walk reads nullable columns. AsLoaded: as a set load does, where a
// fresh property that already holds the stored value (0, the empty text) stays
// null. AsStored: a property is null exactly when its column holds NULL, which
// a copy of the rows needs.
enum class TomRowNulls : std::uint8_t { AsLoaded, AsStored };

// Objects of one class written into their table in bulk, within the caller's
// transaction. Holds the engine's statement lock from its making until it is
// destroyed, so it belongs to one thread. Not thread-safe.
class IomDBObjectWriter {
 public:
  virtual ~IomDBObjectWriter() = default;
  // Writes aObject's stored columns as an INSERT of it would (a nullable null
  // property as NULL), with its key when the writer was made with keys. The
  // object is not reloaded and its key is not set. Raises EConvertError for a
  // value the database could not give back as it was, Exception for a property
  // kind the engine cannot write, and the client's errors, which may be about
  // an object added earlier (FailedObject tells which).
  virtual void Add(const TOmObject& aObject) = 0;
  // Writes every object held back. Raises the client's errors.
  virtual void Finish() = 0;
  // The object (from 0, in the order added) that the last error raised was
  // about; -1 when not known.
  virtual std::int64_t FailedObject() const noexcept = 0;
};

// What every SQL engine offers beside IomDBEngine: its dialect and the facts
// that tools show of any database.
class IomSqlDBEngine : public virtual IInterface {
 public:
  // Walks the rows a set load of aClass with aCriteria, aOrderBy and aLimit
  // would load (see IomDBEngine::Query), one at a time: each goes into a new
  // object, whose relations are loaded, is handed to aVisit and destroyed when
  // aVisit returns, so that the rows never all sit in memory. The statement
  // lock is held throughout; aVisit may call the engine again on the same
  // thread, but must not run a transaction unit on it. Raises what a set load
  // raises, and what aVisit raises (the walk then ends).
  virtual void ForEachRow(TomObjectClass aClass, const std::shared_ptr<IInterface>& aCriteria,
                          const TomPropArray& aOrderBy, std::int32_t aLimit, TomRowNulls aNulls,
                          const std::function<void(TOmObject&)>& aVisit) = 0;
  // A writer of objects shaped like aShape (same class, same properties) into
  // its table; with aWithKeys the primary key column is written too, from each
  // object's key. Raises Exception for an object that is no stored record
  // (as Update does) and the client's errors.
  virtual std::unique_ptr<IomDBObjectWriter> BeginInsert(const TOmObject& aShape,
                                                         bool aWithKeys) = 0;
  // Runs aSql, a query, and hands aVisit each of its rows as the statement
  // stands on it: values as the client reads them, with no object made, their
  // texts valid until aVisit returns. The statement lock is held throughout;
  // aVisit must not call the engine. Raises the client's errors, and what aVisit
  // raises (the walk then ends).
  virtual void ForEachResultRow(const std::string& aSql,
                                const std::function<void(const IomSqlStatement&)>& aVisit) = 0;
  // How the engine's client writes SQL; lives for the whole program.
  virtual const TomSqlDialect& Dialect() const noexcept = 0;
  // The database's own tables, by name. Raises the client's error.
  virtual std::vector<std::u16string> Tables() = 0;
  // The number of rows of table aTable, whose name is quoted by the dialect's
  // rule. Raises the client's error.
  virtual std::int64_t TableRowCount(std::u16string_view aTable) = 0;
  // Runs aWork in one read-only transaction that sees the database as it stood
  // when the transaction began, whatever other sessions commit meanwhile, so
  // that several reads make one consistent picture; inside a running unit, as
  // part of that unit. Raises what aWork raises (after ending the transaction)
  // and the client's errors; a write inside it raises the client's error.
  virtual void RunInSnapshot(const std::function<void()>& aWork) = 0;
};

// The engine over one client. Thread-safe for the IomDBEngine operations: one
// re-entrant statement lock serialises every call on the connection; it is held
// while a statement is prepared and run and while its rows are read into
// objects, never while other SQL is built or relations are loaded, except that
// a transaction unit holds it from its beginning to its end. The objects, sets
// and criteria passed in belong to the calling thread. Connecting and
// destruction must not run while other threads use the engine. Destruction
// closes the connection and clears DBEngine when that refers to the engine.
class TomSqlEngine : public IomDBEngine, public virtual IomSqlDBEngine {
 public:
  // aDialect lives for the whole program.
  TomSqlEngine(std::unique_ptr<IomSqlClient> aClient, const TomSqlDialect& aDialect);
  ~TomSqlEngine() override;
  TomSqlEngine(const TomSqlEngine&) = delete;
  TomSqlEngine& operator=(const TomSqlEngine&) = delete;

  // Opens the connection when it is closed. Raises the client's error; the
  // engine then stays closed. A statement run while closed opens it the same way.
  void Connect();
  // True while the connection is open.
  bool Connected() const;
  // Calls aTrace with the text of every statement just before it runs, under
  // the statement lock (aTrace must not call the engine); empty stops tracing.
  // Not to be changed while other threads use the engine.
  void SetTrace(std::function<void(const std::string&)> aTrace) { fTrace = std::move(aTrace); }

  std::int32_t Count(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) override;
  std::int64_t Count(const IomDBCommand* aCmd) override;
  void Query(TOmObject& aObject, std::int64_t aInt) override;
  void Query(TOmObject& aObject, const TGUID& aRecordGuid) override;
  void Query(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) override;
  void Query(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
             const TomPropArray& aOrderBy, std::int32_t aLimit) override;
  void Update(TOmObject& aObject) override;
  void Update(TomObjectSet& aObjectlist) override;
  void Delete(TOmObject& aObject) override;
  void Delete(TomObjectSet& aObjectList) override;
  // Not carried out by the engine: answers false and touches nothing.
  bool Pragma(std::u16string_view aCmd, std::u16string_view aParam,
              TomObjectSet& aResultList) override;
  std::int64_t ExecuteCmd(const IomDBCommand* aCmd) override;
  void RunInTransaction(const std::function<void()>& aWork) override;

  const TomSqlDialect& Dialect() const noexcept override { return fDialect; }
  void ForEachRow(TomObjectClass aClass, const std::shared_ptr<IInterface>& aCriteria,
                  const TomPropArray& aOrderBy, std::int32_t aLimit, TomRowNulls aNulls,
                  const std::function<void(TOmObject&)>& aVisit) override;
  void ForEachResultRow(const std::string& aSql,
                        const std::function<void(const IomSqlStatement&)>& aVisit) override;
  std::unique_ptr<IomDBObjectWriter> BeginInsert(const TOmObject& aShape, bool aWithKeys) override;
  std::vector<std::u16string> Tables() override;
  std::int64_t TableRowCount(std::u16string_view aTable) override;
  void RunInSnapshot(const std::function<void()>& aWork) override;

 protected:
  // The statement lock; held by the caller of the two below.
  std::recursive_mutex& StatementLock() const noexcept { return fDBOLock; }
  // The open connection, opening it first when closed (or, outside a
  // transaction unit, when the server dropped it); call with the lock held.
  IomSqlConnection& ConnectionLocked();
  // Closes the connection; call with the lock held. Raises Exception aRefusal
  // inside a transaction unit, which closing would end half done.
  void CloseLocked(const char* aRefusal);
  // The first column of the only row of aSql as an integer, else 0; call with
  // the lock held.
  std::int64_t ScalarLocked(const std::string& aSql);

 private:
  class TObjectWriter;

  // A transaction unit (see RunInTransaction) whose transaction, when it is
  // the outermost, starts with aBegin.
  void RunUnit(const std::function<void()>& aWork, const char* aBegin);
  void InsertObject(TOmObject& aObject, const IOmDbTable& aTable);
  void UpdateObject(TOmObject& aObject, const IOmDbTable& aTable, IomDBObject& aDBObject);
  void LoadRelations(TOmObject& aObject);
  // Query of a set; aInChunks lets a client that fetches whole results read
  // this one a chunk at a time.
  void LoadSet(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
               const TomPropArray& aOrderBy, std::int32_t aLimit, bool aInChunks);
  // Loads the single row of aSql into aObject, then its relations; aDescribe
  // adds the statement to the "no row" and "several rows" messages.
  void LoadSingle(TOmObject& aObject, const std::string& aSql, bool aDescribe);
  // Loads the single row of aSql, whose one parameter is aKey.
  void LoadByKey(TOmObject& aObject, const std::string& aSql, TomSqlParam aKey);
  // ConnectionLocked after tracing aSql, refused inside a transaction unit whose
  // transaction has ended; call with the lock held.
  IomSqlConnection& ConnectionFor(const std::string& aSql);
  IomSqlConnection& ConnectionForStatement();
  // Runs the COMMIT aCommit of the outermost unit; raises
  // ETransactionResolutionUnknown when the connection went while it ran. Call
  // with the lock held.
  void CommitLocked(const std::string& aCommit);

  // The text of a load by key or by record GUID, made once per class.
  struct TKeyQuery {
    bool ViaQuery = false;         // the class is read through IOmDbQuery, not IOmDbTable
    std::u16string Source;         // the query or table name the text was made from
    pOmPropertyDef Key = nullptr;  // the key property's definition it was made from
    std::uint64_t KeyGeneration = 0;  // that definition's generation (see TOmPropertyDef)
    std::string Sql;               // "select * from ... WHERE KEY = ?"; empty until made
    // Where the class's objects hold the key's interface and IOmDbQuery or
    // IOmDbTable, in bytes from their TOmObject part; known once Sql is made.
    std::ptrdiff_t KeyedAt = 0;
    std::ptrdiff_t SourceAt = 0;
  };
  enum TKeyKind : std::uint8_t { kByKey, kByRecordGuid, kKeyKinds };
  // The statement that loads aObject's row whose key column (that of the
  // property aKeyOf answers, on the interface aKeyedOf finds or refuses)
  // equals its one parameter. The object is asked for its query or table name
  // and its key every time; only the building of the text and the cross-casts
  // are saved. Call with the lock held; the text stays valid until the next
  // call.
  template <class TKeyed>
  const std::string& KeyQuerySql(TOmObject& aObject, TKeyKind aKind,
                                 TKeyed& (*aKeyedOf)(TOmObject&),
                                 TOmProperty* (TKeyed::*aKeyOf)());

  const TomSqlDialect& fDialect;
  std::unique_ptr<IomSqlClient> fClient;
  // The statement lock; re-entrant so that a transaction unit, which holds it
  // throughout, can call the engine.
  mutable std::recursive_mutex fDBOLock;
  std::unique_ptr<IomSqlConnection> fConnection;  // null while closed; guarded by fDBOLock
  int fTransactionDepth = 0;  // units running on the lock's owner; guarded by fDBOLock
  // Per kind, per dynamic class of object. Guarded by fDBOLock.
  std::unordered_map<std::type_index, TKeyQuery> fKeyQueries[kKeyKinds];
  // Per kind, the class loaded last and its entry above, so that loads of one
  // class, one after the other, look nothing up. Guarded by fDBOLock.
  const std::type_info* fLastKeyClass[kKeyKinds] = {};
  TKeyQuery* fLastKeyQuery[kKeyKinds] = {};
  std::function<void(const std::string&)> fTrace;  // sees every statement; may be empty
};

}  // namespace om
