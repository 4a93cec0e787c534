// The object model: column definitions, the property base, persistent objects,
// relations, object sets, query criteria, the class registry, the persistence
// interfaces through which objects meet a storage engine, and the GUID and
// identity helpers.
//
// Ownership: a persistent object owns its properties and relations; a relation
// owns its object set; a set frees the objects it still holds when destroyed.
// Criteria and the registry are shared (std::shared_ptr). An object, its
// properties and its relations are used by one thread at a time; only the class
// templates (TomClass) may be made and reset from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "omGuid.h"
#include "omSysUtils.h"
#include "omText.h"
#include "omThreadOwned.h"
#include "omValue.h"

namespace om {

class TOmProperty;
class TOmObject;
class TomRelation;
class TomObjectSet;

// ---------------------------------------------------------------------------
// Column definitions

// The column flags; the ordinal is the bit number in TOmPropFlagsSet.
enum TOmPropFlags : std::uint8_t {
  pfNullable,
  pfWritable,
  pfTransient,
  pfReadOnly,
  pfPrimaryKey,
  pfRecordGuid,
  pfProtected,
  pfVersion,
  pfHidden,
  pfCreatedBy,
  pfCreatedOn,
  pfModifiedBy,
  pfModifiedOn,
  pfNotReportable,
};

// A set of TOmPropFlags in 16 bits; bit n stands for the flag of ordinal n.
class TOmPropFlagsSet {
 public:
  constexpr TOmPropFlagsSet() = default;
  constexpr TOmPropFlagsSet(std::initializer_list<TOmPropFlags> aFlags) {
    for (TOmPropFlags f : aFlags) fBits = static_cast<std::uint16_t>(fBits | (1u << f));
  }
  constexpr bool Contains(TOmPropFlags aFlag) const { return (fBits >> aFlag) & 1u; }
  constexpr std::uint16_t Bits() const { return fBits; }
  friend constexpr bool operator==(TOmPropFlagsSet, TOmPropFlagsSet) = default;

 private:
  std::uint16_t fBits = 0;
};

// The static definition of one column. Record classes declare one constant per
// column and pass its address; properties keep the pointer, so the definition
// must outlive them (constants do; run-time definitions are shared, see contacts).
//
// Whoever remembers something about a definition by its address (a storage
// engine's load plan) also compares Generation: a run-time definition may be
// freed and a different one made at its address, but never with its generation.
struct TOmPropertyDef {
  TShortString<40> FieldName;    // column name in SQL and in every lookup by name
  TShortString<50> Caption;      // display caption; may be empty
  TOmPropFlagsSet Flags;         // the column's flags
  std::uint64_t Generation = 0;  // 0 for constants; NewPropertyDefGeneration() for run-time ones
};
using pOmPropertyDef = const TOmPropertyDef*;

// A number for a run-time definition that no other definition of this process
// has had or will have. Thread-safe; never raises.
std::uint64_t NewPropertyDefGeneration();

// The relation flags; the ordinal is the bit number in TomRelationFlagsSet.
enum TomRelationFlags : std::uint8_t { rfSingle, rfRequired };

class TomRelationFlagsSet {
 public:
  constexpr TomRelationFlagsSet() = default;
  constexpr TomRelationFlagsSet(std::initializer_list<TomRelationFlags> aFlags) {
    for (TomRelationFlags f : aFlags) fBits = static_cast<std::uint8_t>(fBits | (1u << f));
  }
  constexpr bool Contains(TomRelationFlags aFlag) const { return (fBits >> aFlag) & 1u; }
  constexpr std::uint8_t Bits() const { return fBits; }

