// Korvath's commands over the global settings ("GLOBALSETTINGS"): settings
// list|get|set|unset.
#include <CLI/CLI.hpp>

#include <ostream>

#include "KorvathSupport.h"
#include "omLocale.h"
#include "omSqlEngine.h"
#include "omText.h"
#include "u_omdbGlobalSetting.h"

namespace korvath {

namespace {

using om::IomDBEngine;

std::string Utf8(std::u16string_view aText) { return om::Utf16ToUtf8(aText); }

// A search result together with the rows it points into. Found is null when nothing matched, and
// is valid only while Settings lives, so callers keep the whole struct for as long as they use the
// setting.
struct TSettingLookup {
  std::unique_ptr<om::TomObjectSet> Settings;
  TomdbGlobalSetting* Found = nullptr;  // borrowed from Settings
};

// The setting of that name: the exact name first, else one that differs only in
// the letter case of A-Z.
TSettingLookup LookUp(IomDBEngine& aEngine, const std::string& aName) {
  TSettingLookup lookup;
  lookup.Settings = LoadAll(aEngine, TomdbGlobalSetting::Class());
  const std::u16string name = om::Utf8ToUtf16(aName);
  for (om::TOmObject* object : *lookup.Settings) {
    auto* setting = static_cast<TomdbGlobalSetting*>(object);
    // An exact match ends the search and replaces any near match found earlier. With rows theme
    // and Theme in that order, looking for Theme first notes theme, then settles on Theme.
    if (setting->SettingName().Value() == name) {
      lookup.Found = setting;
      break;
    }
    // Only the first near match is kept, and the loop goes on because an exact one may still
    // follow. With the same two rows, THEME finds theme.
    if (lookup.Found == nullptr && om::SameTextAscii(setting->SettingName().Value(), name)) {
      lookup.Found = setting;
    }
  }
  return lookup;
}

// Turns a missing setting into the ecNotFound failure for Get and Unset; Set tests Found itself,
// since it adds what is missing. The reference points into aLookup and must not outlive it.
TomdbGlobalSetting& Find(TSettingLookup& aLookup, const std::string& aName) {
  if (aLookup.Found == nullptr) throw ECommandFailure(ecNotFound, "No setting \"" + aName + "\"");
  return *aLookup.Found;
}

// Shared by list and get, so both write a setting in the same shape. The id, GUID and flags appear
// only here, not in the table.
TJson SettingJson(const TomdbGlobalSetting& aSetting) {
  return TJson{{"id", JsonValue(aSetting.SettingInt())},
               {"guid", Utf8(aSetting.SettingId().ToString())},
               {"name", Utf8(aSetting.SettingName().Value())},
               {"value", Utf8(aSetting.SettingValue().Value())},
               {"flags", JsonValue(aSetting.SettingFlags())},
               {"version", JsonValue(aSetting.SettingVersion())},
               {"modifiedBy", Utf8(aSetting.ModifiedBy().Value())},
               {"modifiedOn", JsonValue(aSetting.ModifiedOn())}};
}

int List(IomDBEngine& aEngine, TConsole& aConsole, bool aJson) {
  const auto settings = LoadAll(aEngine, TomdbGlobalSetting::Class());
  if (aJson) {
    TJson list = TJson::array();
    for (const om::TOmObject* object : *settings) {
      list.push_back(SettingJson(static_cast<const TomdbGlobalSetting&>(*object)));
    }
    PrintJson(aConsole.Out, list);
    return ecOk;
  }
  TTextTable table({"Name", "Value", "Version", "Modified by", "Modified on"});
  for (const om::TOmObject* object : *settings) {
    const auto& setting = static_cast<const TomdbGlobalSetting&>(*object);
    table.AddRow({Utf8(setting.SettingName().Value()), Utf8(setting.SettingValue().Value()),
                  PeopleText(setting.SettingVersion()), Utf8(setting.ModifiedBy().Value()),
                  PeopleText(setting.ModifiedOn())});
  }
  table.Print(aConsole.Out);
  return ecOk;
}

// The plain form prints nothing but the value and a line end, with no name before it. A missing
// setting raises in Find before anything is written.
int Get(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aName, bool aJson) {
  TSettingLookup lookup = LookUp(aEngine, aName);
  const TomdbGlobalSetting& setting = Find(lookup, aName);
  if (aJson) {
    PrintJson(aConsole.Out, SettingJson(setting));
  } else {
    aConsole.Out << Utf8(setting.SettingValue().Value()) << '\n';
  }
  return ecOk;
}

// How often settings set reads the setting again when another administrator
// changed or added it in between, before it gives up (ecChanged).
constexpr int kSetAttempts = 100;

// Adds the setting or raises its version, trying again when another session got in between. The
// loop has no end condition of its own: each attempt returns, raises or continues, and the last
// one never continues.
int Set(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aName, const std::string& aValue) {
  if (aName.empty() || !IsUtf8(aName) || !IsUtf8(aValue)) {
    throw ECommandFailure(ecUsage, "A setting needs a non-empty name; name and value must be UTF-8");
  }
  // Each attempt works on the setting as it is now; a write that finds it
  // changed since (a version taken by someone else) or added meanwhile by
  // someone else writes nothing, and the next attempt reads it again. So every
  // success raises the version by exactly one, and no version is given twice.
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kSetAttempts;
    // The lookup belongs inside the loop: a failed attempt has already changed its object in
    // memory, so the next one needs fresh rows with the version now stored.
    TSettingLookup lookup = LookUp(aEngine, aName);
    if (lookup.Found == nullptr) {
      // A new setting takes the name as typed. Version, flags and the modified columns are not set
      // here and keep what a new object holds.
      TomdbGlobalSetting setting;
      setting.SettingName().SetValue(om::Utf8ToUtf16(aName));
      setting.SettingValue().SetValue(om::Utf8ToUtf16(aValue));
      try {
        aEngine.Update(setting);
      } catch (const om::EDatabaseError& e) {
        // A unique violation means that the name was taken since the lookup, so the next attempt
        // finds that row and updates it. Other database errors go straight to the caller.
        if (!e.IsUniqueViolation()) throw;
        // On the last attempt the violation is raised as the error the update path gives up with,
        // so callers see one kind of failure for both.
        if (last) throw om::EChangedByAnotherSession("The setting was added by another session");
        continue;
      }
      aConsole.Out << "Added setting " << aName << '\n';
      return ecOk;
    }
    TomdbGlobalSetting& setting = *lookup.Found;
    setting.SettingValue().SetValue(om::Utf8ToUtf16(aValue));
    // The version counts up from the one just read. If two sessions both read 4 and the other
    // stores 5 first, this update is refused, and the next attempt reads 5 and stores 6.
    setting.SettingVersion().SetValue(setting.SettingVersion().Value() + 1);
    setting.ModifiedBy().SetValue(om::CurrentUserIdentity());
    setting.ModifiedOn().SetValue(om::Now());
    try {
      aEngine.Update(setting);
    } catch (const om::EChangedByAnotherSession&) {
      if (last) throw;
      continue;
    }
    // Shows the stored name, which may differ in letter case from the one typed.
    aConsole.Out << "Set " << Utf8(setting.SettingName().Value()) << " (version "
                 << setting.SettingVersion().Value() << ")\n";
    return ecOk;
  }
}

// Unlike Set, this makes one attempt and passes on whatever Delete raises. The object still
// belongs to lookup after the row is gone, so its name can be printed.
int Unset(IomDBEngine& aEngine, TConsole& aConsole, const std::string& aName) {
  TSettingLookup lookup = LookUp(aEngine, aName);
  TomdbGlobalSetting& setting = Find(lookup, aName);
  aEngine.Delete(setting);
  aConsole.Out << "Removed setting " << Utf8(setting.SettingName().Value()) << '\n';
  return ecOk;
}

}  // namespace

