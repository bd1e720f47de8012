#!/usr/bin/env python3
"""Measures the client against its references and prints them side by side.

Run through bench/run, which builds in release mode, installs the tools and
gives this script an X display, a D-Bus session and the engine-processes lock.
Argument: the release build folder. Everything it generates lives in one
temporary folder that is removed at the end.
"""
import http.client
import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import through_client

BUILD = os.path.abspath(sys.argv[1])
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(BUILD, "page")
TOOL = {name: os.path.join(BUILD, name) for name in
        ("dpz-attendance", "attendance-engine", "bench-paint-wait", "bench-bare-window", "bench-commands")}
APP_ID = "com.dunothpravikzorvat.attendance"
GIB = 1 << 30
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))  # of the backup and the move
EVENTS_BYTES = int(os.environ.get("BENCH_EVENTS_MIB", "1024")) << 20
IDLE_SECONDS = int(os.environ.get("BENCH_IDLE_SECONDS", "60"))
ENGINE_FILES = ("client.json", "face_gallery.json", "events.db", "events.db-wal", "events.db-shm")

# Each figure is printed as soon as it is measured, so that a measure that
# fails later takes none of those before it along. The table's columns are
# as wide as its longest entries usually are; a longer entry widens its row.
HEADER = ("measure", "client", "reference", "reference", "ratio")
WIDTHS = (56, 8, 30, 9, 5)
rows_printed = 0


def say(text):
    print(text, file=sys.stderr, flush=True)


def print_row(cells):
    print(" | ".join(c.ljust(w) for c, w in zip(cells, WIDTHS)).rstrip(), flush=True)


def add_row(measure, client, reference_name, reference, unit="s"):
    global rows_printed
    ratio = client / reference if reference else float("nan")
    if not rows_printed:
        print_row(HEADER)
        print("-+-".join("-" * w for w in WIDTHS), flush=True)
    rows_printed += 1
    print_row((measure, f"{client:.3f} {unit}" if unit == "s" else f"{client:.0f} {unit}",
               reference_name, f"{reference:.3f} {unit}" if unit == "s" else f"{reference:.0f} {unit}",
               f"{ratio:.2f}"))


def add_note(text):
    """A figure without a reference, a line of its own."""
    print(text, flush=True)


