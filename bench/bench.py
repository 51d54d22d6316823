#!/usr/bin/env python3
"""Measures Tindrake against nginx on one core each: CPU time per request, throughput, p99
latency and the memory that idle keep-alive connections hold. Called by bench/run.sh, inside a
network namespace of its own, after the Release build."""

import argparse
import ctypes
import datetime
import json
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


def fetch(port, method, path):
    """One request on a fresh connection; answers (status, headers, body)."""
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
        return status, headers, body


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


def pin(server, cpu):
    # Every thread of the server's processes: nginx's master and worker, Tindrake itself.
    for pid in {server.process.pid, server.pid}:
        for task in os.listdir(f"/proc/{pid}/task"):
            os.sched_setaffinity(int(task), {cpu})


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


def workloads(small, large):
    return [
        Workload("root", 'GET "/"', "GET", "/", 64),
        Workload("root-c1", 'GET "/", 1 connection', "GET", "/", 1),
        Workload("root-c1000", 'GET "/", 1000 connections', "GET", "/", 1000),
        Workload("counter", 'GET "/counter"', "GET", "/counter", 64),
        Workload("counter-post", 'POST "/counter"', "POST", "/counter", 64),
        Workload("htmx", "GET htmx", "GET", HTMX_PATH, 64),
        Workload("asset-4k", "GET /assets/ 4 KiB", "GET", f"/assets/{small}", 64),
        Workload("asset-51k", "GET /assets/ 51 KiB", "GET", f"/assets/{large}", 64),
        Workload("missing", "GET missing (404)", "GET", MISSING_PATH, 64, 404),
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


def describe_machine(cpus, tindrake_cpu, nginx_cpu, client_cpus):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    commit = subprocess.run(["git", "-C", str(REPO), "log", "-1", "--format=%h %s"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "--", "src"],
                           capture_output=True, text=True).stdout.strip()
    nginx = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip()
    return [
        f"Tindrake: {commit}{' (src/ changed)' if dirty else ''}",
        f"{nginx}; wrk {subprocess.run(['wrk', '--version'], capture_output=True, text=True).stdout.split()[1]}",
        f"{model}, {len(cpus)} CPUs; Tindrake on CPU {tindrake_cpu} and nginx on CPU {nginx_cpu}, "
        f"swapped every round; wrk on CPUs {','.join(map(str, client_cpus))}",
    ]


def format_table(loads, tindrake, nginx, comparable):
    rows = ["| workload | Tindrake ns/req | nginx ns/req | ratio (median of rounds) | ratio range "
            "| Tindrake req/s | nginx req/s | Tindrake p99 ms | nginx p99 ms |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    ratios = {}
    for w in loads:
        t, n = tindrake.runs.get(w.key, []), nginx.runs.get(w.key, [])
        if not t or not n:
            continue
        per_round = [a.ns_per_request / b.ns_per_request for a, b in zip(t, n)]
        ratios[w.key] = median(per_round)
        errors = sum(r.errors for r in t), sum(r.errors for r in n)
        note = f" (errors: Tindrake {errors[0]}, nginx {errors[1]})" if any(errors) else ""
        if w.key not in comparable:
            note += " (NOT COMPARABLE: see the answers below)"
        rows.append(
            f"| {w.label}{note} | {median([r.ns_per_request for r in t]):,.0f} "
            f"| {median([r.ns_per_request for r in n]):,.0f} | {ratios[w.key]:.2f} "
            f"| {min(per_round):.2f}-{max(per_round):.2f} "
            f"| {median([r.requests_per_second for r in t]):,.0f} "
            f"| {median([r.requests_per_second for r in n]):,.0f} "
            f"| {median([r.p99_us for r in t]) / 1000:.2f} | {median([r.p99_us for r in n]) / 1000:.2f} |")
    return rows, ratios


def judge(ratios, tindrake, memory, comparable):
    """The goals, each as one line: PASS or FAIL with the figure."""
    lines = []
    left_out = [k for k in ratios if k not in comparable]
    if left_out:
        lines.append(f"NOT JUDGED: {', '.join(left_out)}: the two servers' answers differ")
    ratios = {k: v for k, v in ratios.items() if k in comparable}

    def verdict(ok):
        return "PASS" if ok else "FAIL"

    for keys, limit in ((("root", "counter", "counter-post", "htmx", "missing"), 0.6),
                        (("asset-4k", "asset-51k"), 1.0)):
        present = [k for k in keys if k in ratios]
        if present:
            shown = ", ".join(f"{k} {ratios[k]:.2f}" for k in present)
            lines.append(f"{verdict(all(ratios[k] <= limit for k in present))}: CPU per request at "
                         f"most {limit} times nginx's ({shown})")
    many, some = tindrake.runs.get("root-c1000"), tindrake.runs.get("root")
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
    return lines


def check_answers(loads, tindrake, nginx):
    """Each workload's answers from both servers, so that a table never compares unlike bytes."""
    lines = ["| workload | path | Tindrake | nginx | same body |", "|---|---|---|---|---|"]
    comparable = set()
    for w in loads:
        ts, _, tb = fetch(tindrake.port, w.method, w.path)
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
        lines.append(f"| {w.label}{flag} | {w.path} | {ts}, {len(tb)} bytes | {ns}, {len(nb)} bytes "
                     f"| {same} |")
    return lines, comparable


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds (default 9)")
    parser.add_argument("--duration", type=int, default=2, help="seconds per wrk run (default 2)")
    parser.add_argument("--idle", type=int, default=10000,
                        help="idle keep-alive connections for the memory figure (default 10000, 0 skips)")
    parser.add_argument("--only", default="", help="comma-separated workload keys to run, e.g. root,htmx")
    parser.add_argument("--binary", default=str(REPO / "build-release" / "tindrake"))
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    idle = min(args.idle, hard - 200)
    if idle < args.idle:
        print(f"note: the descriptor limit is {hard}: {idle} idle connections, not {args.idle}")

    cpus = allowed_cpus()
    if len(cpus) < 4:
        sys.exit("the bench needs at least 4 CPUs: one per server and two or more for wrk")
    # CPU 0 takes most of the machine's own interrupts; leave it out where there are enough.
    ranked = cpus_by_idleness(cpus[1:] if len(cpus) >= 8 else cpus)
    tindrake_cpu, nginx_cpu = ranked[0], ranked[1]
    client_cpus = sorted(ranked[2:6])

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tindrake-bench."))
    results_dir = REPO / "build-release" / "bench-results"
    results_dir.mkdir(parents=True, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    log = open(results_dir / f"{stamp}.log", "w")
    try:
        # The executable serves www/ beside its own folder: lay out bin/ and www/ of our own.
        os.chmod(scratch, 0o755)  # nginx's worker may run as nobody
        (scratch / "bin").mkdir()
        shutil.copy2(args.binary, scratch / "bin" / "tindrake")
        www = scratch / "www"
        shutil.copytree(REPO / "www", www)
        small, large = find_assets(www, www)
        loads = workloads(small, large)
        if args.only:
            keep = set(args.only.split(","))
            loads = [w for w in loads if w.key in keep]

        process = start(["taskset", "-c", str(tindrake_cpu), str(scratch / "bin" / "tindrake")], log,
                        cwd=scratch)
        wait_for_port(TINDRAKE_PORT, process, "Tindrake")
        tindrake = Server("Tindrake", TINDRAKE_PORT, process, process.pid)

        # nginx serves the bytes that Tindrake answers, so both send the same bodies.
        root = scratch / "nginx-root"
        (root / HTMX_PATH.lstrip("/")).parent.mkdir(parents=True)
        (root / "index.html").write_bytes(fetch(TINDRAKE_PORT, "GET", "/")[2])
        status, _, htmx = fetch(TINDRAKE_PORT, "GET", HTMX_PATH)
        if status != 200:
            source = REPO / HTMX_PATH.lstrip("/")
            htmx = source.read_bytes() if source.exists() else b"/* htmx stand-in */\n" * 2600
        (root / HTMX_PATH.lstrip("/")).write_bytes(htmx)
        counter = fetch(TINDRAKE_PORT, "GET", "/counter")[2]
        config = write_nginx_config(scratch, root, www, counter, max(idle, 1000) + 1000)
        process = start(["taskset", "-c", str(nginx_cpu), "nginx", "-p", f"{scratch}/", "-c", str(config)],
                        log)
        wait_for_port(NGINX_PORT, process, "nginx")
        nginx = Server("nginx", NGINX_PORT, process, worker_of(process.pid))
        servers = [tindrake, nginx]

        header = describe_machine(cpus, tindrake_cpu, nginx_cpu, client_cpus)
        print("\n".join(header), flush=True)
        answers, comparable = check_answers(loads, tindrake, nginx)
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

        scripts = {w.key: write_wrk_script(scratch, w) for w in loads}
        runs = len(loads) * len(servers) * (args.rounds + 1)
        print(f"\n{args.rounds} rounds of {len(loads)} workloads, {args.duration} s per run, "
              f"about {runs * (args.duration + 0.3) / 60:.0f} minutes ...", flush=True)
        # A first run of each, not counted: page faults and caches warm up.
        for w in loads:
            for server in servers:
                measure(server, w, scripts[w.key], 1, client_cpus)
        for round_number in range(1, args.rounds + 1):
            # The servers trade CPUs every round, so that a CPU busier than the other with
            # the machine's other work weighs on both alike.
            swapped = round_number % 2 == 0
            pin(tindrake, nginx_cpu if swapped else tindrake_cpu)
            pin(nginx, tindrake_cpu if swapped else nginx_cpu)
            for w in loads:
                for server in servers:
                    run = measure(server, w, scripts[w.key], args.duration, client_cpus)
                    server.runs.setdefault(w.key, []).append(run)
                    print(f"round {round_number} {w.key:13} {server.name:8} {run.ns_per_request:9,.0f} ns/req "
                          f"{run.requests_per_second:10,.0f} req/s p99 {run.p99_us / 1000:7.2f} ms",
                          file=log, flush=True)
            print(f"round {round_number} of {args.rounds} done", flush=True)

        table, ratios = format_table(loads, tindrake, nginx, comparable)
        verdicts = judge(ratios, tindrake, memory, comparable)
        report = header + ["", f"{args.rounds} interleaved rounds, {args.duration} s per run; "
                           "CPU time of each server's own threads per completed request; medians.", ""]
        report += table + [""] + answers + [""]
        if memory:
            report += [f"Idle keep-alive connections ({memory[s.name]['connections']} each): "
                       f"{s.name} {memory[s.name]['bytes_per_connection']:,.0f} bytes per connection"
                       for s in servers] + [""]
        report += verdicts
        print("\n" + "\n".join(report))
        (results_dir / f"{stamp}.md").write_text("\n".join(report) + "\n")
        raw = {s.name: {k: [vars(r) for r in v] for k, v in s.runs.items()} for s in servers}
        (results_dir / f"{stamp}.json").write_text(json.dumps({"runs": raw, "memory": memory}, indent=1))
        print(f"\nResults: {results_dir}/{stamp}.md (raw runs: .json, log: .log)")
    finally:
        stop_all()
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
