#!/usr/bin/python3
"""The kill test: the updater is killed hard at random moments of a run over an install folder
that holds the previous release, and after every kill each member's file, "uninst.lst" and
every other file of the folder must be whole, old or new, and nothing outside the folder may
have changed. After the kills one uninterrupted run must leave exactly the new release, with no
temporary file left behind. The update is built with mkupdate build --old, and its large archive,
which changes in a few records, goes as a delta: most kills land while the updater proves the
installed archive and decodes the new one from it.

    kill_test.py native --setup SETUP --mkupdate MKUPDATE [options]
    kill_test.py wine --setup setup.exe --helper e2e_helper.exe --box-answerer box_answerer.exe \\
        --mkupdate MKUPDATE [options]

Natively the stand-in setup program runs (answered on standard input) and gets SIGKILL. Under
Wine the real setup.exe runs in a private session (tools/wine/wine_session.py), box_answerer
presses Yes, and the Unix process that carries setup.exe gets SIGKILL: Wine's server sees its
connection close and ends the Windows process, as TerminateProcess would, with no code of the
updater running after the signal.

The moments are spread over the run: the window from the press of Yes to the moment the last
write (the uninstall list) is seen, in the longer of two uninterrupted runs, is cut into as many equal
slices as there are kills, and each kill lands at a random moment of its own slice. Each kill
is reported with its moment as a fraction of that window and as the fraction of the run's
bytes written (from /proc/PID/io just before the signal), and with the state it left: nothing
replaced yet, temporaries staged, members partly replaced, only the list left, all done.

Before each kill run the member files and the list get their old content back; temporaries
that earlier kills left stay, so every run also meets the leftovers of an interrupted one. The
last, uninterrupted run starts from what the last kill left.

Moving the staged members into place takes a few renames within a millisecond or so, which
moments drawn from the whole run seldom hit; so further kills (--rename-kills) wait for the
k-th rename into the folder (inotify), k drawn from the renames of an uninterrupted run, and
strike at once.

With --fault, the setup program is the test build with its seams (setup_seams) and the fault
is handed to it (VTU_TEST_FAULT, see tests/support/test_seams.h): no-second-names, as on a file
system without hard links, where a replaced file is moved aside for a moment and a kill may
leave its name empty with the file under its temporary name; busy:NAME:MS, a move another
program blocks for a while, so that kills fall among the retries; stuck:NAME, a move blocked for
good, so that every run puts back and kills fall among the retries and the put-back (each run
then ends with the failure warning and the old release). The final uninterrupted run has no
fault and must leave exactly the new release.

UPDATER_KILL_COUNT, UPDATER_KILL_RENAME_COUNT and UPDATER_KILL_LARGE_MIB, when set, take the
place of --kills, --rename-kills and --large-mib: the test command runs a short version, a
longer run sets them.
"""

import argparse
import ctypes
import os
import random
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tree_state import read_folder, state_changes, tree_state  # noqa: E402
from updater_file import GAME_KEY, GAME_KEY_PARENT, GAME_KEY_PARTS, INSTALLED_FOLDER_VALUE, delta_member_names, installed_folder_bytes, read_members  # noqa: E402,E501
from wine_session import vm_hwm_kib  # noqa: E402

TITLE = "「ヴァルネア・テイル」 Updater ver 1.00"
LIST = "uninst.lst"
HASH_LIST = "CVN.hvl"
LARGE = "data01000.arc"
# What a run may leave beside a target when it is killed: its staged copy or the backup of the
# file it replaces, and the list's own temporary. Anything else new in the folder is a fault.
TEMPORARY = re.compile(r"~vtu[0-9]{2}\.(new|old)$", re.IGNORECASE)

MIB = 1 << 20
COMPLETE = "アップデートが完了しました"
FAILURE = "何らかの要因によりアップデートが行えません"
UPDATE_E_CREATE_FILE = 0x80000004


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def generated(size, seed):
    return random.Random(seed).randbytes(size)


# --- The two releases ------------------------------------------------------------------------

