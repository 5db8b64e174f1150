#!/usr/bin/env bash
# The demo: builds setup.exe and mkupdate, makes a package shaped like the shipped one from
# generated data, installs an old game into a throwaway Wine prefix, runs the updater (its
# question answered Yes by box_answerer, on a private X display), and shows what changed.
#
#   tools/scripts/demo.sh [--keep]
#
#   --keep          keep the work folder (printed at the end) instead of removing it
#
# The updater runs through "mkupdate run", the release engineer's own command. Pictures of the
# boxes come from the end-to-end tests (tests/wine/e2e.py --shots DIR).
#
# DEMO_DIR chooses the work folder, which is then kept (default: a new folder under /tmp).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# A folder given as DEMO_DIR is the caller's and stays; only a folder of our own is removed.
if [ -n "${DEMO_DIR:-}" ]; then
  mkdir -p "$DEMO_DIR"
  work=$(cd "$DEMO_DIR" && pwd)
  keep=1
else
  work=$(mktemp -d /tmp/valnea-demo.XXXXXX)
fi
if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; fi
step() { printf '\n== %s\n' "$*"; }

if [ -f "$root/cmake/install-deps.sh" ]; then
  step "Installing what is missing"
  bash "$root/cmake/install-deps.sh"
fi

# setup.exe is a 32-bit program; where the kernel runs no 32-bit code, Wine's 32-bit side cannot
# start, and the demo runs the 64-bit build of the same source instead.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  toolchain=$root/cmake/mingw-i686.cmake
else
  toolchain=$root/cmake/mingw-x86_64.cmake
fi

step "Building mkupdate (this host) and setup.exe ($(basename "$toolchain" .cmake))"
cmake -S "$root" -B "$work/native" -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Release >"$work/native.log" 2>&1 || { cat "$work/native.log"; exit 1; }
make -C "$work/native" -j2 mkupdate >>"$work/native.log" 2>&1 || { tail -30 "$work/native.log"; exit 1; }
# setup.exe in the project's default build type, the one that is published (README).
cmake -S "$root" -B "$work/windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DUPDATER_BUILD_TESTS=OFF \
  >"$work/windows.log" 2>&1 || { cat "$work/windows.log"; exit 1; }
make -C "$work/windows" -j2 setup run_helpers >>"$work/windows.log" 2>&1 ||
  { tail -30 "$work/windows.log"; exit 1; }
mkupdate=$work/native/tools/mkupdate
stub=$work/windows/entry/setup.exe
helpers=$work/windows/tools/wine
echo "setup.exe: $(stat -c %s "$stub") bytes"

step "Generating the new game files and the old installation"
# The new game folder: two executables, four system archives and seven data archives, of which
# the update carries the one new archive, data01000.arc (1,406,474 bytes). The old installation
# has everything but that archive, in older versions, and an uninstall list naming its files.
reference=$work/reference
game=$work/ヴァルネア・テイル
/usr/bin/python3 - "$reference" "$game" <<'EOF'
import os, random, sys
reference, game = sys.argv[1:3]
names = (["Valnea.exe", "VTLauncher.exe"] + [f"system{n:02d}.arc" for n in range(4)]
         + [f"data{n:05d}.arc" for n in range(400, 1001, 100)])
os.makedirs(reference)
os.makedirs(game)
for n, name in enumerate(names):
    size = 1_406_474 if name == "data01000.arc" else 4096 + 977 * n
    with open(os.path.join(reference, name), "wb") as f:
        f.write(random.Random(n).randbytes(size))
    if name != "data01000.arc":
        with open(os.path.join(game, name), "wb") as f:
            f.write(random.Random(100 + n).randbytes(size))
listed = [n for n in names if n != "data01000.arc"] + ["uninst.lst"]
with open(os.path.join(game, "uninst.lst"), "wb") as f:
    f.write("".join(n + "\n" for n in listed).encode() + b"\0")
EOF
echo "new game folder: $(ls "$reference" | wc -l) files; old installation: $(ls "$game" | wc -l) files"

step "Building the updater file"
"$mkupdate" build --stub "$stub" -o "$work/setup.exe" --reference "$reference" \
  "$reference/data01000.arc"
"$mkupdate" inspect "$work/setup.exe"
echo "(the checksum columns above are the updater's own file checksum, 16 hex digits in the"
echo " byte order the hash list stores; the hash list gives each file's expected one, and its"
echo " own member, \"the hash list itself\", cannot be listed in itself)"

snapshot() {  # name, size and SHA-256 of every file of the installation
  (cd "$game" && for f in *; do printf '%s %s sha256:%s\n' "$f" "$(stat -c %s "$f")" \
    "$(sha256sum "$f" | cut -c1-16)"; done)
}
snapshot >"$work/before.txt"
cp "$game/uninst.lst" "$work/uninst.before"

step "Running the updater under Wine (mkupdate run: answering Yes, then OK)"
status=0
"$mkupdate" run "$work/setup.exe" "$game" --answer yes --helpers "$helpers" | tee "$work/run.txt" || status=$?

step "What changed in $game"
snapshot >"$work/after.txt"
echo "files written (name, size in bytes, the first 16 hex digits of the file's SHA-256, a"
echo "plain content fingerprint; the updater's own checksum is what 'mkupdate checksum' prints):"
# A name in both snapshots with other content was replaced; a name only after was added.
awk 'NR == FNR { before[$1] = $0; next }
     !($1 in before) { print "  added     " $0; next }
     before[$1] != $0 { print "  replaced  " $0 }' "$work/before.txt" "$work/after.txt"
echo "lines added to uninst.lst:"
diff <(tr -d '\0' <"$work/uninst.before") <(tr -d '\0' <"$game/uninst.lst") |
  sed -n 's/^> /  /p' || true
echo "$(grep '^exit code: ' "$work/run.txt")"

[ "$keep" = 0 ] || echo "work folder kept: $work"
exit "$status"
