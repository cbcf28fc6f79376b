"""RESULTS.md and results.png from a Run (runner.py): formatting only, nothing
is run or measured here but gnuplot drawing the chart."""

import os
import subprocess

import dos
import goals
from tools_table import VERSUS, qrx_level_key

MB = 1_000_000


def cell(text):
    """Table-safe text: a '|' would end the cell even inside a code span."""
    return str(text).replace("|", "\\|")


def fmt_mbps(x):
    return f"{x:.0f}" if x >= 100 else f"{x:.1f}"


def size_pct(run, c, t):
    """The tool's archive without its stub, % of the corpus."""
    return (run.archive_bytes[c["kind"]][t.key] - t.stub) / c["bytes"] * 100


def _header(add, run):
    add("# QRX benchmark results")
    add("")
    add(f"- Date: {run.date}")
    add(f"- Machine: {run.machine}; load average {run.load[0]:.1f} at the start, "
        f"{run.load[1]:.1f} at the end (other work on the machine slows every tool alike; "
        "compare ratios within this file)")
    add(f"- Command: `{run.command}` ({run.runs} timed extraction rounds after one warm-up; "
        f"build `{run.build_rel}`, {run.build_type})")
    add("- Extraction into a tmpfs folder (`/dev/shm`), archives on tmpfs too; MB/s is corpus bytes "
        "(10^6) per second of wall time, the median of the rounds; the tools run in a rotated order "
        "each round. Peak RSS is the largest VmHWM of any process of the command "
        "(`bench/tools/runstat.c`). The stub runs without a terminal (new session), its start key "
        "on standard input.")
    add("- Versions: " + "; ".join(run.versions))
    add("")


def _corpora(add, run):
    add("## Corpora")
    add("")
    add("| corpus | files | bytes | text / executables+libraries / compressed files | manifest SHA-256 |")
    add("|---|---:|---:|---|---|")
    for c in run.corpora:
        cl = c["classes"]
        add(f"| {c['kind']} | {len(c['names'])} | {c['bytes']:,} | {cl['text']} / {cl['binary']} / "
            f"{cl['compressed']} | `{c['sha256'][:16]}…` |")
    add("")
    add("Picked by sorted path with a fixed stride from `/usr/include` and `/usr/share/doc` (text), "
        "`/usr/bin`, `/usr/sbin`, `/usr/lib` (ELF files) and `/usr/share`, `/usr/lib` (gzip, xz, "
        "bzip2, zstd, PNG, JPEG, zip, jar files), at most 4 MiB per file, names flattened "
        "(`usr_include_stdio.h`). Manifests: " + ", ".join(f"`{c['manifest']}`" for c in run.corpora) + ".")
    add("")


def _versus(r, t, x):
    """The "ours ÷ this" cell: our row's speed over the tool's."""
    base, short = VERSUS[t.kind]
    if t.key != base and r[base].get("mbps"):
        return f"{short} {r[base]['mbps'] / x['mbps']:.2f}×"
    return ""


