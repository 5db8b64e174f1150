#!/usr/bin/python3
"""The whole-process benchmark: the updater applying 8 members of 64 MiB into an install folder,
against chunked_copy copying the same eight files in 1 MiB pieces, each file forced to the disk
at its end. Both run as the programs they are, fresh folders each time, alternately; the best
and the median of the runs are reported, with the ratio of the medians (goal: at most 1.0) and
the updater's peak resident memory (VmHWM).

    process_bench.py native --setup SETUP --copy chunked_copy --mkupdate MKUPDATE [--runs N]
    process_bench.py wine --setup setup.exe --copy chunked_copy.exe --helper e2e_helper.exe \\
        --box-answerer box_answerer.exe --mkupdate MKUPDATE [--runs N]

With --delta the update is one archive of --delta-mib MiB (default 1024) in which 100 records of
200 bytes changed in place, carried as a delta (mkupdate build --old --reference): the install
folder holds the old archive (a hard link to it: the updater only reads the file it patches), and
the copy copies the new archive.

With --digest the updater is timed against itself instead of the copy: the file as mkupdate
writes it, whose package digest the updater checks before anything, against the same file with
the digest field emptied (as a package written by another tool), which it applies unchecked.

The updater is timed from the answer Yes to the moment its uninstall list, its last write, is in
the folder (natively to its exit, which follows at once): what the player waits for between the
question and the completion notice. The answer comes once the question is shown, after --think
seconds (default 0; a player reads the question for a second or more, and the updater hashes its
package meanwhile). The copy is timed from its start to its exit, under Wine less the same for a
copy of one empty file (Wine's start and end of a process, which the updater's window leaves
out). The updater's peak memory is its VmHWM at the end, and how much that is above its VmHWM
while the question is shown (the process's start: under Wine, Wine's own libraries are most of
it).
"""

import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from updater_file import GAME_KEY, GAME_KEY_PARENT, GAME_KEY_PARTS, INSTALLED_FOLDER_VALUE, installed_folder_bytes, reseal  # noqa: E402,E501
from wine_session import vm_hwm_kib  # noqa: E402

TITLE = "「ヴァルネア・テイル」 Updater ver 1.00"
LIST = "uninst.lst"
OLD_LIST = b"uninst.lst\n\0"
MIB = 1 << 20


def make_sources(folder, sizes):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    paths = []
    for n, size in enumerate(sizes):
        path = os.path.join(folder, f"bench{n}.arc")
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        paths.append(path)
    return paths


def make_delta_release(work, mib):
    """old/ and new/ holding bench.arc: mib MiB, and the same with 100 records of 200 bytes
    changed in place. Returns the build arguments, the old archive and the new one."""
    rng = random.Random(11)
    old, new = (os.path.join(work, which) for which in ("old", "new"))
    data = bytearray(b"".join(rng.randbytes(MIB) for _ in range(mib)))
    os.makedirs(old)
    with open(os.path.join(old, "bench.arc"), "wb") as f:
        f.write(data)
    for at in sorted(rng.randrange(len(data) - 200) for _ in range(100)):
        data[at:at + 200] = rng.randbytes(200)
    os.makedirs(new)
    with open(os.path.join(new, "bench.arc"), "wb") as f:
        f.write(data)
    return ["--old", old, "--reference", new], os.path.join(old, "bench.arc"), os.path.join(new, "bench.arc")


