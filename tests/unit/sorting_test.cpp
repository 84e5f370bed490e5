#include "core/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

using kiv::sorting::merge_sort;
using kiv::sorting::quick_sort;

// A record: a key that decides the order and a tag that tells equal records apart.
struct Rec {
  int32_t key;
  uint32_t tag;
};

struct Counter {
  size_t calls = 0;
  size_t throw_at = 0;  // throw on this call (1-based); 0: never
  int scale = 1;        // answers are multiplied by it: any magnitude must work
};

int compare_keys(const void* a, const void* b, void* counter, void*) {
  auto* c = static_cast<Counter*>(counter);
  if (c && ++c->calls == c->throw_at) throw std::runtime_error("comparison failed");
  int32_t x = static_cast<const Rec*>(a)->key;
  int32_t y = static_cast<const Rec*>(b)->key;
  int r = (x > y) - (x < y);
  return c ? r * c->scale : r;
}

bool key_less(const Rec& a, const Rec& b) { return a.key < b.key; }

std::vector<int32_t> keys(const std::vector<Rec>& v) {
  std::vector<int32_t> k;
  for (const Rec& r : v) k.push_back(r.key);
  return k;
}

std::vector<uint32_t> sorted_tags(const std::vector<Rec>& v) {
  std::vector<uint32_t> t;
  for (const Rec& r : v) t.push_back(r.tag);
  std::sort(t.begin(), t.end());
  return t;
}

enum class Shape { random, few_keys, ascending, descending, runs, descending_runs, all_equal,
                   nearly_sorted, nearly_descending, sawtooth };

std::vector<Rec> make_input(Shape shape, size_t n, std::mt19937& rng) {
  std::vector<Rec> v(n);
  for (size_t i = 0; i < n; ++i) {
    int32_t k = static_cast<int32_t>(rng());
    switch (shape) {
      case Shape::random: break;
      case Shape::few_keys: k = static_cast<int32_t>(rng() % 5); break;
      case Shape::ascending: k = static_cast<int32_t>(i / 3); break;
      case Shape::descending: k = -static_cast<int32_t>(i / 3); break;
      case Shape::runs: k = static_cast<int32_t>((i % 37) + (rng() % 3 == 0 ? 1 : 0)); break;
      case Shape::descending_runs: k = -static_cast<int32_t>(i % 53); break;
      case Shape::all_equal: k = 7; break;
      case Shape::nearly_sorted: k = static_cast<int32_t>(i); break;
      case Shape::nearly_descending: k = -static_cast<int32_t>(i); break;
      case Shape::sawtooth: k = static_cast<int32_t>(i % 300); break;
    }
    v[i] = {k, static_cast<uint32_t>(i)};
  }
  if (shape == Shape::nearly_sorted || shape == Shape::nearly_descending)
    for (size_t swaps = 0; n > 1 && swaps < n / 50 + 1; ++swaps) std::swap(v[rng() % n], v[rng() % n]);
  for (size_t i = 0; i < n; ++i) v[i].tag = static_cast<uint32_t>(i);
  return v;
}

const Shape all_shapes[] = {Shape::random,          Shape::few_keys,   Shape::ascending,
                            Shape::descending,      Shape::runs,       Shape::descending_runs,
                            Shape::all_equal,       Shape::nearly_sorted,
                            Shape::nearly_descending, Shape::sawtooth};
const size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 23, 24, 25, 47, 100, 511, 512, 1000, 4099, 20000};

TEST(MergeSort, EqualsStableSort) {
  std::mt19937 rng(1);
  for (Shape shape : all_shapes) {
    for (size_t n : sizes) {
      std::vector<Rec> v = make_input(shape, n, rng), expected = v;
      std::stable_sort(expected.begin(), expected.end(), key_less);
      Counter c;
      c.scale = n % 2 ? 5 : 1;
      merge_sort(v.data(), v.size(), sizeof(Rec), &c, nullptr, compare_keys);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(v[i].key, expected[i].key) << "shape " << static_cast<int>(shape) << " n " << n;
        ASSERT_EQ(v[i].tag, expected[i].tag) << "shape " << static_cast<int>(shape) << " n " << n;
      }
      if (n < 2) {
        EXPECT_EQ(c.calls, 0u);
      }
    }
  }
}

