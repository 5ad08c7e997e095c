#!/bin/sh
# /etc/preinit on the virtual board.
# Run before the services start; the virtual board has nothing to prepare.
exit 0
