#pragma once
// Rectangle arithmetic shared by window geometry, painting and device-context clipping. Rectangles are
// half-open: right and bottom lie outside.

#include <algorithm>
#include <vector>

#include "platform/win/types.h"

namespace kiv::win::rects {

inline bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

inline RECT intersection(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

inline RECT offset(const RECT& r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Appends the parts of `from` outside `cut`: up to four rectangles.
inline void subtract(const RECT& from, const RECT& cut, std::vector<RECT>& out) {
  const RECT overlap = intersection(from, cut);
  if (empty(overlap)) {
    out.push_back(from);
    return;
  }
  const RECT pieces[] = {{from.left, from.top, from.right, overlap.top},
                         {from.left, overlap.bottom, from.right, from.bottom},
                         {from.left, overlap.top, overlap.left, overlap.bottom},
                         {overlap.right, overlap.top, from.right, overlap.bottom}};
  for (const RECT& p : pieces)
    if (!empty(p)) out.push_back(p);
}

}  // namespace kiv::win::rects