def patched(archive, seed):
    """The archive of a later release: 16 records of 4 KiB changed in place and 512 KiB of new
    entries inserted in its middle, which shifts everything behind them."""
    rng = random.Random(seed)
    data = bytearray(archive)
    for n in range(16):
        at = (n * 2 + 1) * len(data) // 33
        data[at:at + 4096] = rng.randbytes(4096)
    middle = len(data) // 2
    return bytes(data[:middle]) + rng.randbytes(MIB // 2) + bytes(data[middle:])


class Release:
    """The old install folder and the update, built with mkupdate build --old: the large archive
    changes in a few records and so goes as a delta, which the updater decodes from the
    installed archive while most kills land; a changed executable, a member in a sub-folder and
    a member the old release lacks go whole, and the hash list that mkupdate adds is absent
    before. keep.txt is no member and must never change."""

    def __init__(self, large_mib):
        large = large_mib * MIB
        self.old = {
            "Valnea.exe": b"MZ old game\0" * 100,
            LARGE: generated(large - MIB // 2, seed=1),
            "sub/x.dat": b"old x\r\n",
            "keep.txt": b"the player's own file\r\n",
        }
        self.old_list = b"Valnea.exe\ndata01000.arc\nsub\\x.dat\nkeep.txt\nuninst.lst\n\0"
        # What the update changes: the file's path ('/' for folders) -> its new content.
        self.changes = {
            "Valnea.exe": b"MZ new game\0" * 120,
            LARGE: patched(self.old[LARGE], seed=2),
            "sub/x.dat": b"new x\r\n" * 3,
            "added.dat": b"a file the old release lacks\r\n",
        }
        # Member name (as stored, '\\' for folders) -> what it leaves in the folder, in package
        # order; known once the updater file is built.
        self.members = []
        self.delta_bytes = 0
        self.delta_names = set()  # '/' for folders

    def build(self, mkupdate, stub, native, work):
        """Lays out both releases and writes the updater file with mkupdate build --old;
        returns its path."""
        releases = {}
        for which, files in (("old", {**self.old, LIST: self.old_list}),
                             ("new", {**self.old, **self.changes})):
            releases[which] = os.path.join(work, f"{which}-release")
            lay_out(releases[which], files)
        updater = os.path.join(work, "updater")
        args = [mkupdate, "build", "--stub", stub, "-o", updater, "--old", releases["old"],
                "--reference", releases["new"]]
        if native:
            args.append("--native-stub")
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(done.returncode == 0, f"mkupdate build: {done.stdout.decode(errors='replace')}")
        for folder in releases.values():
            shutil.rmtree(folder)
        members = read_members(updater)
        self.delta_names = {name.replace("\\", "/") for name in delta_member_names(updater)}
        check(LARGE in self.delta_names, f"mkupdate did not carry {LARGE} as a delta:\n"
              f"{done.stdout.decode(errors='replace')}")
        names = {name.replace("\\", "/") for name, _ in members}
        check(names == set(self.changes) | {HASH_LIST}, f"mkupdate carried {sorted(names)}")
        self.delta_bytes = len(dict(members)[LARGE])
        self.members = [(name, data if name == HASH_LIST else self.changes[name.replace("\\", "/")])
                        for name, data in members]
        return updater

    def new_files(self):
        files = dict(self.old)
        files.update({name.replace("\\", "/"): data for name, data in self.members})
        files[LIST] = self.new_list()
        return files

    def old_files(self):
        return {**self.old, LIST: self.old_list}

    def new_list(self):
        """The old text with a line for every member name that no whole line of it holds yet,
        in package order, and the final NUL."""
        text = self.old_list[:-1]
        for name, _ in self.members:
            stored = name.encode("cp932")
            if stored not in (line.rstrip(b"\r") for line in text.split(b"\n")):
                text += stored + b"\n"
        return text + b"\0"


# --- Looking at folders ----------------------------------------------------------------------

def temporaries(folder):
    """{relative name: (inode, size, mtime)} of the temporaries in folder and below."""
    found = {}
    for here, _, files in os.walk(folder):
        for name in files:
            if TEMPORARY.search(name):
                path = os.path.join(here, name)
                try:
                    info = os.lstat(path)
                except FileNotFoundError:  # removed by a run that goes on meanwhile
                    continue
                found[os.path.relpath(path, folder)] = (info.st_ino, info.st_size,
                                                        info.st_mtime_ns)
    return found


def describe_difference(got, old, new):
    if isinstance(got, tuple):
        return f"a link to {got[1]}"
    expected = new if new is not None else old
    at = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]),
              min(len(got), len(expected)))
    return (f"{len(got)} bytes (old {len(old) if old is not None else 'absent'}, "
            f"new {len(new) if new is not None else 'absent'}); "
            f"first byte unlike the new content at {at}")