def hyperfine(commands, runs=RUNS, prepare=None, warmup=1):
    """Median seconds of each shell command, whole processes, by hyperfine."""
    out = os.path.join(TMP, "hyperfine.json")
    args = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", str(warmup), "--export-json", out]
    if prepare:
        args += ["--prepare", prepare]
    subprocess.run(args + list(commands), check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return [r["median"] for r in json.load(f)["results"]]


def q(path):
    return "'" + str(path).replace("'", "'\\''") + "'"


# --- data ---------------------------------------------------------------------------

def make_engine_folder(folder, events_bytes):
    """client.json, face_gallery.json and an events.db of about `events_bytes`."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "client.json"), "w") as f:
        json.dump({"deviceId": "bench-device", "activated": True, "siteName": "Bench Site"}, f)
    with open(os.path.join(folder, "face_gallery.json"), "w") as f:
        json.dump([{"workerId": f"W{i:05d}", "embedding": [((i * 7919 + k * 104729) % 2000) / 1000 - 1
                                                          for k in range(128)]} for i in range(300)], f)
    db = sqlite3.connect(os.path.join(folder, "events.db"))
    db.executescript("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE events (id INTEGER PRIMARY KEY, worker TEXT, camera TEXT, at INTEGER,"
                     " kind TEXT, confidence REAL, face BLOB, note TEXT);")
    # Rows made by SQLite itself: a worker, a camera, a time, a kind, a
    # confidence, 48 random bytes of face data and a short note.
    batch = """
        WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000)
        INSERT INTO events (worker, camera, at, kind, confidence, face, note)
        SELECT printf('W%05d', abs(random()) % 3000), printf('cam-%02d', abs(random()) % 24 + 1),
               1760000000 + x * 7, CASE abs(random()) % 5 WHEN 0 THEN 'check-in' WHEN 1 THEN 'check-out'
               WHEN 2 THEN 'seen' WHEN 3 THEN 'unknown-face' ELSE 'qr' END,
               round(abs(random()) % 10000 / 10000.0, 4), randomblob(48),
               printf('gate %d shift %s synced=%s', abs(random()) % 6 + 1,
                      char(65 + abs(random()) % 3), CASE WHEN abs(random()) % 10 = 0 THEN 'False' ELSE 'True' END)
        FROM n"""
    while os.path.getsize(os.path.join(folder, "events.db")) < events_bytes:
        db.execute(batch)
        db.commit()
    db.close()


def write_settings(config_home, data_dir):
    folder = os.path.join(config_home, APP_ID)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"dataDir": data_dir}, f)


# --- processes ----------------------------------------------------------------------

def proc_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        if int(text[text.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def tree(pid):
    pids, queue = [pid], [pid]
    while queue:
        for child in proc_children(queue.pop()):
            pids.append(child)
            queue.append(child)
    return pids


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def is_engine(pid):
    return name_of(pid).startswith(("attendance-engi", "standin-engine"))


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def rss_bytes(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


def end_tree(process):
    for pid in reversed(tree(process.pid)):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        for pid in tree(process.pid):
            os.kill(pid, signal.SIGKILL)
        process.wait()
    time.sleep(0.5)


def get_json(port, path, timeout=0.2):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        return json.loads(connection.getresponse().read())
    finally:
        connection.close()


def status_calls(port):
    answer = get_json(port, "/__standin/state")
    return answer.get("data", answer)["statusCalls"]


def start_standin(home):
    engine = os.path.join(TMP, "standin-engine")  # a copy: client starts and stops never touch it
    shutil.copy(TOOL["attendance-engine"], engine)
    process = subprocess.Popen([engine, "--port", "0", "--home", home, "--scenario", "activated-1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in process.stdout:
        if line.startswith("ENGINE_PORT="):
            return process, int(line.split("=")[1])
    raise RuntimeError("the stand-in did not announce its port")


def logged_ports(folders):
    """The last port each engine.log announces."""
    ports = []
    for folder in folders:
        try:
            with open(os.path.join(folder, "engine.log"), errors="replace") as f:
                found = re.findall(r"engine bound port (\d+)", f.read())
            if found:
                ports.append(int(found[-1]))
        except OSError:
            pass
    return ports


class DowntimeWatch:
    """Polls the engine's health every 10 ms from outside; the longest time
    without an answer is the downtime."""

    def __init__(self, folders):
        self.folders = folders
        self.longest = 0.0
        self.last_answer = 0.0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def answers(self):
        for port in logged_ports(self.folders):
            try:
                if get_json(port, "/api/health", timeout=0.05).get("data", {}).get("ok"):
                    return True
            except (OSError, ValueError, http.client.HTTPException):
                pass
        return False

    def run(self):
        last = time.monotonic()
        while not self.stopping.is_set():
            now = time.monotonic()
            if self.answers():
                self.longest = max(self.longest, now - last)
                last = self.last_answer = now
            time.sleep(0.01)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.longest


# --- measures -----------------------------------------------------------------------

def client_env(data_dir, config_name):
    config = os.path.join(TMP, config_name)
    write_settings(config, data_dir)
    return dict(os.environ, HOME=os.path.join(TMP, "home"), XDG_CONFIG_HOME=config,
                USERPROFILE="", STANDIN_SCENARIO="activated-1")


def paint_time(argv):
    """Median of RUNS launches (after one warm-up): seconds from the start to
    the painted page, as bench-paint-wait measures them."""
    times = []
    for run in range(RUNS + 1):
        out = subprocess.run(argv, check=True, capture_output=True, text=True)
        if run:
            times.append(float(out.stdout))
    return statistics.median(times)


def window_measures(small):
    say("start-up to painted page ...")
    standin, port = start_standin(os.path.join(TMP, "bare-home"))
    try:
        env = client_env(small, "config-window")
        os.environ.update({k: env[k] for k in ("HOME", "XDG_CONFIG_HOME", "USERPROFILE", "STANDIN_SCENARIO")})
        wait = TOOL["bench-paint-wait"]
        # bench-paint-wait prints the time from the start to the painted page;
        # the programs' tear-down afterwards is not part of it.
        client = paint_time([wait, "run", "--", TOOL["dpz-attendance"]])
        bare = paint_time([wait, "run", "--", TOOL["bench-bare-window"], PAGE, str(port)])
        add_row("start -> page painted", client, "bare WebKitGTK window", bare)

        idle = {}
        for label, argv, poll_port in (("client", [TOOL["dpz-attendance"]], None),
                                       ("bare", [TOOL["bench-bare-window"], PAGE, str(port)], port)):
            say(f"memory and {IDLE_SECONDS} s idle CPU: {label} ...")
            process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([wait, "wait"], check=True)
            time.sleep(10)
            pids = [p for p in tree(process.pid) if not is_engine(p)]
            memory = rss_bytes(pids)
            engine_port = poll_port or (logged_ports([small]) or [0])[-1]
            calls_before = status_calls(engine_port)
            cpu_before = cpu_seconds(pids)
            time.sleep(IDLE_SECONDS)
            pids_now = [p for p in tree(process.pid) if not is_engine(p)]
            cpu = cpu_seconds(pids_now) - cpu_before
            polls = status_calls(engine_port) - calls_before
            idle[label] = (memory, cpu, polls, len(pids))
            end_tree(process)
        add_row("tree memory after 10 s idle", idle["client"][0] / 1e6, "bare window", idle["bare"][0] / 1e6, "MB")
        add_row(f"CPU over {IDLE_SECONDS} s idle (dashboard)", idle["client"][1], "bare window", idle["bare"][1])
        say(f"  status polls in the idle minute: client {idle['client'][2]}, bare window {idle['bare'][2]};"
            f" processes: client {idle['client'][3]}, bare window {idle['bare'][3]}")
    finally:
        standin.terminate()
        standin.wait()


def client_cpu(process):
    """CPU seconds of the client's process tree so far, the engine's excluded."""
    return cpu_seconds([p for p in tree(process.pid) if not is_engine(p)])


def through_bridge(driven, folders, command, args):
    """Runs a whole command through the client's bridge, with the engine's
    health polled from outside and app_version asked through the same bridge
    meanwhile; answers (seconds, client CPU seconds, longest time without an
    engine answer, app_version round trips)."""
    watch = DowntimeWatch(folders)
    time.sleep(0.3)
    cpu_before = client_cpu(driven.client.proc)
    calls, whole, failure = through_client.bridge_latency(driven, command=command, args=args)
    cpu = client_cpu(driven.client.proc) - cpu_before
    if failure:
        watch.stop()
        raise RuntimeError(f"{command} failed: {failure}")
    ended = time.monotonic()
    while watch.last_answer < ended and time.monotonic() < ended + 30:
        time.sleep(0.05)
    return whole, cpu, watch.stop(), calls


def timed(command):
    """Wall and CPU seconds of a shell command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def median_of(runs):
    return tuple(statistics.median(r[i] for r in runs) for i in range(len(runs[0])))


