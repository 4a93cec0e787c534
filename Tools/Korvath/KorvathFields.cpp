// Korvath's commands over the custom contact fields ("CONTACTFIELDS"): fields
// list|add. A field is added by the schema module, column and row together.
#include <CLI/CLI.hpp>
#include <array>
#include <limits>
#include <ostream>

#include "KorvathSupport.h"
#include "omText.h"
#include "u_omDBContact.h"
#include "u_omDBContactField.h"
#include "u_omDBSchema.h"

namespace korvath {

namespace {

using om::IomDBEngine;

std::string Utf8(std::u16string_view aText) { return om::Utf16ToUtf8(aText); }

// The type names a field may have, spelled as the data layer lists them.
constexpr std::array<const char*, 7> kFieldTypes = {"Date",     "Character", "Memo",   "Number",
                                                    "PickList", "Decimal",   "YesNo"};

// Fills the JSON list and the table in one pass and prints one of them. A null size is null in
// JSON and an empty cell in the table.
int List(IomDBEngine& aEngine, TConsole& aConsole, bool aJson) {
  const auto fields = LoadAll(aEngine, TomDBContactField::Class());
  TJson list = TJson::array();
  TTextTable table({"Table", "Field", "Type", "Prompt", "Size"});
  for (const om::TOmObject* object : *fields) {
    // The cast rests on LoadAll having been asked for this very class. The reference is valid as
    // long as fields holds the objects.
    const auto& field = static_cast<const TomDBContactField&>(*object);
    list.push_back({{"id", JsonValue(field.ContactFieldInt())},
                    {"guid", Utf8(field.ContactFieldId().ToString())},
                    {"table", Utf8(field.TableName().Value())},
                    {"name", Utf8(field.FieldName().Value())},
                    {"type", Utf8(field.FieldType().Value())},
                    {"prompt", Utf8(field.Prompt().Value())},
                    {"size", JsonValue(field.FieldSize())}});
    table.AddRow({Utf8(field.TableName().Value()), Utf8(field.FieldName().Value()),
                  Utf8(field.FieldType().Value()), Utf8(field.Prompt().Value()),
                  PeopleText(field.FieldSize())});
  }
  if (aJson) {
    PrintJson(aConsole.Out, list);
  } else {
    table.Print(aConsole.Out);
  }
  return ecOk;
}

// The arguments of fields add, filled in by the parser. HasSize tells a size that was given from
// the initial 0, so that Add can leave the column untouched without one.
struct TNewField {
  std::string Name, Type, Prompt;
  int Size = 0;
  bool HasSize = false;
};

// Checks the arguments before aEngine is first used, in refuseExisting, so a usage error costs no
// query. Refusals leave as ECommandFailure; ecOk is the only code returned.
int Add(IomDBEngine& aEngine, TConsole& aConsole, const TNewField& aNew) {
  const std::u16string name = om::Utf8ToUtf16(aNew.Name);
  // Comparing with the blank also catches control characters such as TAB at either end. The test
  // for empty guards front and back, which are undefined on an empty string.
  const bool blankEnds = !name.empty() && (name.front() <= u' ' || name.back() <= u' ');
  // The length counts UTF-16 units: 40 pass, 41 do not. The round trip through the single-byte set
  // finds characters the set lacks, since they do not come back as themselves.
  if (name.empty() || blankEnds || !IsUtf8(aNew.Name) || name.size() > 40 ||
      om::AnsiToUtf16(om::Utf16ToAnsi(name)) != name) {
    throw ECommandFailure(ecUsage,
                          "A field name is 1 to 40 characters of the single-byte character set, "
                          "without blanks at either end");
  }
  // An empty prompt falls back to the name, which always fits: its limit of 40 is below the
  // prompt's 50.
  const std::u16string prompt = om::Utf8ToUtf16(aNew.Prompt.empty() ? aNew.Name : aNew.Prompt);
  if (!IsUtf8(aNew.Prompt) || prompt.size() > 50) {
    throw ECommandFailure(ecUsage, "A prompt is UTF-8 text of at most 50 characters");
  }
  const char* type = nullptr;
  for (const char* known : kFieldTypes) {
    // Keeps the listed spelling instead of the typed one, so picklist is stored and reported as
    // PickList.
    if (om::SameTextAscii(aNew.Type, known)) type = known;
  }
  if (type == nullptr) {
    std::string all;
    for (const char* known : kFieldTypes) all += (all.empty() ? "" : ", ") + std::string(known);
    throw ECommandFailure(ecUsage, "Unknown field type \"" + aNew.Type + "\"; one of " + all);
  }
  // A name that repeats a column of "CONTACTS" would shadow it in every contact.
  const std::unique_ptr<TomDBContact> fixed = TomDBContact::CreateWithoutCustomFields();
  for (std::int32_t i = 0; i < fixed->PropertiesCount(); ++i) {
    // The object was made without custom fields, so only fixed columns are compared here. Custom
    // ones are left to refuseExisting, which has its own message.
    if (om::SameTextAscii(om::AnsiToUtf16(fixed->GetProperty(i)->FieldName()), name)) {
      throw ECommandFailure(ecRefused, "\"" + aNew.Name + "\" is a fixed column of CONTACTS");
    }
  }
  // Loads the definitions anew on each call, because it runs before the add and again after a
  // failed one. Fields of other tables may share the name; the letter case of A-Z does not count,
  // so REGION clashes with Region.
  const auto refuseExisting = [&] {
    const auto fields = LoadAll(aEngine, TomDBContactField::Class());
    for (const om::TOmObject* object : *fields) {
      const auto& field = static_cast<const TomDBContactField&>(*object);
      if (om::SameTextAscii(field.TableName().Value(), u"CONTACTS") &&
          om::SameTextAscii(field.FieldName().Value(), name)) {
        throw ECommandFailure(ecRefused,
                              "A custom contact field \"" + aNew.Name + "\" exists already");
      }
    }
  };
  refuseExisting();

  TomDBContactField field;
  field.TableName().SetValue(u"CONTACTS");
  field.FieldName().SetValue(name);
  field.Prompt().SetValue(prompt);
  field.FieldType().SetValue(om::Utf8ToUtf16(type));
  if (aNew.HasSize) field.FieldSize().SetValue(aNew.Size);
  try {
    AddContactCustomField(aEngine, field);
  } catch (const om::Exception&) {
    // Another administrator may have added the field since it was looked for;
    // the database then refused the column, and nothing was changed.
    refuseExisting();
    // No field of that name turned up, so the failure had another cause and the first error goes
    // on unchanged.
    throw;
  }
  TomDBContact::ResetTemplate();
  aConsole.Out << "Added custom contact field " << aNew.Name << " (" << type << ")\n";
  return ecOk;
}

}  // namespace

// Parsing only picks the action; the caller runs it later with an engine and a console. The
// options write into shared storage that the callbacks hold too, so it outlives this function.
// aAction is captured by reference and must still exist when the command line is parsed.
void AddFieldCommands(CLI::App& aApp, TCommandAction& aAction) {
  CLI::App* fields = aApp.add_subcommand("fields", "Manage the custom contact fields");
  fields->require_subcommand(1);
  {
    auto json = std::make_shared<bool>(false);
    CLI::App* list = fields->add_subcommand("list", "List the custom field definitions");
    list->add_flag("--json", *json, "Write one JSON document instead of a table");
    list->callback([&aAction, json] {
      aAction = [json](IomDBEngine& e, TConsole& c) { return List(e, c, *json); };
    });
  }
  {
    auto field = std::make_shared<TNewField>();
    CLI::App* add = fields->add_subcommand(
        "add", "Add a custom contact field: a column of CONTACTS and its definition, together");
    add->add_option("NAME", field->Name, "The column name (at most 40 characters)")->required();
    add->add_option("--type", field->Type,
                    "Date, Character, Memo, Number, PickList, Decimal or YesNo")
        ->required();
    add->add_option("--prompt", field->Prompt, "The text shown for the field (default: NAME)");
    // The range check refuses 0 and negative sizes during parsing, so Add does not test for them.
    CLI::Option* size = add->add_option("--size", field->Size,
                                        "The field's size: at most this many characters in a "
                                        "text field (Character, Memo, PickList)")
                            ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    add->callback([&aAction, field, size] {
      // Whether --size was given is known only after parsing, so it is read in the callback.
      field->HasSize = size->count() > 0;
      aAction = [field](IomDBEngine& e, TConsole& c) { return Add(e, c, *field); };
    });
  }
}

}  // namespace korvath
