#include "core/sorting.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace kiv::sorting {

namespace {

[[noreturn]] void throw_error(err::Id id) {
  throw std::runtime_error(std::string(err::category_name(id)) + " error: " + err::name(id));
}

[[noreturn]] void fail(err::Id id) {
  raise_error(id);
  throw_error(id);
}

int sign(int r) { return (r > 0) - (r < 0); }

// One sort: the array, its record size and the caller's callback.
class Records {
 public:
  Records(void* base, size_t size, void* arg1, void* arg2, Compare callback)
      : base_(static_cast<uint8_t*>(base)), size_(size), bytewise_(size % 4 != 0), arg1_(arg1),
        arg2_(arg2), callback_(callback) {}

  uint8_t* at(size_t i) const { return base_ + i * size_; }
  size_t size() const { return size_; }
  // -1, 0 or 1: whether record x sorts before, with or after record y.
  int order(const uint8_t* x, const uint8_t* y) const { return sign(callback_(x, y, arg1_, arg2_)); }
  int order(size_t x, size_t y) const { return order(at(x), at(y)); }
  void exchange(size_t x, size_t y) const { swap(at(x), at(y), size_, bytewise_); }
  void move(uint8_t* to, const uint8_t* from, size_t n) const { std::memmove(to, from, n * size_); }
  // The same records seen from record `first` on.
  Records from(size_t first) const { return Records(at(first), size_, arg1_, arg2_, callback_); }

