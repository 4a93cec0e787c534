// The reliability suite's writer: a small program that opens a database through
// an engine chosen by name, writes global-setting records (inserts, updates and
// deletes) as its commands say, and reports each write on standard output, the
// acknowledgement only after the write call has returned. Tests kill it, run two
// of it at once, or fill its disk, and compare the database with its lines.
//
//   om_reliability_writer ENGINE LOCATION SEED [MAX_VALUE_CHARS]
//
// Exit codes: 0 after "quit" or end of input, 2 for a bad command line, 9 when
// the database cannot be opened (after an "error" line naming the exception).
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "omCore.h"
#include "omGuid.h"
#include "omReliabilityEngines.h"
#include "omReliabilityProtocol.h"
#include "omText.h"
#include "u_omDBSchema.h"
#include "u_omdbGlobalSetting.h"

namespace {

using namespace om;
using namespace om::reliability;

// Writes the whole line to standard output at once, unbuffered, so that a line
// the test reads was printed before anything that follows it happened.
void Emit(const TWriterLine& aLine) {
  const std::string text = FormatLine(aLine);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(3);  // the test has gone; nobody reads the acknowledgements
    done += static_cast<std::size_t>(n);
  }
}

void EmitKind(TLineKind aKind, std::string aError = {}) {
  TWriterLine line;
  line.Kind = aKind;
  line.Error = std::move(aError);
  Emit(line);
}

std::string Describe(const Exception& aError) {
  return std::string(aError.ClassName()) + ": " + aError.Message();
}

// Random record values. Texts mix plain letters with quotes, separators, control
// characters and characters outside the Basic Multilingual Plane; now and then a
// text is long enough to overflow a database page.
class TValueSource {
 public:
  TValueSource(std::uint64_t aSeed, std::size_t aMaxChars) : fRandom(aSeed), fMaxChars(aMaxChars) {}

  std::uint64_t Below(std::uint64_t aLimit) {
    return std::uniform_int_distribution<std::uint64_t>(0, aLimit - 1)(fRandom);
  }

  std::string Text(std::size_t aMaxChars) {
    static constexpr std::string_view kAscii = "abkxZ07  '\"\t\n;-%_\\";
    static constexpr std::string_view kWide[] = {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                                 "\xE4\xB8\xAD"};
    const std::size_t chars = Below(aMaxChars + 1);
    std::string text;
    for (std::size_t i = 0; i < chars; ++i) {
      const std::size_t pick = Below(kAscii.size() + std::size(kWide));
      if (pick < kAscii.size())
        text += kAscii[pick];
      else
        text += kWide[pick - kAscii.size()];
    }
    return text;
  }

  // Values for every column but the key and the version.
  TSettingState NewState(std::uint64_t aNumber) {
    TSettingState state;
    state.Guid = Utf16ToUtf8(GuidToText(NewGuid()));
    state.Name = "setting-" + std::to_string(aNumber) + "-" + Text(8);
    Refresh(state);
    return state;
  }

  // New values for the columns an update changes.
  void Refresh(TSettingState& aState) {
    aState.Value = Text(Below(8) == 0 ? fMaxChars : 40);
    aState.Flags = static_cast<std::int32_t>(static_cast<std::uint32_t>(fRandom()));
    aState.ModifiedBy = Text(12);
    // Between 1990 and 2030, to the millisecond.
    constexpr std::int64_t kFirstDay = 32874;
    constexpr std::int64_t kDays = 14610;
    aState.ModifiedOnMs = (kFirstDay + static_cast<std::int64_t>(Below(kDays))) * 86400000 +
                          static_cast<std::int64_t>(Below(86400000));
  }

 private:
  std::mt19937_64 fRandom;
  std::size_t fMaxChars;
};

class TWriter {
 public:
  TWriter(const TReliabilityEngine& aEngine, const std::string& aLocation, std::uint64_t aSeed,
          std::size_t aMaxChars)
      : fEngine(aEngine.Open(aLocation)),
        fValues(aSeed, aMaxChars),
        fSettings(TomdbGlobalSetting::Class()),
        fSeed(aSeed) {}

  void CreateSchema() { CreateDBSchema(*fEngine); }

  void Load() {
    fSettings.Clear(true);
    fEngine->Query(fSettings, nullptr, TomPropArray{}, -1);
  }

  // One insert, update or delete; a failure is reported and leaves the writer's
  // records as the database still holds them.
  void WriteOne() {
    const std::uint64_t dice = fValues.Below(20);
    if (fSettings.Count() == 0 || dice < 9) {
      Insert();
    } else if (dice < 18) {
      Update(PickOne());
    } else {
      Delete(PickOne());
    }
  }

