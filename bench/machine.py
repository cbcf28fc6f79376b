"""What the run ran on, for the report's header: the machine, the tools'
versions, the build type."""

import os
import platform
import subprocess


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


def versions(tools):
    """The first line of each tool's version commands, in table order, each command once."""
    def first(cmd):
        try:
            r = subprocess.run(cmd, shell=True, capture_output=True, text=True, timeout=10)
            text = (r.stdout + r.stderr).strip().splitlines()
            return text[0].strip() if text else "?"
        except Exception:
            return "?"
    commands = []
    for t in tools:
        commands += [cmd for cmd in t.versions if cmd not in commands]
    return [first(cmd) for cmd in commands]


def build_type(build):
    """CMAKE_BUILD_TYPE of the build folder ('default' when empty, '?' when unknown)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "default"
    except OSError:
        pass
    return "?"
