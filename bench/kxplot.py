#!/usr/bin/env python3
"""Draws the benchmark's ratios to `cat` as a bar chart.

    python3 bench/kxplot.py RESULTS.json OUT.svg

RESULTS.json is what kxbench.py writes next to its table.  Needs
matplotlib (Debian: apt-get install python3-matplotlib, then run with
/usr/bin/python3 if another python3 comes first on PATH).
"""

import json
import sys


def draw(results, out_path):
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as plt

    bars = results["bars"]
    # Ratios past the edge (the XFS case, where cat shares every block)
    # are cut there and labelled with their value.
    edge = 5.0
    labels = [b["label"] for b in bars]
    ratios = [min(b["ratio"], edge) for b in bars]
    colours = ["#4c72b0" if b.get("target") is None or b["ratio"] <= b["target"]
               else "#c44e52" for b in bars]
    fig, ax = plt.subplots(figsize=(8, 0.36 * len(bars) + 1.4))
    ys = list(range(len(bars)))[::-1]
    ax.barh(ys, ratios, color=colours, height=0.6,
            hatch=["//" if b["ratio"] > edge else "" for b in bars])
    for y, b, r in zip(ys, bars, ratios):
        past = b["ratio"] > edge
        ax.text(r + 0.05 if not past else edge - 0.05, y, "%.2fx" % b["ratio"],
                va="center", ha="right" if past else "left", fontsize=8,
                color="white" if past else "black")
        if b.get("target") is not None:
            ax.plot([b["target"]] * 2, [y - 0.38, y + 0.38], color="black",
                    linewidth=1.5)
    ax.axvline(1.0, color="grey", linestyle="--", linewidth=1)
    ax.set_yticks(ys)
    ax.set_yticklabels(labels, fontsize=8)
    ax.set_xlabel("time / time of cat on the same bytes\n(dashed: the copy "
                  "limit; black ticks: targets; red: past its target; "
                  "hatched: cut at %gx)" % edge, fontsize=8)
    ax.set_xlim(0, edge)
    ax.set_title(results.get("machine", ""), fontsize=8)
    fig.tight_layout()
    fig.savefig(out_path)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        draw(json.load(f), sys.argv[2])


if __name__ == "__main__":
    main()
