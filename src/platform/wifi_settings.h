// Wireless settings that belong to the board rather than to a service.
#pragma once

// After a full reset: gives every radio the board's factory passphrase (`wlan<n>_wpa_psk`), on boards
// that come with one. This family has none of its own; the environment variable RC_BOARD_WIFI_PASS
// supplies it (an 8 to 63 character pass phrase or 64 hex digits; anything else is ignored).
void setWifiPass(void);
// Forgets the security settings of WDS link `link` of radio `radio`.
void del_wds_wsec(int radio, int link);
