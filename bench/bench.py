#!/usr/bin/env python3
"""Measures Tindrake against nginx and against the machine's floor, each in turn on the same
core: CPU time per request, throughput, p99 latency, the memory that idle keep-alive
connections hold, and how long a fresh connection waits while another floods the server.
Called by bench/run.sh, inside a network namespace of its own, after the Release build."""

import argparse
import ctypes
import datetime
import json
import math
import os
import pathlib
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

REPO = pathlib.Path(__file__).resolve().parent.parent
BENCH = REPO / "bench"
TINDRAKE_PORT = 5000
NGINX_PORT = 8080
FLOOR_PORT = 5001
FILE_FLOOR_PORT = 5002
HTMX_PATH = "/static/lib/htmx.2.0.7.min.js"
SMALL_ASSET_SIZE = 4096
LARGE_ASSET_SIZE = 52224
MISSING_PATH = "/no/such/page"


@dataclass
class Workload:
    key: str
    label: str
    method: str
    path: str
    connections: int
    status: int = 200
    floor: str = ""  # the floor measured beside it: "floor" (the canned "/"), "file floor" or none


@dataclass
class Flood:
    key: str
    label: str
    kind: str  # the flood of bench/fairness.cpp


@dataclass
class Run:
    ns_per_request: float
    requests_per_second: float
    p99_us: float
    requests: int
    errors: int


@dataclass
class Server:
    name: str
    port: int
    process: subprocess.Popen
    pid: int  # the process that serves: Tindrake itself, nginx's one worker
    runs: dict = field(default_factory=dict)

    def cpu_ns(self):
        # First field of schedstat: time spent on a CPU, in ns, for each thread.
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError(f"no VmRSS for {self.name}")

    def check_alive(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.name} ended with status {self.process.returncode}")


libc = ctypes.CDLL(None, use_errno=True)


def end_with_parent():
    # A child that outlives a killed harness would hold its port and CPU.
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


started = []


def start(command, log, **kwargs):
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               preexec_fn=end_with_parent, **kwargs)
    started.append(process)
    return process


