// The users-shaped record class (25 columns) and the plain C API helpers that
// the engine benchmarks compare against: rows read into UTF-8 strings, bound
// from them, sample rows and the engine's connection settings.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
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

  TomBenchUser() {
    UserInt = this->template NewProperty<TomIntegerProperty>(kUserInt);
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
    this->template NewProperty<TomBooleanProperty>(kUserActive, true);
    this->template NewProperty<TomIntegerProperty>(kUserTemplate);
    this->template NewProperty<TomIntegerProperty>(kDefRate);
    this->template NewProperty<TomStringProperty>(kSecurity);
  }
  TOmProperty* GetObjectId() override { return UserId; }
  std::u16string GetTableName() const override { return u"USERS"; }
  TOmProperty* GetPrimaryInt() override { return UserInt; }

  TomIntegerProperty* UserInt;
  TomGuidProperty* UserId;
  TomStringProperty* OperId;
  TomStringProperty* OpPass;
  TomIntegerProperty* DeptsInt;
  TomStringProperty* OpName;
  TomStringProperty* OpEmail;
};
class TomUser : public TomBenchUser<TomUser, "TomBenchUser", true> {};
class TomUserNoReload : public TomBenchUser<TomUserNoReload, "TomBenchUserNoReload", false> {};

// ---------------------------------------------------------------------------
// The raw side: the same rows into plain structs.

struct TUserRow {
  std::int32_t UserInt = 0;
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

inline void Check(int aResult, sqlite3* aDb) {
  if (aResult != SQLITE_OK && aResult != SQLITE_ROW && aResult != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(aDb));
}

inline std::string Text(sqlite3_stmt* aStatement, int aColumn) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(aStatement, aColumn));
  return text != nullptr
             ? std::string(text,
                           static_cast<std::size_t>(sqlite3_column_bytes(aStatement, aColumn)))
             : std::string();
}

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

inline constexpr const char* kColumns =
    "USER_ID, OPERID, OPPASS, DEPARTMENT_INT, OPNAME, OPSITE, OPON, OPSESSION, OP_CM_USERID, "
    "OP_CM_PASSWORD, SUPERVISOR, SUPER_USER, OPTITLE, OPEMAIL, OPEXT, IPADDRESS, EMAILIDENTITY, "
    "EMAILSIGNATURE, DEFAULT_SIGNATURE_INT, DEFAULT_TEMPLATE_INT, USERACTIVE, USER_TEMPLATE_INT, "
    "DEFAULT_RATE_INT, SECURITY_FLAGS";

// Binds a row's 24 written columns as ?1..?24, in kColumns order.
inline void BindRow(sqlite3_stmt* s, const TUserRow& r) {
  int i = 0;
  auto text = [&](const std::string& v) {
    sqlite3_bind_text(s, ++i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  auto integer = [&](std::int64_t v) { sqlite3_bind_int64(s, ++i, v); };
  text(r.UserId);
  text(r.OperId);
  text(r.OpPass);
  integer(r.DeptsInt);
  text(r.OpName);
  text(r.OpSite);
  integer(r.OpOn);
  text(r.OpSession);
  text(r.OpCmUserId);
  text(r.OpCmPassword);
  integer(r.Supervisor);
  integer(r.SuperUser);
  text(r.OpTitle);
  text(r.OpEmail);
  text(r.OpExt);
  text(r.IpAddress);
  text(r.EmailIdentity);
  text(r.EmailSignature);
  integer(r.DefaultSignatureInt);
  integer(r.DefaultTemplateInt);
  integer(r.UserActive);
  integer(r.UserTemplateInt);
  integer(r.DefaultRateInt);
  text(r.SecurityFlags);
}

inline std::string GuidText() {
  std::string text;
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
  r.OpExt = std::to_string(1000 + aIndex % 9000);
  r.IpAddress = "10.0." + std::to_string(aIndex % 250) + "." + std::to_string(aIndex % 200);
  r.EmailSignature = "Regards,\r\nFirst Last " + n;
  r.DefaultSignatureInt = 1;
  r.UserActive = aIndex % 3 != 0;
  r.SecurityFlags = "/////////////////////////////////////////w==";
  return r;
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
  Check(sqlite3_exec(aDb, (std::string(kCreateUsers) + "begin").c_str(), nullptr, nullptr, nullptr),
        aDb);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(aDb,
                           (std::string("insert into USERS (") + kColumns +
                            ") values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                            "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)")
                               .c_str(),
                           -1, &insert, nullptr),
        aDb);
  for (int i = 0; i < aRows; ++i) {
    const TUserRow row = SampleRow(i);
    BindRow(insert, row);
    Check(sqlite3_step(insert), aDb);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(aDb, "commit", nullptr, nullptr, nullptr), aDb);
}

// The engine's connection settings, for the raw side.
inline sqlite3* OpenRaw(const std::string& aPath) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(aPath.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_PRIVATECACHE,
                        nullptr),
        db);
  sqlite3_busy_timeout(db, 10000);
  Check(sqlite3_exec(db,
                     "PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = FULL; "
                     "PRAGMA cache_size = 10000; PRAGMA encoding = 'UTF-8';",
                     nullptr, nullptr, nullptr),
        db);
  return db;
}

}  // namespace om::bench
