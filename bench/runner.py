"""Running and timing: every command under bench/tools/runstat, the packing of
every archive, the checked warm-up and the interleaved extraction rounds, the
stub on many entries, the micro-benchmarks. What it measures goes into a Run,
from which goals.py and report.py work without running anything.
"""

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import zlib
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from tools_table import STORE, Tool

MB = 1_000_000


def log(*parts):
    print("[bench]", *parts, flush=True)


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


class Runstat:
    """Runs commands under runstat, without a controlling terminal."""

    def __init__(self, runstat, scratch):
        self.runstat = runstat
        self.report = os.path.join(scratch, "runstat.out")

    def run(self, argv, cwd=None, stdin=None, stdout=None):
        """Runs argv; returns wall and CPU seconds, peak RSS (KiB), process count, exit code, stderr's end."""
        stdin_file = open(stdin, "rb") if stdin else subprocess.DEVNULL
        out = open(stdout, "wb") if stdout else subprocess.DEVNULL
        try:
            r = subprocess.run([self.runstat, self.report] + argv, cwd=cwd, stdin=stdin_file, stdout=out,
                               stderr=subprocess.PIPE, start_new_session=True)
        finally:
            if stdin:
                stdin_file.close()
            if stdout:
                out.close()
        with open(self.report) as f:
            wall, user, system, rss, procs, code = f.read().split()
        return {"wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss), "procs": int(procs),
                "code": int(code), "stderr": r.stderr.decode(errors="replace")[-2000:]}


@dataclass
class Run:
    """Everything one benchmark run measured, and how it ran."""

    tools: List[Tool]
    corpora: List[dict]                   # corpus.build's dicts, in report order
    packed: Dict[str, Dict[str, dict]]    # corpus kind -> tool packed_key -> pack_all's figures
    results: Dict[str, Dict[str, dict]]   # corpus kind -> tool key -> unpack_all's figures
    archive_bytes: Dict[str, Dict[str, int]]  # corpus kind -> tool key -> size of the archive it extracts
    many: dict                            # many_entries' figures
    micro: Optional[dict]                 # the micro-benchmarks' JSON, None when not run
    stub_size: int                        # bytes of bin/qrxsfx
    win_stub_size: int                    # bytes of bin/qrxsfx-win.exe
    dos_stub_size: int                    # bytes of bin/qrxsfx-dos.exe
    dos: Optional[dict]                   # dos.measure's figures, None when not run (--no-dos)
    threads: int                          # qrx create's default thread count here
    # How it ran, for the report's header.
    date: str
    machine: str
    versions: List[str]
    command: str
    runs: int
    comp_runs: int
    build_rel: str
    build_type: str
    micro_min_time: str
    load: Tuple[float, float]             # load average at the start and at the end


def check_output(folder, c):
    """None when `folder` holds exactly the corpus; else what is wrong."""
    names = sorted(os.listdir(folder))
    want = sorted(c["names"])
    if names != want:
        missing = sorted(set(want) - set(names))[:3]
        extra = sorted(set(names) - set(want))[:3]
        return f"{len(names)} files, expected {len(want)}; missing {missing}, extra {extra}"
    for name, size, crc in zip(c["names"], c["sizes"], c["crcs"]):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if len(data) != size or zlib.crc32(data) != crc:
            return f"{name}: content differs"
    return None


def _sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def pack_all(c, toolset, arch, runner, comp_runs):
    """Makes every archive of corpus c in `arch`: STORE, then each tool's.

    Returns the packing figures by packed_key: archive size, median wall time,
    largest peak RSS, the number of timed runs, and for the tools packing on
    one thread too, those runs' median wall time and largest peak RSS.
    """
    os.makedirs(arch, exist_ok=True)
    names_file = os.path.join(arch, "names")
    with open(names_file, "w") as f:
        f.write("".join(n + "\n" for n in c["names"]))
    # The store of the floors: the contents back to back, and their sizes.
    store = os.path.join(arch, STORE)
    with open(store, "wb") as out:
        for n in c["names"]:
            with open(os.path.join(c["folder"], n), "rb") as f:
                out.write(f.read())
    with open(store + ".sizes", "w") as f:
        f.write("".join(f"{n}\t{s}\n" for n, s in zip(c["names"], c["sizes"])))

    packed = {}
    for t in toolset:
        if t.pack is None or t.packed_key in packed:
            continue
        a = os.path.join(arch, t.archive)
        cmd = t.pack(a, c["names"])
        if isinstance(cmd, str):
            cmd = ["sh", "-c", cmd.replace("%LIST%", names_file)]
        times = []
        runs = comp_runs if t.pack_timed else 1
        for _ in range(runs):
            if os.path.exists(a):
                os.remove(a)
            r = runner.run(cmd, cwd=c["folder"])
            if r["code"] != 0:
                raise RuntimeError(f"packing {t.key} failed: {r['stderr']}")
            times.append(r)
        p = packed[t.packed_key] = {
            "size": os.path.getsize(a),
            "wall": statistics.median(x["wall"] for x in times),
            "rss": max(x["rss"] for x in times),
            "runs": runs,
        }
        if t.pack_one_thread:
            # As many runs on one thread: the speed without the other cores,
            # and the check that the archive does not depend on the thread count.
            threaded = _sha256(a)
            ones = []
            for _ in range(runs):
                os.remove(a)
                r = runner.run(t.pack_one_thread(a, c["names"]), cwd=c["folder"])
                if r["code"] != 0:
                    raise RuntimeError(f"packing {t.key} on one thread failed: {r['stderr']}")
                if _sha256(a) != threaded:
                    raise RuntimeError(f"{t.key}: the archive made on one thread differs")
                ones.append(r)
            p.update(wall1=statistics.median(x["wall"] for x in ones), rss1=max(x["rss"] for x in ones))
        log(f"  packed {t.key}: {p['size']} bytes, {c['bytes'] / MB / p['wall']:.1f} MB/s")
    return packed


