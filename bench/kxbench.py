#!/usr/bin/env python3
"""Benchmark of kxexport and kximport against a plain copy of the same
bytes, measured side by side in one run.

    python3 bench/kxbench.py [--runs N] [--no-1g] [--no-xfs] [--out DIR]
    python3 bench/kxbench.py --sweep [--runs N] [--no-1g] [--out DIR]
    python3 bench/kxbench.py --against SRC [--runs N] [--no-1g] [--out DIR]

Builds release binaries in build-bench/, writes synthetic maps under
$TMPDIR (or /tmp), and for every case runs ours and two copies of the
same bytes in turn, the order rotated from round to round, after one
warm-up each, so all read from the page cache: cat, and the floor
(bench/floor.cpp: plain reads and writes of one buffer of the streams'
size at a time, nothing else).  Prints median wall time of each, the
ratios to cat, and the peak resident set size of every run as reported
by /usr/bin/time.  The conversions run twice, into a new file and over
the file of the run before.  Set KXBENCH_NO_1G=1 (or pass --no-1g) to
skip the 1 GiB map.

--sweep builds the programs with each size of the stream buffers and of
the transfer buffer (KX_STREAM_BUFFER_KIB 128 to 1024, KX_TRANSFER_BUFFER_KIB
384 to 1024) and times the cases those sizes move, all builds in turn in
every round, with the peak RSS of each at every size of map.  --against
times the same cases on the release build of another checkout SRC (the
code before a change) and on this tree's, in turn in every round.

Two more tables: the map import once more on a loop-mounted XFS image
made with reflink=1, where the kernel's copy can share blocks (needs root
and xfsprogs; skipped with a message where the image cannot be mounted),
and a realistic edit: export, a scripted edit (sed), import, on maps of
1, 16 and 64 MiB with a 256 KiB entity text, the total against `cat` of
the map.  The tables go to DIR/kxbench.md (default build-bench/), the
figures to DIR/kxbench.json, and a picture of the ratios to
DIR/kxbench.svg (matplotlib: Debian package python3-matplotlib).
"""

import argparse
import json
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


STREAM_KIB = 256


def build(where=BUILD, defines=(), src=ROOT):
    gen = ["-G", "Ninja"] if shutil.which("ninja") else []
    flags = " ".join("-D%s" % d for d in defines)
    subprocess.run(["cmake", "-S", src, "-B", where] + gen +
                   ["-DCMAKE_BUILD_TYPE=Release", "-DKX_TESTS=OFF",
                    "-DCMAKE_CXX_FLAGS=" + flags],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", where], check=True,
                   stdout=subprocess.DEVNULL)
    return (os.path.join(where, "kxexport", "kxexport"),
            os.path.join(where, "kximport", "kximport"))


def build_floor():
    out = os.path.join(BUILD, "floor")
    cxx = os.environ.get("CXX") or shutil.which("c++") or "g++"
    subprocess.run([cxx, "-O2", "-o", out,
                    os.path.join(ROOT, "bench", "floor.cpp")], check=True)
    return out


def run(argv, out_path, rss_path, overwrite=False):
    """One timed run; returns (seconds, peak RSS in KiB or None).  The
    output file is removed first, so that every run creates it afresh
    and no run pays for truncating the last one's output; with
    overwrite, it is left for the run to overwrite, as users do."""
    if out_path and os.path.exists(out_path) and not overwrite:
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


def floor(prog, src, dest):
    return [prog, src, dest, str(STREAM_KIB)]


def run_steps(steps, rss_path, overwrite=False):
    """Runs (argv, output path) steps one after the other; returns the
    time of each and the RSS of those whose argv is one of ours."""
    times, rsses = [], []
    for argv, out in steps:
        t, rss = run(argv, out, rss_path, overwrite)
        times.append(t)
        if not argv[0].startswith("sh"):
            rsses.append(rss)
    return times, rsses


