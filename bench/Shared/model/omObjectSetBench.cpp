// Benchmarks of TomObjectSet: sorting by an integer and by a text property
// against std::sort of a plain vector of the same values with the same
// comparison, binary against linear Search, and Lookup by key.
//
// Every sort iteration starts from the same shuffled order, restored outside the
// timed region, so each measures one sort of the same input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "omCore.h"
#include "omProperties.h"

namespace om {
namespace {

constexpr TOmPropertyDef kKeyDef{"BENCH_INT", "Key", {pfReadOnly, pfPrimaryKey}};
constexpr TOmPropertyDef kRankDef{"BENCH_RANK", "Rank", {pfWritable}};
constexpr TOmPropertyDef kNameDef{"BENCH_NAME", "Name", {pfWritable}};

class TomBenchItem : public TomClass<TomBenchItem, "TomBenchItem">, public IomDBObject {
 public:
  TomBenchItem()
      : Key(NewProperty<TomIntegerProperty>(kKeyDef, -1)),
        Rank(NewProperty<TomIntegerProperty>(kRankDef)),
        Name(NewProperty<TomStringProperty>(kNameDef)) {}
  TOmProperty* GetPrimaryInt() override { return Key; }

  TomIntegerProperty* Key;
  TomIntegerProperty* Rank;
  TomStringProperty* Name;
};

// A word of 6 to 14 letters of mixed case, long enough to live on the heap.
std::u16string RandomName(std::mt19937& aRandom) {
  std::u16string name(6 + aRandom() % 9, u'a');
  for (char16_t& c : name) {
    const auto letter = static_cast<char16_t>(aRandom() % 26);
    c = static_cast<char16_t>((aRandom() % 2 ? u'a' : u'A') + letter);
  }
  return name;
}

// N objects with keys 0..N-1 in shuffled order, random ranks and names; the
// same values as plain vectors in the same order.
struct TFixture {
  explicit TFixture(std::int32_t aCount) : Set(TomBenchItem::Class()) {
    std::mt19937 random(42);
    for (std::int32_t i = 0; i < aCount; ++i) {
      auto* item = static_cast<TomBenchItem*>(Set.Add(-1));
      item->Key->SetValue(i);
      item->Rank->SetValue(static_cast<std::int32_t>(random()));
      item->Name->SetValue(RandomName(random));
    }
    std::vector<TOmObject*> order(Set.begin(), Set.end());
    std::shuffle(order.begin(), order.end(), random);
    Shuffled = order;
    for (TOmObject* object : Shuffled) {
      const auto* item = static_cast<const TomBenchItem*>(object);
      Ranks.push_back(item->Rank->Value());
      Names.push_back(item->Name->Value());
    }
    Restore();
  }
  // Puts the set back into the shuffled order.
  void Restore() {
    Set.Clear(false);
    for (TOmObject* object : Shuffled) Set.Append(object);
  }

  TomObjectSet Set;                   // owns the objects
  std::vector<TOmObject*> Shuffled;   // the starting order of every sort
  std::vector<std::int32_t> Ranks;    // the ranks in that order
  std::vector<std::u16string> Names;  // the names in that order
};

void BM_SortByIntegerProperty(benchmark::State& aState) {
  TFixture fixture(static_cast<std::int32_t>(aState.range(0)));
  const TOmProperty& rank = *TomBenchItem::GetTypedTemplate()->Rank;
  for (auto _ : aState) {
    fixture.Set.SortByProperty(rank, sdAscending);
    aState.PauseTiming();
    fixture.Restore();
    aState.ResumeTiming();
  }
}

void BM_SortPlainIntegers(benchmark::State& aState) {
  TFixture fixture(static_cast<std::int32_t>(aState.range(0)));
  std::vector<std::int32_t> values;
  for (auto _ : aState) {
    aState.PauseTiming();
    values = fixture.Ranks;
    aState.ResumeTiming();
    std::sort(values.begin(), values.end(), [](std::int32_t a, std::int32_t b) { return a < b; });
    benchmark::DoNotOptimize(values.data());
  }
}

void BM_SortByTextProperty(benchmark::State& aState) {
  TFixture fixture(static_cast<std::int32_t>(aState.range(0)));
  const TOmProperty& name = *TomBenchItem::GetTypedTemplate()->Name;
  for (auto _ : aState) {
    fixture.Set.SortByProperty(name, sdAscending);
    aState.PauseTiming();
    fixture.Restore();
    aState.ResumeTiming();
  }
}

void BM_SortPlainTexts(benchmark::State& aState) {
  TFixture fixture(static_cast<std::int32_t>(aState.range(0)));
  std::vector<std::u16string> values;
  for (auto _ : aState) {
    aState.PauseTiming();
    values = fixture.Names;
    aState.ResumeTiming();
    std::sort(values.begin(), values.end(), [](const std::u16string& a, const std::u16string& b) {
      return CompareTextAscii(a, b) < 0;
    });
    benchmark::DoNotOptimize(values.data());
  }
}

// Searches every 97th rank of the set; binary after a sort by rank, linear
// after a sort by name.
void Search(benchmark::State& aState, bool aBinary) {
  TFixture fixture(static_cast<std::int32_t>(aState.range(0)));
  const TomBenchItem& tmpl = *TomBenchItem::GetTypedTemplate();
  fixture.Set.SortByProperty(aBinary ? static_cast<const TOmProperty&>(*tmpl.Rank) : *tmpl.Name,
                             sdAscending);
  TomIntegerProperty wanted(nullptr, &kRankDef);
  std::size_t next = 0;
  for (auto _ : aState) {
    wanted.SetValue(fixture.Ranks[next]);
    next = (next + 97) % fixture.Ranks.size();
    benchmark::DoNotOptimize(fixture.Set.Search(*tmpl.Rank, wanted));
  }
}

void BM_SearchBinary(benchmark::State& aState) { Search(aState, true); }
void BM_SearchLinear(benchmark::State& aState) { Search(aState, false); }

void BM_Lookup(benchmark::State& aState) {
  const auto count = static_cast<std::int32_t>(aState.range(0));
  TFixture fixture(count);
  std::int32_t next = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(fixture.Set.Lookup(next));
    next = (next + 97) % count;
  }
}

BENCHMARK(BM_SortByIntegerProperty)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortPlainIntegers)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByTextProperty)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortPlainTexts)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBinary)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchLinear)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace om
