// The 256-bit key WPA derives from a passphrase and the network name (PBKDF2 with HMAC-SHA1, 4096
// rounds), for a passphrase that wpa_supplicant's file cannot carry quoted.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "wireless/internal.h"

namespace {

struct sha1_ctx {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  uint8_t block[64];
  size_t fill = 0;
  uint64_t bytes = 0;
};

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(sha1_ctx &c, const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = c.h[0], b = c.h[1], d3 = c.h[2], d = c.h[3], e = c.h[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) f = (b & d3) | (~b & d), k = 0x5a827999;
    else if (i < 40) f = b ^ d3 ^ d, k = 0x6ed9eba1;
    else if (i < 60) f = (b & d3) | (b & d) | (d3 & d), k = 0x8f1bbcdc;
    else f = b ^ d3 ^ d, k = 0xca62c1d6;
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d, d = d3, d3 = rol(b, 30), b = a, a = t;
  }
  c.h[0] += a, c.h[1] += b, c.h[2] += d3, c.h[3] += d, c.h[4] += e;
}

void sha1_add(sha1_ctx &c, const uint8_t *p, size_t n) {
  c.bytes += n;
  while (n) {
    size_t take = std::min(n, sizeof(c.block) - c.fill);
    memcpy(c.block + c.fill, p, take);
    c.fill += take, p += take, n -= take;
    if (c.fill == sizeof(c.block)) sha1_block(c, c.block), c.fill = 0;
  }
}

void sha1_end(sha1_ctx &c, uint8_t out[20]) {
  uint64_t bits = c.bytes * 8;
  uint8_t pad = 0x80;
  sha1_add(c, &pad, 1);
  pad = 0;
  while (c.fill != 56) sha1_add(c, &pad, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; i++) len[i] = uint8_t(bits >> (56 - 8 * i));
  sha1_add(c, len, 8);
  for (int i = 0; i < 20; i++) out[i] = uint8_t(c.h[i / 4] >> (24 - 8 * (i % 4)));
}

// HMAC-SHA1 with the inner and outer states of the key made once, as PBKDF2 uses one key 8192 times.
struct hmac_sha1 {
  sha1_ctx inner, outer;
  explicit hmac_sha1(std::string_view key) {
    uint8_t k[64] = {};
    if (key.size() > 64) {
      sha1_ctx c;
      sha1_add(c, reinterpret_cast<const uint8_t *>(key.data()), key.size());
      sha1_end(c, k);
    } else {
      memcpy(k, key.data(), key.size());
    }
    uint8_t ipad[64], opad[64];
    for (int i = 0; i < 64; i++) ipad[i] = k[i] ^ 0x36, opad[i] = k[i] ^ 0x5c;
    sha1_add(inner, ipad, 64);
    sha1_add(outer, opad, 64);
  }
  void mac(const uint8_t *p, size_t n, uint8_t out[20]) const {
    sha1_ctx c = inner;
    sha1_add(c, p, n);
    uint8_t d[20];
    sha1_end(c, d);
    c = outer;
    sha1_add(c, d, 20);
    sha1_end(c, out);
  }
};

}  // namespace

std::string wpa_psk_hex(std::string_view passphrase, std::string_view ssid) {
  static const char digits[] = "0123456789abcdef";
  hmac_sha1 prf(passphrase);
  std::string out;
  for (uint8_t block = 1; block <= 2; block++) {
    std::string salt(ssid);
    salt += std::string("\0\0\0", 3) + char(block);
    uint8_t u[20], t[20];
    prf.mac(reinterpret_cast<const uint8_t *>(salt.data()), salt.size(), u);
    memcpy(t, u, 20);
    for (int i = 1; i < 4096; i++) {
      prf.mac(u, 20, u);
      for (int j = 0; j < 20; j++) t[j] ^= u[j];
    }
    for (int j = 0; j < (block == 1 ? 20 : 12); j++) out += digits[t[j] >> 4], out += digits[t[j] & 15];
  }
  return out;
}