def archive_bytes(toolset, arch):
    """The size of the archive each tool extracts, by tool key."""
    return {t.key: os.path.getsize(os.path.join(arch, t.archive)) for t in toolset}


def unpack_all(c, toolset, arch, out, key, runner, runs):
    """Warm-up round (checked), then `runs` rounds in rotated order.

    Returns by tool key: the wall and CPU times, peak RSS and process count
    of each timed round, and from them the medians (wall, cpu), the largest
    peak RSS (peak) and the speed (mbps); or the error of the warm-up, after
    which the tool runs no more.
    """
    results = {t.key: {"walls": [], "cpus": [], "rss": [], "procs": 0, "error": None} for t in toolset}

    def one(t, record):
        clear(out)
        a = os.path.join(arch, t.archive)
        r = runner.run(t.unpack(a), cwd=out, stdin=key)
        res = results[t.key]
        if r["code"] != 0:
            res["error"] = f"exit {r['code']}: {r['stderr'].strip()[-300:]}"
            return
        if not record:
            if t.kind == "files":
                problem = check_output(out, c)
                if problem:
                    res["error"] = problem
            return
        res["walls"].append(r["wall"])
        res["cpus"].append(r["cpu"])
        res["rss"].append(r["rss"])
        res["procs"] = r["procs"]

    for t in toolset:
        one(t, record=False)
    live = [t for t in toolset if not results[t.key]["error"]]
    for i in range(runs):
        k = i % len(live)
        for t in live[k:] + live[:k]:
            one(t, record=True)
    clear(out)
    for t in toolset:
        res = results[t.key]
        if res["walls"]:
            res["wall"] = statistics.median(res["walls"])
            res["cpu"] = statistics.median(res["cpus"])
            res["peak"] = max(res["rss"])
            res["mbps"] = c["bytes"] / MB / res["wall"]
    return results


def many_entries(work, build, runner, key, count=65535):
    """The stub's peak RSS and time on an archive of `count` small entries."""
    folder = os.path.join(work, "many")
    clear(folder)
    names = []
    for i in range(count):
        name = f"e{i:05d}.txt"
        with open(os.path.join(folder, name), "wb") as f:
            f.write((f"entry {i} " * (1 + i % 7)).encode())
        names.append(name)
    a = os.path.join(work, "many.sfx")
    r = runner.run([os.path.join(build, "bin", "qrx"), "create", "-o", a] + names, cwd=folder)
    if r["code"] != 0:
        return {"error": r["stderr"]}
    out = os.path.join(work, "many-out")
    clear(out)
    r = runner.run([a], cwd=out, stdin=key)
    ok = r["code"] == 0 and len(os.listdir(out)) == count
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)
    return {"count": count, "rss": r["rss"], "wall": r["wall"], "ok": ok, "code": r["code"]}


def micro(build, work, corpora, min_time):
    """Runs bench/micro on the first 8 MiB of each corpus; its JSON, or None when it was not built."""
    exe = os.path.join(build, "bin", "qrx_micro_bench")
    if not os.path.exists(exe):
        return None
    env = dict(os.environ)
    for c in corpora:
        sample = os.path.join(work, f"micro-{c['kind']}.bin")
        with open(sample, "wb") as out:
            left = 8 << 20
            for n in c["names"]:
                if left <= 0:
                    break
                with open(os.path.join(c["folder"], n), "rb") as f:
                    data = f.read(left)
                out.write(data)
                left -= len(data)
        env["QRX_MICRO_TEXT" if c["kind"] == "text" else "QRX_MICRO_MIXED"] = sample
    jfile = os.path.join(work, "micro.json")
    subprocess.run([exe, f"--benchmark_min_time={min_time}", "--benchmark_format=console",
                    f"--benchmark_out={jfile}", "--benchmark_out_format=json"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(jfile) as f:
        return json.load(f)
