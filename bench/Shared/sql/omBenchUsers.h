// The users-shaped record class (25 columns), the plain row the benchmarks'
// raw sides compare against, the sample rows and the one loop that fills a
// users table with them, for every client's benchmarks alike. Each client's
// own helpers (reading, binding, its table's text) live in its folder.
#pragma once

#include <cstdint>
#include <string>

#include "omCore.h"
#include "omProperties.h"

namespace om::bench {

// ---------------------------------------------------------------------------
// The record class, as the users record class declares it.

// bRecordGuid false makes USER_ID an ordinary GUID column, so that an insert
// reads its key from the last row id instead of reloading the row.
template <class TSelf, detail::TClassNameLiteral Name, bool bRecordGuid>
class TomBenchUser : public TomClass<TSelf, Name>,
                     public IomObjectIdentity,
                     public IOmDbTable,
                     public IomDBObject {
 public:
  // The definitions are static members of the template, so each class made from it has its own
  // set. kUserId depends on this, because its flags follow bRecordGuid.
  static constexpr TOmPropertyDef kUserInt{
      "USER_INT", "", {pfReadOnly, pfPrimaryKey, pfNotReportable}};
  static constexpr TOmPropertyDef kUserId{"USER_ID", "",
                                          bRecordGuid
                                              ? TOmPropFlagsSet{pfRecordGuid, pfNotReportable}
                                              : TOmPropFlagsSet{pfNotReportable}};
  static constexpr TOmPropertyDef kOperId{"OPERID", "Login Id", {}};
  static constexpr TOmPropertyDef kOpPass{"OPPASS", "", {pfNotReportable}};
  static constexpr TOmPropertyDef kDeptsInt{"DEPARTMENT_INT", "Department", {pfNotReportable}};
  static constexpr TOmPropertyDef kOpName{"OPNAME", "Name", {}};
  static constexpr TOmPropertyDef kOpSite{"OPSITE", "Location", {}};
  static constexpr TOmPropertyDef kOpOn{"OPON", "Online", {}};
  static constexpr TOmPropertyDef kOpSession{"OPSESSION", "", {pfNotReportable}};
  static constexpr TOmPropertyDef kOpCmUserId{"OP_CM_USERID", "CM Username", {}};
  static constexpr TOmPropertyDef kOpCmPassword{"OP_CM_PASSWORD", "CM Password", {pfNotReportable}};
  static constexpr TOmPropertyDef kSupervisor{"SUPERVISOR", "Is Supervisor", {}};
  static constexpr TOmPropertyDef kSuperUser{"SUPER_USER", "Is Super User", {}};
  static constexpr TOmPropertyDef kOpTitle{"OPTITLE", "Title", {}};
  static constexpr TOmPropertyDef kOpEmail{"OPEMAIL", "Email", {}};
  static constexpr TOmPropertyDef kOpExt{"OPEXT", "Extension", {}};
  static constexpr TOmPropertyDef kIpAddress{"IPADDRESS", "IP Address", {}};
  static constexpr TOmPropertyDef kEmailIdentity{
      "EMAILIDENTITY", "Email Identity", {pfNotReportable}};
  static constexpr TOmPropertyDef kEmailSignature{
      "EMAILSIGNATURE", "Email Signature", {pfNotReportable}};
  static constexpr TOmPropertyDef kDefSig{
      "DEFAULT_SIGNATURE_INT", "Default Siguature", {pfNotReportable}};
  static constexpr TOmPropertyDef kDefTemplate{
      "DEFAULT_TEMPLATE_INT", "Default Template", {pfNotReportable}};
  static constexpr TOmPropertyDef kUserActive{"USERACTIVE", "Active", {}};
  static constexpr TOmPropertyDef kUserTemplate{
      "USER_TEMPLATE_INT", "User Template", {pfNotReportable}};
  static constexpr TOmPropertyDef kDefRate{"DEFAULT_RATE_INT", "Default Rate", {pfNotReportable}};
  static constexpr TOmPropertyDef kSecurity{"SECURITY_FLAGS", "", {pfNotReportable}};

  // The properties are created in the order of kColumns, with USER_INT in front. The pointer
  // returned by NewProperty is kept only for columns that have a member below; the others are
  // still properties of the object.
  TomBenchUser() {
    // The base class depends on template parameters, so the compiler finds NewProperty only
    // through "this->", and needs "template" to read the "<" as an argument list.
    UserInt = this->template NewProperty<TomIntegerProperty>(kUserInt);
    // NewGuid runs for each object built, so new objects can be inserted into a table with a
    // unique index on USER_ID without setting the GUID first.
    UserId = this->template NewProperty<TomGuidProperty>(kUserId, NewGuid());
    OperId = this->template NewProperty<TomStringProperty>(kOperId);
    OpPass = this->template NewProperty<TomStringProperty>(kOpPass);
    DeptsInt = this->template NewProperty<TomIntegerProperty>(kDeptsInt);
    OpName = this->template NewProperty<TomStringProperty>(kOpName);
    this->template NewProperty<TomStringProperty>(kOpSite);
    this->template NewProperty<TomBooleanProperty>(kOpOn, false);
    this->template NewProperty<TomStringProperty>(kOpSession);
    this->template NewProperty<TomStringProperty>(kOpCmUserId);
    this->template NewProperty<TomStringProperty>(kOpCmPassword);
    this->template NewProperty<TomBooleanProperty>(kSupervisor, false);
    this->template NewProperty<TomBooleanProperty>(kSuperUser, false);
    this->template NewProperty<TomStringProperty>(kOpTitle);
    OpEmail = this->template NewProperty<TomStringProperty>(kOpEmail);
    this->template NewProperty<TomStringProperty>(kOpExt);
    this->template NewProperty<TomStringProperty>(kIpAddress);
    this->template NewProperty<TomStringProperty>(kEmailIdentity);
    this->template NewProperty<TomStringProperty>(kEmailSignature);
    this->template NewProperty<TomIntegerProperty>(kDefSig);
    this->template NewProperty<TomIntegerProperty>(kDefTemplate);
    // Starts as true, like UserActive in TUserRow, so that a new record and a new plain row agree.
    this->template NewProperty<TomBooleanProperty>(kUserActive, true);
    this->template NewProperty<TomIntegerProperty>(kUserTemplate);
    this->template NewProperty<TomIntegerProperty>(kDefRate);
    this->template NewProperty<TomStringProperty>(kSecurity);
  }
  // Answers USER_ID for both values of bRecordGuid; the parameter changes only the flags of the
  // column.
  TOmProperty* GetObjectId() override { return UserId; }
  // Must name the table that the benchmarks create and that their plain statements use.
  std::u16string GetTableName() const override { return u"USERS"; }
  TOmProperty* GetPrimaryInt() override { return UserInt; }

  // The constructor sets these pointers, and nothing in this class deletes what they point to.
  TomIntegerProperty* UserInt;
  TomGuidProperty* UserId;
  TomStringProperty* OperId;
  TomStringProperty* OpPass;
  TomIntegerProperty* DeptsInt;
  TomStringProperty* OpName;
  TomStringProperty* OpEmail;
};
// Each class passes itself as TSelf and has its own name literal, so the two are separate record
// classes over the same table.
class TomUser : public TomBenchUser<TomUser, "TomBenchUser", true> {};
// Fits a comparison with a plain insert that only gets its new key back, since neither side then
// loads the whole row again.
class TomUserNoReload : public TomBenchUser<TomUserNoReload, "TomBenchUserNoReload", false> {};

// ---------------------------------------------------------------------------
// The raw side: the same rows as plain structs.

struct TUserRow {
  // Not among the written columns: it stays 0 until a caller stores the key that the database
  // generated.
  std::int32_t UserInt = 0;
  // The GUID is kept as text and all texts are UTF-8, so a plain client can bind them without
  // converting.
  std::string UserId, OperId, OpPass;
  std::int32_t DeptsInt = 0;
  std::string OpName, OpSite;
  bool OpOn = false;
  std::string OpSession, OpCmUserId, OpCmPassword;
  bool Supervisor = false, SuperUser = false;
  std::string OpTitle, OpEmail, OpExt, IpAddress, EmailIdentity, EmailSignature;
  std::int32_t DefaultSignatureInt = 0, DefaultTemplateInt = 0;
  bool UserActive = true;
  std::int32_t UserTemplateInt = 0, DefaultRateInt = 0;
  std::string SecurityFlags;
};

// USER_INT is left out because the database generates it. The order must match
// ForEachWrittenValue, or values land in the wrong columns. The separator must stay a comma and
// one space, since the PostgreSQL benchmark splits the list there: "USER_ID, OPERID" becomes
// "USER_ID=$1, OPERID=$2".
inline constexpr const char* kColumns =
    "USER_ID, OPERID, OPPASS, DEPARTMENT_INT, OPNAME, OPSITE, OPON, OPSESSION, OP_CM_USERID, "
    "OP_CM_PASSWORD, SUPERVISOR, SUPER_USER, OPTITLE, OPEMAIL, OPEXT, IPADDRESS, EMAILIDENTITY, "
    "EMAILSIGNATURE, DEFAULT_SIGNATURE_INT, DEFAULT_TEMPLATE_INT, USERACTIVE, USER_TEMPLATE_INT, "
    "DEFAULT_RATE_INT, SECURITY_FLAGS";

// Hands a row's 24 written columns to aText (a text column, as UTF-8) or
// aInteger (an integer or Boolean column, 1 or 0), one after the other in
// kColumns order.
template <class FText, class FInteger>
void ForEachWrittenValue(const TUserRow& r, FText&& aText, FInteger&& aInteger) {
  // The position of a call decides its parameter: DeptsInt comes fourth and is bound as $4. A new
  // column needs a call here at the same place as its name in kColumns, and a higher count where
  // callers write 24.
  aText(r.UserId);
  aText(r.OperId);
  aText(r.OpPass);
  // Integers and Booleans are all widened to one type, so a callback with a single std::int64_t
  // parameter is enough. The braces make the compiler reject a field that would not fit.
  aInteger(std::int64_t{r.DeptsInt});
  aText(r.OpName);
  aText(r.OpSite);
  aInteger(std::int64_t{r.OpOn});
  aText(r.OpSession);
  aText(r.OpCmUserId);
  aText(r.OpCmPassword);
  aInteger(std::int64_t{r.Supervisor});
  aInteger(std::int64_t{r.SuperUser});
  aText(r.OpTitle);
  aText(r.OpEmail);
  aText(r.OpExt);
  aText(r.IpAddress);
  aText(r.EmailIdentity);
  aText(r.EmailSignature);
  aInteger(std::int64_t{r.DefaultSignatureInt});
  aInteger(std::int64_t{r.DefaultTemplateInt});
  aInteger(std::int64_t{r.UserActive});
  aInteger(std::int64_t{r.UserTemplateInt});
  aInteger(std::int64_t{r.DefaultRateInt});
  aText(r.SecurityFlags);
}

inline std::string GuidText() {
  std::string text;
  // Narrowing each character on its own is correct because the text of a GUID is plain ASCII.
  for (char16_t c : GuidToText(NewGuid())) text += static_cast<char>(c);
  return text;
}

inline TUserRow SampleRow(int aIndex) {
  TUserRow r;
  const std::string n = std::to_string(aIndex);
  r.UserId = GuidText();
  r.OperId = "user" + n;
  r.OpPass = "q8ZkM2p0yXbR7tVwL1nHc5sJf3gD9eAu4iOo6lPqWmE=";
  r.DeptsInt = aIndex % 10;
  r.OpName = "First Last " + n;
  r.OpSite = "Site " + std::to_string(aIndex % 7);
  r.OpTitle = "Support Engineer";
  r.OpEmail = "user" + n + "@example.com";
  // Stays within 1000 to 9999, so it always has four digits: index 8999 gives 9999 and index 9000
  // gives 1000 again.
  r.OpExt = std::to_string(1000 + aIndex % 9000);
  r.IpAddress = "10.0." + std::to_string(aIndex % 250) + "." + std::to_string(aIndex % 200);
  r.EmailSignature = "Regards,\r\nFirst Last " + n;
  r.DefaultSignatureInt = 1;
  // Every third row is inactive, starting with index 0.
  r.UserActive = aIndex % 3 != 0;
  r.SecurityFlags = "/////////////////////////////////////////w==";
  return r;
}

// Fills a users table that the caller made with aRows sample rows in one
// transaction, through the caller's client: aRun runs a statement without
// values ("begin", "commit") and aInsert writes one row. Raises what they raise.
template <class FRun, class FInsert>
void FillUsers(int aRows, FRun&& aRun, FInsert&& aInsert) {
  // One transaction spares a commit per row, which would dominate the filling time. If aInsert
  // throws, the commit is not reached and ending the transaction is left to the caller.
  aRun("begin");
  // Indexes start at 0 but generated keys usually at 1, so in a new table row i gets key i + 1.
  // The PostgreSQL update case relies on this when it writes SampleRow(7) to key 8, and the load
  // by key when it asks for keys from 1 to the row count.
  for (int i = 0; i < aRows; ++i) aInsert(SampleRow(i));
  aRun("commit");
}

}  // namespace om::bench
