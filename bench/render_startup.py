#!/usr/bin/env python3
"""Whole-process wall time of quelara-render on a 1 s file: start-up, reading,
about 10 ms of processing and writing. Runs each given tool alternately and
prints the median and the fastest of each.

    bench/render_startup.py TOOL [TOOL...] [--runs N]"""

import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave


def write_input(path, seconds=1.0, rate=48000):
    rng = random.Random(1)
    frames = bytearray()
    for _ in range(int(seconds * rate)):
        for _ in range(2):
            frames += struct.pack("<h", int(rng.uniform(-0.3, 0.3) * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    args = sys.argv[1:]
    runs = 20
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if not args:
        print(__doc__)
        return 2

    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.wav")
        write_input(source)
        times = {tool: [] for tool in args}

        for _ in range(runs):
            for tool in args:
                out = os.path.join(folder, "out.wav")
                start = time.perf_counter()
                subprocess.run([tool, "-q", source, out], check=True)
                times[tool].append(time.perf_counter() - start)
                os.remove(out)

        print(f"quelara-render on a 1 s 48 kHz stereo file, {runs} runs each, alternating")
        for tool in args:
            t = times[tool]
            print(f"median {1000 * statistics.median(t):7.1f} ms  fastest {1000 * min(t):7.1f} ms  {tool}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
