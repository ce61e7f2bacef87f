#!/usr/bin/env python3
"""Runs every benchmark of Quilo Desktop and writes the report.

    run.py --build <build-dir> [--smoke] [--port 18091] [--out <report.md>]

Start-up to first paint and memory (our test deployment, the bare web-view
program of ours under several rendering configurations, Chromium's app
window), the micro-benchmarks and the update path. The full run writes
bench/RESULTS.md; --smoke runs each benchmark once with tiny sizes and
writes its report into the build directory. Targets are reported, never
asserted: the exit status says only whether every benchmark ran.
"""

import argparse
import datetime
import http.server
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from harness import Display, Sandbox  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
MIB = 1 << 20

# The page all three programs show: a little text and style, and a report
# once the first frame is on the screen (the timer runs after the frame that
# the animation callback belongs to has been painted).
PAGE = b"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quilo</title>
<style>
body { font: 15px/1.5 sans-serif; margin: 0; background: #f6f7f9; color: #1d2330; }
header { background: #2f5bea; color: #fff; padding: 14px 24px; font-weight: 600; }
main { padding: 24px; display: grid; grid-template-columns: repeat(3, 1fr); gap: 16px; }
section { background: #fff; border-radius: 8px; padding: 16px; box-shadow: 0 1px 3px #0002; }
</style></head>
<body><header>Quilo dashboard</header>
<main>
<section><h2>Projects</h2><p>Twelve open, three due this week.</p></section>
<section><h2>Inbox</h2><p>Four unread messages from your team.</p></section>
<section><h2>Files</h2><p>Shared with you recently: plan.pdf, budget.xlsx.</p></section>
</main>
<script>
requestAnimationFrame(() => setTimeout(() => {
  fetch("/__painted", {method: "POST", body: String(performance.now()), keepalive: true});
}, 0));
</script>
</body></html>
"""


class PaintServer:
    """Serves the page on 127.0.0.1 over plain HTTP, the same for all three
    programs, and notes when each paint report arrives (this process's
    monotonic clock, the one the launches are timed with)."""

    def __init__(self, port):
        self.paints = []
        self.cond = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", ctype="text/html; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.split("?")[0] in ("/bench", "/"):
                    self._send(200, PAGE)
                else:
                    self._send(404, b"not found", "text/plain")

            def do_POST(self):
                now = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                if self.path == "/__painted":
                    with outer.cond:
                        outer.paints.append(now)
                        outer.cond.notify_all()
                self._send(204)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait_paint_after(self, t0, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for t in self.paints:
                    if t >= t0:
                        return t
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# --- process trees -----------------------------------------------------------

def _proc_table():
    """{pid: (ppid, sid, name)} of every process now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), int(fields[3]), name)
    return table


def process_tree(root):
    """The program and everything it started: its descendants, and whatever
    left the tree but stayed in its session (daemonised helpers)."""
    table = _proc_table()
    members = {root} if root in table else set()
    changed = True
    while changed:
        changed = False
        for pid, (ppid, sid, _) in table.items():
            if pid not in members and (ppid in members or sid == root):
                members.add(pid)
                changed = True
    return {pid: table[pid][2] for pid in members}


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss(root):
    """Total PSS (KiB) of the tree and a {process name: KiB} breakdown."""
    parts = {}
    total = 0
    for pid, name in process_tree(root).items():
        kib = pss_kib(pid)
        total += kib
        parts[name] = parts.get(name, 0) + kib
    return total, parts


def tree_cpu_s(root):
    """CPU time (user + system, seconds) the tree's live processes have used:
    less disturbed by a busy machine than the wall-clock figures."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])
    return total / tick


def end_tree(prog, root):
    """Kills the program and everything of its tree, and waits until they
    are gone so that the next run starts on a quiet machine."""
    pids = set(process_tree(root))
    prog.kill()
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        alive = [p for p in pids if os.path.exists(f"/proc/{p}") and _state(p) != "Z"]
        if not alive:
            return
        time.sleep(0.05)


def _state(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2]
    except OSError:
        return "Z"


# --- start-up and memory -----------------------------------------------------

def program_configs(build, url, smoke):
    app = os.path.join(build, "bench", "quilo-bench")
    baseline = os.path.join(build, "bench", "baseline", "quilo-baseline")
    configs = []
    if os.access(app, os.X_OK):
        configs.append({"key": "ours", "name": "Quilo Desktop (test deployment)", "argv": [app]})
    if os.access(baseline, os.X_OK):
        configs += [
            {"key": "baseline-default", "name": "baseline, engine defaults", "argv": [baseline, url],
             "baseline": True},
            # What our window shell does where no GPU render node serves.
            {"key": "baseline-shell-choice", "name": "baseline, hardware acceleration and DMA-BUF renderer off",
             "argv": [baseline, "--software", url], "env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"},
             "baseline": True},
        ]
        if not smoke:
            configs += [
                {"key": "baseline-software", "name": "baseline, hardware acceleration off",
                 "argv": [baseline, "--software", url], "baseline": True},
                {"key": "baseline-no-dmabuf", "name": "baseline, DMA-BUF renderer off",
                 "argv": [baseline, url], "env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, "baseline": True},
                {"key": "baseline-no-compositing", "name": "baseline, compositing mode off",
                 "argv": [baseline, url], "env": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, "baseline": True},
            ]
    if os.access(CHROMIUM, os.X_OK):
        configs.append({"key": "chromium", "name": "Chromium --app window", "chromium": True, "argv": [
            CHROMIUM, "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-first-run", "--no-default-browser-check",
            "--password-store=basic", "--window-size=1440,900", None, f"--app={url}"]})
    return configs


def launch_once(disp, server, cfg, settle, timeout=40):
    with Sandbox() as box:
        argv = list(cfg["argv"])
        if cfg.get("chromium"):
            argv[argv.index(None)] = "--user-data-dir=" + os.path.join(box.path, "chromium-profile")
        t0 = time.monotonic()
        prog = disp.launch(argv, box, env=cfg.get("env"), name=cfg["key"])
        try:
            painted = server.wait_paint_after(t0, timeout)
            if painted is None:
                raise RuntimeError(f"{cfg['name']}: no paint report within {timeout}s; stderr:\n"
                                   + prog.stderr()[-2000:])
            cpu = tree_cpu_s(prog.pid)
            time.sleep(settle)
            total, parts = tree_pss(prog.pid)
        finally:
            end_tree(prog, prog.pid)
    return painted - t0, cpu, total, parts


def bench_startup(build, port, smoke, log, only=None, runs=None):
    url = f"http://127.0.0.1:{port}/bench"
    configs = [c for c in program_configs(build, url, smoke) if not only or c["key"] in only]
    if not configs:
        return {"skipped": "no program built"}
    warmup, default_runs, settle = (0, 1, 0.5) if smoke else (1, 11, 3.0)
    runs = runs or default_runs
    server = PaintServer(port)
    results = {c["key"]: {"name": c["name"], "paint_s": [], "cpu_s": [], "pss_kib": [], "parts": {},
                          "baseline": bool(c.get("baseline"))} for c in configs}
    try:
        with Display() as disp:
            # A B A B ...: every program sees the same machine state in turn.
            for round_no in range(warmup + runs):
                for cfg in configs:
                    paint, cpu, pss, parts = launch_once(disp, server, cfg, settle)
                    tag = "warm-up" if round_no < warmup else f"run {round_no - warmup + 1}"
                    log(f"  {tag:8} {cfg['key']:24} first paint {paint:6.3f} s  CPU {cpu:6.2f} s  "
                        f"PSS {pss / 1024:7.1f} MiB")
                    if round_no >= warmup:
                        r = results[cfg["key"]]
                        r["paint_s"].append(paint)
                        r["cpu_s"].append(cpu)
                        r["pss_kib"].append(pss)
                        for n, kib in parts.items():
                            r["parts"].setdefault(n, []).append(kib)
    finally:
        server.stop()
    return {"runs": runs, "warmup": warmup, "settle_s": settle, "programs": results}


# --- Google Benchmark programs -----------------------------------------------

def run_gbench(exe, extra_args, smoke, out_dir, log):
    if not os.access(exe, os.X_OK):
        raise RuntimeError(f"{exe} is not built")
    out = os.path.join(out_dir, os.path.basename(exe) + ".json")
    args = [exe, f"--benchmark_out={out}", "--benchmark_out_format=json"]
    args += (["--benchmark_min_time=0.01", "--benchmark_repetitions=1"] if smoke
             else ["--benchmark_repetitions=5", "--benchmark_report_aggregates_only=false"])
    res = subprocess.run(args + list(extra_args), capture_output=True, text=True)
    log(res.stdout.rstrip())
    if res.returncode != 0:
        raise RuntimeError(f"{exe} failed ({res.returncode}): {res.stderr[-2000:]}")
    with open(out, encoding="utf-8") as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            raise RuntimeError(f"{exe}: {b['name']}: {b.get('error_message')}")
        # "BM_X/min_time:2.000/real_time" is BM_X.
        name = b.get("run_name", b["name"]).split("/")[0]
        rows.setdefault(name, {"unit": b["time_unit"], "times": []})["times"].append(b["real_time"])
    return rows


# --- the update path -----------------------------------------------------------

def make_archive(work, size_mib):
    """A bundle of incompressible files, packed by the real tar: its
    compressed size is about size_mib MiB."""
    bundle = os.path.join(work, "src", "Quilo.app")
    os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
    os.makedirs(os.path.join(bundle, "Contents", "Resources"))
    with open(os.path.join(bundle, "Contents", "Info.plist"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                '<key>CFBundleExecutable</key><string>quilo-desktop</string>'
                '<key>CFBundleShortVersionString</key><string>0.2.4</string></dict></plist>\n')
    chunk = 4 * MIB if size_mib >= 8 else 256 * 1024
    remaining = size_mib * MIB
    index = 0
    with open("/dev/urandom", "rb") as rnd:
        while remaining > 0:
            n = min(chunk, remaining)
            folder = "MacOS" if index == 0 else "Resources"
            name = "quilo-desktop" if index == 0 else f"pack-{index:03}.bin"
            with open(os.path.join(bundle, "Contents", folder, name), "wb") as f:
                f.write(rnd.read(n))
            remaining -= n
            index += 1
    os.chmod(os.path.join(bundle, "Contents", "MacOS", "quilo-desktop"), 0o755)
    archive = os.path.join(work, "Quilo_0.2.4.app.tar.gz")
    subprocess.run(["tar", "czf", archive, "-C", os.path.dirname(bundle), "Quilo.app"], check=True)
    shutil.rmtree(os.path.join(work, "src"))
    return archive


def bench_install_peak(exe, archive, work, times):
    peaks = []
    loaded = []
    for i in range(times):
        d = os.path.join(work, f"install-{i}")
        os.makedirs(os.path.join(d, "tmp"))
        res = subprocess.run([exe, archive, d], capture_output=True, text=True,
                             env={"PATH": "/usr/bin:/bin", "TMPDIR": os.path.join(d, "tmp")})
        if res.returncode != 0:
            raise RuntimeError(f"install_peak failed: {res.stderr}")
        data = json.loads(res.stdout)
        peaks.append(data["peak_kib"])
        loaded.append(data["loaded_kib"])
        shutil.rmtree(d)
    return {"archive_bytes": os.path.getsize(archive), "peak_kib": peaks, "loaded_kib": loaded}


# --- the report ---------------------------------------------------------------

def mmm(values):
    return min(values), statistics.median(values), max(values)


def fmt_mmm(values, scale=1.0, digits=3):
    lo, mid, hi = mmm(values)
    return f"{lo * scale:.{digits}f} / {mid * scale:.{digits}f} / {hi * scale:.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"


def machine_info():
    def cmd(*argv):
        try:
            return subprocess.run(list(argv), capture_output=True, text=True, timeout=20).stdout.strip()
        except OSError:
            return "not installed"
    cpu = "unknown"
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo", encoding="utf-8") as f:
        mem_kib = int(f.readline().split()[1])
    gpu = any(n.startswith("renderD") for n in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))
    return {
        "host": f"{platform.system()} {platform.release()} {platform.machine()}",
        "cpu": f"{cpu}, {os.cpu_count()} threads",
        "memory": f"{mem_kib / MIB:.1f} GiB",
        "load": " ".join(f"{x:.2f}" for x in os.getloadavg()),
        "gpu": "a render node in /dev/dri" if gpu else "none (no render node in /dev/dri)",
        "webkit": "WebKitGTK " + cmd("pkg-config", "--modversion", "webkit2gtk-4.1"),
        "chromium": cmd(CHROMIUM, "--version") if os.access(CHROMIUM, os.X_OK) else "not installed",
        "minisign": cmd("minisign", "-v"),
        "tar": cmd("tar", "--version").splitlines()[0] if shutil.which("tar") else "not installed",
    }


def write_report(path, machine, started, smoke, startup, micro, update):
    L = []
    L.append("# Quilo Desktop benchmarks" + (" (smoke run: tiny sizes, one run each)" if smoke else ""))
    L.append("")
    L.append(f"Generated by `bench/run.sh` on {started} (UTC).")
    L.append("")
    L.append("## Machine")
    L.append("")
    for k in ("host", "cpu", "memory", "load", "gpu", "webkit", "chromium", "minisign", "tar"):
        L.append(f"- {k}: {machine[k]}" + (" (1, 5, 15 min, at the start)" if k == "load" else ""))
    L.append("- load at the end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    L.append("- display: Xvfb 1920x1080x24, no window manager; the page is served over plain HTTP on 127.0.0.1")
    L.append("")
    L.append("Figures are min / median / max. Targets are judged on medians; nothing here is asserted.")
    L.append("")

    targets = []
    if startup and "programs" in startup:
        progs = startup["programs"]
        L.append("## Start-up to first paint and memory")
        L.append("")
        L.append(f"Launch until the page's report after its first animation frame reaches the local "
                 f"service; then, {startup['settle_s']} s later, the PSS of the whole process tree (UI, web and "
                 f"network processes, helpers). {startup['warmup']} warm-up round, then {startup['runs']} rounds "
                 f"alternating the programs (A B C A B C ...); a fresh home folder (and Chromium profile) each "
                 f"launch.")
        L.append("")
        L.append("CPU time is what the whole tree had used (user + system) when the paint report arrived: "
                 "less disturbed than the wall clock when the machine is busy.")
        L.append("")
        L.append("| program | first paint (s) | CPU to first paint (s) | PSS (MiB) |")
        L.append("|---|---|---|---|")
        for key, r in progs.items():
            L.append(f"| {r['name']} | {fmt_mmm(r['paint_s'])} | {fmt_mmm(r['cpu_s'], 1, 2)} | "
                     f"{fmt_mmm(r['pss_kib'], 1 / 1024, 1)} |")
        L.append("")
        L.append("PSS by process name (median over the runs, MiB). PSS splits a shared page among every process "
                 "on the machine that maps it, so other WebKit programs running at the same time lower the "
                 "totals; compare one process with its counterpart:")
        L.append("")
        for key, r in progs.items():
            meds = {n: statistics.median(v) for n, v in r["parts"].items()}
            parts = ", ".join(f"{n} {kib / 1024:.1f}" for n, kib in sorted(meds.items(), key=lambda x: -x[1]))
            L.append(f"- {r['name']}: {parts}")
        L.append("")
        med = {k: (statistics.median(r["paint_s"]), statistics.median(r["pss_kib"])) for k, r in progs.items()}
        base_keys = [k for k, r in progs.items() if r["baseline"]]
        if "ours" in med and base_keys:
            best_paint = min(base_keys, key=lambda k: med[k][0])
            best_pss = min(base_keys, key=lambda k: med[k][1])
            ratio = med["ours"][0] / med[best_paint][0]
            targets.append(("first paint: ours / best baseline", f"{ratio:.3f} (against {progs[best_paint]['name']})",
                            "≤ 1.05", ratio <= 1.05))
            extra = (med["ours"][1] - med[best_pss][1]) / 1024
            targets.append(("PSS: ours − best baseline", f"{extra:+.1f} MiB (against {progs[best_pss]['name']})",
                            "≤ +3 MiB", extra <= 3))
            if "baseline-default" in med:
                r = med["ours"][0] / med["baseline-default"][0]
                targets.append(("first paint: ours / baseline with engine defaults", f"{r:.3f}", "(for reference)",
                                None))
        if "ours" in med and "chromium" in med:
            ratio = med["ours"][0] / med["chromium"][0]
            targets.append(("first paint: ours / Chromium", f"{ratio:.3f}", "≤ 0.8", ratio <= 0.8))
            ratio = med["ours"][1] / med["chromium"][1]
            targets.append(("PSS: ours / Chromium", f"{ratio:.3f}", "≤ 0.6", ratio <= 0.6))
    elif startup:
        L.append(f"Start-up and memory: skipped ({startup.get('skipped')}).")
        L.append("")

    L.append("## Micro-benchmarks (Google Benchmark, real time per iteration)")
    L.append("")
    L.append("| program | benchmark | time |")
    L.append("|---|---|---|")
    for prog, rows in micro.items():
        if not rows:
            continue
        for name, row in rows.items():
            L.append(f"| {prog} | {name} | {fmt_mmm(row['times'])} {row['unit']} |")
    L.append("")

    def median_of(prog, name):
        rows = micro.get(prog) or {}
        row = rows.get(name)
        return statistics.median(row["times"]) if row else None

    v, m = median_of("verify_bench", "BM_VerifyArchive"), median_of("verify_bench", "BM_MinisignV")
    if v and m:
        targets.append(("verification: ours / `minisign -V`", f"{v / m:.3f}", "≤ 1.0", v / m <= 1.0))
    u, t = median_of("bundle_bench", "BM_UnpackBundle"), median_of("bundle_bench", "BM_TarXzf")
    if u and t:
        targets.append(("unpacking: ours / `tar xzf`", f"{u / t:.3f}", "≤ 1.1", u / t <= 1.1))

    if update:
        size = update["archive_bytes"]
        L.append("## The update path")
        L.append("")
        L.append(f"Archive: {size / MIB:.1f} MiB (`tar czf` of incompressible files) for unpacking and "
                 f"installation; verification uses verify_bench's own 200 MiB file. Peak memory is the maximum "
                 f"resident set of a driver that reads the archive into memory (as the download buffer holds "
                 f"it) and runs the whole installation (`sash::bundle::install_bundle`).")
        L.append("")
        L.append(f"- resident after reading the archive: {fmt_mmm(update['loaded_kib'], 1 / 1024, 1)} MiB")
        L.append(f"- peak of the whole installation: {fmt_mmm(update['peak_kib'], 1 / 1024, 1)} MiB")
        L.append("")
        peak = statistics.median(update["peak_kib"]) * 1024
        limit = size * 1.1 + 20 * MIB
        targets.append(("installation peak memory", f"{peak / MIB:.1f} MiB",
                        f"≤ archive × 1.1 + 20 MiB = {limit / MIB:.1f} MiB", peak <= limit))

    L.append("## Targets")
    L.append("")
    L.append("| figure | measured (median) | target | |")
    L.append("|---|---|---|---|")
    for name, value, target, ok in targets:
        L.append(f"| {name} | {value} | {target} | {'' if ok is None else verdict(ok)} |")
    L.append("")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(L))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="a build directory configured with -DQUILO_BENCH=ON")
    ap.add_argument("--smoke", action="store_true", help="each benchmark once, tiny sizes")
    ap.add_argument("--port", type=int, default=18091, help="the benchmark deployment's compiled-in port")
    ap.add_argument("--out", help="the report (default: bench/RESULTS.md, or the build directory's for --smoke)")
    ap.add_argument("--only", choices=["startup", "micro", "update"], action="append",
                    help="run only these parts (repeatable)")
    ap.add_argument("--programs", help="start-up: only these programs (comma-separated keys: ours, "
                    "baseline-default, baseline-shell-choice, baseline-software, baseline-no-dmabuf, "
                    "baseline-no-compositing, chromium)")
    ap.add_argument("--runs", type=int, help="start-up: rounds after the warm-up (default 11)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    parts = set(a.only or ["startup", "micro", "update"])
    out = a.out or (os.path.join(build, "bench", "RESULTS-smoke.md") if a.smoke else os.path.join(HERE, "RESULTS.md"))
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")
    machine = machine_info()

    def log(text):
        print(text, flush=True)

    work = tempfile.mkdtemp(prefix="quilo-bench-")
    raw = os.path.join(work, "raw")
    os.makedirs(raw)
    startup, micro, update = None, {}, None
    try:
        if "startup" in parts:
            log("== start-up to first paint and memory")
            startup = bench_startup(build, a.port, a.smoke, log,
                                    a.programs.split(",") if a.programs else None, a.runs)
        if "micro" in parts:
            log("== micro-benchmarks")
            micro["shell_bench"] = run_gbench(os.path.join(build, "bench", "shell_bench"), [], a.smoke, raw, log)
            if not a.smoke:
                micro["url_bench"] = run_gbench(os.path.join(build, "bench", "url_bench"), [], a.smoke, raw, log)
        if "update" in parts:
            log("== the update path")
            archive = make_archive(work, 2 if a.smoke else 200)
            micro["verify_bench"] = run_gbench(os.path.join(build, "bench", "verify_bench"), [], a.smoke, raw, log)
            micro["bundle_bench"] = run_gbench(os.path.join(build, "bench", "bundle_bench"), [archive], a.smoke,
                                               raw, log)
            update = bench_install_peak(os.path.join(build, "bench", "install_peak"), archive, work,
                                        1 if a.smoke else 3)
            log(f"  installation peak: {[k // 1024 for k in update['peak_kib']]} MiB")
        write_report(out, machine, started, a.smoke, startup, micro, update)
        log(f"== report: {out}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