 private:
  uint8_t* base_;
  size_t size_;
  bool bytewise_;
  void* arg1_;
  void* arg2_;
  Compare callback_;
};

// ---- merge sort ----

constexpr size_t min_run = 24;

void reverse(const Records& r, size_t first, size_t last) {
  while (first < last) r.exchange(first++, last--);
}

// Ends the run that starts at `start`, at least min_run records long unless the array ends first.
size_t find_run(const Records& r, size_t start, size_t n) {
  size_t end = start + 1;
  if (end < n) {
    if (r.order(start, end) > 0) {
      while (++end < n && r.order(end - 1, end) > 0) {
      }
      reverse(r, start, end - 1);
    } else {
      while (++end < n && r.order(end - 1, end) <= 0) {
      }
    }
  }
  size_t wanted = start + min_run < n ? start + min_run : n;
  for (; end < wanted; ++end)
    for (size_t j = end; j > start && r.order(j - 1, j) > 0; --j) r.exchange(j - 1, j);
  return end;
}

// Powersort's power of the boundary between runs [s1, s2) and [s2, e2) of n records.
int node_power(size_t s1, size_t s2, size_t e2, size_t n) {
  uint64_t a = uint64_t{s1} + s2;
  uint64_t b = uint64_t{s2} + e2;
  int count = 0;
  while ((a >= n) == (b >= n)) {
    ++count;
    if (a >= n) {
      a -= n;
      b -= n;
    }
    a <<= 1;
    b <<= 1;
  }
  return count + 1;
}

// Merges the adjacent runs [lo, mid) and [mid, hi) stably, copying the shorter one to `buffer`.
void merge_runs(const Records& r, size_t lo, size_t mid, size_t hi, uint8_t* buffer) {
  const size_t size = r.size();
  size_t left = mid - lo;
  size_t right = hi - mid;
  if (right < left) {
    r.move(buffer, r.at(mid), right);
    size_t i = mid;    // left records [lo, i) still to place
    size_t j = right;  // buffered records [0, j) still to place
    size_t d = hi;     // records from d on are placed; always d - i == j
    try {
      while (j > 0 && i > lo) {
        if (r.order(r.at(i - 1), buffer + (j - 1) * size) > 0)
          r.move(r.at(--d), r.at(--i), 1);
        else
          r.move(r.at(--d), buffer + --j * size, 1);
      }
    } catch (...) {
      r.move(r.at(i), buffer, j);
      throw;
    }
    r.move(r.at(lo), buffer, j);
  } else {
    r.move(buffer, r.at(lo), left);
    size_t i = 0;   // buffered records [i, left) still to place
    size_t j = mid;  // right records [j, hi) still to place
    size_t d = lo;   // records before d are placed; always j - d == left - i
    try {
      while (i < left && j < hi) {
        if (r.order(buffer + i * size, r.at(j)) > 0)
          r.move(r.at(d++), r.at(j++), 1);
        else
          r.move(r.at(d++), buffer + i++ * size, 1);
      }
    } catch (...) {
      r.move(r.at(d), buffer + i * size, left - i);
      throw;
    }
    r.move(r.at(d), buffer + i * size, left - i);
  }
}

// ---- quick sort ----

constexpr size_t small_range = 8;

void insertion_sort(const Records& r, size_t n) {
  for (size_t t = 1; t < n; ++t)
    for (size_t j = t; j > 0 && r.order(j - 1, j) > 0; --j) r.exchange(j - 1, j);
}

// Sorts n records of which the first s (s > 0) or the last -s (s < 0) are already sorted and serve
// as the sample that the pivot is taken from.
void quick_sort_step(Records r, int64_t s, size_t n) {
  while (n >= small_range) {
    size_t h = static_cast<size_t>(s < 0 ? -s : s);
    size_t l, m, u;
    if (h <= 2) {
      l = n >= 512 ? 63 : n;
      r.exchange(1, l / 2);
      if (r.order(0, 1) > 0) r.exchange(0, 1);
      if (r.order(1, l - 1) > 0) {
        r.exchange(1, l - 1);
        if (r.order(0, 1) > 0) r.exchange(0, 1);
      }
      m = 1;
      u = 1;
    } else {
      l = h > n / 256 ? n : 16 * h - 1;
      if (s < 0 && l < n) {
        for (size_t t = 0; t < h; ++t) r.exchange(t, n - h + t);
        s = static_cast<int64_t>(h);
      }
      if (s < 0) {
        for (size_t t = 0; t < (h + 1) / 2; ++t) r.exchange(t, n - h + t);
      } else {
        if (l < n) {
          size_t stride = n / l;
          for (size_t t = 0; t < l - h; ++t) r.exchange(h + t, h + t * stride);
        }
        for (size_t t = 1; t <= h / 2; ++t) r.exchange(h - t, l - t);
      }
      m = (h - 1) / 2;
      u = h / 2;
    }

    // Three-way partition of [m + 1, l - u) around the pivot P = record m; records [m, e) equal P.
    const uint8_t* pivot = r.at(m);
    size_t i = m + 1, e = m + 1, j = l - u - 1;
    for (;;) {
      int ri = r.order(r.at(i), pivot);
      while (ri < 0 && i <= j) ri = r.order(r.at(++i), pivot);
      if (i >= j) break;
      if (ri == 0) {
        if (i != e) r.exchange(i, e);
        ++e;
        ++i;
        continue;
      }
      int rj = r.order(r.at(j), pivot);
      while (rj > 0 && i <= j) rj = r.order(r.at(--j), pivot);
      if (i >= j) break;
      r.exchange(i, j);
      if (rj == 0) {
        if (i != e) r.exchange(i, e);
        ++e;
      }
      ++i;
      --j;
      if (i > j) break;
    }
    size_t equal = e - m;
    size_t moved = equal < i - e ? equal : i - e;
    for (size_t k = 0; k < moved; ++k) r.exchange(m + k, i - 1 - k);
    size_t g = i - equal;

    bool upper_left = u < l - i;  // records [i, l) end with the u records of the upper sample
    bool lower_left = m < g;      // records [0, g) start with the m records of the lower sample
    if (l < n) {
      if (upper_left) quick_sort_step(r.from(i), -static_cast<int64_t>(u), l - i);
      if (lower_left) quick_sort_step(r, static_cast<int64_t>(m), g);
      s = static_cast<int64_t>(l);  // the sorted window is the next pass's sample
      continue;
    }
    // Recursion takes the smaller part and the loop the larger, so the depth stays logarithmic.
    if (lower_left && (!upper_left || g >= l - i)) {
      if (upper_left) quick_sort_step(r.from(i), -static_cast<int64_t>(u), l - i);
      s = static_cast<int64_t>(m);
      n = g;
    } else if (upper_left) {
      if (lower_left) quick_sort_step(r, static_cast<int64_t>(m), g);
      r = r.from(i);
      s = -static_cast<int64_t>(u);
      n = l - i;
    } else {
      return;
    }
  }
  insertion_sort(r, n);
}

// Length of the longest sorted prefix (ascending or descending), extended by probing for sorted
// blocks further on when the input looks nearly sorted; answers its last index and direction.
size_t sorted_prefix(const Records& r, size_t n, int& d) {
  d = 0;
  size_t b = n;
  for (size_t t = 1; t < n; ++t) {
    int o = r.order(t - 1, t);
    if (o != 0 && d == 0) d = -o;
    if (o * d > 0) {
      b = t;
      break;
    }
  }
  size_t last = b - 1;
  int64_t score = static_cast<int64_t>(b) * d;
  for (size_t t = b + 1; t < n; t += 97) score -= r.order(t - 1, t);
  if ((score < 0 ? -score : score) <= static_cast<int64_t>(n / 512)) return last;

  if (score * d < 0) {
    last = 0;
    d = -d;
  }
  auto keeps = [&](size_t x, size_t y) { return r.order(x, y) * d <= 0; };
  for (size_t p = last;;) {
    p += 10;
    if (p >= n) break;
    size_t q = p - 1;
    while (p < n && keeps(p - 1, p)) ++p;
    while (q > last && keeps(q - 1, q)) --q;
    if (p - q < 4) continue;
    if (last > 0) {
      size_t k = (p - q) / 2 < last / 4 ? (p - q) / 2 : last / 4;
      size_t i = 0;
      while (i < k && r.order(last - i, q + i) * d > 0) ++i;
      if (i == k) continue;
      last -= i;
      q += i;
      if (q == last + 1 || q == last) {
        last = p - 1;
      } else {
        for (size_t t = 0; t < p - q; ++t) r.exchange(last + 1 + t, q + t);
        last += p - q;
      }
    } else if (q == 0) {
      last = p - 1;
    } else {
      for (size_t t = 0; t < p - q; ++t) r.exchange(t, q + t);
      last = p - q - 1;
    }
  }
  return last;
}

}  // namespace