def _extraction(add, run, c):
    k = c["kind"]
    r = run.results[k]
    add(f"## Extraction: {k} corpus ({c['bytes'] / MB:.1f} MB, {len(c['names'])} files)")
    add("")
    add("| tool | archive bytes | size % | MB/s | ours ÷ this | peak RSS KiB | CPU s | "
        "compress MB/s | unpack command |")
    add("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for t in run.tools:
        x = r[t.key]
        p = run.packed[k].get(t.packed_key) if t.pack else None
        a_bytes = run.archive_bytes[k][t.key]
        pct = size_pct(run, c, t)
        if x.get("error"):
            add(f"| {cell(t.label)} | {a_bytes:,} | {pct:.1f} | FAILED: {cell(x['error'][:80])} | | | | | "
                f"`{cell(t.show_unpack)}` |")
            continue
        comp = fmt_mbps(c["bytes"] / MB / p["wall"]) if p else ""
        add(f"| {cell(t.label)} | {a_bytes:,} | {pct:.1f} | {fmt_mbps(x['mbps'])} | {_versus(r, t, x)} | "
            f"{x['peak']:,} | {x['cpu']:.2f} | {comp} | `{cell(t.show_unpack)}` |")
    add("")
    add("Size % is the archive without its stub against the corpus. Packing commands: " +
        "; ".join(f"{t.label.strip('*')}: `{t.show_pack}`" for t in run.tools if t.show_pack) + ". "
        "MB/s: extraction into the folder, or for the rows that write nothing (qrx test, gzip -dc, "
        "the in-memory floor) decoding alone. Ours ÷ this: the stub's speed over this tool's for the "
        "extracting rows, qrx test's for the others.")
    add("")


def _levels(add, run):
    add("## qrx create levels")
    add("")
    add("| corpus | level | archive bytes | size % | vs best | create MB/s | peak RSS KiB | "
        "1 thread: MB/s | 1 thread: peak RSS KiB |")
    add("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for c in run.corpora:
        k = c["kind"]
        best = run.packed[k][qrx_level_key("best")]["size"]
        for level in ("fast", "normal", "best"):
            p = run.packed[k][qrx_level_key(level)]
            add(f"| {k} | {level} | {p['size']:,} | {(p['size'] - run.stub_size) / c['bytes'] * 100:.2f} | "
                f"{(p['size'] - run.stub_size) / (best - run.stub_size):.4f} | "
                f"{fmt_mbps(c['bytes'] / MB / p['wall'])} | {p['rss']:,} | "
                f"{fmt_mbps(c['bytes'] / MB / p['wall1'])} | {p['rss1']:,} |")
    add("")
    add(f"`qrx create --level L -o A FILE...` over the corpus files in manifest order, with its default "
        f"threads (one per processor, up to 16: {run.threads} here); the median of {run.comp_runs} runs "
        f"(gzip's and pigz's too, whose speeds the goals compare with; the other alternatives' compression: "
        f"one run each, as they run by default). "
        f"1 thread: as many runs of `--threads 1` (the median), each archive checked to be the same byte for byte.")
    add("")


def _goal_cell(goal, figure):
    return goal.fmt.format(figure.value) + figure.note if figure is not None else "n/a"


def _goals(add, run):
    n = len(run.corpora)
    add("## Goals")
    add("")
    add("| goal | " + " | ".join(c["kind"] for c in run.corpora) + " | met |")
    add("|---|" + "---:|" * n + "---|")
    for goal in goals.GOALS:
        row = goals.evaluate(goal, run)
        if row is None:
            continue
        met = "yes" if row.met else "**no**"
        cells = [_goal_cell(goal, f) for f in row.figures]
        if row.per_corpus:
            add(f"| {cell(row.text)} | " + " | ".join(cells) + f" | {met} |")
        else:
            add(f"| {cell(row.text)} | {cells[0]} |" + " |" * (n - 1) + f" {met} |")
    add("")
    add("`best` is the exact optimal parse by construction (see `src/encode/encoder.h`); the run checks only "
        "that no level beats it: " + ", ".join(
            f"{c['kind']}: {'ok' if goals.best_is_smallest(run, c) else 'VIOLATED'}" for c in run.corpora) + ".")
    add("")


def _dos(add, run):
    d = run.dos
    if not d:
        return
    add("## DOS stub in DOSBox")
    add("")
    add("| files | bytes | archive bytes | emulated s | kB/s | runs: emulated s | runs: DOSBox wall s |")
    add("|---:|---:|---:|---:|---:|---|---|")
    add(f"| {d['files']} | {d['bytes']:,} | {d['archive']:,} | {d['seconds']:.3f} | {d['kbps']:.0f} | "
        + ", ".join(f"{t / dos.TICKS_PER_SECOND:.3f}" for t in d["ticks"]) + " | "
        + ", ".join(f"{w:.2f}" for w in d["walls"]) + " |")
    add("")
    add(f"The first text-corpus files in manifest order until {dos.TARGET / MB:.0f} MB, copied as F0001.TXT..., "
        f"packed by `qrx create --stub dos` (level normal) and extracted by the stub in DOSBox "
        f"(`bench/dos.py`): headless (`SDL_VIDEODRIVER=dummy`), `cycles=fixed {d['cycles']}`, core normal, "
        "cputype 386, 4 MB of memory, the Enter key put into the BIOS keyboard buffer beforehand "
        "(PUTKEYS.EXE of the DOS tests). The time is taken inside DOSBox from the BIOS tick count "
        "(`bench/tools/ticks.S`: the stub starts at the start of a tick; after it, the count and the fraction of "
        "the tick gone by), so it is emulated time at that cycle count: the stub's instructions, the BIOS and "
        "the screen, not the host's file writes (DOSBox's DOS calls take next to no emulated time). The median of "
        f"{d['runs']} runs; kB/s is 10^3 corpus bytes per emulated second. Each run is checked: the screen's last "
        "row \"All files OK !\" (SAVESCR.EXE), exit code 0, every file equal to its source byte for byte. "
        "DOSBox wall s: the whole DOSBox run, its start included, on this host.")
    add("")


def _micro(add, run):
    mj = run.micro
    if not mj:
        return
    add("## Micro-benchmarks (bench/micro, in memory)")
    add("")
    add("| benchmark | MB/s | ms per iteration | stream ÷ data |")
    add("|---|---:|---:|---:|")
    for b in mj["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        mbps = b.get("bytes_per_second", 0) / MB
        ratio = f"{b['ratio']:.4f} " if "ratio" in b else ""
        add(f"| {b['name']} | {fmt_mbps(mbps)} | {b['real_time']:.2f} | {ratio}|")
    add("")
    add(f"`{run.build_rel}/bin/qrx_micro_bench --benchmark_min_time={run.micro_min_time}` with "
        "QRX_MICRO_TEXT / QRX_MICRO_MIXED set to the first 8 MiB of each corpus. Decode runs the whole "
        "stub on the lean in-memory platform (`bench/micro/lean_platform.cpp`): entries of 16 KiB, "
        "`write` copies each output block into a sink, `skip` answers no to every entry (decode and "
        "CRC-32 only). It is linked against glibc, whose memcpy is far faster on short copies than "
        "the static stub's musl memcpy. Encode is EncodeStream over the first 4 MiB.")
    add("")


def write_report(path, run):
    L = []
    add = L.append
    _header(add, run)
    _corpora(add, run)
    for c in run.corpora:
        _extraction(add, run, c)
    _levels(add, run)
    _goals(add, run)
    _dos(add, run)
    _micro(add, run)
    add("Where the time goes, and what stands between each missed goal and its figure: "
        "[ANALYSIS.md](ANALYSIS.md) (written by hand from profiles of the stub).")
    add("")
    with open(path, "w") as f:
        f.write("\n".join(L))


def _chart_label(t):
    return t.label.replace("*", "").replace('"', "'")


def write_chart(png, run, work):
    """results.png through gnuplot, its data and script written in `work`."""
    c_list = run.corpora
    dat = os.path.join(work, "chart.dat")
    sized = os.path.join(work, "chart-size.dat")
    with open(sized, "w") as f:
        for t in run.tools:
            if t.pack is None or t.group == "floor":
                continue
            row = [f'"{_chart_label(t)}"']
            for c in c_list:
                row += ["0", f"{size_pct(run, c, t):.2f}"]
            f.write(" ".join(row) + "\n")
    with open(dat, "w") as f:
        for t in run.tools:
            if t.kind != "files":
                continue
            row = [f'"{_chart_label(t).replace("CRC-32 + copy to files", "CRC-32 + copy")}"']
            for c in c_list:
                x = run.results[c["kind"]][t.key]
                row += [f"{x.get('mbps', 0):.1f}", f"{size_pct(run, c, t):.2f}"]
            f.write(" ".join(row) + "\n")
    n = len(c_list)
    mb_cols = " , ".join(
        f"'{dat}' using {2 + 2 * i}:xtic(1) title '{c['kind']}'" for i, c in enumerate(c_list))
    sz_cols = " , ".join(
        f"'{sized}' using {3 + 2 * i}:xtic(1) title '{c['kind']}'" for i, c in enumerate(c_list))
    script = f"""
set terminal pngcairo size 1400,900 font ",10"
set output '{png}'
set multiplot layout 2,1 title "QRX against the alternatives ({run.date}, {n} corpora)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key top right
set xtics rotate by -25 scale 0 font ",9"
set ylabel "extraction MB/s (higher is better)"
set yrange [0:*]
set bmargin 6
set rmargin 14
plot {mb_cols}
set ylabel "archive without stub, % of corpus (lower is better)"
plot {sz_cols}
unset multiplot
"""
    gp = os.path.join(work, "chart.gp")
    with open(gp, "w") as f:
        f.write(script)
    subprocess.run(["gnuplot", gp], check=True)
