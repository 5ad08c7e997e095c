// MD5 (RFC 1321), for the identifiers derived from a MAC address. Not for anything secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct zo_md5_ctx {
  uint32_t state[4];
  uint64_t bytes;
  unsigned char block[64];
};
void zo_md5_begin(zo_md5_ctx *ctx);
void zo_md5_hash(const void *data, size_t len, zo_md5_ctx *ctx);
void zo_md5_end(unsigned char digest[16], zo_md5_ctx *ctx);