def set_aside(after, name, old):
    """Whether the old file of name lies in its folder under a temporary's name: where the file
    system has no second names, a replaced file is moved aside for a moment."""
    folder = name.rsplit("/", 1)[0] + "/" if "/" in name else ""
    return any(key.startswith(folder) and "/" not in key[len(folder):] and
               re.fullmatch(r"~vtu[0-9]{2}\.old", key[len(folder):], re.IGNORECASE) and
               data == old for key, data in after.items())


def judge_folder(folder, release, temps_before, aside=False):
    """Checks the folder after a kill; returns (phase, states) or raises Failed naming every
    file that is neither old nor new. With aside, a file whose name is empty while its old
    bytes lie under a temporary's name is whole too."""
    old = release.old_files()
    new = release.new_files()
    after = read_folder(folder)
    problems = []
    member_states = {}
    for name in sorted(set(old) | set(new)):
        got = after.get(name)
        if got is None and aside and name in old and set_aside(after, name, old[name]):
            state = "aside"
        elif got is None:
            state = "absent" if name not in old else None
        elif got == new.get(name):
            state = "new"
        elif got == old.get(name):
            state = "old"
        else:
            state = None
        if state is None:
            detail = "missing" if got is None else describe_difference(got, old.get(name),
                                                                        new.get(name))
            problems.append(f"{name}: neither old nor new: {detail}")
        member_states[name] = state
    strays = [name for name in after if name not in old and name not in new and
              not TEMPORARY.search(name.rsplit("/", 1)[-1])]
    problems += [f"{name}: created, and no temporary of the updater" for name in strays]
    check(not problems, "\n  ".join(problems))

    temps_now = temporaries(folder)
    staged = any(temps_before.get(name) != info for name, info in temps_now.items())
    changed = [n for n in new if n != LIST and new[n] != old.get(n)]
    replaced = [n for n in changed if member_states[n] == "new"]
    if any(state == "aside" for state in member_states.values()):
        phase = "moving"
    elif member_states[LIST] == "new":
        phase = "done" if len(replaced) == len(changed) else "list before members?"
    elif len(replaced) == len(changed):
        phase = "list left"
    elif replaced:
        phase = "moving"
    elif staged:
        phase = "staging"
    else:
        phase = "nothing yet"
    return phase, member_states, sorted(temps_now)


def restore_old(folder, release):
    """The member files and the list back to their old content (files the old release lacks
    removed); temporaries stay."""
    old = release.old_files()
    for name, _ in release.members:
        path = os.path.join(folder, *name.split("\\"))
        key = name.replace("\\", "/")
        if key in old:
            try:
                with open(path, "rb") as f:
                    same = f.read() == old[key]
            except FileNotFoundError:
                same = False
            if not same:
                with open(path, "wb") as f:
                    f.write(old[key])
        elif os.path.lexists(path):
            os.remove(path)
    with open(os.path.join(folder, LIST), "wb") as f:
        f.write(release.old_list)