 private:
  std::uint8_t fBits = 0;
};

// The static definition of one relation; kept by address like TOmPropertyDef.
struct TOmRelationDef {
  TShortString<40> FieldName;  // must differ from every property name of the parent
  TomRelationFlagsSet Flags;
};
using pOmRelationDef = const TOmRelationDef*;

// ---------------------------------------------------------------------------
// Interfaces. Every capability is an abstract class; asking an object for one is
// a dynamic_cast. Persistent objects, properties and engines are not reference
// counted through them; criteria and the registry are shared.

// Root of the interfaces, so that "any interface" can be passed and queried.
class IInterface {
 public:
  virtual ~IInterface() = default;
};

// A property that wants to hear when its null state changes (see
// TOmProperty::NullStateChanged). No property kind of this system offers it.
class IomNullStateListener : public virtual IInterface {
 public:
  virtual void PropertyNullStateChanged() = 0;
};

// A property that resolves dotted names below it ("FIELD.rest") in FindProperty.
// No property kind of this system offers it.
class IomNestedProperty : public virtual IInterface {
 public:
  // Answers the property named aRest below this one, or nullptr.
  virtual TOmProperty* FindNestedProperty(std::u16string_view aRest) = 0;
};

// An object with a globally unique record identity.
class IomObjectIdentity : public virtual IInterface {
 public:
  // The object's record GUID property (a TomGuidProperty).
  virtual TOmProperty* GetObjectId() = 0;
};

// An object with a readable name.
class IOmObjectName : public virtual IInterface {
 public:
  virtual std::u16string GetObjectName() = 0;
};

// An object stored under a primary integer.
class IomDBObject : public virtual IInterface {
 public:
  // The object's own primary integer property (a TomIntegerProperty); all objects
  // of a class answer the property at the same position.
  virtual TOmProperty* GetPrimaryInt() = 0;
};

// A query condition: a finished SQL boolean expression.
class IOmDBCriteria : public virtual IInterface {
 public:
  virtual std::u16string GetExpression() const = 0;
};
using IOmDBCriteriaPtr = std::shared_ptr<IOmDBCriteria>;

// An object stored as a row of one table.
class IOmDbTable : public virtual IInterface {
 public:
  // The table's name, written into SQL by the engine's identifier rule.
  virtual std::u16string GetTableName() const = 0;
};

// An object whose rows come from a SELECT statement rather than from one table.
class IOmDbQuery : public virtual IInterface {
 public:
  // A complete SELECT statement whose result columns carry the field names.
  virtual std::u16string GetQuery() const = 0;
};

// Marker: the value's text form is written into SQL as a quoted literal.
class IomDbQuoteValue : public virtual IInterface {};

// An SQL statement supplied by the caller.
class IomDBCommand : public virtual IInterface {
 public:
  virtual std::u16string GetCommand() const = 0;
};

// An optional hook on written objects: called after the object's own row is
// written (key included) and before its relations' items are.
class IomDBUpdateHook : public virtual IInterface {
 public:
  virtual void BeforeRelationsUpdate() = 0;
};

// An order-by list: borrowed properties that only name columns.
using TomPropArray = std::vector<const TOmProperty*>;

// The storage engine. All operations raise on failure; none returns an error code.
class IomDBEngine : public virtual IInterface {
 public:
  // Rows of the object's table or query that satisfy aCriteria (may be null).
  virtual std::int32_t Count(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) = 0;
  // Runs the command's SELECT; the first column of its only row, else 0.
  virtual std::int64_t Count(const IomDBCommand* aCmd) = 0;
  // Loads the row whose primary integer is aInt, then its relations.
  virtual void Query(TOmObject& aObject, std::int64_t aInt) = 0;
  // Loads the row whose record GUID is aRecordGuid, then its relations.
  virtual void Query(TOmObject& aObject, const TGUID& aRecordGuid) = 0;
  // Loads the one row that satisfies aCriteria (may be null), then its relations.
  virtual void Query(TOmObject& aObject, const IOmDBCriteriaPtr& aCriteria) = 0;
  // Appends one new object of the set's class per matching row. aCriteria is an
  // IOmDBCriteria, an IOmDbQuery, or null; aLimit -1 means no limit.
  virtual void Query(TomObjectSet& aObjectList, const std::shared_ptr<IInterface>& aCriteria,
                     const TomPropArray& aOrderBy, std::int32_t aLimit) = 0;
  // Inserts (primary integer <= 0) or updates the object, then its relations' items.
  virtual void Update(TOmObject& aObject) = 0;
  virtual void Update(TomObjectSet& aObjectlist) = 0;
  // Deletes the object's row by its primary integer.
  virtual void Delete(TOmObject& aObject) = 0;
  virtual void Delete(TomObjectSet& aObjectList) = 0;
  // Engine-specific commands; the SQLite engine answers false and does nothing.
  virtual bool Pragma(std::u16string_view aCmd, std::u16string_view aParam,
                      TomObjectSet& aResultList) = 0;
  // Runs the command's statement; the number of rows it changed.
  virtual std::int64_t ExecuteCmd(const IomDBCommand* aCmd) = 0;
  // Runs aWork as one transaction while holding the statement lock: commits when it
  // returns, rolls back and re-raises when it raises. Other threads' calls wait
  // until it ends; engine calls made by aWork itself run inside the transaction.
  // A call from inside aWork joins the running transaction.
  virtual void RunInTransaction(const std::function<void()>& aWork) = 0;
};

// The process's current storage engine; null until a database is opened. Not
// owned here: the engine unit owns the engine and clears this when it goes.
extern IomDBEngine* DBEngine;

// ---------------------------------------------------------------------------
// Class references

class TomPropertyClass;
class TomObjectClass;

namespace detail {
struct TomPropertyClassMeta {
  std::string_view Name;                                   // class name
  const TomPropertyClassMeta* Parent;                      // null for the base
  TOmProperty* (*New)(TOmObject*, const TOmPropertyDef*);  // null when abstract
  bool (*IsInstance)(const TOmProperty*);                  // this class or a descendant
};
struct TomObjectClassMeta {
  std::string_view Name;
  const TomObjectClassMeta* Parent;  // null for TOmObject
  TOmObject* (*New)();               // virtual constructor; null when abstract
  TOmObject* (*Template)();          // the class's template; null when abstract
  bool (*IsInstance)(const TOmObject*);
};
template <class T>
struct PropertyClassMetaOf;
template <class T>
struct ObjectClassMetaOf;
}  // namespace detail

// A value naming a property kind: creates properties of the kind without a
// default and tests whether a property is of the kind (or a descendant).
class TomPropertyClass {
 public:
  constexpr TomPropertyClass() = default;
  constexpr explicit TomPropertyClass(const detail::TomPropertyClassMeta* aMeta) : fMeta(aMeta) {}
  template <class T>
  static TomPropertyClass Of() {
    return TomPropertyClass(&detail::PropertyClassMetaOf<T>::kMeta);
  }

  // Creates a property of the kind in aParent's property list (the parent owns
  // it) and answers it. Raises EAbstractError for the abstract base.
  TOmProperty& CreateIn(TOmObject& aParent, pOmPropertyDef aPropertyDef) const;
  // Creates a property of the kind without a parent; the caller owns it.
  std::unique_ptr<TOmProperty> Create(pOmPropertyDef aPropertyDef) const;
  std::string_view ClassName() const { return fMeta->Name; }
  bool IsInstance(const TOmProperty* aProperty) const {
    return aProperty != nullptr && fMeta->IsInstance(aProperty);
  }
  bool InheritsFrom(TomPropertyClass aAncestor) const;
  explicit operator bool() const { return fMeta != nullptr; }
  friend bool operator==(TomPropertyClass, TomPropertyClass) = default;

 private:
  const detail::TomPropertyClassMeta* fMeta = nullptr;
};

// A value naming a persistent-object class (TOmObject or a record class): the
// virtual constructor, the class's template, its name and the instance test.
class TomObjectClass {
 public:
  constexpr TomObjectClass() = default;
  constexpr explicit TomObjectClass(const detail::TomObjectClassMeta* aMeta) : fMeta(aMeta) {}
  template <class T>
  static TomObjectClass Of() {
    return TomObjectClass(&detail::ObjectClassMetaOf<T>::kMeta);
  }

  // A new object of the class, built by its constructor. Raises EAbstractError
  // for an abstract class.
  std::unique_ptr<TOmObject> Create() const;
  // The class's template: one instance made on first use and kept until program
  // end (or a reset of the class); never freed by callers. EAbstractError when
  // the class has none.
  TOmObject* GetTemplate() const;
  std::string_view ClassName() const { return fMeta->Name; }
  // True when aObject is of this class or of a descendant; false for null.
  bool IsInstance(const TOmObject* aObject) const {
    return aObject != nullptr && fMeta->IsInstance(aObject);
  }
  bool InheritsFrom(TomObjectClass aAncestor) const;
  explicit operator bool() const { return fMeta != nullptr; }
  friend bool operator==(TomObjectClass, TomObjectClass) = default;