def build_updater(mkupdate, stub, native, members, out):
    """members: the member files, or the build arguments of a delta release."""
    args = [mkupdate, "build", "--stub", stub, "-o", out] + (["--native-stub"] if native else [])
    done = subprocess.run(args + members, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.exit(f"mkupdate build: {done.stdout.decode(errors='replace')}")


def unsealed_copy(updater, out):
    """The updater file with its program's digest field emptied."""
    with open(updater, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(reseal(data, kind=0))
    os.chmod(out, 0o755)


def fresh_folder(folder, with_list, installed=()):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path in installed:
        os.link(path, os.path.join(folder, os.path.basename(path)))
    if with_list:
        with open(os.path.join(folder, LIST), "wb") as f:
            f.write(OLD_LIST)
    os.sync()  # the previous run's removed files are not written back during this one


def check_copies(folder, sources):
    for path in sources:
        with open(path, "rb") as a, open(os.path.join(folder, os.path.basename(path)), "rb") as b:
            if a.read() != b.read():
                sys.exit(f"{os.path.basename(path)} in {folder} is not the member")


def wait_timed(process, started):
    """Waits for the end of process: (seconds since started, its VmHWM in KiB as last read).
    The peak is read from /proc while it runs: wait4's ru_maxrss would count the resident
    memory of this script, which the child had between fork and exec."""
    peak = 0
    while True:
        pid, status = os.waitpid(process.pid, os.WNOHANG)
        if pid:
            break
        peak = max(peak, vm_hwm_kib(process.pid) or 0)
        time.sleep(0.002)
    took = time.monotonic() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    return took, peak


class Native:
    def __init__(self, options, work, sources, members, installed):
        self.copy = options.copy
        self.sources = sources
        self.installed = installed
        self.folder = os.path.join(work, "game")
        self.copy_folder = os.path.join(work, "copy")
        registry = os.path.join(work, "registry")
        key = os.path.join(registry, *GAME_KEY_PARTS)
        os.makedirs(key, exist_ok=True)
        with open(os.path.join(key, INSTALLED_FOLDER_VALUE + ".REG_SZ"), "wb") as f:
            f.write(installed_folder_bytes(self.folder))
        mutexes = os.path.join(work, "mutexes")
        os.makedirs(mutexes, exist_ok=True)
        self.env = dict(os.environ, UPDATER_REGISTRY_DIR=registry, UPDATER_MUTEX_DIR=mutexes)
        self.updater = os.path.join(work, "setup")
        build_updater(options.mkupdate, options.setup, True, members, self.updater)
        os.chmod(self.updater, 0o755)
        self.unsealed = os.path.join(work, "setup-unsealed")
        unsealed_copy(self.updater, self.unsealed)
        self.think = options.think

    def run_updater(self, updater=None):
        fresh_folder(self.folder, True, self.installed)
        process = subprocess.Popen([updater or self.updater], env=self.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE)
        shown = b""
        while not shown.endswith(b"(y/N) "):
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                sys.exit(f"setup asked nothing: {shown.decode(errors='replace')}")
            shown += chunk
        start = vm_hwm_kib(process.pid) or 0
        time.sleep(self.think)
        started = time.monotonic()
        process.stdin.write(b"y\n")
        process.stdin.close()
        took, peak = wait_timed(process, started)
        process.stdout.close()
        if process.returncode != 0:
            sys.exit(f"setup ended with {process.returncode}")
        check_copies(self.folder, self.sources)
        return took, peak, start

    def run_copy(self):
        fresh_folder(self.copy_folder, False)
        started = time.monotonic()
        process = subprocess.Popen([self.copy, self.copy_folder, *self.sources])
        took, _ = wait_timed(process, started)
        if process.returncode != 0:
            sys.exit("chunked_copy failed")
        check_copies(self.copy_folder, self.sources)
        return took

    def close(self):
        pass


class Wine:
    def __init__(self, options, work, sources, members, installed):
        from wine_session import Launch, WineSession, registry_view
        self.Launch = Launch
        self.options = options
        self.session = WineSession(os.path.join(work, "wine"))
        self.session.start()
        self.sources = sources
        self.installed = installed
        self.folder = self.session.drive_c("Games", "ヴァルネア・テイル")
        self.copy_folder = self.session.drive_c("copy")
        status, out = self.session.run(options.helper, "reg", registry_view(options.setup),
                                       GAME_KEY_PARENT, GAME_KEY,
                                       INSTALLED_FOLDER_VALUE, "sz", "C:\\Games\\ヴァルネア・テイル")
        if status != 0:
            sys.exit(f"e2e_helper reg: {out}")
        self.updater = self.session.drive_c("bench", "setup.exe")
        os.makedirs(os.path.dirname(self.updater), exist_ok=True)
        build_updater(options.mkupdate, options.setup, False, members, self.updater)
        self.unsealed = self.session.drive_c("bench-unsealed", "setup.exe")
        os.makedirs(os.path.dirname(self.unsealed), exist_ok=True)
        unsealed_copy(self.updater, self.unsealed)
        self.empty = os.path.join(work, "empty.arc")
        open(self.empty, "wb").close()
        self.baseline = statistics.median(self.time_copy([self.empty]) for _ in range(5))

    def run_updater(self, updater=None):
        fresh_folder(self.folder, True, self.installed)
        launch = self.Launch(self.session, self.options.helper, updater or self.updater, timeout=600)
        pid = self.session.unix_pid()
        if pid is None:
            sys.exit("no Unix process of setup.exe found")
        status, out = self.session.run(self.options.box_answerer, "--title", TITLE, "--timeout", "30",
                                       "look", timeout=60)
        if status != 0:
            sys.exit(f"box_answerer found no question: {out}")
        start = vm_hwm_kib(pid) or 0
        time.sleep(self.options.think)
        answerer = self.session.start_program(self.options.box_answerer, "--title", TITLE,
                                              "--timeout", "30", "yes")
        while not answerer.stdout.readline().startswith(b"pressed: yes"):
            if answerer.poll() is not None:
                sys.exit("box_answerer pressed no Yes")
        answered = time.monotonic()
        list_path = os.path.join(self.folder, LIST)
        while True:
            with open(list_path, "rb") as f:
                if f.read() != OLD_LIST:
                    break
            time.sleep(0.002)
        took = time.monotonic() - answered
        peak = vm_hwm_kib(pid)
        answerer.communicate(timeout=60)
        status, out = self.session.run(self.options.box_answerer, "--title", TITLE,
                                       "--timeout", "60", "ok", timeout=90)
        _, code, text = launch.result()
        if status != 0 or code != 0:
            sys.exit(f"setup.exe: {text} {out}")
        check_copies(self.folder, self.sources)
        return took, peak, start

    def time_copy(self, sources):
        fresh_folder(self.copy_folder, False)
        started = time.monotonic()
        process = self.session.start_program(self.options.copy,
                                             self.session.win_path(self.copy_folder),
                                             *map(self.session.win_path, sources))
        process.communicate()
        if process.returncode != 0:
            sys.exit("chunked_copy.exe failed")
        return time.monotonic() - started

    def run_copy(self):
        took = self.time_copy(self.sources) - self.baseline
        check_copies(self.copy_folder, self.sources)
        return took

    def close(self):
        self.session.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("native", "wine"))
    parser.add_argument("--setup", required=True)
    parser.add_argument("--copy", required=True, help="chunked_copy for this mode")
    parser.add_argument("--mkupdate", required=True)
    parser.add_argument("--helper")
    parser.add_argument("--box-answerer")
    parser.add_argument("--workdir", default="process-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--members", type=int, default=8)
    parser.add_argument("--member-mib", type=int, default=64)
    parser.add_argument("--think", type=float, default=0.0,
                        help="seconds the question is shown before the answer Yes (default 0)")
    parser.add_argument("--sizes", help="the members' sizes in bytes, comma-separated (instead of "
                        "--members x --member-mib), e.g. 1406474,848 for the shipped update's shape")
    parser.add_argument("--delta", action="store_true",
                        help="one archive patched by a delta instead of the members")
    parser.add_argument("--delta-mib", type=int, default=1024)
    parser.add_argument("--digest", action="store_true",
                        help="time the package digest's check: sealed against unsealed")
    options = parser.parse_args()

    work = os.path.abspath(options.workdir)
    shutil.rmtree(work, ignore_errors=True)
    if options.delta:
        os.makedirs(work)
        members, old, new = make_delta_release(work, options.delta_mib)
        sources, installed = [new], [old]
        shape = f"1 archive of {options.delta_mib} MiB, 100 records of 200 bytes changed, as a delta"
    else:
        if options.sizes:
            sizes = [int(size) for size in options.sizes.split(",")]
            shape = " + ".join(f"{size:,}" for size in sizes) + " bytes"
        else:
            sizes = [options.member_mib * MIB] * options.members
            shape = f"{options.members} x {options.member_mib} MiB"
        sources = make_sources(os.path.join(work, "members"), sizes)
        members, installed = sources, []
    bench = (Native if options.mode == "native" else Wine)(options, work, sources, members, installed)
    if options.digest:
        sealed, unsealed = [], []
        try:
            for _ in range(options.runs):
                sealed.append(bench.run_updater()[0])
                unsealed.append(bench.run_updater(bench.unsealed)[0])
        finally:
            bench.close()
            shutil.rmtree(work, ignore_errors=True)
        print(f"{options.mode}: package of {shape}, "
              f"{options.runs} runs each, alternately, answered {options.think:g} s after the question")
        for label, times in (("digest checked", sealed), ("field empty", unsealed)):
            print(f"  {label:15s} best {min(times):.3f} s  median {statistics.median(times):.3f} s  "
                  f"(runs: {' '.join(f'{t:.3f}' for t in times)})")
        added = statistics.median(sealed) / statistics.median(unsealed) - 1
        print(f"  the digest adds {added * 100:.0f}% to the median apply time "
              f"({min(sealed) / min(unsealed) * 100 - 100:.0f}% of the best) "
              f"(goal: at most 5%: {'met' if added <= 0.05 else 'MISSED'})")
        return
    updater, copy, peaks, above = [], [], [], []
    try:
        for _ in range(options.runs):
            took, peak, start = bench.run_updater()
            updater.append(took)
            peaks.append(peak)
            above.append(peak - start)
            copy.append(bench.run_copy())
    finally:
        bench.close()
        shutil.rmtree(work, ignore_errors=True)
    what = (f"{shape}, {options.runs} runs each, "
            f"answered {options.think:g} s after the question")
    print(f"{options.mode}: {what}")
    print(f"  updater       best {min(updater):.3f} s  median {statistics.median(updater):.3f} s  "
          f"(runs: {' '.join(f'{t:.3f}' for t in updater)})")
    print(f"  chunked copy  best {min(copy):.3f} s  median {statistics.median(copy):.3f} s  "
          f"(runs: {' '.join(f'{t:.3f}' for t in copy)})")
    if options.mode == "wine":
        print(f"  (the copy less {bench.baseline:.3f} s, a Wine process copying one empty file)")
    ratio = statistics.median(updater) / statistics.median(copy)
    print(f"  ratio of the medians {ratio:.2f}x, of the best {min(updater) / min(copy):.2f}x "
          f"(goal: at most 1.0x: {'met' if ratio <= 1.0 else 'MISSED'})")
    print(f"  updater peak memory (VmHWM) {max(peaks) / 1024:.1f} MiB, {max(above) / 1024:.1f} MiB above "
          f"its peak while the question is shown (goal: at "
          f"most 16 MiB above: {'met' if max(above) <= 16 * 1024 else 'MISSED'})")


if __name__ == "__main__":
    main()
