#!/usr/bin/env bash
# The release walkthrough of README.md, run as written: every ```sh block of its section
# "Releasing an update, step by step", in order, in one shell, from a scratch folder that holds
# the source tree (linked) and a small release: old/ and new/ with a changed file in a
# sub-folder, a changed and an added file at the top, an unchanged file, an empty folder.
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

commands=$(awk '
  /^## / { inside = ($0 == "## Releasing an update, step by step") }
  inside && /^ *```sh$/ { block = 1; next }
  inside && block && /^ *```$/ { block = 0; next }
  inside && block { sub(/^   /, ""); print }' "$src/README.md")
[ -n "$commands" ] || { echo "readme_walkthrough: no sh blocks in the walkthrough" >&2; exit 1; }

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

printf '%s\n' "$commands" > walkthrough.sh
echo "== the walkthrough's commands ($(grep -c . walkthrough.sh) lines)"
bash -euo pipefail -x walkthrough.sh
echo "== walkthrough: every command succeeded"
