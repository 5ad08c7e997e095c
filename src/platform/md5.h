// MD5 (RFC 1321), for the identifiers derived from a MAC address, and MD5-crypt, the account
// password hash the web interface and the account files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct zo_md5_ctx {
  uint32_t state[4];
  uint64_t bytes;
  unsigned char block[64];
};
void zo_md5_begin(zo_md5_ctx *ctx);
void zo_md5_hash(const void *data, size_t len, zo_md5_ctx *ctx);
void zo_md5_end(unsigned char digest[16], zo_md5_ctx *ctx);

// MD5-crypt of password under setting: "$1$" and a salt of up to 8 characters, ended by "$" or by the
// end of setting (a whole "$1$<salt>$<hash>" is a setting too, so a hash checks a password).
// Gives "$1$<salt>$<22 characters>", or "" when setting is not of that kind or its salt holds a
// character that would break a passwd line (':', ';', '*', '!', '\\', blank or control).
std::string md5_crypt(std::string_view password, std::string_view setting);
