// Services of empty entry points only: present in the table, doing nothing.
#include "services/services.h"

SERVICE_ROW({.name = "devinit_arch", .start = service_empty});
SERVICE_ROW({.name = "drivers", .start = service_empty, .stop = service_empty});
SERVICE_ROW({.name = "drivers_net", .start = service_empty});
SERVICE_ROW({.name = "hostapdwan", .start = service_empty});
SERVICE_ROW({.name = "overclocking", .start = service_empty});
SERVICE_ROW({.name = "wlconf", .start = service_empty, .stop = service_empty});
