// Eight threads share one SQLite engine and run a few thousand mixed writes,
// loads and counts; every thread checks its own rows as it goes, and at the end
// every surviving row is there with its values and the file is intact.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "omSqliteDatabaseEngine.h"
#include "Shared/sql/sqlite/omSqliteTestRecords.h"

namespace om {
namespace {

using namespace om::testrecords;

constexpr int kThreads = 8;
constexpr int kOperationsPerThread = 400;

// What one thread believes it has stored: key to (name, value).
using TExpectedRows = std::map<std::int32_t, std::pair<std::u16string, std::int32_t>>;

std::u16string Prefix(int aThread) { return u"t" + IntToStr(aThread) + u"-"; }

class TomSqliteDBEngineConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine.Connect();
    TCommand schema(kSchema);
    fEngine.ExecuteCmd(&schema);
    // Templates are made on first use without a lock; make them before the threads.
    TomNoGuid::GetTypedTemplate();
    TomAllKinds::GetTypedTemplate();
    TomTextRow::GetTypedTemplate();
  }

  // One thread's share of the work; answers the rows it leaves behind.
  TExpectedRows Work(int aThread) {
    std::mt19937 random(static_cast<unsigned>(aThread) * 7919u + 1u);
    TExpectedRows rows;
    std::int32_t guidRows = 0;
    auto pick = [&]() {
      auto it = rows.begin();
      std::advance(it, static_cast<long>(random() % rows.size()));
      return it;
    };
    for (int i = 0; i < kOperationsPerThread; ++i) {
      const unsigned dice = random() % 100;
      if (rows.empty() || dice < 35) {
        TomNoGuid object;
        object.NameProp->SetValue(Prefix(aThread) + IntToStr(i));
        object.Value->SetValue(static_cast<std::int32_t>(random() % 100000));
        fEngine.Update(object);
        EXPECT_GT(object.Int->Value(), 0);
        EXPECT_EQ(rows.count(object.Int->Value()), 0u) << "a key reported twice";
        rows[object.Int->Value()] = {object.NameProp->Value(), object.Value->Value()};
      } else if (dice < 40) {
        TomAllKinds object;  // an insert with its reload by GUID
        object.Name->SetValue(Prefix(aThread) + IntToStr(i));
        fEngine.Update(object);
        EXPECT_EQ(object.Name->Value(), Prefix(aThread) + IntToStr(i));
        ++guidRows;
      } else if (dice < 60) {
        const auto it = pick();
        TomNoGuid object;
        fEngine.Query(object, std::int64_t{it->first});
        EXPECT_EQ(object.NameProp->Value(), it->second.first);
        EXPECT_EQ(object.Value->Value(), it->second.second);
      } else if (dice < 75) {
        const auto it = pick();
        TomNoGuid object;
        object.Int->SetValue(it->first);
        object.NameProp->SetValue(it->second.first);
        object.Value->SetValue(it->second.second + 1);
        fEngine.Update(object);
        it->second.second += 1;
      } else if (dice < 88) {
        TomNoGuid probe;
        EXPECT_EQ(fEngine.Count(probe, Where(u"NAME like '" + Prefix(aThread) + u"%'")),
                  static_cast<std::int32_t>(rows.size()));
        EXPECT_EQ(fEngine.Count(*TomAllKinds::GetTypedTemplate(),
                                Where(u"NAME like '" + Prefix(aThread) + u"%'")),
                  guidRows);
      } else if (dice < 95) {
        const auto it = pick();
        TomNoGuid object;
        object.Int->SetValue(it->first);
        fEngine.Delete(object);
        rows.erase(it);
      } else {
        TomObjectSet set(TomNoGuid::Class());
        fEngine.Query(set, Where(u"NAME like '" + Prefix(aThread) + u"%'"), TomPropArray{}, -1);
        EXPECT_EQ(set.Count(), static_cast<std::int32_t>(rows.size()));
      }
    }
    return rows;
  }

  TTempDatabase fDatabase;
  TomSqliteDBEngine fEngine{fDatabase.Path16()};
};

TEST_F(TomSqliteDBEngineConcurrencyTest, MixedOperationsKeepEveryRowAndTheFileIntact) {
  std::vector<TExpectedRows> results(kThreads);
  std::vector<std::string> failures;
  std::mutex failuresLock;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          results[static_cast<std::size_t>(t)] = Work(t);
        } catch (const Exception& e) {
          std::lock_guard<std::mutex> guard(failuresLock);
          failures.push_back(std::string(e.ClassName()) + ": " + e.Message());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  ASSERT_TRUE(failures.empty()) << failures.front();

  std::size_t expectedRows = 0;
  for (const TExpectedRows& rows : results) {
    expectedRows += rows.size();
    for (const auto& [key, row] : rows) {
      TomNoGuid object;
      fEngine.Query(object, std::int64_t{key});
      EXPECT_EQ(object.NameProp->Value(), row.first);
      EXPECT_EQ(object.Value->Value(), row.second);
    }
  }
  TomNoGuid probe;
  EXPECT_EQ(fEngine.Count(probe, nullptr), static_cast<std::int32_t>(expectedRows));

  TomObjectSet check(TomTextRow::Class());
  fEngine.Query(check,
                std::make_shared<TQueryCriteria>(
                    u"select integrity_check as VALUE from pragma_integrity_check"),
                TomPropArray{}, -1);
  ASSERT_EQ(check.Count(), 1);
  EXPECT_EQ(static_cast<TomTextRow*>(check[0])->Value->Value(), u"ok");
}

}  // namespace
}  // namespace om
