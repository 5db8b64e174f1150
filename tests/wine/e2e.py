#!/usr/bin/python3
"""End-to-end tests of setup.exe under Wine: each case sets up the registry, the install folder
and its "uninst.lst", runs a real updater file made by mkupdate from the built setup.exe,
answers its message boxes with box_answerer, and compares every box (title, text, icon,
buttons, default), the full 32-bit exit code and the install folder byte for byte with what
the updater must leave; everything else on drive C: but the Windows folder must stay as it was.
setup.exe runs in its own folder (its current folder), as when a player opens it there.

    /usr/bin/python3 e2e.py --setup setup.exe --seams-setup setup_seams.exe --attacker attacker.exe \\
        --box-answerer box_answerer.exe --helper e2e_helper.exe --planted-dll uxtheme.dll --mkupdate mkupdate [--workdir DIR] \\
        [--locale LOCALE [--code-page N]] [-k SUBSTRING] [--keep] [--shots DIR]

Under the default locale (ja_JP.UTF-8) Wine's ANSI code page is 932, the updater's own; under
C.UTF-8 it is 1252, as on a Windows set to a Western language; under hi_IN.UTF-8 it is 65001
(UTF-8). Every case expects the same boxes, files and list under each.

The registry value is written in the view the program under test reads: the 32-bit view
(Wow6432Node) for an i686 setup.exe, the 64-bit view for an x86_64 one.
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field

# The Wine session is the release tooling's own (tools/wine/), shared with mkupdate run.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tree_state import read_folder, state_changes, tree_state  # noqa: E402
from updater_file import (GAME_KEY, GAME_KEY_PARENT, INSTALLED_FOLDER_VALUE, PACKAGE_OFFSET,  # noqa: E402
                          delta_member_names, directory, read_members, rename_member, reseal)
from wine_session import JAPANESE_LOCALE, Launch, WineSession, parse_blocks, registry_view  # noqa: E402

# --- What the updater shows --------------------------------------------------------------------

TITLE = "「ヴァルネア・テイル」 Updater ver 1.00"
IDEOGRAPHIC_SPACE = "\u3000"
MESSAGES = {
    "busy": "ゲーム、ランチャー、アンインストーラーのいずれかが実行中なのでアップデートを行えません",
    "not_installed": "ゲームがインストールされていません" + IDEOGRAPHIC_SPACE * 9,
    "question": "アップデートを行いますか？" + IDEOGRAPHIC_SPACE * 13,
    "complete": "アップデートが完了しました" + IDEOGRAPHIC_SPACE * 13,
    "damaged": "アップデートプログラムが破損している可能性があります",
    "failure": "何らかの要因によりアップデートが行えません" + IDEOGRAPHIC_SPACE * 5,
    "list": "アンインストレーションファイルの更新に失敗しました" + IDEOGRAPHIC_SPACE,
}
# Every message but the busy warning is filled up to 26 characters.
assert all(len(t) == 26 for k, t in MESSAGES.items() if k != "busy"), "message table typo"

# The box kind of each message: icon, buttons, default button.
QUESTION = ("question", "yes no", "no")
INFORMATION = ("information", "ok", "ok")
WARNING = ("warning", "ok", "ok")
KIND_OF = {"busy": WARNING, "not_installed": WARNING, "question": QUESTION,
           "complete": INFORMATION, "damaged": WARNING, "failure": WARNING, "list": WARNING}

UPDATE_OK = 0
EXIT_NOT_INSTALLED = 0xFFFFFFFF
EXIT_BUSY = 0xFFFFFFFE
EXIT_DECLINED = 0xFFFFFFFD
EXIT_ALREADY_RUNNING = 0xFFFFFFFC  # this product's choice for a second instance
UPDATE_E_PACKAGE_READ = 0x80000001
UPDATE_E_TOO_MANY_ENTRIES = 0x80000002
UPDATE_E_CHECKSUM = 0x80000003
UPDATE_E_CREATE_FILE = 0x80000004
UPDATE_E_UNINSTALL_LIST = 0x80000005

GAME_MUTEX = "Corvane for ValneaTale is executing."

# Message boxes load this DLL on demand. Wine, told to prefer a native DLL of that name (as
# Windows does for a DLL that is not one of its known system DLLs), loads one that lies beside
# the program unless the program restricted the DLL search; the planted one leaves this mark.
PLANTED_DLL_OVERRIDE = {"WINEDLLOVERRIDES": "mscoree,mshtml=;uxtheme=n,b"}
PLANTED_DLL_MARK = "uxtheme.dll.loaded"

# --- The package and the install folder before the update ------------------------------------

ARCHIVE = "data01000.arc"
ARCHIVE_SIZE = 1_406_474
HASH_LIST = "CVN.hvl"
# The shipped package's shape: its hash list names two executables, four system archives
# and seven data archives, the carried archive among them.
REFERENCE_NAMES = (["Valnea.exe", "VTLauncher.exe"] +
                   [f"system{n:02d}.arc" for n in range(4)] +
                   [f"data{n:05d}.arc" for n in range(400, 1001, 100)])
# A member whose code page 932 bytes carry the trail bytes 0x5C (ソ) and 0x41 (ア): the
# backslash of path joining and an upper-case letter for the lowercasing of comparisons.
JAPANESE_MEMBER = "ソアラ.txt"
# A member in a sub-folder whose name ends in ソ (0x83 0x5C).
JAPANESE_SUB_MEMBER = "ソフト\\ソ.txt"

INSTALL_FOLDER = "C:\\Games\\ヴァルネア・テイル"
# 250 bytes: every member name of the short package fits behind it in a 260-byte path, the
# uninstall list's name does not.
LONG_FOLDER_250 = "C:\\Games\\" + "L" * 241
OUTSIDE_FOLDER = "C:\\Outside"
OLD_LIST_TEXT = b"Valnea.exe\nVTLauncher.exe\nsystem00.arc\ndata00400.arc\nuninst.lst\n"


def old_folder(list_text=OLD_LIST_TEXT, **extra):
    files = {"Valnea.exe": b"MZ old game\0", "VTLauncher.exe": b"MZ old launcher\0",
             "system00.arc": b"old system archive", "data00400.arc": b"old data archive"}
    if list_text is not None:
        files["uninst.lst"] = list_text + b"\0"
    files.update(extra)
    return files


def generated(size, seed):
    return random.Random(seed).randbytes(size)


# --- Cases -------------------------------------------------------------------------------------

@dataclass
class Case:
    name: str
    answers: list                 # box_answerer's answers, one per box in turn
    boxes: list                   # the messages expected, in order
    exit_code: int
    updater: str = "shipped"      # which updater file runs
    registry: tuple = ("sz", INSTALL_FOLDER)   # (state, data) for e2e_helper reg
    other_view: bool = False      # write the registry value into the view not read
    folder: dict = field(default_factory=old_folder)
    attributes: dict = field(default_factory=dict)   # file -> e2e_helper attrib flags
    hold_file: str = None         # a file of the install folder held open meanwhile
    hold_mutex: bool = False      # the game family mutex held meanwhile
    expect: object = "unchanged"  # "unchanged", or a function(folder, members) -> folder
    install_folder: str = INSTALL_FOLDER   # where the fixture lays out the install folder
    folder_is_link: bool = False  # the install folder is a link to the game moved elsewhere
    links: tuple = ()             # names in the install folder that link to OUTSIDE_FOLDER
    hard_links: tuple = ()        # files of the install folder with a second name in OUTSIDE_FOLDER
    decoys: tuple = ()            # folders a relative value would reach, laid out like an
                                  # install folder: "here/NAME" beside setup.exe, "C:/NAME"
    planted_dll: bool = False     # uxtheme.dll planted beside setup.exe, Wine told to prefer it
    dll_loaded: bool = False      # whether the planted DLL must show that it was loaded
    program_folder: str = None    # the folder (below the runs folder) setup.exe is put in
    decoy_updater: tuple = ()     # (folder below the runs folder, updater): another updater file
                                  # named setup.exe where a wrong own-file lookup would lead
    current_folder: str = None    # setup.exe's current folder (below the runs folder)
    swap_with: str = None         # updater put under setup.exe's name while it starts suspended
    pause_swap: str = None        # sub-folder swapped for a link outside while the run pauses
                                  # between its checks and its first write (setup_seams.exe)
    pause_at: str = None          # setup_seams.exe's moment: "member:N" (its first staged byte);
                                  # between the checks and the first write when not given
    attack_at_pause: tuple = ()   # attacker.exe's steps, run while setup_seams.exe pauses
    attackers: tuple = ()         # attacker.exe step lists, each started with the run
    attacker_says: tuple = ()     # lines the attackers must print ({folder}: the install folder)
    seconds: int = 20             # how long the run may take from its start


def applied(*appended, written=None):
    """The folder after the update: the members written, the names appended to the list."""
    def after(folder, members):
        result = dict(folder)
        for name, data in members:
            if written is None or name in written:
                result[name.replace("\\", "/")] = data
        if appended and "uninst.lst" in result:
            text = result["uninst.lst"]
            assert text.endswith(b"\0")
            result["uninst.lst"] = text[:-1] + b"".join(n + b"\n" for n in appended) + b"\0"
        return result
    return after


def leftovers_removed(names, then):
    """The folder as then leaves it, without the temporaries an interrupted run left."""
    def after(folder, members):
        return {k: v for k, v in then(folder, members).items() if k not in names}
    return after


ARCHIVE_B = ARCHIVE.encode()
HASH_LIST_B = HASH_LIST.encode()
SUB_MEMBER = "sub\\x.dat"
# Names that Windows aliases: devices (in any letter case, with or without an extension) and
# names whose trailing dot or space Windows drops. Each rides in a package behind a harmless
# member, so a late refusal would show as that member written.
# Then characters Windows refuses in names, and names that are not code page 932 (a lead byte at
# the end), which Windows would turn into other names.
HOSTILE_NAMES = ["NUL", "aux.arc", "Con.txt", "b.dat.", "b.dat ", "a?b.dat", "a|b.dat",
                 "tab\tx.dat", b"b.\x81", b"nul\x81"]
LONG_FOLDER_259 = "C:\\" + "x" * 256  # 259 bytes + NUL: the longest value the lookup takes
# The previous release of three_big: a replaced file, a large archive whose staging gives another
# program time to act, a replaced file last.
THREE_OLD = {"a.dat": b"old a", "big.arc": b"old big", "c.dat": b"old c"}
BIG_SIZE = 64 << 20
KANJI_FOLDER_259 = "C:\\" + "長" * 128  # as long in code page 932, in 131 UTF-16 units
# A data archive of the previous release that the next one changes in a few records of 200
# bytes, in place: mkupdate build --old carries it as a delta of a few KiB, which the updater
# decodes in several pieces of the new file.
DELTA_ARCHIVE = "data00500.arc"
DELTA_ARCHIVE_B = DELTA_ARCHIVE.encode()
DELTA_ARCHIVE_SIZE = 3_333_333
DELTA_RECORDS = 5


def delta_archives():
    """The archive as the previous release and as the next one have it."""
    old = generated(DELTA_ARCHIVE_SIZE, seed=500)
    new = bytearray(old)
    for n in range(1, DELTA_RECORDS + 1):
        at = n * DELTA_ARCHIVE_SIZE // (DELTA_RECORDS + 1)
        new[at:at + 200] = generated(200, seed=500 + n)
    return old, bytes(new)


def modded(data):
    """A player's mod of the archive: one byte changed, the size kept."""
    return data[:1000] + bytes([data[1000] ^ 0x01]) + data[1001:]