def lay_out(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in files.items():
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def process_io(pid):
    """(rchar, wchar) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/io") as f:
            fields = dict(line.split(": ") for line in f.read().splitlines())
        return int(fields["rchar"]), int(fields["wchar"])
    except (OSError, KeyError, ValueError):
        return None


class RenameWatch:
    """Counts the renames into the install folder and its sub-folders (inotify IN_MOVED_TO):
    each step of moving the staged members into place, and the list's, is one."""

    IN_MOVED_TO = 0x80

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, "inotify_init1 failed")
        for here, _, _ in os.walk(folder):
            check(self.libc.inotify_add_watch(self.fd, here.encode(), self.IN_MOVED_TO) >= 0,
                  f"inotify_add_watch {here} failed")
        self.names = []

    def poll(self, timeout):
        """Reads the renames that came within timeout seconds; how many there are so far."""
        if select.select([self.fd], [], [], max(0.0, timeout))[0]:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                data = b""
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                self.names.append(data[at + 16:at + 16 + length].split(b"\0")[0].decode())
                at += 16 + length
        return len(self.names)

    def close(self):
        os.close(self.fd)


# --- The two ways of running the updater -----------------------------------------------------

class NativeRunner:
    """The stand-in setup program over a registry folder and a mutex folder of its own."""

    def __init__(self, options, release):
        self.work = os.path.abspath(options.workdir)
        self.sandbox = os.path.join(self.work, "sandbox")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.sandbox)
        self.folder = os.path.join(self.sandbox, "game", "ヴァルネア・テイル")
        self.mutexes = os.path.join(self.work, "mutexes")  # the named mutexes' lock files
        os.makedirs(self.mutexes)
        registry = os.path.join(self.sandbox, "registry")
        key = os.path.join(registry, *GAME_KEY_PARTS)
        os.makedirs(key)
        with open(os.path.join(key, INSTALLED_FOLDER_VALUE + ".REG_SZ"), "wb") as f:
            f.write(installed_folder_bytes(self.folder))
        self.env = dict(os.environ, UPDATER_REGISTRY_DIR=registry, UPDATER_MUTEX_DIR=self.mutexes)
        self.fault = options.fault
        built = release.build(options.mkupdate, options.setup, True, self.work)
        self.updater = os.path.join(self.sandbox, "downloads", "setup")
        os.makedirs(os.path.dirname(self.updater))
        shutil.move(built, self.updater)
        os.chmod(self.updater, 0o755)
        self.process = None

    def outside_state(self):
        return tree_state(self.sandbox, {self.folder})

    def start(self):
        """Starts the updater and waits for its question; returns its pid."""
        env = dict(self.env, VTU_TEST_FAULT=self.fault) if self.fault else self.env
        self.process = subprocess.Popen([self.updater], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, cwd=os.path.dirname(self.updater))
        seen = b""
        while not seen.endswith(b"(y/N) "):
            chunk = os.read(self.process.stdout.fileno(), 4096)
            check(chunk, f"setup ended before its question: {seen.decode(errors='replace')}")
            seen += chunk
        return self.process.pid

    def answer_yes(self):
        self.process.stdin.write(b"y\n")
        self.process.stdin.flush()
        return time.monotonic()

    def kill(self, pid):
        os.kill(pid, signal.SIGKILL)
        self.process.wait()
        self.process.stdout.close()
        self.process.stdin.close()

    def finish(self, message):
        """Waits for the end of an uninterrupted run, which shows message; its exit code (the
        low byte natively)."""
        out, _ = self.process.communicate(timeout=600)
        check(message in out.decode(errors="replace"), f"not {message}: {out.decode(errors='replace')}")
        return self.process.returncode


    def close(self):
        pass


