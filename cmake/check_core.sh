#!/bin/sh
# Fails when an object of the portable core needs anything but the platform
# interface, the core itself and the few memory routines a compiler may emit:
# no heap, no C++ run-time, no C library.
set -eu
bad=$(nm -u -C "$@" | awk '{print $2}' | sort -u |
      grep -v -E '^(dos::|runtime::|palette::|memcpy$|memset$|memmove$|memcmp$)' || true)
if [ -n "$bad" ]; then
    echo "the portable core needs symbols it must not use:" >&2
    echo "$bad" >&2
    exit 1
fi