 private:
  std::int32_t PickOne() {
    return static_cast<std::int32_t>(fValues.Below(static_cast<std::uint64_t>(fSettings.Count())));
  }

  static TWriterLine Line(TLineKind aKind, TWriteOp aOp, TSettingState aState = {}) {
    TWriterLine line;
    line.Kind = aKind;
    line.Op = aOp;
    line.State = std::move(aState);
    return line;
  }

  static void Failed(TWriteOp aOp, const Exception& aError) {
    TWriterLine line = Line(TLineKind::Fail, aOp);
    line.Error = Describe(aError);
    Emit(line);
  }

  void Insert() {
    TSettingState state = fValues.NewState((fSeed << 20) + fNumber++);
    state.Version = 1;
    auto setting = std::make_unique<TomdbGlobalSetting>();
    AssignState(*setting, state);
    Emit(Line(TLineKind::Try, TWriteOp::Insert, state));
    try {
      fEngine->Update(*setting);
    } catch (const Exception& error) {
      Failed(TWriteOp::Insert, error);
      return;
    }
    state.Key = setting->SettingInt().Value();
    Emit(Line(TLineKind::Ack, TWriteOp::Insert, state));
    fSettings.Add(std::move(setting));
  }

  void Update(std::int32_t aIndex) {
    auto& setting = static_cast<TomdbGlobalSetting&>(*fSettings[aIndex]);
    const TSettingState before = StateOf(setting);
    TSettingState state = before;
    fValues.Refresh(state);
    ++state.Version;
    AssignState(setting, state);
    Emit(Line(TLineKind::Try, TWriteOp::Update, state));
    try {
      fEngine->Update(setting);
    } catch (const Exception& error) {
      AssignState(setting, before);
      Failed(TWriteOp::Update, error);
      return;
    }
    Emit(Line(TLineKind::Ack, TWriteOp::Update, state));
  }

  void Delete(std::int32_t aIndex) {
    auto& setting = static_cast<TomdbGlobalSetting&>(*fSettings[aIndex]);
    const TSettingState state = StateOf(setting);
    Emit(Line(TLineKind::Try, TWriteOp::Delete, state));
    try {
      fEngine->Delete(setting);
    } catch (const Exception& error) {
      Failed(TWriteOp::Delete, error);
      return;
    }
    Emit(Line(TLineKind::Ack, TWriteOp::Delete, state));
    fSettings.Remove(aIndex, true);
  }

  std::unique_ptr<IomDBEngine> fEngine;
  TValueSource fValues;
  TomObjectSet fSettings;  // what the database holds, as far as this writer knows
  std::uint64_t fSeed;
  std::uint64_t fNumber = 0;  // inserts made, for distinct names
};

// Runs one command; false for "quit".
bool RunCommand(TWriter& aWriter, std::string_view aCommand) {
  if (aCommand == "quit") return false;
  try {
    if (aCommand == "schema") {
      aWriter.CreateSchema();
    } else if (aCommand == "load") {
      aWriter.Load();
    } else if (aCommand == "loop") {
      for (;;) aWriter.WriteOne();
    } else if (aCommand.starts_with("write ")) {
      const long count = std::stol(std::string(aCommand.substr(6)));
      for (long i = 0; i < count; ++i) aWriter.WriteOne();
    } else {
      EmitKind(TLineKind::Error, "Exception: unknown command \"" + std::string(aCommand) + "\"");
      return true;
    }
  } catch (const Exception& error) {
    EmitKind(TLineKind::Error, Describe(error));
    return true;
  }
  EmitKind(TLineKind::Done);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s ENGINE LOCATION SEED [MAX_VALUE_CHARS]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<TWriter> writer;
  try {
    const TReliabilityEngine& engine = FindReliabilityEngine(argv[1]);
    const std::uint64_t seed = std::stoull(argv[3]);
    const std::size_t maxChars = argc == 5 ? std::stoul(argv[4]) : 3000;
    writer = std::make_unique<TWriter>(engine, argv[2], seed, maxChars);
  } catch (const Exception& error) {
    EmitKind(TLineKind::Error, Describe(error));
    return 9;
  } catch (const std::logic_error& error) {  // a seed or size that is not a number
    std::fprintf(stderr, "bad number: %s\n", error.what());
    return 2;
  }
  EmitKind(TLineKind::Ready);
  std::string command;
  while (std::getline(std::cin, command))
    if (!RunCommand(*writer, command)) break;
  writer.reset();
  EmitKind(TLineKind::Closed);
  return 0;
}
