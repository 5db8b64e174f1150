#!/usr/bin/python3
"""The delta benchmark: the delta codec (delta_tool: the encoder, and the updater's decoder)
against the general tools xdelta3 (-9, and -9 -S none), bsdiff and zstd (--patch-from -19
--long=31), on the data a game update meets:

  (a) a 1 GiB archive (a directory of entry offsets and sizes, then entries of random sizes and
      random bytes, as compressed assets are) with 100 records of 200 bytes changed in place;
  (b) the same archive with 10 new entries of 1 MiB inserted in the middle, which shifts every
      entry behind them and changes the offsets in the directory;
  (c) real executables from two releases of one Debian package each (apt-get download): a
      shared library and its security update, and one across a larger version step;
  (d) a member of 3.5 GiB with a few changes: the encoder's time and memory only.

For every case and tool: the patch's size, the patch compressed with xz -9 (as it travels in a
download archive), the time and peak memory (the process's maximum resident set, VmHWM, as GNU
time reports it) of making it and of applying it. Applying is timed against a plain copy of the new file in 1 MiB pieces,
forced to the disk at its end (chunked_copy); every tool's output is forced to the disk too.
Applies run alternately, each tool --runs times, and the median and the spread are reported.
Prints the tables in Markdown with each goal met or missed.

    delta_bench.py --tool build/native/tests/bench/delta_tool \\
        --copy build/native/tests/bench/chunked_copy --work /work/scratch-delta/bench \\
        [--cases a,b,c,d] [--runs 5] [--debs FOLDER]

The data (about 12 GB with (d)) is made once in --work and kept there for later runs; (c)
needs the two pairs of .deb files in --debs (see DEB_PAIRS), fetched with apt-get download.
"""

import argparse
import datetime
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
GIB = 1 << 30

# (c): the file inside each package, the old and the new package.
DEB_PAIRS = [
    ("libcrypto.so.3, security update", "usr/lib/x86_64-linux-gnu/libcrypto.so.3",
     "libssl3_3.0.20-1~deb12u2_amd64.deb", "libssl3_3.0.22-1~deb12u2_amd64.deb"),
    ("libssl.so.3, security update", "usr/lib/x86_64-linux-gnu/libssl.so.3",
     "libssl3_3.0.20-1~deb12u2_amd64.deb", "libssl3_3.0.22-1~deb12u2_amd64.deb"),
    ("libclamav.so.12, 1.4.3 to 1.4.6", "usr/lib/x86_64-linux-gnu/libclamav.so.12.0.3",
     "libclamav12_1.4.3+dfsg-1~deb12u2_amd64.deb", "libclamav12_1.4.6+dfsg-0+deb12u1_amd64.deb"),
]

# An archive: "VTARC\0\0\0", the entry count (uint32) and 4 zero bytes, then per entry its
# offset from the archive's start (uint64), its size (uint32) and its number (uint32).
ARCHIVE_MAGIC = b"VTARC\0\0\0"
ENTRY = struct.Struct("<QII")


# ---------------------------------------------------------------------------------- the data

def random_bytes(rng, size):
    parts = []
    while size > 0:
        piece = min(size, 4 * MIB)
        parts.append(rng.randbytes(piece))
        size -= piece
    return b"".join(parts)


def write_archive(path, entries, rng_for_entry):
    """entries: a list of (number, size). Each entry's bytes come from rng_for_entry(number),
    so an entry is the same bytes in every archive that holds it."""
    head = len(ARCHIVE_MAGIC) + 8 + ENTRY.size * len(entries)
    directory = []
    offset = head
    for number, size in entries:
        directory.append(ENTRY.pack(offset, size, number))
        offset += size
    with open(path, "wb") as out:
        out.write(ARCHIVE_MAGIC + struct.pack("<II", len(entries), 0) + b"".join(directory))
        for number, size in entries:
            out.write(random_bytes(rng_for_entry(number), size))
    return head


def entry_rng(seed):
    return lambda number: random.Random(seed * 1_000_003 + number)


