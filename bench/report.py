"""Turns the JSON output of the benchmark binaries into the markdown tables of
docs/performance.md: medians in nanoseconds and their ratios to the anchors of the same run.

Usage: python3 bench/report.py RESULTS.json...  (one file per build, named after it)
       python3 bench/report.py --patch PATCH.json...  (qx_patch_bench: the host against direct
                                                      drive; one file, or one per case)
"""

import json
import os
import sys

SIZES = [64, 256, 1024, 4096]
PAN_VARIANTS = ["BalancedStatic", "AnalogueStatic", "BalancedStreaming", "AnalogueStreaming",
                "PeakStatic", "PeakSlowPan", "PeakRandomPan"]
CLOCK_CASES = ["Slow16", "Slow1", "Fast16", "Fast1", "Negative16", "Negative1"]
ANCHORS = ["Memcpy", "OneReadTwoWrites", "OneReadTwoWritesGrouped", "FillTwo",
           "VolkMultiplyTwice"]


def medians(path):
    """Median time (ns) and counters of every benchmark in one output file; a paired benchmark
    (one run of its own rounds) under its name without the run's suffixes."""
    with open(path) as f:
        data = json.load(f)
    found = {}
    for entry in data["benchmarks"]:
        if entry["name"].startswith("Paired/"):
            name = entry["name"].replace("/iterations:1", "").replace("/repeats:1", "")
            found[name] = {key: entry[key] for key in ("ratio", "ratio_low", "ratio_high",
                                                       "per_event_ns", "added_ns_per_event")
                           if key in entry}
            continue
        if entry.get("aggregate_name") != "median":
            continue
        name = entry["run_name"]
        manual = name.endswith("/manual_time")
        if manual:
            name = name[: -len("/manual_time")]
        # Manual time is the queueing alone; CPU time leaves out the time the core served others.
        time = entry["real_time"] if manual else entry["cpu_time"]
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
        found[name] = {"ns": time * scale, "per_event": entry.get("per_event")}
    return data["context"], found


def ns(value):
    if value >= 100000:
        return f"{value / 1e6:.3f} ms"
    return f"{value:.1f}" if value < 100 else f"{value:.0f}"