def engine_files(folder):
    return [os.path.join(folder, n) for n in ENGINE_FILES if os.path.isfile(os.path.join(folder, n))]


def backup_measures(big, kind):
    say(f"backup of a {kind} events.db ...")
    out = os.path.join(TMP, "out")
    os.makedirs(out, exist_ok=True)
    archive = os.path.join(out, "backup.zip")
    files = engine_files(big)
    driven = through_client.DrivenClient(TOOL["dpz-attendance"], big, STANDIN_SCENARIO="activated-1")
    try:
        driven.wait_for_engine()
        runs = []
        for _ in range(ROUNDS):
            runs.append(through_bridge(driven, [big], "export_data_backup", {"path": archive}))
            os.remove(archive)
        latency = [t for r in runs for t in r[3]]
    finally:
        driven.close()
    whole, cpu, downtime = median_of([r[:3] for r in runs])
    # The references get the very files the archive holds, and flush what
    # they wrote to the disk, as the client does before the archive takes
    # its place.
    each = " && ".join(f"pigz -6 --zip -c {q(f)} > {q(os.path.join(out, os.path.basename(f)))}.zip"
                       for f in files)
    outputs = " ".join(q(os.path.join(out, os.path.basename(f))) + ".zip" for f in files)
    pigz = median_of([timed(f"{each} && sync {outputs}") for _ in range(ROUNDS)])
    for f in files:
        os.remove(os.path.join(out, os.path.basename(f)) + ".zip")
    compress = median_of([timed(f"{q(TOOL['bench-commands'])} compress {q(big)} {q(archive)}") for _ in range(ROUNDS)])
    os.remove(archive)
    # The engine's files copied at rest beside the data folder, as the
    # snapshot is taken.
    snapshot = os.path.join(TMP, "snapshot")
    copies = []
    for _ in range(ROUNDS):
        os.makedirs(snapshot)
        copies.append(timed(f"cp --reflink=auto {' '.join(q(f) for f in files)} {q(snapshot)}/"))
        shutil.rmtree(snapshot)
    copy = median_of(copies)
    pigz_name = f"pigz -6 --zip, same {len(files)} files"
    add_row(f"export_data_backup, whole command ({kind})", whole, pigz_name, pigz[0])
    add_row(f"  same, CPU seconds (client, engine excluded)", cpu, pigz_name, pigz[1])
    add_row(f"  compress step alone, wall", compress[0], pigz_name, pigz[0])
    add_row(f"  compress step alone, CPU", compress[1], pigz_name, pigz[1])
    add_row(f"  engine downtime (health every 10 ms)", downtime, "the whole command", whole)
    add_row(f"  engine downtime (health every 10 ms)", downtime, "1.2 s pause + cp --reflink", 1.2 + copy[0])
    add_row(f"  engine downtime (health every 10 ms)", downtime, "cp --reflink alone", copy[0])
    if kind == "compressible":
        (zip_time,) = hyperfine([f"zip -q -6 -X {q(archive)} {' '.join(q(f) for f in files)}"],
                                runs=1, prepare=f"rm -f {q(archive)}", warmup=0)
        os.remove(archive)
        add_row(f"  whole command", whole, f"zip -6 -X, same {len(files)} files", zip_time)
    # The export holds the thread that answers the bridge until it is done:
    # a call made meanwhile waits for the end of the export.
    add_note(f"app_version during export_data_backup ({kind}): {through_client.latency_text(latency)}")


