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
  std::string digits;
  for (int i = 0; i < 8; i++) digits += "1234567890";
  struct {
    std::string in;
    size_t piece;  // fed in pieces of this many bytes; 0: at once
    const char *want;
  } vectors[] = {
      {"", 0, "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", 0, "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", 0, "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", 0, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", 0, "c3fcd3d76192e4007dfb496cca67e13b"},
      {digits, 0, "57edf4a22be3c955ac49da2e2107b67a"},
      {digits, 7, "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto &v : vectors) EXPECT_EQ(md5_hex(v.in, v.piece), v.want) << v.in << " in pieces of " << v.piece;
  EXPECT_EQ(md5_hex(std::string(56, 'x'), 3), md5_hex(std::string(56, 'x')));
}

// Hashes made by libxcrypt's crypt() for these settings, and the published example of another
// implementation ("password" under "3azHgidD"): a hash made here must check on any other system
// that reads the account files, and theirs here.
TEST(Md5Crypt, AgreesWithOtherImplementations) {
  const std::string long_pw(129, 'x');
  struct {
    std::string password;
    const char *setting, *hash;
  } cases[] = {
      {"", "$1$abcdefgh$", "$1$abcdefgh$M55TzYaaccxVGbptZWaxX/"},
      {"a", "$1$abcdefgh", "$1$abcdefgh$jUYc1Xi7pkozuzWQ0Dft71"},
      {"admin", "$1$nBXsQFtr$", "$1$nBXsQFtr$LZMpu4XIFJ9MDp5SW9ARz0"},
      {"root", "$1$5VEX3cg1$", "$1$5VEX3cg1$bcPFNSI0c5eeN5jjgeIgz/"},
      {"password", "$1$3azHgidD$", "$1$3azHgidD$SrJPt7B.9rekpmwJwtON31"},
      {"0123456789abcdef", "$1$./Zz09$", "$1$./Zz09$Rs5EEC34h6DxU0SXQomPB0"},
      {"0123456789abcdefg", "$1$s$", "$1$s$ZTJnElfBQOcmBtnU5uXK//"},
      {"s3cret:x", "$1$saltsaltextra$", "$1$saltsalt$17ka7OFDkoYNYoS9MLK8n."},  // salt cut at 8
      {"p\xc3\xa4ss w\xc3\xb6rd", "$1$$", "$1$$C9u/eeRk/E2yylq7/H3Jj1"},
      {long_pw, "$1$LONGpw.7$", "$1$LONGpw.7$BubKSH5aQjWX1z0e1ACwV1"},
      {"Hello world!", "$1$saltstring", "$1$saltstri$YMyguxXMBpd2TEZ.vS/3q1"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(md5_crypt(c.password, c.setting), c.hash) << c.setting;
    // The hash is its own setting: that is how a password is checked.
    EXPECT_EQ(md5_crypt(c.password, c.hash), c.hash) << c.setting;
  }
}

TEST(Md5Crypt, RefusesWhatIsNotAnMd5Setting) {
  for (const char *setting : {"", "$1", "$2$abcdefgh$", "abcdefgh", "$1$ab:cd$", "$1$ab\ncd$", "$1$a b$", "$1$a!$"})
    EXPECT_EQ(md5_crypt("a", setting), "") << setting;
}

}  // namespace

