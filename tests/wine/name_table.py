#!/usr/bin/env python3
"""Names at the edges of code page 932 (tests/support/cp932_edge_names.txt), applied by the
release gate natively (mkupdate try, the updater's own code built for Linux) and by the real
setup.exe under Wine (mkupdate run) to copies of one old release: both folders must be the
same, file names and bytes, and equal to the new release.

    name_table.py --mkupdate MKUPDATE --setup SETUP.EXE --helpers DIR --workdir DIR"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tree_state import read_folder  # noqa: E402

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "cp932_edge_names.txt")


def table():
    """[(change, path)] of the table, paths with '/'."""
    rows = []
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                change, path = line.split(None, 1)
                rows.append((change, path.strip()))
    return rows


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def mkupdate(options, *args, expect=0):
    done = subprocess.run([options.mkupdate, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = done.stdout.decode("utf-8", errors="replace")
    print(f"$ mkupdate {' '.join(args)}\n{out}", flush=True)
    if done.returncode != expect:
        sys.exit(f"name_table: mkupdate {args[0]} exited with {done.returncode}, not {expect}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mkupdate", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--workdir", required=True)
    options = parser.parse_args()

    work = os.path.abspath(options.workdir)
    shutil.rmtree(work, ignore_errors=True)
    old, new = os.path.join(work, "old"), os.path.join(work, "new")
    put(os.path.join(old, "uninst.lst"), b"uninst.lst\n\0")
    rows = table()
    for change, path in rows:
        if change != "added":
            put(os.path.join(old, path), f"old {path}".encode())
        put(os.path.join(new, path), f"{'old' if change == 'same' else 'new'} {path}".encode())

    updater = os.path.join(work, "setup.exe")
    mkupdate(options, "build", "--stub", options.setup, "-o", updater, "--old", old + "/", "--reference", new + "/")
    out = mkupdate(options, "try", updater, "--old", old + "/", "--new", new + "/", "--keep")
    kept = [line.split(": ", 1)[1] for line in out.splitlines() if line.startswith("scratch folder kept: ")]
    tried = os.path.join(kept[0], "install")

    player = os.path.join(work, "player")
    shutil.copytree(old, player)
    mkupdate(options, "run", updater, player, "--answer", "yes", "--helpers", options.helpers)
    mkupdate(options, "verify", updater, player)

    native, windows = read_folder(tried), read_folder(player)
    shutil.rmtree(kept[0], ignore_errors=True)
    failures = []
    for name in sorted(set(native) | set(windows)):
        if native.get(name) != windows.get(name):
            failures.append(f"{name}: natively {'there' if name in native else 'missing'}, "
                            f"under Wine {'there' if name in windows else 'missing'}, or other bytes")
    release = read_folder(new)
    for change, path in rows:
        if windows.get(path) != release.get(path):
            failures.append(f"{path} ({change}): not as in the new release after the real setup.exe")
    for failure in failures:
        print(f"FAILED: {failure}")
    if failures:
        sys.exit(f"name_table: {len(failures)} differences")
    print(f"name_table: {len(rows)} names, the same folder natively and under Wine, equal to the new release")


if __name__ == "__main__":
    main()