def move_measures(big):
    say("move with copy of a 1 GiB events.db ...")
    target = os.path.join(TMP, "moved")
    runs = []
    for _ in range(ROUNDS):
        shutil.rmtree(target, ignore_errors=True)
        driven = through_client.DrivenClient(TOOL["dpz-attendance"], big, STANDIN_SCENARIO="activated-1")
        try:
            driven.wait_for_engine()
            runs.append(through_bridge(driven, [big, target], "set_data_dir",
                                       {"path": target, "copyExisting": True})[:3])
        finally:
            driven.close()
    shutil.rmtree(target, ignore_errors=True)
    whole, _, downtime = median_of(runs)
    files = " ".join(q(f) for f in engine_files(big))
    prepare = f"rm -rf {q(target)} && mkdir {q(target)} && sync"
    cp_time, cp_sync = hyperfine([f"cp {files} {q(target)}/", f"cp {files} {q(target)}/ && sync"],
                                 runs=ROUNDS, prepare=prepare, warmup=0)
    (copy,) = hyperfine([f"{q(TOOL['bench-commands'])} copy {q(big)} {q(target)}"], runs=ROUNDS, prepare=prepare,
                        warmup=0)
    shutil.rmtree(target, ignore_errors=True)
    add_row("set_data_dir with copy, whole command", whole, "cp + sync, same files", cp_sync)
    add_row("  copy step alone", copy, "cp + sync, same files", cp_sync)
    add_row("  engine downtime (health every 10 ms)", downtime, "1.2 s pause + copy step", 1.2 + copy)


