"""Turns the shaped network's JSON lines into figures by name and merges them into bench/results.json.

    network_report.py NETWORK_JSONL RESULTS_JSON NETWORK_MD

Each figure is the median over the rounds of Lumavo's time, with `ratio` against the bare engine's median and
`peer_ratio` against Chromium's. Other figures in RESULTS_JSON (other benches write them too) are kept as they
are: the file is read, the figures of these names replaced or added, and written back.
"""
import json
import statistics
import sys

PROGRAMS = ("lumavo", "baseline", "chromium")
# name, line figure, profile, target against the bare engine, target against the peer
FIGURES = [
    ("first_card_painted_home", "shaped_first_card", "home", 0.6, 0.6),
    ("first_card_painted_poor", "shaped_first_card", "poor", 0.6, 0.6),
    ("first_card_painted_stalled_cdn", "shaped_first_card", "stalled_cdn", None, None),
    ("click_to_playing_home", "shaped_click_to_playing", "home", 0.8, None),
    ("click_to_playing_poor", "shaped_click_to_playing", "poor", 0.8, None),
]
STALLED_TARGET = 1.1  # first card with the content network stalled, against the same program's instant run


def main(lines_path, results_path, markdown_path):
    records = []
    with open(lines_path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                records.append(json.loads(line))
    errors = [r["what"] for r in records if r.get("figure") == "error"]

    def runs(figure, profile, who):
        return [r for r in records if r.get("figure") == figure and r.get("profile") == profile and r.get("who") == who]

    def median(figure, profile, who):
        values = [r["ms"] for r in runs(figure, profile, who) if r.get("ms") is not None]
        return statistics.median(values) if values else None

    def ratio(a, b):
        return a / b if a is not None and b else None

    figures = []
    for name, figure, profile, target, peer_target in FIGURES:
        m = {who: median(figure, profile, who) for who in PROGRAMS}
        if m["lumavo"] is None:
            continue
        entry = {
            "name": name,
            "lumavo": m["lumavo"],
            "baseline": m["baseline"],
            "ratio": ratio(m["lumavo"], m["baseline"]),
            "unit": "ms",
            "target": target,
            "peer": m["chromium"],
            "peer_ratio": ratio(m["lumavo"], m["chromium"]),
            "peer_target": peer_target,
            "rounds": len(runs(figure, profile, "lumavo")),
        }
        if figure == "shaped_click_to_playing":
            entry["controls"] = {who: sorted({r.get("controls") for r in runs(figure, profile, who)}) for who in PROGRAMS}
        if profile == "stalled_cdn":
            instant = {who: median(figure, "instant_cdn", who) for who in PROGRAMS}
            entry["instant_cdn"] = instant
            entry["self_ratio"] = {who: ratio(m[who], instant[who]) for who in PROGRAMS}
            entry["self_target"] = STALLED_TARGET
            entry["card_by_10s"] = {who: all(r.get("card_by_10s") for r in runs(figure, profile, who)) if runs(figure, profile, who) else None for who in PROGRAMS}
            playing = {who: median("shaped_click_to_playing", profile, who) for who in PROGRAMS}
            entry["click_to_playing"] = playing
            entry["playing_controls"] = {who: sorted({r.get("controls") for r in runs("shaped_click_to_playing", profile, who)}) for who in PROGRAMS}
        figures.append(entry)

    try:
        with open(results_path) as f:
            results = json.load(f)
    except FileNotFoundError:
        results = []
    names = {f["name"] for f in figures}
    results = [r for r in results if r.get("name") not in names] + figures
    with open(results_path, "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
        f.write("\n")

    def ms(value):
        return "—" if value is None else f"{value:.0f}"

    def x(value):
        return "—" if value is None else f"{value:.2f}"

    out = ["# Over a shaped network", "",
           "Written by `bench/network` (medians over the rounds, ms; ratios are Lumavo's time over the other's).",
           "Profiles: home 80 ms round trip, 20 Mbit/s each way; poor 300 ms, 2 Mbit/s; stalled_cdn: home to the",
           "catalogue and posters, the content network accepting and never answering (against instant_cdn: home",
           "to the catalogue, the content network unshaped).", "",
           "| figure | Lumavo | bare engine | Chromium | ratio (target) | peer_ratio (target) |",
           "| --- | --- | --- | --- | --- | --- |"]
    for e in figures:
        out.append(f"| `{e['name']}` | {ms(e['lumavo'])} | {ms(e['baseline'])} | {ms(e['peer'])} | "
                   f"{x(e['ratio'])} ({x(e['target'])}) | {x(e['peer_ratio'])} ({x(e['peer_target'])}) |")
    stalled = next((e for e in figures if e["name"] == "first_card_painted_stalled_cdn"), None)
    if stalled:
        out += ["", "With the content network stalled:", "",
                "| program | first card | same with it instant | ratio (target 1.10) | card by 10 s | click → playing | controls |",
                "| --- | --- | --- | --- | --- | --- | --- |"]
        for who in PROGRAMS:
            out.append(f"| {who} | {ms(stalled.get('lumavo' if who == 'lumavo' else ('baseline' if who == 'baseline' else 'peer')))} | "
                       f"{ms(stalled['instant_cdn'][who])} | {x(stalled['self_ratio'][who])} | {stalled['card_by_10s'][who]} | "
                       f"{ms(stalled['click_to_playing'][who])} | {', '.join(c or '?' for c in stalled['playing_controls'][who])} |")
    out += ["", "Where the first card's time goes (medians, ms from the program's start): the catalogue request and the",
            "first poster request as their servers received them, then the poster on the screen.", "",
            "| profile | program | catalogue asked | poster asked | first card |", "| --- | --- | --- | --- | --- |"]
    for profile in ("home", "poor", "stalled_cdn", "instant_cdn"):
        for who in PROGRAMS:
            rows = runs("shaped_first_card", profile, who)
            if not rows:
                continue
            def mid(key):
                values = [r[key] for r in rows if r.get(key) is not None]
                return statistics.median(values) if values else None
            out.append(f"| {profile} | {who} | {ms(mid('catalogue_asked_ms'))} | {ms(mid('poster_asked_ms'))} | {ms(mid('ms'))} |")
    out += ["", "Every round:", "", "| figure | profile | program | round | ms | controls |", "| --- | --- | --- | --- | --- | --- |"]
    for r in records:
        if r.get("figure", "").startswith("shaped_"):
            out.append(f"| {r['figure']} | {r['profile']} | {r['who']} | {r['round']} | {ms(r.get('ms'))} | {r.get('controls', '')} |")
    if errors:
        out += ["", "Errors:", ""] + [f"- {e}" for e in errors]
    with open(markdown_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
