// The thin daemons whose start is more than "run it when its switch says so". The other thin
// daemons are table rows only (program, label, switch).
#pragma once

void start_radio_timer(void);
void start_ttraff(void);
