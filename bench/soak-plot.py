#!/usr/bin/env python3
"""Plots a soak run's figures: memory and answer latency over time.

    soak-plot.py SOAK.csv SOAK.png
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target):
    with open(source, newline="") as table:
        rows = list(csv.DictReader(table))
    if not rows:
        sys.exit(f"{source}: no rows")
    minutes = [int(r["minute"]) for r in rows]
    rss = [int(r["rss_kib"]) / 1024 for r in rows]
    allowed = [(int(r["minute"]), int(r["allowed_rss_kib"]) / 1024) for r in rows if r["allowed_rss_kib"]]
    # Minute 0 is the start: no answers timed yet.
    timed = [r for r in rows if int(r["minute"]) >= 1]

    figure, (memory, latency) = plt.subplots(2, 1, sharex=True, figsize=(9, 6.5))
    memory.plot(minutes, rss, marker=".", label="resident memory")
    if allowed:
        memory.plot([m for m, _ in allowed], [a for _, a in allowed], linestyle="--",
                    label="bound: minute 1 + logs' lines gained x bytes a line")
    memory.set_ylabel("MiB")
    memory.legend(loc="upper left")
    memory.grid(True, alpha=0.3)

    latency.plot([int(r["minute"]) for r in timed], [int(r["p50_us"]) / 1000 for r in timed],
                 marker=".", label="p50")
    latency.plot([int(r["minute"]) for r in timed], [int(r["p99_us"]) / 1000 for r in timed],
                 marker=".", label="p99")
    latency.plot([int(r["minute"]) for r in timed], [int(r["p99_no_wait_us"]) / 1000 for r in timed],
                 marker=".", linestyle=":", label="p99 of answers no time-out wait held")
    label = "a burst fell into a time-out wait"
    for r in timed:
        if int(r["bursts_in_wait"]) > 0:
            latency.axvline(int(r["minute"]), color="grey", alpha=0.4, linewidth=3, label=label)
            label = None
    latency.set_yscale("log")
    latency.set_ylabel("answer latency, ms")
    latency.set_xlabel("minute")
    latency.legend(loc="upper left")
    latency.grid(True, which="both", alpha=0.3)

    last = rows[-1]
    figure.suptitle(f"Soak: {last['minute']} minutes, {last['commands_sent']} board commands, "
                    f"{last['presses']} Send UDP presses")
    figure.tight_layout()
    figure.savefig(target, dpi=100)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
