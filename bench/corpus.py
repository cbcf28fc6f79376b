"""Benchmark corpora, built deterministically from files already on the machine.

A corpus is a folder of plain files with flat, unique names and a manifest
(name, size, CRC-32, source path). The files are picked from sorted lists of
candidate paths with a fixed stride, so the same machine gives the same
corpus every time; the manifest's SHA-256 tells whether two runs used the
same data.

- text:  headers and documentation (no NUL byte in the first 4 KiB, not
         compressed), from /usr/include and /usr/share/doc.
Files are at most 4 MiB, and at most an 8th of their class's share.

- mixed: a third each of such text, ELF executables and libraries (from
         /usr/bin, /usr/sbin, /usr/lib), and already-compressed files
         (gzip, xz, bzip2, zstd, PNG, JPEG, zip, jar) from /usr/share and
         /usr/lib.
"""

import hashlib
import os
import re
import shutil
import stat
import zlib
from functools import lru_cache

MB = 1_000_000

TEXT_ROOTS = ("/usr/include", "/usr/share/doc")
BINARY_ROOTS = ("/usr/bin", "/usr/sbin", "/usr/lib")
COMPRESSED_ROOTS = ("/usr/share", "/usr/lib")
COMPRESSED_SUFFIXES = (".gz", ".xz", ".bz2", ".zst", ".png", ".jpg", ".jpeg", ".zip", ".jar", ".lz4")
MAX_FILE = 4 * 1024 * 1024  # no single file dominates a corpus (at most an 8th of its class)

# Stamp for every corpus file, so archive metadata is the same from run to run.
FIXED_MTIME = 1577836800  # 2020-01-01 00:00:00 UTC


@lru_cache(maxsize=None)
def _walk(roots):
    """Regular, readable files under the roots (links not followed), sorted by path."""
    paths = []
    for root in roots:
        for folder, dirs, files in os.walk(root, followlinks=False):
            dirs.sort()
            for name in files:
                path = os.path.join(folder, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if stat.S_ISREG(st.st_mode) and 0 < st.st_size <= MAX_FILE and os.access(path, os.R_OK):
                    paths.append((path, st.st_size))
    return tuple(sorted(set(paths)))


def _head(path, n=4096):
    try:
        with open(path, "rb") as f:
            return f.read(n)
    except OSError:
        return None


@lru_cache(maxsize=None)
def _is_text(path):
    if path.endswith(COMPRESSED_SUFFIXES):
        return False
    head = _head(path)
    return head is not None and b"\0" not in head


@lru_cache(maxsize=None)
def _is_elf(path):
    head = _head(path, 4)
    return head == b"\x7fELF"


def _is_compressed(path):
    return path.endswith(COMPRESSED_SUFFIXES)


def _stride_pick(candidates, target, keep):
    """Every k-th candidate that passes `keep`, in sorted order, until the
    picked bytes reach the target; k is the largest stride (at most
    total / target) whose picks reach it, 1 when nothing does."""
    largest = min(MAX_FILE, target // 8)
    kept = [(p, s) for p, s in candidates if s <= largest and keep(p)]
    total = sum(s for _, s in kept)
    stride = max(1, total // target)
    while stride > 1 and sum(s for _, s in kept[::stride]) < target:
        stride -= 1
    picked, size = [], 0
    for item in kept[::stride]:
        if size >= target:
            break
        picked.append(item)
        size += item[1]
    return picked


_UNSAFE = re.compile(r"[^A-Za-z0-9._+-]")


def _flat_names(paths):
    """Plain names: the path without its leading '/', '/' and any unusual
    character as '_', made unique with '~N' and kept under 200 bytes."""
    names, seen = [], set()
    for path in paths:
        name = _UNSAFE.sub("_", path.lstrip("/"))
        if len(name) > 200:
            name = name[:100] + "~" + hashlib.sha1(path.encode()).hexdigest()[:12] + name[-80:]
        base, n = name, 1
        while name in seen:
            n += 1
            name = f"{base}~{n}"
        seen.add(name)
        names.append(name)
    return names


def select(kind, target):
    """The (source path, size) list of a corpus, sorted by source path."""
    if kind == "text":
        picks = _stride_pick(_walk(TEXT_ROOTS), target, _is_text)
    elif kind == "mixed":
        third = target // 3
        picks = (_stride_pick(_walk(TEXT_ROOTS), third, _is_text)
                 + _stride_pick(_walk(BINARY_ROOTS), third, _is_elf)
                 + _stride_pick(_walk(COMPRESSED_ROOTS), target - 2 * third, _is_compressed))
        picks = sorted(set(picks))
    else:
        raise ValueError(kind)
    return picks


def build(kind, target, folder):
    """Builds (or reuses, when its manifest matches the selection) the corpus
    in `folder`. Returns a dict: folder, names (in archive order), bytes,
    manifest path, manifest sha256, class counts."""
    picks = select(kind, target)
    names = _flat_names([p for p, _ in picks])
    manifest = folder + ".manifest.tsv"
    lines = []
    classes = {"text": 0, "binary": 0, "compressed": 0}
    for (path, _), name in zip(picks, names):
        with open(path, "rb") as f:
            data = f.read()
        lines.append(f"{name}\t{len(data)}\t{zlib.crc32(data):08x}\t{path}\n")
        if _is_compressed(path):
            classes["compressed"] += 1
        elif data[:4] == b"\x7fELF":
            classes["binary"] += 1
        else:
            classes["text"] += 1
    text = "name\tsize\tcrc32\tsource\n" + "".join(lines)
    digest = hashlib.sha256(text.encode()).hexdigest()

    old = None
    if os.path.exists(manifest):
        with open(manifest) as f:
            old = f.read()
    if old != text or not os.path.isdir(folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for (path, _), name in zip(picks, names):
            target_path = os.path.join(folder, name)
            shutil.copyfile(path, target_path)
            os.chmod(target_path, 0o644)
            os.utime(target_path, (FIXED_MTIME, FIXED_MTIME))
        with open(manifest, "w") as f:
            f.write(text)
    total = sum(int(l.split("\t")[1]) for l in lines)
    return {
        "kind": kind,
        "folder": folder,
        "names": names,
        "sizes": [int(l.split("\t")[1]) for l in lines],
        "crcs": [int(l.split("\t")[2], 16) for l in lines],
        "bytes": total,
        "manifest": manifest,
        "sha256": digest,
        "classes": classes,
    }
