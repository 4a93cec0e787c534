// The nine typed property kinds (text, 32-bit and 64-bit integer, double,
// currency, Boolean, date-time, date, GUID) and the pick-list interfaces.
//
// Each kind holds its value beside the base's null and dirty flags. Writing
// Value compares with the stored value first: an equal value changes nothing,
// also on a null property; a different one is stored, clears null and marks the
// property dirty. Ownership and threading are those of TOmProperty (omCore.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "omCore.h"

namespace om {

class TomIntegerProperty;
class TomStringProperty;

// The key of an object in a pick list.
class IomListKeyValue : public virtual IInterface {
 public:
  virtual TomIntegerProperty* GetListKeyValue() = 0;
};

// The text of an object in a pick list.
class IomListDisplayValue : public virtual IInterface {
 public:
  virtual TomStringProperty* GetListDisplayValue() = 0;
};

// The UTF-16 text of a text property, in one block of exactly its size with
// the length in front: one pointer wide, where a std::u16string takes four,
// and a loaded row holds many texts. The block is the text's own, or lent: a
// piece of the block in which its object keeps the texts of the row it was
// loaded from (TOmObject::ReserveTextSpace), never freed by the text. The empty
// text holds no block. Owns its own block; not thread-safe.
class TomStoredText {
 public:
  TomStoredText() noexcept = default;
  ~TomStoredText() { Release(); }
  TomStoredText(const TomStoredText&) = delete;
  TomStoredText& operator=(const TomStoredText&) = delete;

  std::u16string_view View() const noexcept {
    if (fBlock == nullptr) return {};
    return {fBlock + kHeader, LengthOf(fBlock)};
  }
  // Replaces the text; a text of the same length reuses an own block, any
  // other (and any text replacing a lent one) goes into a block of its own, so
  // that a lent piece keeps the text it was lent with. Raises std::length_error for
  // a text of 2^31 code units or more, std::bad_alloc when memory runs out; the
  // text is unchanged then.
  void Assign(std::u16string_view aText);
  // Replaces the text by aText (1 to 2^31 - 1 code units) placed at aPlace,
  // which holds SpaceFor(aText.size()) code units and outlives the text.
  void Lend(char16_t* aPlace, std::u16string_view aText) noexcept;
  // Replaces the text by the UTF-8 text aBytes (1 to 2^31 - 1 bytes) read as
  // Utf8ToUtf16 does, placed at aPlace, which holds SpaceFor(aBytes.size())
  // code units and outlives the text. True when every byte was ASCII. Raises
  // std::bad_alloc only for a text that is not ASCII; the text is unchanged then.
  bool LendUtf8(char16_t* aPlace, std::string_view aBytes);
  void Clear() noexcept {
    Release();
    fBlock = nullptr;
  }
  // Code units a lent place needs for a text of aLength units.
  static constexpr std::size_t SpaceFor(std::size_t aLength) noexcept { return kHeader + aLength; }

 private:
  // Code units in front of the text that hold its length (31 bits) and, in
  // the top bit of the second, whether the block is lent.
  static constexpr std::size_t kHeader = 2;
  static constexpr char16_t kLent = 0x8000;
  static std::size_t LengthOf(const char16_t* aBlock) noexcept {
    return static_cast<std::size_t>(aBlock[0]) |
           (static_cast<std::size_t>(aBlock[1] & ~kLent & 0xFFFF) << 16);
  }
  // Writes the header of a lent text of aLength units whose code units are at
  // aPlace + kHeader already, and holds it instead of the text it had.
  void TakeLent(char16_t* aPlace, std::size_t aLength) noexcept;
  void Release() noexcept {
    if (fBlock != nullptr && (fBlock[1] & kLent) == 0) delete[] fBlock;
  }

  char16_t* fBlock = nullptr;  // length, then the code units; null when empty
};

// UTF-16 text. Compare ignores the case of A-Z; Value is empty when null.
class TomStringProperty : public TOmProperty, public IomDbQuoteValue {
 public:
  static constexpr std::string_view kClassName = "TomStringProperty";
  using TInherited = TOmProperty;
  TomStringProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  // Applies a non-empty default; the property is then clean.
  TomStringProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, std::u16string_view aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  virtual std::u16string Value() const;
  virtual void SetValue(std::u16string_view aValue);
  // What SetValue does; kept for callers that hand over a text they no longer need.
  void TakeValue(std::u16string&& aValue) { SetValue(aValue); }
  // What SetValue does (without its virtual call), a new text going into the
  // parent's text space (TOmObject::ReserveTextSpace) while that has room: how
  // a storage engine loads a row's texts into a new object.
  void LoadText(std::u16string_view aValue);
  // LoadText of the UTF-8 text aBytes read as Utf8ToUtf16 does, widened
  // straight into the parent's text space; true when every byte was ASCII, so
  // that the value's code units give back exactly the bytes.
  bool LoadUtf8(std::string_view aBytes);
  TValue AsTValue() const override;
  // Stores text (or any value's text form) without touching null or dirty.
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;
  // The stored value, also when null; valid until the value next changes.
  std::u16string_view RawValue() const { return fValue.View(); }

