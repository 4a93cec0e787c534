// Tests of the user record: its columns, defaults and interfaces, the permission
// and password operations, and a round trip through the storage engine.
#include <gtest/gtest.h>

#include <memory>

#include "omModelTestSupport.h"
#include "u_omdbUser.h"
#include "unUserUtils.h"

namespace {

using omtest::Columns;
using omtest::TColumnCase;

// The stored bit numbers; moving a member would misread every stored user.
static_assert(SEC_ADD_CONTACT == 0);
static_assert(SEC_ESC_INQUIRY == 29);
static_assert(SEC_TAB_CONTACTS == 64);
static_assert(SEC_VIEW_TMBILL == 76);
static_assert(SEC_HT_ADD == 77);
static_assert(SEC_NEW_EMAIL == 81);

class TomDBUserColumnTest : public testing::TestWithParam<TColumnCase> {};

TEST_P(TomDBUserColumnTest, MatchesTheTable) {
  const TomDBUser user;
  omtest::ExpectColumn(user, GetParam());
}

constexpr std::string_view kInt = "TomIntegerProperty";
constexpr std::string_view kStr = "TomStringProperty";
constexpr std::string_view kBool = "TomBooleanProperty";
constexpr std::string_view kGuid = "TomGuidProperty";

INSTANTIATE_TEST_SUITE_P(
    TomDBUser, TomDBUserColumnTest,
    testing::ValuesIn(Columns({
        {"USER_INT", kInt, {om::pfReadOnly, om::pfPrimaryKey, om::pfNotReportable}, ""},
        {"USER_ID", kGuid, {om::pfRecordGuid, om::pfNotReportable}, ""},
        {"OPERID", kStr, {}, "Login Id"},
        {"OPPASS", kStr, {om::pfNotReportable}, ""},
        {"DEPARTMENT_INT", kInt, {om::pfNotReportable}, "Department"},
        {"OPNAME", kStr, {}, "Name"},
        {"OPSITE", kStr, {}, "Location"},
        {"OPON", kBool, {}, "Online"},
        {"OPSESSION", kStr, {om::pfNotReportable}, ""},
        {"OP_CM_USERID", kStr, {}, "CM Username"},
        {"OP_CM_PASSWORD", kStr, {om::pfNotReportable}, "CM Password"},
        {"SUPERVISOR", kBool, {}, "Is Supervisor"},
        {"SUPER_USER", kBool, {}, "Is Super User"},
        {"OPTITLE", kStr, {}, "Title"},
        {"OPEMAIL", kStr, {}, "Email"},
        {"OPEXT", kStr, {}, "Extension"},
        {"IPADDRESS", kStr, {}, "IP Address"},
        {"EMAILIDENTITY", kStr, {om::pfNotReportable}, "Email Identity"},
        {"EMAILSIGNATURE", kStr, {om::pfNotReportable}, "Email Signature"},
        {"DEFAULT_SIGNATURE_INT", kInt, {om::pfNotReportable}, "Default Siguature"},
        {"DEFAULT_TEMPLATE_INT", kInt, {om::pfNotReportable}, "Default Template"},
        {"USERACTIVE", kBool, {}, "Active"},
        {"USER_TEMPLATE_INT", kInt, {om::pfNotReportable}, "User Template"},
        {"DEFAULT_RATE_INT", kInt, {om::pfNotReportable}, "Default Rate"},
        {"SECURITY_FLAGS", kStr, {om::pfNotReportable}, ""},
    })),
    omtest::ColumnCaseName);

TEST(TomDBUserTest, HasExactlyTheTableColumns) {
  const TomDBUser user;
  EXPECT_EQ(user.PropertiesCount(), 25);
  EXPECT_EQ(user.RelationsCount(), 0);
}

TEST(TomDBUserTest, NewUserDefaults) {
  const TomDBUser user;
  EXPECT_NE(user.UserId().Value(), om::TGUID{});
  EXPECT_TRUE(user.UserId().IsDirty());
  EXPECT_LE(user.UserInt().Value(), 0);
  EXPECT_FALSE(user.OpOn().Value());
  EXPECT_FALSE(user.IsSupervisor().Value());
  EXPECT_FALSE(user.IsSuperUser().Value());
  EXPECT_TRUE(user.UserActive().Value());
  EXPECT_FALSE(user.UserActive().IsDirty());
  EXPECT_EQ(user.OperId().Value(), u"");
  EXPECT_EQ(user.SecurityFlags().Value(), u"");
  EXPECT_EQ(user.PrimaryKey(), &user.UserInt());
  EXPECT_EQ(user.RecordGuid(), &user.UserId());
  EXPECT_NE(TomDBUser().UserId().Value(), user.UserId().Value());
}

TEST(TomDBUserTest, InterfacesAnswerTheirProperties) {
  TomDBUser user;
  om::TOmObject& object = user;
  auto* keyValue = dynamic_cast<om::IomListKeyValue*>(&object);
  auto* display = dynamic_cast<om::IomListDisplayValue*>(&object);
  auto* table = dynamic_cast<om::IOmDbTable*>(&object);
  auto* identity = dynamic_cast<om::IomObjectIdentity*>(&object);
  auto* dbObject = dynamic_cast<om::IomDBObject*>(&object);
  ASSERT_TRUE(keyValue && display && table && identity && dbObject);
  EXPECT_EQ(keyValue->GetListKeyValue(), &user.UserInt());
  EXPECT_EQ(display->GetListDisplayValue(), &user.OpName());
  EXPECT_EQ(table->GetTableName(), u"USERS");
  EXPECT_EQ(identity->GetObjectId(), &user.UserId());
  EXPECT_EQ(dbObject->GetPrimaryInt(), &user.UserInt());
  EXPECT_EQ(dynamic_cast<om::IOmDbQuery*>(&object), nullptr);
  EXPECT_EQ(dynamic_cast<om::IOmObjectName*>(&object), nullptr);
}

TEST(TomDBUserTest, TemplateIsMadeOnceAndSharedByBothAccessors) {
  TomDBUser* typed = TomDBUser::GetTypedTemplate();
  EXPECT_EQ(TomDBUser::GetTypedTemplate(), typed);
  EXPECT_EQ(TomDBUser::Class().GetTemplate(), typed);
  EXPECT_EQ(typed->GetTemplate(), typed);
}

class TomDBUserFlagTest : public testing::TestWithParam<TUserSecurityFlag> {};

TEST_P(TomDBUserFlagTest, SetSecurityTurnsOnlyThatFlagOnAndOff) {
  const TUserSecurityFlag flag = GetParam();
  TomDBUser user;
  user.SetSecurity(flag, true);
  for (int other = SEC_ADD_CONTACT; other <= SEC_NEW_EMAIL; ++other) {
    EXPECT_EQ(user.CheckSecurity(static_cast<TUserSecurityFlag>(other), false), other == flag)
        << other;
  }
  user.SetSecurity(flag, false);
  EXPECT_FALSE(user.CheckSecurity(flag, false));
  EXPECT_EQ(user.SecurityFlags().Value().size(), 44u);
}

INSTANTIATE_TEST_SUITE_P(TomDBUser, TomDBUserFlagTest,
                         testing::Values(SEC_ADD_CONTACT, SEC_DEL_TMBILL, SEC_VIEW_ALL,
                                         SEC_VIEW_TMBILL, SEC_HT_ADD, SEC_NEW_EMAIL),
                         [](const testing::TestParamInfo<TUserSecurityFlag>& aInfo) {
                           switch (aInfo.param) {
                             case SEC_ADD_CONTACT: return std::string("AddContact");
                             case SEC_DEL_TMBILL: return std::string("DelTmBill");
                             case SEC_VIEW_ALL: return std::string("ViewAll");
                             case SEC_VIEW_TMBILL: return std::string("ViewTmBill");
                             case SEC_HT_ADD: return std::string("HtAdd");
                             case SEC_NEW_EMAIL: return std::string("NewEmail");
                             default: return "Flag" + std::to_string(static_cast<int>(aInfo.param));
                           }
                         });

TEST(TomDBUserTest, SuperUserPassesOnlyWhenTheCallerAllowsIt) {
  TomDBUser user;
  user.IsSuperUser().SetValue(true);
  EXPECT_TRUE(user.CheckSecurity(SEC_VIEW_ALL, true));
  EXPECT_FALSE(user.CheckSecurity(SEC_VIEW_ALL, false));
}

TEST(TomDBUserTest, ClearingAFlagOfANewUserLeavesTheStringEmpty) {
  TomDBUser user;
  user.SetSecurity(SEC_VIEW_ALL, false);
  EXPECT_EQ(user.SecurityFlags().Value(), u"");
  EXPECT_FALSE(user.SecurityFlags().IsDirty());
}

TEST(TomDBUserTest, AllSecurityBitsGrantEveryFlag) {
  TomDBUser user;
  user.SecurityFlags().SetValue(TUserUtils::AllSecurityBits());
  for (int flag = SEC_ADD_CONTACT; flag <= SEC_NEW_EMAIL; ++flag) {
    EXPECT_TRUE(user.CheckSecurity(static_cast<TUserSecurityFlag>(flag), false)) << flag;
  }
}

class TomDBUserPasswordTest : public testing::Test {
 protected:
  TomDBUserPasswordTest() {
    fUser.OperId().SetValue(u"Admin");
    fUser.SetPassword(u"S3cret:pw");
  }
  TomDBUser fUser;
};

TEST_F(TomDBUserPasswordTest, StoresTheHashNotThePassword) {
  EXPECT_EQ(fUser.OpPass().Value(), TUserUtils::HashUsernamePassword(u"ADMIN", u"S3cret:pw"));
  EXPECT_EQ(fUser.OpPass().Value().find(u"S3cret"), std::u16string::npos);
}

TEST_F(TomDBUserPasswordTest, AcceptsOnlyTheSamePassword) {
  EXPECT_TRUE(fUser.ValidPassword(u"S3cret:pw"));
  EXPECT_FALSE(fUser.ValidPassword(u"s3cret:pw"));
  EXPECT_FALSE(fUser.ValidPassword(u"S3cret:p"));
  EXPECT_FALSE(fUser.ValidPassword(u""));
}

TEST_F(TomDBUserPasswordTest, LoginNameCaseDoesNotMatterButTheNameDoes) {
  fUser.OperId().SetValue(u"ADMIN");
  EXPECT_TRUE(fUser.ValidPassword(u"S3cret:pw"));
  fUser.OperId().SetValue(u"admin2");
  EXPECT_FALSE(fUser.ValidPassword(u"S3cret:pw"));
}

TEST_F(TomDBUserPasswordTest, RejectsAStoredHashThatDiffersInOneCharacter) {
  std::u16string stored = fUser.OpPass().Value();
  stored[10] = stored[10] == u'A' ? u'B' : u'A';
  fUser.OpPass().SetValue(stored);
  EXPECT_FALSE(fUser.ValidPassword(u"S3cret:pw"));
  fUser.OpPass().SetValue(u"");
  EXPECT_FALSE(fUser.ValidPassword(u"S3cret:pw"));
}

TEST(TomDBUserTest, ReadsBackThroughTheEngineWithPasswordAndPermissions) {
  const omtest::TTempDatabase db;
  db.CreateTableFor(*TomDBUser::GetTypedTemplate(), "USERS");
  TomDBUser written;
  written.OperId().SetValue(u"ann");
  written.SetPassword(u"pa55");
  written.SetSecurity(SEC_EDIT_CONTACT, true);
  written.OpCmPassword().SetValue(TUserUtils::EncryptCMPassword(u"ann", u"cm\u00E9"));
  db.Engine().Update(written);
  ASSERT_GT(written.UserInt().Value(), 0);

  TomDBUser read;
  db.Engine().Query(read, written.UserId().Value());
  EXPECT_EQ(read.UserInt().Value(), written.UserInt().Value());
  EXPECT_TRUE(read.ValidPassword(u"pa55"));
  EXPECT_FALSE(read.ValidPassword(u"PA55"));
  EXPECT_TRUE(read.CheckSecurity(SEC_EDIT_CONTACT, false));
  EXPECT_FALSE(read.CheckSecurity(SEC_DEL_CONTACT, false));
  EXPECT_TRUE(read.UserActive().Value());
  EXPECT_EQ(TUserUtils::DecryptCMPassword(u"ann", read.OpCmPassword().Value()), u"cm\u00E9");
}

}  // namespace