void (*raise_error)(err::Id id) = throw_error;

void swap(void* a, void* b, size_t bytes, bool bytewise) {
  auto* x = static_cast<uint8_t*>(a);
  auto* y = static_cast<uint8_t*>(b);
  if (bytewise) {
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t t = x[i];
      x[i] = y[i];
      y[i] = t;
    }
    return;
  }
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t t, v;
    std::memcpy(&t, x + i, 4);
    std::memcpy(&v, y + i, 4);
    std::memcpy(x + i, &v, 4);
    std::memcpy(y + i, &t, 4);
  }
}

void merge_sort(void* base, size_t count, size_t size, void* arg1, void* arg2, Compare callback) {
  if (count < 2) return;
  size_t buffer_bytes;
  if (__builtin_mul_overflow(count / 2, size, &buffer_bytes)) fail(err::script_too_long);
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
      static_cast<uint8_t*>(std::malloc(buffer_bytes ? buffer_bytes : 1)), &std::free);
  if (!buffer) fail(err::internal_no_memory);

  Records r(base, size, arg1, arg2, callback);
  struct Pending {
    size_t start;
    int power;
  };
  Pending stack[66];  // powers on the stack strictly increase and never pass 65
  int top = 0;
  size_t s1 = 0;
  size_t e1 = find_run(r, 0, count);
  while (e1 < count) {
    size_t s2 = e1;
    size_t e2 = find_run(r, s2, count);
    int power = node_power(s1, s2, e2, count);
    while (top > 0 && stack[top - 1].power > power) {
      merge_runs(r, stack[top - 1].start, s1, e1, buffer.get());
      s1 = stack[--top].start;
    }
    stack[top++] = {s1, power};
    s1 = s2;
    e1 = e2;
  }
  while (top > 0) {
    merge_runs(r, stack[top - 1].start, s1, count, buffer.get());
    s1 = stack[--top].start;
  }
}

void quick_sort(void* base, size_t count, size_t size, void* arg1, void* arg2, Compare callback) {
  if (count < 2) return;
  Records r(base, size, arg1, arg2, callback);
  int d;
  size_t last = sorted_prefix(r, count, d);
  if (d < 0) reverse(r, 0, last);
  if (last + 1 < count) quick_sort_step(r, static_cast<int64_t>(last + 1), count);
}

}  // namespace kiv::sorting
