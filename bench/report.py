"""Turns one bench run's records into bench/results.md (medians, and the ratio per pair of rounds) and
bench/results.json (one object per figure: name, lumavo, baseline, ratio, unit, target). A figure with a
baseline has its target on the ratio; one without, on its own value in its unit."""
import json
import statistics
import sys
from datetime import datetime, timezone


def load(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip().startswith("{")]


def paired(lumavo, baseline):
    n = min(len(lumavo), len(baseline))
    return [l / b for l, b in zip(lumavo[:n], baseline[:n]) if b]


def fmt(value, digits=1):
    return f"{value:,.{digits}f}"


def row(name, lumavo, baseline, unit, target, digits=1):
    if not lumavo or not baseline:
        return f"| {name} | {'—' if not lumavo else fmt(statistics.median(lumavo), digits)} | " \
               f"{'—' if not baseline else fmt(statistics.median(baseline), digits)} | — | {target or 'none'} | no data |"
    ml, mb = statistics.median(lumavo), statistics.median(baseline)
    ratio = ml / mb
    pairs = paired(lumavo, baseline)
    # A reference row has no target of its own.
    goal = "none" if target is None else f"≤ {target:.2f}× ({'met' if ratio <= target else '**missed**'})"
    return (f"| {name} | {fmt(ml, digits)} {unit} | {fmt(mb, digits)} {unit} | {ratio:.2f}× | {goal} | "
            f"{', '.join(f'{p:.2f}' for p in pairs)} |")


def median(values):
    return statistics.median(values) if values else None


def figure(name, lumavo, baseline, unit, target):
    """One figure of results.json from medians (or single values); None where there is no data."""
    ratio = lumavo / baseline if lumavo is not None and baseline else None
    out = {"name": name, "lumavo": lumavo}
    if baseline is not None:
        out["baseline"] = baseline
    out.update({"ratio": ratio, "unit": unit, "target": target})
    return out


def absolute_row(name, value, unit, target, digits=0, reference="—"):
    """A row of the main table whose target is a value of its own, not a ratio to the baseline."""
    if value is None:
        return f"| {name} | — | {reference} | — | ≤ {fmt(target, digits)} {unit} | no data |"
    met = "met" if value <= target else "**missed**"
    return f"| {name} | {fmt(value, digits)} {unit} | {reference} | — | ≤ {fmt(target, digits)} {unit} ({met}) | — |"


