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
5. Runs the micro-benchmarks (bench/micro) on samples of the corpora.
6. Writes bench/RESULTS.md and bench/results.png.

Times, CPU times and peak RSS come from bench/tools/runstat.c (see there
why not /usr/bin/time). Every figure in RESULTS.md is a ratio or a speed
from this one run.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, HERE)
import corpus  # noqa: E402

MB = 1_000_000
SEVENZIP_SFX = "/usr/lib/p7zip/7zCon.sfx"


def log(*parts):
    print("[bench]", *parts, flush=True)


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, **kw)


class Runner:
    """Runs commands under runstat, without a controlling terminal."""

    def __init__(self, runstat, scratch):
        self.runstat = runstat
        self.report = os.path.join(scratch, "runstat.out")

    def run(self, argv, cwd=None, stdin=None, stdout=None):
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


# ---- The tools -----------------------------------------------------------------


class Tool:
    """One way to pack and unpack a corpus.

    pack(archive, names) -> the command that writes `archive` from the corpus
      files `names`, run in the corpus folder: an argv, or shell text in which
      %LIST% stands for a file of the names, one a line.
    unpack(archive) -> argv, run in the output folder with the start key on stdin.
    kind: 'files' (extracts into the folder), 'none' (decodes, writes nothing)
    """

    def __init__(self, key, label, group, pack, unpack, archive, kind="files", stub=0, show_pack=None,
                 show_unpack=None, compress_key=None):
        self.key, self.label, self.group = key, label, group
        self.pack, self.unpack, self.archive = pack, unpack, archive
        self.kind, self.stub = kind, stub
        self.show_pack, self.show_unpack = show_pack, show_unpack
        self.compress_key = compress_key or key


