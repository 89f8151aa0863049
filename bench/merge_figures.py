#!/usr/bin/env python3
"""Adds the playback, idle, scrolling, first- and warm-start and memory figures of one bench run to bench/results.json.

    merge_figures.py RESULTS.jsonl bench/results.json

Reads the JSON lines of lumavo-bench-external's --playback, --scroll and --first-start (yes, warm) runs and writes, by
name, one object per figure: Lumavo's median, the bare engine's (defaults) and Chromium's (app mode), with
`ratio` (Lumavo / bare engine) and `peer_ratio` (Lumavo / Chromium). The file is read, these names replaced
or added, and written back: figures other runs put there stay as they are.
"""
import json
import statistics
import sys

# name in results.json: (figure in the run, the value taken, unit, target ratio, target peer ratio)
FIGURES = {
    "first_card_painted_first_start": ("first_start", "painted_ms", "ms", None, 0.85),
    "first_card_painted_warm_start": ("warm_start", "painted_ms", "ms", None, 0.9),
    "playback_cpu_1080p": ("playback_cpu_1080p", "cpu_s_per_30s", "CPU-s per 30 s", 0.6, 1.0),
    "playback_cpu_720p": ("playback_cpu_720p", "cpu_s_per_30s", "CPU-s per 30 s", 0.6, 1.0),
    "idle_wakeups_catalogue": ("idle_wakeups_catalogue", "per_s", "wake-ups/s", None, None),
    "idle_wakeups_paused": ("idle_wakeups_paused", "per_s", "wake-ups/s", None, None),
    "scroll_cpu_per_100_lessons": ("scroll_cpu_per_100_lessons", "cpu_s_per_100_lessons", "CPU-s", None, 1.0),
    # PSS of the whole process tree: as the playback ends, and once the grid of 10,000 lessons has scrolled.
    "memory_playback_1080p": ("playback_cpu_1080p", "pss_mib", "MiB", None, None),
    "memory_playback_720p": ("playback_cpu_720p", "pss_mib", "MiB", None, None),
    "memory_after_scroll": ("scroll_cpu_per_100_lessons", "pss_mib", "MiB", None, None),
}
# Extra medians kept beside a figure, per program.
EXTRA = {
    "playback_cpu_1080p": ("dropped", "total"),
    "playback_cpu_720p": ("dropped", "total"),
    "scroll_cpu_per_100_lessons": ("px_per_click", "lessons"),
    "idle_wakeups_catalogue": ("cpu_s_per_s",),
    "idle_wakeups_paused": ("cpu_s_per_s",),
}


def median(values):
    return statistics.median(values) if values else None


def ratio(a, b):
    return a / b if a is not None and b else None


def main(runs_path, results_path):
    records = []
    with open(runs_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                records.append(json.loads(line))
    for r in records:
        if r.get("figure") == "error":
            print(f"bench: {r.get('what')}", file=sys.stderr)
    with open(results_path, encoding="utf-8") as f:
        results = json.load(f)
    by_name = {entry["name"]: i for i, entry in enumerate(results)}
    for name, (figure, key, unit, target, peer_target) in FIGURES.items():
        def values(who, field=key):
            return [r[field] for r in records if r.get("figure") == figure and r.get("who") == who and field in r]

        lumavo, baseline, peer = (median(values(w)) for w in ("lumavo", "baseline", "chromium"))
        if lumavo is None:
            continue
        entry = {
            "name": name,
            "lumavo": lumavo,
            "baseline": baseline,
            "ratio": ratio(lumavo, baseline),
            "unit": unit,
            "target": target,
            "peer": peer,
            "peer_ratio": ratio(lumavo, peer),
            "peer_target": peer_target,
            "rounds": len(values("lumavo")),
        }
        for field in EXTRA.get(name, ()):
            for who in ("lumavo", "baseline", "chromium"):
                entry[f"{who}_{field}"] = median(values(who, field))
        if name in by_name:
            results[by_name[name]] = entry
        else:
            by_name[name] = len(results)
            results.append(entry)
    with open(results_path, "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