def cell(results, name, anchor=None):
    if name not in results:
        return "-"
    text = ns(results[name]["ns"])
    if anchor and anchor in results:
        text += f" ({results[name]['ns'] / results[anchor]['ns']:.2f}×)"
    return text


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def report(label, context, r):
    out = [f"### {label}", ""]
    load = context.get("load_avg")
    if load:
        out.append(f"Load average when the run started: {', '.join(f'{x:.2f}' for x in load)}.")
        out.append("")

    out.append("Anchors, ns per block:")
    out.append("")
    out.append(table(["Anchor"] + [str(s) for s in SIZES],
                     [[a] + [cell(r, f"Anchor/{a}/{s}") for s in SIZES]
                      for a in ANCHORS if f"Anchor/{a}/64" in r]))
    out.append("")

    out.append("Panner, ns per block (ratio to the one-read-two-writes loop):")
    out.append("")
    out.append(table(["ProcessPan variant"] + [str(s) for s in SIZES],
                     [[v] + [cell(r, f"Pan/{v}/{s}", f"Anchor/OneReadTwoWrites/{s}")
                             for s in SIZES] for v in PAN_VARIANTS]))
    out.append("")

    peers = [("grouped copy", "OneReadTwoWritesGrouped"), ("VOLK ×2", "VolkMultiplyTwice")]
    peers = [(title, a) for title, a in peers if f"Anchor/{a}/1024" in r]
    out.append("Panner at 1024 frames against the other peers:")
    out.append("")
    out.append(table(["ProcessPan variant"] + [f"÷ {title}" for title, _ in peers],
                     [[v] + [f"{r[f'Pan/{v}/1024']['ns'] / r[f'Anchor/{a}/1024']['ns']:.2f}×"
                             for _, a in peers] for v in PAN_VARIANTS]))
    out.append("")

    out.append("Clock generator, ns per block (ratio to filling two buffers) and speed-up over "
               "the per-frame loop:")
    out.append("")
    rows = []
    for c in CLOCK_CASES:
        row = [c]
        for s in SIZES:
            fast = f"Clock/{c}/{s}"
            oracle = f"ClockOracle/{c}/{s}"
            text = cell(r, fast, f"Anchor/FillTwo/{s}")
            if fast in r and oracle in r:
                text += f", {r[oracle]['ns'] / r[fast]['ns']:.1f}× faster"
            row.append(text)
        rows.append(row)
    out.append(table(["Rate, threshold"] + [str(s) for s in SIZES], rows))
    out.append("")

    out.append("The same ratios taken in paired rounds (alternating, shuffled; median of the "
               "rounds and their range), which hold where the two medians above were taken at "
               "different moments of a busy machine:")
    out.append("")
    paired = [("Pan", "panner ÷ one-read-two-writes", PAN_VARIANTS),
              ("PanVsVolk", "panner ÷ VOLK ×2", PAN_VARIANTS),
              ("Clock", "clock ÷ filling two buffers", CLOCK_CASES),
              ("ClockSpeedUp", "per-frame loop ÷ clock", CLOCK_CASES)]
    rows = []
    for group, title, cases in paired:
        for c in cases:
            if f"Paired/{group}/{c}/64" not in r:
                continue
            row = [f"{title}: {c}"]
            for s in SIZES:
                p = r.get(f"Paired/{group}/{c}/{s}")
                row.append(f"{p['ratio']:.2f}× ({p['ratio_low']:.2f}–{p['ratio_high']:.2f})"
                           if p else "-")
            rows.append(row)
    out.append(table(["Ratio"] + [str(s) for s in SIZES], rows))
    out.append("")

    out.append("Frame:")
    out.append("")
    rows = [["Block with no event, ns"] + [cell(r, f"Frame/BlockNoEvent/{s}") for s in SIZES]]
    rows.append(["Status event every 16 frames, ns per event"] +
                [f"{r[f'Frame/EventsInBlock/{s}']['per_event'] * 1e9:.1f}"
                 if f"Frame/EventsInBlock/{s}" in r else "-" for s in SIZES])
    rows.append(["The same, paired with the block without events: ns per event, ns added"] +
                [f"{r[f'Paired/FrameEvents/{s}']['per_event_ns']:.1f}, "
                 f"{r[f'Paired/FrameEvents/{s}']['added_ns_per_event']:.1f}"
                 if f"Paired/FrameEvents/{s}" in r else "-" for s in SIZES])
    out.append(table(["Frame", *[str(s) for s in SIZES]], rows))
    out.append("")
    rows = []
    for n in [10, 1000, 100000]:
        name = f"Frame/QueueInOrder/{n}"
        if name in r:
            rows.append([str(n), ns(r[name]["ns"]), f"{r[name]['per_event'] * 1e9:.1f}"])
    out.append(table(["Events queued in time order", "total", "ns per event"], rows))
    out.append("")
    return "\n".join(out)


def patch_report(paths):
    """The host against direct drive: one row per case, as qx_patch_bench's counters give it,
    from one output file or several (a case per process), in the order given."""
    entries = []
    for path in paths:
        with open(path) as f:
            entries += json.load(f)["benchmarks"]
    rows = []
    for entry in entries:
        parts = entry["name"].split("/")  # Patch/<pan>[Checked]/block:B/panners:N/iterations:1
        variant, block, panners = parts[1], parts[2].split(":")[1], parts[3].split(":")[1]
        checked = variant.endswith("Checked")
        rows.append([variant.replace("Checked", ""), "on" if checked else "off", block, panners,
                     f"{entry['host_ns']:.1f}", f"{entry['direct_ns']:.1f}",
                     f"{entry['ratio']:.2f}× ({entry['ratio_low']:.2f}–{entry['ratio_high']:.2f})",
                     f"{entry['host_bytes'] / 1024:.1f} / {entry['direct_bytes'] / 1024:.1f}"])
    return table(["Pan", "Checks", "Block", "Panners", "Host ns", "Direct ns",
                  "Ratio (rounds' range)", "KiB per instance, host / direct"], rows)


def main(paths):
    if paths[:1] == ["--patch"]:
        print(patch_report(paths[1:]))
        return
    for path in paths:
        context, results = medians(path)
        label = os.path.splitext(os.path.basename(path))[0]
        print(report(label, context, results))


if __name__ == "__main__":
    main(sys.argv[1:])
