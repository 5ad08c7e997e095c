// The image loader on arbitrary bytes: no crash, no read outside the input, and whatever it accepts
// is a well-formed store that encodes back to an image it accepts again with the same pairs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/nvram_store.h"

static void check(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(data, size);
  // The same bytes as the data of an image with a valid header and checksum, so that the entry
  // parser gets the mutations the checksum would otherwise reject.
  std::string img;
  nvram_image_encode(std::string_view(reinterpret_cast<const char *>(data), size), img);
  std::vector<uint8_t> exact(img.begin(), img.end());
  check(exact.data(), exact.size());
  return 0;
}

static void check(const uint8_t *data, size_t size) {
  std::vector<nvram_pair> pairs;
  const char *why = nullptr;
  if (!nvram_image_decode(data, size, pairs, &why)) {
    if (!why || !pairs.empty()) abort();
    return;
  }
  const char *lo = reinterpret_cast<const char *>(data), *hi = lo + size;
  std::string all;
  for (const nvram_pair &p : pairs) {
    if (!nvram_valid_key(p.key) || p.key.data() < lo || p.value.data() + p.value.size() > hi) abort();
    if (p.value.find('\0') != std::string_view::npos) abort();
    all.append(p.key).push_back('=');
    all.append(p.value).push_back('\0');
  }
  all.push_back('\0');
  if (all.size() > nvram_space) abort();
  std::string img;
  nvram_image_encode(all, img);
  std::vector<nvram_pair> again;
  if (!nvram_image_decode(reinterpret_cast<const unsigned char *>(img.data()), img.size(), again, &why))
    abort();
  if (again.size() != pairs.size()) abort();
  for (size_t i = 0; i < pairs.size(); i++)
    if (again[i].key != pairs[i].key || again[i].value != pairs[i].value) abort();
}
