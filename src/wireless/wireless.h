// The wireless services: radio drivers, interface configuration, the authenticator files and daemons,
// teardown and the authenticator watchdog. What the rest of rc calls; the folder's own parts are in
// wireless/internal.h.
#pragma once

// ---- drivers.cpp ----
void start_wifi_drivers(void);
void start_detectdrivers(void);
int detect_pci_drivers(void);
int detect_usb_drivers(void);

// ---- deconfigure.cpp ----
void start_deconfigurewifi(void);
void start_checkhostapd(void);
void start_restarthostapd(void);
void start_restarthostapd_ifneeded(void);

// ---- configurewifi.cpp ----
void start_configurewifi(void);

// ---- supplicant.cpp ----
int supplicant_main(int argc, char **argv);  // supplicant <interface> [ssid]

// ---- site_survey.cpp (decoding in survey_ie.h) ----
int site_survey_main(int argc, char **argv);  // site_survey [interface]

// ---- mesh_params.cpp ----
int mesh_params_main(int argc, char **argv);
int vhtcaps_main(int argc, char **argv);  // vhtcaps <interface>

// ---- radio_switch.cpp: radio -1 is every radio ----
void radio_off(int radio);
void radio_on(int radio);
void start_radio_off(void);
void start_radio_off_0(void);
void start_radio_off_1(void);
void start_radio_off_2(void);
void start_radio_on(void);
void start_radio_on_0(void);
void start_radio_on_1(void);
void start_radio_on_2(void);

// ---- leds.cpp ----
void start_ses_led_control(void);
int beep_main(int argc, char **argv);        // beep <interface> <gpio> <polarity>
int ledtracking_main(int argc, char **argv); // ledtracking <interface> <gpio> <polarity> <snr-max> [snr]
