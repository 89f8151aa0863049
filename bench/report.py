"""Turns one bench run's records into bench/results.md: medians, and the ratio per pair of rounds."""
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
               f"{'—' if not baseline else fmt(statistics.median(baseline), digits)} | — | ≤ {target}× | no data |"
    ml, mb = statistics.median(lumavo), statistics.median(baseline)
    ratio = ml / mb
    pairs = paired(lumavo, baseline)
    verdict = "met" if ratio <= target else "**missed**"
    return (f"| {name} | {fmt(ml, digits)} {unit} | {fmt(mb, digits)} {unit} | {ratio:.2f}× | ≤ {target}× ({verdict}) | "
            f"{', '.join(f'{p:.2f}' for p in pairs)} |")


def main(results_path, assets_path, out_path):
    records = load(results_path)
    by = lambda figure, who=None: [r for r in records if r.get("figure") == figure and (who is None or r.get("who") == who)]

    cold_l = [r["ms"] for r in by("cold", "lumavo")]
    cold_b = [r["ms"] for r in by("cold", "baseline")]
    mem_l = [r["mib"] for r in by("memory", "lumavo")]
    mem_b = [r["mib"] for r in by("memory", "baseline")]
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
    raw = [b["real_time"] for b in runs if b["name"].startswith("RawDecodeLargest")]
    largest = next((b.get("label", "") for b in runs), "")

    table = by("table")[0] if by("table") else {}
    exe = by("executable")[0] if by("executable") else {}
    cat = by("catalogue")
    small = [r["painted_ms"] for r in cat if r["lessons"] == 1000]
    large = [r["painted_ms"] for r in cat if r["lessons"] == 10000]
    small_dom = [r["dom_ms"] for r in cat if r["lessons"] == 1000]
    large_dom = [r["dom_ms"] for r in cat if r["lessons"] == 10000]
    errors = by("error")

    lines = [
        "# Lumavo against the bare engine",
        "",
        f"Written by `bench/run` on {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}; "
        f"{len(cold_l)} rounds, Lumavo and the baseline alternately, medians. "
        "Ratios are Lumavo over the baseline (median over median); the last column gives the ratio of each pair.",
        "",
        "| figure | Lumavo | baseline | ratio | target | ratio per pair |",
        "| --- | --- | --- | --- | --- | --- |",
        row("1. cold start: start → first card painted / load finished", cold_l, cold_b, "ms", 1.15, 0),
        row("2. memory: PSS of the process tree, two windows", mem_l, mem_b, "MiB", 1.10, 0),
        row("3. round trip, 2,000 one after another (per call)", seq_l, seq_b, "µs", 1.2, 1),
        row("3. round trip, 2,000 at once (per call)", par_l, par_b, "µs", 1.2, 1),
        row(f"4. serving `{largest}` vs raw Brotli decoding", serve, raw, "µs", 1.1, 0),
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
    lines += [
        "",
        "How each figure is taken:",
        "",
        "1. Cold start: from just before the process is spawned. Lumavo, against the sample catalogue server on "
        "127.0.0.1:843: until the first poster request reaches the poster server (a card's `<img>` asks for its "
        "poster when the card enters the page, one frame before it is painted). Baseline: until its view reports "
        "load finished for a static page of the same cards with the same posters.",
        "2. Memory: `Pss` from `/proc/<pid>/smaps_rollup`, summed over the process and all its descendants (UI, "
        "web, network and sandbox processes), 3 s after the second window is up. Lumavo: the catalogue window, "
        "then a click (xdotool) on the first card opens the player. Baseline: the static card page, then a second "
        "window with a bare `<video preload=auto>` of the same lesson.",
        "3. Round trip: timed in the page with `performance.now()`. Lumavo: `greet` through the bridge's DOM "
        "protocol (as the page's own bridge module speaks it) in the main window of an application built from "
        "the product's libraries and context. Baseline: `postMessage` to a reply-capable handler that echoes.",
        "4. Serving: Google Benchmark, `shell::serve` (what the program origin's handler runs) against "
        "`BrotliDecoderDecompress` of the same stored bytes into an existing buffer.",
        "5. Sizes: the stripped executable less the stored table bytes; the table as stored.",
        "6. Catalogue: from the catalogue answer's `responseEnd` (resource timing) to the grid holding every card, "
        "and to the first frame after it; the grid starts empty each time.",
        "",
        "Both sides run with the same engine settings: one ephemeral web context, sandbox on, the default "
        "hardware-acceleration policy, the sample server's certificate trusted for localhost.",
    ]
    if errors:
        lines += ["", "Errors during the run:", ""] + [f"- {e.get('what')}" for e in errors]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
