// Class templates under threads: threads that load their first sets at once
// through one SQLite engine, while another thread resets the templates, each see
// one whole template and every row; and replaced templates are freed once no
// thread holds them. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Shared/sql/sqlite/omSqliteTestRecords.h"
#include "omSqliteDatabaseEngine.h"

namespace om {
namespace {

using namespace om::testrecords;

// Classes of their own, so that no other test of this program has made their
// templates before the threads start.
template <class TSelf, detail::TClassNameLiteral Name>
class TomRaceRowBase : public TomNoGuidBase<TSelf, Name>, public IOmDbTable, public IomDBObject {
 public:
  std::u16string GetTableName() const override { return u"NOGUID"; }
  TOmProperty* GetPrimaryInt() override { return this->Int; }
};
class TomRaceFirst : public TomRaceRowBase<TomRaceFirst, "TomRaceFirst"> {};
class TomRaceSecond : public TomRaceRowBase<TomRaceSecond, "TomRaceSecond"> {};
class TomRaceReset : public TomRaceRowBase<TomRaceReset, "TomRaceReset"> {};

constexpr int kThreads = 8;
constexpr int kRows = 20;
constexpr int kRounds = 60;

template <class T>
void ExpectWholeSet(IomDBEngine& aEngine) {
  TomObjectSet set(T::Class());
  aEngine.Query(set, nullptr, TomPropArray{}, -1);
  ASSERT_EQ(set.Count(), kRows);
  const auto* first = dynamic_cast<const T*>(set.GetObject(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->PropertiesCount(), 3);
  EXPECT_EQ(first->NameProp->Value(), u"row0");
  // The template is whole while another thread may be replacing it.
  const T* model = T::GetTypedTemplate();
  EXPECT_EQ(model->PropertiesCount(), 3);
  EXPECT_EQ(model->GetTableName(), u"NOGUID");
}

TEST(TomClassTemplateConcurrencyTest, FirstSetsLoadedAtOnceWhileResettingShareWholeTemplates) {
  TTempDatabase database;
  TomSqliteDBEngine engine(database.Path16());
  engine.Connect();
  TCommand schema(kSchema);
  engine.ExecuteCmd(&schema);
  for (int i = 0; i < kRows; ++i) {
    TCommand insert(u"insert into NOGUID (NAME, VALUE) values ('row" + IntToStr(i) + u"', " +
                    IntToStr(i) + u")");
    engine.ExecuteCmd(&insert);
  }

  std::vector<std::string> failures;
  std::mutex failuresLock;
  std::latch start(kThreads + 1);
  std::atomic<bool> loading{true};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        try {
          for (int round = 0; round < kRounds; ++round) {
            if ((t + round) % 2 == 0) {
              ExpectWholeSet<TomRaceFirst>(engine);
              ExpectWholeSet<TomRaceSecond>(engine);
            } else {
              ExpectWholeSet<TomRaceSecond>(engine);
              ExpectWholeSet<TomRaceFirst>(engine);
            }
            ExpectWholeSet<TomRaceReset>(engine);
          }
        } catch (const Exception& e) {
          std::lock_guard<std::mutex> guard(failuresLock);
          failures.push_back(std::string(e.ClassName()) + ": " + e.Message());
        }
      });
    }
    // Replaces one class's template again and again while the loads run.
    std::thread resetter([&] {
      start.arrive_and_wait();
      while (loading.load()) {
        TomRaceReset::ResetTemplate();
        std::this_thread::yield();
      }
    });
    for (std::thread& thread : threads) thread.join();
    loading = false;
    resetter.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// A record that counts its live instances, templates included.
class TomCountedRow : public TomRaceRowBase<TomCountedRow, "TomCountedRow"> {
 public:
  TomCountedRow() { ++sLive; }
  ~TomCountedRow() override { --sLive; }
  static inline std::atomic<int> sLive{0};
};

// Regression: every replaced template was kept until the program ended, about
// 3.9 KB for a contact, so a server resetting its templates grew without end.
TEST(TomClassTemplateLifetimeTest, AReplacedTemplateIsFreedOnceNobodyHoldsIt) {
  for (int round = 0; round < 200; ++round) {
    TomCountedRow::ResetTemplate();
    EXPECT_EQ(TomCountedRow::GetTypedTemplate()->PropertiesCount(), 3);
  }
  // The current template and the one this thread was handed last, at most.
  EXPECT_LE(TomCountedRow::sLive.load(), 2);
}

TEST(TomClassTemplateLifetimeTest, AHeldTemplateOutlivesResetsUntilLetGo) {
  TomCountedRow::ResetTemplate();
  std::shared_ptr<TomCountedRow> held = TomCountedRow::HoldTypedTemplate();
  const TomCountedRow* raw = TomCountedRow::GetTypedTemplate();
  EXPECT_EQ(raw, held.get());
  const int liveBefore = TomCountedRow::sLive.load();
  std::weak_ptr<TomCountedRow> watch = held;
  for (int round = 0; round < 10; ++round) {
    TomCountedRow::ResetTemplate();
    (void)TomCountedRow::GetTypedTemplate();
  }
  // Read under AddressSanitizer: still the whole object.
  EXPECT_EQ(held->PropertiesCount(), 3);
  EXPECT_EQ(held->GetTableName(), u"NOGUID");
  EXPECT_FALSE(watch.expired());
  held.reset();
  TomCountedRow::ResetTemplate();
  EXPECT_TRUE(watch.expired());
  EXPECT_LE(TomCountedRow::sLive.load(), liveBefore);
}

// A template handed out on one thread stays readable there while another thread
// replaces it, until the first thread asks for the class's template again.
TEST(TomClassTemplateLifetimeTest, ARawTemplateStaysValidOnItsThreadAcrossOtherThreadsResets) {
  const TomCountedRow* raw = TomCountedRow::GetTypedTemplate();
  std::thread other([] {
    for (int round = 0; round < 50; ++round) {
      TomCountedRow::ResetTemplate();
      (void)TomCountedRow::GetTypedTemplate();
    }
  });
  other.join();
  EXPECT_EQ(raw->PropertiesCount(), 3);
  EXPECT_EQ(raw->NameProp->FieldName(), "NAME");
  EXPECT_NE(TomCountedRow::GetTypedTemplate(), nullptr);
}

// A record of its own for the test below, counting like TomCountedRow.
class TomEndedThreadRow : public TomRaceRowBase<TomEndedThreadRow, "TomEndedThreadRow"> {};

// Regression (Windows): a thread let go of the template it was handed last when
// it ended, through a thread_local whose storage mingw-w64 had freed by then; so
// now and then the release read a stale pointer and the program crashed (Wine:
// "Unhandled page fault" in ~shared_ptr), or a replaced template was never freed.
TEST(TomClassTemplateLifetimeTest, ATemplateHandedToThreadsIsFreedOnceTheyEndAndAResetReplacedIt) {
  constexpr int kRounds = 25;
  constexpr int kThreadsPerRound = 16;
  for (int round = 0; round < kRounds; ++round) {
    std::weak_ptr<TomEndedThreadRow> watch = TomEndedThreadRow::HoldTypedTemplate();
    // A mutex and a condition, not std::latch: mingw-w64's GCC 12 can lose the
    // wake-up of a waiting latch.
    std::mutex lock;
    std::condition_variable changed;
    int handed = 0;
    bool replaced = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerRound; ++t) {
      threads.emplace_back([&] {
        EXPECT_EQ(TomEndedThreadRow::GetTypedTemplate()->PropertiesCount(), 3);
        std::unique_lock<std::mutex> guard(lock);
        ++handed;
        changed.notify_all();
        changed.wait(guard, [&] { return replaced; });
        guard.unlock();
        // Heap traffic while the threads end, so that freed storage is reused.
        TomEndedThreadRow row;
        row.NameProp->SetValue(u"ending");
      });
    }
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return handed == kThreadsPerRound; });
      TomEndedThreadRow::ResetTemplate();
      // This thread's own hold moves to the new template.
      EXPECT_EQ(TomEndedThreadRow::GetTypedTemplate()->PropertiesCount(), 3);
      replaced = true;
      changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    TomEndedThreadRow::ResetTemplate();  // frees the replaced ones nobody holds
    ASSERT_TRUE(watch.expired()) << "round " << round;
  }
}

}  // namespace
}  // namespace om