 private:
  const detail::TomObjectClassMeta* fMeta = nullptr;
};

// ---------------------------------------------------------------------------
// The property base

// One column value of one object: the definition, the parent, and the null and
// dirty flags. The value itself lives in the typed kinds (omProperties.h).
//
// A property created with a parent appends itself to the parent's list and is
// owned by the parent from then on: create it with new (or the parent's
// NewProperty) and never delete it yourself. A property without a parent is owned
// by whoever made it. Not thread-safe.
class TOmProperty : public virtual IInterface {
 public:
  static constexpr std::string_view kClassName = "TOmProperty";

  // Stores the definition, sets null (nullable) and dirty (primary key), and,
  // with a parent, appends itself to the parent's list (which takes ownership).
  TOmProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  ~TOmProperty() override = default;
  TOmProperty(const TOmProperty&) = delete;
  TOmProperty& operator=(const TOmProperty&) = delete;

  virtual std::string_view ClassName() const { return kClassName; }
  TomPropertyClass ClassType() const;

  // "string", "integer", ... ; abstract in the base.
  virtual std::u16string FieldType() const = 0;
  std::string_view FieldName() const { return fPropertyDef->FieldName; }
  std::string_view Caption() const { return fPropertyDef->Caption; }
  TOmPropFlagsSet Flags() const { return fPropertyDef->Flags; }
  pOmPropertyDef PropertyDef() const { return fPropertyDef; }
  std::int32_t Index() const { return fIndex; }

  bool IsNullable() const { return Flags().Contains(pfNullable); }
  bool IsWritable() const { return Flags().Contains(pfWritable); }
  bool IsTransient() const { return Flags().Contains(pfTransient); }
  bool IsReadOnly() const { return Flags().Contains(pfReadOnly); }
  bool IsRecordGuid() const { return Flags().Contains(pfRecordGuid); }
  bool IsProtected() const { return Flags().Contains(pfProtected); }
  bool IsHidden() const { return Flags().Contains(pfHidden); }
  bool IsPrimaryKey() const { return Flags().Contains(pfPrimaryKey); }
  bool IsReportable() const { return !Flags().Contains(pfNotReportable); }

  bool IsDirty() const { return fIsDirty != 0; }
  // Stores the dirty flag, nothing else.
  virtual void SetIsDirty(bool aValue) { fIsDirty = aValue; }
  virtual bool IsNull() const;
  // True: SetNull (raises the "not nullable" assertion for a non-nullable
  // property); false: SetNotNull. Then NullStateChanged.
  virtual void SetIsNull(bool aValue);

  // The value as a variant; empty when null. Abstract in the base.
  virtual TValue AsTValue() const = 0;
  // Assigns from a variant; the base does nothing. Typed kinds raise
  // EConvertError for text that does not parse and EInvalidCast for a value that
  // cannot be converted, leaving the property as it was.
  virtual void SetAsTValue(const TValue& aValue);

  // Makes the property null and dirty; raises the "attempt to clear
  // non-nullable property" assertion for a non-nullable property.
  virtual void Clear();
  // Orders two properties of the same kind by value. Abstract in the base;
  // typed kinds raise EInvalidCast for another kind.
  virtual std::int32_t Compare(const TOmProperty& aToProperty) const = 0;
  // Copies the null state and, unless aValueOnly, the dirty flag; typed kinds
  // then copy the value. Raises the nullable assertion when this property is not
  // nullable and aSource is.
  virtual void CopyFrom(const TOmProperty& aSource, bool aValueOnly);

  // Sets the null flag and hands the value to SetAsTValue with IsLoading true.
  void LoadValue(bool aIsNull, const TValue& aValue);

  // "(null)" when null, else "(" + class name + ")"; typed kinds print values.
  virtual std::u16string ToString() const;
  // The value's hash; the base hashes nothing and answers 0.
  virtual std::int32_t GetHashCode() const;

  TOmObject* ParentObj() const { return fParentObject; }
  bool IsLoading() const { return fIsLoading != 0; }
  std::int32_t Tag() const { return fTag; }
  void SetTag(std::int32_t aTag) { fTag = aTag; }

 protected:
  // Tells an IomNullStateListener of a null-state change, except while loading.
  virtual void NullStateChanged();
  // Raises the "Property is not nullable" assertion unless nullable; then, when
  // not null yet, sets null and dirty.
  void SetNull();
  // When null, clears null and sets dirty.
  void SetNotNull();
  // The field itself, for kinds that must bypass the virtual setter.
  void SetDirtyField(bool aValue) { fIsDirty = aValue; }
  void SetNullField(bool aValue) { fIsNull = aValue; }
  bool NullField() const { return fIsNull != 0; }

 private:
  friend class TOmObject;  // sets and reads fInParentBlock

  // The position and the flags share one word: every loaded row holds a
  // property per column, and the word ends the base where a kind's value (or
  // its next base) begins, so that a text property is 48 bytes and a GUID 56.
  pOmPropertyDef fPropertyDef;  // the column definition; not owned
  TOmObject* fParentObject;     // the owning object; may be null
  std::int32_t fTag = 0;        // free for callers
  // Position in the parent's list; -1 without one. A list never comes near
  // 2^27 properties.
  std::int32_t fIndex : 28 = -1;
  std::uint32_t fIsDirty : 1 = 0;        // differs from what storage holds
  std::uint32_t fIsNull : 1 = 0;         // SQL NULL
  std::uint32_t fIsLoading : 1 = 0;      // set only while LoadValue runs
  std::uint32_t fInParentBlock : 1 = 0;  // placed in the parent's property block, not on the heap
};

// ---------------------------------------------------------------------------
// The persistent object

enum TomRecordState : std::uint8_t { omInsert, omUpdate, omDelete };
enum TomUpdateStateScope : std::uint8_t { omComponentScope, omCompositeScope };

// What a storage engine keeps beside an object from one read or write to the
// next, such as the values its row held when read; owned by the object. The
// engine finds its own kind again with a dynamic_cast.
class TomObjectMemo {
 public:
  virtual ~TomObjectMemo() = default;
};

// One entry of an object's property list: borrows the property, which the
// object owns, and reads like the owning pointer the list once held.
class TomPropertySlot {
 public:
  TOmProperty* get() const noexcept { return fProperty; }
  TOmProperty& operator*() const noexcept { return *fProperty; }
  TOmProperty* operator->() const noexcept { return fProperty; }
  explicit operator bool() const noexcept { return fProperty != nullptr; }

