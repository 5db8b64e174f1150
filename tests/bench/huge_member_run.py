#!/usr/bin/python3
"""A one-off run, not part of the test command: setup.exe under Wine applying one member of
3.5 GiB, measured from the press of Yes to the next box, with the peak resident memory (VmHWM)
of the setup.exe process read from /proc while it runs, and as it was while the question was
shown.

    huge_member_run.py --setup setup.exe --helper e2e_helper.exe --box-answerer box_answerer.exe \\
        --mkupdate MKUPDATE --workdir DIR [--member-mib 3584 | --delta] [--keep]

The package is written here, record by record (package/package_format.h): its hash list
first, the large member last, so that both members start below 2^31, the farthest the updater
seeks; mkupdate always puts the hash list last, which would place it behind the large member.
The member's checksum comes from `mkupdate checksum`. It needs about three times the member's
size on the work folder's disk (the updater file, the installed file and its staged copy).

With --delta, the file of 3.5 GiB of the delta benchmark's case (d) (delta_bench.py: 20 records
of 4 KiB changed, 1 MiB inserted, 1 MiB removed) is installed in its old version, and the
updater is built by `mkupdate build --old --reference`, which carries it as a delta of about
1 MiB; the result must have the new version's SHA-256. It needs about three times the file's
size as well (old and new while the delta is made, then the installed file and the staged one).
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine"))
from updater_file import GAME_KEY, GAME_KEY_PARENT, INSTALLED_FOLDER_VALUE, PACKAGE_OFFSET, hash_list, package_head  # noqa: E402,E501
from wine_session import Launch, WineSession, parse_blocks, registry_view, vm_hwm_kib  # noqa: E402
from delta_bench import make_huge  # noqa: E402

TITLE = "「ヴァルネア・テイル」 Updater ver 1.00"
MEMBER = "huge.dat"
OLD_LIST = b"uninst.lst\n\0"
MIB = 1 << 20
PIECE = 64 * MIB


def write_member(path, size):
    rng = random.Random(35)
    with open(path, "wb") as f:
        left = size
        while left:
            piece = min(PIECE, left)
            f.write(rng.randbytes(piece))
            left -= piece


def write_updater(stub, member, checksum_hex, out):
    """stub, zero bytes to 0x60000, header, directory [CVN.hvl, MEMBER], hash list, member."""
    size = os.path.getsize(member)
    with open(stub, "rb") as f:
        image = f.read()
    listed = hash_list([(MEMBER.encode(), checksum_hex)])
    head = package_head(image, [(b"CVN.hvl", len(listed)), (MEMBER.encode(), size)])
    start = len(head) + len(listed)
    assert start < 2 ** 31 and start + size < 2 ** 32
    with open(out, "wb") as f:
        f.write(head + listed)
        with open(member, "rb") as src:
            shutil.copyfileobj(src, f, PIECE)
    return start


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while piece := f.read(PIECE):
            digest.update(piece)
    return digest.hexdigest()


def build_delta_updater(options, work, updater, folder):
    """The updater of case (d) as a delta, built against the old file, which then becomes the
    installed one; returns the new file's SHA-256."""
    old, new = make_huge(work)
    for release, path in (("old", old), ("new", new)):
        os.makedirs(os.path.join(work, release))
        os.rename(path, os.path.join(work, release, MEMBER))
    new_sha256 = sha256_of(os.path.join(work, "new", MEMBER))
    started = time.monotonic()
    done = subprocess.run([options.mkupdate, "build", "--stub", options.setup, "-o", updater,
                           "--old", os.path.join(work, "old"), "--reference", os.path.join(work, "new")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    said = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0 or not re.search(rf"changed +{re.escape(MEMBER)} +delta, ", said):
        sys.exit(f"huge: mkupdate build --old did not carry {MEMBER} as a delta:\n{said}")
    print(f"huge: mkupdate build --old took {time.monotonic() - started:.1f} s:\n{said}", flush=True)
    os.remove(os.path.join(work, "new", MEMBER))
    os.rename(os.path.join(work, "old", MEMBER), os.path.join(folder, MEMBER))
    return new_sha256


def same_bytes(installed, updater, start, size):
    if os.path.getsize(installed) != size:
        return False
    with open(installed, "rb") as a, open(updater, "rb") as b:
        b.seek(start)
        while True:
            x = a.read(PIECE)
            if x != b.read(len(x)):
                return False
            if not x:
                return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--setup", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--box-answerer", required=True)
    parser.add_argument("--mkupdate", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--member-mib", type=int, default=3584)
    parser.add_argument("--delta", action="store_true",
                        help="the installed file patched by a delta (case (d) of delta_bench.py)")
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    size = options.member_mib * MIB
    work = os.path.abspath(options.workdir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    free = shutil.disk_usage(work).free
    if free < 3 * size + 2 * 2 ** 30:
        sys.exit(f"{free / 2 ** 30:.1f} GiB free at {work}; {(3 * size + 2 * 2 ** 30) / 2 ** 30:.1f} "
                 f"GiB needed")

    session = WineSession(os.path.join(work, "wine"))
    session.start()
    try:
        updater = session.drive_c("huge", "setup.exe")
        os.makedirs(os.path.dirname(updater))
        folder = session.drive_c("Games", "ヴァルネア・テイル")
        os.makedirs(folder)
        if options.delta:
            # The old release lists the file it installed; the update adds its hash list.
            old_list, new_list = b"huge.dat\nuninst.lst\n\0", b"huge.dat\nuninst.lst\nCVN.hvl\n\0"
            new_sha256 = build_delta_updater(options, work, updater, folder)
        else:
            old_list, new_list = OLD_LIST, b"uninst.lst\nCVN.hvl\nhuge.dat\n\0"
            member = os.path.join(work, MEMBER)
            write_member(member, size)
            done = subprocess.run([options.mkupdate, "checksum", member], stdout=subprocess.PIPE,
                                  check=True)
            checksum = done.stdout.split()[0].decode()
            start = write_updater(options.setup, member, checksum, updater)
            os.remove(member)
            print(f"huge: updater of {os.path.getsize(updater):,} bytes, {MEMBER} of {size:,} bytes "
                  f"from {start:#x}, checksum {checksum}", flush=True)

        with open(os.path.join(folder, "uninst.lst"), "wb") as f:
            f.write(old_list)
        status, out = session.run(options.helper, "reg", registry_view(options.setup),
                                  GAME_KEY_PARENT, GAME_KEY,
                                  INSTALLED_FOLDER_VALUE, "sz", "C:\\Games\\ヴァルネア・テイル")
        if status != 0:
            sys.exit(f"e2e_helper reg: {out}")
        subprocess.run(["sync"], check=False)

        launch = Launch(session, options.helper, updater, timeout=3600)
        pid = session.unix_pid()
        if pid is None:
            sys.exit("no Unix process of setup.exe found")
        # The process's own start: its peak while the question is shown.
        session.run(options.box_answerer, "--title", TITLE, "--timeout", "60", "look")
        at_question = vm_hwm_kib(pid) or 0
        answerer = session.start_program(options.box_answerer, "--title", TITLE, "--timeout",
                                         "60", "yes")
        while not answerer.stdout.readline().startswith(b"pressed: yes"):
            if answerer.poll() is not None:
                sys.exit("box_answerer pressed no Yes")
        answered = time.monotonic()
        answerer.communicate(timeout=120)
        # The next box ends the run: the completion notice or a warning.
        closer = session.start_program(options.box_answerer, "--title", TITLE, "--timeout",
                                       "3600", "look")
        peak = 0
        while closer.poll() is None:
            peak = max(peak, vm_hwm_kib(pid) or 0)
            time.sleep(0.05)
        took = time.monotonic() - answered
        peak = max(peak, vm_hwm_kib(pid) or 0)
        box = parse_blocks(closer.stdout.read().decode("utf-8", "replace"))
        session.run(options.box_answerer, "--title", TITLE, "--timeout", "30", "ok")
        _, code, _ = launch.result()
        text = box[0].get("text", "?") if box else "no box"
        print(f"huge: {took:.1f} s from Yes to the box \"{text.strip()}\"; exit code "
              f"{code if code is None else f'0x{code:08X}'}; peak memory (VmHWM) {peak:,} KiB, "
              f"{at_question:,} KiB while the question was shown: {peak - at_question:,} KiB above it")
        installed = os.path.join(folder, MEMBER)
        if options.delta:
            whole = os.path.exists(installed) and sha256_of(installed) == new_sha256
        else:
            whole = os.path.exists(installed) and same_bytes(installed, updater, start, size)
        with open(os.path.join(folder, "uninst.lst"), "rb") as f:
            listed = f.read()
        print(f"huge: {MEMBER} {'is the new file byte for byte' if whole else 'is NOT the new file'}; "
              f"list {listed!r}; folder: {sorted(os.listdir(folder))}")
        ok = code == 0 and whole and listed == new_list
    finally:
        session.stop()
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
