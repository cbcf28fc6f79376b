#!/usr/bin/env python3
"""The DOS stub's extraction in DOSBox: one archive of 8.3-named files, its
time taken inside DOSBox, its output checked byte for byte.

- The corpus: the first files of the text corpus (manifest order) until
  about 4 MB, copied as F0001.TXT, F0002.TXT... (DOS takes 8.3 names only).
- The archive: `qrx create --stub dos -o SFX.EXE F0001.TXT ...`.
- The run: DOSBox headless (SDL_VIDEODRIVER=dummy) at a fixed cycle count
  (`cycles=fixed N`, core normal, a 386, 4 MB, as the DOS tests run it),
  the drive C: a fresh folder holding the archive, the helpers the tests use
  (PUTKEYS.EXE puts Enter, the start key, into the BIOS keyboard buffer;
  SAVESCR.EXE saves the text screen) and TICKS.COM (bench/tools/ticks.S),
  which starts the stub at the start of a BIOS tick (18.2 a second) and,
  after it, takes the tick count and the fraction of the tick gone by (from
  the turns of a loop until the next tick against those of a whole tick).
  DOSBox advances that count with its emulated timer, so at a fixed cycle
  count the figure is emulated time: the stub's instructions and the
  emulated screen and BIOS, not the host's own file writes (DOSBox's DOS
  calls take next to no emulated time); much the same from run to run and from
  host to host.
- The check: the screen's last row is "All files OK !", the stub's exit
  code 0, and every file extracted equals its source byte for byte;
  anything else raises.

Run alone, without the rest of the benchmark:

    python3 bench/dos.py --build-dir BUILD [--cycles N] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MB = 1_000_000
TARGET = 4 * MB
CYCLES = 100000
TICKS_PER_SECOND = 1193182 / 65536  # the BIOS tick: the PIT's input clock over 65536
TICKS_PER_DAY = 0x1800B0            # the count goes back to 0 at midnight
FILES_OK = "All files OK !"
FIXED_MTIME = 1577836800  # as corpus.py stamps its files: the same archive every run


def build_ticks(helpers):
    """TICKS.COM from bench/tools/ticks.S, in `helpers`; its path."""
    obj = os.path.join(helpers, "ticks.o")
    com = os.path.join(helpers, "TICKS.COM")
    subprocess.run(["as", "--32", "-o", obj, os.path.join(HERE, "tools", "ticks.S")], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x100", "--oformat=binary", "-o", com, obj], check=True)
    return com


def dos_corpus(text_corpus, folder, target=TARGET):
    """The first files of the text corpus until `target` bytes, as F0001.TXT...; (name, source path) pairs."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    files, total = [], 0
    for name in text_corpus["names"]:
        if total >= target:
            break
        dos_name = f"F{len(files) + 1:04d}.TXT"
        src = os.path.join(text_corpus["folder"], name)
        shutil.copyfile(src, os.path.join(folder, dos_name))
        os.utime(os.path.join(folder, dos_name), (FIXED_MTIME, FIXED_MTIME))
        files.append((dos_name, src))
        total += os.path.getsize(src)
    return files, total


def _config(drive, cycles):
    return ("[sdl]\noutput=surface\nusescancodes=false\n"
            "[dosbox]\nmachine=svga_s3\nmemsize=4\n"
            "[render]\nframeskip=10\n"
            f"[cpu]\ncore=normal\ncputype=386\ncycles=fixed {cycles}\n"
            "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
            "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
            "[dos]\nkeyboardlayout=none\n"
            "[autoexec]\n"
            f"@mount c \"{drive}\"\n@c:\n@call RUN.BAT\n@exit\n")


# The stub runs between two readings of the tick count; the test of its
# exit code (one batch line) comes before the second. (DOSBox's shell makes
# the file of a redirection even when the IF before it does not hold, hence
# the GOTO.)
BATCH = ("@echo off\r\ncls\r\nPUTKEYS.EXE 1C0D\r\nTICKS.COM >T0.TXT\r\nSFX.EXE\r\n"
         "if errorlevel 1 goto failed\r\nTICKS.COM E >T1.TXT\r\ngoto saved\r\n"
         ":failed\r\necho failed>FAILED.TXT\r\n:saved\r\nSAVESCR.EXE SCREEN.DAT\r\n")


def _screen_rows(image):
    """The saved screen's 25 rows of text (CP437 below 0x80 is ASCII), trailing blanks trimmed."""
    rows = []
    for r in range(25):
        cells = image[r * 160:(r + 1) * 160:2]
        rows.append("".join(chr(b) if 32 <= b < 127 else "?" for b in cells).rstrip())
    return rows


def _read_ticks(path):
    """TICKS.COM's figures in the file."""
    with open(path, "rb") as f:
        return [int(w, 16) for w in f.read().split()]