 private:
  friend class TOmObject;
  TOmProperty* fProperty = nullptr;
};

// Walks an object's properties in position order.
class TomObjectPropertyEnumerator {
 public:
  explicit TomObjectPropertyEnumerator(const TOmObject* AObject) : fObject(AObject) {}
  TOmProperty* GetCurrent() const;
  bool MoveNext();

 private:
  std::int32_t fIndex = -1;
  const TOmObject* fObject;
};

// The base of every record class: one row of one table. Owns its properties and
// relations. Created through a class's virtual constructor (TomObjectClass) or
// directly; its creator, or the object set holding it, frees it. Not thread-safe.
class TOmObject : public virtual IInterface {
 public:
  static constexpr std::string_view kClassName = "TOmObject";
  using TInherited = void;

  TOmObject() = default;
  // Frees the relations, last to first, then the properties, last to first.
  ~TOmObject() override;
  TOmObject(const TOmObject&) = delete;
  TOmObject& operator=(const TOmObject&) = delete;

  virtual TomObjectClass ClassType() const;
  std::string_view ClassName() const { return ClassType().ClassName(); }
  // The class's template; raises EAbstractError on TOmObject itself.
  virtual TOmObject* GetTemplate() const;

  std::int32_t PropertiesCount() const { return static_cast<std::int32_t>(fPropertyCount); }
  std::int32_t RelationsCount() const {
    return fRelationList ? static_cast<std::int32_t>(fRelationList->size()) : 0;
  }
  // Null when aIndex >= count; a negative index raises EListError.
  TOmProperty* GetProperty(std::int32_t aIndex) const;
  // Null without relations; an index outside the list raises EListError.
  TomRelation* GetRelation(std::int32_t aIndex) const;
  TOmProperty* RecordGuid() const;
  TOmProperty* PrimaryKey() const;

  // True while any property, or any object in a relation, is dirty.
  virtual bool IsDirty() const;
  virtual TomRecordState RecordState() const { return fRecordState; }
  virtual void SetRecordState(TomRecordState aValue) { fRecordState = aValue; }

  // Appends a property (called by the property constructor), takes ownership,
  // notes the key and record-GUID positions, and answers the position. Inline,
  // so that the usual case is devirtualised where each property is made.
  virtual std::int32_t AddProperty(TOmProperty* aProperty) {
    // Called from the property's base constructor: the definition is already in
    // place, the typed part is not. Room is made before adopting, so a failure
    // here leaves the property unowned and its constructor free to unwind.
    if (fPropertyCount >= fPropertyCapacity) ReserveOneMoreProperty();
    const auto position = static_cast<std::int32_t>(fPropertyCount);
    aProperty->fInParentBlock = InPropertyBlock(aProperty);
    fProperties[fPropertyCount++].fProperty = aProperty;
    if (aProperty->IsRecordGuid()) fRecordGuidIndex = position;
    if (aProperty->IsPrimaryKey()) fRecordPrimaryKeyIndex = position;
    return position;
  }
  // Appends a relation (called by the relation constructor) and takes
  // ownership; raises the "relation name is duplicate of a property" assertion,
  // without taking ownership, when a property has the relation's name.
  virtual void AddRelation(TomRelation* aRelation);

  // A new object of the same class with the same values; RecordState omInsert.
  virtual std::unique_ptr<TOmObject> Clone() const;
  // Copies values, null and dirty flags position by position from an object of
  // this class or a descendant, then the relations' items (as clones).
  virtual void CopyFrom(const TOmObject* aSource);
  // Copies into aDestination the same way. A destination of this class or a
  // descendant is filled position by position; one of an ancestor class is
  // filled by its own CopyFrom from this object, which covers all its positions,
  // and nothing more is copied; a destination of an unrelated class raises the
  // "parameter aSource is not Self.ClassType" assertion. Raises "parameter
  // aDestination not assigned" for null, and the name assertions of CopyFrom.
  virtual void CopyTo(TOmObject* aDestination) const;
  // Copies the properties whose names match, from an object of any class.
  virtual void CopyValuesFrom(const TOmObject* aSource, bool bIgnoreKeys);

  // Case-insensitive (A-Z) lookup; dotted names go through IomNestedProperty.
  TOmProperty* FindProperty(std::string_view aFieldName) const;
  // The last property whose field name equals aProperty's exactly.
  bool FindProperty(const TOmProperty& aProperty, std::int32_t& aIndex) const;
  // The first property whose field name is a leading part of aFieldname.
  bool FindProperty(std::string_view aFieldname, std::int32_t& aIndex) const;
  // Whole-name lookup ignoring letter case under the user's locale rules.
  bool HasProperty(std::string_view aFieldName) const;
  bool HasProperty(const TOmProperty& Prop) const;

  virtual void SetAllDirty(TomUpdateStateScope aScope, bool aDirty);
  // Marks every property clean (and, in composite scope, the relations' items).
  virtual void UpdateState(TomUpdateStateScope aScope);

  // Makes one block of aUnits UTF-16 code units, which the text properties'
  // LoadText take pieces of for the texts of a row being loaded, instead of a
  // block each. Does nothing when the object has such a block already. Raises
  // std::bad_alloc.
  void ReserveTextSpace(std::size_t aUnits);
  // The next aUnits code units of that block, or null when it has fewer left.
  // Inline: a set load takes a piece for nearly every text of every row.
  char16_t* TakeTextSpace(std::size_t aUnits) noexcept {
    if (fTextBlockSize - fTextBlockUsed < aUnits) return nullptr;
    char16_t* place = fTextBlock.get() + fTextBlockUsed;
    fTextBlockUsed += static_cast<std::uint32_t>(aUnits);
    return place;
  }
  // Where aText lies in that block, in code units from its start; npos when it
  // lies elsewhere. A piece once taken is never written again (text properties
  // leave a lent piece as it was), so a storage engine may refer to a text as
  // loaded by its place instead of keeping a copy.
  std::size_t TextSpaceOffset(std::u16string_view aText) const noexcept;
  // The aUnits code units at aOffset of that block; empty when out of its bounds.
  std::u16string_view TextSpaceAt(std::size_t aOffset, std::size_t aUnits) const noexcept;

