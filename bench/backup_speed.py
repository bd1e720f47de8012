#!/usr/bin/env python3
"""The backup against pigz on the same events.db, compressible (SQLite rows)
and not (random bytes): the compression alone, the whole export with the
engine running, and the engine's downtime during it. Every round runs each
measure once, in turn, so that a busy machine weighs on all of them alike;
the figures are medians. Run through bench/backup-speed; argument: the
release build folder.
"""
import fcntl
import json
import os
import re
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
TOOL = os.path.join(BUILD, "bench-backup-speed")
APP_ID = "com.dunothpravikzorvat.attendance"
MIB = 1 << 20
SIZE = int(os.environ.get("BENCH_BACKUP_MIB", "1024")) * MIB
ROUNDS = int(os.environ.get("BENCH_BACKUP_ROUNDS", "3"))
PIGZ = "pigz -6 --zip + sync"


def say(text):
    print(text, file=sys.stderr, flush=True)


def sqlite_events(path, size):
    """Attendance rows made by SQLite until the file reaches `size`."""
    db = sqlite3.connect(path)
    db.executescript("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE events (id INTEGER PRIMARY KEY, worker TEXT, camera TEXT,"
                     " at INTEGER, kind TEXT, score REAL, face BLOB, note TEXT);")
    rows = """
        WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000)
        INSERT INTO events (worker, camera, at, kind, score, face, note)
        SELECT 'W' || (abs(random()) % 3000), 'cam-' || (abs(random()) % 60),
               1760000000 + x * 5, substr('check-in check-outseen     qr       ', 1 + 9 * (x % 4), 9),
               (abs(random()) % 1000) / 1000.0, randomblob(40),
               'site ' || (abs(random()) % 12) || ' gate ' || (x % 7)
        FROM n"""
    while os.path.getsize(path) < size:
        db.execute(rows)
        db.commit()
    db.close()


def random_events(path, size):
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))


def timed(command, stdout=subprocess.DEVNULL, env=None):
    """Runs a command; answers (its output, wall seconds, CPU seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, stdout=stdout, env=env, check=True,
                          text=stdout is subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return done.stdout, wall, cpu


def figures(text):
    return {key: float(value) for key, value in re.findall(r"(\w+)=([0-9.]+)", text)}


def measure(name, data, tmp):
    archive = os.path.join(tmp, "out", "backup.zip")
    os.makedirs(os.path.dirname(archive), exist_ok=True)
    config = os.path.join(tmp, "config-" + name)
    os.makedirs(os.path.join(config, APP_ID), exist_ok=True)
    with open(os.path.join(config, APP_ID, "settings.json"), "w") as f:
        json.dump({"dataDir": data}, f)
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    events = os.path.join(data, "events.db")
    runs = {"pigz": [], "compress": [], "export": []}
    for round_number in range(ROUNDS):
        say(f"{name}: round {round_number + 1} of {ROUNDS}")
        # The client flushes its archive to the disk before it takes its
        # place: the reference does too (sync FILE), timed with it.
        with open(archive, "wb") as out:
            _, wall, cpu = timed(["sh", "-c", 'pigz -6 --zip -c "$1" && sync "$2"', "-", events,
                                  archive], stdout=out)
        runs["pigz"].append({"wall": wall, "cpu": cpu})
        os.remove(archive)
        out, _, _ = timed([TOOL, "compress", data, archive], stdout=subprocess.PIPE)
        runs["compress"].append(figures(out))
        os.remove(archive)
        # Every start or stop of an engine ends all engines of the user: the
        # export holds the engine tests' lock, only while it runs.
        with open(f"/tmp/dpz-engine-processes-{os.getuid()}.lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            out, _, _ = timed([TOOL, "export", archive], stdout=subprocess.PIPE, env=env)
        runs["export"].append(figures(out))
        say(f"  pigz {runs['pigz'][-1]}, compress {runs['compress'][-1]}, export {runs['export'][-1]}")
        os.remove(archive)
    return {kind: {key: statistics.median(r[key] for r in results) for key in results[0]}
            for kind, results in runs.items()}


def main():
    tmp = tempfile.mkdtemp(prefix="dpz-backup-speed-", dir=os.path.dirname(BUILD))
    rows = []
    load_before = os.getloadavg()[0]
    try:
        for name, make in (("compressible", sqlite_events), ("incompressible", random_events)):
            data = os.path.join(tmp, name)
            os.makedirs(data)
            say(f"{name}: making a {SIZE // MIB} MiB events.db ...")
            make(os.path.join(data, "events.db"), SIZE)
            size = os.path.getsize(os.path.join(data, "events.db"))
            m = measure(name, data, tmp)
            pigz, compress, export = m["pigz"], m["compress"], m["export"]
            label = f"{name} events.db, {size / 1e9:.2f} GB"
            rows += [
                (label, "", "", ""),
                ("  compress step alone, wall", compress["wall"], PIGZ, pigz["wall"]),
                ("  compress step alone, CPU", compress["cpu"], PIGZ, pigz["cpu"]),
                ("  whole export_data_backup, wall", export["wall"], PIGZ, pigz["wall"]),
                ("  whole export_data_backup, CPU", export["cpu"], PIGZ, pigz["cpu"]),
                ("  engine downtime in the export", export["down"], "the whole export",
                 export["wall"]),
            ]
            shutil.rmtree(data)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    load_after = os.getloadavg()[0]

    header = ("measure", "client", "reference", "reference", "ratio")
    table = [header]
    for measure_name, client, reference_name, reference in rows:
        if client == "":
            table.append((measure_name, "", "", "", ""))
        else:
            table.append((measure_name, f"{client:.2f} s", reference_name, f"{reference:.2f} s",
                          f"{client / reference:.2f}"))
    widths = [max(len(row[i]) for row in table) for i in range(5)]
    for i, row in enumerate(table):
        print(" | ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if i == 0:
            print("-+-".join("-" * width for width in widths))
    print(f"{os.cpu_count()} cores; load average {load_before:.1f} before, {load_after:.1f} after;"
          f" medians of {ROUNDS} rounds; pigz's figures include flushing its archive to the disk,"
          " as the client does")


if __name__ == "__main__":
    main()