CASES = [
    Case("yes: archive and hash list written, both appended to the list",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("yes: a name on a line of its own is not appended again, case-sensitively",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         folder=old_folder(OLD_LIST_TEXT + b"data01000.arc.old\ndata01000.arc\ncvn.hvl\n"),
         expect=applied(HASH_LIST_B)),
    Case("yes: a name that is only part of a longer line is appended",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         folder=old_folder(OLD_LIST_TEXT + b"data01000.arc.old\nCVN.hvl.bak\n"),
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("yes: a code page 932 member name is written and listed as stored",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK, updater="japanese",
         expect=applied(JAPANESE_MEMBER.encode("cp932"), HASH_LIST_B)),
    Case("yes: a member in a sub-folder whose code page 932 name ends in a 0x5C byte",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK, updater="japanese_sub",
         folder=old_folder(**{JAPANESE_SUB_MEMBER.replace("\\", "/"): b"old"}),
         expect=applied(JAPANESE_SUB_MEMBER.encode("cp932"), HASH_LIST_B)),
    Case("no at the question", ["no"], ["question"], EXIT_DECLINED),
    Case("enter at the question answers no, the default", ["enter"], ["question"],
         EXIT_DECLINED),
    Case("game family running: busy warning", ["ok"], ["busy"], EXIT_BUSY, hold_mutex=True),
    Case("game family running and not installed: only the busy warning", ["ok"], ["busy"],
         EXIT_BUSY, hold_mutex=True, registry=("absent", None)),
    Case("not installed: key missing", ["ok"], ["not_installed"], EXIT_NOT_INSTALLED,
         registry=("absent", None)),
    Case("not installed: value missing", ["ok"], ["not_installed"], EXIT_NOT_INSTALLED,
         registry=("key", None)),
    Case("not installed: REG_EXPAND_SZ value", ["ok"], ["not_installed"], EXIT_NOT_INSTALLED,
         registry=("expand_sz", INSTALL_FOLDER)),
    Case("not installed: value of 261 bytes", ["ok"], ["not_installed"], EXIT_NOT_INSTALLED,
         registry=("sz", LONG_FOLDER_259 + "x")),
    Case("not installed: value only in the other registry view", ["ok"], ["not_installed"],
         EXIT_NOT_INSTALLED, other_view=True),
    Case("a value of exactly 260 bytes is taken: the question is asked", ["no"], ["question"],
         EXIT_DECLINED, registry=("sz", LONG_FOLDER_259)),
    # The length that counts is the folder's in code page 932, not in UTF-16.
    Case("a value of 260 bytes in code page 932, kanji and all, is taken: the question is asked",
         ["no"], ["question"], EXIT_DECLINED, registry=("sz", KANJI_FOLDER_259)),
    Case("not installed: a value of 261 bytes in code page 932, 132 characters",
         ["ok"], ["not_installed"], EXIT_NOT_INSTALLED, registry=("sz", KANJI_FOLDER_259 + "x")),
    Case("0x80000001: updater file of exactly 0x60000 bytes", ["yes", "ok"],
         ["question", "damaged"], UPDATE_E_PACKAGE_READ, updater="stub_only"),
    Case("0x80000001: updater file cut inside the directory", ["yes", "ok"],
         ["question", "damaged"], UPDATE_E_PACKAGE_READ, updater="cut_directory"),
    Case("0x80000001: updater file cut inside the hash list, after the archive: nothing written",
         ["yes", "ok"], ["question", "damaged"], UPDATE_E_PACKAGE_READ, updater="cut_hash_list"),
    Case("0x80000002: 25 directory entries", ["yes", "ok"], ["question", "damaged"],
         UPDATE_E_TOO_MANY_ENTRIES, updater="entries25"),
    Case("0x80000003: the archive fails its checksum", ["yes", "ok"], ["question", "damaged"],
         UPDATE_E_CHECKSUM, updater="bad_checksum"),
    Case("0x80000004: the second target held open by another program: nothing written",
         ["yes", "ok"], ["question", "failure"], UPDATE_E_CREATE_FILE,
         folder=old_folder(**{HASH_LIST: b"old hash list"}), hold_file=HASH_LIST),
    Case("0x80000004: a missing sub-folder behind a member that could be written: nothing written",
         ["yes", "ok"], ["question", "failure"], UPDATE_E_CREATE_FILE, updater="sub_after_good"),
    # A second name (hard link) of a file outside the install folder: the target gets a new
    # file and the outside name keeps its bytes (the drive check sees it); the list is refused.
    Case("a target that is a second name of a file outside: replaced, the outside file kept",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         folder=old_folder(**{ARCHIVE: b"old archive"}), hard_links=(ARCHIVE,),
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("0x80000005: uninst.lst a second name of a file outside: not extended", ["yes", "ok"],
         ["question", "list"], UPDATE_E_UNINSTALL_LIST, hard_links=("uninst.lst",),
         expect=applied()),
    Case("temporaries an interrupted run left are removed", ["yes", "ok"],
         ["question", "complete"], UPDATE_OK,
         folder=old_folder(**{"~vtu00.new": b"cut archive", "~vtu01.old": b"old hash list"}),
         expect=leftovers_removed({"~vtu00.new", "~vtu01.old"}, applied(ARCHIVE_B, HASH_LIST_B))),
    Case("0x80000005: uninst.lst missing", ["yes", "ok"], ["question", "list"],
         UPDATE_E_UNINSTALL_LIST, folder=old_folder(list_text=None), expect=applied()),
] + [
    Case(f"{label} target replaced", ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         folder=old_folder(**{ARCHIVE: b"old archive"}), attributes={ARCHIVE: flags},
         expect=applied(ARCHIVE_B, HASH_LIST_B))
    for label, flags in (("read-only", "R"), ("hidden", "H"), ("system", "S"))
] + [
    # A DLL beside the elevated updater must not run in it. The second case runs the same
    # updater with SetDefaultDllDirectories unavailable, as on a Windows without it: the planted
    # DLL is loaded then, so the first case's clean result does show the restriction at work.
    Case("planted uxtheme.dll beside setup.exe is not loaded during a whole run",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK, planted_dll=True,
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("planted uxtheme.dll is loaded when SetDefaultDllDirectories is unavailable "
         "(the check above can fail)", ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         updater="unrestricted", planted_dll=True, dll_loaded=True,
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
] + [
    # A folder that depends on the current folder or drive is no install folder: a folder
    # laid out where it would lead shows any write.
    Case(f"not installed: {label} folder {value!r}, nothing written anywhere", ["ok"],
         ["not_installed"], EXIT_NOT_INSTALLED, registry=("sz", value), decoys=decoys)
    for label, value, decoys in (("empty", "", ()),
                                 ("relative", "Game", ("here/Game",)),
                                 ("drive-relative", "C:Game", ("here/Game",)),
                                 ("root-relative", "\\Game", ("C:/Game",)))
] + [
    Case("the install folder is itself a link (the game moved to another drive): updated",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK, folder_is_link=True,
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("a member in a real sub-folder is written", ["yes", "ok"], ["question", "complete"],
         UPDATE_OK, updater="sub_folder", folder=old_folder(**{"sub/x.dat": b"old x"}),
         expect=applied(SUB_MEMBER.encode(), HASH_LIST_B)),
    Case("0x80000004: nothing written through a sub-folder that links outside", ["yes", "ok"],
         ["question", "failure"], UPDATE_E_CREATE_FILE, updater="sub_folder",
         links=("sub",)),
    Case("0x80000004: a 250-byte install folder, nothing written", ["yes", "ok"],
         ["question", "failure"], UPDATE_E_CREATE_FILE, updater="short",
         registry=("sz", LONG_FOLDER_250), install_folder=LONG_FOLDER_250),
] + [
    Case(f"0x80000001: member name {name!r} refused, nothing written", ["yes", "ok"],
         ["question", "damaged"], UPDATE_E_PACKAGE_READ, updater=f"hostile:{name!r}")
    for name in HOSTILE_NAMES
] + [
    # A folder that code page 932 cannot hold is refused, never read as its closest look-alike
    # (laid out as a decoy): the game itself is in the folder the value names.
    Case(f"not installed: a folder with {label}, its look-alike left untouched", ["ok"],
         ["not_installed"], EXIT_NOT_INSTALLED, registry=("sz", value), install_folder=value,
         decoys=(look_alike,))
    for label, value, look_alike in (
        ("\u00f6, outside code page 932", "C:\\Games\\J\u00f6rg\\ヴァルネア・テイル",
         "C:/Games/Jorg/ヴァルネア・テイル"),
        ("a yen sign, whose look-alike is a separator", "C:\\Games\u00a5ヴァルネア",
         "C:/Games/ヴァルネア"),
        ("a wave dash that code page 932 has only as a full-width tilde",
         "C:\\Games\\ヴァルネア\u301cテイル", "C:/Games/ヴァルネア\uff5eテイル"))
] + [
    # The package digest that mkupdate records in the program.
    Case("0x80000001: a byte of the package changed after it was built: nothing written",
         ["yes", "ok"], ["question", "damaged"], UPDATE_E_PACKAGE_READ,
         updater="changed_after_build"),
    Case("a package written by another tool (empty digest field) applies unchecked",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK, updater="unsealed",
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("0x80000001: another updater swapped in while setup.exe starts suspended: nothing "
         "written", ["yes", "ok"], ["question", "damaged"], UPDATE_E_PACKAGE_READ,
         swap_with="short"),
    # The own file by its full wide name: never a look-alike, never the bare name.
    # 151 characters, 279 bytes in code page 932: within what Windows starts a program from,
    # beyond the 259 bytes an ANSI module name holds.
    Case("a program path of more than 259 bytes, a decoy setup.exe in the current folder: the "
         "program's own package applies", ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         program_folder="long" + "\\" + "長" * 64 + "\\" + "い" * 64,
         decoy_updater=("cwd", "short"), current_folder="cwd",
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    Case("a program path with a character outside code page 932, a decoy at its look-alike: "
         "the program's own package applies", ["yes", "ok"], ["question", "complete"],
         UPDATE_OK, program_folder="J\u00f6rg", decoy_updater=("Jorg", "short"),
         expect=applied(ARCHIVE_B, HASH_LIST_B)),
    # Where a file really is.
    Case("0x80000004: a member named with the short name of another file: nothing written",
         ["yes", "ok"], ["question", "failure"], UPDATE_E_CREATE_FILE, updater="alias"),
    Case("0x80000004: a sub-folder swapped for a link by the host between the checks and the first "
         "write: nothing written outside", ["yes", "ok"], ["question", "failure"], UPDATE_E_CREATE_FILE,
         updater="paused_sub", folder=old_folder(**{"sub/x.dat": b"old x"}), pause_swap="sub",
         expect="swapped"),
    # What another program of the session can do meanwhile: the folders on a member's way, its
    # target and its temporary are held from their checks and creation to their moves, none with
    # delete sharing (ERROR_SHARING_VIOLATION, 32).
    Case("another program cannot remove a staged temporary, an old target or rename the sub-folder "
         "while the run stages: updated", ["yes", "ok"], ["question", "complete"], UPDATE_OK,
         updater="paused_sub", folder=old_folder(**{"a.dat": b"old a", "sub/x.dat": b"old x"}),
         pause_at="member:1",
         attack_at_pause=("try-delete", "{folder}\\~vtu00.new", "try-delete", "{folder}\\a.dat",
                          "try-delete", "{folder}\\sub\\x.dat", "try-rename", "{folder}\\sub",
                          "{folder}\\sub2", "try-delete", "{folder}\\sub\\~vtu01.new"),
         attacker_says=("delete {folder}\\~vtu00.new: refused 32", "delete {folder}\\a.dat: refused 32",
                        "delete {folder}\\sub\\x.dat: refused 32", "rename {folder}\\sub: refused 32",
                        "delete {folder}\\sub\\~vtu01.new: refused 32"),
         expect=applied(b"a.dat", SUB_MEMBER.encode(), HASH_LIST_B)),
    # A move another program blocks is tried again for up to 10 s, and the put-back as long.
    Case("a target another program holds for 3 s while the moves run: tried again, updated",
         ["yes", "ok"], ["question", "complete"], UPDATE_OK, updater="three_big",
         folder=old_folder(**THREE_OLD),
         attackers=(("wait-for", "{folder}\\~vtu01.new", "30", "hold", "{folder}\\c.dat", "3"),),
         attacker_says=("held {folder}\\c.dat",), expect=applied(b"a.dat", b"big.arc", b"c.dat", HASH_LIST_B)),
    # A delta patches the installed file only when it is exactly the file the delta was made
    # from, and only when its result is exactly the new file; else nothing changes.
    Case("a delta patches the installed archive into the new one", ["yes", "ok"],
         ["question", "complete"], UPDATE_OK, updater="delta",
         folder=old_folder(**{DELTA_ARCHIVE: delta_archives()[0]}),
         expect=applied(DELTA_ARCHIVE_B, HASH_LIST_B)),
    Case("0x80000004: a delta against a modded installed archive: nothing changed", ["yes", "ok"],
         ["question", "failure"], UPDATE_E_CREATE_FILE, updater="delta",
         folder=old_folder(**{DELTA_ARCHIVE: modded(delta_archives()[0])})),
    Case("0x80000001: a damaged delta whose result is another file: nothing changed", ["yes", "ok"],
         ["question", "damaged"], UPDATE_E_PACKAGE_READ, updater="damaged_delta",
         folder=old_folder(**{DELTA_ARCHIVE: delta_archives()[0]})),
    Case("a target held for good, a scanner on a file just moved into place: put back whole once the "
         "scanner lets go", ["yes", "ok"], ["question", "failure"], UPDATE_E_CREATE_FILE,
         updater="three_big", folder=old_folder(**THREE_OLD), seconds=60,
         attackers=(("wait-for", "{folder}\\~vtu01.new", "30", "hold", "{folder}\\c.dat", "14"),
                    ("wait-for", "{folder}\\~vtu01.new", "30", "wait-gone", "{folder}\\~vtu00.new", "30",
                     "hold", "{folder}\\a.dat", "12")),
         attacker_says=("held {folder}\\c.dat", "held {folder}\\a.dat")),
]


# --- Running ---------------------------------------------------------------------------------


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Suite:
    def __init__(self, options, session):
        self.options = options
        self.session = session
        self.view = registry_view(options.setup)
        self.other_view = "64" if self.view == "32" else "32"
        self.folder = session.drive_c("Games", "ヴァルネア・テイル")
        self.runs = session.drive_c("e2e")
        self.updaters, self.members = self.make_updaters()

    # The updater files, made by mkupdate from the setup.exe under test.
    def make_updaters(self):
        work = os.path.join(self.options.workdir, "packages")
        shutil.rmtree(work, ignore_errors=True)
        reference = os.path.join(work, "reference")
        os.makedirs(reference)
        archive = generated(ARCHIVE_SIZE, seed=1000)
        for n, name in enumerate(REFERENCE_NAMES):
            data = archive if name == ARCHIVE else generated(64 + n, seed=n)
            with open(os.path.join(reference, name), "wb") as f:
                f.write(data)
        shipped = os.path.join(work, "shipped.exe")
        self.mkupdate("build", "--stub", self.options.setup, "-o", shipped,
                      "--reference", reference, os.path.join(reference, ARCHIVE))
        with open(shipped, "rb") as f:
            good = f.read()
        # The shape of the package this product ships: two members, the archive from the
        # data area's start, an 848-byte hash list of 13 names behind it.
        check(len(good) == PACKAGE_OFFSET + 16 + 2 * 32 + ARCHIVE_SIZE + 848,
              f"mkupdate wrote {len(good)} bytes, not the shipped package's shape")
        hash_list = good[-848:]
        check(hash_list[:8] == b"ZRT_____" and hash_list[12:16] == (13).to_bytes(4, "little"),
              "mkupdate's hash list is not the shipped package's shape")
        members = {"shipped": [(ARCHIVE, archive), (HASH_LIST, hash_list)]}

        japanese_file = os.path.join(work, "member.txt")
        japanese_data = "新しいセーブデータ\r\n".encode("cp932")
        with open(japanese_file, "wb") as f:
            f.write(japanese_data)
        japanese = os.path.join(work, "japanese.exe")
        self.mkupdate("build", "--stub", self.options.setup, "-o", japanese,
                      f"{JAPANESE_MEMBER}={japanese_file}")
        with open(japanese, "rb") as f:
            japanese_bytes = f.read()
        members["japanese"] = [(JAPANESE_MEMBER, japanese_data),
                               (HASH_LIST, japanese_bytes[-(16 + 64):])]

        # Small packages of named members, the hash list naming only them.
        def small(name, *named):
            paths = []
            for n, (member, data) in enumerate(named):
                path = os.path.join(work, f"{name}-{n}")
                with open(path, "wb") as f:
                    f.write(data)
                paths += ["--as", member, path]  # the name may hold a folder part
            out = os.path.join(work, f"{name}.exe")
            self.mkupdate("build", "--stub", self.options.setup, "-o", out, *paths)
            with open(out, "rb") as f:
                image = f.read()
            members[name] = list(named) + [(HASH_LIST, image[-(16 + 64 * len(named)):])]
            return image

        a_member = ("a.dat", b"new a\r\n")
        short = small("short", a_member)
        three_big = small("three_big", a_member, ("big.arc", generated(BIG_SIZE, seed=3)),
                          ("c.dat", b"new c\r\n"))
        sub_folder = small("sub_folder", (SUB_MEMBER, b"new x\r\n"))
        sub_after_good = small("sub_after_good", a_member, (SUB_MEMBER, b"new x\r\n"))
        japanese_sub = small("japanese_sub", (JAPANESE_SUB_MEMBER, "新しいデータ\r\n".encode("cp932")))
        # mkupdate refuses the names the updater must refuse, so these packages are built with
        # a harmless stand-in name of the same length, then renamed in place.
        # Sealed again afterwards, as a writer that built them so would seal them: the name
        # rule, not the digest, must refuse them.
        hostile = {}
        for n, name in enumerate(HOSTILE_NAMES):
            stored = name if isinstance(name, bytes) else name.encode()
            stand_in = f"h{n}".ljust(len(stored), "x")
            image = small(f"hostile{n}", a_member, (stand_in, b"hostile\r\n"))
            hostile[f"hostile:{name!r}"] = reseal(rename_member(image, stand_in.encode(), stored))

        # A member named with the short name that Wine gives an existing file of the folder.
        probe = self.session.drive_c("short-name-probe")
        os.makedirs(probe, exist_ok=True)
        with open(os.path.join(probe, "data00400.arc"), "wb") as f:
            f.write(b"probe")
        out = self.helper("short-name", "C:\\short-name-probe\\data00400.arc")
        shutil.rmtree(probe)
        alias = out.strip().split("\\")[-1]
        check(out.startswith("short: ") and "~" in alias and alias.lower() != "data00400.arc",
              f"no short name for data00400.arc: {out.strip()}")
        alias_image = small("alias", (alias, b"through the short name\r\n"))

        # For the pause between the checks and the first write: the same package shape as
        # sub_after_good, from setup_seams.exe.
        paused = os.path.join(work, "paused_sub.exe")
        paths = []
        for n, (member, data) in enumerate([a_member, (SUB_MEMBER, b"new x\r\n")]):
            path = os.path.join(work, f"paused-{n}")
            with open(path, "wb") as f:
                f.write(data)
            paths += ["--as", member, path]
        self.mkupdate("build", "--stub", self.options.seams_setup, "-o", paused, *paths)
        with open(paused, "rb") as f:
            paused_image = f.read()
        members["paused_sub"] = [a_member, (SUB_MEMBER, b"new x\r\n"),
                                 (HASH_LIST, paused_image[-(16 + 64 * 2):])]

        delta, damaged_delta = self.make_delta_updaters(work, members)

        base = PACKAGE_OFFSET + 16 + 2 * 32
        bad = bytearray(good)
        bad[base + 123_456] ^= 0x01
        many = bytearray(good)
        many[PACKAGE_OFFSET + 12:PACKAGE_OFFSET + 16] = (25).to_bytes(4, "little")
        # The shipped updater as it runs on a Windows without SetDefaultDllDirectories: the
        # run-time lookup of that name finds nothing.
        check(good.count(b"SetDefaultDllDirectories") == 1,
              "setup.exe does not name SetDefaultDllDirectories exactly once")
        unrestricted = good.replace(b"SetDefaultDllDirectories", b"NoDefaultDllDirectories!")
        variants = {
            "shipped": good,
            "unrestricted": unrestricted,
            "short": short,
            "sub_folder": sub_folder,
            "sub_after_good": sub_after_good,
            **hostile,
            "japanese": japanese_bytes,
            "japanese_sub": japanese_sub,
            "stub_only": good[:PACKAGE_OFFSET],
            "cut_directory": good[:PACKAGE_OFFSET + 16 + 40],
            "cut_hash_list": good[:-100],
            "entries25": reseal(many),
            "bad_checksum": reseal(bad),
            "changed_after_build": bytes(bad),
            "unsealed": reseal(good, kind=0),
            "alias": alias_image,
            "paused_sub": paused_image,
            "three_big": three_big,
            "delta": delta,
            "damaged_delta": damaged_delta,
        }
        paths = {}
        for name, data in variants.items():
            path = os.path.join(work, f"{name}.exe")
            with open(path, "wb") as f:
                f.write(data)
            paths[name] = path
        return paths, members

    def make_delta_updaters(self, work, members):
        """The next release built against the previous one as a release engineer builds it, its
        changed archive a delta; and the same with one byte of the delta's data changed and the
        package sealed again, so that only the result's SHA-256 can tell."""
        old, new = delta_archives()
        for folder, archive in (("delta_old", old), ("delta_new", new)):
            files = old_folder(**{DELTA_ARCHIVE: archive})
            for name, data in files.items():
                os.makedirs(os.path.join(work, folder), exist_ok=True)
                with open(os.path.join(work, folder, name), "wb") as f:
                    f.write(data)
        out = os.path.join(work, "delta-built.exe")
        self.mkupdate("build", "--stub", self.options.setup, "-o", out, "--old",
                      os.path.join(work, "delta_old"), "--reference", os.path.join(work, "delta_new"))
        built = read_members(out)
        check([name for name, _ in built] == [DELTA_ARCHIVE, HASH_LIST] and
              delta_member_names(out) == {DELTA_ARCHIVE} and len(built[0][1]) < 64 << 10,
              f"mkupdate did not carry {DELTA_ARCHIVE} as a small delta: "
              f"{[(name, len(data)) for name, data in built]}")
        members["delta"] = [(DELTA_ARCHIVE, new), built[1]]
        members["damaged_delta"] = members["delta"]
        with open(out, "rb") as f:
            image = f.read()
        # The first block's first data byte: behind the delta header (96 bytes), the block
        # header (instruction and data sizes) and the block's instructions.
        entries, base = directory(image)
        delta_at = base + entries[0][1]
        instruction_size, data_size = struct.unpack_from("<II", image, delta_at + 96)
        check(data_size > 0, "the delta's first block carries no data to damage")
        damaged = bytearray(image)
        damaged[delta_at + 96 + 8 + instruction_size] ^= 0x01
        return image, reseal(bytes(damaged))

    def mkupdate(self, *args):
        done = subprocess.run([self.options.mkupdate, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise RuntimeError(f"mkupdate {' '.join(args)}:\n{done.stdout.decode()}")

    def helper(self, *args):
        status, out = self.session.run(self.options.helper, *args)
        if status != 0:
            raise RuntimeError(f"e2e_helper {' '.join(args)}: {out.strip()}")
        return out

    def set_registry(self, state, data, view):
        args = ["reg", view, GAME_KEY_PARENT, GAME_KEY, INSTALLED_FOLDER_VALUE, state]
        # A registry write can fail for a moment while the previous case's helper processes
        # are still ending; the fixture tries again before it gives up.
        for attempt in range(3):
            try:
                self.helper(*(args + ([data] if data is not None else [])))
                return
            except RuntimeError:
                if attempt == 2:
                    raise
                time.sleep(0.5)

    def unix_path(self, windows_path):
        """The host's name of a path on drive C:."""
        check(windows_path[:3].upper() == "C:\\", f"{windows_path} is not on drive C:")
        return self.session.drive_c(*windows_path[3:].split("\\"))

    @staticmethod
    def remove(path):
        if os.path.islink(path):
            os.unlink(path)
        else:
            shutil.rmtree(path, ignore_errors=True)

    def lay_out_folder(self, files, folder=None, links=None, moved=False):
        """A fresh folder holding files ("sub/name" in a sub-folder) and links to other
        folders; moved: the folder is a link to the same content kept outside drive C:."""
        folder = folder or self.folder
        self.remove(folder)
        real = folder
        if moved:
            real = os.path.join(os.path.abspath(self.options.workdir), "moved-game")
            self.remove(real)
            os.makedirs(os.path.dirname(folder), exist_ok=True)
            os.symlink(real, folder)
        os.makedirs(real)
        for name, data in files.items():
            path = os.path.join(real, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for name, target in (links or {}).items():
            os.symlink(target, os.path.join(real, name))

    def drive_state(self, excluded):
        """Every file, folder and link on drive C: outside the Windows folder and the folders
        excluded, with what a write would change; links are not followed."""
        root = self.session.drive_c()
        return tree_state(root, {os.path.join(root, "windows")} | set(excluded))

    def answer(self, answers, exclude_pid=None, timeout=15):
        args = ["--title", TITLE, "--timeout", str(timeout)]
        if exclude_pid is not None:
            args += ["--exclude-pid", str(exclude_pid)]
        status, out = self.session.run(self.options.box_answerer, *args, *answers,
                                       timeout=timeout * len(answers) + 30)
        return status, parse_blocks(out), out

    def answer_with_pictures(self, case):
        """Answers the boxes one at a time, saving the first box of each message as
        SHOTS/<message>.png before it is answered."""
        status, boxes, raw = 0, [], ""
        for n, want in enumerate(case.answers):
            label = case.boxes[n] if n < len(case.boxes) else None
            path = label and os.path.join(self.options.shots, f"{label}.png")
            if path and not os.path.exists(path):
                _, looked, _ = self.answer(["look"])
                if looked and "rect" in looked[0]:
                    rect = tuple(int(v) for v in looked[0]["rect"].split())
                    self.session.screenshot(path, rect)
            status, answered, out = self.answer([want])
            boxes += answered
            raw += out
            if status != 0:
                break
        return status, boxes, raw

    def start_holder(self, *args):
        holder = self.session.start_program(self.options.helper, *args, stdin=subprocess.PIPE)
        line = holder.stdout.readline().decode("utf-8", "replace")
        check(line.strip() == "holding", f"holder {args} did not start: {line!r}")
        return holder

    @staticmethod
    def release(holder):
        holder.stdin.close()
        holder.wait(timeout=30)

    def run_folder(self, case_number, relative=None):
        """The case's folder below the runs folder, or another one ("a\\b" below the runs folder)."""
        if relative is None:
            return os.path.join(self.runs, f"case{case_number:02d}")
        return os.path.join(self.runs, *relative.split("\\"))

    def place_updater(self, case_number, variant, planted_dll=False, program_folder=None):
        folder = self.run_folder(case_number, program_folder)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        path = os.path.join(folder, "setup.exe")
        shutil.copyfile(self.updaters[variant], path)
        if planted_dll:
            shutil.copyfile(self.options.planted_dll, os.path.join(folder, "uxtheme.dll"))
        return path

    def decoy_path(self, decoy, updater):
        where, _, name = decoy.partition("/")
        return os.path.join(os.path.dirname(updater), name) if where == "here" else \
            self.session.drive_c(name)

    # --- one case: state, run, state ------------------------------------------------------

    def run_case(self, number, case):
        folder = self.unix_path(case.install_folder)
        outside = self.unix_path(OUTSIDE_FOLDER)
        self.lay_out_folder(case.folder, folder, moved=case.folder_is_link,
                            links={name: outside for name in case.links})
        if case.links:
            self.lay_out_folder({"x.dat": b"outside the install folder"}, outside)
        if case.pause_swap:
            # Files named like the member and its temporaries where the swapped link leads.
            self.lay_out_folder({"x.dat": b"outside", "~vtu01.new": b"outside", "~vtu01.old": b"outside"},
                                outside)
        if case.hard_links:
            self.lay_out_folder({}, outside)
            for name in case.hard_links:
                os.link(os.path.join(folder, name), os.path.join(outside, name))
        state, data = case.registry
        self.set_registry(state, data, self.other_view if case.other_view else self.view)
        for name, flags in case.attributes.items():
            out = self.helper("attrib", f"{case.install_folder}\\{name}", flags)
            check("attributes:" in out and int(out.split(":")[1], 16) & self.attr_bits(flags),
                  f"the fixture could not mark {name} {flags}: {out.strip()}")
        before = read_folder(folder)
        shutil.rmtree(self.runs, ignore_errors=True)
        updater = self.place_updater(number, case.updater, case.planted_dll, case.program_folder)
        decoys = [self.decoy_path(d, updater) for d in case.decoys]
        for decoy in decoys:
            self.lay_out_folder(old_folder(), decoy)
        if case.decoy_updater:
            where, variant = case.decoy_updater
            self.place_updater(number, variant, program_folder=where)
        try:
            self.run_and_check(case, folder, updater, before)
        finally:
            for decoy in decoys:
                self.remove(decoy)

    def run_and_check(self, case, folder, updater, before):
        # The swap renames setup.exe beside itself: its folder is the harness's, not the run's.
        excluded = {folder} | ({os.path.dirname(updater)} if case.swap_with else set())
        drive_before = self.drive_state(excluded=excluded)
        holders = []
        pause = None
        attacker_out = []
        try:
            if case.hold_mutex:
                holders.append(self.start_holder("hold-mutex", GAME_MUTEX))
            if case.hold_file:
                holders.append(self.start_holder("hold-file",
                                                 f"{case.install_folder}\\{case.hold_file}"))
            env = dict(PLANTED_DLL_OVERRIDE) if case.planted_dll else {}
            paused = case.pause_swap or case.attack_at_pause
            if paused:
                pause = os.path.abspath(os.path.join(self.options.workdir, "pause"))
                shutil.rmtree(pause, ignore_errors=True)
                os.makedirs(pause)
                env["VTU_TEST_PAUSE_DIR"] = self.session.win_path(pause)
                if case.pause_at:
                    env["VTU_TEST_PAUSE_AT"] = case.pause_at
            replacement = None
            if case.swap_with:
                replacement = os.path.join(os.path.abspath(self.options.workdir), "replacement.exe")
                shutil.copyfile(self.updaters[case.swap_with], replacement)
            current = (self.run_folder(0, case.current_folder) if case.current_folder else None)
            launch = Launch(self.session, self.options.helper, updater, timeout=case.seconds,
                            env=env or None, current_folder=current, replacement=replacement)
            attackers = [self.session.start_program(self.options.attacker,
                                                    *self.in_folder(case, steps))
                         for steps in case.attackers]
            if paused:
                status, boxes, raw = self.answer(case.answers[:1])
                self.wait_for_pause(pause)
                if case.pause_swap:
                    self.swap_at_pause(folder, case.pause_swap)
                if case.attack_at_pause:
                    _, said = self.session.run(self.options.attacker,
                                               *self.in_folder(case, case.attack_at_pause))
                    attacker_out.append(said)
                with open(os.path.join(pause, "resume"), "wb"):
                    pass
                more_status, more, more_raw = self.answer(case.answers[1:], timeout=case.seconds)
                status, boxes, raw = status or more_status, boxes + more, raw + more_raw
            elif self.options.shots:
                status, boxes, raw = self.answer_with_pictures(case)
            else:
                status, boxes, raw = self.answer(case.answers, timeout=case.seconds)
            for attacker in attackers:
                out, _ = attacker.communicate(timeout=case.seconds + 30)
                attacker_out.append(out.decode("utf-8", "replace"))
            if not launch.ended(5):
                # Still running after its last expected box: describe what it shows now and
                # press Enter so that the case ends without waiting for the launcher's limit.
                _, _, stray = self.answer(["enter"], timeout=2)
                launch.result()
                raise Failed(f"setup.exe still runs after the boxes expected; it shows:\n"
                             f"{stray}\nafter:\n{raw}")
            pid, code, launch_out = launch.result()
        finally:
            for holder in holders:
                self.release(holder)

        if os.environ.get("E2E_DEBUG"): print(launch_out)
        said = "".join(attacker_out)
        for line in self.in_folder(case, case.attacker_says):
            check(line in said.splitlines(), f"the other program did not print {line!r}:\n{said}")
        self.check_boxes(boxes, case.boxes, raw, pid)
        check(status == 0, f"box_answerer ended with {status}:\n{raw}")
        check(code is not None, f"setup.exe did not end (a box left open?):\n{launch_out}")
        check(code == case.exit_code,
              f"exit code 0x{code:08X}, expected 0x{case.exit_code:08X}")
        after = read_folder(folder)
        if case.swap_with:
            check(os.path.exists(updater + ".started"), "the started updater was not swapped")
        if case.expect == "unchanged":
            expected = before
        elif case.expect == "swapped":
            # As the harness left it at the pause: the sub-folder's files moved aside to
            # "<sub>.real", the sub-folder a link outside; nothing written by the run.
            prefix = case.pause_swap + "/"
            expected = {(case.pause_swap + ".real/" + k[len(prefix):] if k.startswith(prefix) else k): v
                        for k, v in before.items()}
            expected[case.pause_swap] = ("link", self.unix_path(OUTSIDE_FOLDER))
            # The run creates its temporary in the folder it holds, which the host moved to
            # "<sub>.real" (a Windows program could not: the folder is held without delete
            # sharing). Wine names that file by the path it was created under, which now leads
            # through the link, so its final path lies outside: the run stops and acts on it no
            # further (through such a handle Wine would rename or remove the file outside that
            # bears the name), and the empty temporary stays where it is.
            expected[case.pause_swap + ".real/~vtu01.new"] = b""
        else:
            expected = case.expect(before, self.members.get(case.updater, self.members["shipped"]))
        self.compare_folders(after, expected)
        for name in case.attributes:
            out = self.helper("attrib", f"{case.install_folder}\\{name}")
            check(int(out.split(":")[1], 16) & 0x7 == 0,
                  f"{name} still read-only, hidden or system after the update: {out.strip()}")
        if case.planted_dll:
            self.check_planted_dll(case.dll_loaded, updater)
        self.compare_drive(drive_before, self.drive_state(excluded=excluded))

    @staticmethod
    def in_folder(case, texts):
        return [t.replace("{folder}", case.install_folder) for t in texts]

    @staticmethod
    def wait_for_pause(pause):
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(pause, "paused")):
            check(time.monotonic() < deadline, "setup_seams.exe never reached its pause")
            time.sleep(0.05)

    def swap_at_pause(self, folder, sub):
        """While the run pauses: the sub-folder becomes a link to an empty folder outside, its
        files kept aside, done by the host (which Wine's share modes do not reach)."""
        outside = self.unix_path(OUTSIDE_FOLDER)
        os.rename(os.path.join(folder, sub), os.path.join(folder, sub + ".real"))
        os.symlink(outside, os.path.join(folder, sub))

    def check_planted_dll(self, expected, updater):
        """The planted DLL's mark names the programs that loaded it; it is taken away after
        the look, so the drive compares as before."""
        mark = os.path.join(os.path.dirname(updater), PLANTED_DLL_MARK)
        loaded = os.path.exists(mark)
        programs = b""
        if loaded:
            with open(mark, "rb") as f:
                programs = f.read()
            os.remove(mark)
        if expected:
            check(b"setup.exe" in programs,
                  f"the planted DLL was not loaded by setup.exe (mark: {programs!r})")
        else:
            check(not loaded, f"the planted DLL was loaded by {programs.decode('cp932', 'replace')}")

    @staticmethod
    def compare_drive(before, after):
        changed = state_changes(before, after)
        check(not changed,
              "outside the install folder, drive C: changed:\n  " + "\n  ".join(changed))

    @staticmethod
    def attr_bits(flags):
        return sum({"R": 1, "H": 2, "S": 4}[c] for c in flags)

    @staticmethod
    def check_boxes(boxes, expected, raw, pid):
        shown = [b for b in boxes if b.get("box") is None]
        check(len(shown) == len(expected),
              f"{len(shown)} boxes shown, expected {len(expected)} ({', '.join(expected)}):\n"
              f"{raw}")
        for box, label in zip(shown, expected):
            icon, buttons, default = KIND_OF[label]
            check(box.get("pid") == str(pid), f"the {label} box is not setup.exe's:\n{raw}")
            check(box.get("title") == TITLE, f"title {box.get('title')!r}, expected {TITLE!r}")
            check(box.get("text") == MESSAGES[label],
                  f"text {box.get('text')!r}, expected the {label} text "
                  f"{MESSAGES[label]!r}")
            got = (box.get("icon"), box.get("buttons"), box.get("default"))
            check(got == (icon, buttons, default),
                  f"the {label} box has icon/buttons/default {got}, expected "
                  f"{(icon, buttons, default)}")

    @staticmethod
    def compare_folders(after, expected):
        problems = []
        for name in sorted(set(after) | set(expected)):
            if name not in after:
                problems.append(f"{name}: missing")
            elif name not in expected:
                problems.append(f"{name}: should not be there ({len(after[name])} bytes)")
            elif after[name] != expected[name]:
                a, e = after[name], expected[name]
                at = next((i for i in range(min(len(a), len(e))) if a[i] != e[i]),
                          min(len(a), len(e)))
                detail = (f"{a[-80:]!r} vs expected {e[-80:]!r}" if len(e) < 4096
                          else f"first difference at byte {at}")
                problems.append(f"{name}: {len(a)} bytes, expected {len(e)}; {detail}")
        check(not problems, "install folder differs:\n  " + "\n  ".join(problems))

    # --- the own file held while the question is shown -------------------------------------

    def run_rename_while_asking(self, number):
        """While setup.exe asks its question, another program cannot rename it: the file the
        player started stays the one the run reads."""
        self.lay_out_folder(old_folder())
        self.set_registry("sz", INSTALL_FOLDER, self.view)
        before = read_folder(self.folder)
        shutil.rmtree(self.runs, ignore_errors=True)
        updater = self.place_updater(number, "shipped")
        launch = Launch(self.session, self.options.helper, updater)
        try:
            status, boxes, raw = self.answer(["look"])
            check(status == 0 and len(boxes) == 1 and boxes[0].get("text") == MESSAGES["question"],
                  f"setup.exe shows no question:\n{raw}")
            moved = self.session.win_path(updater + ".moved")
            out = self.helper("rename", self.session.win_path(updater), moved)
            self.rename_result = out.strip()
        finally:
            status, boxes, raw = self.answer(["no"])
            pid, code, launch_out = launch.result()
        check(out.startswith("rename: refused"), f"setup.exe was renamed while it ran: {out.strip()}")
        check(os.path.exists(updater) and not os.path.exists(updater + ".moved"),
              "setup.exe is not where the player started it")
        check(status == 0 and code == EXIT_DECLINED,
              f"setup.exe, answered no afterwards, ended with {launch_out.strip()}:\n{raw}")
        self.compare_folders(read_folder(self.folder), before)
        # Once it has ended, the file is free again.
        out = self.helper("rename", self.session.win_path(updater), moved)
        check(out.startswith("rename: done"), f"setup.exe stays held after its run: {out.strip()}")

    # --- the second instance --------------------------------------------------------------

    def run_second_instance(self, number):
        """A second updater started while the first shows its question ends at once, shows
        no box, and leaves the first one's run alone."""
        self.lay_out_folder(old_folder())
        self.set_registry("sz", INSTALL_FOLDER, self.view)
        before = read_folder(self.folder)
        updater = self.place_updater(number, "shipped")
        first = Launch(self.session, self.options.helper, updater)
        try:
            status, boxes, raw = self.answer(["look"])
            check(status == 0 and len(boxes) == 1 and boxes[0].get("text") == MESSAGES["question"],
                  f"the first updater shows no question:\n{raw}")
            first_pid = int(boxes[0]["pid"])
            started = time.monotonic()
            second = Launch(self.session, self.options.helper, updater, timeout=10)
            # Any box of the second instance would keep it running; look for one meanwhile.
            status, boxes, raw = self.answer(["none"], exclude_pid=first_pid, timeout=3)
            pid, code, out = second.result()
            took = time.monotonic() - started
            check(status == 0, f"the second updater showed a box:\n{raw}")
            check(code is not None, f"the second updater did not end:\n{out}")
            self.second_exit = code
            check(code == EXIT_ALREADY_RUNNING,
                  f"the second updater ended with 0x{code:08X}, expected "
                  f"0x{EXIT_ALREADY_RUNNING:08X}")
            check(took < 10, f"the second updater took {took:.1f} s")
        finally:
            status, boxes, raw = self.answer(["no"])
            pid, code, out = first.result()
        check(status == 0 and code == EXIT_DECLINED,
              f"the first updater, answered no afterwards, ended with {out.strip()}:\n{raw}")
        self.compare_folders(read_folder(self.folder), before)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--setup", required=True, help="setup.exe under test (the stub)")
    parser.add_argument("--seams-setup", required=True,
                        help="setup_seams.exe: setup.exe with its test seams, pausing where told")
    parser.add_argument("--box-answerer", required=True, help="box_answerer.exe")
    parser.add_argument("--helper", required=True, help="e2e_helper.exe")
    parser.add_argument("--attacker", required=True,
                        help="attacker.exe: another program acting on the install folder")
    parser.add_argument("--planted-dll", required=True,
                        help="the uxtheme.dll that marks where it was loaded")
    parser.add_argument("--mkupdate", required=True, help="a native mkupdate")
    parser.add_argument("--workdir", default="e2e-run", help="prefix and files (default %(default)s)")
    parser.add_argument("-k", dest="select", help="run only the cases whose name holds this")
    parser.add_argument("--locale", default=JAPANESE_LOCALE,
                        help="the host locale Wine runs under (default %(default)s)")
    parser.add_argument("--code-page", type=int,
                        help="fail unless the system's ANSI code page under that locale is this one")
    parser.add_argument("--keep", action="store_true", help="keep the prefix for a later run")
    parser.add_argument("--shots", metavar="DIR",
                        help="save a picture of every message the updater shows as DIR/<message>.png")
    options = parser.parse_args()
    if options.shots:
        shutil.rmtree(options.shots, ignore_errors=True)
        os.makedirs(options.shots)
    for path in (options.setup, options.seams_setup, options.attacker, options.box_answerer, options.helper,
                 options.planted_dll, options.mkupdate):
        if not os.path.isfile(path):
            sys.exit(f"e2e: {path}: no such file")
    if not options.keep:
        shutil.rmtree(options.workdir, ignore_errors=True)

    started = time.monotonic()
    cases = [(n, c.name, c) for n, c in enumerate(CASES, 1)]
    cases.append((len(CASES) + 1, "second instance while the first asks: ends at once, no box",
                  "second"))
    cases.append((len(CASES) + 2, "while setup.exe asks, another program cannot rename it",
                  "rename"))
    if options.select:
        cases = [c for c in cases if options.select in c[1]]
    failures = 0
    with WineSession(options.workdir, locale=options.locale) as session:
        print(f"e2e: prefix ready in {time.monotonic() - started:.1f} s "
              f"(display :{session.display}, locale {options.locale})", flush=True)
        suite = Suite(options, session)
        code_page = int(suite.helper("code-page").split(":")[1])
        print(f"e2e: setup.exe reads the {suite.view}-bit registry view; the system's ANSI code "
              f"page is {code_page}", flush=True)
        if options.code_page is not None and code_page != options.code_page:
            sys.exit(f"e2e: the ANSI code page under {options.locale} is {code_page}, "
                     f"not {options.code_page}")
        for number, name, case in cases:
            t0 = time.monotonic()
            try:
                if case == "second":
                    suite.run_second_instance(number)
                    name += f" (its exit code 0x{suite.second_exit:08X})"
                elif case == "rename":
                    suite.run_rename_while_asking(number)
                    name += f" ({suite.rename_result})"
                else:
                    suite.run_case(number, case)
                verdict, detail = "ok  ", ""
            except (Failed, RuntimeError, subprocess.TimeoutExpired) as e:
                failures += 1
                verdict, detail = "FAIL", "\n      " + str(e).replace("\n", "\n      ")
            print(f"{verdict} {time.monotonic() - t0:4.1f} s  {name}{detail}", flush=True)
    print(f"e2e: {len(cases) - failures} of {len(cases)} cases passed in "
          f"{time.monotonic() - started:.0f} s")
    if not options.keep:
        shutil.rmtree(options.workdir, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
