// Host names to IPv4 addresses without the C library's name service: getaddrinfo in a static program
// still goes through the name-service switch at run time (nsswitch.conf, and dlopen of the modules
// it names from the shared C library the board does not carry), and brings the whole of it, with
// the dynamic loader, into the binary. The answer is the one getaddrinfo gives for an A record with
// "hosts: files dns": /etc/hosts first, then the servers of /etc/resolv.conf over UDP.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the resolver file says, as the C library reads it: up to three "nameserver" lines (IPv4 or
// IPv6; none means the local server 127.0.0.1), the last of "domain" and "search" (up to six
// domains), and "options" ndots:N (1), timeout:N seconds (5, at most 30) and attempts:N (2, at
// most 5). Lines starting with '#' or ';' are comments; what it does not know is left out.
struct resolver_conf {
  struct server {
    int family = AF_INET;  // AF_INET or AF_INET6
    in6_addr addr6{};
    in_addr addr{};
  };
  std::vector<server> servers;
  std::vector<std::string> search;
  int ndots = 1;
  int timeout_s = 5;
  int attempts = 2;
};
resolver_conf parse_resolver_conf(std::string_view text);

// The first IPv4 address /etc/hosts-style text gives name (or one of the aliases), compared
// without regard to case.
std::optional<in_addr> hosts_lookup(std::string_view hosts, std::string_view name);

// The names tried in order for name under conf: a name with ndots dots or more as it is first,
// then under each search domain; one with fewer the other way round; one ending in "." only as it is.
std::vector<std::string> resolver_candidates(std::string_view name, const resolver_conf &conf);

// A DNS query for the A record of name with this id; empty when name cannot be encoded.
std::string dns_query_a(std::string_view name, uint16_t id);
// What a reply to that query says.
struct dns_answer {
  enum kind_t { address, no_such_name, no_address, server_failed, not_a_reply } kind = not_a_reply;
  in_addr addr{};
};
// The first A record of name (or of the names it is an alias of, in the reply's own order) in a
// reply to dns_query_a(name, id). A reply with another id or question, or one that does not hold
// together, is not_a_reply.
dns_answer dns_parse_reply(const unsigned char *msg, size_t len, std::string_view name, uint16_t id);

// The IPv4 address of name from /etc/hosts, then from the DNS servers of /etc/resolv.conf.
// Each server is asked over UDP and given conf.timeout_s seconds to answer, conf.attempts rounds.
std::optional<in_addr> resolve_ipv4(const char *name);
// The same with the files' texts given.
std::optional<in_addr> resolve_ipv4_with(std::string_view name, std::string_view hosts,
                                         std::string_view resolv_conf);