  // The memo of the engine that last read or wrote the object; empty at first.
  // Neither Clone nor the copies carry it: a copy has not been read.
  std::unique_ptr<TomObjectMemo>& StorageMemo() noexcept { return fStorageMemo; }

  TomObjectPropertyEnumerator GetEnumerator() const { return TomObjectPropertyEnumerator(this); }
  // Range-for over the properties.
  const TomPropertySlot* begin() const { return fProperties; }
  const TomPropertySlot* end() const { return fProperties + fPropertyCount; }
  // Where the object keeps its property list's bounds, which begin, end,
  // PropertiesCount and GetProperty read: a loop over many objects fetches it
  // into the cache ahead of use.
  const void* PropertyListBounds() const { return &fProperties; }

 protected:
  // Creates a property of kind P with this object as parent (which owns it). It
  // is placed in the object's property block when that has room (see
  // ReservePropertySpace), else on the heap.
  template <class P, class... TArgs>
  P* NewProperty(const TOmPropertyDef& aDef, TArgs&&... aDefault) {
    fPropertyBytesWanted += static_cast<std::uint32_t>(BlockSize(sizeof(P)));
    void* place = TakePropertySpace(sizeof(P), alignof(P));
    if (place == nullptr) return new P(this, &aDef, std::forward<TArgs>(aDefault)...);
    return ::new (place) P(this, &aDef, std::forward<TArgs>(aDefault)...);
  }
  // Makes one block of aBytes for the properties NewProperty creates, with the
  // list's room for aCount of them in front, so that an object of a known shape
  // costs a few allocations instead of one per column. Does nothing once a
  // property exists or a block was made.
  void ReservePropertySpace(std::size_t aBytes, std::int32_t aCount);
  // What NewProperty has asked for so far: the block size that would have held
  // every property it created.
  std::size_t PropertyBytesWanted() const { return fPropertyBytesWanted; }

 private:
  // Frees a property the way it was made: destroyed in place inside the block,
  // deleted otherwise. The property itself says which, so the list's entries
  // stay one pointer wide.
  static void FreeProperty(TOmProperty* aProperty) noexcept;
  // Makes room for one more entry in the list, so that adopting a property
  // cannot fail half-way.
  void ReserveOneMoreProperty();
  // Every slot starts at a multiple of this; kinds that need more go to the heap.
  // Pointer alignment suits every property kind and wastes least between slots.
  static constexpr std::size_t kBlockAlign = alignof(void*);
  static constexpr std::size_t BlockSize(std::size_t aSize) {
    return (aSize + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  }
  // Room for aSize bytes in the block, or null when there is none. Inline, as
  // every property of every loaded row is placed through it.
  void* TakePropertySpace(std::size_t aSize, std::size_t aAlign) noexcept {
    const std::size_t size = BlockSize(aSize);
    if (aAlign > kBlockAlign || fPropertyBlockSize - fPropertyBlockUsed < size) return nullptr;
    void* place = fPropertyBlock.get() + fPropertyBlockUsed;
    fPropertyBlockUsed += static_cast<std::uint32_t>(size);
    return place;
  }
  bool InPropertyBlock(const void* aAddress) const {
    const auto* address = static_cast<const std::byte*>(aAddress);
    const std::byte* block = fPropertyBlock.get();
    return block != nullptr && std::less_equal<>()(block, address) &&
           std::less<>()(address, block + fPropertyBlockSize);
  }

  std::int32_t fRecordGuidIndex = -1;        // position of the pfRecordGuid property
  std::int32_t fRecordPrimaryKeyIndex = -1;  // position of the pfPrimaryKey property
  // Storage of properties placed by NewProperty, and of the list in front of
  // them when the block was made before the first property; must outlive them.
  std::unique_ptr<std::byte[]> fPropertyBlock;
  // Texts lent to text properties (ReserveTextSpace); outlives the properties.
  std::unique_ptr<char16_t[]> fTextBlock;
  // Sizes in 32 bits, as every loaded row is an object: no object's
  // properties or texts come near 4 GiB.
  std::uint32_t fPropertyBlockSize = 0;    // bytes in fPropertyBlock
  std::uint32_t fPropertyBlockUsed = 0;    // bytes handed out
  std::uint32_t fPropertyBytesWanted = 0;  // block bytes NewProperty asked for
  std::uint32_t fTextBlockSize = 0;        // code units in fTextBlock
  std::uint32_t fTextBlockUsed = 0;        // code units handed out
  std::uint32_t fPropertyCount = 0;        // entries of fProperties in use
  std::uint32_t fPropertyCapacity = 0;     // entries fProperties has room for
  TomRecordState fRecordState = omInsert;
  // The properties in column order, owned (see FreeProperty). The entries sit
  // in the property block while they fit there, else in an array of their own
  // (freed with the object).
  TomPropertySlot* fProperties = nullptr;
  std::unique_ptr<TomPropertySlot[]> fOwnProperties;  // the array of their own, if any
  // Owned, creation order; made with the first relation, as most objects have none.
  std::unique_ptr<std::vector<std::unique_ptr<TomRelation>>> fRelationList;
  std::unique_ptr<TomObjectMemo> fStorageMemo;  // the engine's; may be empty
};

namespace detail {
template <std::size_t N>
struct TClassNameLiteral {
  constexpr TClassNameLiteral(const char (&aText)[N]) {  // NOLINT
    for (std::size_t i = 0; i < N; ++i) Chars[i] = aText[i];
  }
  constexpr std::string_view View() const { return {Chars, N - 1}; }
  char Chars[N];
};
}  // namespace detail

// The base of a concrete record class: gives it its name, its class reference
// and its template. Declare
//   class TomFoo : public TomClass<TomFoo, "TomFoo"> { public: TomFoo(); ... };
// where the default constructor creates the properties in column order. The
// template is made on first use. GetTypedTemplate, HoldTypedTemplate and
// ResetTemplate may be called from any thread. A template replaced by
// ResetTemplate is freed once no thread holds it: a pointer from GetTypedTemplate
// is held for its thread until that thread asks for the class's template again
// (or ends), and HoldTypedTemplate holds one for as long as its answer lives.
template <class TSelf, detail::TClassNameLiteral Name, class TBase = TOmObject>
class TomClass : public TBase {
 public:
  static constexpr std::string_view kClassName = Name.View();
  using TInherited = TBase;

