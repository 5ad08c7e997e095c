#!/bin/sh
# /etc/postinit on the virtual board.
# Run in the background once the boot has started its services; nothing to do on the virtual board.
exit 0
