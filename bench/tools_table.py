"""What the benchmark compares: one entry per way of packing and unpacking a
corpus. A new competitor is one more Tool in toolset(); give it a goal with
one more row in goals.py.

Every command runs under bench/tools/runstat (runner.py). Packing runs in the
corpus folder, unpacking in an empty output folder with the stub's start key
(a carriage return) on standard input.
"""

import os
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple, Union

SEVENZIP_SFX = "/usr/lib/p7zip/7zCon.sfx"

# The floors' archive: the corpus's contents back to back, with their sizes in
# STORE + ".sizes". runner.pack_all writes it for every corpus.
STORE = "c.store"

# The levels of qrx create, in the order their archives are made.
LEVELS = ("normal", "best", "fast")

# pigz's level for each of qrx create's, by gzip's own names for them: --fast
# (1), the default (6, the level of the tar xzf row) and --best (9; pigz's
# 11, its exhaustive search, is beyond gzip's scale of levels).
PIGZ_LEVELS = {"fast": 1, "normal": 6, "best": 9}


def pigz_key(level):
    """The tool key of pigz at the level matching qrx create's `level`."""
    return f"pigz-{PIGZ_LEVELS[level]}"


# The row whose speed the "ours ÷ this" column sets against each tool's, by
# kind, and that row's short name in the column.
VERSUS = {"files": ("stub-normal", "stub"), "none": ("qrx-test", "test")}

Command = Union[List[str], str]


@dataclass(frozen=True)
class Tool:
    """One way to pack and unpack a corpus.

    pack(archive, names) -> the command that writes `archive` from the corpus
      files `names`: an argv, or shell text in which %LIST% stands for a file
      of the names, one a line. None: the tool extracts an archive another
      entry (or pack_all, for STORE) makes.
    pack_one_thread: the same on one thread, run once more after the timed
      runs; its archive must be the same byte for byte.
    unpack(archive) -> argv.
    """

    key: str                 # name in the log and in last-run.json
    label: str               # row label in RESULTS.md (Markdown)
    group: str               # 'ours', 'alt', or 'floor' (not in the size chart)
    archive: str             # file name of the archive it extracts, in the corpus's archive folder
    unpack: Callable[[str], List[str]]
    show_unpack: str         # the unpack command as RESULTS.md shows it
    pack: Optional[Callable[[str, List[str]], Command]] = None
    show_pack: Optional[str] = None
    pack_one_thread: Optional[Callable[[str, List[str]], List[str]]] = None
    packed_key: Optional[str] = None  # key of its packing results; default: key
    kind: str = "files"      # 'files': extracts into the folder; 'none': decodes, writes nothing
    stub: int = 0            # bytes of extractor in front of the archive (not counted in size %)
    versions: Tuple[str, ...] = ()  # shell commands whose first line of output is a version
    # Packing is timed --comp-runs times (the median counts) for ours and for
    # the tools whose packing speed a goal compares ours with; once for the rest.
    pack_timed: bool = False

    def __post_init__(self):
        if self.packed_key is None:
            object.__setattr__(self, "packed_key", self.key)


def qrx_level_key(level):
    """The packing results' key of `qrx create --level level`."""
    return f"qrx-{level}"


