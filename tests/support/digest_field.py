"""The package digest field of an updater file's program image, as mkupdate build fills it:
for test packages changed after they were built, and for the same file unchecked."""

import hashlib
import struct

PACKAGE_OFFSET = 0x60000
DIGEST_MAGIC = b"Valnea.PkgDigest"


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
