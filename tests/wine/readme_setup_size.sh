#!/usr/bin/env bash
# README names setup.exe's size once ("setup.exe is N bytes"), for the default build type; that
# figure must be the size of the setup.exe built here.
#
#   readme_setup_size.sh README.md SETUP.EXE
set -euo pipefail
figures=$(grep -o 'setup\.exe is [0-9,]* bytes' "$1" | sort -u)
[ "$(printf '%s\n' "$figures" | grep -c .)" = 1 ] || { echo "README names setup.exe's size other than once: $figures" >&2; exit 1; }
named=$(printf '%s\n' "$figures" | tr -dc 0-9)
built=$(stat -c %s "$2")
[ "$named" = "$built" ] || { echo "README says setup.exe is $named bytes; the build made $built" >&2; exit 1; }
echo "setup.exe is $built bytes, as README says"
