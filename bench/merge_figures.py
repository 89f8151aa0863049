#!/usr/bin/env python3
"""Adds the playback, idle, scrolling, first- and warm-start and memory figures of one bench run to bench/results.json.

    merge_figures.py RESULTS.jsonl bench/results.json [bench/results.md]

Reads the JSON lines of lumavo-bench-external's --playback, --scroll and --first-start (yes, warm) runs and writes, by
name, one object per figure: Lumavo's median, the bare engine's (defaults) and Chromium's (app mode), with
`ratio` (Lumavo / bare engine) and `peer_ratio` (Lumavo / Chromium). The file is read, these names replaced
or added, and written back: figures other runs put there stay as they are. For the idle figures, the threads
that woke most in each program's median round are kept beside them. With bench/results.md, its section of
these figures (all of them found in results.json) is written again, or added at its end.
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
# Figures also taken on the least page that does the job (--floor yes): the bare engine with Lumavo's settings
# there, and Chromium there. For the starts, a page that asks for the catalogue and shows the first poster; for
# playback, the video alone at the size the player shows it.
FLOORS = ("first_card_painted_first_start", "first_card_painted_warm_start", "playback_cpu_1080p", "playback_cpu_720p")


def median(values):
    return statistics.median(values) if values else None


def ratio(a, b):
    return a / b if a is not None and b else None


def times(r):
    return "—" if r is None else f"{r:.2f}×"


# The section of results.md these figures are written into, between these two lines.
SECTION_START = "<!-- figures merged by bench/merge_figures.py -->"
SECTION_END = "<!-- end of the merged figures -->"
WHO = (("lumavo", "Lumavo"), ("baseline", "bare engine"), ("chromium", "Chromium"))


def median_round(records, figure, who, key):
    """The record of the round whose value is the median (the lower middle one for an even count)."""
    rounds = sorted((r for r in records if r.get("figure") == figure and r.get("who") == who and key in r),
                    key=lambda r: r[key])
    return rounds[(len(rounds) - 1) // 2] if rounds else None


def number(value, unit):
    if value is None:
        return "—"
    return f"{value:,.0f} {unit}" if unit in ("ms", "MiB") else f"{value:,.2f} {unit}"


def section(results):
    by_name = {entry["name"]: entry for entry in results}
    lines = [SECTION_START, "", "## Watching and browsing beside the bare engine and Chromium", "",
             "Medians of the last run of `lumavo-bench-external --first-start yes|warm`, `--playback` and `--scroll` "
             "(written by bench/merge_figures.py); ratio is Lumavo over the bare engine with its defaults, peer ratio "
             "Lumavo over Chromium's app mode.", "",
             "| figure | Lumavo | bare engine | ratio | Chromium | peer ratio | peer target | rounds |",
             "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    for name in FIGURES:
        e = by_name.get(name)
        if not e:
            continue
        target = "—" if e.get("peer_target") is None else f"≤ {e['peer_target']:.2f}×"
        lines.append(f"| `{name}` | {number(e['lumavo'], e['unit'])} | {number(e.get('baseline'), e['unit'])} | "
                     f"{times(e.get('ratio'))} | {number(e.get('peer'), e['unit'])} | "
                     f"{times(e.get('peer_ratio'))} | {target} | {e.get('rounds', '—')} |")
    for name in ("idle_wakeups_catalogue", "idle_wakeups_paused"):
        e = by_name.get(name)
        if not e:
            continue
        lines += ["", f"`{name}`: the threads that woke most (wake-ups/s, the median round):", ""]
        for who, label in WHO:
            busiest = e.get(f"{who}_busiest") or []
            if isinstance(busiest, dict):  # an older run's form: by name
                busiest = sorted(busiest.items(), key=lambda item: -item[1])
            text = ", ".join(f"{thread} {per_s:.1f}" for thread, per_s in busiest[:6]) or "—"
            lines.append(f"- {label}: {text}")
    floors = [by_name[n] for n in FLOORS if n in by_name and by_name[n].get("engine_floor") is not None]
    if floors:
        lines += ["", "On the least page that does the job (for the starts: the catalogue asked for and the first "
                  "lesson's poster shown, nothing else; for playback: the video alone at 800 × 450): the bare engine "
                  "with Lumavo's settings (compositing off) and Chromium, and the engine's floor over Chromium on the "
                  "product's pages (no page on this engine can do better than that ratio):", "",
                  "| figure | engine, least page | Chromium, least page | engine floor / Chromium, product's pages | "
                  "engine / Chromium, least pages |", "| --- | --- | --- | --- | --- |"]
        for e in floors:
                lines.append(f"| `{e['name']}` | {number(e['engine_floor'], e['unit'])} | "
                         f"{number(e.get('peer_floor'), e['unit'])} | {times(e.get('engine_floor_peer_ratio'))} | "
                         f"{times(ratio(e['engine_floor'], e.get('peer_floor')))} |")
    lines += ["", SECTION_END]
    return "\n".join(lines) + "\n"


def write_section(md_path, results):
    try:
        with open(md_path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        text = ""
    new = section(results)
    start, end = text.find(SECTION_START), text.find(SECTION_END)
    if start >= 0 and end > start:
        text = text[:start] + new + text[end + len(SECTION_END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + new
    with open(md_path, "w", encoding="utf-8") as f:
        f.write(text)


def main(runs_path, results_path, md_path=None):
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
        if name.startswith("idle_wakeups"):
            for who, _ in WHO:
                middle = median_round(records, figure, who, key)
                entry[f"{who}_busiest"] = middle.get("by_thread") if middle else None
        if name in FLOORS and values("baseline_floor"):
            entry["engine_floor"] = median(values("baseline_floor"))
            entry["peer_floor"] = median(values("chromium_floor"))
            entry["engine_floor_peer_ratio"] = ratio(entry["engine_floor"], peer)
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
    if md_path:
        write_section(md_path, results)


if __name__ == "__main__":
    main(*sys.argv[1:4])
