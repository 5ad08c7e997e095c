// Crafted netlink attributes for the parsers' tests (host byte order, as the kernel sends them).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace nlattr_test {

using bytes = std::vector<uint8_t>;

inline void put_attr(bytes &out, uint16_t type, const bytes &payload) {
  uint16_t len = uint16_t(4 + payload.size());
  uint8_t h[4];
  memcpy(h, &len, 2);
  memcpy(h + 2, &type, 2);
  out.insert(out.end(), h, h + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  while (out.size() % 4) out.push_back(0);
}
template <class T>
bytes num(T v) {
  bytes b(sizeof(T));
  memcpy(b.data(), &v, sizeof(T));
  return b;
}

}  // namespace nlattr_test
