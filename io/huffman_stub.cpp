// Temporary code-length builder until the DEFLATE side provides kiv::deflate::build_huffman;
// delete this file when that lands.
#include <cstdint>

namespace kiv::deflate {

void build_huffman(const uint32_t* freqs, uint8_t* lengths, int count, int max_length, uint32_t* work) {
  for (int i = 0; i < count; i++) lengths[i] = 0;
  uint32_t* sorted = work;          // symbols by ascending frequency, ties by ascending symbol
  uint32_t* weight = work + count;  // their frequencies, then the tree in place
  int n = 0;
  for (int s = 0; s < count; s++) {
    if (!freqs[s]) continue;
    int i = n++;
    while (i > 0 && weight[i - 1] > freqs[s]) {
      sorted[i] = sorted[i - 1];
      weight[i] = weight[i - 1];
      i--;
    }
    sorted[i] = uint32_t(s);
    weight[i] = freqs[s];
  }
  if (n < 2) {
    lengths[0] = lengths[1] = 1;
    if (n == 1 && sorted[0] > 1) {
      lengths[1] = 0;
      lengths[sorted[0]] = 1;
    }
    return;
  }
  // Moffat and Katajainen: internal nodes overwrite the weights, then parents become depths.
  uint32_t* a = weight;
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; next++) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
  int avail = 1, used = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  while (avail > 0) {
    while (root >= 0 && int(a[root]) == depth) {
      used++;
      root--;
    }
    while (avail > used) {
      a[next--] = uint32_t(depth);
      avail--;
    }
    avail = 2 * used;
    depth++;
    used = 0;
  }
  // Limit the lengths: each round trades one longest code for a deeper split of a shorter one.
  uint32_t per_length[64] = {};
  for (int i = 0; i < n; i++) per_length[a[i] > uint32_t(max_length) ? max_length : a[i]]++;
  uint64_t kraft = 0;
  for (int l = 1; l <= max_length; l++) kraft += uint64_t(per_length[l]) << (max_length - l);
  while (kraft > (uint64_t(1) << max_length)) {
    per_length[max_length]--;
    int l = max_length - 1;
    while (per_length[l] == 0) l--;
    per_length[l]--;
    per_length[l + 1] += 2;
    kraft--;
  }
  int index = n - 1;
  for (int l = 1; l <= max_length; l++)
    for (uint32_t k = 0; k < per_length[l]; k++) lengths[sorted[index--]] = uint8_t(l);
}

}  // namespace kiv::deflate
