// TomObjectSet: the class-bound object list, its copies, lookups and sorts.
//
// Sorting note. Every sort runs the same quicksort (a Hoare partition around the
// middle object, the pivot being the object itself). It does not run on the
// set's list directly but on an array of entries made once per sort, each entry
// holding an object (or its position) and what its comparison needs: the
// property, or for the integer and text kinds the value itself. Comparing two entries gives the
// same sign as comparing their objects' properties, so the resulting order is the one the quicksort
// would give on the objects; the inner loop, however, touches one contiguous array instead of
// chasing object -> property list -> property for every comparison. The order is written back only
// when the sort completes, so a comparison that raises leaves the set as it was.
// Where the comparison is consistent (the text kind, and the integer kinds
// without a null whose Value differs from its stored value), QuickSortConsistent
// reaches the very same order, equal values included, by cheaper means. An
// integer sort of a large set that repeats few values takes every range that
// holds no repeated value from a radix sort's order (SortIntegers).
#include <algorithm>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "omCore.h"
#include "omProperties.h"

namespace om {

namespace {

constexpr std::string_view kOmUnitName = "omCore";
constexpr std::string_view kSetClassName = "TomObjectSet";

// The index of the primary integer property on the class's template, or -1 when
// the class has no IomDBObject.
std::int32_t KeyIndexOf(TomObjectClass aClass) {
  auto* dbObject = dynamic_cast<IomDBObject*>(aClass.GetTemplate());
  if (dbObject == nullptr) return -1;
  const TOmProperty* key = dbObject->GetPrimaryInt();
  return key == nullptr ? -1 : key->Index();
}

// The integer Value of aObject's property at aIndex; EInvalidCast when that is
// not an integer property.
std::int32_t KeyValueOf(const TOmObject& aObject, std::int32_t aIndex) {
  const TOmProperty* prop = aObject.GetProperty(aIndex);
  // The exact kind is the usual case and far cheaper to test than a cast.
  if (prop != nullptr && typeid(*prop) == typeid(TomIntegerProperty)) {
    return static_cast<const TomIntegerProperty*>(prop)->Value();
  }
  const auto* key = dynamic_cast<const TomIntegerProperty*>(prop);
  if (key == nullptr) RaiseInvalidCast();
  return key->Value();
}

// aObject's property at aIndex; EListError when the object has no such position.
const TOmProperty& PropertyOf(const TOmObject& aObject, std::int32_t aIndex) {
  const TOmProperty* prop = aObject.GetProperty(aIndex);
  if (prop == nullptr) RaiseListIndexError(aIndex);
  return *prop;
}

// A comparison result turned round for a descending sort. Only the sign matters
// to the sort, and flipping the sign (not multiplying by -1) cannot overflow.
inline std::int32_t Directed(std::int32_t aCompare, bool aDescending) {
  if (!aDescending) return aCompare;
  return static_cast<std::int32_t>(aCompare < 0) - static_cast<std::int32_t>(aCompare > 0);
}

// Three-way comparison of two ordered values: -1, 0 or 1.
template <class T>
inline std::int32_t Order(T a, T b) {
  return static_cast<std::int32_t>(a > b) - static_cast<std::int32_t>(a < b);
}

// The quicksort over aItems[aL..aR]. The pivot is the middle entry's value,
// taken once per partition (aPivotKey), so it stays the pivot wherever
// exchanges move its entry; aCompare compares an entry with that value.
//
// Two departures from the textbook loop change nothing for a comparison that is
// consistent (an entry compares equal to itself): the scans stop at the range's
// ends, so a comparison that says otherwise (an integer property that is null,
// or a caller's function) cannot run them off the array; and the smaller part
// is sorted by recursion and the larger by the loop, which bounds the stack
// depth. Parts are disjoint and each is sorted from its own contents alone, so
// the order in which they are sorted does not change the result.
template <class TItem, class TPivotKey, class TCompare>
void QuickSort(TItem* aItems, std::int32_t aL, std::int32_t aR, const TPivotKey& aPivotKey,
               const TCompare& aCompare) {
  while (aL < aR) {
    std::int32_t i = aL;
    std::int32_t j = aR;
    const auto pivot = aPivotKey(aItems[aL + (aR - aL) / 2]);
    do {
      while (i < aR && aCompare(aItems[i], pivot) < 0) ++i;
      while (j > aL && aCompare(aItems[j], pivot) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(aItems[i], aItems[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - aL < aR - i) {
      if (aL < j) QuickSort(aItems, aL, j, aPivotKey, aCompare);
      aL = i;
    } else {
      if (i < aR) QuickSort(aItems, i, aR, aPivotKey, aCompare);
      aR = j;
    }
  }
}

// Ranges of at most this many entries end in FinishSmallRange.
constexpr std::int32_t kSmallRange = 16;

// Sorts aItems[aL..aR] (at most kSmallRange entries) into the order QuickSort
// gives. Where no two entries compare equal that order is the only sorted one,
// and an insertion sort, much cheaper on a few entries, finds it. An insertion
// sort meets every pair of equal entries (an entry stops next to the last one
// equal to it), so when it finds one, the range is put back and QuickSort,
// whose order of equal entries is its own, sorts it instead.
template <class TItem, class TPivotKey, class TCompare>
void FinishSmallRange(TItem* aItems, std::int32_t aL, std::int32_t aR, const TPivotKey& aPivotKey,
                      const TCompare& aCompare) {
  TItem saved[kSmallRange];
  std::copy(aItems + aL, aItems + aR + 1, saved);
  for (std::int32_t k = aL + 1; k <= aR; ++k) {
    TItem item = aItems[k];
    const auto key = aPivotKey(item);
    std::int32_t m = k - 1;
    std::int32_t c = 0;
    while (m >= aL && (c = aCompare(aItems[m], key)) > 0) {
      aItems[m + 1] = aItems[m];
      --m;
    }
    aItems[m + 1] = item;
    if (m >= aL && c == 0) {
      std::copy(saved, saved + (aR - aL + 1), aItems + aL);
      QuickSort(aItems, aL, aR, aPivotKey, aCompare);
      return;
    }
  }
}

// Entries a partition of QuickSortConsistent examines per block.
constexpr std::int32_t kBlock = 64;
static_assert(kBlock <= 256, "block offsets are kept in bytes");

// One partition of QuickSort's loop around aPivot, for a consistent comparison:
// on return aItems and aI, aJ are what the loop leaves.
//
// The loop exchanges the k-th entry from the left that does not compare below
// the pivot with the k-th entry from the right that does not compare above it,
// while the first lies left of the second. While the entries not yet examined
// from both ends span two blocks, both ends are examined a block at a time
// without a branch per entry, their positions noted and the k-th of one side
// exchanged with the k-th of the other: the same exchanges in the same order,
// since every block on the left lies left of every block on the right. Then
// the plain loop goes on from where the last exchange left it (or past the
// examined entries that need none) and meets each remaining entry as it would
// have. A consistent comparison stops each scan inside the range by itself
// (the pivot's entry, or an exchanged entry, lies ahead of it), so the scans
// have no bounds tests.
template <class TItem, class TPivot, class TCompare>
void PartitionConsistent(TItem* aItems, std::int32_t& aI, std::int32_t& aJ, const TPivot& aPivot,
                         const TCompare& aCompare) {
  std::int32_t i = aI;
  std::int32_t j = aJ;
  std::uint8_t leftStops[kBlock];   // offsets from leftBase of left entries to exchange
  std::uint8_t rightStops[kBlock];  // offsets back from rightBase of right entries
  std::int32_t leftBase = 0;
  std::int32_t rightBase = 0;
  std::int32_t leftFirst = 0;   // first left stop not yet exchanged
  std::int32_t leftCount = 0;   // left stops not yet exchanged
  std::int32_t rightFirst = 0;
  std::int32_t rightCount = 0;
  std::int32_t leftNext = i;    // first entry not yet examined from the left
  std::int32_t rightNext = j;   // first entry not yet examined from the right
  while (rightNext - leftNext + 1 >= 2 * kBlock) {
    if (leftCount == 0) {
      leftBase = leftNext;
      leftFirst = 0;
      for (std::int32_t t = 0; t < kBlock; ++t) {
        leftStops[leftCount] = static_cast<std::uint8_t>(t);
        leftCount += static_cast<std::int32_t>(aCompare(aItems[leftBase + t], aPivot) >= 0);
      }
      leftNext += kBlock;
    }
    if (rightCount == 0) {
      rightBase = rightNext;
      rightFirst = 0;
      for (std::int32_t t = 0; t < kBlock; ++t) {
        rightStops[rightCount] = static_cast<std::uint8_t>(t);
        rightCount += static_cast<std::int32_t>(aCompare(aItems[rightBase - t], aPivot) <= 0);
      }
      rightNext -= kBlock;
    }
    const std::int32_t pairs = std::min(leftCount, rightCount);
    for (std::int32_t k = 0; k < pairs; ++k) {
      std::swap(aItems[leftBase + leftStops[leftFirst + k]],
                aItems[rightBase - rightStops[rightFirst + k]]);
    }
    if (pairs > 0) {
      i = leftBase + leftStops[leftFirst + pairs - 1] + 1;
      j = rightBase - rightStops[rightFirst + pairs - 1] - 1;
      leftFirst += pairs;
      leftCount -= pairs;
      rightFirst += pairs;
      rightCount -= pairs;
    }
  }
  // Examined entries past the last exchange that hold no stop need no scan.
  if (leftCount == 0) i = leftNext;
  if (rightCount == 0) j = rightNext;
  do {
    while (aCompare(aItems[i], aPivot) < 0) ++i;
    while (aCompare(aItems[j], aPivot) > 0) --j;
    if (i <= j) {
      if (i != j) std::swap(aItems[i], aItems[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  aI = i;
  aJ = j;
}

// QuickSort for a comparison that is consistent and a total preorder (equal
// entries compare equal whichever side the pivot is on), with the same result:
// partitions by PartitionConsistent, and small ranges end in FinishSmallRange.
//
// aSettle(l, r) may put a range l..r into its final order itself, answering
// true, before it is partitioned; the quicksort then leaves that range alone.
template <class TItem, class TPivotKey, class TCompare, class TSettle>
void QuickSortSettling(TItem* aItems, std::int32_t aL, std::int32_t aR, const TPivotKey& aPivotKey,
                       const TCompare& aCompare, const TSettle& aSettle) {
  while (aR - aL >= kSmallRange) {
    if (aSettle(aL, aR)) return;
    std::int32_t i = aL;
    std::int32_t j = aR;
    const auto pivot = aPivotKey(aItems[aL + (aR - aL) / 2]);
    PartitionConsistent(aItems, i, j, pivot, aCompare);
    if (j - aL < aR - i) {
      if (aL < j) QuickSortSettling(aItems, aL, j, aPivotKey, aCompare, aSettle);
      aL = i;
    } else {
      if (i < aR) QuickSortSettling(aItems, i, aR, aPivotKey, aCompare, aSettle);
      aR = j;
    }
  }
  if (aL < aR) FinishSmallRange(aItems, aL, aR, aPivotKey, aCompare);
}

template <class TItem, class TPivotKey, class TCompare>
void QuickSortConsistent(TItem* aItems, std::int32_t aL, std::int32_t aR,
                         const TPivotKey& aPivotKey, const TCompare& aCompare) {
  QuickSortSettling(aItems, aL, aR, aPivotKey, aCompare,
                    [](std::int32_t, std::int32_t) { return false; });
}

// The pivot key of sorts whose pivot is the whole entry.
struct TWholeEntry {
  template <class TItem>
  const TItem& operator()(const TItem& aItem) const {
    return aItem;
  }
};

// Runs aSort with the direction as a compile-time constant, so the inner loop
// does not test it.
template <class TSort>
void WithDirection(bool aDescending, const TSort& aSort) {
  if (aDescending) {
    aSort(std::true_type{});
  } else {
    aSort(std::false_type{});
  }
}

// Builds one entry per object with aMake, sorts the entries (the pivot being a
// whole entry) and writes the objects back in their new order. Entries carry
// the object as member Obj.
template <class TEntry, class TMake, class TCompare>
void SortObjects(std::vector<TOmObject*>& aList, const TMake& aMake, const TCompare& aCompare) {
  std::vector<TEntry> entries;
  entries.reserve(aList.size());
  for (TOmObject* object : aList) entries.push_back(aMake(object));
  QuickSort(entries.data(), 0, static_cast<std::int32_t>(entries.size()) - 1, TWholeEntry{},
            aCompare);
  for (std::size_t i = 0; i < entries.size(); ++i) aList[i] = entries[i].Obj;
}

// Calls aTake(i, property) for the property at aIndex of each object of aList
// in order; the property is null where the object has no such position, and a
// negative aIndex raises EListError (as GetProperty). Stops, answering false,
// when aTake answers false.
//
// Reaching a property is three dependent reads (the object, its list's entry,
// the property), each a cache miss once the list's order is unlike the order
// the objects were made in, as after a sort by another property. So the walk
// fetches them in stages ahead of use: the object kAhead positions on, its list
// entry two thirds as far, the property one third as far, each stage reading
// only what the stage before brought in. Prefetches have no effect but speed;
// every value used is read by the plain path at position i.
template <class TTake>
bool ForEachProperty(const std::vector<TOmObject*>& aList, std::int32_t aIndex,
                     const TTake& aTake) {
  constexpr std::size_t kAhead = 24;
  constexpr std::size_t kEntryAhead = kAhead * 2 / 3;
  constexpr std::size_t kPropertyAhead = kAhead / 3;
  const std::size_t count = aList.size();
  // Whether aObject's list has an entry at aIndex that may be read.
  const auto hasEntry = [aIndex](const TOmObject* aObject) {
    return aIndex >= 0 && aIndex < aObject->PropertiesCount();
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      const auto* bounds = static_cast<const char*>(aList[i + kAhead]->PropertyListBounds());
      // The begin and end pointers, which may straddle two cache lines.
      __builtin_prefetch(bounds);
      __builtin_prefetch(bounds + 2 * sizeof(void*) - 1);
    }
    if (i + kEntryAhead < count) {
      const TOmObject* object = aList[i + kEntryAhead];
      if (hasEntry(object)) __builtin_prefetch(&*(object->begin() + aIndex));
    }
    if (i + kPropertyAhead < count) {
      const TOmObject* object = aList[i + kPropertyAhead];
      if (hasEntry(object)) {
        const auto* property = reinterpret_cast<const char*>((object->begin() + aIndex)->get());
        __builtin_prefetch(property);
        __builtin_prefetch(property + sizeof(TOmProperty));
      }
    }
    if (!aTake(i, aList[i]->GetProperty(aIndex))) return false;
  }
  return true;
}

// Entries that refer to their object by its position in the unsorted list
// keep it in their member Index. Puts aList into the order of aEntries.
template <class TEntry>
void Reorder(std::vector<TOmObject*>& aList, const std::vector<TEntry>& aEntries) {
  std::vector<TOmObject*> sorted;
  sorted.reserve(aList.size());
  for (const TEntry& entry : aEntries) sorted.push_back(aList[entry.Index]);
  aList.swap(sorted);
}

// Sets smaller than this are left to the quicksort alone, which beats a radix
// sort's fixed cost on a few entries.
constexpr std::size_t kRadixMinimum = 1024;

// Whether an even sample of aEntries (by member Left) holds no two equal
// values. Where it does, values repeat so often that the quicksort could take
// hardly any range from a radix sort's order (see SortIntegers), which would
// then be work for nothing.
template <class TEntry>
bool SampleDistinct(const std::vector<TEntry>& aEntries) {
  const std::size_t samples = std::min<std::size_t>(1024, aEntries.size() / 16);
  if (samples == 0) return false;
  const std::size_t step = aEntries.size() / samples;
  std::vector<decltype(TEntry::Left)> values;
  values.reserve(samples);
  for (std::size_t i = 0; i < samples; ++i) values.push_back(aEntries[i * step].Left);
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// aEntries ordered by member Left (a signed integer) ascending into aSorted, by
// a radix sort, least significant byte first. Equal values end in the radix
// sort's order, not in the quicksort's.
template <class TEntry>
void RadixSort(const std::vector<TEntry>& aEntries, std::vector<TEntry>& aSorted) {
  using TKey = std::make_unsigned_t<decltype(TEntry::Left)>;
  constexpr std::size_t kDigits = sizeof(TKey);
  constexpr std::size_t kBuckets = 256;
  const std::size_t count = aEntries.size();
  // The key with its sign bit flipped orders as unsigned the way Left orders.
  const auto keyOf = [](const TEntry& aEntry) {
    return static_cast<TKey>(static_cast<TKey>(aEntry.Left) ^ (TKey{1} << (8 * kDigits - 1)));
  };
  std::vector<std::size_t> counts(kDigits * kBuckets, 0);  // per byte, per byte value
  for (const TEntry& entry : aEntries) {
    const TKey key = keyOf(entry);
    for (std::size_t d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((key >> (8 * d)) & 0xFF)];
  }
  // The first pass reads aEntries; later ones go to and fro between aSorted
  // and a spare array, aSorted holding the latest.
  aSorted.resize(count);
  std::vector<TEntry> spare;
  bool moved = false;
  for (std::size_t d = 0; d < kDigits; ++d) {
    std::size_t* offsets = counts.data() + d * kBuckets;
    // A byte that every key shares moves nothing.
    if (std::find(offsets, offsets + kBuckets, count) != offsets + kBuckets) continue;
    std::size_t next = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) next += std::exchange(offsets[b], next);
    if (!moved) {
      for (const TEntry& entry : aEntries)
        aSorted[offsets[(keyOf(entry) >> (8 * d)) & 0xFF]++] = entry;
      moved = true;
      continue;
    }
    spare.resize(count);
    for (const TEntry& entry : aSorted) spare[offsets[(keyOf(entry) >> (8 * d)) & 0xFF]++] = entry;
    aSorted.swap(spare);
  }
  if (!moved) std::copy(aEntries.begin(), aEntries.end(), aSorted.begin());
}

// The integer kinds: the left side's stored value against the right side's
// Value (-1 when null), as their Compare does. Answers false, having changed
// nothing, when a property at aIndex is not exactly of kind T (a descendant's
// Compare might differ); raises EListError, having changed nothing, when an
// object has no property at aIndex.
template <class T>
bool SortIntegers(std::vector<TOmObject*>& aList, std::int32_t aIndex, bool aDescending) {
  using TValue = decltype(std::declval<const T&>().RawValue());
  struct TEntry {
    TValue Left;          // the stored value, used when the entry is compared
    std::uint32_t Index;  // the object's position before the sort
  };
  const std::size_t count = aList.size();
  std::vector<TEntry> entries(count);
  // Value by position, used when the entry is the pivot; left empty while
  // every Value equals its stored value (only a null property's may differ).
  std::vector<TValue> rights;
  const bool sameKind = ForEachProperty(aList, aIndex, [&](std::size_t i, const TOmProperty* aProp) {
    if (aProp == nullptr) RaiseListIndexError(aIndex);
    if (typeid(*aProp) != typeid(T)) return false;
    const T& typed = static_cast<const T&>(*aProp);
    entries[i] = TEntry{typed.RawValue(), static_cast<std::uint32_t>(i)};
    // The exact kind is known, so its own Value is the one a virtual call reaches.
    const TValue right = typed.T::Value();
    if (rights.empty() && right != entries[i].Left) {
      rights.resize(count);
      for (std::size_t k = 0; k < i; ++k) rights[k] = entries[k].Left;
    }
    if (!rights.empty()) rights[i] = right;
    return true;
  });
  if (!sameKind) return false;
  // With every entry's pivot value its stored value, a range of the quicksort
  // holds the entries that end in its positions. Where none of its values
  // occurs twice in the whole set, their order is the only sorted one, which a
  // radix sort, made once, gives without a comparison: the quicksort takes the
  // range from there instead of sorting it. Only ranges that hold (or share
  // with a neighbour) a value that repeats are partitioned as before.
  std::vector<TEntry> sorted;  // radix-sorted, ascending; empty when not made
  // The positions k where sorted[k] equals sorted[k + 1], ascending: few, as
  // the sample found no repeated value.
  std::vector<std::size_t> equals;
  if (rights.empty() && count >= kRadixMinimum && SampleDistinct(entries)) {
    RadixSort(entries, sorted);
    for (std::size_t k = 0; k + 1 < count; ++k) {
      if (sorted[k].Left == sorted[k + 1].Left) equals.push_back(k);
    }
  }
  WithDirection(aDescending, [&](auto aDescendingConstant) {
    constexpr bool kDescending = decltype(aDescendingConstant)::value;
    const auto compare = [](const TEntry& a, TValue aPivotRight) {
      return Directed(Order(a.Left, aPivotRight), kDescending);
    };
    const auto last = static_cast<std::int32_t>(count) - 1;
    if (!sorted.empty()) {
      // Settles positions aL..aR from sorted when they hold no repeated value.
      const auto settle = [&](std::int32_t aL, std::int32_t aR) {
        const auto low = static_cast<std::size_t>(kDescending ? last - aR : aL);
        const auto high = static_cast<std::size_t>(kDescending ? last - aL : aR);
        // No equal pair inside, nor one across either end (from low - 1 to high).
        const auto pair = std::lower_bound(equals.begin(), equals.end(), low > 0 ? low - 1 : 0);
        if (pair != equals.end() && *pair <= high) return false;
        if (kDescending) {
          std::reverse_copy(sorted.begin() + low, sorted.begin() + high + 1, entries.begin() + aL);
        } else {
          std::copy(sorted.begin() + low, sorted.begin() + high + 1, entries.begin() + aL);
        }
        return true;
      };
      QuickSortSettling(
          entries.data(), 0, last, [](const TEntry& aEntry) { return aEntry.Left; }, compare,
          settle);
    } else if (rights.empty()) {
      // Every entry's pivot value is its stored value: a consistent order.
      QuickSortConsistent(
          entries.data(), 0, last, [](const TEntry& aEntry) { return aEntry.Left; }, compare);
    } else {
      QuickSort(
          entries.data(), 0, last,
          [&rights](const TEntry& aEntry) { return rights[aEntry.Index]; }, compare);
    }
  });
  Reorder(aList, entries);
  return true;
}

// The first four code units of aText with A-Z lowered, the first in the top
// bits, a missing unit as 0. Where two texts' prefixes differ, they order as
// the texts do under CompareTextAscii: the first unit that differs decides,
// and where one text ends first, its 0 against the other's unit says shorter
// first (a 0 unit in the text itself gives equal prefixes, never a wrong sign).
std::uint64_t TextPrefix(std::u16string_view aText) {
  std::uint64_t prefix = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    prefix <<= 16;
    if (k < aText.size()) prefix |= AsciiLower(aText[k]);
  }
  return prefix;
}

// The text kind: the stored texts by CompareTextAscii, as its Compare does.
// Answers false, having changed nothing, for another kind, as above.
bool SortTexts(std::vector<TOmObject*>& aList, std::int32_t aIndex, bool aDescending) {
  struct TEntry {
    std::uint64_t Prefix;  // TextPrefix of the text, which decides most comparisons
    const char16_t* Text;  // the stored text; the property outlives the sort
    std::uint32_t Length;  // its length in code units
    std::uint32_t Index;   // the object's position before the sort
  };
  const std::size_t count = aList.size();
  std::vector<TEntry> entries(count);
  const bool sameKind = ForEachProperty(aList, aIndex, [&](std::size_t i, const TOmProperty* aProp) {
    if (aProp == nullptr) RaiseListIndexError(aIndex);
    if (typeid(*aProp) != typeid(TomStringProperty)) return false;
    const std::u16string_view text = static_cast<const TomStringProperty&>(*aProp).RawValue();
    entries[i] = TEntry{TextPrefix(text), text.data(), static_cast<std::uint32_t>(text.size()),
                        static_cast<std::uint32_t>(i)};
    return true;
  });
  if (!sameKind) return false;
  WithDirection(aDescending, [&](auto aDescendingConstant) {
    // Texts compare consistently: a text equals itself.
    QuickSortConsistent(
        entries.data(), 0, static_cast<std::int32_t>(count) - 1, TWholeEntry{},
        [](const TEntry& a, const TEntry& aPivot) {
          const std::int32_t order =
              a.Prefix != aPivot.Prefix
                  ? Order(a.Prefix, aPivot.Prefix)
                  : CompareTextAscii(std::u16string_view(a.Text, a.Length),
                                     std::u16string_view(aPivot.Text, aPivot.Length));
          return Directed(order, decltype(aDescendingConstant)::value);
        });
  });
  Reorder(aList, entries);
  return true;
}

// Sorts aList by the property at aIndex. The integer and text kinds compare
// their values in place; other kinds call Compare.
void SortByIndex(std::vector<TOmObject*>& aList, std::int32_t aIndex, bool aDescending) {
  if (SortIntegers<TomIntegerProperty>(aList, aIndex, aDescending)) return;
  if (SortIntegers<TomInt64Property>(aList, aIndex, aDescending)) return;
  if (SortTexts(aList, aIndex, aDescending)) return;
  struct TEntry {
    const TOmProperty* Prop;
    TOmObject* Obj;
  };
  SortObjects<TEntry>(
      aList,
      [aIndex](TOmObject* aObject) {
        return TEntry{&PropertyOf(*aObject, aIndex), aObject};
      },
      [aDescending](const TEntry& a, const TEntry& aPivot) {
        return Directed(a.Prop->Compare(*aPivot.Prop), aDescending);
      });
}

// Sorts aList by several properties: the first that differs decides.
void SortByIndexes(std::vector<TOmObject*>& aList, const std::vector<std::int32_t>& aIndexes,
                   bool aDescending) {
  const std::size_t keys = aIndexes.size();
  // The properties of object i are props[i * keys .. i * keys + keys - 1]; this
  // array does not move while the entries pointing into it are sorted.
  std::vector<const TOmProperty*> props;
  props.reserve(aList.size() * keys);
  for (const TOmObject* object : aList) {
    for (std::int32_t index : aIndexes) props.push_back(&PropertyOf(*object, index));
  }
  struct TEntry {
    const TOmProperty* const* Props;
    TOmObject* Obj;
  };
  std::size_t next = 0;
  SortObjects<TEntry>(
      aList,
      [&props, &next, keys](TOmObject* aObject) {
        TEntry entry{props.data() + next, aObject};
        next += keys;
        return entry;
      },
      [aDescending, keys](const TEntry& a, const TEntry& aPivot) {
        for (std::size_t k = 0; k < keys; ++k) {
          const std::int32_t c = a.Props[k]->Compare(*aPivot.Props[k]);
          if (c != 0) return Directed(c, aDescending);
        }
        return std::int32_t{0};
      });
}

// The position of aProp's field name on aClass's template (leading-part match);
// raises Exception "TomObjectSet.SortByProperty : ..." when there is none.
std::int32_t SortIndexOf(TomObjectClass aClass, const TOmProperty& aProp) {
  std::int32_t index = -1;
  if (!aClass.GetTemplate()->FindProperty(aProp.FieldName(), index)) {
    throw Exception(std::string(kSetClassName) +
                    ".SortByProperty : unable to find property in list.");
  }
  return index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerator

TOmObject* TomObjectSetEnumerator::GetCurrent() const { return FSet->GetObject(FIndex); }

bool TomObjectSetEnumerator::MoveNext() {
  if (FIndex >= FSet->Count() - 1) return false;
  ++FIndex;
  return true;
}

// ---------------------------------------------------------------------------
// Construction and contents

TomObjectSet::TomObjectSet(TomObjectClass aObjectClass) : fObjectClass(aObjectClass) {}

TomObjectSet::~TomObjectSet() {
  for (TOmObject* object : fObjectList) delete object;
}

TOmObject* TomObjectSet::GetObject(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) RaiseListIndexError(aIndex);
  return fObjectList[static_cast<std::size_t>(aIndex)];
}

TOmObject* TomObjectSet::LastObject() const {
  return fObjectList.empty() ? nullptr : fObjectList.back();
}

std::int32_t TomObjectSet::GetIndex(const TOmObject* aObject) const {
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    if (fObjectList[static_cast<std::size_t>(i)] == aObject) return i;
  }
  return -1;
}

void TomObjectSet::Clear(bool aDelete) {
  // Detach first, so the set is already empty should a destructor look at it.
  std::vector<TOmObject*> objects;
  objects.swap(fObjectList);
  if (aDelete) {
    for (TOmObject* object : objects) delete object;
  }
}

TOmObject* TomObjectSet::Add(TOmObject* aItem, std::int32_t aBeforeIndex) {
  OM_ASSERT(fObjectClass.IsInstance(aItem), "Internal Error (parameter aItem is not " +
                                                std::string(fObjectClass.ClassName()) + ").");
  if (aBeforeIndex == -1) {
    fObjectList.push_back(aItem);
  } else {
    if (aBeforeIndex < 0 || aBeforeIndex > Count()) RaiseListIndexError(aBeforeIndex);
    fObjectList.insert(fObjectList.begin() + aBeforeIndex, aItem);
  }
  return aItem;
}

TOmObject* TomObjectSet::Add(std::int32_t aBeforeIndex) {
  // Held by the unique_ptr until the set has taken it, so a bad position frees it.
  return Add(fObjectClass.Create(), aBeforeIndex);
}

TOmObject* TomObjectSet::Append(TOmObject* aItem) {
  OM_ASSERT(fObjectClass.IsInstance(aItem),
            "Internal Error (parameter aItem is not fObjectClass).");
  fObjectList.push_back(aItem);
  return aItem;
}

void TomObjectSet::Remove(std::int32_t aIndex, bool aDelete) {
  TOmObject* object = GetObject(aIndex);
  fObjectList.erase(fObjectList.begin() + aIndex);
  if (aDelete) delete object;
}

void TomObjectSet::Remove(const TOmObject* aObject, bool aDelete) {
  if (aObject == nullptr) return;
  const std::int32_t keyIndex = KeyIndexOf(fObjectClass);
  std::int32_t found = -1;
  if (keyIndex >= 0) {
    const std::int32_t key = KeyValueOf(*aObject, keyIndex);
    for (std::int32_t i = Count() - 1; i >= 0 && found < 0; --i) {
      if (KeyValueOf(*fObjectList[static_cast<std::size_t>(i)], keyIndex) == key) found = i;
    }
  } else {
    found = GetIndex(aObject);
  }
  if (found >= 0) Remove(found, aDelete);
}

void TomObjectSet::Swap(std::int32_t aIndex1, std::int32_t aIndex2) {
  if (aIndex1 < 0 || aIndex1 >= Count()) RaiseListIndexError(aIndex1);
  if (aIndex2 < 0 || aIndex2 >= Count()) RaiseListIndexError(aIndex2);
  std::swap(fObjectList[static_cast<std::size_t>(aIndex1)],
            fObjectList[static_cast<std::size_t>(aIndex2)]);
}

bool TomObjectSet::GetIsDirty() const {
  for (auto it = fObjectList.rbegin(); it != fObjectList.rend(); ++it) {
    if ((*it)->IsDirty()) return true;
  }
  return false;
}

void TomObjectSet::UpdateState(TomUpdateStateScope aScope) {
  for (TOmObject* object : fObjectList) object->UpdateState(aScope);
}

// ---------------------------------------------------------------------------
// Copying and moving. The loops count the source's objects first: the source may
// be this set itself, which then grows while it is read.

std::unique_ptr<TomObjectSet> TomObjectSet::Clone() const {
  auto copy = std::make_unique<TomObjectSet>(fObjectClass);
  copy->CopyFrom(*this, true);
  return copy;
}

void TomObjectSet::CopyFrom(const TomObjectSet& aSource, bool aClearSelf) {
  if (aClearSelf) Clear(true);
  const std::int32_t count = aSource.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    Add(aSource.fObjectList[static_cast<std::size_t>(i)]->Clone());
  }
}

void TomObjectSet::CopyTo(TomObjectSet& aSource, bool aClearSelf) const {
  if (aClearSelf) aSource.Clear(true);
  const std::int32_t count = Count();
  for (std::int32_t i = 0; i < count; ++i) {
    TOmObject* copy = aSource.Add(-1);
    fObjectList[static_cast<std::size_t>(i)]->CopyTo(copy);
  }
}

void TomObjectSet::CopyReferenceTo(TomObjectSet& aSource, bool aClearSelf) const {
  // Into itself with clearing, the set would drop its objects without freeing
  // them and then add nothing; keeping them is the only answer that loses none.
  if (&aSource == this && aClearSelf) return;
  // Without clearing, the set would hold each of its objects twice and free each
  // twice when it goes.
  OM_ASSERT(&aSource != this, "Internal Error (a set cannot take its own objects again).");
  if (aClearSelf) aSource.Clear(false);
  const std::int32_t count = Count();
  for (std::int32_t i = 0; i < count; ++i) aSource.Add(fObjectList[static_cast<std::size_t>(i)]);
}

void TomObjectSet::StealFrom(TomObjectSet& aSource) {
  OM_ASSERT(fObjectClass == aSource.fObjectClass, "Internal Error (Object classes are not equal).");
  // From itself the objects would be added again and the list then emptied,
  // losing them all; they already are where they would end up.
  if (&aSource == this) return;
  // Same class, so every object has passed this set's class check already.
  fObjectList.insert(fObjectList.end(), aSource.fObjectList.begin(), aSource.fObjectList.end());
  aSource.fObjectList.clear();
}

// ---------------------------------------------------------------------------
// Finding

TOmObject* TomObjectSet::Lookup(std::int32_t aInt) const {
  const std::int32_t keyIndex = KeyIndexOf(fObjectClass);
  if (keyIndex < 0) return nullptr;
  for (TOmObject* object : fObjectList) {
    if (KeyValueOf(*object, keyIndex) == aInt) return object;
  }
  return nullptr;
}

TOmObject* TomObjectSet::Search(const TOmProperty& aSetProperty,
                                const TOmProperty& aMatchesValueProperty) const {
  const std::int32_t index = aSetProperty.Index();
  if (fSortedByIndex >= 0 && fSortedByIndex == index) {
    // After a descending sort the order is mirrored, and so is the search.
    const bool descending = fSortedDirection == sdDecending;
    std::int32_t low = 0;
    std::int32_t high = Count() - 1;
    while (high >= low) {
      const std::int32_t mid = low + (high - low) / 2;
      TOmObject* object = fObjectList[static_cast<std::size_t>(mid)];
      const std::int32_t c =
          Directed(PropertyOf(*object, index).Compare(aMatchesValueProperty), descending);
      if (c == 0) return object;
      if (c < 0) {
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return nullptr;
  }
  // The last match wins, so scanning from the end can stop at the first one.
  for (auto it = fObjectList.rbegin(); it != fObjectList.rend(); ++it) {
    if (PropertyOf(**it, index).Compare(aMatchesValueProperty) == 0) return *it;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Sorting

void TomObjectSet::SortByProperty(const TOmProperty& aProp, TSortDirection aSortDir) {
  if (Count() < 2) return;
  const std::int32_t index = SortIndexOf(fObjectClass, aProp);
  SortByIndex(fObjectList, index, aSortDir == sdDecending);
  fSortedByIndex = index;
  fSortedDirection = aSortDir;
}

void TomObjectSet::SortByProperty(std::int32_t aPropNum, TSortDirection aSortDir) {
  if (Count() < 2) return;
  SortByIndex(fObjectList, aPropNum, aSortDir == sdDecending);
  fSortedByIndex = aPropNum;
  fSortedDirection = aSortDir;
}

void TomObjectSet::SortByProperties(const TomPropArray& aPropArray, TSortDirection aSortDir) {
  fSortedByIndex = -1;
  if (Count() < 2 || aPropArray.empty()) return;
  std::vector<std::int32_t> indexes;
  indexes.reserve(aPropArray.size());
  for (const TOmProperty* prop : aPropArray) indexes.push_back(SortIndexOf(fObjectClass, *prop));
  if (indexes.size() == 1) {
    SortByIndex(fObjectList, indexes.front(), aSortDir == sdDecending);
  } else {
    SortByIndexes(fObjectList, indexes, aSortDir == sdDecending);
  }
  fSortedByIndex = indexes.front();
  fSortedDirection = aSortDir;
}

void TomObjectSet::SortByFunction(const TomObjectCompareFunc& aCompareFunction,
                                  TSortDirection aSortDir) {
  if (Count() < 2) return;
  const bool descending = aSortDir == sdDecending;
  struct TEntry {
    TOmObject* Obj;
  };
  SortObjects<TEntry>(
      fObjectList, [](TOmObject* aObject) { return TEntry{aObject}; },
      [&aCompareFunction, descending](const TEntry& a, const TEntry& aPivot) {
        return Directed(aCompareFunction(a.Obj, aPivot.Obj), descending);
      });
}

const TOmProperty* TomObjectSet::SortedByProperty() const {
  if (fSortedByIndex < 0) return nullptr;
  return fObjectClass.GetTemplate()->GetProperty(fSortedByIndex);
}

}  // namespace om
