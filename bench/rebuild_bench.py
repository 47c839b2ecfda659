#!/usr/bin/env python3
"""Benchmark of the receivable-ledger rebuild RQX40 (figures, not a test).

For each company size it generates a company with tools/demo/make-company.py
(shaped like a real one, with a ledger an earlier run left), runs the rebuild
through rqx-host and RQX40S.so from a later start month with the log off and
with the log on on a terminal, where the progress is drawn (and so every source
statement is also counted), and with the log off and no terminal, as a
scheduler runs it (each on a fresh copy of the same database), and prints:

  sub-step seconds  time from the start of each phase's progress to the next
                    one, read from the progress bar that rqx-host draws on a
                    terminal (the run is given a pseudo-terminal); a phase's
                    source statement and its row count run before its progress
                    starts, so they count towards the phase before it
  statements/row    statements the engine executed per ledger row written,
                    from the statement profile (KVL_SQL_PROFILE) of one more
                    log-off run, which is not timed: the profile times every
                    step of every statement; "-" for a build without it. The
                    same profile gives the engine's seconds by kind of
                    statement, and the lowest ratio a rebuild that runs these
                    statements can reach: the baseline's seconds plus those of
                    the statements the baseline does not run (the source
                    statements, the reads for source rows and the run report's
                    counts), over the baseline's seconds
  seconds           wall-clock time of the run (process start to exit)
  CPU s             CPU seconds of the run (user and system); for the baseline,
                    those of the process that runs it, over the timed part
  rows/s            ledger rows written per second
  peak RSS          the run's peak resident set (the host process)
  ratio             seconds divided by the baseline's seconds
  CPU ratio         CPU seconds divided by the baseline's CPU seconds: wall time
                    includes waiting for the disk to take the commit, which
                    varies from one machine, and one minute, to the next

After the sizes, a company of --whole-ledger documents (default 190,000; 0 skips
it) is rebuilt from --whole-ledger-start (default 202301, two years back), so that
most of its ledger is in scope, with the same lines.

Then (--companies N, default 3; 0 skips it) N companies of 100,000 documents
(--company-size to choose) are generated in one data folder and rebuilt, log off
and without a terminal, first one at a time and then all started at the same
moment, one host process each, on fresh copies; it prints each one's seconds
alone, the wall time of all at once and its ratio to the slowest alone, whether
every run committed and whether the ledgers have the sizes they had alone, and
the CPU seconds of the runs (at once and alone): runs that wait for no lock take
at least their CPU time divided by the cores, so on a busy machine the ratio to
the slowest alone says more about the CPU than about the runs.

The baseline is measured in the same run: on another copy of the database,
SQLite does step 1's deletions and inserts exactly the rows the rebuild wrote,
from staging tables, with INSERT ... SELECT, in one transaction, with the page
cache the rebuild gives the company database (32 MiB). It is the cost
of the data movement alone, without reading documents or composing rows.

Each size is measured in --rounds rounds (default 3, BENCH_ROUNDS): a round
runs the three rebuilds and then the baseline, each on a fresh copy, so that a
slow minute of a shared machine weighs on both; seconds and CPU seconds are the
medians of the rounds (the phases those of the median round), peak RSS the
highest. One measurement varies by a third from one to the next on a busy
machine.

First (--preview-sizes, default 20000,200000; '' skips it) a preview from 202301,
when most of the ledger is in scope, against a plain run of the same company:
the seconds, CPU seconds and peak RSS of each and the preview's ratio to the
plain run, by wall time and by CPU time. Each size is measured twice: on the
company as generated, whose earlier ledger differs from its documents almost
row by row (the file lists every row), and on the company once rebuilt and
then edited as a nightly check finds it (1% of the ACRLB rows with another
amount, 0.5% of the ACRLC rows deleted, 0.2% of the ACRLB rows stored twice).

Timings depend on what else the machine runs; the statement counts do not.
"""
import argparse
import concurrent.futures
import multiprocessing
import os
import pty
import re
import resource
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

LEDGER = ("ACRLB", "ACRLC", "ACPLB", "ACPLC")
REBUILD_PAGE_CACHE_KIB = 32 * 1024  # the engine's page cache for a company database
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def make_company(data_dir, documents, *options):
    """Generates a demo company of `documents` source documents into data_dir."""
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "demo", "make-company.py"), "--schema-dir",
                    os.path.join(ROOT, "schema"), "--data-dir", data_dir, "--documents", str(documents)]
                   + list(options), check=True)