def one_run(session, files, sfx_bytes, helpers, cycles, timeout):
    """One DOSBox run of the archive in a fresh drive; its figures, or raises when anything is wrong."""
    shutil.rmtree(session, ignore_errors=True)
    drive = os.path.join(session, "c")
    os.makedirs(drive)
    for src, name in helpers:
        shutil.copyfile(src, os.path.join(drive, name))
    with open(os.path.join(drive, "SFX.EXE"), "wb") as f:
        f.write(sfx_bytes)
    with open(os.path.join(drive, "RUN.BAT"), "w", newline="") as f:
        f.write(BATCH)
    conf = os.path.join(session, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(_config(drive, cycles))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=session)
    started = time.monotonic()
    r = subprocess.run(["timeout", "-k", "5", str(timeout), "dosbox", "-conf", conf, "-noconsole"], cwd=session,
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    wall = time.monotonic() - started
    log = r.stdout.decode(errors="replace")[-1500:]

    def fail(why, rows=None):
        screen = "\n".join(rows) if rows else "(no screen saved)"
        raise RuntimeError(f"DOS stub in DOSBox: {why}\n--- screen ---\n{screen}\n--- DOSBox (exit {r.returncode}) ---\n{log}")

    if r.returncode in (124, 137):
        fail(f"DOSBox timed out after {timeout} s")
    rows = None
    screen = os.path.join(drive, "SCREEN.DAT")
    if os.path.exists(screen):
        with open(screen, "rb") as f:
            image = f.read()
        if len(image) == 4014:
            rows = _screen_rows(image)
    if rows is None:
        fail("no screen saved")
    if os.path.exists(os.path.join(drive, "FAILED.TXT")):
        fail("the stub's exit code was not 0", rows)
    shown = [row for row in rows if row]
    if not shown or shown[-1] != FILES_OK:
        fail(f"the screen does not end in {FILES_OK!r}", rows)
    for name, src in files:
        out = os.path.join(drive, name)
        if not os.path.exists(out):
            fail(f"{name} was not extracted", rows)
        with open(out, "rb") as a, open(src, "rb") as b:
            if a.read() != b.read():
                fail(f"{name} differs from its source {src}", rows)
    for t in ("T0.TXT", "T1.TXT"):
        if not os.path.exists(os.path.join(drive, t)):
            fail(f"no {t}: TICKS.COM did not run", rows)
    (start,), (count, n1, n2) = _read_ticks(os.path.join(drive, "T0.TXT")), _read_ticks(os.path.join(drive, "T1.TXT"))
    if n2 == 0:
        fail("TICKS.COM counted no loop turns in a tick", rows)
    ticks = (count - start) % TICKS_PER_DAY + 1 - n1 / n2
    shutil.rmtree(session, ignore_errors=True)
    return {"ticks": ticks, "seconds": ticks / TICKS_PER_SECOND, "wall": wall}


def measure(build, text_corpus, work, helpers_dir, cycles=CYCLES, runs=1, target=TARGET, timeout=900):
    """Makes the 8.3 corpus and its DOS archive, runs it `runs` times in DOSBox; the figures.

    Raises when qrx, DOSBox or the stub fails, or the extraction is not exact.
    """
    folder = os.path.join(work, "dos-corpus")
    files, total = dos_corpus(text_corpus, folder, target)
    sfx = os.path.join(work, "SFX.EXE")
    if os.path.exists(sfx):
        os.remove(sfx)
    r = subprocess.run([os.path.join(build, "bin", "qrx"), "create", "--stub", "dos", "-o", sfx]
                       + [n for n, _ in files], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError(f"qrx create --stub dos failed: {r.stdout.decode(errors='replace')}")
    with open(sfx, "rb") as f:
        sfx_bytes = f.read()
    e2e = os.path.join(build, "tests", "e2e")
    helpers = [(os.path.join(e2e, "PUTKEYS.EXE"), "PUTKEYS.EXE"), (os.path.join(e2e, "SAVESCR.EXE"), "SAVESCR.EXE"),
               (build_ticks(helpers_dir), "TICKS.COM")]
    for src, _ in helpers:
        if not os.path.exists(src):
            raise RuntimeError(f"{src} is missing (built with the tests: QRX_TESTS on)")
    rounds = [one_run(os.path.join(work, "dosbox"), files, sfx_bytes, helpers, cycles, timeout) for _ in range(runs)]
    seconds = statistics.median(x["seconds"] for x in rounds)
    shutil.rmtree(folder, ignore_errors=True)
    os.remove(sfx)
    return {"files": len(files), "bytes": total, "archive": len(sfx_bytes), "cycles": cycles, "runs": runs,
            "ticks": [x["ticks"] for x in rounds], "seconds": seconds, "kbps": total / 1000 / seconds,
            "walls": [x["wall"] for x in rounds], "corpus_sha256": text_corpus.get("sha256", "")}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "qrx-bench"))
    ap.add_argument("--small", action="store_true", help="take the files from the small text corpus")
    ap.add_argument("--cycles", type=int, default=CYCLES)
    ap.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()
    sys.dont_write_bytecode = True
    sys.path.insert(0, HERE)
    import corpus  # noqa: E402
    work = os.path.abspath(args.work)
    suffix = "-small" if args.small else ""
    text = corpus.build("text", (5 if args.small else 60) * MB, os.path.join(work, f"corpus-text{suffix}"))
    scratch = os.path.join(work, f"dos-{os.getpid()}")
    os.makedirs(scratch)
    try:
        print(measure(os.path.abspath(args.build_dir), text, scratch, scratch, args.cycles, args.runs))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