 private:
  TomStoredText fValue;
};

// Signed 32-bit integer; Value reads -1 when null; default -1 means none.
class TomIntegerProperty : public TOmProperty {
 public:
  static constexpr std::string_view kClassName = "TomIntegerProperty";
  using TInherited = TOmProperty;
  TomIntegerProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  TomIntegerProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, std::int32_t aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  virtual std::int32_t Value() const;
  void SetValue(std::int32_t aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;
  std::int32_t RawValue() const { return fValue; }

 private:
  std::int32_t fValue = 0;
};

// Signed 64-bit integer; Value reads -1 when null; default -1 means none.
class TomInt64Property : public TOmProperty {
 public:
  static constexpr std::string_view kClassName = "TomInt64Property";
  using TInherited = TOmProperty;
  TomInt64Property(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  TomInt64Property(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, std::int64_t aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  virtual std::int64_t Value() const;
  void SetValue(std::int64_t aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;
  std::int64_t RawValue() const { return fValue; }

 private:
  std::int64_t fValue = 0;
};

// IEEE double; compares equal within a relative 1E-12.
class TomDoubleProperty : public TOmProperty {
 public:
  static constexpr std::string_view kClassName = "TomDoubleProperty";
  using TInherited = TOmProperty;
  TomDoubleProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  TomDoubleProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, double aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  double Value() const { return fValue; }
  void SetValue(double aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;

 private:
  double fValue = 0.0;
};

// Fixed-point amount in ten-thousandths.
class TomCurrencyProperty : public TOmProperty {
 public:
  static constexpr std::string_view kClassName = "TomCurrencyProperty";
  using TInherited = TOmProperty;
  TomCurrencyProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  TomCurrencyProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, TCurrency aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  TCurrency Value() const { return fValue; }
  void SetValue(TCurrency aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;

 private:
  TCurrency fValue{};
};

// Boolean; false sorts before true; a true default is the only one applied.
class TomBooleanProperty : public TOmProperty {
 public:
  static constexpr std::string_view kClassName = "TomBooleanProperty";
  using TInherited = TOmProperty;
  TomBooleanProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  TomBooleanProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, bool aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  bool Value() const { return fValue; }
  void SetValue(bool aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;

 private:
  bool fValue = false;
};

// Date-time (days since 30 December 1899); compares to the millisecond; its
// variant value and text are the locale's short date and long time.
class TomDateTimeProperty : public TOmProperty, public IomDbQuoteValue {
 public:
  static constexpr std::string_view kClassName = "TomDateTimeProperty";
  using TInherited = TOmProperty;
  TomDateTimeProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  TomDateTimeProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, TDateTime aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  TDateTime Value() const { return fValue; }
  void SetValue(TDateTime aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;

 private:
  TDateTime fValue = 0.0;
};

// A date-time that prints (and gives as a variant) only the date.
class TomDateProperty : public TomDateTimeProperty {
 public:
  static constexpr std::string_view kClassName = "TomDateProperty";
  using TInherited = TomDateTimeProperty;
  using TomDateTimeProperty::TomDateTimeProperty;
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  std::u16string ToString() const override;
};

// A GUID; prints its braced text also when null.
class TomGuidProperty : public TOmProperty, public IomDbQuoteValue {
 public:
  static constexpr std::string_view kClassName = "TomGuidProperty";
  using TInherited = TOmProperty;
  TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef);
  // Always applies the default; dirty afterwards only for a record-GUID column.
  TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, const TGUID& aDefault);
  // Parses a non-empty braced GUID text first; raises EConvertError (and makes
  // no property) when it does not parse.
  TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef, std::u16string_view aDefault);
  std::string_view ClassName() const override { return kClassName; }
  std::u16string FieldType() const override;
  virtual TGUID Value() const;
  virtual void SetValue(const TGUID& aValue);
  TValue AsTValue() const override;
  void SetAsTValue(const TValue& aValue) override;
  void Clear() override;
  std::int32_t Compare(const TOmProperty& aToProperty) const override;
  void CopyFrom(const TOmProperty& aSource, bool aValueOnly) override;
  std::u16string ToString() const override;
  std::int32_t GetHashCode() const override;
  const TGUID& RawValue() const { return fValue; }

 private:
  // Applies an already parsed text default (none: no default), so that parsing
  // fails before the parent has adopted the property.
  TomGuidProperty(TOmObject* aParentObject, pOmPropertyDef aPropertyDef,
                  std::optional<TGUID> aDefault);

  TGUID fValue{};
};

}  // namespace om
