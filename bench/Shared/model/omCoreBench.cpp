// Speed of the object model's first layer: value assignment and Compare per
// property kind, the lookup3 hash, and FindProperty on a 30-column object.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "omHash.h"
#include "omProperties.h"

namespace {

using namespace om;

// One definition serves every property the per-kind benchmarks build, so the kinds differ only in
// type and value.
constexpr TOmPropertyDef kDef{"BENCH_COLUMN", "", {pfNullable}};

// Two alternating values per kind, so that every assignment stores.
template <class P>
struct Values;
template <>
struct Values<TomStringProperty> {
  static std::u16string A() { return u"Ann Example"; }
  static std::u16string B() { return u"Bob Example"; }
};
template <>
struct Values<TomIntegerProperty> {
  static std::int32_t A() { return 17; }
  static std::int32_t B() { return 42; }
};
template <>
struct Values<TomInt64Property> {
  static std::int64_t A() { return 17; }
  // 2 to the power 40 does not fit in 32 bits, so the value needs the full width of the property.
  static std::int64_t B() { return 1LL << 40; }
};
template <>
struct Values<TomDoubleProperty> {
  static double A() { return 1.5; }
  static double B() { return 2.25; }
};
template <>
struct Values<TomCurrencyProperty> {
  static TCurrency A() { return TCurrency{15000}; }
  static TCurrency B() { return TCurrency{22500}; }
};
template <>
struct Values<TomBooleanProperty> {
  static bool A() { return false; }
  static bool B() { return true; }
};
template <>
struct Values<TomDateTimeProperty> {
  static TDateTime A() { return 46152.25; }
  static TDateTime B() { return 46153.75; }
};
template <>
struct Values<TomGuidProperty> {
  static TGUID A() { return TGUID{0x0123ABCD, 0x4567, 0x89EF, {1, 2, 3, 4, 5, 6, 7, 8}}; }
  // Differs from A only in the last byte, so a comparison that goes through the fields in order
  // finds the difference at the very end.
  static TGUID B() { return TGUID{0x0123ABCD, 0x4567, 0x89EF, {1, 2, 3, 4, 5, 6, 7, 9}}; }
};

template <class P>
void BM_Assign(benchmark::State& state) {
  // Built without an owning object, so the figure covers the property alone.
  P property(nullptr, &kDef);
  const auto a = Values<P>::A();
  const auto b = Values<P>::B();
  for (auto _ : state) {
    property.SetValue(a);
    // The pass ends on b, which makes the a of the next pass a change again.
    property.SetValue(b);
  }
  // Counts assignments, not passes: 1000 passes are reported as 2000 items.
  state.SetItemsProcessed(state.iterations() * 2);
}

template <class P>
void BM_Compare(benchmark::State& state) {
  P left(nullptr, &kDef);
  P right(nullptr, &kDef);
  left.SetValue(Values<P>::A());
  right.SetValue(Values<P>::B());
  // Compare is called through the base class, as code that does not know the property's kind calls
  // it.
  const TOmProperty& l = left;
  const TOmProperty& r = right;
  for (auto _ : state) {
    // Marks the result as used; otherwise the compiler could drop the comparison.
    benchmark::DoNotOptimize(l.Compare(r));
  }
}

// The last line has no semicolon because each use below supplies it.
#define OM_KIND_BENCH(P)        \
  BENCHMARK_TEMPLATE(BM_Assign, P); \
  BENCHMARK_TEMPLATE(BM_Compare, P)
OM_KIND_BENCH(TomStringProperty);
OM_KIND_BENCH(TomIntegerProperty);
OM_KIND_BENCH(TomInt64Property);
OM_KIND_BENCH(TomDoubleProperty);
OM_KIND_BENCH(TomCurrencyProperty);
OM_KIND_BENCH(TomBooleanProperty);
OM_KIND_BENCH(TomDateTimeProperty);
OM_KIND_BENCH(TomGuidProperty);

void BM_HashLittle(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23. As 31 is odd, 256 neighbouring
  // bytes are all different.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    benchmark::DoNotOptimize(HashLittle(bytes.data(), bytes.size(), 0));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashLittle)->Arg(16)->Arg(1024);

// A record of 30 integer columns named like real ones ("COLUMN_00_INT" ...).
struct WideDefs {
  std::array<std::string, 30> names;
  std::array<TOmPropertyDef, 30> defs;
  WideDefs() {
    for (std::size_t i = 0; i < defs.size(); ++i) {
      // Counting from 10 keeps each number at two digits: index 0 gives COLUMN_10_INT and index 29
      // gives COLUMN_39_INT. The names therefore have equal length and differ only in the digits.
      names[i] = "COLUMN_" + std::to_string(10 + i) + "_INT";
      defs[i] = TOmPropertyDef{TShortString<40>(std::string_view(names[i])), "", {}};
    }
  }
};
// Built on the first call and kept until the program ends, so the definitions stay at fixed
// addresses for every record made from them.
const WideDefs& Wide() {
  static const WideDefs defs;
  return defs;
}

class TomWideRecord : public TomClass<TomWideRecord, "TomWideRecord"> {
 public:
  TomWideRecord() {
    for (const auto& def : Wide().defs) NewProperty<TomIntegerProperty>(def, 0);
  }
};

void BM_FindProperty(benchmark::State& state) {
  TomWideRecord record;
  // First, middle and last column, written in lower case as callers often do.
  const std::array<std::string, 3> names{"column_10_int", "column_25_int", "column_39_int"};
  for (auto _ : state) {
    // Each name exists in the record apart from its case, so only successful lookups are timed.
    for (const auto& name : names) benchmark::DoNotOptimize(record.FindProperty(name));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_FindProperty);

}  // namespace
