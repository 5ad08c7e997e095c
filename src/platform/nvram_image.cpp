// The persistent image codec. Kept free of any other dependency so that the fuzz target can link it
// alone; fields are read and written byte by byte in big-endian order, whatever the host.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/nvram_store.h"

namespace {

// Wraps a flat list of "key=value\0" strings in a checksummed image and reads it back. Encoding
// appends a 16-byte header and then the data as given, without checking it. Decoding settles the
// header, the lengths and the checksum first, and only then walks the entries, sorts them and
// looks for duplicates. A failed check leaves through one helper that empties the result, so a
// caller gets the whole list or nothing.
constexpr std::array<uint32_t, 256> crc_table = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    // The bits are taken lowest first. For i = 128, seven plain shifts bring c to 1, and the
    // eighth step leaves 0xedb88320 as the entry.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

constexpr unsigned char image_magic[4] = {'N', 'V', 'I', 'M'};
constexpr uint32_t image_version = 1;

uint32_t get_be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put_be32(std::string &out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

bool refuse(const char **why, const char *reason, std::vector<nvram_pair> &pairs) {
  if (why) *why = reason;
  // An entry can fail after earlier ones were already added.
  pairs.clear();
  return false;
}

}  // namespace

bool nvram_valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (c == '=' || c < 0x20 || c == 0x7f) return false;
  return true;
}

uint32_t nvram_crc32(const void *data, size_t len) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  // Starting from all ones makes leading zero bytes change the result.
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < len; i++) c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void nvram_image_encode(std::string_view data, std::string &out) {
  out.append(reinterpret_cast<const char *>(image_magic), sizeof(image_magic));
  put_be32(out, image_version);
  put_be32(out, uint32_t(data.size()));
  put_be32(out, nvram_crc32(data.data(), data.size()));
  out.append(data);
}

bool nvram_image_decode(const unsigned char *buf, size_t len, std::vector<nvram_pair> &pairs,
                        const char **why) {
  pairs.clear();
  // This has to come first: the checks below read header bytes up to offset 15.
  if (len < nvram_image_header) return refuse(why, "shorter than its header", pairs);
  if (memcmp(buf, image_magic, sizeof(image_magic)) != 0) return refuse(why, "bad magic", pairs);
  if (get_be32(buf + 4) != image_version) return refuse(why, "unknown format version", pairs);
  uint32_t dlen = get_be32(buf + 8);
  // At least 1, for the closing empty string; data[dlen - 1] below relies on it.
  if (dlen < 1 || dlen > nvram_space) return refuse(why, "bad data length", pairs);
  // len is at least the header size here, so the subtraction cannot wrap.
  if (len - nvram_image_header < dlen) return refuse(why, "truncated", pairs);
  if (len - nvram_image_header > dlen) return refuse(why, "trailing bytes", pairs);
  const unsigned char *data = buf + nvram_image_header;
  if (nvram_crc32(data, dlen) != get_be32(buf + 12)) return refuse(why, "checksum mismatch", pairs);
  // With a zero as last byte, the memchr below finds a terminator for each entry.
  if (data[dlen - 1] != 0) return refuse(why, "unterminated data", pairs);

  const char *p = reinterpret_cast<const char *>(data);
  const char *end = p + dlen;  // the last byte is the closing empty string
  while (p < end - 1) {
    const char *nul = static_cast<const char *>(memchr(p, 0, size_t(end - p)));
    std::string_view entry(p, size_t(nul - p));
    size_t eq = entry.find('=');
    if (entry.empty() || eq == std::string_view::npos) return refuse(why, "entry without '='", pairs);
    std::string_view key = entry.substr(0, eq);
    if (!nvram_valid_key(key)) return refuse(why, "invalid key", pairs);
    // Split at the first '=', so "b=x=y" gives key "b" and value "x=y".
    pairs.push_back({key, entry.substr(eq + 1)});
    p = nul + 1;
  }
  // For "a=1\0" without the closing string, p ends at 4 while end - 1 is 3.
  if (p != end - 1) return refuse(why, "entries run past the data", pairs);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const nvram_pair &a, const nvram_pair &b) { return a.key < b.key; });
  // After the sort equal keys are neighbours, so comparing adjacent pairs is enough.
  for (size_t i = 1; i < pairs.size(); i++)
    if (pairs[i - 1].key == pairs[i].key) return refuse(why, "duplicate key", pairs);
  return true;
}