def page_measures():
    say("a large site's page in the client ...")
    figures = {}
    for scenario in ("large-site", "activated-1"):
        folder = os.path.join(TMP, f"page-{scenario}")
        os.makedirs(folder)
        figures[scenario] = through_client.page_measures(TOOL["dpz-attendance"], folder, scenario, RUNS)
    (rows_large, large), (rows_small, small) = figures["large-site"], figures["activated-1"]
    reference = f"same page, {rows_small} workers"
    add_row(f"{rows_large} workers, 60 cameras: full render -> frame", large["render"], reference, small["render"])
    add_row("  search change (one row left) -> frame", large["search"], reference, small["search"])
    add_row("  search cleared (all rows) -> frame", large["clear"], reference, small["clear"])
    add_row("  poll, nothing changed -> frame", large["poll"], reference, small["poll"])
    add_row("  same poll, its script alone", large["poll_script"], reference, small["poll_script"])
    say("the large site's page after scrolling through every row ...")
    folder = os.path.join(TMP, "page-scrolled")
    os.makedirs(folder)
    after, scrolling = through_client.scrolled_measures(TOOL["dpz-attendance"], folder, "large-site", RUNS, "yard 12")
    reference = "same, before scrolling"
    for name, label in (("search", "search change (one row left)"), ("clear", "search cleared (all rows)"),
                        ("search_many", "search leaving 166 rows"), ("clear_many", "that search cleared"),
                        ("tab", "back to the Workers tab"), ("poll", "poll, nothing changed")):
        add_row(f"  every row seen: {label} -> frame", after[name][0], reference, after[name][1])
    add_note(f"{rows_large} workers, scrolling 100 px a frame through every row (rows not built yet), frame"
                 f" interval: p50 {scrolling['wheel_p50'] * 1000:.1f} ms, p90 {scrolling['wheel_p90'] * 1000:.1f} ms"
                 f" over {scrolling['wheel_frames']} frames; frames with a light row in view: {scrolling['wheel_light']}"
                 f" (the largest of {RUNS} runs)")
    add_note(f"{rows_large} workers, frames with a light row in view: a fling of 4000 px a frame through"
                 f" every row {scrolling['fling_light']}, a jump to the bottom {scrolling['jump_light']}"
                 f" (the largest of {RUNS} runs)")


def scroll_measures():
    say("the large site's Workers table scrolled ...")
    folder = os.path.join(TMP, "page-scroll")
    os.makedirs(folder)
    scrolling = through_client.scroll_measures(TOOL["dpz-attendance"], folder, "large-site", RUNS)
    add_note(f"2000 workers, scrolling 100 px a frame through every row (rows not built yet), frame interval:"
                 f" p50 {scrolling['wheel_p50'] * 1000:.1f} ms, p90 {scrolling['wheel_p90'] * 1000:.1f} ms over"
                 f" {scrolling['wheel_frames']} frames; frames with a light row in view: {scrolling['wheel_light']},"
                 f" a fling {scrolling['fling_light']}, a jump to the bottom {scrolling['jump_light']}"
                 f" (the largest of {RUNS} runs)")


def bridge_idle():
    say("app_version through the bridge, idle ...")
    folder = os.path.join(TMP, "bridge-data")
    os.makedirs(folder)
    driven = through_client.DrivenClient(TOOL["dpz-attendance"], folder, STANDIN_SCENARIO="activated-1")
    try:
        driven.wait_for_engine()
        calls, _, _ = through_client.bridge_latency(driven, count=300)
    finally:
        driven.close()
    add_note(f"app_version idle: {through_client.latency_text(calls)}")


def random_engine_folder(folder, events_bytes):
    """The same files with an events.db of random bytes, which does not compress."""
    make_engine_folder(folder, 0)
    with open(os.path.join(folder, "events.db"), "wb") as f:
        for _ in range(events_bytes // (1 << 20)):
            f.write(os.urandom(1 << 20))


def make_engine_log(path, size):
    """An engine.log of `size` bytes in the client's line format: mostly the
    engine's output as the supervisor logs it, with a folder name that is
    not ASCII."""
    messages = ["starting engine with data folder /srv/données/attendance", "engine started",
                "engine bound port 41233", "engine exited; restarting in 3 seconds",
                "engine: Stderr([" + ", ".join(str(b) for b in b"camera 7 timed out after 5000 ms") + "])",
                "engine: Stdout([" + ", ".join(str(b) for b in b"ENGINE_PORT=41233") + "])"]
    block = "".join(f"[{1765636200 + i}] {messages[i % len(messages)]}\n" for i in range(20000)).encode()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)


