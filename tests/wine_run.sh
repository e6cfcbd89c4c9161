#!/bin/sh
# Runs a Windows program under wine64, then ends every Wine process of its
# prefix (WINEPREFIX). Wine's services, and the desktop process that a window
# brings, keep the standard streams of the program that started them: a
# reader of its output (CTest) would otherwise wait for them without end.
#   tests/wine_run.sh PROGRAM.exe [ARG...]
wine=/usr/lib/wine/wine64
# A prefix copied from the tests' booted one, if there is none yet.
if [ -n "${WINEPREFIX:-}" ]; then
  /usr/bin/python3 "$(dirname "$0")/e2e/wine_prefix.py" "$WINEPREFIX" || exit
fi
status=0
"$wine" "$@" || status=$?
/usr/lib/wine/wineserver -k 2>/dev/null
exit "$status"
