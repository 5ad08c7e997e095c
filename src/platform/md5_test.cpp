// MD5 against the test suite of its definition.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/md5.h"

namespace {

// Checks the digest against known input and output pairs, both in one call and in pieces. md5_hex
// runs begin, hash and end on a fresh context and prints the 16 bytes as lower-case hex; chunk 0
// means the whole string at once.
std::string md5_hex(const std::string &s, size_t chunk = 0) {
  zo_md5_ctx ctx;
  zo_md5_begin(&ctx);
  if (!chunk) chunk = s.size() ? s.size() : 1;
  for (size_t i = 0; i < s.size(); i += chunk) zo_md5_hash(s.data() + i, std::min(chunk, s.size() - i), &ctx);
  unsigned char d[16];
  zo_md5_end(d, &ctx);
  std::string hex;
  char b[3];
  for (unsigned char c : d) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

TEST(Md5, TheReferenceVectors) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5_hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  std::string digits;
  for (int i = 0; i < 8; i++) digits += "1234567890";
  EXPECT_EQ(md5_hex(digits), "57edf4a22be3c955ac49da2e2107b67a");
  // The tenth piece covers bytes 63 to 69, so it straddles the 64-byte block boundary.
  EXPECT_EQ(md5_hex(digits, 7), "57edf4a22be3c955ac49da2e2107b67a");  // fed in pieces
  // 56 bytes leave no room for the length in the first block, which forces a second.
  EXPECT_EQ(md5_hex(std::string(56, 'x'), 3), md5_hex(std::string(56, 'x')));
}

}  // namespace