class WineRunner:
    """The real setup.exe in a private Wine session; box_answerer presses its buttons."""

    def __init__(self, options, release):
        from wine_session import Launch, WineSession, registry_view
        self.Launch = Launch
        self.options = options
        self.work = os.path.abspath(options.workdir)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.session = WineSession(self.work)
        self.session.start()
        self.folder = self.session.drive_c("Games", "ヴァルネア・テイル")
        self.view = registry_view(options.setup)
        status, out = self.session.run(options.helper, "reg", self.view, GAME_KEY_PARENT, GAME_KEY,
                                       INSTALLED_FOLDER_VALUE, "sz", "C:\\Games\\ヴァルネア・テイル")
        check(status == 0, f"e2e_helper reg: {out}")
        built = release.build(options.mkupdate, options.setup, False, self.work)
        self.updater = self.session.drive_c("kill", "setup.exe")
        os.makedirs(os.path.dirname(self.updater), exist_ok=True)
        shutil.move(built, self.updater)
        self.launch = None
        self.answerer = None
        self.fault = options.fault

    def outside_state(self):
        root = self.session.drive_c()
        return tree_state(root, {os.path.join(root, "windows"), self.folder})

    def start(self):
        env = {"VTU_TEST_FAULT": self.fault} if self.fault else None
        self.launch = self.Launch(self.session, self.options.helper, self.updater, timeout=600, env=env)
        pid = self.session.unix_pid()
        if pid is None:
            raise Failed("no Unix process of setup.exe found")
        return pid

    def answer_yes(self):
        """Presses Yes; the moment is when box_answerer says it posted the click."""
        self.answerer = self.session.start_program(self.options.box_answerer, "--title", TITLE,
                                                   "--timeout", "30", "yes")
        seen = b""
        while True:
            line = self.answerer.stdout.readline()
            check(line, f"box_answerer found no question: {seen.decode(errors='replace')}")
            seen += line
            if line.startswith(b"pressed:"):
                check(line.strip() == b"pressed: yes", f"box_answerer: {seen.decode()}")
                return time.monotonic()

    def kill(self, pid):
        os.kill(pid, signal.SIGKILL)
        self.launch.result()
        self.answerer.communicate(timeout=60)

    def finish(self, message):
        self.answerer.communicate(timeout=60)
        status, out = self.session.run(self.options.box_answerer, "--title", TITLE,
                                       "--timeout", "600", "ok", timeout=700)
        check(status == 0 and message in out, f"not {message}: {out}")
        _, code, text = self.launch.result()
        check(code is not None, f"setup.exe did not end: {text}")
        return code


    def close(self):
        self.session.stop()


# --- The test --------------------------------------------------------------------------------

def watch_run(runner, pid, release, answered, puts_back=False):
    """Follows an uninterrupted run from the press of Yes to the moment the new list is in the
    folder, or with puts_back to the moment its last temporary is gone again: (seconds, bytes
    written by then, peak resident memory in KiB)."""
    list_path = os.path.join(runner.folder, LIST)
    new_list = release.new_list()
    peak = 0
    io = None
    staged = False
    while True:
        peak = max(peak, vm_hwm_kib(pid) or 0)
        io = process_io(pid) or io
        try:
            with open(list_path, "rb") as f:
                if f.read() == new_list:
                    break
        except OSError:
            pass
        # A run that puts back writes no list; it removes its temporaries and shows its warning.
        if puts_back:
            present = bool(temporaries(runner.folder))
            if staged and not present:
                break
            staged = staged or present
        check(time.monotonic() - answered < 600, "the run did not write the new list in 600 s")
        time.sleep(0.002)
    took = time.monotonic() - answered
    io = process_io(pid) or io
    peak = max(peak, vm_hwm_kib(pid) or 0)
    return took, io[1] if io else 0, peak


