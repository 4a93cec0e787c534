// kill -9 of a writer in the middle of its writes, again and again on one
// database: after every kill the database reopens sound and holds every write
// the writer acknowledged, with its values. Runs once per engine of the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "omReliabilityTestSupport.h"

namespace om::reliability {
namespace {

using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// Fixed, so that a failing run can be repeated: the kill points and every
// writer's values follow from it (the exact moment still depends on timing).
constexpr std::uint64_t kSeed = 20261217;
constexpr int kKills = OM_RELIABILITY_KILLS;
static_assert(kKills >= 20, "the crash test makes at least 20 kills per run");
// Acknowledgements a writer gives before its kill comes, at most.
constexpr int kMaxAcksBeforeKill = 12;

// Parameter: the engine's name in the table.
class KillDuringWrites : public ::testing::TestWithParam<std::string> {};

TEST_P(KillDuringWrites, ReopenedDatabaseIsSoundAndHoldsEveryAcknowledgedWrite) {
  const TReliabilityEngine& engine = FindReliabilityEngine(GetParam());
  TScratchDir scratch;
  const TTestDatabase database(engine, scratch, "killed");
  const std::string& location = database.Location();
  std::mt19937_64 random(kSeed);
  TAcknowledgedWrites writes;
  // The mean time between two acknowledgements, measured as the run goes, so the
  // kill lands anywhere inside a write rather than mostly between writes.
  double writeMicros = 2000.0;
  std::int64_t measuredWrites = 0;
  double measuredMicros = 0.0;
  int kills = 0;

  for (int round = 0; round < kKills && !HasFailure(); ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1) + " of " + std::to_string(kKills));
    const int acksBeforeKill = std::uniform_int_distribution<int>(0, kMaxAcksBeforeKill)(random);
    const auto killDelay = std::chrono::microseconds(static_cast<std::int64_t>(
        std::uniform_real_distribution<double>(0.0, 1.5 * writeMicros)(random)));
    {
      TWriterProcess writer(engine, location, kSeed + static_cast<std::uint64_t>(round));
      ASSERT_TRUE(WriterStarted(writer));
      writer.Send("schema");
      writer.Send("load");
      writer.Send("loop");
      int acks = 0;
      Clock::time_point firstAck;
      while (acks < acksBeforeKill) {
        const std::optional<TWriterLine> line = writer.Next();
        ASSERT_TRUE(line) << "the writer stopped writing"
                          << (writer.TimedOut() ? " (timed out)" : "");
        writes.Take(*line);
        if (line->Kind != TLineKind::Ack) continue;
        if (acks++ == 0) firstAck = Clock::now();
      }
      if (acks > 1) {
        measuredWrites += acks - 1;
        measuredMicros +=
            std::chrono::duration<double, std::micro>(Clock::now() - firstAck).count();
        writeMicros = measuredMicros / static_cast<double>(measuredWrites);
      }
      std::this_thread::sleep_for(killDelay);
      writer.Kill();
      ++kills;
      writes.TakeAll(writer);
    }

    std::vector<TSettingState> rows;
    {
      const std::unique_ptr<IomDBEngine> reopened = engine.Open(location);
      rows = LoadSettings(*reopened);
    }
    const std::vector<std::string> differences = writes.Reconcile(rows);
    EXPECT_THAT(differences, IsEmpty()) << Lines(differences);
    EXPECT_EQ(engine.CheckIntegrity(location), std::vector<std::string>{"ok"});
  }

  std::printf(
      "[ stats    ] %d kills; %lld writes acknowledged, %zu records at the end; a write was under "
      "way at %lld kills and had been stored at %lld of them; %.0f us per write\n",
      kills, static_cast<long long>(writes.Acknowledged()), writes.Records(),
      static_cast<long long>(writes.InFlight()), static_cast<long long>(writes.InFlightApplied()),
      writeMicros);
  EXPECT_EQ(writes.Failed(), 0) << "writes failed without a kill:" << Lines(writes.FailureTexts());
  if (!HasFailure()) {
    EXPECT_EQ(kills, kKills);
    // Otherwise the run proved nothing about writes cut off half way.
    EXPECT_GT(writes.InFlight(), 0);
    EXPECT_GT(writes.Acknowledged(), kKills);
  }
}

std::vector<std::string> EngineNames() {
  std::vector<std::string> names;
  for (const TReliabilityEngine& engine : ReliabilityEngines()) names.emplace_back(engine.Name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Engines, KillDuringWrites, ::testing::ValuesIn(EngineNames()),
                         [](const ::testing::TestParamInfo<std::string>& aInfo) {
                           return aInfo.param;
                         });

}  // namespace
}  // namespace om::reliability