TEST(QuickSort, OrdersLikeSort) {
  std::mt19937 rng(2);
  for (Shape shape : all_shapes) {
    for (size_t n : sizes) {
      std::vector<Rec> v = make_input(shape, n, rng), expected = v;
      std::sort(expected.begin(), expected.end(), key_less);
      Counter c;
      c.scale = n % 2 ? 3 : 1;
      quick_sort(v.data(), v.size(), sizeof(Rec), &c, nullptr, compare_keys);
      ASSERT_EQ(keys(v), keys(expected)) << "shape " << static_cast<int>(shape) << " n " << n;
      ASSERT_EQ(sorted_tags(v), sorted_tags(expected));
      if (n < 2) {
        EXPECT_EQ(c.calls, 0u);
      }
    }
  }
}

TEST(QuickSort, ManySizesOfRandomData) {
  std::mt19937 rng(3);
  for (size_t n = 0; n < 700; ++n) {
    std::vector<Rec> v = make_input(n % 3 ? Shape::random : Shape::few_keys, n, rng);
    std::vector<Rec> expected = v;
    std::sort(expected.begin(), expected.end(), key_less);
    quick_sort(v.data(), v.size(), sizeof(Rec), nullptr, nullptr, compare_keys);
    ASSERT_EQ(keys(v), keys(expected)) << n;
    ASSERT_EQ(sorted_tags(v), sorted_tags(expected)) << n;
  }
}

TEST(QuickSort, EqualRecordsNeedOneScanAndNoMove) {
  std::mt19937 rng(4);
  std::vector<Rec> v = make_input(Shape::all_equal, 1000, rng), before = v;
  Counter c;
  quick_sort(v.data(), v.size(), sizeof(Rec), &c, nullptr, compare_keys);
  EXPECT_EQ(c.calls, 999u);
  EXPECT_EQ(0, std::memcmp(v.data(), before.data(), v.size() * sizeof(Rec)));
}

TEST(QuickSort, NeverAscendingInputIsReversedWithoutPartition) {
  std::vector<Rec> v;
  for (int i = 0; i < 1000; ++i) v.push_back({-(i / 4), static_cast<uint32_t>(i)});
  Counter c;
  quick_sort(v.data(), v.size(), sizeof(Rec), &c, nullptr, compare_keys);
  EXPECT_EQ(c.calls, 999u);
  for (size_t i = 1; i < v.size(); ++i) ASSERT_LE(v[i - 1].key, v[i].key);
}

TEST(MergeSort, DescendingInputIsOneRun) {
  std::vector<Rec> v;
  for (int i = 0; i < 1000; ++i) v.push_back({1000 - i, static_cast<uint32_t>(i)});
  Counter c;
  merge_sort(v.data(), v.size(), sizeof(Rec), &c, nullptr, compare_keys);
  EXPECT_EQ(c.calls, 999u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(v[i].key, i + 1);
}

// Records whose size is not a multiple of 4 are exchanged byte by byte.
TEST(Sorting, OddAndLargeRecordSizes) {
  std::mt19937 rng(5);
  for (size_t size : {1u, 3u, 6u, 16u, 40u}) {
    size_t n = 3000;
    std::vector<uint8_t> data(n * size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    auto by_first_two = [](const void* a, const void* b, void* size_arg, void*) {
      size_t s = *static_cast<size_t*>(size_arg);
      return std::memcmp(a, b, s < 2 ? s : 2);
    };
    for (bool stable : {true, false}) {
      std::vector<uint8_t> v = data;
      if (stable)
        merge_sort(v.data(), n, size, &size, nullptr, by_first_two);
      else
        quick_sort(v.data(), n, size, &size, nullptr, by_first_two);
      std::vector<std::vector<uint8_t>> got, want;
      for (size_t i = 0; i < n; ++i) {
        got.emplace_back(v.begin() + i * size, v.begin() + (i + 1) * size);
        want.emplace_back(data.begin() + i * size, data.begin() + (i + 1) * size);
      }
      auto key_less2 = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return std::memcmp(a.data(), b.data(), size < 2 ? size : 2) < 0;
      };
      if (stable) {
        std::stable_sort(want.begin(), want.end(), key_less2);
        ASSERT_EQ(got, want) << size;
      } else {
        for (size_t i = 1; i < n; ++i) ASSERT_FALSE(key_less2(got[i], got[i - 1])) << size;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want) << size;
      }
    }
  }
}

