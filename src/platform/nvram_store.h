// Internals of the NVRAM store shared with its tests, fuzz target and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nvram.h"

struct nvram_pair {
  std::string_view key;
  std::string_view value;
};

// A key is 1+ bytes, none of them '=' or a control character.
bool nvram_valid_key(std::string_view key);

uint32_t nvram_crc32(const void *data, size_t len);

// The persistent image, fields big-endian:
//   0  "NVIM"               magic
//   4  u32 format version    1
//   8  u32 data length L     1..nvram_space
//  12  u32 CRC-32 of data
//  16  data                  "key=value\0" pairs sorted by key, then "\0" (L bytes, nothing after)
inline constexpr size_t nvram_image_header = 16;

// Appends the image of data (nvram_getall's format) to out.
void nvram_image_encode(std::string_view data, std::string &out);
// Checks an image held in memory and fills pairs (views into buf, sorted by key). On refusal returns
// false with the reason in why and pairs empty. Never reads outside [buf, buf + len).
bool nvram_image_decode(const unsigned char *buf, size_t len, std::vector<nvram_pair> &pairs,
                        const char **why);

// Where the store lives for this process (after the first call of any nvram function).
std::string nvram_work_path(void);    // working copy
std::string nvram_states_path(void);  // change markers
std::string nvram_image_path(void);   // persistent image

// Like nvram_close, and also unmaps everything: values returned earlier become invalid. Only for
// the benchmark, which opens the store millions of times.
void nvram_close_unmap(void);
