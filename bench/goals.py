"""The goals, one row each of RESULTS.md's goal table, in its order.

A goal is a figure (a measurement, or one measurement over another) held
against a threshold: at least it, or with at_most at most it. Per-corpus
goals have a figure for each corpus; whole-run goals (per_corpus False) one,
and their row is left out when that figure was not measured.

A Measure reads one figure of the run for a corpus: a number, a Figure, or
None when the run has no such figure (n/a: the goal is not met). Tools are
named by their key in tools_table.py; check() tells a misspelt one before the
run.
"""

from dataclasses import dataclass
from typing import Callable, Optional

from tools_table import LEVELS, PIGZ_LEVELS, pigz_key, qrx_level_key

MB = 1_000_000


@dataclass(frozen=True)
class Figure:
    """A measured value with what its cell shows after it; failed: the measurement itself went wrong."""

    value: float
    note: str = ""
    failed: bool = False


@dataclass(frozen=True)
class Measure:
    """of(run, corpus) -> a number, a Figure, or None when the run has no such figure."""

    of: Callable
    tool: Optional[str] = None    # the tool key it reads, for check()
    level: Optional[str] = None   # the qrx create level it reads, for check()


@dataclass(frozen=True)
class Goal:
    text: str                 # the row label; {threads} and {entries} are filled in from the run
    numerator: Measure
    threshold: float
    denominator: Optional[Measure] = None  # given: the figure is numerator ÷ denominator
    at_most: bool = False     # the figure must be ≤ threshold (else ≥)
    fmt: str = "{:.3f}×"      # format of the figure in its cell
    per_corpus: bool = True


# ---- Measurements ----------------------------------------------------------------


def extract_mbps(key):
    """The tool's extraction (or decoding) speed, MB/s."""
    return Measure(lambda run, c: run.results[c["kind"]][key].get("mbps") or None, tool=key)


def peak_rss(key):
    """The tool's peak RSS over the timed rounds, KiB."""
    return Measure(lambda run, c: run.results[c["kind"]][key].get("peak"), tool=key)


def create_mbps(level):
    """qrx create's speed at `level` with its default threads, MB/s."""
    return Measure(lambda run, c: c["bytes"] / MB / run.packed[c["kind"]][qrx_level_key(level)]["wall"],
                   level=level)


def create_mbps_one_thread(level):
    """qrx create's speed at `level` with --threads 1 (its one run), MB/s."""
    return Measure(lambda run, c: c["bytes"] / MB / run.packed[c["kind"]][qrx_level_key(level)]["wall1"],
                   level=level)


def pack_mbps(key):
    """An alternative's packing speed (its one run), MB/s."""
    return Measure(lambda run, c: c["bytes"] / MB / run.packed[c["kind"]][key]["wall"], tool=key)


def payload(level):
    """The bytes of the archive of `level` without the stub."""
    return Measure(lambda run, c: run.packed[c["kind"]][qrx_level_key(level)]["size"] - run.stub_size,
                   level=level)


def _many_entries_rss(run, c):
    m = run.many
    if not m or m.get("error"):
        return None
    return Figure(m["rss"], f" ({m['wall']:.2f} s{'' if m['ok'] else ', FAILED'})", failed=not m["ok"])


# The stub's peak RSS on the archive of many entries (runner.many_entries), KiB, and its time.
MANY_ENTRIES_RSS = Measure(_many_entries_rss)
# The size of bin/qrxsfx.
STUB_BYTES = Measure(lambda run, c: run.stub_size)
# The size of bin/qrxsfx-win.exe.
WIN_STUB_BYTES = Measure(lambda run, c: run.win_stub_size)
# The size of bin/qrxsfx-dos.exe.
DOS_STUB_BYTES = Measure(lambda run, c: run.dos_stub_size)


def faster(text, ours, theirs, threshold):
    """Tool `ours` at least `threshold` times as fast as tool `theirs`."""
    return Goal(text, extract_mbps(ours), threshold, denominator=extract_mbps(theirs))


def near_best(text, level, threshold):
    """The archive of `level` at most `threshold` times best's (without the stub)."""
    return Goal(text, payload(level), threshold, denominator=payload("best"), at_most=True, fmt="{:.4f}")


def create_speed(text, level, threshold):
    return Goal(text, create_mbps(level), threshold, fmt="{:.1f} MB/s")


def versus_pigz(level):
    """qrx create at `level` at least as fast as pigz at its matching level, both on the same threads."""
    return Goal(f"{level} ≥ pigz -{PIGZ_LEVELS[level]}, threaded ({{threads}} threads each; create MB/s ÷ pigz's)",
                create_mbps(level), 1.0, denominator=pack_mbps(pigz_key(level)))