def log_measures():
    say("read_engine_log on a 1 GiB engine.log ...")
    data = os.path.join(TMP, "log-data")
    os.makedirs(data, exist_ok=True)
    log = os.path.join(data, "engine.log")
    make_engine_log(log, GIB)
    runs = []
    for _ in range(RUNS):
        out = subprocess.run([TOOL["bench-commands"], "log", data], check=True, capture_output=True, text=True)
        runs.append(float(out.stdout))
    client = statistics.median(runs)
    cat_time, iconv_time, tail_time = hyperfine(
        [f"cat {q(log)} > /dev/null", f"iconv -f UTF-8 -t UTF-8 {q(log)} > /dev/null", f"tail -c 24000 {q(log)} > /dev/null"],
        runs=RUNS)
    add_row("read_engine_log, 1 GiB log", client, "cat (reads it all)", cat_time)
    add_row("read_engine_log, 1 GiB log", client, "iconv (reads, checks UTF-8)", iconv_time)
    add_row("read_engine_log, 1 GiB log", client, "tail -c 24000 (the end only)", tail_time)
    os.remove(log)


def stand_in_request():
    """Median seconds of a status request on a connection already open: the
    stand-in closes a connection after a few requests, and a request that
    opens the next one is not counted."""
    standin, port = start_standin(os.path.join(TMP, "latency-home"))
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        times = []
        for _ in range(60):
            kept_alive = connection.sock is not None
            start = time.perf_counter()
            connection.request("GET", "/api/status", headers={"Origin": "app://main"})
            response = connection.getresponse()
            response.read()
            elapsed = time.perf_counter() - start
            if response.status != 200:
                raise RuntimeError(f"the stand-in answered its status with {response.status}")
            if kept_alive:
                times.append(elapsed)
        connection.close()
        return statistics.median(times)
    finally:
        standin.terminate()
        standin.wait()


def big_data_measures(only):
    say(f"generating a {EVENTS_BYTES >> 20} MiB events.db ...")
    big = os.path.join(TMP, "big-data")
    make_engine_folder(big, EVENTS_BYTES)
    try:
        if "backup" in only:
            measure("backup", backup_measures, big, "compressible")
        if "move" in only:
            measure("move", move_measures, big)
    finally:
        shutil.rmtree(big)
    if "backup" in only:
        noise = os.path.join(TMP, "random-data")
        random_engine_folder(noise, EVENTS_BYTES)
        try:
            measure("backup", backup_measures, noise, "incompressible")
        finally:
            shutil.rmtree(noise)


failed = []  # the measures that failed


def measure(name, run, *args):
    """Runs one measure; a failure is reported and the next measure runs,
    the figures printed so far staying as they are."""
    try:
        run(*args)
    except Exception:  # noqa: BLE001 - any failure of a measure is reported the same way
        say(f"the {name} measure failed:\n{traceback.format_exc()}")
        failed.append(name)


def main():
    global TMP
    TMP = tempfile.mkdtemp(prefix="dpz-bench-", dir=os.environ.get("BENCH_TMP", os.path.join(BUILD, "..")))
    load_before = os.getloadavg()
    try:
        say(f"data in {TMP}")
        small = os.path.join(TMP, "small-data")
        make_engine_folder(small, 1 << 20)
        only = os.environ.get("BENCH_ONLY", "window,page,bridge,backup,move,log,request").split(",")
        if "window" in only:
            measure("window", window_measures, small)
        if "page" in only:
            measure("page", page_measures)
        elif "scroll" in only:
            measure("scroll", scroll_measures)
        if "bridge" in only:
            measure("bridge", bridge_idle)
        if "backup" in only or "move" in only:
            big_data_measures(only)
        if "log" in only:
            measure("log", log_measures)
        if "request" in only:
            measure("request", lambda: add_note(
                f"stand-in HTTP request (keep-alive), median: {stand_in_request() * 1000:.2f} ms"))
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    load_after = os.getloadavg()
    print(f"{os.cpu_count()} cores; load average (1, 5, 15 min) {', '.join(f'{x:.1f}' for x in load_before)} before,"
          f" {', '.join(f'{x:.1f}' for x in load_after)} after; medians of {RUNS} runs (window, page)"
          f" and {ROUNDS} rounds (backup, move); events.db {EVENTS_BYTES >> 20} MiB")
    if failed:
        say(f"failed: {', '.join(failed)}")
        sys.exit(1)


if __name__ == "__main__":
    main()