def tools(build, tooldir):
    qrx = os.path.join(build, "bin", "qrx")
    stub_size = os.path.getsize(os.path.join(build, "bin", "qrxsfx"))
    unzipsfx_size = os.path.getsize("/usr/bin/unzipsfx")
    sevenzip_size = os.path.getsize(SEVENZIP_SFX)
    floor = os.path.join(tooldir, "floor")
    T = []

    def qrx_pack(level):
        return lambda a, names: [qrx, "create", "-o", a, "--level", level] + names

    # Ours.
    for level in ("normal", "best", "fast"):
        T.append(Tool(f"stub-{level}", f"QRX stub ({level} archive)" if level != "normal" else "**QRX stub**",
                      "ours", qrx_pack(level), lambda a: [a], f"qrx-{level}.sfx", stub=stub_size,
                      show_pack=f"qrx create --level {level} -o A FILE...",
                      show_unpack="printf '\\r' | setsid A  (no tty; rows to stderr)",
                      compress_key=f"qrx-{level}"))
    T.append(Tool("qrx-extract", "qrx extract", "ours", None,
                  lambda a: [qrx, "extract", "--overwrite", "always", "-C", ".", a], "qrx-normal.sfx",
                  stub=stub_size, show_unpack="qrx extract --overwrite always -C OUT A"))
    T.append(Tool("qrx-test", "qrx test", "ours", None, lambda a: [qrx, "test", a], "qrx-normal.sfx",
                  kind="none", stub=stub_size, show_unpack="qrx test A"))

    # The alternatives.
    T.append(Tool("targz", "tar xzf (gzip -6)", "alt",
                  lambda a, names: f"tar cf - -T %LIST% | gzip -6 > {a}",
                  lambda a: ["tar", "xzf", a], "c.tar.gz",
                  show_pack="tar cf - -T LIST | gzip -6 > A", show_unpack="tar xzf A"))
    T.append(Tool("unzip", "unzip (zip -9)", "alt",
                  lambda a, names: f"zip -9 -q -X {a} -@ < %LIST%",
                  lambda a: ["unzip", "-q", a], "c.zip",
                  show_pack="zip -9 -q -X A -@ < LIST", show_unpack="unzip -q A"))
    T.append(Tool("unzipsfx", "Info-ZIP unzipsfx (zip -9)", "alt",
                  lambda a, names: (f"zip -9 -q -X {a}.zip -@ < %LIST% && cat /usr/bin/unzipsfx {a}.zip > {a}"
                                    f" && zip -A -q {a} && chmod +x {a} && rm {a}.zip"),
                  lambda a: [a, "-q"], "c-unzipsfx.sfx", stub=unzipsfx_size,
                  show_pack="zip -9 -q -X Z -@ < LIST; cat unzipsfx Z > A; zip -A A",
                  show_unpack="A -q"))
    T.append(Tool("7zsfx", "7-Zip console SFX (7z a)", "alt",
                  lambda a, names: f"7z a -bd -y -sfx{SEVENZIP_SFX} {a} @%LIST% > /dev/null && chmod +x {a}",
                  lambda a: [a, "-y"], "c-7z.sfx", stub=sevenzip_size,
                  show_pack="7z a -sfx7zCon.sfx A @LIST  (LZMA2, level 5)", show_unpack="A -y"))
    T.append(Tool("lz4", "lz4 -d | tar x (lz4 -1)", "alt",
                  lambda a, names: f"tar cf - -T %LIST% | lz4 -1 -q > {a}",
                  lambda a: ["sh", "-c", f"lz4 -dc {a} | tar xf -"], "c.tar.lz4",
                  show_pack="tar cf - -T LIST | lz4 -1 > A", show_unpack="lz4 -dc A | tar xf -"))
    T.append(Tool("zstd", "zstd -d | tar x (zstd -3)", "alt",
                  lambda a, names: f"tar cf - -T %LIST% | zstd -3 -q > {a}",
                  lambda a: ["sh", "-c", f"zstd -dc {a} | tar xf -"], "c.tar.zst",
                  show_pack="tar cf - -T LIST | zstd -3 > A", show_unpack="zstd -dc A | tar xf -"))
    T.append(Tool("gzipdc", "gzip -dc > /dev/null", "alt", None, lambda a: ["gzip", "-dc", a], "c.tar.gz",
                  kind="none", show_unpack="gzip -dc A > /dev/null"))
    # The floors.
    T.append(Tool("tar", "floor: tar xf (no compression)", "floor",
                  lambda a, names: f"tar cf {a} -T %LIST%", lambda a: ["tar", "xf", a], "c.tar",
                  show_pack="tar cf A -T LIST", show_unpack="tar xf A"))
    T.append(Tool("floor", "floor: CRC-32 + copy to files", "floor", None,
                  lambda a: [floor, a, a + ".sizes", "."], "c.store",
                  show_unpack="floor STORE SIZES OUT  (bench/tools/floor.c)"))
    T.append(Tool("floor-1000", "floor: CRC-32 + copy to files, 1000-byte blocks", "floor", None,
                  lambda a: [floor, a, a + ".sizes", ".", "1000"], "c.store",
                  show_unpack="floor STORE SIZES OUT 1000"))
    T.append(Tool("floor-mem", "floor: CRC-32 + copy, no files", "floor", None,
                  lambda a: [floor, a, a + ".sizes", "-"], "c.store", kind="none",
                  show_unpack="floor STORE SIZES -"))
    return T


# ---- The run ---------------------------------------------------------------------


