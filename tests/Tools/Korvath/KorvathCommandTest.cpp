// Korvath's administration commands run as processes on a demo database: each
// command's output and exit code, the shape of its JSON, bad input that must
// leave the database exactly as it was, and secrets that must never be shown.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "KorvathTestSupport.h"
#include "omText.h"
#include "unUserUtils.h"

namespace {

using namespace korvath_test;
using Json = nlohmann::json;

// A bare file name: the child processes run with the fixture's folder as working directory and
// resolve it there, while code inside the test process has to go through Db() for the full path.
constexpr const char* kDb = "helpdesk.db";

// A folder with the demo database (user ADMIN, two settings, the custom fields
// SUPPORT_LEVEL and CONTRACT_SEATS, two contacts).
class KorvathDemo : public ::testing::Test {
 protected:
  // Google Test builds a new fixture object for each test, so this runs once per test and once per
  // table row, and a row that removes ADMIN cannot disturb the next. The ASSERT matters here: a
  // fatal failure in SetUp makes the framework skip the test body, which would otherwise report
  // errors about a database that was never made.
  void SetUp() override {
    const TRun made = RunProcess(KORVATH_DEMO_EXE, {kDb}, fDir.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Out;
  }
  // The arguments are taken by value because the switch is inserted in front of them: {"users",
  // "list"} runs as -database helpdesk.db users list. A test that must put something else first,
  // or name another database, calls RunProcess itself.
  TRun Korvath(std::vector<std::string> aArgs, const std::string& aStdin = "") {
    aArgs.insert(aArgs.begin(), {"-database", kDb});
    return RunProcess(KORVATH_EXE, aArgs, fDir.Path(), aStdin);
  }
  fs::path Db() const { return fDir.Path() / kDb; }

  TTempDir fDir;
};

// ---------------------------------------------------------------------------
// Output and exit code of each command

struct TOutputCase {
  const char* Name;
  std::vector<std::string> Args;
  // Turned into a std::string for the child's standard input, so it must not be null; a case
  // without input uses "". As a C string it also ends at the first zero byte.
  const char* Stdin;
  int ExitCode;
  // Looked up one by one in the standard output, so neither their order nor the text between them
  // is checked. An error message belongs in TBadInputCase, which searches the other stream.
  std::vector<std::string> OutContains;
};
// Tests are named by the case's name, never by a dump of its bytes.
void PrintTo(const TOutputCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathCommandOutputTest : public KorvathDemo,
                                 public ::testing::WithParamInterface<TOutputCase> {};

// Uses EXPECT throughout, so a wrong exit code does not hide the missing texts and one run reports
// all of them with the full output.
TEST_P(KorvathCommandOutputTest, PrintsAndExits) {
  const TOutputCase& c = GetParam();
  const TRun run = Korvath(c.Args, c.Stdin);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  for (const std::string& text : c.OutContains) {
    EXPECT_NE(run.Out.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.Out;
  }
}

// Expected numbers follow from the demo data, since no row sees another row's changes: carol gets
// key 2 because ADMIN is the one user before her, and the first change to CompanyName gives
// version 2. VerifyDiffers alters just the case of one letter, "Demo" for "demo", so passwords are
// case-sensitive, while UsersShowIgnoresCase and SettingsGet show that logins and setting names
// are not. Changing what the demo program writes means changing these rows too.
const TOutputCase kOutputCases[] = {
    {"InitOnCompleteSchema", {"init"}, "", 0, {"nothing was created"}},
    {"Info", {"info"}, "", 0,
     {"Journal mode:", "Locking mode:  exclusive", "SQLite:", "USERS           1",
      "CONTACTS        2", "SUPPORT_LEVEL", "CONTRACT_SEATS", "helpdesk.db"}},
    {"Check", {"check"}, "", 0, {"ok:"}},
    {"UsersList", {"users", "list"}, "", 0, {"Login", "ADMIN", "Demo Administrator", "1 user"}},
    {"UsersShowIgnoresCase", {"users", "show", "admin"}, "", 0,
     {"ADMIN", "SEC_ADD_CONTACT SEC_EDIT_CONTACT", "Supervisor    yes"}},
    {"VerifyMatches", {"users", "verify", "ADMIN", "--password-stdin"}, "demo-admin-password\n",
     0, {"matches"}},
    {"VerifyDiffers", {"users", "verify", "ADMIN", "--password-stdin"}, "Demo-admin-password\n",
     4, {"does not match"}},
    {"GrantNamesCaseInsensitively", {"users", "grant", "ADMIN", "sec_view_all", "--super-user"},
     "", 0, {"Granted SEC_VIEW_ALL to ADMIN", "Granted super user to ADMIN"}},
    {"RevokeAll", {"users", "revoke", "ADMIN", "--all"}, "", 0, {"Revoked all permissions"}},
    {"Disable", {"users", "disable", "ADMIN"}, "", 0, {"Disabled ADMIN"}},
    {"Remove", {"users", "remove", "admin"}, "", 0, {"Removed user ADMIN"}},
    {"AddFromStdin", {"users", "add", "carol", "--name", "Carol", "--password-stdin"},
     "carol-pw\n", 0, {"Added user carol (key 2)"}},
    {"Permissions", {"permissions"}, "", 0, {"0    SEC_ADD_CONTACT", "81   SEC_NEW_EMAIL"}},
    {"SettingsList", {"settings", "list"}, "", 0, {"CompanyName", "Example Help Desk"}},
    {"SettingsGet", {"settings", "get", "companyname"}, "", 0, {"Example Help Desk\n"}},
    {"SettingsSetExisting", {"settings", "set", "CompanyName", "Other"}, "", 0,
     {"Set CompanyName (version 2)"}},
    {"SettingsSetNew", {"settings", "set", "Theme", "dark"}, "", 0, {"Added setting Theme"}},
    {"SettingsUnset", {"settings", "unset", "DefaultPriority"}, "", 0,
     {"Removed setting DefaultPriority"}},
    {"FieldsList", {"fields", "list"}, "", 0, {"SUPPORT_LEVEL", "PickList", "CONTRACT_SEATS"}},
    {"FieldsAdd", {"fields", "add", "REGION", "--type", "character", "--prompt", "Region"}, "", 0,
     {"Added custom contact field REGION (Character)"}},
    {"ContactsList", {"contacts", "list"}, "", 0, {"Ann Example", "Example Ltd", "2 of 2 contacts"}},
    {"ContactsShow", {"contacts", "show", "2"}, "", 0, {"CONTACT_NAME", "Bob Sample", "Silver"}},
    {"ContactsExport", {"contacts", "export"}, "", 0,
     {"CONTACT_INT,CONTACT_ID,CONTACT_NAME", ",SUPPORT_LEVEL,CONTRACT_SEATS\r\n", "Gold,25\r\n",
      "Sample & Sons"}},
    {"ContactsImport", {"contacts", "import", "-"},
     "FIRSTNAME,LASTNAME,SUPPORT_LEVEL,CONTRACT_SEATS,CREATED_ON\r\n"
     "Cy,\"Quote \"\"Q\"\" Comma, Inc\",Bronze,3,2024-02-29T13:14:15\r\n",
     0, {"Imported 1 contacts"}},
    {"Help", {"--help"}, "", 0, {"users", "contacts", "Exit codes:", "  7  input data refused"}},
    {"CommandHelp", {"users", "add", "--help"}, "", 0, {"--password-stdin", "Exit codes:"}},
    {"HelpListsCopyTo", {"--help"}, "", 0, {"copy-to", "postgresql://"}},
    {"CopyToHelp", {"copy-to", "--help"}, "", 0, {"copy-to [OPTIONS] DEST", "Exit codes:"}},
};

// The last argument makes the case's name the test's suffix, as in
// Korvath/KorvathCommandOutputTest.PrintsAndExits/Info. Google Test accepts letters, digits and
// underscores there and requires the names within one table to differ.
INSTANTIATE_TEST_SUITE_P(Korvath, KorvathCommandOutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// JSON shapes

struct TJsonCase {
  const char* Name;
  std::vector<std::string> Args;
  bool IsArray;                    // else one object
  std::size_t Count;               // array length (arrays only)
  std::vector<std::string> Fields; // fields every object has
};
// Tests are named by the case's name, never by a dump of its bytes.
void PrintTo(const TJsonCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathJsonTest : public KorvathDemo, public ::testing::WithParamInterface<TJsonCase> {};

// A wrong array length is an EXPECT, so the fields of the elements that did arrive are still
// checked. Fields beyond those listed are accepted: adding one to the output keeps this test
// passing, while renaming or dropping a listed one fails it.
TEST_P(KorvathJsonTest, OneDocumentWithStableFields) {
  const TJsonCase& c = GetParam();
  const TRun run = Korvath(c.Args);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const Json document = Json::parse(run.Out);  // raises (and fails) unless one document
  // An array's elements and a lone object end up in the same list, so one loop checks the fields
  // of both shapes.
  std::vector<Json> objects;
  if (c.IsArray) {
    ASSERT_TRUE(document.is_array()) << run.Out;
    EXPECT_EQ(document.size(), c.Count);
    objects.assign(document.begin(), document.end());
  } else {
    ASSERT_TRUE(document.is_object()) << run.Out;
    objects.push_back(document);
  }
  for (const Json& object : objects) {
    for (const std::string& field : c.Fields) EXPECT_TRUE(object.contains(field)) << field;
  }
}

// Count is 0 in the object rows because it is not read for them. The 82 permissions are bits 0 to
// 81, which agrees with the last line expected from the plain listing, "81   SEC_NEW_EMAIL"; a new
// permission changes this number.
const TJsonCase kJsonCases[] = {
    {"UsersList", {"users", "list", "--json"}, true, 1,
     {"id", "guid", "login", "name", "email", "active", "supervisor", "superUser", "permissions"}},
    {"UsersShow", {"users", "show", "ADMIN", "--json"}, false, 0, {"login", "permissions"}},
    {"Permissions", {"permissions", "--json"}, true, 82, {"name", "bit"}},
    {"SettingsList", {"settings", "list", "--json"}, true, 2,
     {"id", "guid", "name", "value", "version", "modifiedBy", "modifiedOn"}},
    {"SettingsGet", {"settings", "get", "CompanyName", "--json"}, false, 0, {"name", "value"}},
    {"FieldsList", {"fields", "list", "--json"}, true, 2, {"table", "name", "type", "prompt"}},
    {"ContactsList", {"contacts", "list", "--json"}, true, 2,
     {"CONTACT_INT", "CONTACT_ID", "CONTACT_NAME", "CREATED_ON", "SUPPORT_LEVEL", "CONTRACT_SEATS"}},
    {"ContactsShow", {"contacts", "show", "1", "--json"}, false, 0, {"CONTACT_INT", "SUPPORT_LEVEL"}},
    {"Info", {"info", "--json"}, false, 0,
     {"path", "fileSize", "sqliteVersion", "journalMode", "lockingMode", "tables",
      "customContactFields"}},
    {"Check", {"check", "--json"}, false, 0, {"ok", "problems"}},
    {"Init", {"init", "--json"}, false, 0, {"created"}},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathJsonTest, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The table above proves that fields are present; this proves their JSON types. Comparison in
// nlohmann::json is type-aware, so the string "25" would not equal 25, nor "true" equal true.
TEST_F(KorvathDemo, JsonValuesHaveTheirTypes) {
  const Json user = Json::parse(Korvath({"users", "show", "ADMIN", "--json"}).Out);
  EXPECT_EQ(user["login"], "ADMIN");
  EXPECT_EQ(user["supervisor"], true);
  // JSON arrays compare element by element, so the order of the names counts as well.
  EXPECT_EQ(user["permissions"], Json::array({"SEC_ADD_CONTACT", "SEC_EDIT_CONTACT"}));
  const Json permissions = Json::parse(Korvath({"permissions", "--json"}).Out);
  // The array position is the bit number: entry 81 must carry bit 81. A permission left out or
  // inserted earlier in the list would shift the entries checked here.
  EXPECT_EQ(permissions[81]["name"], "SEC_NEW_EMAIL");
  EXPECT_EQ(permissions[81]["bit"], 81);
  EXPECT_EQ(permissions[77]["name"], "SEC_HT_ADD");
  const Json contact = Json::parse(Korvath({"contacts", "show", "1", "--json"}).Out);
  EXPECT_EQ(contact["CONTRACT_SEATS"], 25);
  EXPECT_EQ(contact["EXTERNAL_ID"], Json());  // null
  // The conversion to std::string throws if the value is not a JSON string, which fails the test.
  // The length is 10 for the date, 1 for the T, 8 for the time and 4 for the point and
  // milliseconds, 23 together; the date fills indexes 0 to 9, so the T is at 10.
  const std::string created = contact["CREATED_ON"];
  EXPECT_EQ(created.size(), 23u);  // yyyy-mm-ddThh:nn:ss.zzz
  EXPECT_EQ(created[10], 'T');
  const Json check = Json::parse(Korvath({"check", "--json"}).Out);
  EXPECT_EQ(check["ok"], true);
  // No problems must still give an empty array, not null or a missing field, so that a reader can
  // loop over it without a special case.
  EXPECT_EQ(check["problems"], Json::array());
}

TEST(KorvathJson, AnEmptyListIsAnEmptyArray) {
  TTempDir dir;
  // init has to come first, because the list commands refuse a database file that does not exist.
  // It creates the tables without any rows, which is the empty state wanted here.
  ASSERT_EQ(RunProcess(KORVATH_EXE, {"-database", "new.db", "init"}, dir.Path()).ExitCode, 0);
  for (const char* group : {"users", "settings", "fields", "contacts"}) {
    const TRun run = RunProcess(KORVATH_EXE, {"-database", "new.db", group, "list", "--json"}, dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << group;
    // Compared whole, line end included, so no output, "null" or a note such as "0 users" in front
    // of the array would fail.
    EXPECT_EQ(run.Out, "[]\n") << group;
  }
}

// The whole output is compared, so a further table or another order breaks this test on purpose;
// the names come alphabetically. On a database that is already complete the same command says
// "nothing was created" instead, see InitOnCompleteSchema.
TEST(KorvathInit, SaysWhatItCreated) {
  TTempDir dir;
  const TRun run = RunProcess(KORVATH_EXE, {"-database", "new.db", "init"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out,
            "Created table CONTACTFIELDS\nCreated table CONTACTS\nCreated table GLOBALSETTINGS\n"
            "Created table USERS\n");
}

// ---------------------------------------------------------------------------
// Bad input: a clear error, the exit code, and the database left as it was

struct TBadInputCase {
  const char* Name;
  std::vector<std::string> Args;
  // A std::string, unlike in TOutputCase, because some rows build their input by joining
  // kCsvHeader and data lines.
  std::string Stdin;
  int ExitCode;
  const char* ErrContains;
};
// Tests are named by the case's name, never by a dump of its bytes.
void PrintTo(const TBadInputCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class KorvathBadInputTest : public KorvathDemo,
                            public ::testing::WithParamInterface<TBadInputCase> {};

TEST_P(KorvathBadInputTest, ClearErrorAndDatabaseUnchanged) {
  const TBadInputCase& c = GetParam();
  WriteText(fDir.Path() / "existing.db", "keep me");
  const std::string before = DumpDatabase(Db());
  const TRun run = Korvath(c.Args, c.Stdin);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
  EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << run.Err;
  EXPECT_EQ(DumpDatabase(Db()), before);
  EXPECT_EQ(ReadText(fDir.Path() / "existing.db"), "keep me");
}

const std::string kCsvHeader = "FIRSTNAME,LASTNAME,CONTRACT_SEATS,CREATED_ON\r\n";

const TBadInputCase kBadInputCases[] = {
    {"UnknownCommand", {"frobnicate"}, "", 2, "unknown command \"frobnicate\"\nRun \"Korvath"},
    {"UnknownSubCommand", {"users", "rename", "ADMIN"}, "", 2, "unknown command \"rename\""},
    {"UnknownOption", {"users", "list", "--colour"}, "", 2, "--colour"},
    {"MissingArgument", {"users", "show"}, "", 2, "LOGIN"},
    {"MissingSubCommand", {"users"}, "", 2, "Korvath:"},
    {"ShowUnknownUser", {"users", "show", "nobody"}, "", 3, "No user \"nobody\""},
    {"PasswdUnknownUser", {"users", "passwd", "nobody", "--password-stdin"}, "x\n", 3, "No user"},
    {"VerifyUnknownUser", {"users", "verify", "nobody", "--password-stdin"}, "x\n", 3, "No user"},
    {"GrantUnknownUser", {"users", "grant", "nobody", "SEC_ADD_TASK"}, "", 3, "No user"},
    {"EnableUnknownUser", {"users", "enable", "nobody"}, "", 3, "No user"},
    {"RemoveUnknownUser", {"users", "remove", "nobody"}, "", 3, "No user"},
    {"UnknownPermission", {"users", "grant", "ADMIN", "SEC_ADD_CONTCT"}, "", 2,
     "closest: SEC_ADD_CONTACT"},
    {"UnknownPermissionAfterAGoodOne", {"users", "grant", "ADMIN", "SEC_ADD_TASK", "ADD_KIS"}, "",
     2, "SEC_ADD_KISS"},
    {"GrantNothing", {"users", "grant", "ADMIN"}, "", 2, "at least one permission"},
    {"AddExistingLogin", {"users", "add", "admin", "--password-stdin"}, "pw\n", 6, "exists already"},
    {"AddWithEmptyPassword", {"users", "add", "dora", "--password-stdin"}, "\n", 6, "empty"},
    {"AddWithoutPasswordOnStdin", {"users", "add", "dora", "--password-stdin"}, "", 6,
     "No password"},
    {"AddWithoutTerminal", {"users", "add", "dora"}, "pw\npw\n", 2, "--password-stdin"},
    {"AddLoginWithColon", {"users", "add", "a:b", "--password-stdin"}, "pw\n", 2, ":"},
    {"SettingsGetUnknown", {"settings", "get", "Nope"}, "", 3, "No setting \"Nope\""},
    {"SettingsUnsetUnknown", {"settings", "unset", "Nope"}, "", 3, "No setting"},
    {"FieldRepeatsFixedColumn", {"fields", "add", "city", "--type", "Number"}, "", 6,
     "fixed column"},
    {"FieldExists", {"fields", "add", "support_level", "--type", "PickList"}, "", 6,
     "exists already"},
    {"FieldUnknownType", {"fields", "add", "REGION", "--type", "Colour"}, "", 2,
     "Date, Character, Memo, Number, PickList, Decimal, YesNo"},
    {"FieldNameTooLong", {"fields", "add", std::string(41, 'F'), "--type", "Memo"}, "", 2,
     "1 to 40"},
    {"ContactsShowUnknown", {"contacts", "show", "999"}, "", 3, "No contact 999"},
    {"ContactsShowMalformedKey", {"contacts", "show", "first"}, "", 2, "key"},
    {"ImportUnclosedQuote", {"contacts", "import", "-"},
     "FIRSTNAME,LASTNAME\r\nAnn,\"open\r\n", 7, "line 2, character 5: a quoted field is not closed"},
    {"ImportQuoteInsideField", {"contacts", "import", "-"}, "FIRSTNAME\r\nAn\"n\r\n", 7,
     "line 2, character 3"},
    {"ImportWrongFieldCount", {"contacts", "import", "-"}, "FIRSTNAME,LASTNAME\r\nAnn\r\n", 7,
     "Line 2: 1 fields, the header has 2"},
    {"ImportUnknownColumn", {"contacts", "import", "-"}, "FIRSTNAME,SHOE_SIZE\r\nAnn,9\r\n", 7,
     "Line 1, column 2: unknown column \"SHOE_SIZE\""},
    {"ImportNumberTooLarge", {"contacts", "import", "-"},
     kCsvHeader + "Ann,Ok,3,2024-01-01\r\nBob,Big,99999999999,2024-01-01\r\n", 7,
     "Line 3, column 3 (CONTRACT_SEATS): \"99999999999\" is not a whole number"},
    {"ImportBadDate", {"contacts", "import", "-"},
     kCsvHeader + "Ann,Ok,3,2024-02-30\r\n", 7, "Line 2, column 4 (CREATED_ON)"},
    {"ImportNotUtf8", {"contacts", "import", "-"}, "FIRSTNAME\r\nCaf\xe9\r\n", 7,
     "not valid UTF-8"},
    {"ImportEmpty", {"contacts", "import", "-"}, "", 7, "header row"},
    {"ImportMissingFile", {"contacts", "import", "missing.csv"}, "", 3, "missing.csv"},
    {"ExportOntoExistingFile", {"contacts", "export", "existing.db"}, "", 6, "--force"},
    {"BackupOntoExistingFile", {"backup", "existing.db"}, "", 6, "--force"},
    {"BackupOntoItself", {"backup", kDb, "--force"}, "", 6, "itself"},
};

INSTANTIATE_TEST_SUITE_P(Korvath, KorvathBadInputTest, ::testing::ValuesIn(kBadInputCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An import whose second contact repeats the first one's GUID is refused whole.
TEST_F(KorvathDemo, ImportIsAllOrNothing) {
  const std::string before = DumpDatabase(Db());
  const std::string guid = "{0F0E0D0C-0B0A-4908-8706-050403020100}";
  const TRun run = Korvath({"contacts", "import", "-"},
                           "CONTACT_ID,FIRSTNAME\r\n" + guid + ",One\r\n" + guid + ",Two\r\n");
  EXPECT_EQ(run.ExitCode, 7) << run.Out;
  EXPECT_NE(run.Err.find("Line 3: the contact was refused"), std::string::npos) << run.Err;
  EXPECT_EQ(DumpDatabase(Db()), before);
}

// What one database exports imports into another with the same fields and
// exports again identically.
TEST_F(KorvathDemo, ExportImportRoundTrip) {
  const TRun exported = Korvath({"contacts", "export", "contacts.csv"});
  ASSERT_EQ(exported.ExitCode, 0) << exported.Err;
  // The counterpart of Korvath() for a second database in the same folder, which lets it read the
  // contacts.csv that the demo database exported.
  const auto other = [&](std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), {"-database", "other.db"});
    return RunProcess(KORVATH_EXE, aArgs, fDir.Path());
  };
  // The order is needed: the tables must exist before fields can be added, and both custom fields
  // before the import, because a CSV column the database does not know is refused with exit code
  // 7.
  ASSERT_EQ(other({"init"}).ExitCode, 0);
  ASSERT_EQ(other({"fields", "add", "SUPPORT_LEVEL", "--type", "PickList"}).ExitCode, 0);
  ASSERT_EQ(other({"fields", "add", "CONTRACT_SEATS", "--type", "Number"}).ExitCode, 0);
  const TRun imported = other({"contacts", "import", "contacts.csv"});
  ASSERT_EQ(imported.ExitCode, 0) << imported.Err;
  EXPECT_EQ(imported.Out, "Imported 2 contacts\n");
  // One export went to a file and the other to standard output, so equality also shows that both
  // ways write the same bytes. The keys in CONTACT_INT are part of the comparison.
  EXPECT_EQ(other({"contacts", "export"}).Out, ReadText(fDir.Path() / "contacts.csv"));
}

TEST_F(KorvathDemo, PasswordsChangeAndVerify) {
  // Each call is a process of its own, so the new password has to be read back from the database
  // file. The login is given in lower case here and in upper case below, and both must reach the
  // same user.
  ASSERT_EQ(Korvath({"users", "passwd", "admin", "--password-stdin"}, "n3w pass\n").ExitCode, 0);
  EXPECT_EQ(Korvath({"users", "verify", "ADMIN", "--password-stdin"}, "n3w pass\n").ExitCode, 0);
  // The old password must stop working; 4 is the exit code for a password that does not match, as
  // opposed to 3 for an unknown user.
  EXPECT_EQ(Korvath({"users", "verify", "ADMIN", "--password-stdin"}, "demo-admin-password\n").ExitCode,
            4);
}

// Neither the password hash, the pepper nor the password itself appears in any
// output about users.
TEST_F(KorvathDemo, SecretsAreNeverShown) {
  // Computed here from the demo login and password, to have the exact text that must not turn up
  // in the output.
  const std::string hash =
      om::Utf16ToUtf8(TUserUtils::HashUsernamePassword(u"ADMIN", u"demo-admin-password"));
  // Collects standard output and standard error of all the runs, so a secret in an error message
  // would be found as well as one in a listing.
  std::string all;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"users", "list"}, {"users", "list", "--json"}, {"users", "show", "ADMIN"},
           {"users", "show", "ADMIN", "--json"}, {"info", "--json"}, {"check"}}) {
    const TRun run = Korvath(args);
    all += run.Out + run.Err;
  }
  const TRun verify = Korvath({"users", "verify", "ADMIN", "--password-stdin"}, "demo-admin-password\n");
  all += verify.Out + verify.Err;
  EXPECT_EQ(all.find(hash), std::string::npos);
  EXPECT_EQ(all.find(std::string(TUserUtils::kDefaultPepper)), std::string::npos);
  EXPECT_EQ(all.find("demo-admin-password"), std::string::npos);
}

// Regression (Windows): a terminal was whatever isatty called one, and it calls
// NUL one, so a password was asked for on a device that never answers.
TEST_F(KorvathDemo, TheNullDeviceIsNoTerminalToAskForAPasswordOn) {
  // Goes around Korvath() because standard input has to be the device itself, not text handed over
  // by the test. The expected result is that of AddWithoutTerminal: exit code 2 and a pointer to
  // --password-stdin.
  const TRun run = RunProcessWithInput(KORVATH_EXE, {"-database", kDb, "users", "add", "dora"},
                                       fDir.Path(), kNullDevice);
  EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("--password-stdin"), std::string::npos) << run.Err;
}

// Regression (Windows): the standard streams were text streams, so the C runtime
// ended piped input at a ^Z byte and wrote CR CR LF for every CR LF.
TEST_F(KorvathDemo, StandardStreamsCarryEveryByte) {
  // The literal is split after \x1A because a hex escape takes as many hex digits as follow, and
  // the B would become part of it. Input cut off at that byte would leave a contact named "A"
  // without the rest of its line.
  const TRun imported =
      Korvath({"contacts", "import", "-"}, "CONTACT_NAME,COMPANY_NAME\r\nA\x1A" "B,C\r\n");
  ASSERT_EQ(imported.ExitCode, 0) << imported.Out << imported.Err;
  const TRun exported = Korvath({"contacts", "export", "-"});
  ASSERT_EQ(exported.ExitCode, 0) << exported.Err;
  // The commas on both sides show that the name came back whole and unquoted, with its company in
  // the next column.
  EXPECT_NE(exported.Out.find(",A\x1A" "B,C,"), std::string::npos) << exported.Out;
  EXPECT_EQ(exported.Out.find("\r\r"), std::string::npos);
  EXPECT_NE(exported.Out.find("\r\n"), std::string::npos);
}

TEST_F(KorvathDemo, BackupIsACheckedCopy) {
  const TRun run = Korvath({"backup", "copy.db"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("the copy passed its check"), std::string::npos);
  // Compares the contents as dumped by the test support, not the bytes of the two files.
  EXPECT_EQ(DumpDatabase(fDir.Path() / "copy.db"), DumpDatabase(Db()));
#ifndef _WIN32  // Windows keeps this in the DACL (omFilesTest)
  // The mask keeps the nine read, write and execute bits and drops the special ones; what remains
  // must be 0600, so neither group nor others can read the copy.
  EXPECT_EQ(fs::status(fDir.Path() / "copy.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Only the copy is left behind, no temporary file.
  int files = 0;
  // is_regular_file() adds 1 or 0. The two files are helpdesk.db and copy.db, so a journal left
  // beside either of them would be counted too.
  for (const auto& entry : fs::directory_iterator(fDir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2);
  // Changes the source after the first backup. Without this step the old copy.db would still
  // match, and the comparison at the end could not tell whether --force had replaced it.
  ASSERT_EQ(Korvath({"settings", "set", "Theme", "dark"}).ExitCode, 0);
  EXPECT_EQ(Korvath({"backup", "copy.db", "--force"}).ExitCode, 0);
  EXPECT_EQ(DumpDatabase(fDir.Path() / "copy.db"), DumpDatabase(Db()));
}

TEST_F(KorvathDemo, CheckListsEachProblem) {
  // Damage the data as another program might: a short security string and a GUID
  // held by two settings (the unique index removed first).
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(om::PathUtf8(Db()).c_str(), &db), SQLITE_OK);
  // Every setting gets the GUID of row 1. Row 1 thereby keeps its own value, and of the two demo
  // settings it is row 2 that becomes the duplicate, which is the row the check is expected to
  // name. The security string is cut to 4 characters where 44 are required.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE USERS SET SECURITY_FLAGS = 'AQAA';"
                         "DROP INDEX GLOBALSETTINGS_SETTING_ID_UNIQUE;"
                         "UPDATE GLOBALSETTINGS SET SETTING_ID = "
                         "(SELECT SETTING_ID FROM GLOBALSETTINGS WHERE SETTING_INT = 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the command starts, so that this connection holds no lock on the file when the
  // other process opens it.
  sqlite3_close(db);
  const TRun run = Korvath({"check"});
  EXPECT_EQ(run.ExitCode, 5) << run.Out;
  EXPECT_NE(run.Out.find("user \"ADMIN\"): the security string is not 44 characters of Base64"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("GLOBALSETTINGS row 2: GUID"), std::string::npos) << run.Out;
  // One problem for the user and one for the repeated GUID. The dropped index does not add a
  // third, and finding the first problem must not end the check.
  EXPECT_NE(run.Out.find("2 problems found"), std::string::npos) << run.Out;
}

// Opening a SQLite file normally creates it when it is missing, so a mistyped name could leave an
// empty database behind. Hence the last check that no typo.db appeared; init is the command that
// may create one.
TEST(KorvathCommandLine, CommandsNeedAnExistingDatabase) {
  TTempDir dir;
  const TRun run = RunProcess(KORVATH_EXE, {"-database", "typo.db", "users", "list"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 3);
  EXPECT_NE(run.Err.find("No database file \"typo.db\""), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(dir.Path() / "typo.db"));
}

// Help has to work even when the named database does not exist, and asking for it must not create
// the file.
TEST(KorvathCommandLine, HelpOpensNoDatabase) {
  TTempDir dir;
  const TRun run = RunProcess(KORVATH_EXE, {"-database", "x.db", "--help"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Out.find("Exit codes:"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.Path() / "x.db"));
}

// The value may follow a colon, be joined to the switch or be the next argument, with a slash or a
// dash and in any of the cases shown. The first run creates a.db; the later ones meet a complete
// database, for which init also exits with 0.
TEST(KorvathCommandLine, CommandFollowsTheSwitchInEveryForm) {
  TTempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/DATABASE:a.db", "init"}, {"-databasea.db", "init"},
        {"-Database", "a.db", "init"}}) {
    const TRun run = RunProcess(KORVATH_EXE, args, dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << args[0] << run.Err;
  }
  EXPECT_TRUE(fs::exists(dir.Path() / "a.db"));
}

}  // namespace
