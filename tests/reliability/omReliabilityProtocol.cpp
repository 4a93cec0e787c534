// The writer's line protocol: tab-separated fields, texts as hexadecimal UTF-8 so
// that any character a record holds (tabs and line breaks included) survives.
#include "omReliabilityProtocol.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "omGuid.h"
#include "omText.h"
#include "u_omdbGlobalSetting.h"

namespace om::reliability {

namespace {

// Dates in TomdbGlobalSetting count in days, so 1.5 days times this factor is 129600000 ms.
constexpr double kMsPerDay = 86400000.0;

// Writes each byte as two lower-case digits, high half first: a tab (byte 9) becomes "09", so the
// result holds neither tabs nor line breaks. The loop reads unsigned char because a negative char
// would index outside kDigits.
std::string Hex(std::string_view aText) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(aText.size() * 2);
  for (unsigned char c : aText) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// Reverses Hex and answers nothing for an odd length or a pair that is not two hexadecimal digits.
// Empty text is valid and gives an empty string, so an empty name or value survives the round
// trip.
std::optional<std::string> Unhex(std::string_view aText) {
  if (aText.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(aText.size() / 2);
  for (std::size_t i = 0; i < aText.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(aText.data() + i, aText.data() + i + 2, value, 16);
    // from_chars reports success for "4g" after reading only the 4, so the end position has to be
    // checked as well as the error.
    if (error != std::errc() || end != aText.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

// Accepts a field only as a whole: empty text, trailing characters and values outside the range of
// T all answer nothing.
template <class T>
std::optional<T> Number(std::string_view aText) {
  T value{};
  auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
  if (error != std::errc() || end != aText.data() + aText.size()) return std::nullopt;
  return value;
}

// Splits at every tab and keeps empty fields, so an "error" line with an empty text still has two.
// Even empty input gives one field, which lets ParseLine read fields[0] unchecked. The views point
// into aText and must not outlive it.
std::vector<std::string_view> Fields(std::string_view aText) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = aText.find('\t', start);
    fields.push_back(aText.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

constexpr std::string_view OpName(TWriteOp aOp) {
  switch (aOp) {
    case TWriteOp::Insert:
      return "insert";
    case TWriteOp::Update:
      return "update";
    case TWriteOp::Delete:
      return "delete";
  }
  return "?";
}

// Compares against the spellings in OpName, so formatting and parsing cannot drift apart.
std::optional<TWriteOp> OpFromName(std::string_view aName) {
  for (TWriteOp op : {TWriteOp::Insert, TWriteOp::Update, TWriteOp::Delete})
    if (OpName(op) == aName) return op;
  return std::nullopt;
}

// Fields 2.. of a "try" or "ack" line.
std::optional<TSettingState> StateFromFields(const std::vector<std::string_view>& aFields) {
  // Ten fields are the line's word, the operation and eight values in the order FormatLine writes
  // them. A change of order or count on one side needs the same change on the other.
  if (aFields.size() != 10) return std::nullopt;
  TSettingState state;
  auto key = Number<std::int64_t>(aFields[2]);
  auto name = Unhex(aFields[4]);
  auto value = Unhex(aFields[5]);
  auto flags = Number<std::int32_t>(aFields[6]);
  auto version = Number<std::int32_t>(aFields[7]);
  auto by = Unhex(aFields[8]);
  auto on = Number<std::int64_t>(aFields[9]);
  // Nothing is stored until every conversion has succeeded, so a damaged line never gives a
  // half-filled state. The GUID is not checked here; it is taken over as text.
  if (!key || !name || !value || !flags || !version || !by || !on) return std::nullopt;
  state.Key = *key;
  state.Guid = std::string(aFields[3]);
  state.Name = std::move(*name);
  state.Value = std::move(*value);
  state.Flags = *flags;
  state.Version = *version;
  state.ModifiedBy = std::move(*by);
  state.ModifiedOnMs = *on;
  return state;
}

}  // namespace

TSettingState StateOf(const TomdbGlobalSetting& aSetting) {
  TSettingState state;
  state.Key = aSetting.SettingInt().Value();
  // TAcknowledgedWrites matches records by this text, so states that are to be compared need the
  // same spelling of a GUID.
  state.Guid = Utf16ToUtf8(GuidToText(aSetting.SettingId().Value()));
  state.Name = Utf16ToUtf8(aSetting.SettingName().Value());
  state.Value = Utf16ToUtf8(aSetting.SettingValue().Value());
  state.Flags = aSetting.SettingFlags().Value();
  state.Version = aSetting.SettingVersion().Value();
  state.ModifiedBy = Utf16ToUtf8(aSetting.ModifiedBy().Value());
  // The product of a fractional day count can land just beside a whole millisecond. Rounding to
  // the nearest one recovers it, where cutting off the fraction could lose one.
  state.ModifiedOnMs = std::llround(aSetting.ModifiedOn().Value() * kMsPerDay);
  return state;
}

void AssignState(TomdbGlobalSetting& aSetting, const TSettingState& aState) {
  aSetting.SettingId().SetValue(TextToGuid(Utf8ToUtf16(aState.Guid)));
  aSetting.SettingName().SetValue(Utf8ToUtf16(aState.Name));
  aSetting.SettingValue().SetValue(Utf8ToUtf16(aState.Value));
  aSetting.SettingFlags().SetValue(aState.Flags);
  aSetting.SettingVersion().SetValue(aState.Version);
  aSetting.ModifiedBy().SetValue(Utf8ToUtf16(aState.ModifiedBy));
  aSetting.ModifiedOn().SetValue(static_cast<double>(aState.ModifiedOnMs) / kMsPerDay);
}

namespace {

// aText in double quotes with control characters escaped, at most 40 bytes of it.
std::string Quoted(std::string_view aText) {
  std::string out = "\"";
  for (char c : aText.substr(0, 40)) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out + (aText.size() > 40 ? "\"..." : "\"");
}

}  // namespace

std::string Describe(const TSettingState& aState) {
  return "key " + std::to_string(aState.Key) + " " + aState.Guid + " name " + Quoted(aState.Name) +
         " value(" + std::to_string(aState.Value.size()) + " bytes) " + Quoted(aState.Value) +
         " flags " + std::to_string(aState.Flags) + " version " + std::to_string(aState.Version) +
         " by " + Quoted(aState.ModifiedBy) + " on " + std::to_string(aState.ModifiedOnMs) + "ms";
}

std::string FormatLine(const TWriterLine& aLine) {
  std::string line;
  switch (aLine.Kind) {
    case TLineKind::Ready:
      return "ready\n";
    case TLineKind::Done:
      return "done\n";
    case TLineKind::Closed:
      return "closed\n";
    case TLineKind::Error:
      return "error\t" + Hex(aLine.Error) + "\n";
    case TLineKind::Fail:
      return "fail\t" + std::string(OpName(aLine.Op)) + "\t" + Hex(aLine.Error) + "\n";
    case TLineKind::Try:
    case TLineKind::Ack: {
      const TSettingState& s = aLine.State;
      line = aLine.Kind == TLineKind::Try ? "try\t" : "ack\t";
      line += OpName(aLine.Op);
      // Only the free texts need Hex; the numbers and the braced GUID contain no tab or line
      // break.
      for (const std::string& field :
           {std::to_string(s.Key), s.Guid, Hex(s.Name), Hex(s.Value), std::to_string(s.Flags),
            std::to_string(s.Version), Hex(s.ModifiedBy), std::to_string(s.ModifiedOnMs)}) {
        line += '\t';
        line += field;
      }
      return line + "\n";
    }
  }
  return line;
}

std::optional<TWriterLine> ParseLine(std::string_view aText) {
  const std::vector<std::string_view> fields = Fields(aText);
  TWriterLine line;
  const std::string_view word = fields[0];
  // A lone word must be one of these three. "try" or "error" without further fields is refused
  // here, so fields[1] exists for the code below.
  if (fields.size() == 1) {
    if (word == "ready")
      line.Kind = TLineKind::Ready;
    else if (word == "done")
      line.Kind = TLineKind::Done;
    else if (word == "closed")
      line.Kind = TLineKind::Closed;
    else
      return std::nullopt;
    return line;
  }
  // This case comes before the operation is read, because the second field of an "error" line is
  // its text and OpFromName would reject it.
  if (word == "error" && fields.size() == 2) {
    auto error = Unhex(fields[1]);
    if (!error) return std::nullopt;
    line.Kind = TLineKind::Error;
    line.Error = std::move(*error);
    return line;
  }
  auto op = OpFromName(fields[1]);
  if (!op) return std::nullopt;
  line.Op = *op;
  if (word == "fail" && fields.size() == 3) {
    auto error = Unhex(fields[2]);
    if (!error) return std::nullopt;
    line.Kind = TLineKind::Fail;
    line.Error = std::move(*error);
    return line;
  }
  if (word != "try" && word != "ack") return std::nullopt;
  auto state = StateFromFields(fields);
  if (!state) return std::nullopt;
  line.Kind = word == "try" ? TLineKind::Try : TLineKind::Ack;
  line.State = std::move(*state);
  return line;
}

}  // namespace om::reliability
