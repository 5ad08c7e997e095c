// Factory defaults, the boot-time fill-in and the boot-time settings upgrade.
#pragma once

#include <string>
#include <string_view>

// Service `restore_defaults`: fills every missing key from the defaults set at boot, and resets the
// whole store when asked to (sv_restore_defaults, product_name "INSPECTION") or when it is blank.
void start_restore_defaults(void);
// Service `defaults`: unconditional reset to the defaults set, committed at once.
void start_defaults(void);
// Service `nvram`: clears run-time keys at every boot and migrates older layouts (nvram_ver) to the
// current one.
void start_nvram(void);

// The layout version the current code reads; the defaults set carries the same nvram_ver.
constexpr int NVRAM_LAYOUT_VERSION = 10;

// Pieces of the above, kept apart so they can be checked on their own.

// "YYYY-MM-DD" as "Mmm dd YYYY" with the day right-aligned in two places ("Jan  3 2025"); the text
// itself when it is not such a date.
std::string build_date_text(const char *yyyy_mm_dd);
// The rewritten dhcp_start when it holds only a last octet, or "" when it is to be left alone.
std::string dhcp_start_from_octet(const char *dhcp_start, const char *lan_ipaddr);
// The style to switch router_style to: "" when `current` names an entry of dir or there is no
// entry to fall back to; else the first entry (sorted) other than "pwc".
std::string web_style_fallback(const char *dir, const char *current);

// Renames the old radio interface names (ath0, ath1.2, ...) that stand as whole blank-separated words
// of value; everything else, blanks included, stays byte for byte. changed tells whether any did.
std::string rename_old_ifnames(std::string_view value, bool &changed);
// The key under the current radio naming, or "" when the key needs no renaming.
std::string renamed_old_key(std::string_view key);
// One interface-bearing list in the current layout: in every blank-separated entry the field ifield
// is renamed when it is an old radio name, and an entry with fewer than nfields fields is filled up
// with defs (one per field), joined by sep, as far as the fields have a default (a null ends it).
std::string upgrade_iflist(std::string_view list, int ifield, int nfields, char sep,
                           const char *const *defs);
// The QoS client lists (entries of nfields blank-separated fields ending with "|"): short entries
// are filled with "0"; with drop_daemons, entries whose fourth field is "hostapd" or "pppd" go.
std::string upgrade_qos_clients(std::string_view list, int nfields, bool drop_daemons);
// port<n>vlans of the old switch layout: VLANs 16..31 become thousands, other words stay.
std::string upgrade_portvlans(std::string_view list);