def uninterrupted(runner, release, label, puts_back=False):
    """A run to its end: the new release, or with puts_back the failure warning and the old
    release (a fault that blocks a move for good)."""
    before_outside = runner.outside_state()
    watch = RenameWatch(runner.folder)
    pid = runner.start()
    base = process_io(pid)
    answered = runner.answer_yes()
    took, written, peak = watch_run(runner, pid, release, answered, puts_back)
    code = runner.finish(FAILURE if puts_back else COMPLETE)
    renames = watch.poll(0.1)
    watch.close()
    want = UPDATE_E_CREATE_FILE if puts_back else 0
    check(code in (want, want & 0xFF), f"{label}: exit code {code:#x}")
    after = read_folder(runner.folder)
    expected = release.old_files() if puts_back else release.new_files()
    wrong = [f"{n}: " + ("missing" if n not in after else "should not be there" if n not in expected
                         else describe_difference(after[n], release.old_files().get(n),
                                                  expected[n]))
             for n in sorted(set(after) | set(expected)) if after.get(n) != expected.get(n)]
    check(not wrong, f"{label}: the folder is not the new release:\n  " + "\n  ".join(wrong))
    changes = state_changes(before_outside, runner.outside_state())
    check(not changes, f"{label}: outside the install folder:\n  " + "\n  ".join(changes))
    return took, written - (base[1] if base else 0), peak, renames


