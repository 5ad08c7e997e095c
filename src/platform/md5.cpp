// MD5 with explicit little-endian byte order, so the big-endian board gets the same digest.
#include "platform/md5.h"

#include <algorithm>
#include <cstring>

namespace {

// Computes MD5 over input that may arrive in pieces of any size. zo_md5_begin sets the start
// state, zo_md5_hash collects bytes in a 64-byte block and runs transform whenever it fills, and
// zo_md5_end pads the rest and writes the digest. The context carries everything between calls, so
// begin must come first, and after end it needs a new begin.
const uint32_t k_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
const unsigned char shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, since a shift by 32 is undefined; the amounts in shifts run from 4 to 23.
uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const unsigned char *p) {
  uint32_t m[16];
  // Built byte by byte, so 01 02 03 04 gives 0x04030201 on either byte order. The casts keep the
  // top byte's shift out of signed int.
  for (int i = 0; i < 16; i++)
    m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
           uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    // Each round visits all 16 words in its own order: i = 17 takes word (85 + 1) % 16 = 6, i = 33
    // takes word 104 % 16 = 8.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + k_table[i] + m[g], shifts[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void zo_md5_begin(zo_md5_ctx *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bytes = 0;
}

void zo_md5_hash(const void *data, size_t len, zo_md5_ctx *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  // The fill level comes from the count before this call, so it must be read before len is added.
  // With 60 bytes held and 10 more given, 4 complete the block and 6 start the next.
  size_t used = ctx->bytes % 64;
  ctx->bytes += len;
  while (len > 0) {
    size_t n = 64 - used < len ? 64 - used : len;
    memcpy(ctx->block + used, p, n);
    used += n;
    p += n;
    len -= n;
    if (used == 64) {
      transform(ctx->state, ctx->block);
      used = 0;
    }
  }
}

void zo_md5_end(unsigned char digest[16], zo_md5_ctx *ctx) {
  // Taken before padding, because zo_md5_hash adds the padding to bytes as well.
  uint64_t bits = ctx->bytes * 8;
  unsigned char pad[72] = {0x80};
  size_t used = ctx->bytes % 64;
  // Leaves 8 bytes for the length at a block's end: 3 used bytes need 53 of padding, 60 need 60
  // and spill into another block. The result is 1 to 64, within pad.
  size_t padlen = used < 56 ? 56 - used : 120 - used;
  unsigned char len_le[8];
  for (int i = 0; i < 8; i++) len_le[i] = (unsigned char)(bits >> (8 * i));
  zo_md5_hash(pad, padlen, ctx);
  zo_md5_hash(len_le, 8, ctx);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) digest[4 * i + j] = (unsigned char)(ctx->state[i] >> (8 * j));
}

namespace {

void md5_add(zo_md5_ctx *ctx, std::string_view s) { zo_md5_hash(s.data(), s.size(), ctx); }

bool salt_char_ok(unsigned char c) {
  return c > ' ' && c < 0x7f && !strchr(":;*!\\", c);
}

}  // namespace

// The algorithm as the other systems that read these hashes compute it: 1000 rounds over the
// password, the salt and the previous digest, then the digest in crypt's own base-64 order.
std::string md5_crypt(std::string_view password, std::string_view setting) {
  constexpr std::string_view magic = "$1$";
  if (setting.substr(0, magic.size()) != magic) return "";
  std::string_view salt = setting.substr(magic.size());
  salt = salt.substr(0, std::min(salt.find('$'), size_t(8)));
  for (unsigned char c : salt)
    if (!salt_char_ok(c)) return "";

  unsigned char alt[16], final[16];
  zo_md5_ctx ctx;
  zo_md5_begin(&ctx);
  md5_add(&ctx, password);
  md5_add(&ctx, salt);
  md5_add(&ctx, password);
  zo_md5_end(alt, &ctx);

  zo_md5_begin(&ctx);
  md5_add(&ctx, password);
  md5_add(&ctx, magic);
  md5_add(&ctx, salt);
  for (size_t left = password.size(); left > 0; left -= std::min(left, size_t(16)))
    zo_md5_hash(alt, std::min(left, size_t(16)), &ctx);
  for (size_t i = password.size(); i; i >>= 1) {
    if (i & 1)
      zo_md5_hash("", 1, &ctx);
    else
      zo_md5_hash(password.data(), 1, &ctx);  // i > 0: the password is not empty
  }
  zo_md5_end(final, &ctx);

  for (int round = 0; round < 1000; round++) {
    zo_md5_begin(&ctx);
    if (round & 1)
      md5_add(&ctx, password);
    else
      zo_md5_hash(final, 16, &ctx);
    if (round % 3) md5_add(&ctx, salt);
    if (round % 7) md5_add(&ctx, password);
    if (round & 1)
      zo_md5_hash(final, 16, &ctx);
    else
      md5_add(&ctx, password);
    zo_md5_end(final, &ctx);
  }
  // Explicit wipe: these hold what the password hashes to on its way.
  memset(alt, 0, sizeof(alt));
  memset(&ctx, 0, sizeof(ctx));

  static const char b64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out(magic);
  out += salt;
  out += '$';
  auto put = [&out](unsigned v, int n) {
    while (n-- > 0) {
      out += b64[v & 63];
      v >>= 6;
    }
  };
  static const unsigned char order[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto &o : order) put(unsigned(final[o[0]]) << 16 | unsigned(final[o[1]]) << 8 | final[o[2]], 4);
  put(final[11], 2);
  memset(final, 0, sizeof(final));
  return out;
}
