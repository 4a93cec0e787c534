// Korvath's user commands (users list|show|add|passwd|verify|grant|revoke|enable|
// disable|remove) and the permission list. Password hashes, CM passwords and the
// hash pepper are never printed; passwords never come from the command line.
#include <CLI/CLI.hpp>

#include <ostream>

#include "KorvathSupport.h"
#include "omSqlClient.h"
#include "omText.h"
#include "u_omdbUser.h"
#include "unUserUtils.h"

namespace korvath {

namespace {

using om::IomDBEngine;

std::string Utf8(std::u16string_view aText) { return om::Utf16ToUtf8(aText); }

// Every user, and the one a login names (letter case ignored, as the password
// hash ignores it; an exact match wins over one in another case).
struct TUserLookup {
  // Owns the loaded users. Found points into this set, so a TUserLookup has to stay alive for as
  // long as the user taken from it is in use. Returning the struct from LookUp moves the pointer,
  // not the set, so Found stays valid.
  std::unique_ptr<om::TomObjectSet> Users;
  TomDBUser* Found = nullptr;  // borrowed from Users; null when none matches
};

// Loads the whole user table and compares here rather than in a query, so that both rules, exact
// and case-blind, can be applied in one pass. Having no match is not an error at this level: Add
// wants exactly that, while the other callers go through FindUser.
TUserLookup LookUp(IomDBEngine& aEngine, const std::string& aLogin) {
  TUserLookup lookup;
  lookup.Users = LoadAll(aEngine, TomDBUser::Class());
  const std::u16string login = om::Utf8ToUtf16(aLogin);
  for (om::TOmObject* object : *lookup.Users) {
    auto* user = static_cast<TomDBUser*>(object);
    // Only an exact match ends the loop. With users "anna" and then "ANNA", the login "ANNA" first
    // settles on "anna" through the looser test below, and then this test replaces it with "ANNA".
    if (user->OperId().Value() == login) {
      lookup.Found = user;
      break;
    }
    // The null test keeps the first of several users that differ only in case. The loop still goes
    // on, since an exact match may come later.
    if (lookup.Found == nullptr && om::SameTextAscii(user->OperId().Value(), login)) {
      lookup.Found = user;
    }
  }
  return lookup;
}

// Turns a failed lookup into the ecNotFound failure. The non-const reference parameter also stops
// a caller from passing LookUp's result directly: that temporary would take its users with it at
// the end of the statement and leave the returned reference dangling.
TomDBUser& FindUser(TUserLookup& aLookup, const std::string& aLogin) {
  if (aLookup.Found == nullptr) throw ECommandFailure(ecNotFound, "No user \"" + aLogin + "\"");
  return *aLookup.Found;
}

// The position in PermissionNames is the bit number, which the static_assert on InOrder
// guarantees, so one index serves both for the test and for the name. The names come out in bit
// order.
std::vector<std::string> GrantedNames(const TomDBUser& aUser) {
  std::vector<std::string> names;
  const std::vector<std::string>& all = PermissionNames();
  for (std::size_t bit = 0; bit < all.size(); ++bit) {
    if (aUser.CheckSecurity(static_cast<TUserSecurityFlag>(bit), false)) names.push_back(all[bit]);
  }
  return names;
}

// What the console shows of a user: never the password hash, the CM password,
// the session or the raw security string.
TJson UserJson(const TomDBUser& aUser) {
  return TJson{{"id", JsonValue(aUser.UserInt())},
               {"guid", Utf8(aUser.UserId().ToString())},
               {"login", Utf8(aUser.OperId().Value())},
               {"name", Utf8(aUser.OpName().Value())},
               {"title", Utf8(aUser.OpTitle().Value())},
               {"email", Utf8(aUser.OpEmail().Value())},
               {"extension", Utf8(aUser.OpExt().Value())},
               {"site", Utf8(aUser.OpSite().Value())},
               {"ipAddress", Utf8(aUser.OpIpAddress().Value())},
               {"cmUsername", Utf8(aUser.OpCmUserId().Value())},
               {"online", aUser.OpOn().Value()},
               {"active", aUser.UserActive().Value()},
               {"supervisor", aUser.IsSupervisor().Value()},
               {"superUser", aUser.IsSuperUser().Value()},
               {"hasPassword", !aUser.OpPass().Value().empty()},
               {"permissions", GrantedNames(aUser)}};
}

const char* YesNo(bool aValue) { return aValue ? "yes" : "no"; }

// The JSON form lists each user's permissions by name through UserJson; the table gives only their
// number, to keep a row on one line.
int List(IomDBEngine& aEngine, TConsole& aConsole, bool aJson) {
  const auto users = LoadAll(aEngine, TomDBUser::Class());
  if (aJson) {
    // Starting from an explicit array keeps the output an array even when there are no users.
    TJson list = TJson::array();
    for (const om::TOmObject* object : *users) list.push_back(UserJson(static_cast<const TomDBUser&>(*object)));
    PrintJson(aConsole.Out, list);
    return ecOk;
  }
  TTextTable table({"Login", "Name", "Email", "Active", "Supervisor", "Super user", "Permissions"});
  for (const om::TOmObject* object : *users) {
    const auto& user = static_cast<const TomDBUser&>(*object);
    table.AddRow({Utf8(user.OperId().Value()), Utf8(user.OpName().Value()),
                  Utf8(user.OpEmail().Value()), YesNo(user.UserActive().Value()),
                  YesNo(user.IsSupervisor().Value()), YesNo(user.IsSuperUser().Value()),
                  std::to_string(GrantedNames(user).size())});
  }
  table.Print(aConsole.Out);
  // Only a count of exactly one takes the singular: "0 users", "1 user", "2 users".
  aConsole.Out << users->Count() << (users->Count() == 1 ? " user\n" : " users\n");
  return ecOk;
}

int Show(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aLogin, bool aJson) {
  // The lookup is a named local because user below is borrowed from it until the function returns.
  TUserLookup lookup = LookUp(aEngine, aLogin);
  const TomDBUser& user = FindUser(lookup, aLogin);
  if (aJson) {
    PrintJson(aConsole.Out, UserJson(user));
    return ecOk;
  }
  TTextTable table({"Field", "Value"});
  table.AddRow({"Key", PeopleText(user.UserInt())});
  table.AddRow({"GUID", Utf8(user.UserId().ToString())});
  table.AddRow({"Login", Utf8(user.OperId().Value())});
  table.AddRow({"Name", Utf8(user.OpName().Value())});
  table.AddRow({"Title", Utf8(user.OpTitle().Value())});
  table.AddRow({"Email", Utf8(user.OpEmail().Value())});
  table.AddRow({"Extension", Utf8(user.OpExt().Value())});
  table.AddRow({"Location", Utf8(user.OpSite().Value())});
  table.AddRow({"IP address", Utf8(user.OpIpAddress().Value())});
  table.AddRow({"CM username", Utf8(user.OpCmUserId().Value())});
  table.AddRow({"Online", YesNo(user.OpOn().Value())});
  table.AddRow({"Active", YesNo(user.UserActive().Value())});
  table.AddRow({"Supervisor", YesNo(user.IsSupervisor().Value())});
  table.AddRow({"Super user", YesNo(user.IsSuperUser().Value())});
  table.AddRow({"Password set", YesNo(!user.OpPass().Value().empty())});
  const std::vector<std::string> granted = GrantedNames(user);
  std::string permissions;
  // The separator is chosen before the name is appended, so the first name gets none and each
  // later one gets a blank in front: "SEC_ADD_LINK SEC_ADD_TASK".
  for (const std::string& name : granted) permissions += (permissions.empty() ? "" : " ") + name;
  table.AddRow({"Permissions", granted.empty() ? "none" : permissions});
  table.Print(aConsole.Out);
  return ecOk;
}

// The options of "users add" as the parser fills them in. An option left out keeps its initial
// value, so its text is stored empty and its flag false; only Login is required.
struct TNewUser {
  std::string Login, Name, Email, Title, Site, Extension;
  bool Supervisor = false, SuperUser = false, Inactive = false, PasswordStdin = false;
};

void CheckLogin(const std::string& aLogin) {
  // The empty test has to come first: front() and back() are undefined on an empty string. Only
  // the space character counts as a blank, and only at the ends, so "anna b" passes and " anna"
  // does not.
  if (aLogin.empty() || !IsUtf8(aLogin) || aLogin.find(':') != std::string::npos ||
      aLogin.front() == ' ' || aLogin.back() == ' ') {
    throw ECommandFailure(ecUsage, "A login must be non-empty UTF-8 text without \":\" and "
                                   "without blanks at either end");
  }
}

// Everything that can be refused without the password is checked before it is asked for: first the
// texts, then whether the login is taken. The user object is built only after ReadPassword has
// accepted the password, so a refusal there leaves the database untouched.
int Add(IomDBEngine& aEngine, TConsole& aConsole, const TNewUser& aNew) {
  CheckLogin(aNew.Login);
  // Checked before the conversions to UTF-16 below, so that malformed text is reported as a usage
  // error.
  for (const std::string* text : {&aNew.Name, &aNew.Email, &aNew.Title, &aNew.Site, &aNew.Extension}) {
    if (!IsUtf8(*text)) throw ECommandFailure(ecUsage, "An option's text is not valid UTF-8");
  }
  // LookUp ignores letter case, so "ANNA" is refused when "anna" exists. This early test spares
  // the administrator a password prompt; the database's index, handled below, settles the case of
  // two additions at once.
  if (LookUp(aEngine, aNew.Login).Found != nullptr) {
    throw ECommandFailure(ecRefused, "A user \"" + aNew.Login + "\" exists already");
  }
  // The last argument asks for the password to be repeated, which happens only at a terminal. With
  // --password-stdin, ReadPassword takes a single line and returns before the repeat.
  std::u16string password =
      ReadPassword(aConsole, "Password for " + aNew.Login, aNew.PasswordStdin, true);
  TomDBUser user;
  user.OperId().SetValue(om::Utf8ToUtf16(aNew.Login));
  user.OpName().SetValue(om::Utf8ToUtf16(aNew.Name));
  user.OpEmail().SetValue(om::Utf8ToUtf16(aNew.Email));
  user.OpTitle().SetValue(om::Utf8ToUtf16(aNew.Title));
  user.OpSite().SetValue(om::Utf8ToUtf16(aNew.Site));
  user.OpExt().SetValue(om::Utf8ToUtf16(aNew.Extension));
  user.IsSupervisor().SetValue(aNew.Supervisor);
  user.IsSuperUser().SetValue(aNew.SuperUser);
  // The option is the reverse of the stored field: without --inactive the user is stored as
  // active.
  user.UserActive().SetValue(!aNew.Inactive);
  user.SetPassword(password);
  // Wiped as soon as SetPassword has used it, so the plain text does not stay in this buffer
  // during the database write.
  Wipe(password);
  // Only a violated unique index is reworded as "exists already"; any other database error is
  // thrown on unchanged.
  try {
    aEngine.Update(user);
  } catch (const om::EDatabaseError& e) {
    // Another administrator added the login since it was looked up; the
    // database's unique index keeps the two apart.
    if (!e.IsUniqueViolation()) throw;
    throw ECommandFailure(ecRefused, "A user \"" + aNew.Login + "\" exists already");
  }
  aConsole.Out << "Added user " << aNew.Login << " (key " << user.UserInt().Value() << ")\n";
  return ecOk;
}

int Passwd(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aLogin, bool aStdin) {
  // Looked up before the prompt, so that an unknown login fails before anyone types a password.
  TUserLookup lookup = LookUp(aEngine, aLogin);
  TomDBUser& user = FindUser(lookup, aLogin);
  // The prompt shows the login as stored, not as typed, so an administrator who entered it in
  // another case sees which user was picked. If ReadPassword throws, SetPassword and Update are
  // not reached and the old password stays.
  std::u16string password =
      ReadPassword(aConsole, "New password for " + Utf8(user.OperId().Value()), aStdin, true);
  user.SetPassword(password);
  Wipe(password);
  aEngine.Update(user);
  aConsole.Out << "Changed the password of " << Utf8(user.OperId().Value()) << '\n';
  return ecOk;
}

// Changes nothing in the database. A wrong password is a result, not an error: it is returned as
// ecVerifyFailed with its message on the normal output, so a script can tell it from a missing
// user. An empty password is refused by ReadPassword and never gets as far as the comparison.
int Verify(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aLogin, bool aStdin) {
  TUserLookup lookup = LookUp(aEngine, aLogin);
  const TomDBUser& user = FindUser(lookup, aLogin);
  // Asked for once, without a repeat: a typing mistake merely shows as a mismatch and stores
  // nothing.
  std::u16string password =
      ReadPassword(aConsole, "Password for " + Utf8(user.OperId().Value()), aStdin, false);
  const bool valid = user.ValidPassword(password);
  Wipe(password);
  aConsole.Out << (valid ? "The password matches\n" : "The password does not match\n");
  return valid ? ecOk : ecVerifyFailed;
}

// Shared by "grant" and "revoke"; which of the two is meant is not kept here but passed to Grant
// as aEnable.
struct TGrant {
  std::string Login;
  std::vector<std::string> Permissions;
  bool All = false, Supervisor = false, SuperUser = false;
};

// Sets or clears, by aEnable, everything the options name. The changes are made on the loaded user
// and written by a single Update, so they are stored together, and the report is printed only
// after that write succeeded.
int Grant(IomDBEngine& aEngine, TConsole& aConsole, const TGrant& aGrant, bool aEnable) {
  if (aGrant.Permissions.empty() && !aGrant.All && !aGrant.Supervisor && !aGrant.SuperUser) {
    throw ECommandFailure(ecUsage, "Name at least one permission, or --all, --supervisor or "
                                   "--super-user");
  }
  // Every name is checked before anything is changed.
  std::vector<int> bits;
  // PermissionBit throws on an unknown name and suggests the closest ones. It ignores letter case,
  // so "sec_add_inquiry" yields bit 1.
  for (const std::string& name : aGrant.Permissions) bits.push_back(PermissionBit(name));
  // Adds every bit to those already named. A bit that occurs twice does no harm, as both passes
  // set it to the same value.
  if (aGrant.All) {
    for (std::size_t bit = 0; bit < PermissionNames().size(); ++bit) bits.push_back(static_cast<int>(bit));
  }
  TUserLookup lookup = LookUp(aEngine, aGrant.Login);
  TomDBUser& user = FindUser(lookup, aGrant.Login);
  for (const int bit : bits) user.SetSecurity(static_cast<TUserSecurityFlag>(bit), aEnable);
  // Supervisor and super user are fields of their own, not permission bits, so --all leaves them
  // alone. Each is written only when its option was given; without this test, a plain "revoke" of
  // one permission would clear both.
  if (aGrant.Supervisor) user.IsSupervisor().SetValue(aEnable);
  if (aGrant.SuperUser) user.IsSuperUser().SetValue(aEnable);
  aEngine.Update(user);
  const std::string login = Utf8(user.OperId().Value());
  const char* verb = aEnable ? "Granted " : "Revoked ";
  const char* preposition = aEnable ? " to " : " from ";
  // With --all one line stands for the whole list. Otherwise each bit is turned back into its
  // name, so the report shows the official spelling whatever case was typed.
  if (aGrant.All) {
    aConsole.Out << verb << "all permissions" << preposition << login << '\n';
  } else {
    for (const int bit : bits) {
      aConsole.Out << verb << PermissionNames()[static_cast<std::size_t>(bit)] << preposition << login << '\n';
    }
  }
  if (aGrant.Supervisor) aConsole.Out << verb << "supervisor" << preposition << login << '\n';
  if (aGrant.SuperUser) aConsole.Out << verb << "super user" << preposition << login << '\n';
  return ecOk;
}

// Touches only the active flag; password and permissions stay, so enabling a user again restores
// the former rights. A user already in the wanted state is written and reported just the same.
int SetActive(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aLogin, bool aActive) {
  TUserLookup lookup = LookUp(aEngine, aLogin);
  TomDBUser& user = FindUser(lookup, aLogin);
  user.UserActive().SetValue(aActive);
  aEngine.Update(user);
  aConsole.Out << (aActive ? "Enabled " : "Disabled ") << Utf8(user.OperId().Value()) << '\n';
  return ecOk;
}

int Remove(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aLogin) {
  TUserLookup lookup = LookUp(aEngine, aLogin);
  TomDBUser& user = FindUser(lookup, aLogin);
  aEngine.Delete(user);
  // The user object still belongs to lookup after the deletion, so its stored login can be read
  // for the message.
  aConsole.Out << "Removed user " << Utf8(user.OperId().Value()) << '\n';
  return ecOk;
}

// Needs no database: the names and bits come from the table compiled into the program.
int Permissions(TConsole& aConsole, bool aJson) {
  const std::vector<std::string>& names = PermissionNames();
  if (aJson) {
    TJson list = TJson::array();
    // Each entry becomes an object such as {"name": "SEC_ADD_INQUIRY", "bit": 1}.
    for (std::size_t bit = 0; bit < names.size(); ++bit) list.push_back({{"name", names[bit]}, {"bit", bit}});
    PrintJson(aConsole.Out, list);
    return ecOk;
  }
  TTextTable table({"Bit", "Permission"});
  for (std::size_t bit = 0; bit < names.size(); ++bit) table.AddRow({std::to_string(bit), names[bit]});
  table.Print(aConsole.Out);
  return ecOk;
}

// Adds a subcommand with a required LOGIN. The parser keeps a reference to the string and writes
// it later, while parsing, and this function does not hold on to the pointer: the caller has to
// capture aLogin in the command's callback to keep the string alive.
CLI::App* WithLogin(CLI::App& aParent, const char* aName, const char* aHelp,
                    const std::shared_ptr<std::string>& aLogin) {
  CLI::App* command = aParent.add_subcommand(aName, aHelp);
  command->add_option("LOGIN", *aLogin, "The user's login name (letter case ignored)")->required();
  return command;
}

// Binds the flag by reference, under the same lifetime rule as WithLogin's string.
void AddPasswordStdin(CLI::App& aCommand, const std::shared_ptr<bool>& aFlag) {
  aCommand.add_flag("--password-stdin", *aFlag,
                    "Read the password as one line of standard input (for scripts)");
}

}  // namespace

// Only declares the commands. During parsing, the callback of the chosen subcommand stores a
// function in aAction, and the work starts when the caller runs that function with an engine and a
// console. The callbacks hold aAction by reference, so it has to outlive the parsing; the option
// values are held by shared pointers, which the stored function keeps alive.
void AddUserCommands(CLI::App& aApp, TCommandAction& aAction) {
  CLI::App* users = aApp.add_subcommand("users", "Manage the help desk's users");
  // Exactly one subcommand has to follow, so "users" alone is a parse error rather than a command
  // that does nothing.
  users->require_subcommand(1);
  {
    // On the heap because this block ends before parsing begins: the parser would write to a dead
    // variable if the flag were a plain local.
    auto json = std::make_shared<bool>(false);
    CLI::App* list = users->add_subcommand("list", "List every user");
    list->add_flag("--json", *json, "Write one JSON document instead of a table");
    list->callback([&aAction, json] {
      aAction = [json](IomDBEngine& e, TConsole& c) { return List(e, c, *json); };
    });
  }
  {
    auto login = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* show = WithLogin(*users, "show", "Show one user and the permissions granted", login);
    show->add_flag("--json", *json, "Write one JSON document instead of a table");
    show->callback([&aAction, login, json] {
      aAction = [login, json](IomDBEngine& e, TConsole& c) { return Show(e, c, *login, *json); };
    });
  }
  {
    // One shared structure holds all the options, so a single captured pointer keeps every target
    // of the parser alive.
    auto user = std::make_shared<TNewUser>();
    CLI::App* add = users->add_subcommand(
        "add", "Add a user; the password is asked for twice on a terminal (or read with "
               "--password-stdin)");
    // Declared directly rather than through WithLogin, because the login is a member of TNewUser
    // and not a string of its own.
    add->add_option("LOGIN", user->Login, "The new user's login name")->required();
    add->add_option("--name", user->Name, "Full name");
    add->add_option("--email", user->Email, "Email address");
    add->add_option("--title", user->Title, "Title");
    add->add_option("--site", user->Site, "Location");
    add->add_option("--extension", user->Extension, "Telephone extension");
    add->add_flag("--supervisor", user->Supervisor, "Make the user a supervisor");
    add->add_flag("--super-user", user->SuperUser, "Make the user a super user");
    add->add_flag("--inactive", user->Inactive, "Add the user disabled");
    add->add_flag("--password-stdin", user->PasswordStdin,
                  "Read the password as one line of standard input (for scripts)");
    add->callback([&aAction, user] {
      aAction = [user](IomDBEngine& e, TConsole& c) { return Add(e, c, *user); };
    });
  }
  {
    auto login = std::make_shared<std::string>();
    auto fromStdin = std::make_shared<bool>(false);
    CLI::App* passwd = WithLogin(*users, "passwd", "Set a user's password", login);
    AddPasswordStdin(*passwd, fromStdin);
    passwd->callback([&aAction, login, fromStdin] {
      aAction = [login, fromStdin](IomDBEngine& e, TConsole& c) {
        return Passwd(e, c, *login, *fromStdin);
      };
    });
  }
  {
    auto login = std::make_shared<std::string>();
    auto fromStdin = std::make_shared<bool>(false);
    // The help text gives the exit codes as figures; they have to stay in step with ecOk and
    // ecVerifyFailed, which Verify returns.
    CLI::App* verify = WithLogin(
        *users, "verify", "Check a password: exit code 0 when it matches, 4 when not", login);
    AddPasswordStdin(*verify, fromStdin);
    verify->callback([&aAction, login, fromStdin] {
      aAction = [login, fromStdin](IomDBEngine& e, TConsole& c) {
        return Verify(e, c, *login, *fromStdin);
      };
    });
  }
  // Both commands take the same options, so one loop declares them. Each round makes its own
  // TGrant, and enable is captured by value because the loop variable is gone when the callback
  // runs.
  for (const bool enable : {true, false}) {
    auto grant = std::make_shared<TGrant>();
    CLI::App* command = users->add_subcommand(
        enable ? "grant" : "revoke",
        enable ? "Grant permissions (named as in \"Korvath permissions\", letter case ignored), "
                 "supervisor or super-user rights"
               : "Revoke permissions, supervisor or super-user rights");
    // Positional arguments are filled in the order declared, so LOGIN has to come before the
    // open-ended PERMISSION list: "grant anna SEC_ADD_TASK SEC_ADD_LINK" gives the login "anna"
    // and two permissions.
    command->add_option("LOGIN", grant->Login, "The user's login name")->required();
    // Not required, since --all, --supervisor or --super-user may stand alone; Grant itself
    // refuses a command that names nothing.
    command->add_option("PERMISSION", grant->Permissions, "Permission names, such as SEC_ADD_CONTACT");
    command->add_flag("--all", grant->All, "Every permission");
    command->add_flag("--supervisor", grant->Supervisor, "The supervisor flag");
    command->add_flag("--super-user", grant->SuperUser, "The super-user flag");
    command->callback([&aAction, grant, enable] {
      aAction = [grant, enable](IomDBEngine& e, TConsole& c) { return Grant(e, c, *grant, enable); };
    });
  }
  for (const bool enable : {true, false}) {
    auto login = std::make_shared<std::string>();
    CLI::App* command = WithLogin(*users, enable ? "enable" : "disable",
                                  enable ? "Mark a user active" : "Mark a user inactive", login);
    command->callback([&aAction, login, enable] {
      aAction = [login, enable](IomDBEngine& e, TConsole& c) { return SetActive(e, c, *login, enable); };
    });
  }
  {
    auto login = std::make_shared<std::string>();
    CLI::App* remove = WithLogin(*users, "remove", "Delete a user", login);
    remove->callback([&aAction, login] {
      aAction = [login](IomDBEngine& e, TConsole& c) { return Remove(e, c, *login); };
    });
  }
  {
    auto json = std::make_shared<bool>(false);
    // Attached to the program itself, not to "users", so it is called as "Korvath permissions", as
    // the message for an unknown permission says. The 82 is plain text that no static_assert
    // checks; it has to be changed by hand when kPermissions grows.
    CLI::App* permissions =
        aApp.add_subcommand("permissions", "List the 82 permission names with their bits");
    permissions->add_flag("--json", *json, "Write one JSON document instead of a table");
    permissions->callback([&aAction, json] {
      // The engine is left unnamed because the list does not use it; the parameter is there only
      // to fit the common signature of the actions.
      aAction = [json](IomDBEngine&, TConsole& c) { return Permissions(c, *json); };
    });
  }
}

}  // namespace korvath