  static TomObjectClass Class() { return TomObjectClass::Of<TSelf>(); }
  TomObjectClass ClassType() const override { return Class(); }
  TOmObject* GetTemplate() const override { return GetTypedTemplate(); }
  // The class's template under its own type, valid on this thread until it asks
  // for the class's template again. Raises what the class's default constructor
  // raises; no template is kept then.
  static TSelf* GetTypedTemplate() {
    std::shared_ptr<TSelf> made = HoldTypedTemplate();
    TSelf* result = made.get();
    // The one this thread held before is let go here; a replaced one is freed
    // by the next reset or first use once nobody else holds it.
    ThreadHeldTemplate() = std::move(made);
    return result;
  }
  // The class's template, kept alive, also across resets, while the answer (or
  // a copy of it) lives. Raises as GetTypedTemplate.
  static std::shared_ptr<TSelf> HoldTypedTemplate() {
    TTemplateSlot& slot = TemplateSlot();
    std::uint64_t generation = 0;
    {
      const std::lock_guard<std::mutex> guard(slot.Lock);
      if (slot.Current) return slot.Current;
      generation = slot.Generation;
    }
    // Built outside the lock: the constructor may reach the engine, and the
    // engine may be making objects of this class for another thread meanwhile.
    std::shared_ptr<TSelf> made = std::make_shared<TSelf>();
    std::vector<std::shared_ptr<TSelf>> unused;  // freed after the lock is let go
    const std::lock_guard<std::mutex> guard(slot.Lock);
    TakeUnheld(slot, unused);
    if (slot.Current) {
      unused.push_back(std::move(made));
      return slot.Current;
    }
    if (slot.Generation != generation) {
      // Reset while it was built, so it may show what the reset meant to drop:
      // the caller gets it, the next caller a new one.
      slot.Retired.push_back(made);
      return made;
    }
    // Objects made from now on take the template's shape in one block.
    slot.Current = std::move(made);
    return slot.Current;
  }
  // Retires the template; the next GetTypedTemplate makes a new one. The retired
  // template stays valid for those that hold it, and is freed once none does.
  static void ResetTemplate() {
    TTemplateSlot& slot = TemplateSlot();
    std::vector<std::shared_ptr<TSelf>> unused;  // freed after the lock is let go
    const std::lock_guard<std::mutex> guard(slot.Lock);
    TakeUnheld(slot, unused);
    if (slot.Current) slot.Retired.push_back(std::move(slot.Current));
    ++slot.Generation;
  }

 protected:
  TomClass() {
    // While the class has a template, an object is laid out as the template
    // is: its properties in one block. Nothing else is remembered, so a class
    // whose template was reset builds without a block until it has a new one.
    std::size_t bytes = 0;
    std::int32_t count = 0;
    {
      TTemplateSlot& slot = TemplateSlot();
      const std::lock_guard<std::mutex> guard(slot.Lock);
      if (slot.Current) {
        bytes = slot.Current->PropertyBytesWanted();
        count = slot.Current->PropertiesCount();
      }
    }
    if (count > 0) this->ReservePropertySpace(bytes, count);
  }

 private:
  // The class's template and the replaced ones that some thread may still hold.
  // A retired template gains no new holders, so once the slot's is its only
  // reference it is unreachable and may go.
  struct TTemplateSlot {
    std::mutex Lock;                 // guards the members below
    std::shared_ptr<TSelf> Current;  // the template handed out now; null before first use
    std::vector<std::shared_ptr<TSelf>> Retired;  // replaced templates, maybe still held
    std::uint64_t Generation = 0;                 // counts resets
  };
  static TTemplateSlot& TemplateSlot() {
    static TTemplateSlot slot;
    return slot;
  }
  // The template this thread was handed last by GetTypedTemplate.
  static std::shared_ptr<TSelf>& ThreadHeldTemplate() {
    return ThisThreads<std::shared_ptr<TSelf>>();
  }
  // Moves the retired templates nobody holds any more into aUnused, to be freed
  // once the slot's lock is let go. Call under the lock.
  static void TakeUnheld(TTemplateSlot& aSlot, std::vector<std::shared_ptr<TSelf>>& aUnused) {
    auto& retired = aSlot.Retired;
    for (std::size_t i = retired.size(); i-- > 0;) {
      if (retired[i].use_count() != 1) continue;
      aUnused.push_back(std::move(retired[i]));
      retired[i] = std::move(retired.back());
      retired.pop_back();
    }
  }
};

namespace detail {
template <class T>
const TomObjectClassMeta* ParentObjectMeta() {
  if constexpr (std::is_void_v<typename T::TInherited>) {
    return nullptr;
  } else {
    return &ObjectClassMetaOf<typename T::TInherited>::kMeta;
  }
}
template <class T>
constexpr bool kIsCreatableObject = !std::is_abstract_v<T> && !std::is_same_v<T, TOmObject>;
template <class T>
struct ObjectClassMetaOf {
  static TOmObject* New() {
    if constexpr (kIsCreatableObject<T>) return new T();
    return nullptr;
  }
  static TOmObject* Template() {
    if constexpr (requires { T::GetTypedTemplate(); }) return T::GetTypedTemplate();
    return nullptr;
  }
  static bool IsInstance(const TOmObject* aObject) {
    return dynamic_cast<const T*>(aObject) != nullptr;
  }
  static constexpr TOmObject* (*NewFn())() {
    if constexpr (kIsCreatableObject<T>) return &New;
    return nullptr;
  }
  static constexpr TOmObject* (*TemplateFn())() {
    if constexpr (requires { T::GetTypedTemplate(); }) return &Template;
    return nullptr;
  }
  static inline const TomObjectClassMeta kMeta{T::kClassName, ParentObjectMeta<T>(), NewFn(),
                                               TemplateFn(), &IsInstance};
};
template <class T>
struct PropertyClassMetaOf {
  static TOmProperty* New(TOmObject* aParent, const TOmPropertyDef* aDef) {
    if constexpr (!std::is_abstract_v<T>) return new T(aParent, aDef);
    return nullptr;
  }
  static bool IsInstance(const TOmProperty* aProperty) {
    return dynamic_cast<const T*>(aProperty) != nullptr;
  }
  static const TomPropertyClassMeta* Parent() {
    if constexpr (requires { typename T::TInherited; }) {
      return &PropertyClassMetaOf<typename T::TInherited>::kMeta;
    } else {
      return nullptr;
    }
  }
  static constexpr TOmProperty* (*NewFn())(TOmObject*, const TOmPropertyDef*) {
    if constexpr (!std::is_abstract_v<T>) return &New;
    return nullptr;
  }
  static inline const TomPropertyClassMeta kMeta{T::kClassName, Parent(), NewFn(), &IsInstance};
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Object sets

enum TSortDirection : std::uint8_t { sdAscending, sdDecending };

// Compares two objects of a set: negative, zero or positive.
using TomObjectCompareFunc = std::function<std::int32_t(const TOmObject*, const TOmObject*)>;

class TomObjectSet;

// Walks a set's objects in order; the count is read anew at every step.
class TomObjectSetEnumerator {
 public:
  explicit TomObjectSetEnumerator(const TomObjectSet* ASet) : FSet(ASet) {}
  TOmObject* GetCurrent() const;
  bool MoveNext();

