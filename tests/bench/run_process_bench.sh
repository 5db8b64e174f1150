#!/usr/bin/env bash
# The whole-process benchmark: the updater applying 8 members of 64 MiB against a plain copy of
# the same files in 1 MiB pieces, each file forced to the disk (process_bench.py), natively (the
# stand-in setup against chunked_copy) and under Wine (setup.exe against chunked_copy.exe, the
# 32-bit build that ships where this kernel runs 32-bit code, else the 64-bit one). Build trees
# as the test command has them ($UPDATER_BUILD_ROOT, default build/ in the source tree); only
# the programs it runs are built. About 1.5 GB of temporary files in each tree, removed at the
# end. Arguments go to process_bench.py (--runs N, --member-mib M).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${UPDATER_BUILD_ROOT:-$here/build}
jobs=${UPDATER_JOBS:-2}

can_run_32bit() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }

build() {  # name, cmake arguments..., --, targets...
  local dir=$root/$1; shift
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  cmake -S "$here" -B "$dir" -DUPDATER_BUILD_BENCHMARKS=ON "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@" >/dev/null
}

if can_run_32bit; then windows=windows-i686; else windows=windows-x86_64; fi
build native -- setup mkupdate chunked_copy
build "$windows" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-${windows#windows-}.cmake" \
  -DUPDATER_NATIVE_TOOLS_DIR="$root/native" -- setup box_answerer e2e_helper chunked_copy

echo "== CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/tests/bench/process_bench.py" native --setup "$root/native/entry/setup" \
  --copy "$root/native/tests/bench/chunked_copy" --mkupdate "$root/native/tools/mkupdate" \
  --workdir "$root/native/tests/bench/process-bench" "$@"
echo
w=$root/$windows
python3 "$here/tests/bench/process_bench.py" wine --setup "$w/entry/setup.exe" \
  --copy "$w/tests/bench/chunked_copy.exe" --mkupdate "$root/native/tools/mkupdate" \
  --helper "$w/tools/wine/e2e_helper.exe" --box-answerer "$w/tools/wine/box_answerer.exe" \
  --workdir "$w/tests/bench/process-bench" "$@"