def one_thread(level, key, gzip_level, threshold):
    """qrx create at `level` on one thread at least `threshold` times as fast as gzip at `gzip_level`."""
    return Goal(f"{level} on one thread ≥ {threshold:g}× gzip -{gzip_level} (create MB/s ÷ gzip's)",
                create_mbps_one_thread(level), threshold, denominator=pack_mbps(key))


GOALS = (
    faster("stub ≥ 1.5× Info-ZIP unzipsfx", "stub-normal", "unzipsfx", 1.5),
    faster("stub ≥ 2× 7-Zip console SFX", "stub-normal", "7zsfx", 2.0),
    faster("stub ≥ 0.9× tar xzf", "stub-normal", "targz", 0.9),
    faster("qrx test ≥ 1.5× gzip -dc > /dev/null", "qrx-test", "gzipdc", 1.5),
    faster("qrx extract ≥ 1.0× zstd -d | tar x", "qrx-extract", "zstd", 1.0),
    faster("qrx test ≥ 0.75× the in-memory floor (CRC-32 + copy, no files)", "qrx-test", "floor-mem", 0.75),
    faster("stub ≥ 0.95× its floor (CRC-32 + copy to files, 1000-byte blocks)", "stub-normal", "floor-1000", 0.95),
    Goal("stub peak RSS ≤ 512 KiB (corpus runs)", peak_rss("stub-normal"), 512, at_most=True, fmt="{} KiB"),
    Goal("stub peak RSS ≤ 512 KiB with {entries} entries", MANY_ENTRIES_RSS, 512, at_most=True, fmt="{} KiB",
         per_corpus=False),
    Goal("stub size ≤ 32 KiB (32768 bytes), static", STUB_BYTES, 32768, at_most=True, fmt="{:,} bytes",
         per_corpus=False),
    Goal("Windows stub size ≤ 48 KiB (49152 bytes), KERNEL32 only", WIN_STUB_BYTES, 49152, at_most=True,
         fmt="{:,} bytes", per_corpus=False),
    Goal("DOS stub size ≤ 20 KiB (20480 bytes)", DOS_STUB_BYTES, 20480, at_most=True, fmt="{:,} bytes",
         per_corpus=False),
    near_best("normal within 1 % of best (size ÷ best)", "normal", 1.01),
    create_speed("normal ≥ 50 MB/s ({threads} threads)", "normal", 50),
    near_best("fast within 3.5 % of best (size ÷ best)", "fast", 1.035),
    create_speed("fast ≥ 100 MB/s ({threads} threads)", "fast", 100),
    create_speed("best ≥ 10 MB/s ({threads} threads)", "best", 10),
    one_thread("fast", "targz1", 1, 1.5),
    one_thread("normal", "targz", 6, 1.5),
    one_thread("best", "targz", 6, 0.5),
    versus_pigz("fast"),
    versus_pigz("normal"),
    versus_pigz("best"),
)


# ---- Evaluation ------------------------------------------------------------------


@dataclass(frozen=True)
class Row:
    text: str
    figures: list             # a Figure or None for each corpus (one for a whole-run goal)
    met: bool
    per_corpus: bool


def _figure(goal, run, c):
    x = goal.numerator.of(run, c)
    if goal.denominator is not None and x is not None:
        d = goal.denominator.of(run, c)
        x = x / d if d else None
    if x is None or isinstance(x, Figure):
        return x
    return Figure(x)


def evaluate(goal, run):
    """The goal's Row, or None for a whole-run goal whose figure was not measured."""
    corpora = run.corpora if goal.per_corpus else [None]
    figures = [_figure(goal, run, c) for c in corpora]
    if not goal.per_corpus and figures[0] is None:
        return None
    met = all(f is not None and not f.failed and
              (f.value <= goal.threshold if goal.at_most else f.value >= goal.threshold) for f in figures)
    text = goal.text.format(threads=run.threads, entries=(run.many or {}).get("count"))
    return Row(text, figures, met, goal.per_corpus)


def best_is_smallest(run, c):
    """Whether no level's archive is smaller than best's: best is the optimal parse."""
    sizes = run.packed[c["kind"]]
    best = sizes[qrx_level_key("best")]["size"]
    return all(sizes[qrx_level_key(level)]["size"] >= best for level in LEVELS)


def check(tools):
    """Raises when a goal reads a tool or a level that the table does not have."""
    keys = {t.key for t in tools}
    packed = {t.packed_key for t in tools if t.pack}
    for g in GOALS:
        for m in (g.numerator, g.denominator):
            if m is None:
                continue
            if m.tool is not None and m.tool not in keys:
                raise ValueError(f"goal {g.text!r}: no tool {m.tool}")
            if m.level is not None and qrx_level_key(m.level) not in packed:
                raise ValueError(f"goal {g.text!r}: no tool packs level {m.level}")
