// What other folders call of system start: the user's scripts, the factory password, the board's
// boot programs.
#pragma once

// Runs the user's scripts of one event (".wanup", ".firewall", ...) from the script folders.
void run_custom_scripts(const char *pattern);
// Writes the script held in key to /tmp/.<key> (mode 0700); an empty key removes that file. True
// only when the script was written now: only then may it run.
bool write_nvram_script(const char *key);
// The user's firewall scripts, after each load of the rules they add to: the ".firewall" scripts,
// then the rc_firewall setting's, with the firmware's PATH.
void run_firewall_scripts(void);

// True while the administrator password is the factory one (the stored hash or any hash of it):
// the remote shells stay off then, whatever the user name.
bool factory_password_in_use(void);

// startservice, stopservice, startservice_f, startservices, stopservices and ledtool, links to rc
// (boot_programs.cpp): true when argv[0] names one of them, with its exit status in result.
bool boot_program_main(int argc, char **argv, int &result);
