#!/usr/bin/env bash
# The release walkthrough of README.md, run as written: every ```sh block of its section
# "Releasing an update, step by step", in order, in one shell, from a scratch folder that holds
# the source tree (linked) and a small release: old/ and new/ with a changed file in a
# sub-folder, a changed and an added file at the top, an unchanged file, an empty folder, and a
# file the new release no longer has. Then the section "On Windows": its ```sh blocks, and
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
printf 'game.exe\ndata01.arc\nbgm\\op.ogg\n\0' > old/uninst.lst
printf 'game 1.1' > new/game.exe
printf 'archive 1.0' > new/data01.arc
printf 'archive 2' > new/data02.arc
printf 'opening 1.1' > new/bgm/op.ogg
printf 'slot' > new/save/slot1.dat
printf 'gone in 1.1' > old/obsolete.dat

printf '%s\n' "$commands" > walkthrough.sh
echo "== the walkthrough's commands ($(grep -c . walkthrough.sh) lines)"
bash -euo pipefail -x walkthrough.sh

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
