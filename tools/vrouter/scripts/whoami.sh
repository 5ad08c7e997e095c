#!/bin/sh
# The internet host's page (/var/www/cgi-bin/whoami): the address the request came from.
# The web server listens on IPv6 too: an IPv4 caller comes as [::ffff:a.b.c.d].
a=${REMOTE_ADDR#[}; a=${a%]}; a=${a#::ffff:}
printf 'Content-Type: text/plain\r\n\r\n%s\n' "$a"
