#!/usr/bin/env python3
"""The QRX benchmark: the stub and the archiver against the usual archivers
and self-extractors, side by side in one run on the same data.

Run it through bench/run.sh, which installs the tools and builds the project
first. What it does:

1. Builds the corpora (bench/corpus.py) under the work folder.
2. Makes every archive of every corpus, timing each compression.
3. Extracts every archive into a tmpfs folder: one warm-up round (whose
   output is checked against the manifest), then --runs rounds, the tools
   in a rotated order each round; the median wall time counts.
4. Measures the stub's peak memory on an archive of 65535 entries.
5. Times the DOS stub in DOSBox on 8.3-named files of the text corpus
   (bench/dos.py), its output checked.
6. Runs the micro-benchmarks (bench/micro) on samples of the corpora.
7. Writes bench/RESULTS.md and bench/results.png.

Times, CPU times and peak RSS come from bench/tools/runstat.c (see there
why not /usr/bin/time). Every figure in RESULTS.md is a ratio or a speed
from this one run.
"""

import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, HERE)
import corpus  # noqa: E402
import dos  # noqa: E402
import goals  # noqa: E402
import machine  # noqa: E402
import report  # noqa: E402
import runner  # noqa: E402
import tools_table  # noqa: E402
from runner import MB, clear, log  # noqa: E402


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, **kw)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--small", action="store_true", help="corpora of about 5 MB instead of 60 MB")
    ap.add_argument("--runs", type=int, default=7, help="timed extraction rounds (default 7)")
    ap.add_argument("--comp-runs", type=int, default=3, help="timed runs of each qrx create level (default 3)")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "qrx-bench"),
                    help="where the corpora are kept between runs")
    ap.add_argument("--shm", default="/dev/shm", help="tmpfs for archives and extraction")
    ap.add_argument("--out", default=HERE, help="folder for RESULTS.md and results.png")
    ap.add_argument("--no-micro", action="store_true", help="skip the micro-benchmarks")
    ap.add_argument("--micro-min-time", default="0.5")
    ap.add_argument("--no-dos", action="store_true", help="skip the DOS stub's run in DOSBox")
    ap.add_argument("--dos-cycles", type=int, default=dos.CYCLES,
                    help=f"DOSBox's fixed cycle count for it (default {dos.CYCLES})")
    ap.add_argument("--dos-runs", type=int, default=3, help="its DOSBox runs (default 3; the median counts)")
    args = ap.parse_args()

    started = time.time()
    load_start = os.getloadavg()[0]
    build = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(args.shm, f"qrx-bench-{os.getpid()}")
    clear(scratch)
    # qrx create's default thread count (one per processor, up to 16); pigz is given the same.
    threads = max(1, min(16, os.cpu_count() or 1))
    try:
        helpers = os.path.join(work, "tools")
        os.makedirs(helpers, exist_ok=True)
        for name, cc in (("runstat", "musl-gcc -static"), ("floor", "gcc")):
            sh(f"{cc} -O2 -Wall -Wextra -Werror -o {helpers}/{name} {HERE}/tools/{name}.c")
        toolset = tools_table.toolset(build, helpers, threads)
        tools_table.check(toolset)
        goals.check(toolset)
        runstat = runner.Runstat(os.path.join(helpers, "runstat"), scratch)
        key = os.path.join(scratch, "key")
        with open(key, "wb") as f:
            f.write(b"\r")

        target = 5 * MB if args.small else 60 * MB
        suffix = "-small" if args.small else ""
        corpora = []
        for kind in ("text", "mixed"):
            log(f"corpus {kind}{suffix}")
            corpora.append(corpus.build(kind, target, os.path.join(work, f"corpus-{kind}{suffix}")))
            c = corpora[-1]
            log(f"  {len(c['names'])} files, {c['bytes']:,} bytes")

        packed, results, archive_bytes = {}, {}, {}
        for c in corpora:
            k = c["kind"]
            arch = os.path.join(scratch, f"archives-{k}")
            log(f"packing {k}")
            packed[k] = runner.pack_all(c, toolset, arch, runstat, args.comp_runs)
            archive_bytes[k] = runner.archive_bytes(toolset, arch)
            log(f"extracting {k}: warm-up and {args.runs} rounds")
            results[k] = runner.unpack_all(c, toolset, arch, os.path.join(scratch, "out"), key, runstat, args.runs)
            for t in toolset:
                x = results[k][t.key]
                log(f"  {t.key:12s} " + (f"ERROR {x['error']}" if x.get("error") else
                                         f"{x['mbps']:7.1f} MB/s  {x['peak']:7d} KiB"))
        log("many entries")
        many = runner.many_entries(scratch, build, runstat, key)
        log(f"  {many}")
        dos_figures = None
        if not args.no_dos:
            log(f"DOS stub in DOSBox (cycles fixed {args.dos_cycles}, {args.dos_runs} runs)")
            text = next(c for c in corpora if c["kind"] == "text")
            dos_scratch = os.path.join(scratch, "dos")
            os.makedirs(dos_scratch)
            dos_figures = dos.measure(build, text, dos_scratch, helpers, args.dos_cycles, args.dos_runs)
            log(f"  {dos_figures['files']} files, {dos_figures['bytes']:,} bytes: "
                f"{dos_figures['seconds']:.3f} s emulated, {dos_figures['kbps']:.0f} kB/s")
        micro_json = None
        if not args.no_micro:
            log("micro-benchmarks")
            micro_json = runner.micro(build, scratch, corpora, args.micro_min_time)

        cmd = "bench/run.sh" + (" --small" if args.small else "") + (
            f" --runs {args.runs}" if args.runs != 7 else "")
        run = runner.Run(
            tools=toolset, corpora=corpora, packed=packed, results=results, archive_bytes=archive_bytes,
            many=many, micro=micro_json, stub_size=os.path.getsize(os.path.join(build, "bin", "qrxsfx")),
            win_stub_size=os.path.getsize(os.path.join(build, "bin", "qrxsfx-win.exe")),
            dos_stub_size=os.path.getsize(os.path.join(build, "bin", "qrxsfx-dos.exe")), dos=dos_figures,
            threads=threads,
            date=datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            machine=machine.machine_line(), versions=machine.versions(toolset), command=cmd,
            runs=args.runs, comp_runs=args.comp_runs, build_rel=os.path.relpath(build, ROOT),
            build_type=machine.build_type(build), micro_min_time=args.micro_min_time,
            load=(load_start, os.getloadavg()[0]))
        os.makedirs(args.out, exist_ok=True)
        results_md = os.path.join(args.out, "RESULTS.md")
        report.write_report(results_md, run)
        report.write_chart(os.path.join(args.out, "results.png"), run, scratch)
        raw = {k: {t: dict(v) for t, v in r.items()} for k, r in results.items()}
        with open(os.path.join(work, "last-run.json"), "w") as f:
            json.dump({"results": raw, "packed": packed, "many": many}, f, indent=1)
        log(f"wrote {results_md} and results.png in {time.time() - started:.0f} s")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