def machine_line():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                mem = int(line.split()[1]) / 1024 / 1024
    try:
        with open("/etc/debian_version") as f:
            debian = "Debian " + f.read().strip()
    except OSError:
        debian = platform.platform()
    gcc = subprocess.run(["gcc", "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
    return f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GiB, Linux {platform.release()}, {debian}, gcc {gcc}"


def versions():
    def first(cmd):
        try:
            r = subprocess.run(cmd, shell=True, capture_output=True, text=True, timeout=10)
            text = (r.stdout + r.stderr).strip().splitlines()
            return text[0].strip() if text else "?"
        except Exception:
            return "?"
    return {
        "gzip": first("gzip --version"),
        "tar": first("tar --version"),
        "zip": first("zip -v | sed -n 2p"),
        "unzip": first("unzip -v"),
        "7-Zip": first("7z i | grep -m1 7-Zip"),
        "lz4": first("lz4 --version"),
        "zstd": first("zstd --version"),
    }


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


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def pack_all(c, toolset, arch, runner, comp_runs):
    """Makes every archive of corpus c in `arch`; returns sizes and compression timings."""
    os.makedirs(arch, exist_ok=True)
    names_file = os.path.join(arch, "names")
    with open(names_file, "w") as f:
        f.write("".join(n + "\n" for n in c["names"]))
    # The store of the floors: the contents back to back, and their sizes.
    store = os.path.join(arch, "c.store")
    with open(store, "wb") as out:
        for n in c["names"]:
            with open(os.path.join(c["folder"], n), "rb") as f:
                out.write(f.read())
    with open(store + ".sizes", "w") as f:
        f.write("".join(f"{n}\t{s}\n" for n, s in zip(c["names"], c["sizes"])))

    packed = {}
    for t in toolset:
        if t.pack is None or t.compress_key in packed:
            continue
        a = os.path.join(arch, t.archive)
        cmd = t.pack(a, c["names"])
        times = []
        runs = comp_runs if t.group == "ours" else 1
        for _ in range(runs):
            if os.path.exists(a):
                os.remove(a)
            if isinstance(cmd, str):
                local = cmd.replace("%LIST%", names_file)
                r = runner.run(["sh", "-c", local], cwd=c["folder"])
            else:
                r = runner.run(cmd, cwd=c["folder"])
            if r["code"] != 0:
                raise RuntimeError(f"packing {t.key} failed: {r['stderr']}")
            times.append(r)
        packed[t.compress_key] = {
            "size": os.path.getsize(a),
            "wall": statistics.median(x["wall"] for x in times),
            "rss": max(x["rss"] for x in times),
            "runs": runs,
        }
        if t.group == "ours" and not isinstance(cmd, str):
            # Once more on one thread: the speed without the other cores, and
            # the check that the archive does not depend on the thread count.
            with open(a, "rb") as f:
                threaded = hashlib.sha256(f.read()).hexdigest()
            os.remove(a)
            r = runner.run(cmd[:-len(c["names"])] + ["--threads", "1"] + c["names"], cwd=c["folder"])
            if r["code"] != 0:
                raise RuntimeError(f"packing {t.key} on one thread failed: {r['stderr']}")
            with open(a, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != threaded:
                    raise RuntimeError(f"{t.key}: the archive made on one thread differs")
            packed[t.compress_key].update(wall1=r["wall"], rss1=r["rss"])
        log(f"  packed {t.key}: {packed[t.compress_key]['size']} bytes, "
            f"{c['bytes'] / MB / packed[t.compress_key]['wall']:.1f} MB/s")
    return packed


def unpack_all(c, toolset, arch, out, key, runner, runs):
    """Warm-up round (checked), then `runs` rounds in rotated order."""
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


# ---- The report --------------------------------------------------------------------


def cell(text):
    """Table-safe text: a '|' would end the cell even inside a code span."""
    return str(text).replace("|", "\\|")


def fmt_mbps(x):
    return f"{x:.0f}" if x >= 100 else f"{x:.1f}"


def write_report(path, ctx):
    c_list, tl, res, packed = ctx["corpora"], ctx["tools"], ctx["results"], ctx["packed"]
    L = []
    add = L.append
    add("# QRX benchmark results")
    add("")
    add(f"- Date: {ctx['date']}")
    add(f"- Machine: {ctx['machine']}; load average {ctx['load'][0]:.1f} at the start, "
        f"{ctx['load'][1]:.1f} at the end (other work on the machine slows every tool alike; "
        "compare ratios within this file)")
    add(f"- Command: `{ctx['command']}` ({ctx['runs']} timed extraction rounds after one warm-up; "
        f"build `{ctx['build_rel']}`, {ctx['build_type']})")
    add("- Extraction into a tmpfs folder (`/dev/shm`), archives on tmpfs too; MB/s is corpus bytes "
        "(10^6) per second of wall time, the median of the rounds; the tools run in a rotated order "
        "each round. Peak RSS is the largest VmHWM of any process of the command "
        "(`bench/tools/runstat.c`). The stub runs without a terminal (new session), its start key "
        "on standard input.")
    add("- Versions: " + "; ".join(f"{v}" for v in ctx["versions"].values()))
    add("")
    add("## Corpora")
    add("")
    add("| corpus | files | bytes | text / executables+libraries / compressed files | manifest SHA-256 |")
    add("|---|---:|---:|---|---|")
    for c in c_list:
        cl = c["classes"]
        add(f"| {c['kind']} | {len(c['names'])} | {c['bytes']:,} | {cl['text']} / {cl['binary']} / "
            f"{cl['compressed']} | `{c['sha256'][:16]}…` |")
    add("")
    add("Picked by sorted path with a fixed stride from `/usr/include` and `/usr/share/doc` (text), "
        "`/usr/bin`, `/usr/sbin`, `/usr/lib` (ELF files) and `/usr/share`, `/usr/lib` (gzip, xz, "
        "bzip2, zstd, PNG, JPEG, zip, jar files), at most 4 MiB per file, names flattened "
        "(`usr_include_stdio.h`). Manifests: " + ", ".join(f"`{c['manifest']}`" for c in c_list) + ".")
    add("")

    for c in c_list:
        k = c["kind"]
        r = res[k]
        stub = r["stub-normal"]
        add(f"## Extraction: {k} corpus ({c['bytes'] / MB:.1f} MB, {len(c['names'])} files)")
        add("")
        add("| tool | archive bytes | size % | MB/s | ours ÷ this | peak RSS KiB | CPU s | "
            "compress MB/s | unpack command |")
        add("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for t in tl:
            x = r[t.key]
            p = packed[k].get(t.compress_key) if t.pack else None
            a_bytes = os.path.getsize(os.path.join(ctx["arch"][k], t.archive))
            size_pct = (a_bytes - t.stub) / c["bytes"] * 100
            if x.get("error"):
                add(f"| {cell(t.label)} | {a_bytes:,} | {size_pct:.1f} | FAILED: {cell(x['error'][:80])} | | | | | "
                    f"`{cell(t.show_unpack)}` |")
                continue
            vs = ""
            if t.kind == "files" and t.key != "stub-normal" and stub.get("mbps"):
                vs = f"stub {stub['mbps'] / x['mbps']:.2f}×"
            elif t.kind == "none" and t.key != "qrx-test" and r["qrx-test"].get("mbps"):
                vs = f"test {r['qrx-test']['mbps'] / x['mbps']:.2f}×"
            comp = fmt_mbps(c["bytes"] / MB / p["wall"]) if p else ""
            add(f"| {cell(t.label)} | {a_bytes:,} | {size_pct:.1f} | {fmt_mbps(x['mbps'])} | {vs} | {x['peak']:,} | "
                f"{x['cpu']:.2f} | {comp} | `{cell(t.show_unpack)}` |")
        add("")
        add("Size % is the archive without its stub against the corpus. Packing commands: " +
            "; ".join(f"{t.label.strip('*')}: `{t.show_pack}`" for t in tl if t.show_pack) + ". "
            "MB/s: extraction into the folder, or for the rows that write nothing (qrx test, gzip -dc, "
            "the in-memory floor) decoding alone. Ours ÷ this: the stub's speed over this tool's for the "
            "extracting rows, qrx test's for the others.")
        add("")

    # The levels.
    add("## qrx create levels")
    add("")
    add("| corpus | level | archive bytes | size % | vs best | create MB/s | peak RSS KiB | "
        "1 thread: MB/s | 1 thread: peak RSS KiB |")
    add("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for c in c_list:
        k = c["kind"]
        best = packed[k]["qrx-best"]["size"]
        for level in ("fast", "normal", "best"):
            p = packed[k][f"qrx-{level}"]
            add(f"| {k} | {level} | {p['size']:,} | {(p['size'] - ctx['stub_size']) / c['bytes'] * 100:.2f} | "
                f"{(p['size'] - ctx['stub_size']) / (best - ctx['stub_size']):.4f} | "
                f"{fmt_mbps(c['bytes'] / MB / p['wall'])} | {p['rss']:,} | "
                f"{fmt_mbps(c['bytes'] / MB / p['wall1'])} | {p['rss1']:,} |")
    add("")
    add(f"`qrx create --level L -o A FILE...` over the corpus files in manifest order, with its default "
        f"threads (one per processor, up to 16: {ctx['threads']} here); the median of {ctx['comp_runs']} runs "
        f"(the alternatives' compression: one run each, as they run by default). "
        f"1 thread: one run of `--threads 1`, whose archive is checked to be the same byte for byte.")
    add("")

    # The goals.
    add("## Goals")
    add("")
    add("| goal | " + " | ".join(c["kind"] for c in c_list) + " | met |")
    add("|---|" + "---:|" * len(c_list) + "---|")

    def ratio(k, a, b):
        ra, rb = res[k][a], res[k][b]
        if not ra.get("mbps") or not rb.get("mbps"):
            return None
        return ra["mbps"] / rb["mbps"]

    goals = []

    def goal(text, values, target, fmt="{:.3f}×", higher=True):
        ok = all(v is not None and (v >= target if higher else v <= target) for v in values)
        cells = [fmt.format(v) if v is not None else "n/a" for v in values]
        goals.append((text, ok))
        add(f"| {text} | " + " | ".join(cells) + f" | {'yes' if ok else '**no**'} |")

    ks = [c["kind"] for c in c_list]
    goal("stub ≥ 1.5× Info-ZIP unzipsfx", [ratio(k, "stub-normal", "unzipsfx") for k in ks], 1.5)
    goal("stub ≥ 2× 7-Zip console SFX", [ratio(k, "stub-normal", "7zsfx") for k in ks], 2.0)
    goal("stub ≥ 0.9× tar xzf", [ratio(k, "stub-normal", "targz") for k in ks], 0.9)
    goal("qrx test ≥ 1.5× gzip -dc > /dev/null", [ratio(k, "qrx-test", "gzipdc") for k in ks], 1.5)
    goal("stub peak RSS ≤ 512 KiB (corpus runs)", [res[k]["stub-normal"].get("peak") for k in ks], 512,
         fmt="{} KiB", higher=False)
    m = ctx["many"]
    if m and not m.get("error"):
        add(f"| stub peak RSS ≤ 512 KiB with {m['count']} entries | {m['rss']} KiB "
            f"({m['wall']:.2f} s{'' if m['ok'] else ', FAILED'}) |" + " |" * (len(ks) - 1) +
            f" {'yes' if m['ok'] and m['rss'] <= 512 else '**no**'} |")
    add(f"| stub size ≤ 32 KiB (32768 bytes), static | {ctx['stub_size']:,} bytes |" + " |" * (len(ks) - 1) +
        f" {'yes' if ctx['stub_size'] <= 32768 else '**no**'} |")

    def lvl(k, level):
        return packed[k][f"qrx-{level}"]

    def size_vs_best(k, level):
        return (lvl(k, level)["size"] - ctx["stub_size"]) / (lvl(k, "best")["size"] - ctx["stub_size"])

    def speed(k, level, c):
        return c["bytes"] / MB / lvl(k, level)["wall"]

    goal("normal within 1 % of best (size ÷ best)", [size_vs_best(k, "normal") for k in ks], 1.01,
         fmt="{:.4f}", higher=False)
    goal(f"normal ≥ 50 MB/s ({ctx['threads']} threads)", [speed(c["kind"], "normal", c) for c in c_list], 50, fmt="{:.1f} MB/s")
    goal("fast within 3.5 % of best (size ÷ best)", [size_vs_best(k, "fast") for k in ks], 1.035,
         fmt="{:.4f}", higher=False)
    goal(f"fast ≥ 100 MB/s ({ctx['threads']} threads)", [speed(c["kind"], "fast", c) for c in c_list], 100, fmt="{:.1f} MB/s")
    goal(f"best ≥ 10 MB/s ({ctx['threads']} threads)", [speed(c["kind"], "best", c) for c in c_list], 10, fmt="{:.1f} MB/s")
    add("")
    add("`best` is the exact optimal parse by construction (see `src/qrx/encoder.h`); the run checks only "
        "that no level beats it: " + ", ".join(
            f"{k}: {'ok' if all(lvl(k, l)['size'] >= lvl(k, 'best')['size'] for l in ('fast', 'normal')) else 'VIOLATED'}"
            for k in ks) + ".")
    add("")

    # Micro-benchmarks.
    mj = ctx["micro"]
    if mj:
        add("## Micro-benchmarks (bench/micro, in memory)")
        add("")
        add("| benchmark | MB/s | ms per iteration | stream ÷ data |")
        add("|---|---:|---:|---:|")
        for b in mj["benchmarks"]:
            if b.get("run_type") == "aggregate":
                continue
            mbps = b.get("bytes_per_second", 0) / MB
            add(f"| {b['name']} | {fmt_mbps(mbps)} | {b['real_time']:.2f} | "
                f"{b['ratio']:.4f} |" if "ratio" in b else
                f"| {b['name']} | {fmt_mbps(mbps)} | {b['real_time']:.2f} | |")
        add("")
        add(f"`{ctx['build_rel']}/bin/qrx_micro_bench --benchmark_min_time={ctx['micro_min_time']}` with "
            "QRX_MICRO_TEXT / QRX_MICRO_MIXED set to the first 8 MiB of each corpus. Decode runs the whole "
            "stub on the lean in-memory platform (`bench/micro/lean_platform.cpp`): entries of 16 KiB, "
            "`write` copies each output block into a sink, `skip` answers no to every entry (decode and "
            "CRC-32 only). It is linked against glibc, whose memcpy is far faster on short copies than "
            "the static stub's musl memcpy. Encode is EncodeStream over the first 4 MiB.")
        add("")

    add("Where the time goes, and what stands between each missed goal and its figure: "
        "[ANALYSIS.md](ANALYSIS.md) (written by hand from profiles of the stub).")
    add("")
    with open(path, "w") as f:
        f.write("\n".join(L))


def write_chart(png, ctx, work):
    c_list, tl, res = ctx["corpora"], ctx["tools"], ctx["results"]
    shown = [t for t in tl if t.kind == "files"]
    dat = os.path.join(work, "chart.dat")
    sized = os.path.join(work, "chart-size.dat")
    with open(sized, "w") as f:
        for t in tl:
            if t.pack is None or t.group == "floor":
                continue
            label = t.label.replace("*", "").replace('"', "'")
            row = [f'"{label}"']
            for c in c_list:
                size = (os.path.getsize(os.path.join(ctx["arch"][c["kind"]], t.archive)) - t.stub) / c["bytes"] * 100
                row += ["0", f"{size:.2f}"]
            f.write(" ".join(row) + "\n")
    with open(dat, "w") as f:
        for t in shown:
            label = t.label.replace("*", "").replace('"', "'").replace("CRC-32 + copy to files", "CRC-32 + copy")
            row = [f'"{label}"']
            for c in c_list:
                x = res[c["kind"]][t.key]
                size = (os.path.getsize(os.path.join(ctx["arch"][c["kind"]], t.archive)) - t.stub) / c["bytes"] * 100
                row += [f"{x.get('mbps', 0):.1f}", f"{size:.2f}"]
            f.write(" ".join(row) + "\n")
    n = len(c_list)
    mb_cols = " , ".join(
        f"'{dat}' using {2 + 2 * i}:xtic(1) title '{c['kind']}'" for i, c in enumerate(c_list))
    sz_cols = " , ".join(
        f"'{sized}' using {3 + 2 * i}:xtic(1) title '{c['kind']}'" for i, c in enumerate(c_list))
    script = f"""
set terminal pngcairo size 1400,900 font ",10"
set output '{png}'
set multiplot layout 2,1 title "QRX against the alternatives ({ctx['date']}, {n} corpora)"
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
    args = ap.parse_args()

    started = time.time()
    load_start = os.getloadavg()[0]
    build = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(args.shm, f"qrx-bench-{os.getpid()}")
    clear(scratch)
    try:
        tooldir = os.path.join(work, "tools")
        os.makedirs(tooldir, exist_ok=True)
        for name, cc in (("runstat", "musl-gcc -static"), ("floor", "gcc")):
            sh(f"{cc} -O2 -Wall -Wextra -Werror -o {tooldir}/{name} {HERE}/tools/{name}.c")
        runner = Runner(os.path.join(tooldir, "runstat"), scratch)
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

        toolset = tools(build, tooldir)
        packed, results, arch = {}, {}, {}
        for c in corpora:
            k = c["kind"]
            arch[k] = os.path.join(scratch, f"archives-{k}")
            log(f"packing {k}")
            packed[k] = pack_all(c, toolset, arch[k], runner, args.comp_runs)
            log(f"extracting {k}: warm-up and {args.runs} rounds")
            results[k] = unpack_all(c, toolset, arch[k], os.path.join(scratch, "out"), key, runner, args.runs)
            for t in toolset:
                x = results[k][t.key]
                log(f"  {t.key:12s} " + (f"ERROR {x['error']}" if x.get("error") else
                                         f"{x['mbps']:7.1f} MB/s  {x['peak']:7d} KiB"))
        log("many entries")
        many = many_entries(scratch, build, runner, key)
        log(f"  {many}")
        micro_json = None
        if not args.no_micro:
            log("micro-benchmarks")
            micro_json = micro(build, scratch, corpora, args.micro_min_time)

        build_type = "?"
        try:
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                for line in f:
                    if line.startswith("CMAKE_BUILD_TYPE:"):
                        build_type = line.split("=", 1)[1].strip() or "default"
        except OSError:
            pass
        cmd = "bench/run.sh" + (" --small" if args.small else "") + (
            f" --runs {args.runs}" if args.runs != 7 else "")
        ctx = {
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "machine": machine_line(), "versions": versions(), "command": cmd, "runs": args.runs,
            "comp_runs": args.comp_runs, "threads": max(1, min(16, os.cpu_count() or 1)), "build_rel": os.path.relpath(build, ROOT), "build_type": build_type,
            "corpora": corpora, "tools": toolset, "results": results, "packed": packed, "arch": arch,
            "many": many, "micro": micro_json, "micro_min_time": args.micro_min_time,
            "stub_size": os.path.getsize(os.path.join(build, "bin", "qrxsfx")),
            "load": (load_start, os.getloadavg()[0]),
        }
        os.makedirs(args.out, exist_ok=True)
        report = os.path.join(args.out, "RESULTS.md")
        write_report(report, ctx)
        write_chart(os.path.join(args.out, "results.png"), ctx, scratch)
        raw = {k: {t: {kk: vv for kk, vv in v.items()} for t, v in r.items()} for k, r in results.items()}
        with open(os.path.join(work, "last-run.json"), "w") as f:
            json.dump({"results": raw, "packed": packed, "many": many}, f, indent=1)
        log(f"wrote {report} and results.png in {time.time() - started:.0f} s")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