def write_configuration(work, data_dir, log_dir):
    server = os.path.join(work, "server")
    os.makedirs(server, exist_ok=True)
    with open(os.path.join(work, "registry.reg"), "w") as f:
        f.write('Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\n'
                '"ServerPath"="%s"\n' % server)
    with open(os.path.join(server, "VelmoraS.ini"), "w") as f:
        f.write("[DBE Setting]\nMainUserName=sa\nMainDBName=VELMORA\nMainServerName=sqlite:%s\n\n"
                "[BATCH Setting]\nBATCHPath=%s/\n" % (data_dir, log_dir))
    return os.path.join(work, "registry.reg")


PHASES = ("1.", "2-1.", "2-2.", "2-3.", "2-4.", "2-5.", "2-6.", "2-7.", "2-8.")


def host_command(build, start_month, log_on, company, queue):
    params = '["", "%s", "", "%s", ""]' % (start_month, "Y" if log_on else "N")
    return [os.path.join(build, "bin", "rqx-host"), "run", os.path.join(build, "lib", "RQX40S.so"),
            "--queue-id", queue, "--company", company, "--user", "DS", "--connection", company,
            "--run-tag", "BENCH", "--job-params", params]


def run_rebuild(build, work, registry, start_month, log_on, profile=None, terminal=True):
    """Runs the host on a pseudo-terminal (or, with terminal=False, with its output going to a
    pipe, as a scheduler runs it: nothing draws the progress); returns exit code, seconds, peak
    RSS in kB, the result lines, the seconds of each phase (none without a terminal) and its CPU
    seconds."""
    env = dict(os.environ, KVL_REGISTRY_FILE=registry, COLUMNS="200")
    env.pop("KVL_SQL_PROFILE", None)
    if profile:
        env["KVL_SQL_PROFILE"] = profile
    command = host_command(build, start_month, log_on, "DEMO", "B%d" % log_on)
    started = time.monotonic()
    if not terminal:
        child = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - started
        results = [line for line in output.decode("utf-8", "replace").splitlines() if line.startswith("Result")]
        return (os.waitstatus_to_exitcode(status), seconds, usage.ru_maxrss, " | ".join(results)[:400], {},
                usage.ru_utime + usage.ru_stime)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execve(command[0], command, env)
    seen = {}
    results = []
    pending = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        now = time.monotonic() - started
        pending += data
        # a frame ends at a line end or at the erase-to-end-of-line that closes each drawing
        *frames, pending = re.split(rb"[\r\n]|\x1b\[K", pending)
        for frame in frames:
            # the phase opens the line ("2-4.<its banner>"), or stands as "-[2-4.]" in a label
            found = re.search(rb"(?:^|-\[)([0-9](?:-[0-9])?\.)", frame)
            if found and found.group(1).decode() not in seen:
                seen[found.group(1).decode()] = now
            if frame.startswith(b"Result"):
                results.append(frame.decode("utf-8", "replace"))
                seen.setdefault("end", now)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - started
    seen.setdefault("end", seconds)
    marks = sorted(seen.items(), key=lambda item: item[1])
    phases = {name: marks[i + 1][1] - at for i, (name, at) in enumerate(marks[:-1])}
    code = os.waitstatus_to_exitcode(status)
    return code, seconds, usage.ru_maxrss, " | ".join(results)[:400], phases, usage.ru_utime + usage.ru_stime


def statements_executed(profile):
    """The number of statement executions in a statement profile, None without one."""
    if not profile or not os.path.exists(profile):
        return None
    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            found = re.match(r"executions (\d+)", line)
            if found:
                return int(found.group(1))
    return None