def measure(ours, ref, runs, tmp, step_times=None, overwrite=False):
    """ours and ref are (argv, output path), or for ours a list of them
    run in turn and timed together, and ref may be a list of such
    references.  Returns the median of ours, that of ref (a list of
    medians for a list), the RSS of every run of ours and of the (first)
    ref; step_times, when given, gets the median of each step of ours.
    The sides take turns, in an order rotated from round to round.  With
    overwrite, each run writes over the output of the one before (the
    warm-up makes the first)."""
    rss_path = os.path.join(tmp, "rss")
    steps = ours if isinstance(ours, list) else [ours]
    refs = ref if isinstance(ref, list) else [ref]
    t_ours, m_ours, t_steps = [], [], []
    t_refs, m_refs = [[] for _ in refs], [[] for _ in refs]
    run_steps(steps, rss_path)
    for r in refs:
        run(*r, rss_path)
    sides = list(range(len(refs) + 1))
    for i in range(runs):
        order = sides[i % len(sides):] + sides[:i % len(sides)]
        for side in (order if i % 2 == 0 else order[::-1]):
            if side == 0:
                times, rsses = run_steps(steps, rss_path, overwrite)
                t_ours.append(sum(times))
                t_steps.append(times)
                m_ours.extend(rsses)
            else:
                t, rss = run(*refs[side - 1], rss_path, overwrite)
                t_refs[side - 1].append(t)
                m_refs[side - 1].append(rss)
    if step_times is not None:
        step_times.extend(statistics.median(t[k] for t in t_steps)
                          for k in range(len(steps)))
    medians = [statistics.median(t) for t in t_refs]
    return (statistics.median(t_ours),
            medians if isinstance(ref, list) else medians[0],
            m_ours, m_refs[0])


def measure_builds(cases, runs, tmp):
    """cases are (label, argv, output path) of one program built several
    ways: all take turns in every round, in a rotated order, each run
    into a new file.  Returns the median and the RSS of every run of
    each."""
    rss_path = os.path.join(tmp, "rss")
    times = [[] for _ in cases]
    rsses = [[] for _ in cases]
    for _, argv, out in cases:
        run(argv, out, rss_path)
    for i in range(runs):
        order = list(range(len(cases)))
        order = order[i % len(order):] + order[:i % len(order)]
        for k in (order if i % 2 == 0 else order[::-1]):
            t, rss = run(cases[k][1], cases[k][2], rss_path)
            times[k].append(t)
            rsses[k].append(rss)
    return [(statistics.median(t), r) for t, r in zip(times, rsses)]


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


