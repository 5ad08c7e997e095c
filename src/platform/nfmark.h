// Netfilter marks of the services that mark packets. Each service owns one field of the 32-bit mark,
// so marks of different services never collide:
//   QOS      bits 0..11   (mask 0xfff): the shaper's class marks (platform/qos.h)
//   HOTSPOT  bits 12..15  (mask 0xf000)
//   FORWARD  bits 16..19  (mask 0xf0000)
// Bit 20 (0x100000) is the WAN priority mark of the DHCP client start.
#pragma once

#include <cstddef>

// The mark of service as "0x<value>/0x<mask>" text into buf (size bytes), the mark shifted into the
// service's field. An unknown service or a mark that does not fit its field gives "" (logged).
char *get_NFServiceMark(char *buf, size_t size, const char *service, unsigned long mark);