def toolset(build, helpers, threads):
    """The tools in the order of the report's rows (and of the first round).

    build: the project's build folder; helpers: where bench/tools/*.c are built;
    threads: qrx create's default thread count, which pigz is given too.
    """
    qrx = os.path.join(build, "bin", "qrx")
    stub_size = os.path.getsize(os.path.join(build, "bin", "qrxsfx"))
    unzipsfx_size = os.path.getsize("/usr/bin/unzipsfx")
    sevenzip_size = os.path.getsize(SEVENZIP_SFX)
    floor = os.path.join(helpers, "floor")

    def qrx_create(level, *extra):
        return lambda a, names: [qrx, "create", "-o", a, "--level", level, *extra] + names

    T = []
    # Ours.
    for level in LEVELS:
        T.append(Tool(f"stub-{level}", f"QRX stub ({level} archive)" if level != "normal" else "**QRX stub**",
                      "ours", f"qrx-{level}.sfx", lambda a: [a],
                      show_unpack="printf '\\r' | setsid A  (no tty; rows to stderr)",
                      pack=qrx_create(level), show_pack=f"qrx create --level {level} -o A FILE...",
                      pack_one_thread=qrx_create(level, "--threads", "1"),
                      packed_key=qrx_level_key(level), stub=stub_size, pack_timed=True))
    T.append(Tool("qrx-extract", "qrx extract", "ours", "qrx-normal.sfx",
                  lambda a: [qrx, "extract", "--overwrite", "always", "-C", ".", a],
                  show_unpack="qrx extract --overwrite always -C OUT A", stub=stub_size))
    T.append(Tool("qrx-test", "qrx test", "ours", "qrx-normal.sfx", lambda a: [qrx, "test", a],
                  show_unpack="qrx test A", kind="none", stub=stub_size))

    # The alternatives.
    # gzip at its default level and at its fastest: what qrx create on one
    # thread is compared with (gzip has no threads).
    for n, key, archive in ((6, "targz", "c.tar.gz"), (1, "targz1", "c-gzip1.tar.gz")):
        T.append(Tool(key, f"tar xzf (gzip -{n})", "alt", archive, lambda a: ["tar", "xzf", a],
                      show_unpack="tar xzf A",
                      pack=lambda a, names, n=n: f"tar cf - -T %LIST% | gzip -{n} > {a}",
                      show_pack=f"tar cf - -T LIST | gzip -{n} > A", pack_timed=True,
                      versions=("gzip --version", "tar --version")))
    for level in LEVELS:
        n = PIGZ_LEVELS[level]
        T.append(Tool(pigz_key(level), f"pigz -d | tar x (pigz -{n}, {threads} threads)", "alt",
                      f"c-pigz{n}.tar.gz", lambda a: ["sh", "-c", f"pigz -dc {a} | tar xf -"],
                      show_unpack="pigz -dc A | tar xf -",
                      pack=lambda a, names, n=n: f"tar cf - -T %LIST% | pigz -{n} -p {threads} > {a}",
                      show_pack=f"tar cf - -T LIST | pigz -{n} -p {threads} > A", pack_timed=True,
                      versions=("pigz --version 2>&1",)))
    T.append(Tool("unzip", "unzip (zip -9)", "alt", "c.zip", lambda a: ["unzip", "-q", a],
                  show_unpack="unzip -q A",
                  pack=lambda a, names: f"zip -9 -q -X {a} -@ < %LIST%",
                  show_pack="zip -9 -q -X A -@ < LIST",
                  versions=("zip -v | sed -n 2p", "unzip -v")))
    T.append(Tool("unzipsfx", "Info-ZIP unzipsfx (zip -9)", "alt", "c-unzipsfx.sfx", lambda a: [a, "-q"],
                  show_unpack="A -q",
                  pack=lambda a, names: (f"zip -9 -q -X {a}.zip -@ < %LIST% && cat /usr/bin/unzipsfx {a}.zip > {a}"
                                         f" && zip -A -q {a} && chmod +x {a} && rm {a}.zip"),
                  show_pack="zip -9 -q -X Z -@ < LIST; cat unzipsfx Z > A; zip -A A",
                  stub=unzipsfx_size, versions=("zip -v | sed -n 2p", "unzip -v")))
    T.append(Tool("7zsfx", "7-Zip console SFX (7z a)", "alt", "c-7z.sfx", lambda a: [a, "-y"],
                  show_unpack="A -y",
                  pack=lambda a, names: f"7z a -bd -y -sfx{SEVENZIP_SFX} {a} @%LIST% > /dev/null && chmod +x {a}",
                  show_pack="7z a -sfx7zCon.sfx A @LIST  (LZMA2, level 5)",
                  stub=sevenzip_size, versions=("7z i | grep -m1 7-Zip",)))
    T.append(Tool("lz4", "lz4 -d | tar x (lz4 -1)", "alt", "c.tar.lz4",
                  lambda a: ["sh", "-c", f"lz4 -dc {a} | tar xf -"],
                  show_unpack="lz4 -dc A | tar xf -",
                  pack=lambda a, names: f"tar cf - -T %LIST% | lz4 -1 -q > {a}",
                  show_pack="tar cf - -T LIST | lz4 -1 > A",
                  versions=("lz4 --version",)))
    T.append(Tool("zstd", "zstd -d | tar x (zstd -3)", "alt", "c.tar.zst",
                  lambda a: ["sh", "-c", f"zstd -dc {a} | tar xf -"],
                  show_unpack="zstd -dc A | tar xf -",
                  pack=lambda a, names: f"tar cf - -T %LIST% | zstd -3 -q > {a}",
                  show_pack="tar cf - -T LIST | zstd -3 > A",
                  versions=("zstd --version",)))
    T.append(Tool("gzipdc", "gzip -dc > /dev/null", "alt", "c.tar.gz", lambda a: ["gzip", "-dc", a],
                  show_unpack="gzip -dc A > /dev/null", kind="none", versions=("gzip --version",)))

    # The floors.
    T.append(Tool("tar", "floor: tar xf (no compression)", "floor", "c.tar", lambda a: ["tar", "xf", a],
                  show_unpack="tar xf A",
                  pack=lambda a, names: f"tar cf {a} -T %LIST%", show_pack="tar cf A -T LIST",
                  versions=("tar --version",)))
    T.append(Tool("floor", "floor: CRC-32 + copy to files", "floor", STORE,
                  lambda a: [floor, a, a + ".sizes", "."],
                  show_unpack="floor STORE SIZES OUT  (bench/tools/floor.c)"))
    T.append(Tool("floor-1000", "floor: CRC-32 + copy to files, 1000-byte blocks", "floor", STORE,
                  lambda a: [floor, a, a + ".sizes", ".", "1000"],
                  show_unpack="floor STORE SIZES OUT 1000"))
    T.append(Tool("floor-1000-safe", "floor: the same with the stub's file steps (lstat, temporary, date, rename)",
                  "floor", STORE, lambda a: [floor, a, a + ".sizes", ".", "1000", "safe"],
                  show_unpack="floor STORE SIZES OUT 1000 safe"))
    T.append(Tool("floor-mem", "floor: CRC-32 + copy, no files", "floor", STORE,
                  lambda a: [floor, a, a + ".sizes", "-"],
                  show_unpack="floor STORE SIZES -", kind="none"))
    return T


def check(tools):
    """Raises when the table is inconsistent, before anything runs."""
    keys = [t.key for t in tools]
    dup = sorted({k for k in keys if keys.count(k) > 1})
    if dup:
        raise ValueError(f"tools named twice: {dup}")
    made = {STORE} | {t.archive for t in tools if t.pack}
    for t in tools:
        if t.archive not in made:
            raise ValueError(f"{t.key}: no tool packs {t.archive}")
        if t.kind not in VERSUS:
            raise ValueError(f"{t.key}: kind {t.kind!r} is none of {sorted(VERSUS)}")
        if t.pack and not t.show_pack:
            raise ValueError(f"{t.key}: packs, but shows no packing command")
    for base, _ in VERSUS.values():
        if base not in keys:
            raise ValueError(f"no tool {base} to set the others against")
