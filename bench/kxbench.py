#!/usr/bin/env python3
"""Benchmark of kxexport and kximport against a plain copy of the same
bytes, measured side by side in one run.

    python3 bench/kxbench.py [--runs N] [--no-1g]

Builds release binaries in build-bench/, writes synthetic maps under
$TMPDIR (or /tmp), and for every case runs ours and the reference copy
alternately (ABBA order), after one warm-up each, so both read from the
page cache.  Prints median wall time of each, their ratio, and the peak
resident set size of every run as reported by /usr/bin/time.  Set
KXBENCH_NO_1G=1 (or pass --no-1g) to skip the 1 GiB map.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genmap  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
TIME = "/usr/bin/time"
KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30


def build():
    gen = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD] + gen +
                   ["-DCMAKE_BUILD_TYPE=Release", "-DKX_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD], check=True,
                   stdout=subprocess.DEVNULL)
    return (os.path.join(BUILD, "kxexport", "kxexport"),
            os.path.join(BUILD, "kximport", "kximport"))


def run(argv, out_path, rss_path):
    """One timed run; returns (seconds, peak RSS in KiB or None).  The
    output file is removed first, so that every run creates it afresh
    and no run pays for truncating the last one's output."""
    if out_path and os.path.exists(out_path):
        os.unlink(out_path)
    if os.path.exists(TIME):
        argv = [TIME, "-f", "%M", "-o", rss_path] + argv
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    t1 = time.perf_counter()
    if p.returncode != 0:
        sys.exit("kxbench: %s failed (%d): %s" %
                 (" ".join(argv), p.returncode,
                  p.stderr.decode(errors="replace")))
    rss = None
    if os.path.exists(TIME):
        with open(rss_path) as f:
            rss = int(f.read().split()[-1])
    return t1 - t0, rss


def cat(src, dest):
    """cat SRC > DEST, the redirection done inside the timed run."""
    return ["sh", "-c", 'exec cat "$0" > "$1"', src, dest]


def measure(ours, ref, runs, tmp):
    """ours and ref are (argv, output path).  Returns the medians and the
    RSS of every run of ours and of ref."""
    rss_path = os.path.join(tmp, "rss")
    t_ours, t_ref, m_ours, m_ref = [], [], [], []
    run(*ours, rss_path)
    run(*ref, rss_path)
    for i in range(runs):
        order = [(ours, t_ours, m_ours), (ref, t_ref, m_ref)]
        if i % 2:
            order.reverse()
        for (argv, out), times, rsses in order:
            t, rss = run(argv, out, rss_path)
            times.append(t)
            rsses.append(rss)
    return (statistics.median(t_ours), statistics.median(t_ref),
            m_ours, m_ref)


def size_name(n):
    if n >= GIB:
        return "%.0f GiB" % (n / GIB)
    if n >= MIB:
        return "%.0f MiB" % (n / MIB)
    return "%.0f KiB" % (n / KIB)


def rss_text(rsses):
    if None in rsses:
        return "n/a"
    lo, hi = min(rsses), max(rsses)
    if lo == hi:
        return "%.2f MiB" % (hi / KIB)
    return "%.2f-%.2f MiB" % (lo / KIB, hi / KIB)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=9,
                    help="timed runs of each side per case (default 9)")
    ap.add_argument("--no-1g", action="store_true",
                    help="skip the 1 GiB map")
    args = ap.parse_args()
    skip_1g = args.no_1g or os.environ.get("KXBENCH_NO_1G", "") not in ("", "0")
    if not os.path.exists(TIME):
        print("kxbench: %s not found (Debian package time); no RSS figures"
              % TIME, file=sys.stderr)

    kxexport, kximport = build()
    tmp = tempfile.mkdtemp(prefix="kxbench-",
                           dir=os.environ.get("TMPDIR") or "/tmp")
    rows = []
    try:
        def p(name):
            return os.path.join(tmp, name)

        def case(name, size, ours, ref, runs):
            mo, mr, ro, rr = measure(ours, ref, runs, tmp)
            rows.append((name, size_name(size), mo, mr, mo / mr,
                         rss_text(ro)))
            print("  %-22s %-8s done" % (name, size_name(size)),
                  file=sys.stderr)

        # kxexport: entity texts of 1 and 64 MiB; cat of the map.
        for size in (MIB, 64 * MIB):
            text = genmap.entity_text(size, seed=size)
            genmap.write_map(p("exp.bsp"), text, 0)
            runs = args.runs * 3 if size <= MIB else args.runs
            case("kxexport", len(text),
                 ([kxexport, p("exp.bsp"), p("exp.def")], p("exp.def")),
                 (cat(p("exp.bsp"), p("exp.cat")), p("exp.cat")), runs)
            for f in ("exp.bsp", "exp.def", "exp.cat"):
                os.unlink(p(f))

        # kximport: 1 MiB def text into maps of 1 MiB, 64 MiB and 1 GiB;
        # cat of the old map.
        text = genmap.entity_text_for_def(MIB, seed=3)
        sizes = [MIB, 64 * MIB] + ([] if skip_1g else [GIB])
        for size in sizes:
            total = genmap.write_map(p("old.bsp"), text, size)
            subprocess.run([kxexport, p("old.bsp"), p("imp.def")], check=True,
                           stderr=subprocess.DEVNULL)
            runs = args.runs * 3 if size <= MIB else args.runs
            case("kximport map", total,
                 ([kximport, p("imp.def"), p("old.bsp"), p("new.bsp")],
                  p("new.bsp")),
                 (cat(p("old.bsp"), p("new.cat")), p("new.cat")), runs)
            for f in ("old.bsp", "imp.def", "new.bsp", "new.cat"):
                os.unlink(p(f))

        # kximport: 64 MiB def text into a small map; cat of the def.
        text = genmap.entity_text_for_def(64 * MIB, seed=5)
        genmap.write_map(p("old.bsp"), b"{\n}\n", 64 * KIB)
        genmap.write_map(p("big.bsp"), text, 0)
        subprocess.run([kxexport, p("big.bsp"), p("big.def")], check=True,
                       stderr=subprocess.DEVNULL)
        os.unlink(p("big.bsp"))
        case("kximport text", os.path.getsize(p("big.def")),
             ([kximport, p("big.def"), p("old.bsp"), p("new.bsp")], p("new.bsp")),
             (cat(p("big.def"), p("new.cat")), p("new.cat")), args.runs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    head = ("case", "size", "ours", "cat", "ratio", "peak RSS (ours)")
    lines = [head] + [(r[0], r[1], "%.1f ms" % (r[2] * 1e3),
                       "%.1f ms" % (r[3] * 1e3), "%.2fx" % r[4], r[5])
                      for r in rows]
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    fmt = "| " + " | ".join("%%-%ds" % w for w in widths) + " |"
    print(fmt % head)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for l in lines[1:]:
        print(fmt % l)
    print("\nmedian of %d runs (3x that for 1 MiB), nproc %d, %s, kernel %s"
          % (args.runs, os.cpu_count() or 0, cpu_model(), os.uname().release))


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