// Each callback only stores an action for the caller to run once the database is open. Names,
// values and flags live in shared storage, because the parser writes to them after this function
// has returned and the action reads them later still.
void AddSettingCommands(CLI::App& aApp, TCommandAction& aAction) {
  CLI::App* settings = aApp.add_subcommand("settings", "Manage the global settings");
  // Exactly one sub-command must follow, so settings alone is a usage error and never leaves
  // aAction unset.
  settings->require_subcommand(1);
  {
    auto json = std::make_shared<bool>(false);
    CLI::App* list = settings->add_subcommand("list", "List every setting");
    list->add_flag("--json", *json, "Write one JSON document instead of a table");
    list->callback([&aAction, json] {
      aAction = [json](IomDBEngine& e, TConsole& c) { return List(e, c, *json); };
    });
  }
  {
    auto name = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* get = settings->add_subcommand("get", "Print one setting's value");
    get->add_option("NAME", *name, "The setting's name")->required();
    get->add_flag("--json", *json, "Write one JSON document with every field");
    get->callback([&aAction, name, json] {
      aAction = [name, json](IomDBEngine& e, TConsole& c) { return Get(e, c, *name, *json); };
    });
  }
  {
    auto name = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    CLI::App* set = settings->add_subcommand(
        "set", "Set a setting's value, adding the setting when missing (a value that starts "
               "with \"-\" goes after \"--\")");
    set->add_option("NAME", *name, "The setting's name")->required();
    set->add_option("VALUE", *value, "The new value")->required();
    set->callback([&aAction, name, value] {
      // The action copies the shared pointers, not the texts, so it reads what the parser stored
      // and does not depend on the callback living on.
      aAction = [name, value](IomDBEngine& e, TConsole& c) { return Set(e, c, *name, *value); };
    });
  }
  {
    auto name = std::make_shared<std::string>();
    CLI::App* unset = settings->add_subcommand("unset", "Remove a setting");
    unset->add_option("NAME", *name, "The setting's name")->required();
    unset->callback([&aAction, name] {
      aAction = [name](IomDBEngine& e, TConsole& c) { return Unset(e, c, *name); };
    });
  }
}

}  // namespace korvath