 private:
  std::int32_t FIndex = -1;
  const TomObjectSet* FSet;
};

// The ordered, class-bound list of persistent objects that queries fill and
// relations keep. Accepts only objects of its class or of a descendant.
//
// Ownership: destroying the set frees every object still in it; Clear and Remove
// free objects only when asked (aDelete). A set that holds objects owned
// elsewhere (CopyReferenceTo) must be cleared without freeing before it goes.
// Not thread-safe.
class TomObjectSet {
 public:
  explicit TomObjectSet(TomObjectClass aObjectClass);
  virtual ~TomObjectSet();
  TomObjectSet(const TomObjectSet&) = delete;
  TomObjectSet& operator=(const TomObjectSet&) = delete;

  TomObjectClass listOf() const { return fObjectClass; }
  std::int32_t Count() const { return static_cast<std::int32_t>(fObjectList.size()); }
  // The object at aIndex; EListError outside 0..Count-1.
  TOmObject* GetObject(std::int32_t aIndex) const;
  TOmObject* operator[](std::int32_t aIndex) const { return GetObject(aIndex); }
  // The last object; null when empty.
  TOmObject* LastObject() const;
  // Position of the last occurrence of aObject; -1 when absent.
  std::int32_t GetIndex(const TOmObject* aObject) const;

  // Empties the set, freeing the objects first when aDelete.
  void Clear(bool aDelete);
  // Adds aItem (the set takes it) at the end (aBeforeIndex -1) or before a
  // position; raises the "parameter aItem is not <class>" assertion for an
  // object of another class (the caller keeps it) and EListError for a bad
  // position.
  TOmObject* Add(TOmObject* aItem, std::int32_t aBeforeIndex = -1);
  // Creates a new object of the set's class and adds it.
  TOmObject* Add(std::int32_t aBeforeIndex = -1);
  // Adds an object the caller owns; on failure the caller keeps it.
  template <class T>
  T* Add(std::unique_ptr<T> aItem, std::int32_t aBeforeIndex = -1) {
    Add(static_cast<TOmObject*>(aItem.get()), aBeforeIndex);
    return aItem.release();
  }
  // Appends aItem; raises "parameter aItem is not fObjectClass" on a wrong class.
  TOmObject* Append(TOmObject* aItem);
  // Takes the object at aIndex out; frees it when aDelete.
  void Remove(std::int32_t aIndex, bool aDelete);
  // Takes out the last object with aObject's key (IomDBObject classes) or the
  // last occurrence of aObject itself; frees it when aDelete.
  void Remove(const TOmObject* aObject, bool aDelete);
  void Swap(std::int32_t aIndex1, std::int32_t aIndex2);

  TomObjectSetEnumerator GetEnumerator() const { return TomObjectSetEnumerator(this); }
  auto begin() const { return fObjectList.begin(); }
  auto end() const { return fObjectList.end(); }

  virtual bool GetIsDirty() const;
  bool IsDirty() const { return GetIsDirty(); }
  virtual void UpdateState(TomUpdateStateScope aScope);

  // A new set of the same class holding clones of every object.
  virtual std::unique_ptr<TomObjectSet> Clone() const;
  // Adds clones of aSource's objects (after freeing own objects when aClearSelf).
  virtual void CopyFrom(const TomObjectSet& aSource, bool aClearSelf);
  // Adds to aSource a new object per own object and copies into it.
  virtual void CopyTo(TomObjectSet& aSource, bool aClearSelf) const;
  // Adds own objects to aSource as well (clearing it without freeing first when
  // aClearSelf); both sets then hold the same objects. Into itself it keeps its
  // objects when aClearSelf, and raises EAssertionFailed, changing nothing, when not.
  virtual void CopyReferenceTo(TomObjectSet& aSource, bool aClearSelf) const;
  // Moves every object of aSource here; raises "Object classes are not equal"
  // for sets of different classes.
  void StealFrom(TomObjectSet& aSource);

  // The first object whose primary integer is aInt; null when none or when the
  // class has no IomDBObject.
  TOmObject* Lookup(std::int32_t aInt) const;
  // An object whose property at aSetProperty's position compares equal to
  // aMatchesValueProperty: binary search after a sort by that property,
  // otherwise the last match of a linear scan.
  TOmObject* Search(const TOmProperty& aSetProperty,
                    const TOmProperty& aMatchesValueProperty) const;