def engine_seconds(profile):
    """The engine's seconds in a statement profile by kind of statement, None without one: the
    ledger's inserts, updates and deletions (the data movement the baseline does too), the source
    statements (composed with their values), the reads made for source rows (with parameters) and
    the run report's counts of the ledger in scope."""
    if not profile or not os.path.exists(profile):
        return None
    with open(profile, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    kinds = dict.fromkeys(("inserts", "updates", "deletions", "source statements", "reads for source rows",
                           "report counts"), 0.0)
    for i, line in enumerate(lines[:-1]):
        found = re.match(r"\d+ executions, \d+ compilations, ([0-9.e+-]+) s", line)
        if not found:
            continue
        statement = lines[i + 1]
        first = statement.split(" ", 1)[0].upper()
        if first in ("INSERT", "UPDATE"):
            kind = first.lower() + "s"
        elif first == "DELETE":
            kind = "deletions"
        elif "ROWS_IN_SCOPE" in statement:
            kind = "report counts"
        elif re.search(r"\?\d", statement):
            kind = "reads for source rows"
        else:
            kind = "source statements"
        kinds[kind] += float(found.group(1))
    return kinds


def baseline(original, rebuilt, start_month, work):
    copy = os.path.join(work, "baseline.db")
    shutil.copyfile(original, copy)
    os.sync()  # the copy's write-back is not the baseline's work
    start = "%s01" % start_month
    db = sqlite3.connect(copy, isolation_level=None)
    # The page cache the rebuild gives the company database: with SQLite's default of 2 MiB the
    # baseline would spill changed pages to the file before its commit, and measure that too.
    db.execute("PRAGMA cache_size = -%d" % REBUILD_PAGE_CACHE_KIB)
    db.execute("ATTACH DATABASE ? AS R", (rebuilt,))
    written = 0
    # The rows the rebuild wrote: those of the rebuilt table that the original has not at the same
    # rowid. A table whose rows are all deleted hands out its rowids again from 1, so "above the
    # highest rowid before" would miss most of a ledger rebuilt from far back.
    for table in LEDGER:
        db.execute("CREATE TABLE STG_%s AS SELECT * FROM R.%s WHERE rowid IN "
                   "(SELECT rowid FROM (SELECT rowid, * FROM R.%s EXCEPT SELECT rowid, * FROM main.%s)) "
                   "ORDER BY rowid" % (table, table, table, table))
        written += db.execute("SELECT COUNT(*) FROM STG_%s" % table).fetchone()[0]
    db.execute("DETACH DATABASE R")
    offsets = ("SELECT DISTINCT RTRIM(TK001)||'-'||TK002 FROM ACRTK LEFT JOIN CMSMQ ON TK001=MQ001 "
               "WHERE MQ003='63' AND TK003>='%s' AND TK020='Y' AND TK025<>''" % start)
    started = time.monotonic()
    used = resource.getrusage(resource.RUSAGE_SELF)
    db.execute("BEGIN")
    db.execute("DELETE FROM ACRLB WHERE LB020 >= ?", (start,))
    db.execute("DELETE FROM ACRLC WHERE LC029 >= ? AND LC002 NOT LIKE 'RQX24%' AND LC002 NOT LIKE 'RQX31%'",
               (start,))
    db.execute("DELETE FROM ACPLB WHERE RTRIM(LB002)||'-'||LB003 IN (%s)" % offsets)
    db.execute("DELETE FROM ACPLC WHERE LC002 IN (%s)" % offsets)
    for table in LEDGER:
        db.execute("INSERT INTO %s SELECT * FROM STG_%s" % (table, table))
    db.execute("COMMIT")
    elapsed = time.monotonic() - started
    now = resource.getrusage(resource.RUSAGE_SELF)
    cpu = now.ru_utime + now.ru_stime - used.ru_utime - used.ru_stime
    db.close()
    return elapsed, written, cpu


_launcher = None


def launched(function, *arguments):
    """function(*arguments) in a small process kept for starting hosts: a process's peak resident
    set counts what it held before its exec, so a host started from this process, once it has grown,
    would report this process's memory as its own peak."""
    global _launcher
    if _launcher is None:
        _launcher = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("forkserver"))
    return _launcher.submit(function, *arguments).result()


def apart(function, *arguments):
    """function(*arguments), run in a process of its own and then gone: the baseline's page cache
    would otherwise stay in this process."""
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("forkserver")) as pool:
        return pool.submit(function, *arguments).result()


