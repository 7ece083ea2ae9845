#!/usr/bin/env python3
"""`zephra run` beside newman (installed here from npm, timed as a black box) on the same
loopback server and the same collection: N GET requests, each with a small test script.

usage: bench/runner/run_runner_bench.py BUILD_DIR [--requests 1000] [--runs 3] [--long 20000]
                                       [--baseline OTHER_BUILD_DIR] [--skip-newman]

BUILD_DIR needs src/cli/zephra (with libzephra-core.so) and bench/http/http_bench_server
(ZEPHRA_BENCH=ON). newman: `npm ci` in bench/runner first. Prints wall time and peak resident
memory of each runner (median of --runs), then the memory curve of one long `zephra run`.
--baseline adds the `zephra` of another build (an earlier commit) to the same interleaved runs,
so before and after are measured under the same machine load.
"""
import argparse, json, os, statistics, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
TEST = ("pm.test('status is 200', function () {\n"
        "  if (pm.response.code !== 200) throw new Error('expected 200, got ' + pm.response.code);\n"
        "});")


def collection(port, n, scripts=True):
    items = [{"name": f"request {i}",
              "request": {"method": "GET", "url": f"http://127.0.0.1:{port}/small?i={i}"}}
             for i in range(n)]
    if scripts:
        for item in items:
            item["event"] = [{"listen": "test", "script": {"type": "text/javascript", "exec": [TEST]}}]
    return {"info": {"name": f"bench {n}",
                     "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
            "item": items}


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(cmd, env=None, sample=False):
    """Wall seconds, peak RSS (KiB, from wait4) and, when asked, RSS samples every 100 ms."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    samples = []
    if sample:
        def poll():
            while proc.poll() is None:
                kb = rss_kb(proc.pid)
                if kb:
                    samples.append(kb)
                time.sleep(0.1)
        t = threading.Thread(target=poll, daemon=True)
        t.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    if proc.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({proc.returncode}): {err[-2000:]}")
    return wall, usage.ru_maxrss, samples


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--requests", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--long", type=int, default=20000, help="0 skips the long run")
    ap.add_argument("--baseline", help="another build directory whose zephra runs alongside")
    ap.add_argument("--skip-newman", action="store_true")
    a = ap.parse_args()
    zephra = os.path.join(a.build_dir, "src/cli/zephra")
    server_bin = os.path.join(a.build_dir, "bench/http/http_bench_server")
    newman = os.path.join(HERE, "node_modules/.bin/newman")
    baseline = os.path.join(a.baseline, "src/cli/zephra") if a.baseline else None
    for path in [zephra, server_bin] + ([] if a.skip_newman else [newman]) + ([baseline] if baseline else []):
        if not os.path.exists(path):
            sys.exit(f"missing {path}")

    server = subprocess.Popen([server_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    tmp = tempfile.mkdtemp(prefix="zephra-runner-bench-")
    env = dict(os.environ, ZEPHRA_DATA_DIR=os.path.join(tmp, "data"), NO_COLOR="1")
    try:
        coll = os.path.join(tmp, "collection.json")
        with open(coll, "w") as f:
            json.dump(collection(port, a.requests), f)
        runners = {"zephra run": [zephra, "run", coll]}
        if baseline:
            runners["zephra run (baseline build)"] = [baseline, "run", coll]
        if not a.skip_newman:
            runners["newman run"] = [newman, "run", coll]
        results = {name: [] for name in runners}
        for _ in range(a.runs):  # interleaved, so both see the same machine load
            for name, cmd in runners.items():
                wall, peak, _ = measure(cmd, env)
                results[name].append((wall, peak))
        print(f"{a.requests} requests, each with one pm.test, loopback server, median of {a.runs} runs:")
        print(f"| runner | wall time | peak RSS |")
        print(f"|---|---|---|")
        med = {}
        for name, rows in results.items():
            wall = statistics.median(r[0] for r in rows)
            peak = statistics.median(r[1] for r in rows)
            med[name] = (wall, peak)
            walls = ", ".join(f"{r[0]:.2f}" for r in rows)
            print(f"| {name} | {wall:.2f} s ({walls}) | {peak / 1024:.1f} MiB |")
        z = med["zephra run"]
        if "newman run" in med:
            n = med["newman run"]
            print(f"zephra is {n[0] / z[0]:.1f}x faster and uses {z[1] / n[1]:.2f} of newman's peak memory")
        if baseline:
            b = med["zephra run (baseline build)"]
            print(f"against the baseline build: {b[0] / z[0]:.1f}x faster, {z[1] / b[1]:.2f} of its peak memory")

        # The same requests without scripts: what the HTTP side costs on its own.
        bare = os.path.join(tmp, "bare.json")
        with open(bare, "w") as f:
            json.dump(collection(port, a.requests, scripts=False), f)
        rows = [measure([zephra, "run", bare], env) for _ in range(a.runs)]
        print(f"zephra run without the test scripts: {statistics.median(r[0] for r in rows):.2f} s, "
              f"peak RSS {statistics.median(r[1] for r in rows) / 1024:.1f} MiB")

        if a.long:
            with open(coll, "w") as f:
                json.dump(collection(port, a.long), f)
            wall, peak, samples = measure([zephra, "run", coll], env, sample=True)
            q = max(1, len(samples) // 10)
            print(f"\nzephra run, {a.long} requests: {wall:.1f} s, peak RSS {peak / 1024:.1f} MiB; "
                  f"RSS (MiB) at 10% {samples[q] / 1024:.1f}, 50% {samples[len(samples) // 2] / 1024:.1f}, "
                  f"90% {samples[-q] / 1024:.1f} of the run ({len(samples)} samples)")
    finally:
        server.stdin.close()
        server.wait()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