// A comparator error anywhere in a sort leaves every record in the array once.
TEST(Sorting, ComparatorErrorKeepsEveryRecord) {
  std::mt19937 rng(6);
  for (Shape shape : {Shape::random, Shape::few_keys, Shape::runs, Shape::nearly_sorted}) {
    for (size_t n : {30u, 200u, 5000u}) {
      for (bool stable : {true, false}) {
        std::vector<Rec> input = make_input(shape, n, rng);
        Counter probe;
        std::vector<Rec> v = input;
        (stable ? merge_sort : quick_sort)(v.data(), n, sizeof(Rec), &probe, nullptr, compare_keys);
        for (size_t k = 0; k < 40; ++k) {
          Counter c;
          c.throw_at = 1 + rng() % probe.calls;
          v = input;
          EXPECT_THROW((stable ? merge_sort : quick_sort)(v.data(), n, sizeof(Rec), &c, nullptr,
                                                          compare_keys),
                       std::runtime_error);
          ASSERT_EQ(sorted_tags(v), sorted_tags(input)) << "throw at " << c.throw_at;
          for (const Rec& r : v) ASSERT_EQ(r.key, input[r.tag].key);
        }
      }
    }
  }
}

// 64-bit floats with NaN: NaN compares equal to everything, so the order is not transitive.
TEST(QuickSort, InconsistentOrderStaysInBounds) {
  std::mt19937 rng(7);
  for (size_t n : {9u, 64u, 600u, 5000u}) {
    std::vector<double> v(n + 2, -12345.0);  // guards on both sides
    for (size_t i = 1; i <= n; ++i)
      v[i] = rng() % 4 ? static_cast<double>(rng() % 1000) : std::numeric_limits<double>::quiet_NaN();
    std::vector<double> before(v.begin() + 1, v.begin() + 1 + n);
    auto cmp = [](const void* a, const void* b, void*, void*) {
      double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
      return (x > y) - (x < y);
    };
    quick_sort(v.data() + 1, n, sizeof(double), nullptr, nullptr, cmp);
    EXPECT_EQ(v.front(), -12345.0);
    EXPECT_EQ(v.back(), -12345.0);
    auto bits = [](std::vector<double> d) {
      std::vector<uint64_t> b(d.size());
      std::memcpy(b.data(), d.data(), d.size() * 8);
      std::sort(b.begin(), b.end());
      return b;
    };
    EXPECT_EQ(bits(std::vector<double>(v.begin() + 1, v.end() - 1)), bits(before));
  }
}

TEST(MergeSort, MemoryFailuresGoThroughTheHook) {
  static std::string raised;
  auto saved = kiv::sorting::raise_error;
  kiv::sorting::raise_error = [](kiv::err::Id id) {
    raised = std::string(kiv::err::category_name(id)) + "/" + kiv::err::name(id);
    throw std::length_error(raised);
  };
  Rec r[2] = {{2, 0}, {1, 1}};
  EXPECT_THROW(merge_sort(r, std::numeric_limits<size_t>::max(), 16, nullptr, nullptr, compare_keys),
               std::length_error);
  EXPECT_EQ(raised, "script/too-long");
#if !defined(SANITIZED_ALLOCATOR)  // the sanitizer's allocator aborts instead of failing
  EXPECT_THROW(merge_sort(r, std::numeric_limits<size_t>::max() / 64, 16, nullptr, nullptr,
                          compare_keys),
               std::length_error);
  EXPECT_EQ(raised, "internal/no-memory");
#endif
  kiv::sorting::raise_error = saved;
}

}  // namespace