  // Sorts in place (not stable). The by-name forms raise Exception
  // "<class>.SortByProperty : unable to find property in list." for a name the
  // class does not have.
  void SortByProperty(const TOmProperty& aProp, TSortDirection aSortDir);
  void SortByProperty(std::int32_t aPropNum, TSortDirection aSortDir);
  void SortByProperties(const TomPropArray& aPropArray, TSortDirection aSortDir);
  void SortByFunction(const TomObjectCompareFunc& aCompareFunction, TSortDirection aSortDir);
  // The template's property of the last sort by property, or null.
  const TOmProperty* SortedByProperty() const;

 private:
  TomObjectClass fObjectClass;                    // the class of the objects held
  std::vector<TOmObject*> fObjectList;            // the contents; freed as documented
  std::int32_t fSortedByIndex = -1;               // position of the last sort property; -1 none
  TSortDirection fSortedDirection = sdAscending;  // direction of that sort
};

// ---------------------------------------------------------------------------
// Relations

// Ties a parent object to a set of item objects of one class. Owned by its
// parent (which frees it); owns its item set. Not thread-safe.
class TomRelation {
 public:
  // Takes aItems; with rfSingle adds one fresh item; with a parent appends
  // itself to the parent's relations (raising the duplicate-name assertion, in
  // which case the relation and its set are freed).
  TomRelation(TOmObject* ParentObject, pOmRelationDef aRelationDef,
              const TOmProperty* aParentProperty, const TOmProperty* aItemProperty,
              std::unique_ptr<TomObjectSet> aItems, bool aDelayLoad);
  virtual ~TomRelation();
  TomRelation(const TomRelation&) = delete;
  TomRelation& operator=(const TomRelation&) = delete;

  std::string_view FieldName() const { return fRelationDef->FieldName; }
  TomObjectSet& Items() const { return *fItems; }
  bool IsSingleItem() const { return fRelationDef->Flags.Contains(rfSingle); }
  bool IsRequired() const { return fRelationDef->Flags.Contains(rfRequired); }
  bool IsDelayLoad() const { return fDelayLoad; }
  // The only item when the set holds exactly one; else null.
  TOmObject* SingleItem() const;
  // Adds aItem (the set takes it); raises "fItems.Count does not equal 0" when
  // the set is not empty.
  void SetSingleItem(TOmObject* aItem);
  // The parent's key property; null without a parent.
  TOmProperty* ParentProperty() const;
  // aObj's referring property, or the item class template's when aObj is null.
  TOmProperty* ItemProperty(const TOmObject* aObj) const;
  // Sets aObj's referring property from the parent's key, then adds aObj.
  void AddItem(TOmObject* aObj);
  // Points the relation at another parent; the old parent still owns it.
  void MapToParent(TOmObject* ParentObj) { fParentObj = ParentObj; }
  // The SQL condition selecting the parent's items, "FIELD=value".
  std::u16string DBQuery() const;
  std::int32_t Tag() const { return fTag; }
  void SetTag(std::int32_t aTag) { fTag = aTag; }

 private:
  pOmRelationDef fRelationDef;           // not owned
  std::unique_ptr<TomObjectSet> fItems;  // owned
  TOmObject* fParentObj = nullptr;       // not owned
  std::int32_t fParentPropIdx = -1;      // parent's key position
  std::int32_t fItemPropIdx = -1;        // item's referring position
  bool fDelayLoad = false;
  std::int32_t fTag = 0;
};

// ---------------------------------------------------------------------------
// Query criteria: finished SQL conditions, shared (create with std::make_shared).

// A condition written by the caller. It is SQL text on purpose and is run as it
// stands: never build it from outside input; use TomPropertyIsValue, which
// quotes values.
class TomSimpleCriteria : public IOmDBCriteria {
 public:
  explicit TomSimpleCriteria(std::u16string WhereClause) : fWhereClause(std::move(WhereClause)) {}
  std::u16string GetExpression() const override { return fWhereClause; }

 private:
  std::u16string fWhereClause;
};

// A condition on one column composed from a property's field name and a value.
class TomPropertyIsValue : public IOmDBCriteria {
 public:
  TomPropertyIsValue(const TOmProperty& aProperty, std::int64_t aValue);
  TomPropertyIsValue(const TOmProperty& aProperty, std::u16string_view aValue);
  // The text form for a literal, which would otherwise convert to bool first.
  TomPropertyIsValue(const TOmProperty& aProperty, const char16_t* aValue)
      : TomPropertyIsValue(aProperty, std::u16string_view(aValue)) {}
  TomPropertyIsValue(const TOmProperty& aProperty, const TGUID& aValue);
  TomPropertyIsValue(const TOmProperty& aProperty, bool aValue);
  TomPropertyIsValue(const TOmProperty& aProperty, const TOmProperty& aValueProperty);
  TomPropertyIsValue(const TOmProperty& aProperty, const std::vector<std::int32_t>& aValues);
  TomPropertyIsValue(const TOmProperty& aProperty, const std::vector<std::u16string>& aValues);
  TomPropertyIsValue(const TOmProperty& aProperty, TDateTime aValue, bool aDateOnly);
  std::u16string GetExpression() const override { return fWhereClause; }

 private:
  std::u16string fWhereClause;
};

// Q(t): t between single quotes with every single quote doubled.
std::u16string QuotedSqlText(std::u16string_view aText);

// ---------------------------------------------------------------------------
// The class registry

using TProcOfObjectClass = std::function<void(TomObjectClass)>;

// Maps class names and aliases (lower-cased on A-Z) to record classes.
class IObjectRegistry : public virtual IInterface {
 public:
  // Raises EListError "Duplicates not allowed" for a name already present.
  virtual void RegisterObjectClass(TomObjectClass aClass) = 0;
  virtual void RegisterObjectClassAlias(TomObjectClass aClass, std::u16string_view aAliasName) = 0;
  // The class, or a null class reference; never raises.
  virtual TomObjectClass GetObjectClass(std::u16string_view aName) const = 0;
  // Calls Proc once per key; Proc must not register classes.
  virtual void ForEach(const TProcOfObjectClass& Proc) const = 0;
};

// The process's registry, made on first call and released at program end.
std::shared_ptr<IObjectRegistry> ObjectRegistry();

// ---------------------------------------------------------------------------
// Identity helpers

// "DOMAIN\USER on HOST" from CurrentUserIdentityParts; a part nobody can tell
// is empty, the separators stay.
std::u16string CurrentUserIdentity();

}  // namespace om