def main(results_path, assets_path, out_path, notes_path=None, json_path=None):
    records = load(results_path)
    by = lambda figure, who=None: [r for r in records if r.get("figure") == figure and (who is None or r.get("who") == who)]

    cold_l = [r["ms"] for r in by("cold", "lumavo")]
    cold_b = [r["ms"] for r in by("cold", "baseline")]
    cold_n = [r["ms"] for r in by("cold", "baseline_never")]
    # Kept in round order with the poster request of the same run, so that the gap is per run.
    painted = lambda who: [r["painted_ms"] for r in by("cold", who) if "painted_ms" in r]
    gap = lambda who: [r["painted_ms"] - r["ms"] for r in by("cold", who) if "painted_ms" in r]
    paint_l, paint_b, paint_n = painted("lumavo"), painted("baseline"), painted("baseline_never")
    gap_l, gap_b, gap_n = gap("lumavo"), gap("baseline"), gap("baseline_never")
    frame_l = [r["ms"] for r in by("click_to_frame", "lumavo")]
    frame_b = [r["ms"] for r in by("click_to_frame", "baseline")]
    frame_n = [r["ms"] for r in by("click_to_frame", "baseline_never")]
    shown_l = [r["ms"] for r in by("click_to_painted", "lumavo")]
    shown_b = [r["ms"] for r in by("click_to_painted", "baseline")]
    shown_n = [r["ms"] for r in by("click_to_painted", "baseline_never")]
    mem_l = [r["mib"] for r in by("memory", "lumavo")]
    mem_b = [r["mib"] for r in by("memory", "baseline")]
    mem_n = [r["mib"] for r in by("memory", "baseline_never")]
    paint_c = painted("chromium")
    cold_c = [r["ms"] for r in by("cold", "chromium")]
    mem_c = [r["mib"] for r in by("memory", "chromium")]
    rt_l = [r["result"] for r in by("roundtrip", "lumavo")]
    rt_b = [r["result"] for r in by("roundtrip", "baseline")]
    seq_l = [r["seq_ms"] / 2000 * 1000 for r in rt_l]
    seq_b = [r["seq_ms"] / 2000 * 1000 for r in rt_b]
    par_l = [r["par_ms"] / 2000 * 1000 for r in rt_l]
    par_b = [r["par_ms"] / 2000 * 1000 for r in rt_b]

    with open(assets_path, encoding="utf-8") as f:
        bench = json.load(f)
    runs = [b for b in bench["benchmarks"] if b.get("run_type") == "iteration"]
    serve = [b["real_time"] for b in runs if b["name"].startswith("ServeLargest")]
    fresh = [b["real_time"] for b in runs if b["name"].startswith("RawDecodeFreshLargest")]
    raw = [b["real_time"] for b in runs if b["name"].startswith("RawDecodeLargest")]
    largest = next((b.get("label", "") for b in runs), "")

    table = by("table")[0] if by("table") else {}
    exe = by("executable")[0] if by("executable") else {}
    cat = by("catalogue")
    small = [r["painted_ms"] for r in cat if r["lessons"] == 1000]
    large = [r["painted_ms"] for r in cat if r["lessons"] == 10000]
    small_dom = [r["dom_ms"] for r in cat if r["lessons"] == 1000]
    large_dom = [r["dom_ms"] for r in cat if r["lessons"] == 10000]
    small_pss = [r["pss_mib"] for r in cat if r["lessons"] == 1000 and "pss_mib" in r]
    large_pss = [r["pss_mib"] for r in cat if r["lessons"] == 10000 and "pss_mib" in r]
    play = by("player")
    few_click = [r["click_to_video_ms"] for r in play if r["lessons"] == 5]
    many_click = [r["click_to_video_ms"] for r in play if r["lessons"] == 10000]
    few_pss = [r["pss_mib"] for r in play if r["lessons"] == 5]
    many_pss = [r["pss_mib"] for r in play if r["lessons"] == 10000]
    errors = by("error")
    exe_bytes = exe["lumavo_stripped"] - table["stored_bytes"] if exe and table else None
    pss_ratio = median(large_pss) / median(small_pss) if small_pss and large_pss else None

    def seen(name, lumavo, baseline, never, unit, target, never_target, peer=(), peer_target=None):
        """A figure of what the user sees, against the bare engine with its defaults (`ratio`), with
        compositing off (`same_policy_ratio`) and against Chromium's app mode (`peer_ratio`, null where the
        peer did not run or has no such figure)."""
        out = figure(name, median(lumavo), median(baseline), unit, target)
        out["baseline_same_policy"] = median(never)
        out["same_policy_ratio"] = median(lumavo) / median(never) if lumavo and never else None
        out["same_policy_target"] = never_target
        out["peer"] = median(peer)
        out["peer_ratio"] = median(lumavo) / median(peer) if lumavo and peer else None
        out["peer_target"] = peer_target
        return out

    figures = [
        seen("first_card_painted", paint_l, paint_b, paint_n, "ms", 0.80, 1.05, paint_c, 0.75),
        seen("memory_two_windows", mem_l, mem_b, mem_n, "MiB", 0.75, None, mem_c, 0.70),
        seen("click_to_frame_painted", shown_l, shown_b, shown_n, "ms", 0.80, None),
        # The first poster's request, one step before it is painted (the cold start's end before).
        figure("cold_start", median(cold_l), median(cold_b), "ms", 1.00),
        # The probe's first video frame decoded and drawn twice, in the page.
        figure("click_to_frame", median(frame_l), median(frame_b), "ms", 1.00),
        figure("roundtrip_sequential", median(seq_l), median(seq_b), "µs", 1.05),
        figure("roundtrip_pipelined", median(par_l), median(par_b), "µs", 0.35),
        figure("serving", median(serve), median(fresh), "µs", 1.1),
        figure("exe_bytes", exe_bytes, None, "bytes", 1_500_000),
        figure("catalogue_10k_frame_ms", median(large), None, "ms", 300),
        # Against the same page's figure with 1,000 lessons.
        figure("catalogue_10k_pss_ratio", median(large_pss), median(small_pss), "MiB", 1.3),
    ]
    if json_path:
        # Figures other runs put there (the shaped network's, the first start's, playback's) stay as they are.
        try:
            with open(json_path, encoding="utf-8") as f:
                kept = json.load(f)
        except (OSError, ValueError):
            kept = []
        ours = {entry["name"]: entry for entry in figures}
        merged = [ours.pop(entry["name"], entry) for entry in kept]
        merged += [entry for entry in figures if entry["name"] in ours]
        with open(json_path, "w", encoding="utf-8") as f:
            json.dump(merged, f, ensure_ascii=False, indent=2)
            f.write("\n")

    lines = [
        "# Lumavo against the bare engine",
        "",
        f"Written by `bench/run` on {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}; "
        f"{len(cold_l)} rounds, Lumavo, the baseline with the engine's defaults and the baseline with compositing "
        "off in turn, medians. Ratios are Lumavo over the baseline (median over median); the last column gives "
        "the ratio of each round's pair.",
        "",
        "| figure | Lumavo | baseline | ratio | target | ratio per pair |",
        "| --- | --- | --- | --- | --- | --- |",
        row("1. cold start: start → first card painted on the screen", paint_l, paint_b, "ms", 0.80, 0),
        row("1. the same, against the baseline with compositing off", paint_l, paint_n, "ms", 1.05, 0),
        row("1. the same, against Chromium's app mode", paint_l, paint_c, "ms", 0.75, 0),
        row("1b. start → first poster requested", cold_l, cold_b, "ms", None, 0),
        row("1b. the same, against Chromium's app mode", cold_l, cold_c, "ms", None, 0),
        row("1c. first poster requested → painted on the screen", gap_l, gap_b, "ms", None, 0),
        row("1c. the same, against the baseline with compositing off", gap_l, gap_n, "ms", None, 0),
        row("2. memory: PSS of the process tree, two windows", mem_l, mem_b, "MiB", 0.75, 0),
        row("2. the same, against the baseline with compositing off", mem_l, mem_n, "MiB", None, 0),
        row("2. the same, against Chromium's app mode", mem_l, mem_c, "MiB", 0.70, 0),
        row("2a. click on a card → the player's first picture painted on the screen", shown_l, shown_b, "ms", 0.80, 0),
        row("2a. the same, against the baseline with compositing off", shown_l, shown_n, "ms", None, 0),
        row("2b. click on a card → the player's first video frame drawn (in-page probe)", frame_l, frame_b, "ms", None, 0),
        row("2b. the same, against the baseline with compositing off", frame_l, frame_n, "ms", None, 0),
        row("3. round trip, 2,000 one after another (per call)", seq_l, seq_b, "µs", 1.05, 1),
        row("3. round trip, 2,000 at once (per call)", par_l, par_b, "µs", 0.35, 1),
        row(f"4. serving `{largest}` vs raw Brotli decoding into a new buffer", serve, fresh, "µs", 1.1, 0),
        row(f"for reference: serving vs decoding into one buffer used again", serve, raw, "µs", None, 0),
        absolute_row("5. executable, stripped, without the embedded files", exe_bytes, "bytes", 1_500_000),
        absolute_row("6. 10,000 lessons: answer → first frame showing the grid", median(large), "ms", 300),
        "| 6. 10,000 lessons: PSS of the page's web process, against 1,000 lessons | "
        + ("— | — | — | ≤ 1.3× | no data |" if pss_ratio is None else
           f"{fmt(median(large_pss), 0)} MiB | {fmt(median(small_pss), 0)} MiB (1,000) | {pss_ratio:.2f}× | "
           f"≤ 1.3× ({'met' if pss_ratio <= 1.3 else '**missed**'}) | — |"),
        "",
        "| size | bytes |",
        "| --- | --- |",
    ]
    if exe and table:
        lines += [
            f"| 5. executable, stripped, without the embedded files | {exe['lumavo_stripped'] - table['stored_bytes']:,} |",
            f"| 5. embedded table: {table['entries']} files, stored (Brotli) | {table['stored_bytes']:,} |",
            f"| embedded table: the same files uncompressed | {table['plain_bytes']:,} |",
            f"| executable as built (Release, with symbols) | {exe['lumavo_bytes']:,} |",
            f"| baseline executable, stripped | {exe['baseline_stripped']:,} |",
        ]
    lines += [
        "",
        "| 6. catalogue: answer → grid updated | 1,000 lessons | 10,000 lessons | ratio |",
        "| --- | --- | --- | --- |",
    ]
    if small and large:
        lines.append(f"| answer received → cards in the page (DOM) | {fmt(statistics.median(small_dom), 0)} ms | "
                     f"{fmt(statistics.median(large_dom), 0)} ms | "
                     f"{statistics.median(large_dom) / statistics.median(small_dom):.1f}× |")
        lines.append(f"| answer received → first frame drawn after | {fmt(statistics.median(small), 0)} ms | "
                     f"{fmt(statistics.median(large), 0)} ms | "
                     f"{statistics.median(large) / statistics.median(small):.1f}× |")
    if small_pss and large_pss:
        lines.append(f"| PSS of the page's web process, settled | {fmt(statistics.median(small_pss), 0)} MiB | "
                     f"{fmt(statistics.median(large_pss), 0)} MiB | "
                     f"{statistics.median(large_pss) / statistics.median(small_pss):.2f}× |")
    if few_click and many_click:
        lines += [
            "",
            "| 7. player beside a big catalogue | 5 lessons | 10,000 lessons | ratio |",
            "| --- | --- | --- | --- |",
            f"| click on a card → the player's video request | {fmt(statistics.median(few_click), 0)} ms | "
            f"{fmt(statistics.median(many_click), 0)} ms | "
            f"{statistics.median(many_click) / statistics.median(few_click):.2f}× |",
            f"| PSS of the catalogue page's web process, before the click | {fmt(statistics.median(few_pss), 0)} MiB | "
            f"{fmt(statistics.median(many_pss), 0)} MiB | "
            f"{statistics.median(many_pss) / statistics.median(few_pss):.2f}× |",
        ]
    lines += [
        "",
        "How each figure is taken:",
        "",
        "1. Cold start: from just before the process is spawned until the first card's poster is on the screen. "
        "A thread of the bench reads a 48 × 4 strip across that poster from the X server (`XGetImage` of the "
        "root window, every 2 ms, over a connection of its own) and keeps each change with the time of the "
        "read that saw it; once all posters have been asked for and half a second more has passed, what the "
        "strip shows is the poster, and the first read that showed it is when it was painted (to within one "
        "period and one read, about 3 ms). Without a window manager both programs' main windows sit at the "
        "screen's top left, so the same strip serves both. 1b is the first poster request reaching the poster "
        "server (the card's `<img>` asks for it when the card enters the page), the cold start's end in "
        "earlier runs; 1c the gap between the two in each run. Both programs show the same pages against the "
        "sample catalogue server on 127.0.0.1:843.",
        "2. Memory: `Pss` from `/proc/<pid>/smaps_rollup`, summed over the process and all its descendants (UI, "
        "web, network and sandbox processes), 3 s after the second window is up. Both: the catalogue window, then "
        "the player page for the first lesson in a second, centred window. Lumavo opens it on a click (xdotool) "
        "on the first card; the baseline on a line on its standard input, at the address the card asks for.",
        "3. Round trip: timed in the page with `performance.now()`, by one loop for both (`bench/roundtrip.hpp`): "
        "once the cards are shown, a second for the page to settle, 500 warm-up calls, then 2,000 calls one "
        "after another and 2,000 at once, five times over; the medians. Lumavo: `greet` through the page's own "
        "bridge module (its source, run in the page) in the main window of an application built from the "
        "product's libraries and context; calls made at once travel as one message. Baseline: `postMessage` of "
        "the same greet call's text to a reply-capable handler that echoes it, one message a call.",
        "4. Serving: Google Benchmark, `shell::serve` (what the program origin's handler runs) against "
        "`BrotliDecoderDecompress` of the same stored bytes into a new buffer of the file's size, as every "
        "response needs one (the engine takes the body and frees it); repetitions interleaved at random. The "
        "reference row decodes into one buffer again and again: it never faults fresh pages in, which any new "
        "body does (about 175 page faults per call of the largest file here, since the allocator hands the "
        "freed memory back between calls).",
        "2a. Click → the player's first picture on the screen: in the same runs as 2, from just before the click "
        "(Lumavo: `xdotool click` with the pointer already on the first card, so xdotool's own start counts "
        "against Lumavo; the baseline: the line on its standard input) to the first read of a 160 × 4 strip "
        "across the player's picture (the centred window, below its middle) that showed what it shows 3 s "
        "later, as in 1: the player shows the lesson's poster until playback starts. "
        "2b. The same click to the arrival of the probe's request at the poster server. The probe "
        "(`bench/frame_probe.cpp`) is preloaded into both UI processes alike and gives the player page one "
        "script: once the `<video>` has its first frame (`loadeddata`) and two animation frames have passed, "
        "it asks for an image once. The player page shows its poster until playback starts, so the first "
        "frame is taken as decoded and the page drawn twice after it.",
        "5. Sizes: the stripped executable less the stored table bytes; the table as stored.",
        "6. Catalogue: from the catalogue answer's `responseEnd` (resource timing) to the grid showing the new "
        "answer's cards (only those near the view are in the page), and to the first frame after it; the grid "
        "starts empty each time, each size in a new application. PSS: `/proc/<pid>/smaps_rollup` of the "
        "main window's web process (the application's first; the next window's waits beside it), 2 s after that "
        "frame.",
        "7. Player: the catalogue of 5 or 10,000 lessons, each with a poster address of its own on the catalogue "
        "server, shown for 3 s; then a click on the first card (script in the page), from the host's monotonic "
        "clock to the arrival of the player window's video request in the catalogue server's request log. "
        "PSS as in 6, just before the click.",
        "",
        "Both sides run with the same engine settings: one ephemeral web context, sandbox on, the sample "
        "server's certificate trusted for localhost. The hardware-acceleration policy is each side's own: "
        "Lumavo turns compositing off where the machine has no OpenGL in hardware (these machines: no render "
        "node) and keeps the engine's default elsewhere; the baseline keeps the engine's default, what a "
        "program that makes no choice gets, and runs a second time each round with compositing off "
        "(`--compositing never`), the engine's floor for Lumavo's choice. The peer is Debian's Chromium in "
        "app mode (`--app=`), a fresh profile each run whose NSS store (`$HOME/.pki/nssdb`, HOME being the "
        "profile's) trusts the sample certificate, showing the same product web build served over HTTPS from "
        "loopback by the bench (the page shell for any other path), its window at the top left with an "
        "800 × 600 page; its player opens as a second app window of the same browser at the address the first "
        "card opens, and its memory is the PSS of the browser's whole process tree 5 s after that. Its "
        "switches keep it on loopback (`--disable-background-networking`, `--disable-component-update`, "
        "`--disable-sync`, `--no-pings`); as root it runs without its sandbox (`--no-sandbox`), which the "
        "engines here keep on. The baseline "
        "(`bench/baseline.cpp`) serves the product's own web build (page shell, page script and style sheet, "
        "Layui files and fonts) on the same secure scheme and origin, `lumavo://localhost`, with the content "
        "types Lumavo gives them and the page shell for any other path; the files are embedded uncompressed "
        "at build time, so it reads and decodes nothing after it starts. The ratio is what is ours: asset "
        "decoding, the bridge scripts, the context and the window set-up.",
    ]
    if errors:
        lines += ["", "Errors during the run:", ""] + [f"- {e.get('what')}" for e in errors]
    if notes_path:
        with open(notes_path, encoding="utf-8") as f:
            lines += ["", f.read().rstrip("\n")]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:6])
