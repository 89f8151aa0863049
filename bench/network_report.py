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


def mid(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else None


def ms(value):
    return "—" if value is None else f"{value:.0f}"


def shape(records, profile):
    """The profile's one-way delay (ms) and bytes per second each way, as the bench's links ran it."""
    sizes = next((r for r in records if r.get("figure") == "shaped_sizes"), None)
    if not sizes or profile not in sizes["profiles"]:
        return None, None, sizes
    p = sizes["profiles"][profile]
    return p["delay_us"] / 1000, p["bytes_per_second"], sizes


def each(runs, figure):
    """(profile, program, that program's records of `figure` on that profile), for each pair that has some."""
    for profile in ("home", "poor", "stalled_cdn", "instant_cdn"):
        for who in PROGRAMS:
            rows = runs(figure, profile, who)
            if rows:
                yield profile, who, rows


def before_the_network(records, runs):
    """Each program's own share before the catalogue request meets the network: exec to the catalogue host's
    connection asked for, and exec to the request at the server less what the link itself takes for it."""
    out = ["", "Before the network (medians, ms from exec): the catalogue host's connection as the link accepted it",
           "(on loopback, the moment the program asked for it), the request as the server received it, and that less",
           "the link's own share: 2.5 round trips (TCP, TLS 1.3, the request's way there), nothing of the program's.", "",
           "| profile | program | connection asked | request at the server | less the link's 2.5 round trips |",
           "| --- | --- | --- | --- | --- |"]
    for profile, who, rows in each(runs, "shaped_first_card"):
        delay, _, _ = shape(records, profile)
        asked = mid(rows, "catalogue_asked_ms")
        own = asked - 5 * delay if asked is not None and delay is not None else None
        out.append(f"| {profile} | {who} | {ms(mid(rows, 'catalogue_connected_ms'))} | {ms(asked)} | {ms(own)} |")
    return out


def click_to_playing_road(records, runs):
    """Where click → playing goes: the video's requests at the server (over the catalogue's own connection or a
    new one), and the video's time advancing."""
    out = ["", "Where click → playing goes (medians, ms from the click): the video's first request at its server,",
           "whether it came over a connection opened before the click, the connections the media host's link",
           "accepted after the click, the video's requests (whole file or ranges) and the video's time advancing.", "",
           "| profile | program | video asked | over an open connection | new connections | requests | playing |",
           "| --- | --- | --- | --- | --- | --- | --- |"]
    for profile, who, rows in each(runs, "shaped_timeline"):
        for r in rows:
            video = [q for q in r.get("requests", []) if q["path"].endswith(".mp4")]
            r["video_asked_ms"] = video[0]["ms"] if video else None
            r["video_requests"] = len(video)
        reused = sorted({str(all(q["reused"] for q in r.get("requests", []) if q["path"].endswith(".mp4")))
                         for r in rows})
        ranges = sorted({q["range"] or "whole" for r in rows for q in r.get("requests", []) if q["path"].endswith(".mp4")})
        out.append(f"| {profile} | {who} | {ms(mid(rows, 'video_asked_ms'))} | "
                   f"{', '.join(reused)} | {ms(mid(rows, 'new_connections'))} | "
                   f"{ms(mid(rows, 'video_requests'))} ({', '.join(ranges)}) | {ms(mid(rows, 'playing_ms'))} |")
    return out


def floor(records, runs):
    """The least time any program could show the first card on the road the pages take, from the profile alone."""
    out = ["", "The floor of the first card (ms). The bench's link delays each direction by half the round trip and",
           "holds a new connection's first byte one round trip more (its TCP handshake); each connection gets the",
           "whole bandwidth each way. In series, as the pages must go: the engine's start to the catalogue host's",
           "connection (the least any program measured on that profile), then its TCP handshake, TLS 1.3 (one round",
           "trip), the request and answer (one round trip) and the answer's transfer; then the same to the poster",
           "host, whose address only the answer gives, and the poster's transfer. Handshake bytes (about 1.5 KB a",
           "connection) and painting are left out, so no program can be faster. Click → playing's floor for this",
           "engine: the least click → video request sent measured, then the request and answer over the catalogue's",
           "open connection (one round trip) and the whole file's transfer, which the engine reads to its end",
           "before it plays a file this short (its download buffer reports enough data only at the end of the",
           "stream); Chromium starts on part of the file, so it can go below it.", "",
           "| profile | engine start | network | floor | best measured first card | 0.6× Chromium | click → playing floor | best measured |",
           "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    for profile in ("home", "poor", "instant_cdn"):
        delay, rate, sizes = shape(records, profile)
        if delay is None or not rate:
            continue
        starts = [r.get("catalogue_connected_ms") for who in PROGRAMS for r in runs("shaped_first_card", profile, who)]
        starts = [v for v in starts if v is not None]
        cards = [r.get("ms") for who in PROGRAMS for r in runs("shaped_first_card", profile, who)]
        cards = [v for v in cards if v is not None]
        if not starts:
            continue
        rtt = 2 * delay
        network = (3 * rtt + 1000 * sizes["catalogue_bytes"] / rate) + (3 * rtt + 1000 * sizes["poster_bytes"] / rate)
        peer = [r.get("ms") for r in runs("shaped_first_card", profile, "chromium") if r.get("ms") is not None]
        peer_target = 0.6 * statistics.median(peer) if peer else None
        asked = [q["ms"] - delay for who in PROGRAMS for r in runs("shaped_timeline", profile, who)
                 for q in r.get("requests", [])[:1]]
        playing = [r.get("playing_ms") for who in PROGRAMS for r in runs("shaped_timeline", profile, who)]
        playing = [v for v in playing if v is not None]
        play_floor = min(asked) + rtt + 1000 * sizes["video_bytes"] / rate if asked else None
        out.append(f"| {profile} | {ms(min(starts))} | {ms(network)} | {ms(min(starts) + network)} | "
                   f"{ms(min(cards) if cards else None)} | {ms(peer_target)} | {ms(play_floor)} | "
                   f"{ms(min(playing) if playing else None)} |")
    sizes = next((r for r in records if r.get("figure") == "shaped_sizes"), None)
    if sizes:
        out += ["", f"Sizes served: the catalogue's answer {sizes['catalogue_bytes']} bytes, the first poster "
                f"{sizes['poster_bytes']}, the first lesson's video {sizes['video_bytes']}."]
    return out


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
    for profile, who, rows in each(runs, "shaped_first_card"):
        out.append(f"| {profile} | {who} | {ms(mid(rows, 'catalogue_asked_ms'))} | {ms(mid(rows, 'poster_asked_ms'))} | {ms(mid(rows, 'ms'))} |")
    out += before_the_network(records, runs)
    out += click_to_playing_road(records, runs)
    out += floor(records, runs)
    out += ["", "Every round:", "", "| figure | profile | program | round | ms | controls |", "| --- | --- | --- | --- | --- | --- |"]
    for r in records:
        if r.get("figure") in ("shaped_first_card", "shaped_click_to_playing"):
            out.append(f"| {r['figure']} | {r['profile']} | {r['who']} | {r['round']} | {ms(r.get('ms'))} | {r.get('controls', '')} |")
    if errors:
        out += ["", "Errors:", ""] + [f"- {e}" for e in errors]
    with open(markdown_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
