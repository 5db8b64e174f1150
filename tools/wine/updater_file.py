"""The updater file and the game's registry value as the Python harnesses read and write them:
the package at PACKAGE_OFFSET (header, directory, members, hash list), the package digest
field of the program image, and the key the updater reads its install folder from. One copy
for mkupdate run's Wine session, the end-to-end, kill and benchmark harnesses."""

import hashlib
import struct

# The package starts at this offset of the updater file, behind the program image.
PACKAGE_OFFSET = 0x60000
PACKAGE_SIGNATURE = b"PackFile    "
HEADER = struct.Struct("<12sI")        # signature, entry count
ENTRY = struct.Struct("<16sII8x")      # name, offset from the data area, size
HASH_LIST_NAME = b"cvn.hvl"            # found by this name in any ASCII letter case
DELTA_MARKER = b"VTdelta1"             # a directory entry's reserved bytes: the member is a delta
HASH_LIST_MAGIC = b"ZRT_____"
HASH_HEADER = struct.Struct("<8sII")   # magic, reserved, entry count
HASH_ENTRY = struct.Struct("<56s8s")   # name, checksum in stored byte order
DIGEST_MAGIC = b"Valnea.PkgDigest"

# Where the updater reads its install folder: HKLM, this key, this value (REG_SZ).
GAME_KEY_PARTS = ("Software", "Quillmere", "ヴァルネア・テイル")
GAME_KEY_PARENT = "\\".join(GAME_KEY_PARTS[:2])
GAME_KEY = "\\".join(GAME_KEY_PARTS)
INSTALLED_FOLDER_VALUE = "InstalledFolder"


def installed_folder_bytes(folder):
    """The bytes of the value for the native updater's registry stand-in: the folder in code
    page 932, as the updater reads it on Windows, with its terminator."""
    return folder.encode("cp932") + b"\0"


def directory(data):
    """[(name bytes, offset, size, entry position)] of the package in an updater file's bytes,
    and the data area's position."""
    count = HEADER.unpack_from(data, PACKAGE_OFFSET)[1]
    at = PACKAGE_OFFSET + HEADER.size
    entries = []
    for n in range(count):
        raw, offset, size = ENTRY.unpack_from(data, at + n * ENTRY.size)
        entries.append((raw.split(b"\0")[0], offset, size, at + n * ENTRY.size))
    return entries, at + count * ENTRY.size


def read_members(path):
    """[(name, bytes)] of the package appended to an updater file, in directory order; names
    decoded from code page 932."""
    with open(path, "rb") as f:
        f.seek(PACKAGE_OFFSET)
        head = f.read(HEADER.size)
        count = HEADER.unpack(head)[1]
        head += f.read(count * ENTRY.size)
        entries, base = directory(bytes(PACKAGE_OFFSET) + head)
        members = []
        for name, offset, size, _ in entries:
            f.seek(base + offset)
            members.append((name.decode("cp932"), f.read(size)))
    return members


def delta_member_names(path):
    """The names (decoded from code page 932) of the members of an updater file that carry a
    delta, not their file."""
    with open(path, "rb") as f:
        f.seek(PACKAGE_OFFSET)
        head = f.read(HEADER.size)
        head += f.read(HEADER.unpack(head)[1] * ENTRY.size)
    data = bytes(PACKAGE_OFFSET) + head
    entries, _ = directory(data)
    return {name.decode("cp932") for name, _, _, at in entries if data[at + 24:at + 32] == DELTA_MARKER}


def package_head(image, members):
    """The updater file up to its data area: the program image, zero bytes to PACKAGE_OFFSET,
    the header and the directory of members [(name bytes, size)] laid out back to back."""
    if len(image) > PACKAGE_OFFSET:
        raise ValueError("the program image reaches the package offset")
    head = image.ljust(PACKAGE_OFFSET, b"\0") + HEADER.pack(PACKAGE_SIGNATURE, len(members))
    offset = 0
    for name, size in members:
        head += ENTRY.pack(name, offset, size)
        offset += size
    return head


def hash_list(entries):
    """A hash list member naming [(name bytes, checksum as 16 hex digits)]."""
    data = HASH_HEADER.pack(HASH_LIST_MAGIC, 0, len(entries))
    for name, checksum_hex in entries:
        data += HASH_ENTRY.pack(name, bytes.fromhex(checksum_hex))
    return data


def rename_member(image, old, new):
    """The updater file with the member old renamed to new (bytes), in its directory entry and
    in its hash list entry alike; ValueError unless both were found."""
    data = bytearray(image)
    entries, base = directory(data)
    renamed, listed_at = 0, None
    for name, offset, _, at in entries:
        if name == old:
            data[at:at + 16] = new.ljust(16, b"\0")
            renamed += 1
        elif name.lower() == HASH_LIST_NAME:
            listed_at = base + offset
    if listed_at is None:
        raise ValueError("no hash list to rename a member in")
    count = HASH_HEADER.unpack_from(data, listed_at)[2]
    for at in range(listed_at + HASH_HEADER.size, listed_at + HASH_HEADER.size + HASH_ENTRY.size * count,
                    HASH_ENTRY.size):
        if bytes(data[at:at + 56]).split(b"\0")[0] == old:
            data[at:at + 56] = new.ljust(56, b"\0")
            renamed += 1
    if renamed != 2:
        raise ValueError(f"{old!r} renamed {renamed} times, not in the directory and the hash list")
    return bytes(data)


def reseal(image, kind=1):
    """The updater file with its program's digest field filled for the package it holds now
    (kind 0: emptied, as in a package written by another tool)."""
    data = bytearray(image)
    program = bytes(data[:PACKAGE_OFFSET])
    if program.count(DIGEST_MAGIC) != 1:
        raise ValueError("the program image has no single digest field")
    at = program.find(DIGEST_MAGIC)
    package = bytes(data[PACKAGE_OFFSET:])
    digest = hashlib.sha256(package).digest() if kind else bytes(32)
    struct.pack_into("<IIQ32s", data, at + 16, kind, 0, len(package) if kind else 0, digest)
    return bytes(data)
