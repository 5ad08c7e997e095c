// Rows of services whose files do not open with their row yet; each moves to the top of its
// service's file.
#include "services/services.h"

SERVICE_ROW({.name = "beep", .main = beep_main});
SERVICE_ROW({.name = "checkhostapd", .start = start_checkhostapd});
SERVICE_ROW({.name = "configurewifi", .start = start_configurewifi});
SERVICE_ROW({.name = "deconfigurewifi", .start = start_deconfigurewifi});
SERVICE_ROW({.name = "detectdrivers", .start = start_detectdrivers});
SERVICE_ROW({.name = "ledtracking", .main = ledtracking_main});
SERVICE_ROW({.name = "mesh_params", .main = mesh_params_main});
SERVICE_ROW({.name = "radio_off", .start = start_radio_off, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_0", .start = start_radio_off_0, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_1", .start = start_radio_off_1, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_2", .start = start_radio_off_2, .stop = service_empty});
SERVICE_ROW({.name = "radio_on", .start = start_radio_on, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_0", .start = start_radio_on_0, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_1", .start = start_radio_on_1, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_2", .start = start_radio_on_2, .stop = service_empty});
SERVICE_ROW({.name = "restarthostapd", .start = start_restarthostapd});
SERVICE_ROW({.name = "restarthostapd_ifneeded", .start = start_restarthostapd_ifneeded});
SERVICE_ROW({.name = "ses_led_control", .start = start_ses_led_control});
SERVICE_ROW({.name = "site_survey", .main = site_survey_main});
SERVICE_ROW({.name = "supplicant", .main = supplicant_main});
SERVICE_ROW({.name = "vhtcaps", .main = vhtcaps_main});
SERVICE_ROW({.name = "wifi_drivers", .start = start_wifi_drivers});