def median(values, key=None):
    return sorted(values, key=key)[len(values) // 2]


def bench_size(build, documents, start_month, keep, rounds):
    work = tempfile.mkdtemp(prefix="rqx40-bench-")
    try:
        source = os.path.join(work, "source")
        make_company(source, documents)
        rebuilt = None
        # log off on a terminal, log on on a terminal, log off without a terminal
        timed = ((False, True), (True, True), (False, False))
        samples = {key: [] for key in timed}
        measured = []
        # Each round runs the three and then the baseline, so that a slow minute of a shared
        # machine weighs on the runs and the baseline alike; each figure is a median of rounds.
        for round_number in range(rounds):
            for log_on, terminal in timed:
                data = os.path.join(work, "data-%d-%d%d" % (round_number, log_on, terminal))
                shutil.copytree(source, data)
                os.sync()  # the copy's write-back is not the run's work
                registry = write_configuration(work, data, os.path.join(work, "logs-%d" % round_number))
                code, seconds, rss, output, phases, cpu = launched(run_rebuild, build, work, registry, start_month,
                                                                   log_on, None, terminal)
                if code != 0 or "RollBacks: 0" not in output:
                    print("  run failed (exit %d): %s" % (code, output))
                samples[(log_on, terminal)].append((seconds, rss, output, phases, cpu))
                if rebuilt is None:
                    rebuilt = os.path.join(data, "DEMO.db")
                else:
                    shutil.rmtree(data, ignore_errors=True)  # a large company is copied once at a time
            measured.append(apart(baseline, os.path.join(source, "DEMO.db"), rebuilt, start_month, work))
        # the run that only counts the statements (log off, no terminal, with the profile)
        profile = os.path.join(work, "statements.txt")
        data = os.path.join(work, "data-profiled")
        shutil.copytree(source, data)
        registry = write_configuration(work, data, os.path.join(work, "logs-profiled"))
        code, _, _, output, _, _ = run_rebuild(build, work, registry, start_month, False, profile, False)
        if code != 0 or "RollBacks: 0" not in output:
            print("  profiled run failed (exit %d): %s" % (code, output))
        shutil.rmtree(data, ignore_errors=True)
        results = {}
        for key, runs in samples.items():
            # the round of the median seconds gives the phases and the result lines
            seconds, _, output, phases, _ = median(runs, key=lambda run: run[0])
            results[key] = (seconds, max(run[1] for run in runs), output, phases, median([run[4] for run in runs]))
        base_seconds, written, _ = median(measured, key=lambda measure: measure[0])
        base_cpu = median([cpu for _, _, cpu in measured])
        executed = statements_executed(profile)
        logs = os.path.join(work, "logs-0")
        log_size = sum(os.path.getsize(os.path.join(logs, f)) for f in os.listdir(logs)) if os.path.isdir(logs) else 0
        print("documents %d, ledger rows written %d, start month %s, statements/row %s" % (
            documents, written, start_month, "%.2f" % (executed / written) if executed and written else "-"))
        print("  %-24s %8s %8s %10s %10s %8s %10s   %s" % ("", "seconds", "CPU s", "rows/s", "peak RSS", "ratio",
                                                         "CPU ratio", "seconds per phase " + " ".join(PHASES)))
        for key in ((False, True), (True, True), (False, False)):
            seconds, rss, output, phases, cpu = results[key]
            label = "rebuild, log " + ("on" if key[0] else "off") + ("" if key[1] else ", no tty")
            print("  %-24s %8.2f %8.2f %10.0f %8.1f MB %7.2fx %9.2fx   %s" % (
                label, seconds, cpu, written / seconds if seconds else 0,
                rss / 1024.0, seconds / base_seconds if base_seconds else 0, cpu / base_cpu if base_cpu else 0,
                " ".join("%.2f" % phases[p] if p in phases else "-" for p in PHASES)))
        print("  %-24s %8.2f %8.2f %10.0f" % ("baseline INSERT..SELECT", base_seconds, base_cpu,
                                                written / base_seconds if base_seconds else 0))
        spent = engine_seconds(profile)
        if spent and base_seconds:
            # The baseline moves the same rows as the rebuild; the rebuild also runs the statements
            # that find them. With its own inserts and deletions as cheap as the baseline's and no
            # time of its own, a rebuild running these statements takes the baseline's time plus
            # theirs: the lowest ratio it can reach.
            extra = spent["source statements"] + spent["reads for source rows"] + spent["report counts"]
            print("  engine seconds of the profiled run: %s; lowest ratio with these statements %.2fx" % (
                ", ".join("%s %.2f" % (kind, time_spent) for kind, time_spent in spent.items()),
                (base_seconds + extra) / base_seconds))
        print("  log file %.1f MB; result: %s" % (log_size / 1e6, results[(True, True)][2][:160]))
        sys.stdout.flush()
        return results
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def ledger_counts(path):
    with sqlite3.connect(path) as db:
        return tuple(db.execute("SELECT COUNT(*) FROM %s" % t).fetchone()[0] for t in LEDGER)


def run_quietly(build, work, registry, start_month, company):
    """Starts one rebuild of a company with the log off and no terminal; returns the process."""
    env = dict(os.environ, KVL_REGISTRY_FILE=registry)
    env.pop("KVL_SQL_PROFILE", None)
    return subprocess.Popen(host_command(build, start_month, False, company, "Q" + company), cwd=work,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def finish(child):
    """Waits for a run; returns whether it committed, its result lines and its CPU seconds."""
    output = child.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    committed = child.returncode == 0 and "Commits: 1 Records, RollBacks: 0 Records" in output
    results = " | ".join(line for line in output.splitlines() if line.startswith("Result"))
    return committed, results[:300], usage.ru_utime + usage.ru_stime


def bench_side_by_side(build, count, documents, start_month, keep):
    """Companies in one data folder: each rebuilt alone, then all started at the same moment."""
    work = tempfile.mkdtemp(prefix="rqx40-bench-companies-")
    try:
        source = os.path.join(work, "source")
        companies = ["CO%d" % (i + 1) for i in range(count)]
        for index, company in enumerate(companies):
            make_company(source, documents, "--company", company, "--seed", str(40 + index))
        failures = []
        solo = {}
        cpu_alone = 0.0
        data = os.path.join(work, "alone")
        shutil.copytree(source, data)
        os.sync()
        registry = write_configuration(work, data, os.path.join(work, "logs"))
        for company in companies:
            started = time.monotonic()
            committed, results, cpu = finish(run_quietly(build, work, registry, start_month, company))
            solo[company] = time.monotonic() - started
            cpu_alone += cpu
            if not committed:
                failures.append("%s alone: %s" % (company, results))
        together = os.path.join(work, "together")
        shutil.copytree(source, together)
        os.sync()
        registry = write_configuration(work, together, os.path.join(work, "logs"))
        started = time.monotonic()
        children = [run_quietly(build, work, registry, start_month, company) for company in companies]
        outcomes = [finish(child) for child in children]
        wall = time.monotonic() - started
        cpu_together = sum(outcome[2] for outcome in outcomes)
        for company, (committed, results, _) in zip(companies, outcomes):
            if not committed:
                failures.append("%s at once: %s" % (company, results))
        same = all(ledger_counts(os.path.join(data, c + ".db")) == ledger_counts(os.path.join(together, c + ".db"))
                   for c in companies)
        slowest = max(solo.values())
        print("%d companies of %d documents in one folder, start month %s" % (count, documents, start_month))
        print("  %-24s %s" % ("one at a time, seconds", " ".join("%.2f" % solo[c] for c in companies)))
        print("  %-24s %8.2f   %.2fx the slowest alone (%.2f s); %s; ledger sizes %s" % (
            "%d at once, wall seconds" % count, wall, wall / slowest if slowest else 0, slowest,
            "all committed" if len(failures) == 0 else "FAILED", "as alone" if same else "DIFFER"))
        # Runs that wait for no lock and share the CPU take at least their CPU time over the cores.
        print("  %-24s %8.2f   alone %.2f; %d cores, so at once no less than %.2f s" % (
            "CPU seconds, all at once", cpu_together, cpu_alone, os.cpu_count() or 1,
            cpu_together / (os.cpu_count() or 1)))
        for failure in failures:
            print("  " + failure)
        sys.stdout.flush()
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def edit_like_a_nightly_check(data):
    """The ledger of a rebuilt company as hand edits and another program leave it."""
    with sqlite3.connect(os.path.join(data, "DEMO.db")) as db:
        db.execute("UPDATE ACRLB SET LB014=LB014+1 WHERE rowid%100=7")
        db.execute("DELETE FROM ACRLC WHERE rowid%200=3")
        db.execute("INSERT INTO ACRLB SELECT * FROM ACRLB WHERE rowid%500=11")


def run_host(command, cwd, env):
    """Runs a host with its output going to a pipe; returns exit code, seconds, CPU seconds, peak RSS
    in kB and its output."""
    started = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - started
    return os.waitstatus_to_exitcode(status), seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, output


def measure_preview(build, work, source, start_month, label):
    """A plain run and a preview of copies of `source`, one after the other; prints their figures."""
    figures = {}
    for preview in (False, True):
        data = os.path.join(work, "data")
        shutil.copytree(source, data)
        os.sync()
        registry = write_configuration(work, data, os.path.join(work, "logs"))
        env = dict(os.environ, KVL_REGISTRY_FILE=registry)
        env.pop("KVL_SQL_PROFILE", None)
        command = host_command(build, start_month, False, "DEMO", "P%d" % preview)
        if preview:
            command.append("--preview")
        code, seconds, cpu, rss, output = launched(run_host, command, work, env)
        if code != 0:
            print("  %s failed (exit %d): %s" % ("preview" if preview else "run", code, output[-300:]))
        figures[preview] = (seconds, cpu, rss)
        shutil.rmtree(data, ignore_errors=True)
    plain, preview = figures[False], figures[True]
    print(label)
    print("  %-24s %8s %8s %10s %8s" % ("", "seconds", "CPU s", "peak RSS", "ratio"))
    for name, (seconds, cpu, rss) in (("rebuild, log off, no tty", plain), ("preview, log off, no tty", preview)):
        print("  %-24s %8.2f %8.2f %7.1f MB %7.2fx" % (name, seconds, cpu, rss / 1024.0,
                                                     seconds / plain[0] if plain[0] else 0))
    print("  %-24s %8s %7.2fx (CPU seconds)" % ("", "", preview[1] / plain[1] if plain[1] else 0))
    sys.stdout.flush()


def bench_preview(build, documents, start_month, keep):
    """A preview (--preview: every step, then the comparison in the database and the CSV of the
    differing rows, rolled back) against a plain run of the same company, each log off and without
    a terminal on a fresh copy: on the company as generated, and once rebuilt and edited."""
    work = tempfile.mkdtemp(prefix="rqx40-bench-preview-")
    try:
        source = os.path.join(work, "source")
        make_company(source, documents)
        measure_preview(build, work, source, start_month,
                        "preview of %d documents, start month %s, ledger as generated" % (documents, start_month))
        checked = os.path.join(work, "checked")
        shutil.copytree(source, checked)
        registry = write_configuration(work, checked, os.path.join(work, "logs"))
        committed, results, _ = finish(run_quietly(build, work, registry, start_month, "DEMO"))
        if not committed:
            print("  the rebuild before the edits did not commit: " + results)
            return
        edit_like_a_nightly_check(checked)
        measure_preview(build, work, checked, start_month,
                        "preview of %d documents, start month %s, ledger rebuilt and then edited"
                        % (documents, start_month))
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default=os.environ.get("BENCH_SIZES", "20000,200000"))
    # The generated documents run from 202301 to 202412; an administrator rebuilds the last months.
    parser.add_argument("--start-month", default="202410")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "3")),
                        help="rounds of the runs and the baseline per company size (their medians are shown)")
    # A company rebuilt from two years back: most of its ledger is in scope, so the run writes
    # several times the rows of the usual one and the rows' cost outweighs the source statements'.
    parser.add_argument("--whole-ledger", type=int, default=int(os.environ.get("BENCH_WHOLE_LEDGER", "190000")),
                        help="documents of a company rebuilt from --whole-ledger-start (0: skip it)")
    parser.add_argument("--whole-ledger-start", default="202301",
                        help="its start month (the generated documents run from 202301 to 202412)")
    parser.add_argument("--companies", type=int, default=int(os.environ.get("BENCH_COMPANIES", "3")),
                        help="companies rebuilt at once in one folder (0: skip that line)")
    # Companies of about 100,000 documents run for seconds each: the line then measures the runs
    # side by side rather than the start of the processes.
    parser.add_argument("--company-size", type=int, default=100000,
                        help="documents of each of those companies (default 100000)")
    # A preview compares most of the ledger when it starts early: the documents begin in 202301.
    parser.add_argument("--preview-sizes", default=os.environ.get("BENCH_PREVIEW_SIZES", "20000,200000"),
                        help="companies whose preview is measured against a plain run from 202301 ('' skips it)")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1, not %d" % args.rounds)
    for size in [int(s) for s in args.preview_sizes.split(",") if s]:
        bench_preview(os.path.abspath(args.build), size, "202301", args.keep)
        print()
    peaks = {}
    for size in [int(s) for s in args.sizes.split(",") if s]:
        results = bench_size(os.path.abspath(args.build), size, args.start_month, args.keep, args.rounds)
        peaks[size] = results[(False, True)][1]
        print()
    if args.whole_ledger > 0:
        results = bench_size(os.path.abspath(args.build), args.whole_ledger, args.whole_ledger_start, args.keep,
                             args.rounds)
        peaks["%d documents from %s" % (args.whole_ledger, args.whole_ledger_start)] = results[(False, True)][1]
        print()
    if len(peaks) > 1:
        print("peak RSS, log off: " + ", ".join("%s %.1f MB" % (s if isinstance(s, str) else "%d documents" % s,
                                                                kb / 1024.0) for s, kb in peaks.items()))
        print()
    if args.companies > 0:
        bench_side_by_side(os.path.abspath(args.build), args.companies, args.company_size, args.start_month,
                           args.keep)


if __name__ == "__main__":
    main()