def mount_xfs(tmp, image_size):
    """Makes and loop-mounts an XFS image with reflink under tmp.
    Returns (mount point, None), or (None, why it cannot)."""
    if not shutil.which("mkfs.xfs"):
        return None, "mkfs.xfs not found (Debian package xfsprogs)"
    if os.geteuid() != 0:
        return None, "mounting a loop device needs root"
    img = os.path.join(tmp, "xfs.img")
    mnt = os.path.join(tmp, "xfs")
    os.mkdir(mnt)
    with open(img, "wb") as f:
        f.truncate(image_size)
    for argv in (["mkfs.xfs", "-q", "-m", "reflink=1", img],
                 ["mount", "-o", "loop", img, mnt]):
        p = subprocess.run(argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        if p.returncode != 0:
            os.unlink(img)
            return None, "%s: %s" % (" ".join(argv[:2]),
                                     p.stderr.decode(errors="replace").strip())
    return mnt, None


def umount_xfs(tmp, mnt):
    subprocess.run(["umount", mnt], check=False)
    os.unlink(os.path.join(tmp, "xfs.img"))


def file_system(path):
    p = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.stdout.decode().strip() or "unknown file system"


def format_table(head, lines):
    widths = [max(len(l[i]) for l in [head] + lines) for i in range(len(head))]
    fmt = "| " + " | ".join("%%-%ds" % w for w in widths) + " |"
    return "\n".join([fmt % head, "|" + "|".join("-" * (w + 2) for w in widths)
                      + "|"] + [fmt % l for l in lines])


def ms(t):
    return "%.1f ms" % (t * 1e3)


# The targets the picture marks: the conversions of 64 MiB within 1.3x
# of cat, the map import at the copy limit.
TARGETS = {("kxexport", "64 MiB"): 1.3, ("kxexport, existing", "64 MiB"): 1.3,
           ("kximport text", "64 MiB"): 1.3,
           ("kximport text, existing", "64 MiB"): 1.3,
           ("kximport map", "64 MiB"): 1.05, ("kximport map", "1 GiB"): 1.05,
           ("kximport map, edited", "64 MiB"): 1.05,
           ("kximport map, edited", "1 GiB"): 1.05,
           ("splice, overwritten", "512 MiB"): 1.05,
           ("splice, overwritten", "1 GiB"): 1.05}


def draw(results, out_dir):
    svg = os.path.join(out_dir, "kxbench.svg")
    try:
        import kxplot
        kxplot.draw(results, svg)
        return svg
    except ImportError:
        pass
    # Debian's matplotlib belongs to the system's python3, which may not
    # be the one running this.
    other = "/usr/bin/python3"
    if os.path.exists(other) and os.path.realpath(other) != os.path.realpath(sys.executable):
        plot = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kxplot.py")
        data = os.path.join(out_dir, "kxbench.json")
        if subprocess.run([other, plot, data, svg], stderr=subprocess.DEVNULL).returncode == 0:
            return svg
    print("kxbench: no picture: matplotlib is missing (Debian: apt-get install "
          "python3-matplotlib)", file=sys.stderr)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=9,
                    help="timed runs of each side per case (default 9)")
    ap.add_argument("--no-1g", action="store_true",
                    help="skip the 1 GiB map")
    ap.add_argument("--no-xfs", action="store_true",
                    help="skip the XFS reflink case")
    ap.add_argument("--out", default=BUILD,
                    help="directory for kxbench.md, .json and .svg "
                         "(default build-bench/)")
    ap.add_argument("--sweep", action="store_true",
                    help="time the sizes of the stream and transfer buffers")
    ap.add_argument("--against", metavar="SRC",
                    help="time the sweep's cases on SRC's build (another "
                         "checkout) and this tree's, in turn in every round")
    args = ap.parse_args()
    skip_1g = args.no_1g or os.environ.get("KXBENCH_NO_1G", "") not in ("", "0")
    if not os.path.exists(TIME):
        print("kxbench: %s not found (Debian package time); no RSS figures"
              % TIME, file=sys.stderr)
    if args.sweep:
        sweep(args, skip_1g, sweep_builds(), "buffers", "kxbench-sweep.md")
        return
    if args.against:
        sweep(args, skip_1g, against_builds(args.against), "build",
              "kxbench-against.md")
        return

    kxexport, kximport = build()
    floor_prog = build_floor()
    tmp = tempfile.mkdtemp(prefix="kxbench-",
                           dir=os.environ.get("TMPDIR") or "/tmp")
    rows, xfs_rows, edit_rows = [], [], []
    xfs_note = None
    fs = file_system(tmp)
    try:
        def p(name, where=tmp):
            return os.path.join(where, name)

        def case(name, size, ours, src, runs, into=rows, overwrite=False, where=tmp):
            """ours against cat and the floor, each copying src into where."""
            refs = [(cat(src, p("c.out", where)), p("c.out", where)),
                    (floor(floor_prog, src, p("f.out", where)), p("f.out", where))]
            mo, (mc, mf), ro, rr = measure(ours, refs, runs, tmp, overwrite=overwrite)
            into.append((name, size_name(size), mo, mc, mf, mo / mc, mf / mc,
                         rss_text(ro)))
            print("  %-26s %-8s done" % (name, size_name(size)),
                  file=sys.stderr)
            for f in ("c.out", "f.out"):
                if os.path.exists(p(f, where)):
                    os.unlink(p(f, where))

        # kxexport: entity texts of 1 and 64 MiB into a new def and over
        # the def of the run before; copies of the map.
        for size in (MIB, 64 * MIB):
            text = genmap.entity_text(size, seed=size)
            genmap.write_map(p("exp.bsp"), text, 0)
            runs = args.runs * 3 if size <= MIB else args.runs
            for label, overwrite in (("kxexport", False), ("kxexport, existing", True)):
                case(label, len(text),
                     ([kxexport, p("exp.bsp"), p("exp.def")], p("exp.def")),
                     p("exp.bsp"), runs, overwrite=overwrite)
            for f in ("exp.bsp", "exp.def"):
                os.unlink(p(f))

        # kximport: 1 MiB def text into maps of 1 MiB, 64 MiB and 1 GiB;
        # cat of the old map.  The def as exported (the text keeps its
        # length, so the tail keeps its place in a page) and edited (one
        # value one byte longer: the tail moves by 4 bytes).  Once more on
        # XFS with reflink.
        def map_cases(where, sizes, into, name):
            text = genmap.entity_text_for_def(MIB, seed=3)
            for size in sizes:
                total = genmap.write_map(p("old.bsp", where), text, size)
                subprocess.run([kxexport, p("old.bsp", where), p("imp.def", where)],
                               check=True, stderr=subprocess.DEVNULL)
                with open(p("imp.def", where), "rb") as f:
                    edited = f.read().replace(b"lamp_post", b"lamp_posts", 1)
                with open(p("edit.def", where), "wb") as f:
                    f.write(edited)
                runs = args.runs * 3 if size <= MIB else args.runs
                for label, def_name in ((name, "imp.def"), (name + ", edited", "edit.def")):
                    case(label, total,
                         ([kximport, p(def_name, where), p("old.bsp", where),
                           p("new.bsp", where)], p("new.bsp", where)),
                         p("old.bsp", where), runs, into, where=where)
                for f in ("old.bsp", "imp.def", "edit.def", "new.bsp"):
                    os.unlink(p(f, where))

        sizes = [MIB, 64 * MIB] + ([] if skip_1g else [GIB])
        map_cases(tmp, sizes, rows, "kximport map")

        # The splice as users run it: the new map and cat's copy both
        # exist before each run and are overwritten.  The def as
        # exported, so only the copies of the map's bytes count.
        text = genmap.entity_text_for_def(MIB, seed=3)
        for size in [512 * MIB] + ([] if skip_1g else [GIB]):
            total = genmap.write_map(p("old.bsp"), text, size)
            subprocess.run([kxexport, p("old.bsp"), p("imp.def")], check=True,
                           stderr=subprocess.DEVNULL)
            case("splice, overwritten", total,
                 ([kximport, p("imp.def"), p("old.bsp"), p("new.bsp")], p("new.bsp")),
                 p("old.bsp"), args.runs, overwrite=True)
            for f in ("old.bsp", "imp.def", "new.bsp"):
                os.unlink(p(f))

        # kximport: 64 MiB def text into a small map, into a new map and
        # over the map of the run before; copies of the def.
        text = genmap.entity_text_for_def(64 * MIB, seed=5)
        genmap.write_map(p("old.bsp"), b"{\n}\n", 64 * KIB)
        genmap.write_map(p("big.bsp"), text, 0)
        subprocess.run([kxexport, p("big.bsp"), p("big.def")], check=True,
                       stderr=subprocess.DEVNULL)
        os.unlink(p("big.bsp"))
        for label, overwrite in (("kximport text", False), ("kximport text, existing", True)):
            case(label, os.path.getsize(p("big.def")),
                 ([kximport, p("big.def"), p("old.bsp"), p("new.bsp")], p("new.bsp")),
                 p("big.def"), args.runs, overwrite=overwrite)
        for f in ("old.bsp", "big.def", "new.bsp"):
            os.unlink(p(f))

        # The whole edit: export, sed, import, on maps of 1, 16 and 64 MiB
        # with a 256 KiB entity text; against cat of the map.
        text = genmap.entity_text(256 * KIB, seed=13)
        edit = ["sh", "-c", 'exec sed -e "s/lamp_post/street_lamp/" "$0" > "$1"',
                p("e.def"), p("edited.def")]
        for size in (MIB, 16 * MIB, 64 * MIB):
            total = genmap.write_map(p("m.bsp"), text, size)
            steps = [([kxexport, p("m.bsp"), p("e.def")], p("e.def")),
                     (edit, p("edited.def")),
                     ([kximport, p("edited.def"), p("m.bsp"), p("new.bsp")],
                      p("new.bsp"))]
            each = []
            runs = args.runs * 3 if size <= MIB else args.runs
            mo, mr, ro, rr = measure(steps, (cat(p("m.bsp"), p("m.cat")), p("m.cat")),
                                     runs, tmp, each)
            edit_rows.append((size_name(total), each, mo, mr, mo / mr, rss_text(ro)))
            print("  %-22s %-8s done" % ("edit", size_name(total)), file=sys.stderr)
            for f in ("m.bsp", "e.def", "edited.def", "new.bsp", "m.cat"):
                os.unlink(p(f))

        if not args.no_xfs:
            xfs_sizes = [64 * MIB] + ([] if skip_1g else [GIB])
            mnt, why = mount_xfs(tmp, 4 * max(xfs_sizes) + 256 * MIB)
            if mnt is None:
                xfs_note = "XFS reflink case skipped: " + why
                print("kxbench: " + xfs_note, file=sys.stderr)
            else:
                try:
                    map_cases(mnt, xfs_sizes, xfs_rows, "kximport map (XFS)")
                finally:
                    umount_xfs(tmp, mnt)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    machine = "nproc %d, %s, kernel %s, %s" % (
        os.cpu_count() or 0, cpu_model(), os.uname().release, fs)
    head = ("case", "size", "ours", "cat", "floor", "ours/cat", "floor/cat",
            "peak RSS (ours)")

    def lines(rs):
        return [(r[0], r[1], ms(r[2]), ms(r[3]), ms(r[4]), "%.2fx" % r[5],
                 "%.2fx" % r[6], r[7]) for r in rs]

    out = [format_table(head, lines(rows))]
    if xfs_rows:
        out.append("On a loop-mounted XFS image with reflink=1 (cat shares "
                   "blocks too; a figure, not a target):")
        out.append(format_table(head, lines(xfs_rows)))
    elif xfs_note:
        out.append(xfs_note)
    out.append("The whole edit (kxexport, sed, kximport) with a 256 KiB entity "
               "text, against cat of the map:")
    out.append(format_table(
        ("map", "export", "edit", "import", "total", "cat", "ratio", "peak RSS (ours)"),
        [(r[0], ms(r[1][0]), ms(r[1][1]), ms(r[1][2]), ms(r[2]), ms(r[3]),
          "%.2fx" % r[4], r[5]) for r in edit_rows]))
    out.append("median of %d runs (3x that for 1 MiB); floor: reads and writes of %d KiB; %s"
               % (args.runs, STREAM_KIB, machine))
    report = "\n\n".join(out) + "\n"
    print(report)

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "kxbench.md"), "w") as f:
        f.write(report)
    bars = [{"label": "%s %s" % (r[0], r[1]), "ratio": r[5],
             "target": TARGETS.get((r[0], r[1]))} for r in rows + xfs_rows]
    bars += [{"label": "edit, map %s" % r[0], "ratio": r[4]} for r in edit_rows]
    results = {"machine": machine, "bars": bars}
    with open(os.path.join(args.out, "kxbench.json"), "w") as f:
        json.dump(results, f, indent=1)
    svg = draw(results, args.out)
    if svg:
        print("picture: %s" % svg)


