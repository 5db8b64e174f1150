#!/usr/bin/env bash
# The release walkthrough of README.md, run as written: every ```sh block of its section
# "Releasing an update, step by step", in order, in one shell, from a scratch folder that holds
# the source tree (linked) and a small release: old/ and new/ with a changed file in a
# sub-folder, a changed and an added file at the top, an unchanged file, an empty folder, a
# file the new release no longer has, and a large archive changed in a few records, which must
# go as a delta that try proves, the real setup.exe applies under Wine and verify finds in
# place. Then the section "On Windows": its ```sh blocks, and
# every line of its ```bat blocks run with mkupdate.exe under Wine, whose updater file must be
# the one the Linux mkupdate wrote, byte for byte.
# Any command that fails fails the test; the output is printed for the reader.
#
#   readme_walkthrough.sh SOURCE_DIR [SCRATCH]
set -euo pipefail
src=$(cd "$1" && pwd)
if [ -n "${2:-}" ]; then
  rm -rf "$2" && mkdir -p "$2"
  scratch=$(cd "$2" && pwd)
else
  scratch=$(mktemp -d /tmp/readme-walkthrough.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi

# The lines of the KIND blocks (sh, bat) of the README section titled SECTION.
blocks() {
  awk -v section="## $1" -v kind="$2" '
    /^#+ / { inside = ($0 == section) }
    inside && $0 ~ "^ *```" kind "$" { block = 1; next }
    inside && block && /^ *```$/ { block = 0; next }
    inside && block { sub(/^   /, ""); print }' "$src/README.md"
}
commands=$(blocks "Releasing an update, step by step" sh)
windows_build=$(blocks "On Windows" sh)
windows_commands=$(blocks "On Windows" bat)
for found in "$commands" "$windows_build" "$windows_commands"; do
  [ -n "$found" ] || { echo "readme_walkthrough: a block of the walkthrough is missing" >&2; exit 1; }
done

# The source tree as the walkthrough sees it, its own build folders left out.
for entry in "$src"/*; do
  [ "$(basename "$entry")" = build ] || ln -s "$entry" "$scratch/"
done
cd "$scratch"
mkdir -p old/bgm old/save new/bgm new/save new/movie
printf 'game 1.0' > old/game.exe
printf 'archive 1.0' > old/data01.arc
printf 'opening 1.0' > old/bgm/op.ogg
printf 'slot' > old/save/slot1.dat
printf 'game.exe\ndata01.arc\ndata03.arc\nbgm\\op.ogg\n\0' > old/uninst.lst
printf 'game 1.1' > new/game.exe
printf 'archive 1.0' > new/data01.arc
printf 'archive 2' > new/data02.arc
printf 'opening 1.1' > new/bgm/op.ogg
printf 'slot' > new/save/slot1.dat
printf 'gone in 1.1' > old/obsolete.dat
# An archive of 1 MiB whose next release changes three records of 200 bytes in place.
python3 - <<'ARCHIVE'
import random
old = random.Random(3).randbytes(1 << 20)
new = bytearray(old)
for at in (100_000, 500_000, 900_000):
    new[at:at + 200] = random.Random(at).randbytes(200)
open("old/data03.arc", "wb").write(old)
open("new/data03.arc", "wb").write(new)
ARCHIVE

printf '%s\n' "$commands" > walkthrough.sh
echo "== the walkthrough's commands ($(grep -c . walkthrough.sh) lines)"
bash -euo pipefail -x walkthrough.sh 2>&1 | tee walkthrough.log
# The archive went as a delta, try proved it against old/, and the real setup.exe applied it
# (mkupdate run) to a player's copy; verify found it in place.
for said in "changed +data03\.arc +delta, [0-9]+ bytes for the file's 1048576" \
            "data03\.arc: [0-9]+ bytes that make 1048576 .* holds exactly that file" \
            "^exit code: 0x00000000 UPDATE_OK"; do
  grep -qE -- "$said" walkthrough.log || { echo "readme_walkthrough: not said: $said" >&2; exit 1; }
done
cmp new/data03.arc player/data03.arc

printf '%s\n' "$windows_build" > windows-build.sh
echo "== On Windows: building mkupdate.exe"
bash -euo pipefail -x windows-build.sh
# The files a Windows machine gets, and the Linux build's updater file to compare with.
cp build/windows-i686/tools/mkupdate.exe build/windows-i686/entry/setup.exe .
mv out/setup-unsigned.exe out/linux-built.exe
echo "== On Windows: the commands, with mkupdate.exe under Wine"
export UPDATER_WINEPREFIX=$scratch/wineprefix
while read -r program arguments; do
  [ -n "$program" ] || continue
  [ "$program" = mkupdate.exe ] || { echo "readme_walkthrough: not a mkupdate.exe line: $program" >&2; exit 1; }
  echo "+ $program $arguments"
  # The arguments as cmd passes them: split at spaces, backslashes kept.
  read -r -a words <<<"$arguments"
  "$src/cmake/wine-run" ./mkupdate.exe "${words[@]}"
done <<<"$windows_commands"
cmp out/linux-built.exe out/setup-unsigned.exe
echo "== walkthrough: every command succeeded, and mkupdate.exe wrote the same updater file"