def make_archives(work):
    """(a) old, (a) new and (b) new. Returns the goals' inputs: changed bytes and regions."""
    old, new_a, new_b = (os.path.join(work, name) for name in ("archive.old", "archive_a.new", "archive_b.new"))
    facts = os.path.join(work, "archive.facts")
    if all(os.path.exists(p) for p in (old, new_a, new_b, facts)):
        return eval(open(facts).read())
    rng = random.Random(21)
    entries = []
    total = 0
    while total < GIB - 2 * MIB:
        size = rng.randrange(16 * 1024, 1 * MIB)
        entries.append((len(entries), size))
        total += size
    entries.append((len(entries), GIB - total - len(ARCHIVE_MAGIC) - 8 - ENTRY.size * (len(entries) + 1)))
    write_archive(old, entries, entry_rng(1))

    # (a): 100 records of 200 bytes, in place, at random places behind the directory.
    shutil.copyfile(old, new_a)
    head = len(ARCHIVE_MAGIC) + 8 + ENTRY.size * len(entries)
    places = sorted(rng.sample(range(head // 200 + 1, GIB // 200 - 1), 100))
    changed_a = 0
    with open(new_a, "r+b") as f:
        for place in places:
            f.seek(place * 200)
            old_record = f.read(200)
            record = rng.randbytes(200)
            changed_a += sum(1 for x, y in zip(old_record, record) if x != y)
            f.seek(place * 200)
            f.write(record)

    # (b): 10 new entries of 1 MiB in the middle of the old archive.
    middle = len(entries) // 2
    inserted = [(100_000 + k, MIB) for k in range(10)]
    entries_b = entries[:middle] + inserted + entries[middle:]
    write_archive(new_b, entries_b, lambda n: entry_rng(2)(n) if n >= 100_000 else entry_rng(1)(n))
    old_dir = directory_of_numbers(old)
    changed_b = regions_b = 0
    for number, offset in directory_of_numbers(new_b).items():
        if number in old_dir:
            a, b = struct.pack("<Q", old_dir[number]), struct.pack("<Q", offset)
            differing = sum(1 for x, y in zip(a, b) if x != y)
            changed_b += differing
            regions_b += 1 if differing else 0
    # The inserted entries and their 10 directory entries: two regions.
    inserted_b = 10 * MIB + 10 * ENTRY.size
    result = {"entries": len(entries), "changed_a": changed_a, "regions_a": 100,
              "changed_b": changed_b + inserted_b, "regions_b": regions_b + 2}
    with open(facts, "w") as f:
        f.write(repr(result))
    return result


def directory_of(path):
    with open(path, "rb") as f:
        head = f.read(16)
        count = struct.unpack("<I", head[8:12])[0]
        raw = f.read(ENTRY.size * count)
    return [ENTRY.unpack_from(raw, i * ENTRY.size) for i in range(count)]


def directory_of_numbers(path):
    return {number: offset for offset, _, number in directory_of(path)}


def make_huge(work):
    """(d): 3.5 GiB of random bytes; the new file has 20 records of 4 KiB changed in place,
    1 MiB inserted and 1 MiB removed."""
    old, new = os.path.join(work, "huge.old"), os.path.join(work, "huge.new")
    if os.path.exists(old) and os.path.exists(new):
        return old, new
    size = 3584 * MIB
    rng = random.Random(35)
    with open(old + ".tmp", "wb") as f:
        for k in range(size // (64 * MIB)):
            f.write(random_bytes(random.Random(3500 + k), 64 * MIB))
    os.rename(old + ".tmp", old)
    changes = sorted(rng.sample(range(1, size // 4096 - 1), 20))
    insert_at, remove_at = size // 3, 2 * size // 3
    with open(old, "rb") as src, open(new + ".tmp", "wb") as out:
        position = 0
        marks = sorted([(c * 4096, "change") for c in changes] + [(insert_at, "insert"), (remove_at, "remove")])
        for at, what in marks:
            copy_range(src, out, position, at)
            if what == "change":
                out.write(rng.randbytes(4096))
                position = at + 4096
            elif what == "insert":
                out.write(random_bytes(rng, MIB))
                position = at
            else:
                position = at + MIB
        copy_range(src, out, position, size)
    os.rename(new + ".tmp", new)
    return old, new


def copy_range(src, out, start, end):
    src.seek(start)
    while start < end:
        piece = src.read(min(64 * MIB, end - start))
        out.write(piece)
        start += len(piece)


def make_executables(work, debs):
    pairs = []
    for label, member, old_deb, new_deb in DEB_PAIRS:
        paths = []
        for deb, kind in ((old_deb, "old"), (new_deb, "new")):
            target = os.path.join(work, f"{os.path.basename(member)}.{kind}")
            if not os.path.exists(target):
                with tempfile.TemporaryDirectory(dir=work) as unpacked:
                    subprocess.run(["dpkg-deb", "-x", os.path.join(debs, deb), unpacked], check=True)
                    shutil.copyfile(os.path.join(unpacked, member), target)
            paths.append(target)
        pairs.append((label, paths[0], paths[1]))
    return pairs


# ------------------------------------------------------------------------------- measurements

def run(command):
    """Runs command; returns (seconds, peak resident KiB). Fails loudly. The peak is taken by
    GNU time: a child forked from this Python process would count Python's own pages, which the
    kernel carries over into the child's maximum when it starts the program."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "peak %M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    error = done.stderr.decode(errors="replace").strip()
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {error}")
    return seconds, int(error.splitlines()[-1].split()[-1])


def fsync_file(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def xz_size(path):
    with open(path, "rb") as f:
        out = subprocess.run(["xz", "-9", "-T1", "-c"], stdin=f, stdout=subprocess.PIPE, check=True).stdout
    return len(out)


class Tool:
    """encode None: applies the patch of the tool before it, another way."""
    def __init__(self, name, encode, apply):
        self.name, self.encode, self.apply = name, encode, apply


# The delta codec's apply proves the old file on a second thread while it decodes, as the
# updater checks its package digest beside the staging; "proof first" proves it before.
OURS = "delta codec"
OURS_PROOF_FIRST = "delta codec, proof first"


def tools(delta_tool, old_size):
    # Decompressing with the old file as dictionary and a window of up to 2 GiB needs the memory
    # limit raised; zstd refuses limits of 2 GiB and more.
    zstd_memory = f"--memory={min(2047, max(128, (old_size >> 20) * 2 + 64))}MB"
    return [
        Tool(OURS, lambda o, n, p: [delta_tool, "encode", o, n, p],
             lambda o, p, out: [delta_tool, "apply", o, p, out]),
        Tool(OURS_PROOF_FIRST, None, lambda o, p, out: [delta_tool, "apply", "--proof-first", o, p, out]),
        Tool("xdelta3 -9", lambda o, n, p: ["xdelta3", "-f", "-e", "-9", "-s", o, n, p],
             lambda o, p, out: ["xdelta3", "-f", "-d", "-s", o, p, out]),
        Tool("xdelta3 -9 -S none", lambda o, n, p: ["xdelta3", "-f", "-e", "-9", "-S", "none", "-s", o, n, p],
             lambda o, p, out: ["xdelta3", "-f", "-d", "-s", o, p, out]),
        Tool("bsdiff", lambda o, n, p: ["bsdiff", o, n, p], lambda o, p, out: ["bspatch", o, out, p]),
        Tool("zstd --patch-from -19 --long=31",
             lambda o, n, p: ["zstd", "-q", "-f", "-19", "--long=31", "--patch-from=" + o, n, "-o", p],
             lambda o, p, out: ["zstd", "-q", "-f", "-d", "--long=31", zstd_memory, "--patch-from=" + o, p, "-o", out]),
    ]


def median_and_spread(values):
    return statistics.median(values), min(values), max(values)


def measure_case(label, old, new, delta_tool, copy_tool, work, runs, skip):
    """Encodes with every tool, checks every apply, then times the applies alternately."""
    results = []
    scratch = os.path.join(work, "out")
    os.makedirs(scratch, exist_ok=True)
    for tool in tools(delta_tool, os.path.getsize(old)):
        if tool.name in skip:
            results.append({"tool": tool.name, "skipped": skip[tool.name]})
            continue
        if tool.encode is None:
            results.append(dict(results[-1], tool=tool.name, apply=tool.apply, times=[], apply_kib=0, same_patch=True))
            continue
        patch = os.path.join(scratch, "patch")
        seconds, peak = run(tool.encode(old, new, patch))
        size = os.path.getsize(patch)
        kept = os.path.join(scratch, f"patch-{len(results)}")
        os.replace(patch, kept)
        results.append({"tool": tool.name, "size": size, "xz": xz_size(kept), "diff_s": seconds,
                        "diff_kib": peak, "patch": kept, "apply": tool.apply, "times": [], "apply_kib": 0})
        print(f"  {label}: {tool.name}: {size} bytes in {seconds:.1f} s, {peak >> 10} MiB", file=sys.stderr)

    out = os.path.join(scratch, os.path.basename(new))
    copies = []
    for round_number in range(runs):
        order = [r for r in results if "skipped" not in r]
        if round_number % 2:
            order.reverse()
        for r in [None] + order:
            if os.path.exists(out):
                os.remove(out)
            if r is None:
                seconds, _ = run([copy_tool, scratch, new])
                copies.append(seconds)
                continue
            start = time.perf_counter()
            _, peak = run(r["apply"](old, r["patch"], out))
            fsync_file(out)
            r["times"].append(time.perf_counter() - start)
            r["apply_kib"] = max(r["apply_kib"], peak)
            if round_number == 0 and not same_file(out, new):
                raise RuntimeError(f"{r['tool']} did not reproduce the new file of {label}")
    if os.path.exists(out):
        os.remove(out)
    for r in results:
        if "patch" in r and "same_patch" not in r:
            os.remove(r["patch"])
    return results, copies


# ---------------------------------------------------------------------------------- reporting

def fmt_bytes(n):
    return f"{n:,}"


def fmt_time(values):
    med, low, high = median_and_spread(values)
    return f"{med:.2f} s ({low:.2f}–{high:.2f})"


def report_case(label, results, copies, goals):
    copy_median = statistics.median(copies)
    lines = [f"**{label}** (copy of the new file, 1 MiB pieces, flushed: {fmt_time(copies)})", "",
             "| tool | patch bytes | patch, xz -9 | diff time | diff peak | apply time (median, spread) | apply / copy | apply peak |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        if "skipped" in r:
            lines.append(f"| {r['tool']} | not run: {r['skipped']} | | | | | | |")
            continue
        ratio = statistics.median(r["times"]) / copy_median
        if "same_patch" in r:
            made = "(the same patch) | | | |"
        else:
            made = (f"{fmt_bytes(r['size'])} | {fmt_bytes(r['xz'])} | {r['diff_s']:.1f} s | "
                    f"{r['diff_kib'] / 1024:.0f} MiB |")
        lines.append(f"| {r['tool']} | {made} {fmt_time(r['times'])} | {ratio:.2f}x | {r['apply_kib'] / 1024:.1f} MiB |")
    lines.append("")
    for goal, met in goals(results, copy_median):
        lines.append(f"- {goal}: **{'met' if met else 'missed'}**")
    lines.append("")
    return "\n".join(lines)


def ours(results, name=OURS):
    return next(r for r in results if r["tool"] == name)


def anchors(results):
    return [r for r in results if not r["tool"].startswith(OURS) and "skipped" not in r]


def common_goals(results, copy_median):
    goals = []
    for name in (OURS, OURS_PROOF_FIRST):
        me = ours(results, name)
        ratio = statistics.median(me["times"]) / copy_median
        goals += [(f"{name}: apply peak at most 16 MiB ({me['apply_kib'] / 1024:.1f} MiB)", me["apply_kib"] <= 16 * 1024),
                  (f"{name}: apply time at most 1.3x the flushed copy ({ratio:.2f}x)", ratio <= 1.3)]
    return goals


def archive_goals(changed, regions):
    def goals(results, copy_median):
        me = ours(results)
        bound = changed + 16 * regions + 1024
        smallest = min(anchors(results), key=lambda r: r["size"])
        return [
            (f"delta at most {fmt_bytes(changed)} changed bytes + 16 x {regions} regions + 1 KiB = {fmt_bytes(bound)} "
             f"({fmt_bytes(me['size'])})", me["size"] <= bound),
            (f"no larger than any anchor's patch (smallest: {smallest['tool']}, {fmt_bytes(smallest['size'])})",
             me["size"] <= smallest["size"]),
        ] + common_goals(results, copy_median)
    return goals


def executable_goals(results, copy_median):
    me = ours(results)
    plain = next(r for r in results if r["tool"] == "xdelta3 -9 -S none")
    bsdiff = next(r for r in results if r["tool"] == "bsdiff")
    return [
        (f"raw delta no larger than xdelta3 -9 -S none ({fmt_bytes(me['size'])} against {fmt_bytes(plain['size'])})",
         me["size"] <= plain["size"]),
        (f"delta with xz -9 within 1.25x of bsdiff's patch ({me['xz'] / bsdiff['size']:.2f}x)",
         me["xz"] <= 1.25 * bsdiff["size"]),
    ] + common_goals(results, copy_median)


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) >> 20
    load = open("/proc/loadavg").read().split()[:3]
    return (f"{model}, {os.cpu_count()} CPUs, {memory} GiB of memory, {platform.system()} {platform.release()}; "
            f"load average {' '.join(load)} at the start; {datetime.date.today().isoformat()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="delta_tool")
    parser.add_argument("--copy", required=True, help="chunked_copy")
    parser.add_argument("--work", required=True, help="folder for the data and the patches")
    parser.add_argument("--debs", help="folder holding the .deb files of (c)")
    parser.add_argument("--cases", default="a,b,c,d")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    for program in ("xdelta3", "bsdiff", "bspatch", "zstd", "xz"):
        if shutil.which(program) is None:
            sys.exit(f"delta_bench: {program} is missing (apt-get install xdelta3 bsdiff zstd xz-utils)")
    os.makedirs(args.work, exist_ok=True)
    cases = args.cases.split(",")
    print(f"Machine: {machine()}\n")

    # bsdiff sorts the whole old file's suffixes with 64-bit offsets: about 17 bytes of memory
    # per old byte, 17 GiB for an archive of 1 GiB.
    big_skip = {"bsdiff": "needs about 17 GiB of memory and hours for 1 GiB"}
    if "a" in cases or "b" in cases:
        facts = make_archives(args.work)
        old = os.path.join(args.work, "archive.old")
        if "a" in cases:
            results, copies = measure_case("(a)", old, os.path.join(args.work, "archive_a.new"), args.tool,
                                           args.copy, args.work, args.runs, big_skip)
            print(report_case("(a) 1 GiB archive, 100 records of 200 bytes changed in place", results, copies,
                              archive_goals(facts["changed_a"], facts["regions_a"])))
        if "b" in cases:
            results, copies = measure_case("(b)", old, os.path.join(args.work, "archive_b.new"), args.tool,
                                           args.copy, args.work, args.runs, big_skip)
            print(report_case("(b) the same archive with 10 entries of 1 MiB inserted in the middle", results,
                              copies, archive_goals(facts["changed_b"], facts["regions_b"])))
    if "c" in cases:
        if not args.debs:
            sys.exit("delta_bench: (c) needs --debs")
        for label, old, new in make_executables(args.work, args.debs):
            results, copies = measure_case(label, old, new, args.tool, args.copy, args.work, args.runs, {})
            print(report_case(f"(c) {label} ({fmt_bytes(os.path.getsize(old))} to "
                              f"{fmt_bytes(os.path.getsize(new))} bytes)", results, copies, executable_goals))
    if "d" in cases:
        old, new = make_huge(args.work)
        patch = os.path.join(args.work, "huge.delta")
        seconds, peak = run([args.tool, "encode", old, new, patch])
        out = os.path.join(args.work, "huge.out")
        apply_seconds, apply_peak = run([args.tool, "apply", old, patch, out])
        good = same_file(out, new)
        os.remove(out)
        size = os.path.getsize(patch)
        os.remove(patch)
        new_gib = os.path.getsize(new) / GIB
        print(f"**(d) {fmt_bytes(os.path.getsize(old))} to {fmt_bytes(os.path.getsize(new))} bytes, 20 records of "
              f"4 KiB changed, 1 MiB inserted, 1 MiB removed** (delta codec only)\n")
        print("| delta bytes | diff time | diff peak | apply time (native, flushed) | apply peak | result |")
        print("|---|---|---|---|---|---|")
        print(f"| {fmt_bytes(size)} | {seconds:.1f} s ({seconds / new_gib:.1f} s per GiB) | {peak / 1024:.0f} MiB | "
              f"{apply_seconds:.1f} s | {apply_peak / 1024:.1f} MiB | {'the new file' if good else 'WRONG'} |\n")
        print(f"- diff at most about a minute per GiB of new file: **{'met' if seconds <= 60 * new_gib else 'missed'}**")
        print(f"- diff peak at most 2 GiB: **{'met' if peak <= 2 * 1024 * 1024 else 'missed'}**")
        print(f"- applies, peak at most 16 MiB: **{'met' if good and apply_peak <= 16 * 1024 else 'missed'}**\n")


if __name__ == "__main__":
    main()