SWEEP_STREAM_KIB = (128, 256, 512, 1024)
SWEEP_TRANSFER_KIB = (384, 512, 1024)


def sweep_builds():
    """The programs built with each size of buffer."""
    builds = []
    for s_kib in SWEEP_STREAM_KIB:
        for t_kib in SWEEP_TRANSFER_KIB:
            where = os.path.join(BUILD, "sweep-%d-%d" % (s_kib, t_kib))
            exe = build(where, ("KX_STREAM_BUFFER_KIB=%d" % s_kib,
                                "KX_TRANSFER_BUFFER_KIB=%d" % t_kib))
            builds.append(("%d KiB, transfer %d KiB" % (s_kib, t_kib), exe))
            print("  built %s" % builds[-1][0], file=sys.stderr)
    return builds


def against_builds(src):
    """The release build of another checkout, then this tree's."""
    builds = [(os.path.abspath(src),
               build(os.path.join(BUILD, "against-other"), src=src)),
              ("this tree", build(os.path.join(BUILD, "against-this")))]
    print("  built both", file=sys.stderr)
    return builds


def sweep(args, skip_1g, builds, kind, report_name):
    """The builds, all in turn in every round: the conversions of 64 MiB,
    the edited import and the splice (the transfer buffer's cases), and
    the peak RSS at each map size."""
    tmp = tempfile.mkdtemp(prefix="kxbench-",
                           dir=os.environ.get("TMPDIR") or "/tmp")
    table = {}
    try:
        def p(name):
            return os.path.join(tmp, name)

        def time_case(name, argv_of, out):
            cases = [(label, argv_of(exe), p(out)) for label, exe in builds]
            for (label, _), (t, rss) in zip(builds, measure_builds(cases, args.runs, tmp)):
                table.setdefault(label, {})[name] = (t, rss)
            print("  %-26s done" % name, file=sys.stderr)

        kxexport = builds[0][1][0]
        text = genmap.entity_text(64 * MIB, seed=64 * MIB)
        genmap.write_map(p("exp.bsp"), text, 0)
        time_case("kxexport 64 MiB", lambda e: [e[0], p("exp.bsp"), p("exp.def")], "exp.def")
        text = genmap.entity_text_for_def(64 * MIB, seed=5)
        genmap.write_map(p("big.bsp"), text, 0)
        subprocess.run([kxexport, p("big.bsp"), p("big.def")], check=True,
                       stderr=subprocess.DEVNULL)
        genmap.write_map(p("small.bsp"), b"{\n}\n", 64 * KIB)
        time_case("kximport text 64 MiB",
                  lambda e: [e[1], p("big.def"), p("small.bsp"), p("new.bsp")], "new.bsp")
        for f in ("exp.bsp", "exp.def", "big.bsp", "big.def", "small.bsp"):
            os.unlink(p(f))
        text = genmap.entity_text_for_def(MIB, seed=3)
        for size in [MIB, 64 * MIB, 512 * MIB] + ([] if skip_1g else [GIB]):
            genmap.write_map(p("old.bsp"), text, size)
            subprocess.run([kxexport, p("old.bsp"), p("imp.def")], check=True,
                           stderr=subprocess.DEVNULL)
            with open(p("imp.def"), "rb") as f:
                edited = f.read().replace(b"lamp_post", b"lamp_posts", 1)
            with open(p("edit.def"), "wb") as f:
                f.write(edited)
            for label, def_name in (("kximport map", "imp.def"),
                                    ("kximport map, edited", "edit.def")):
                time_case("%s %s" % (label, size_name(size)),
                          lambda e: [e[1], p(def_name), p("old.bsp"), p("new.bsp")], "new.bsp")
            for f in ("old.bsp", "imp.def", "edit.def", "new.bsp"):
                os.unlink(p(f))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    names = list(next(iter(table.values())).keys())
    head = (kind,) + tuple(names) + ("peak RSS",)
    lines = []
    for label, _ in builds:
        cells = [ms(table[label][n][0]) for n in names]
        all_rss = sum((table[label][n][1] for n in names), [])
        lines.append((label,) + tuple(cells) + (rss_text(all_rss),))
    report = format_table(head, lines) + "\n\nmedian of %d runs; %s\n" % (
        args.runs, cpu_model())
    print(report)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, report_name), "w") as f:
        f.write(report)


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