def stop_all():
    for process in reversed(started):
        if process.poll() is None:
            process.terminate()
    for process in reversed(started):
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for_port(port, process, name):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{name} ended at start with status {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{name} does not accept on port {port}")


def fetch_answer(port, method, path):
    """One request on a fresh connection; answers (status, headers, body, head bytes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
        length = "Content-Length: 0\r\n" if method == "POST" else ""
        conn.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{length}\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                raise RuntimeError(f"no answer to {method} {path} on port {port}")
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        want = int(headers.get("content-length", "0"))
        while len(body) < want:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        return status, headers, body, head + b"\r\n\r\n"


def fetch(port, method, path):
    """One request on a fresh connection; answers (status, headers, body)."""
    return fetch_answer(port, method, path)[:3]


def wait_until_serving(server, seconds):
    """Waits until the server answers "/" again, as after a flood that it may still be working off."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        server.check_alive()
        try:
            fetch(server.port, "GET", "/")
            return True
        except (OSError, RuntimeError):
            time.sleep(0.2)
    return False


def allowed_cpus():
    return sorted(os.sched_getaffinity(0))


def cpus_by_idleness(cpus):
    """The CPUs, least busy first, from half a second of /proc/stat: others share this machine."""
    def sample():
        times = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    values = list(map(int, fields))
                    times[int(name[3:])] = (sum(values), values[3] + values[4])  # all, idle + iowait
        return times
    before = sample()
    time.sleep(0.5)
    after = sample()
    def busy(cpu):
        total = after[cpu][0] - before[cpu][0]
        return 1 - (after[cpu][1] - before[cpu][1]) / total if total else 0
    return sorted(cpus, key=busy)


def find_assets(www, scratch):
    """The 4 KiB and 51 KiB files of www/, or stand-ins of those sizes where www/ has none."""
    names = {}
    for size, stand_in in ((SMALL_ASSET_SIZE, "bench-4k.txt"), (LARGE_ASSET_SIZE, "bench-51k.txt")):
        found = sorted(p.name for p in www.iterdir() if p.is_file() and p.stat().st_size == size)
        if found:
            names[size] = found[0]
        else:
            line = b"Tindrake bench stand-in: a line of text that fills a disk asset.\n"
            content = (line * (size // len(line) + 1))[:size]
            (scratch / stand_in).write_bytes(content)
            names[size] = stand_in
    return names[SMALL_ASSET_SIZE], names[LARGE_ASSET_SIZE]


def length_template(head):
    """The head with its Content-Length value as "{length}", for the file floor to fill in."""
    lines = head.split(b"\r\n")
    for i, line in enumerate(lines):
        name, colon, _ = line.partition(b":")
        if colon and name.strip().lower() == b"content-length":
            lines[i] = name + b": {length}"
            return b"\r\n".join(lines)
    raise RuntimeError("Tindrake's asset answer has no Content-Length")


def workloads(small, large):
    return [
        Workload("root", 'GET "/"', "GET", "/", 64, floor="floor"),
        Workload("root-c1", 'GET "/", 1 connection', "GET", "/", 1),
        Workload("root-c1000", 'GET "/", 1000 connections', "GET", "/", 1000, floor="floor"),
        Workload("counter", 'GET "/counter"', "GET", "/counter", 64),
        Workload("counter-post", 'POST "/counter"', "POST", "/counter", 64),
        Workload("htmx", "GET htmx", "GET", HTMX_PATH, 64),
        Workload("asset-4k", "GET /assets/ 4 KiB", "GET", f"/assets/{small}", 64, floor="file floor"),
        Workload("asset-51k", "GET /assets/ 51 KiB", "GET", f"/assets/{large}", 64, floor="file floor"),
        Workload("missing", "GET missing (404)", "GET", MISSING_PATH, 64, 404),
    ]


# The "/" workloads whose floor ratio is a goal get more rounds by default than the others.
CLOSE_ROUNDS, OTHER_ROUNDS = 15, 9
CLOSE_KEYS = ("root", "root-c1000")

FLOODS = [
    Flood("flood-pipeline", "one connection pipelines GET /time, reading its answers", "pipeline"),
    Flood("flood-head", "one connection sends a head that never ends", "head"),
    Flood("flood-chunked", "one connection pipelines chunked PUTs of 1-byte chunks", "chunked"),
    Flood("flood-unread", "500 connections pipeline 1,000 GET /time each, never read; one probe",
          "unread"),
]


def nginx_string(data):
    # A double-quoted nginx string: backslash and quote escaped; "$" would start a variable.
    text = data.decode("utf-8")
    if "$" in text:
        raise RuntimeError("a body with '$' cannot go into nginx's return")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_nginx_config(scratch, root, www, counter_body, worker_connections):
    (scratch / "nginx-temp").mkdir(exist_ok=True)
    temp = scratch / "nginx-temp"
    config = f"""
worker_processes 1;
daemon off;
master_process on;
pid {scratch}/nginx.pid;
error_log {scratch}/nginx-error.log warn;
worker_rlimit_nofile {worker_connections + 100};
events {{
    worker_connections {worker_connections};
}}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    charset utf-8;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    access_log off;
    server_tokens off;
    keepalive_timeout 3600s;
    keepalive_requests 1000000000;
    open_file_cache max=1000 inactive=60s;
    open_file_cache_valid 60s;
    open_file_cache_min_uses 1;
    open_file_cache_errors on;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen {NGINX_PORT} backlog=4096;
        root {root};
        location = / {{
            try_files /index.html =404;
        }}
        location = /counter {{
            default_type "text/html";
            return 200 {nginx_string(counter_body)};
        }}
        location /assets/ {{
            alias {www}/;
        }}
    }}
}}
"""
    path = scratch / "nginx.conf"
    path.write_text(config)
    return path


def worker_of(master_pid):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        children = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            # The fields after the command name, which may hold blanks.
            fields = stat.rsplit(")", 1)[1].split()
            if int(fields[1]) == master_pid:
                children.append(int(entry))
        if len(children) == 1:
            return children[0]
        time.sleep(0.05)
    raise RuntimeError(f"nginx master {master_pid} has no single worker")


def write_wrk_script(scratch, workload):
    lines = []
    if workload.method != "GET":
        # wrk then sends "Content-Length: 0", as a browser's empty POST does.
        lines += [f'wrk.method = "{workload.method}"', 'wrk.body = ""']
    lines += [
        "done = function(summary, latency, requests)",
        "  local e = summary.errors",
        '  io.write(string.format("BENCH %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f\\n",',
        "    summary.requests, summary.duration, e.connect, e.read, e.write, e.status, e.timeout,",
        "    latency:percentile(99)))",
        "end",
    ]
    path = scratch / f"wrk-{workload.key}.lua"
    path.write_text("\n".join(lines) + "\n")
    return path


def measure(server, workload, script, duration, client_cpus):
    threads = min(workload.connections, len(client_cpus))
    command = ["taskset", "-c", ",".join(map(str, client_cpus)), "wrk", "-t", str(threads),
               "-c", str(workload.connections), "-d", f"{duration}s", "--latency", "-s", str(script),
               f"http://127.0.0.1:{server.port}{workload.path}"]
    server.check_alive()
    before = server.cpu_ns()
    result = subprocess.run(command, capture_output=True, text=True, timeout=duration + 60,
                            preexec_fn=end_with_parent)
    # Let the server finish the closes of the run's connections: they are part of its cost.
    time.sleep(0.2)
    after = server.cpu_ns()
    server.check_alive()
    line = next((l for l in result.stdout.splitlines() if l.startswith("BENCH ")), None)
    if result.returncode != 0 or line is None:
        raise RuntimeError(f"wrk failed on {server.name} {workload.key}:\n{result.stdout}{result.stderr}")
    requests, duration_us, connect, read, write, status, timeout, p99 = map(float, line.split()[1:])
    # The 404 workload answers non-2xx by design; any other error counts.
    status_errors = 0 if workload.status >= 400 else status
    errors = int(connect + read + write + status_errors + timeout)
    if requests == 0:
        raise RuntimeError(f"no request completed on {server.name} {workload.key}")
    return Run((after - before) / requests, requests / (duration_us / 1e6), p99, int(requests), errors)


def idle_memory(server, count, client_cpus, log):
    before = server.rss_kib()
    client = subprocess.Popen(
        ["taskset", "-c", ",".join(map(str, client_cpus)), sys.executable,
         str(BENCH / "idle_clients.py"), str(server.port), str(count), "/"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True,
        preexec_fn=end_with_parent)
    started.append(client)
    try:
        ready, _, _ = select.select([client.stdout], [], [], 180)
        line = client.stdout.readline() if ready else ""
        if not line.startswith("ready "):
            raise RuntimeError(f"the idle client got no answers from {server.name}")
        held = int(line.split()[1])
        time.sleep(0.5)
        server.check_alive()
        after = server.rss_kib()
    finally:
        client.stdin.close()
        client.wait(timeout=60)
    return held, before, after


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, share):
    """Nearest rank: the smallest value that at least `share` of the values do not exceed."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)] if ordered else float("nan")


def describe_machine(cpus, server_cpu, client_cpus, binary):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    def git(*words):
        return subprocess.run(["git", "-C", str(REPO), *words], capture_output=True, text=True).stdout.strip()
    # The bench's own commits come on top of Tindrake's: name the last one that changed it.
    built = git("log", "-1", "--format=%h %s", "--", "src", "CMakeLists.txt")
    dirty = git("status", "--porcelain", "--", "src")
    if pathlib.Path(binary).resolve() == (REPO / "build-release" / "tindrake").resolve():
        tindrake = f"Tindrake: {built}{' (src/ changed)' if dirty else ''}; HEAD {git('log', '-1', '--format=%h')}"
    else:
        tindrake = f"Tindrake: {binary}"
    nginx = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip()
    return [
        tindrake,
        f"{nginx}; wrk {subprocess.run(['wrk', '--version'], capture_output=True, text=True).stdout.split()[1]}",
        f"{model}, {len(cpus)} CPUs; Tindrake, nginx and the floors all on CPU {server_cpu}, one after "
        f"another in an order that turns every run; wrk on CPUs {','.join(map(str, client_cpus))}; "
        f"floods on CPU {client_cpus[0]}, probes on CPU {client_cpus[1]}",
    ]


def per_round(runs, of, to):
    """The ratios of the rounds that measured both, each `of` / `to` from the same round."""
    return [runs[of][r].ns_per_request / runs[to][r].ns_per_request
            for r in runs[to] if r in runs[of]]


def format_table(loads, measured, comparable, floor_comparable):
    rows = ["| workload | Tindrake ns/req | nginx ns/req | Tindrake / nginx (median of rounds) | range "
            "| floor ns/req | floor / Tindrake (median of rounds) | range "
            "| Tindrake req/s | nginx req/s | Tindrake p99 ms | nginx p99 ms |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    ratios, floor_ratios = {}, {}
    for w in loads:
        runs = measured[w.key]
        t, n = list(runs["Tindrake"].values()), list(runs["nginx"].values())
        if not t or not n:
            continue
        versus_nginx = per_round(runs, "Tindrake", "nginx")
        ratios[w.key] = median(versus_nginx)
        errors = {name: sum(r.errors for r in by_round.values()) for name, by_round in runs.items()}
        note = "".join(f" (errors: {name} {count})" for name, count in errors.items() if count)
        if w.key not in comparable:
            note += " (NOT COMPARABLE: see the answers below)"
        floor_cells = "| – | – | – "
        if w.floor and runs.get(w.floor):
            versus_floor = per_round(runs, w.floor, "Tindrake")
            floor_ratios[w.key] = median(versus_floor)
            shown = f"{floor_ratios[w.key]:.2f}" + ("" if w.key in floor_comparable else " (NOT COMPARABLE)")
            floor_cells = (f"| {median([r.ns_per_request for r in runs[w.floor].values()]):,.0f} "
                           f"({w.floor}) | {shown} | {min(versus_floor):.2f}-{max(versus_floor):.2f} ")
        rows.append(
            f"| {w.label}{note} | {median([r.ns_per_request for r in t]):,.0f} "
            f"| {median([r.ns_per_request for r in n]):,.0f} | {ratios[w.key]:.2f} "
            f"| {min(versus_nginx):.2f}-{max(versus_nginx):.2f} {floor_cells}"
            f"| {median([r.requests_per_second for r in t]):,.0f} "
            f"| {median([r.requests_per_second for r in n]):,.0f} "
            f"| {median([r.p99_us for r in t]) / 1000:.2f} | {median([r.p99_us for r in n]) / 1000:.2f} |")
    return rows, ratios, floor_ratios


def probe_flood(flood, tindrake, program, cpus, probes, interval_ms, timeout_s, log):
    """One fairness row: the flood against Tindrake, and the latency of each probe (None: failed)."""
    command = ["taskset", "-c", f"{cpus[0]},{cpus[1]}", str(program), flood.kind, str(tindrake.port),
               str(probes), str(interval_ms), str(int(timeout_s * 1000))]
    tindrake.check_alive()
    result = subprocess.run(command, capture_output=True, text=True,
                            timeout=probes * interval_ms / 1000 + timeout_s + 60, preexec_fn=end_with_parent)
    log.write(result.stdout + result.stderr)
    latencies, failures, flood_line = [], {}, None
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields[:1] == ["probe"]:
            if fields[2] == "ok":
                latencies.append(int(fields[3]) / 1000)
            else:
                latencies.append(None)
                failures[fields[3]] = failures.get(fields[3], 0) + 1
        elif fields[:1] == ["flood"]:
            flood_line = fields
    if result.returncode != 0 or flood_line is None:
        raise RuntimeError(f"the fairness probe {flood.kind} failed:\n{result.stdout}{result.stderr}")
    seconds, sent, received, ended = float(flood_line[1]), int(flood_line[2]), int(flood_line[3]), flood_line[4]
    return {"latencies_ms": latencies, "failures": failures, "flood_seconds": seconds,
            "flood_sent": sent, "flood_received": received, "flood_ended": ended}


def fairness_figures(row, timeout_s):
    """Median, p99 and max of a row's probes, a failed probe counting as longer than any."""
    values = [math.inf if v is None else v for v in row["latencies_ms"]]
    return median(values), percentile(values, 0.99), max(values)


def format_ms(value, timeout_s, unit=""):
    return f"no answer in {timeout_s:g} s" if math.isinf(value) else f"{value:,.2f}{unit}"


def format_fairness(floods, fairness, timeout_s):
    rows = ["| flood | flood sent | flood answers read | probes answered | median ms | p99 ms | max ms |",
            "|---|---:|---:|---:|---:|---:|---:|"]
    for flood in floods:
        row = fairness.get(flood.key)
        if row is None:
            continue
        if "skipped" in row:
            rows.append(f"| {flood.label} | {row['skipped']} | | | | | |")
            continue
        answered = sum(v is not None for v in row["latencies_ms"])
        med, p99, top = fairness_figures(row, timeout_s)
        rate = row["flood_sent"] / row["flood_seconds"] / 1e6 if row["flood_seconds"] else 0
        ended = "" if row["flood_ended"] == "by-probe-end" else f" (ended {row['flood_ended']})"
        failures = ", ".join(f"{count} {why}" for why, count in row["failures"].items())
        rows.append(f"| {flood.label}{ended} | {row['flood_sent'] / 1e6:,.1f} MB in {row['flood_seconds']:.1f} s "
                    f"({rate:,.1f} MB/s) | {row['flood_received'] / 1e6:,.1f} MB "
                    f"| {answered} of {len(row['latencies_ms'])}{f' ({failures})' if failures else ''} "
                    f"| {format_ms(med, timeout_s)} | {format_ms(p99, timeout_s)} | {format_ms(top, timeout_s)} |")
    return rows


def judge(ratios, floor_ratios, runs, memory, fairness, floods, timeout_s, comparable, floor_comparable):
    """The goals, each as one line: PASS or FAIL with the figure."""
    lines = []
    left_out = [k for k in ratios if k not in comparable]
    if left_out:
        lines.append(f"NOT JUDGED: {', '.join(left_out)}: Tindrake's and nginx's answers differ")
    left_out = [k for k in floor_ratios if k not in floor_comparable]
    if left_out:
        lines.append(f"NOT JUDGED: {', '.join(left_out)}: Tindrake's and the floor's answers differ")
    ratios = {k: v for k, v in ratios.items() if k in comparable}
    floor_ratios = {k: v for k, v in floor_ratios.items() if k in floor_comparable}

    def verdict(ok):
        return "PASS" if ok else "FAIL"

    present = [k for k in ("root", "counter", "counter-post", "htmx", "missing") if k in ratios]
    if present:
        shown = ", ".join(f"{k} {ratios[k]:.2f}" for k in present)
        lines.append(f"{verdict(all(ratios[k] <= 0.6 for k in present))}: CPU per request at most 0.6 "
                     f"times nginx's ({shown})")
    for keys, what in ((("root", "root-c1000"), "floor"), (("asset-4k", "asset-51k"), "file floor")):
        present = [k for k in keys if k in floor_ratios]
        if present:
            shown = ", ".join(f"{k} {floor_ratios[k]:.3f}" for k in present)
            lines.append(f"{verdict(all(floor_ratios[k] >= 0.9 for k in present))}: the {what}'s CPU per "
                         f"request at least 0.9 times Tindrake's ({shown})")
    many, some = runs.get("root-c1000"), runs.get("root")
    if many and some:
        share = median([r.requests_per_second for r in many]) / median([r.requests_per_second for r in some])
        p99 = median([r.p99_us for r in many]) / 1000
        lines.append(f"{verdict(share >= 0.9)}: Tindrake's throughput at 1000 connections is "
                     f"{share:.0%} of that at 64 (at least 90%)")
        lines.append(f"{verdict(p99 < 100)}: Tindrake's p99 latency at 1000 connections is "
                     f"{p99:.2f} ms (under 100 ms)")
    if "Tindrake" in memory:
        per = memory["Tindrake"]["bytes_per_connection"]
        lines.append(f"{verdict(per <= 1024)}: Tindrake holds {per:,.0f} bytes per idle keep-alive "
                     f"connection (at most 1024)")
    for flood in floods:
        row = fairness.get(flood.key)
        if row is None:
            continue
        if "skipped" in row:
            lines.append(f"FAIL: {flood.label}: {row['skipped']}")
            continue
        _, p99, _ = fairness_figures(row, timeout_s)
        if len(row["latencies_ms"]) == 1:
            # One probe behind many connections is a figure to read, not a goal: it waits for a
            # turn in which each of them is served once.
            lines.append(f"INFO: {flood.label}: the probe's latency {format_ms(p99, timeout_s, ' ms')}")
            continue
        lines.append(f"{verdict(p99 < 10)}: {flood.label}: p99 of {len(row['latencies_ms'])} probes "
                     f"{format_ms(p99, timeout_s, ' ms')} (under 10 ms)")
    return lines


def check_answers(loads, tindrake, nginx, floors):
    """Each workload's answers from every server, so that a table never compares unlike bytes."""
    lines = ["| workload | path | Tindrake | nginx | same body | floor's answer |", "|---|---|---|---|---|---|"]
    comparable, floor_comparable = set(), set()
    for w in loads:
        ts, _, tb, th = fetch_answer(tindrake.port, w.method, w.path)
        ns, _, nb = fetch(nginx.port, w.method, w.path)
        if w.status == 404:
            same = "no (each its own 404 page)"
        elif w.method == "POST":
            same = "yes, but for the count" if len(tb) - len(nb) in (0, 1, 2) else "NO"
        else:
            same = "yes" if tb == nb else "NO"
        flag = "" if ts == ns == w.status else " (UNEXPECTED STATUS)"
        if not flag and same != "NO":
            comparable.add(w.key)
        floor = "–"
        if w.floor:
            _, _, fb, fh = fetch_answer(floors[w.floor].port, w.method, w.path)
            floor = "the same bytes" if fh + fb == th + tb else "NOT THE SAME BYTES"
            if fh + fb == th + tb and ts == w.status:
                floor_comparable.add(w.key)
        lines.append(f"| {w.label}{flag} | {w.path} | {ts}, {len(tb)} bytes | {ns}, {len(nb)} bytes "
                     f"| {same} | {floor} |")
    return lines, comparable, floor_comparable


def rounds_of(w, args):
    if args.rounds:
        return args.rounds
    return CLOSE_ROUNDS if w.key in CLOSE_KEYS else OTHER_ROUNDS


def takes_part(w, round_number, total, args):
    # A workload of fewer rounds than the run is spread evenly over it.
    mine = rounds_of(w, args)
    return round_number * mine // total > (round_number - 1) * mine // total


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=0,
                        help=f"interleaved rounds of every workload (default {CLOSE_ROUNDS} for "
                             f"{' and '.join(CLOSE_KEYS)}, {OTHER_ROUNDS} for the others)")
    parser.add_argument("--duration", type=int, default=2, help="seconds per wrk run (default 2)")
    parser.add_argument("--idle", type=int, default=10000,
                        help="idle keep-alive connections for the memory figure (default 10000, 0 skips)")
    parser.add_argument("--only", default="",
                        help="comma-separated keys to run: workloads (root, htmx, ...), floods "
                             "(flood-pipeline, ..., or flood for all four) and idle")
    parser.add_argument("--probes", type=int, default=120, help="fairness probes per flood (default 120)")
    parser.add_argument("--probe-interval", type=int, default=50,
                        help="milliseconds between two probes (default 50)")
    parser.add_argument("--probe-timeout", type=float, default=10,
                        help="seconds after which a probe without its answer has failed (default 10)")
    parser.add_argument("--binary", default=str(REPO / "build-release" / "tindrake"))
    parser.add_argument("--floor", default=str(REPO / "build-release" / "bench" / "floor"))
    parser.add_argument("--fairness", default=str(REPO / "build-release" / "bench" / "fairness"))
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    only = set(filter(None, args.only.split(",")))
    if "flood" in only:
        only |= {f.key for f in FLOODS}
    idle = min(args.idle, hard - 200) if not only or "idle" in only else 0
    if idle < args.idle and idle > 0:
        print(f"note: the descriptor limit is {hard}: {idle} idle connections, not {args.idle}")

    cpus = allowed_cpus()
    if len(cpus) < 4:
        sys.exit("the bench needs at least 4 CPUs: one for the servers and three or more for the clients")
    # CPU 0 takes most of the machine's own interrupts; leave it out where there are enough.
    ranked = cpus_by_idleness(cpus[1:] if len(cpus) >= 8 else cpus)
    server_cpu = ranked[0]
    client_cpus = sorted(ranked[1:5])

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tindrake-bench."))
    results_dir = REPO / "build-release" / "bench-results"
    results_dir.mkdir(parents=True, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    log = open(results_dir / f"{stamp}.log", "w")
    try:
        # The executable serves www/ beside its own folder: lay out bin/ and www/ of our own.
        # The file floor runs from the same bin/, so its paths are as long as Tindrake's.
        os.chmod(scratch, 0o755)  # nginx's worker may run as nobody
        (scratch / "bin").mkdir()
        shutil.copy2(args.binary, scratch / "bin" / "tindrake")
        shutil.copy2(args.floor, scratch / "bin" / "floor")
        www = scratch / "www"
        shutil.copytree(REPO / "www", www)
        small, large = find_assets(www, www)
        loads = workloads(small, large)
        floods = FLOODS
        if only:
            loads = [w for w in loads if w.key in only]
            floods = [f for f in floods if f.key in only]
            unknown = only - {w.key for w in workloads(small, large)} - {f.key for f in FLOODS} - {"idle", "flood"}
            if unknown:
                sys.exit(f"unknown keys for --only: {', '.join(sorted(unknown))}")

        process = start(["taskset", "-c", str(server_cpu), str(scratch / "bin" / "tindrake")], log,
                        cwd=scratch)
        wait_for_port(TINDRAKE_PORT, process, "Tindrake")
        tindrake = Server("Tindrake", TINDRAKE_PORT, process, process.pid)

        # nginx serves the bytes that Tindrake answers, so both send the same bodies.
        root = scratch / "nginx-root"
        (root / HTMX_PATH.lstrip("/")).parent.mkdir(parents=True)
        _, _, index, index_head = fetch_answer(TINDRAKE_PORT, "GET", "/")
        (root / "index.html").write_bytes(index)
        status, _, htmx = fetch(TINDRAKE_PORT, "GET", HTMX_PATH)
        if status != 200:
            source = REPO / HTMX_PATH.lstrip("/")
            htmx = source.read_bytes() if source.exists() else b"/* htmx stand-in */\n" * 2600
        (root / HTMX_PATH.lstrip("/")).write_bytes(htmx)
        counter = fetch(TINDRAKE_PORT, "GET", "/counter")[2]
        config = write_nginx_config(scratch, root, www, counter, max(idle, 1000) + 1000)
        process = start(["taskset", "-c", str(server_cpu), "nginx", "-p", f"{scratch}/", "-c", str(config)],
                        log)
        wait_for_port(NGINX_PORT, process, "nginx")
        nginx = Server("nginx", NGINX_PORT, process, worker_of(process.pid))

        # The floor answers every request with Tindrake's bytes for "/"; the file floor reads
        # the two asset files anew per request and sends them under Tindrake's own heads.
        (scratch / "floor-answer").write_bytes(index_head + index)
        process = start(["taskset", "-c", str(server_cpu), str(scratch / "bin" / "floor"), str(FLOOR_PORT),
                         "--answer", str(scratch / "floor-answer")], log, cwd=scratch)
        wait_for_port(FLOOR_PORT, process, "the floor")
        floor = Server("floor", FLOOR_PORT, process, process.pid)
        asset_args = []
        for i, name in enumerate((small, large)):
            head = fetch_answer(TINDRAKE_PORT, "GET", f"/assets/{name}")[3]
            (scratch / f"floor-head-{i}").write_bytes(length_template(head))
            asset_args += ["--asset", f"/assets/{name}", str(scratch / f"floor-head-{i}")]
        process = start(["taskset", "-c", str(server_cpu), str(scratch / "bin" / "floor"),
                         str(FILE_FLOOR_PORT)] + asset_args, log, cwd=scratch)
        wait_for_port(FILE_FLOOR_PORT, process, "the file floor")
        file_floor = Server("file floor", FILE_FLOOR_PORT, process, process.pid)
        floors = {"floor": floor, "file floor": file_floor}
        servers = [tindrake, nginx]

        header = describe_machine(cpus, server_cpu, client_cpus, args.binary)
        print("\n".join(header), flush=True)
        answers, comparable, floor_comparable = check_answers(loads, tindrake, nginx, floors)
        if loads:
            print("\nAnswers compared:\n" + "\n".join(answers), flush=True)

        memory = {}
        if idle > 0:
            print(f"\nIdle keep-alive connections: {idle} on each server ...", flush=True)
            for server in servers:
                held, before, after = idle_memory(server, idle, client_cpus, log)
                per = (after - before) * 1024 / held if held else float("nan")
                memory[server.name] = {"connections": held, "rss_before_kib": before,
                                       "rss_after_kib": after, "bytes_per_connection": per}
                print(f"{server.name}: VmRSS {before:,} KiB -> {after:,} KiB with {held} connections: "
                      f"{per:,.0f} bytes per connection", flush=True)

        def servers_of(w):
            return servers + ([floors[w.floor]] if w.floor else [])

        # measured[workload][server name][round] = Run
        measured = {w.key: {s.name: {} for s in servers_of(w)} for w in loads}
        total_rounds = max((rounds_of(w, args) for w in loads), default=0)
        if loads:
            scripts = {w.key: write_wrk_script(scratch, w) for w in loads}
            runs = sum(len(servers_of(w)) * (rounds_of(w, args) + 1) for w in loads)
            print(f"\n{total_rounds} rounds of {len(loads)} workloads, {args.duration} s per run, "
                  f"{runs} runs, about {runs * (args.duration + 0.4) / 60:.0f} min ...", flush=True)
            # A first run of each, not counted: page faults and caches warm up.
            for w in loads:
                for server in servers_of(w):
                    measure(server, w, scripts[w.key], 1, client_cpus)
        for round_number in range(1, total_rounds + 1):
            for index, w in enumerate(loads):
                if not takes_part(w, round_number, total_rounds, args):
                    continue
                # All on the same CPU, one after another; the order turns, so that none of
                # them always runs first, or right after a given other.
                order = servers_of(w)
                turn = (round_number + index) % len(order)
                for server in order[turn:] + order[:turn]:
                    run = measure(server, w, scripts[w.key], args.duration, client_cpus)
                    measured[w.key][server.name][round_number] = run
                    print(f"round {round_number} {w.key:13} {server.name:10} {run.ns_per_request:9,.0f} ns/req "
                          f"{run.requests_per_second:10,.0f} req/s p99 {run.p99_us / 1000:7.2f} ms",
                          file=log, flush=True)
            print(f"round {round_number} of {total_rounds} done", flush=True)

        fairness = {}
        if floods:
            print(f"\nFairness: {len(floods)} floods against Tindrake, {args.probes} probes each, one every "
                  f"{args.probe_interval} ms ...", flush=True)
        for flood in floods:
            # A flood that Tindrake is still working off would weigh on the next one.
            if not wait_until_serving(tindrake, 60):
                fairness[flood.key] = {"skipped": "Tindrake did not answer \"/\" within 60 s of the last flood"}
                continue
            row = probe_flood(flood, tindrake, args.fairness, client_cpus, args.probes, args.probe_interval,
                              args.probe_timeout, log)
            fairness[flood.key] = row
            med, p99, top = fairness_figures(row, args.probe_timeout)
            print(f"{flood.key}: median {format_ms(med, args.probe_timeout, ' ms')}, "
                  f"p99 {format_ms(p99, args.probe_timeout, ' ms')}", flush=True)

        table, ratios, floor_ratios = format_table(loads, measured, comparable, floor_comparable)
        tindrake_runs = {k: list(v["Tindrake"].values()) for k, v in measured.items()}
        verdicts = judge(ratios, floor_ratios, tindrake_runs, memory, fairness, floods, args.probe_timeout,
                         comparable, floor_comparable)
        report = list(header)
        if loads:
            counts = sorted({rounds_of(w, args) for w in loads}, reverse=True)
            report += ["", f"{' or '.join(map(str, counts))} interleaved rounds, {args.duration} s per run, "
                       "every server on the same CPU; CPU time of each server's own threads per completed "
                       "request; medians.", ""]
            report += table + [""] + answers + [""]
        if memory:
            report += [f"Idle keep-alive connections ({memory[s.name]['connections']} each): "
                       f"{s.name} {memory[s.name]['bytes_per_connection']:,.0f} bytes per connection"
                       for s in servers] + [""]
        if fairness:
            report += [f"Fairness: a fresh connection every {args.probe_interval} ms sends GET /time while "
                       f"a flood runs; from connect to the answer's last byte.", ""]
            report += format_fairness(floods, fairness, args.probe_timeout) + [""]
        report += verdicts
        print("\n" + "\n".join(report))
        (results_dir / f"{stamp}.md").write_text("\n".join(report) + "\n")
        raw = {w: {name: {r: vars(run) for r, run in by_round.items()} for name, by_round in by_server.items()}
               for w, by_server in measured.items()}
        (results_dir / f"{stamp}.json").write_text(
            json.dumps({"runs": raw, "memory": memory, "fairness": fairness}, indent=1))
        print(f"\nResults: {results_dir}/{stamp}.md (raw runs: .json, log: .log)")
    finally:
        stop_all()
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
