"""What a test harness compares before and after a run of the updater: every file, folder and
link below a folder, with what any write would change, and the content of a folder. Used by the
end-to-end tests and the kill test."""

import hashlib
import os


def tree_state(root, excluded):
    """Every file, folder and link below root outside the excluded paths, with what any write
    would change (kind, size, modification time, content digest); links are not followed."""
    state = {}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if os.path.join(folder, d) not in excluded]
        for name in subfolders + files:
            path = os.path.join(folder, name)
            if path in excluded:
                continue
            info = os.lstat(path)
            if os.path.islink(path):
                state[os.path.relpath(path, root)] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                state[os.path.relpath(path, root)] = ("folder",)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                state[os.path.relpath(path, root)] = ("file", info.st_size, info.st_mtime_ns,
                                                      digest)
    return state


def state_changes(before, after):
    return [f"{name}: " + ("new" if name not in before else
                           "gone" if name not in after else "changed")
            for name in sorted(set(before) | set(after)) if before.get(name) != after.get(name)]


def read_folder(folder):
    """{relative name: bytes} of every file below folder ("sub/name" below a sub-folder), and
    {name: ("link", target)} for every link in it, which is not followed."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            files[name] = ("link", os.readlink(path))
        elif os.path.isdir(path):
            files.update({f"{name}/{k}": v for k, v in read_folder(path).items()})
        else:
            with open(path, "rb") as f:
                files[name] = f.read()
    return files
