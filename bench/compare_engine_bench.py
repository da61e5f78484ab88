#!/usr/bin/env python3
"""Runs two engine_bench binaries alternately, one preset at a time, and prints
their real-time factors side by side with the ratio new / old.

    bench/compare_engine_bench.py OLD_ENGINE_BENCH NEW_ENGINE_BENCH [seconds] [runs] [rounds]

Each preset is measured `rounds` times by each binary (old, new, old, new, ...)
and the best figure of each is kept, so that load from elsewhere on the machine
falls on both alike."""

import re
import subprocess
import sys

ROW = re.compile(r"^(\d+)\s+(.+?)\s+(1x|2x|4x)\s+([\d.]+)\s+\|")


def measure(binary, preset, seconds, runs):
    out = subprocess.run([binary, str(seconds), str(runs), str(preset)], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        m = ROW.match(line)
        if m and int(m.group(1)) == preset:
            return m.group(2), m.group(3), float(m.group(4))
    raise RuntimeError(f"{binary}: no figure for preset {preset}")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2

    old, new = sys.argv[1], sys.argv[2]
    seconds = sys.argv[3] if len(sys.argv) > 3 else "4"
    runs = sys.argv[4] if len(sys.argv) > 4 else "2"
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 2

    print(f"engine_bench, {seconds} s of programme, best of {runs} runs x {rounds} alternating rounds")
    print(f"{'#':<3} {'preset':<20} {'os':<3} {'old x rt':>9} {'new x rt':>9} {'new/old':>8}")

    ratios = []
    preset = 0

    while True:
        try:
            best_old = best_new = 0.0
            for _ in range(rounds):
                name, os_, x = measure(old, preset, seconds, runs)
                best_old = max(best_old, x)
                _, _, x = measure(new, preset, seconds, runs)
                best_new = max(best_new, x)
        except RuntimeError:
            break

        ratio = best_new / best_old
        ratios.append(ratio)
        print(f"{preset:<3} {name:<20} {os_:<3} {best_old:9.1f} {best_new:9.1f} {ratio:8.2f}", flush=True)
        preset += 1

    if ratios:
        product = 1.0
        for r in ratios:
            product *= r
        print(f"\ngeometric mean of new/old over {len(ratios)} presets: {product ** (1.0 / len(ratios)):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