def kill_once(runner, release, delay, renames=None):
    """One run killed delay seconds after Yes, or as soon as renames renames into the folder
    were seen (delay then bounds the wait): (moment reached in seconds, bytes written by then
    or None, then (phase, states, temporaries) or the Failed that the folder gave)."""
    temps_before = temporaries(runner.folder)
    before_outside = runner.outside_state()
    watch = RenameWatch(runner.folder) if renames else None
    pid = runner.start()
    base = process_io(pid)
    answered = runner.answer_yes()
    if watch:
        while watch.poll(answered + delay - time.monotonic()) < renames:
            if time.monotonic() > answered + delay:
                break
    else:
        while time.monotonic() < answered + delay:
            time.sleep(min(0.001, max(0.0, answered + delay - time.monotonic())))
    io = process_io(pid)
    landed = time.monotonic() - answered
    runner.kill(pid)
    if watch:
        watch.close()
    written = (io[1] - base[1]) if io and base else None
    try:
        outcome = judge_folder(runner.folder, release, temps_before,
                               aside="no-second-names" in (runner.fault or ""))
        changes = state_changes(before_outside, runner.outside_state())
        check(not changes, "outside the install folder:\n  " + "\n  ".join(changes))
    except Failed as e:
        outcome = e
    return landed, written, outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("native", "wine"))
    parser.add_argument("--setup", required=True,
                        help="the native setup program, or setup.exe for wine")
    parser.add_argument("--mkupdate", required=True, help="a native mkupdate")
    parser.add_argument("--helper", help="e2e_helper.exe (wine)")
    parser.add_argument("--box-answerer", help="box_answerer.exe (wine)")
    parser.add_argument("--workdir", default="kill-run", help="work folder (default %(default)s)")
    parser.add_argument("--kills", type=int, default=48,
                        help="runs killed at random moments (default %(default)s)")
    parser.add_argument("--rename-kills", type=int, default=12,
                        help="runs killed after a random number of renames (default %(default)s)")
    parser.add_argument("--large-mib", type=int, default=128,
                        help="size of the large member in MiB (default %(default)s)")
    parser.add_argument("--fault", help="a fault for the setup program's seams (setup_seams): "
                        "no-second-names, busy:NAME:MS or stuck:NAME; the final run has none")
    parser.add_argument("--seed", type=int, help="seed of the moments (default: from the time)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args()
    options.kills = int(os.environ.get("UPDATER_KILL_COUNT") or options.kills)
    options.rename_kills = int(os.environ.get("UPDATER_KILL_RENAME_COUNT") or options.rename_kills)
    options.large_mib = int(os.environ.get("UPDATER_KILL_LARGE_MIB") or options.large_mib)
    if options.mode == "wine" and not (options.helper and options.box_answerer):
        parser.error("wine needs --helper and --box-answerer")
    seed = options.seed if options.seed is not None else int(time.time())
    moments = random.Random(seed)

    started = time.monotonic()
    release = Release(options.large_mib)
    runner = (NativeRunner if options.mode == "native" else WineRunner)(options, release)
    failures = []
    total = options.kills + options.rename_kills
    try:
        lay_out(runner.folder, release.old_files())
        puts_back = (options.fault or "").startswith("stuck:") or ",stuck:" in (options.fault or "")
        # Runs differ by tens of milliseconds: the window is the longer of two.
        window, total_written, peak, renames = uninterrupted(runner, release,
                                                             "first uninterrupted run", puts_back)
        restore_old(runner.folder, release)
        again, _, _, _ = uninterrupted(runner, release, "second uninterrupted run", puts_back)
        window = max(window, again)
        print(f"kill: {options.mode}{', fault ' + options.fault if options.fault else ''}, "
              f"{len(release.members)} members, large member "
              f"{options.large_mib} MiB as a delta of {release.delta_bytes / 1024:.0f} KiB; "
              f"an uninterrupted run "
              f"{'has put back' if puts_back else 'writes its list'} {window:.3f} s after "
              f"Yes ({total_written / MIB:.1f} MiB written, {renames} renames, peak memory "
              f"{peak} KiB); {options.kills} kills at random moments, {options.rename_kills} "
              f"after a random number of renames; seed {seed}", flush=True)
        restore_old(runner.folder, release)
        landed_fractions, phases = [], {}
        changed = {name for name, data in release.new_files().items()
                   if release.old_files().get(name) != data}
        # Moving the staged files into place takes a few renames within a millisecond or so:
        # moments drawn from the whole run seldom fall there, so more kills wait for the k-th
        # rename and strike at once.
        plan = [(window * (n + moments.random()) / options.kills, None)
                for n in range(options.kills)]
        plan += [(window * 10, moments.randint(1, max(1, renames)))
                 for _ in range(options.rename_kills)]
        for n, (delay, after) in enumerate(plan):
            landed, written, outcome = kill_once(runner, release, delay, after)
            fraction = landed / window
            landed_fractions.append(fraction)
            share = (f"{written / total_written:.3f}" if written is not None and total_written
                     else "?")
            trigger = f" after rename {after}" if after else ""
            moment = (f"kill {n + 1:3d}{trigger} at {landed:.3f} s ({fraction:.3f} of the run, "
                      f"{share} of the bytes written)")
            if isinstance(outcome, Failed):
                phase = "FAULT"
                failures.append(f"{moment}: {outcome}")
                print(f"FAIL {moment}:\n  {outcome}", flush=True)
            else:
                phase, states, temps = outcome
                new = ",".join(n for n, s in states.items() if s == "new" and n in changed)
                print(f"ok   {moment}: {phase}; new: {new or '-'}; temporaries: "
                      f"{','.join(temps) or '-'}", flush=True)
            phases[phase] = phases.get(phase, 0) + 1
            # The last kill's state, whatever it is, is what the final run starts from; a
            # fault's state is not.
            if n < len(plan) - 1 or phase == "FAULT":
                restore_old(runner.folder, release)
        try:
            runner.fault = None
            uninterrupted(runner, release, "final uninterrupted run")
            left = temporaries(runner.folder)
            check(not left, f"temporaries left by the final run: {', '.join(sorted(left))}")
            print("ok   final uninterrupted run: exactly the new release, no temporaries left")
        except Failed as e:
            failures.append(f"final run: {e}")
            print(f"FAIL final run:\n  {e}")
        if landed_fractions:
            deciles = [0] * 11
            for f in landed_fractions:
                deciles[min(10, int(f * 10))] += 1
            print(f"kill: moments from {min(landed_fractions):.3f} to {max(landed_fractions):.3f} "
                  f"of the run, median {statistics.median(landed_fractions):.3f}; per tenth "
                  f"(the last: past the window): {' '.join(map(str, deciles))}")
            print("kill: states left: " + ", ".join(f"{k} {v}" for k, v in sorted(phases.items())))
    finally:
        runner.close()
        if not options.keep and not failures:
            shutil.rmtree(options.workdir, ignore_errors=True)
    print(f"kill: {total - sum(f.startswith('kill') for f in failures)} of {total} kills left "
          f"whole files; {len(failures)} failures; {time.monotonic() - started:.0f} s")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
