// Netlink attributes (host byte order) read with minimum lengths, so that a short or malformed
// reply is never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct nl_span {
  const uint8_t *data = nullptr;
  size_t len = 0;
  bool present = false;
};

// Attributes of types 1..N-1 into tb; minlen[type] is the least payload that type may have, shorter
// ones stay absent. A header that does not fit ends the walk, and the result is false.
template <size_t N>
bool nl_parse(const uint8_t *p, size_t len, nl_span (&tb)[N], const uint8_t (&minlen)[N]) {
  size_t at = 0;
  while (len - at >= 4) {
    uint16_t alen, type;
    memcpy(&alen, p + at, 2);
    memcpy(&type, p + at + 2, 2);
    type &= 0x3fff;
    if (alen < 4 || alen > len - at) return false;
    if (type < N && size_t(alen - 4) >= minlen[type]) tb[type] = {p + at + 4, size_t(alen - 4), true};
    size_t step = (size_t(alen) + 3) & ~size_t(3);
    if (step > len - at) break;
    at += step;
  }
  return true;
}

// Calls each(type, payload, length) for every attribute of a block, in order (the type without its
// flag bits); a header that does not fit ends the walk.
template <typename Each>
void nl_for_each(const uint8_t *p, size_t len, Each each) {
  size_t at = 0;
  while (len - at >= 4) {
    uint16_t alen, type;
    memcpy(&alen, p + at, 2);
    memcpy(&type, p + at + 2, 2);
    if (alen < 4 || alen > len - at) break;
    each(uint16_t(type & 0x3fff), p + at + 4, size_t(alen - 4));
    size_t step = (size_t(alen) + 3) & ~size_t(3);
    if (step > len - at) break;
    at += step;
  }
}

// The attributes nested in the top-level attribute of type outer (the last one, as nl_parse keeps
// it): 1 when read, 0 when there is none, -1 when the nest does not hold its own headers.
template <size_t N>
int nl_parse_nested(const uint8_t *p, size_t len, uint16_t outer, nl_span (&tb)[N], const uint8_t (&minlen)[N]) {
  nl_span found;
  nl_for_each(p, len, [&](uint16_t type, const uint8_t *data, size_t n) {
    if (type == outer) found = {data, n, true};
  });
  if (!found.present) return 0;
  return nl_parse(found.data, found.len, tb, minlen) ? 1 : -1;
}
