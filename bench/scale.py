"""The scale row: one rule over a million JSON-like records, in one process,
in a pool of N processes and on a Dask LocalCluster of N workers, beside
CPython's eval() doing the same work the same way.

Both evaluators run the same loop over the same records. A worker process
receives the rule's text with each task and compiles it once (an Exp cannot
be pickled); the records travel pickled, in chunks. Besides the records per
second, the parts of the work are timed alone in this process: the call and
the reading of each record (a rule that reads nothing), the rule's own
evaluation, and the pickling and unpickling that carry the records to the
workers. Timing never fails the run."""

import builtins
import concurrent.futures
import gc
import itertools
import os
import pickle
import statistics
import sys
import time

NAMES = ["Alice Archer", "Bob Stone", "Ada Byron", "Carla Diaz", "Anil Rao", "Dmitri Volkov"]
CITIES = ["Berlin", "Paris", "Lagos", "Osaka", "Lima"]
ROLES = [["admin", "dev"], ["dev"], ["ops", "admin"], []]


def record(i):
    """The i-th record: the rule row's user, each field varied, so that the
    rule's result and the branches it takes vary too."""
    name = NAMES[i % len(NAMES)]
    return {"user": {
        "id": i,
        "name": name,
        "age": 10 + i % 60,
        "email": f"{name.split()[0].lower()}.{i}@example.com",
        "city": CITIES[i % len(CITIES)],
        "score": (i % 1000) / 10,
        "active": i % 3 != 0,
        "roles": list(ROLES[i % len(ROLES)]),
    }}


def make_records(n):
    # Made with the collector off and then frozen, so that no collection
    # during the timings walks a million records.
    gc.disable()
    try:
        records = [record(i) for i in range(n)]
    finally:
        gc.enable()
    gc.freeze()
    return records


# --- what the workers run ---------------------------------------------------

_compiled = {}
_EVAL_GLOBALS = {"__builtins__": builtins}


def compiled(engine, text):
    """The rule of `text` as a callable on one record, compiled once in this
    process: vintrel's Exp, or eval() of a code object with the record as
    its locals."""
    fn = _compiled.get((engine, text))
    if fn is None:
        if engine == "vintrel":
            import vintrel
            fn = vintrel.Exp(text).eval
        else:
            code = compile(text, "<rule>", "eval")
            fn = lambda r, code=code: eval(code, _EVAL_GLOBALS, r)  # noqa: E731
        _compiled[(engine, text)] = fn
    return fn


def count(chunk, engine, text):
    """How many records of `chunk` the rule accepts, the seconds the loop
    took, and the process that ran it."""
    fn = compiled(engine, text)
    start = time.perf_counter()
    n = 0
    for r in chunk:
        if fn(r):
            n += 1
    return n, time.perf_counter() - start, os.getpid()


def count_made(bounds, engine, text):
    """count() over records start to stop, made here first, as a worker that
    reads its own part of the data would; also the seconds the making took."""
    start = time.perf_counter()
    chunk = [record(i) for i in range(*bounds)]
    made = time.perf_counter() - start
    return count(chunk, engine, text) + (made,)


def count_pickled(blob, engine, text):
    """count() over a chunk sent pickled."""
    return count(pickle.loads(blob), engine, text)


def nap(_):
    """A short task, so that a pool starts all its workers."""
    time.sleep(0.05)
    return os.getpid()


# --- timing -----------------------------------------------------------------

def median_run(repeat, fn):
    """fn() `repeat` times: the median wall time and the last result."""
    walls, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        walls.append(time.perf_counter() - start)
    return statistics.median(walls), result


def in_tasks(results):
    """The accepted count of a parallel run, the loop seconds of the worker
    that spent the most in its loops, and the most a worker spent making
    records (count_made)."""
    loops, making = {}, {}
    for n, loop, pid, *made in results:
        loops[pid] = loops.get(pid, 0.0) + loop
        making[pid] = making.get(pid, 0.0) + sum(made)
    return sum(r[0] for r in results), max(loops.values()), max(making.values())


def transfer_times(chunks, repeat):
    """Seconds to pickle every chunk and to unpickle them, each timed alone.
    Each unpickled chunk is dropped before the next, as a worker drops it
    after its task."""
    blobs = []

    def dump():
        blobs[:] = [pickle.dumps(c, pickle.HIGHEST_PROTOCOL) for c in chunks]

    def load():
        for b in blobs:
            pickle.loads(b)

    dumped, _ = median_run(repeat, dump)
    loaded, _ = median_run(repeat, load)
    size = sum(len(b) for b in blobs)
    return dumped, loaded, size


def pool_runs(engines, chunks, bounds, workers, repeat):
    """(engine -> in_tasks() of the chunks sent from here, led by the median
    wall time; the same for records made in the workers) in a warm pool."""
    sent, made = {}, {}
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        list(pool.map(nap, range(workers * 2)))
        for engine, text in engines.items():
            more = (itertools.repeat(engine), itertools.repeat(text))
            wall, results = median_run(repeat, lambda: list(pool.map(count, chunks, *more)))
            sent[engine] = (wall,) + in_tasks(results)
            more = (itertools.repeat(engine), itertools.repeat(text))
            wall, results = median_run(repeat, lambda: list(pool.map(count_made, bounds, *more)))
            made[engine] = (wall,) + in_tasks(results)
    return sent, made


def dask_runs(engines, chunks, workers, repeat):
    """None when Dask is not installed; else the seconds to pickle the chunks
    and scatter them to the workers, and engine -> (in_tasks() of the
    chunks sent, led by the median wall time; the same of the chunks once
    unpickled and kept on the workers).

    Each chunk is sent pickled as one bytes object: Dask serializes a list
    element by element, over twenty times slower for records like these (as
    dask.bag.from_sequence does too)."""
    try:
        from distributed import Client, LocalCluster, wait
    except ImportError:
        return None
    out = {}
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        start = time.perf_counter()
        sent = client.scatter([pickle.dumps(c, pickle.HIGHEST_PROTOCOL) for c in chunks], hash=False)
        wait(sent)
        scattered = time.perf_counter() - start
        there = client.map(pickle.loads, sent, pure=False)
        wait(there)
        for engine, text in engines.items():
            # Each worker imports and compiles before the timed runs.
            client.gather(client.map(count, there[:workers * 2], engine=engine, text=text, pure=False))
            runs = []
            for fn, data in ((count_pickled, sent), (count, there)):
                wall, results = median_run(repeat, lambda: client.gather(
                    client.map(fn, data, engine=engine, text=text, pure=False)))
                runs.append((wall,) + in_tasks(results))
            out[engine] = runs
        del sent, there
    return scattered, out


# --- the row ----------------------------------------------------------------

def fmt_rate(n, seconds):
    return f"{n / seconds / 1e6:.2f} M/s"


def scale_row(rule_exp, rule_py, print_table, n, workers, repeat):
    engines = {"vintrel": rule_exp, "eval()": rule_py}
    nothing = {"vintrel": "true", "eval()": "True"}
    start = time.perf_counter()
    records = make_records(n)
    made = time.perf_counter() - start
    per_chunk = max(1, n // (workers * 8))
    bounds = [(i, min(n, i + per_chunk)) for i in range(0, n, per_chunk)]
    chunks = [records[i:j] for i, j in bounds]

    one, bare = {}, {}
    for engine, text in engines.items():
        count(records[:1000], engine, text)
        one[engine], result = median_run(repeat, lambda: count(records, engine, text))
        bare[engine], _ = median_run(repeat, lambda: count(records, engine, nothing[engine]))
    accepted = result[0]
    print("  measured scale: 1 process", file=sys.stderr, flush=True)
    dumped, loaded, size = transfer_times(chunks, repeat)
    sent, made_there = pool_runs(engines, chunks, bounds, workers, repeat)
    print(f"  measured scale: pool of {workers}", file=sys.stderr, flush=True)
    try:
        dask = dask_runs(engines, chunks, workers, repeat)
        left_out = "not installed (pip install 'dask[distributed]')"
    except Exception as exc:  # a cluster that fails only loses its rows
        dask, left_out = None, f"{type(exc).__name__}: {exc}"
    print("  measured scale: Dask", file=sys.stderr, flush=True)
    del chunks, records
    gc.unfreeze()

    gil = getattr(sys, "_is_gil_enabled", lambda: True)()
    print()
    print(f"Scale: the rule row's rule over {n:,} JSON-like records ({accepted:,} accepted), records per second,")
    print(f"median of {repeat} runs; Python {sys.version.split()[0]}, GIL {'on' if gil else 'off'}, "
          f"{os.cpu_count()} CPUs, N = {workers}, {len(bounds)} chunks of {per_chunk:,}; "
          f"load average {os.getloadavg()[0]:.1f}.")
    print()
    # Each setup's wall time for all the records, per engine.
    setups = [("1 process", {e: one[e] for e in engines}),
              (f"pool of {workers}, records sent from here", {e: sent[e][0] for e in engines}),
              (f"pool of {workers}, records made in the workers", {e: made_there[e][0] for e in engines}),
              (f"pool of {workers}, the busiest worker's loops alone", {e: made_there[e][2] for e in engines})]
    if dask is not None:
        scattered, runs = dask
        setups += [(f"Dask, {workers} workers, records sent from here",
                    {e: scattered + runs[e][0][0] for e in engines}),
                   (f"Dask, {workers} workers, records already there", {e: runs[e][1][0] for e in engines})]
    rows = [[label] + [fmt_rate(n, t[e]) for e in engines] + [f"{t['eval()'] / t['vintrel']:.2f}x"]
            for label, t in setups]
    rows += [[f"scaling over 1 process: {label}"] + [f"{one[e] / t[e]:.2f}x" for e in engines] + [""]
             for label, t in setups[1:]]
    print_table(["setup", "vintrel", "eval()", "eval() time / vintrel's"], [r + [""] for r in rows])
    if dask is None:
        print(f"Dask: {left_out}; its rows are left out.")

    print()
    print(f"Where the time goes, in seconds for all {n:,} records:")

    def both(f):
        return [f"{f(e):.2f} s" for e in engines]

    def one_for_both(seconds):
        return [f"{seconds:.2f} s", "same"]

    parts = [
        ["making the records (Python dicts), in one process"] + one_for_both(made),
        ["conversion: a rule that reads nothing (the call, reading the record)"] + both(lambda e: bare[e]),
        ["evaluation: the rule, less that"] + both(lambda e: one[e] - bare[e]),
        [f"transfer: pickling the chunks ({size / 1e6:.0f} MB), in the sender"] + one_for_both(dumped),
        ["transfer: unpickling them, in the receivers"] + one_for_both(loaded),
        [f"pool of {workers}, records sent: wall time"] + both(lambda e: sent[e][0]),
        ["  the busiest worker's loops"] + both(lambda e: sent[e][2]),
        [f"pool of {workers}, records made there: wall time"] + both(lambda e: made_there[e][0]),
        ["  the busiest worker's making of records"] + both(lambda e: made_there[e][3]),
        ["  the busiest worker's loops"] + both(lambda e: made_there[e][2]),
    ]
    if dask is not None:
        parts += [
            [f"Dask: pickling the chunks and scattering them to {workers} workers"] + one_for_both(scattered),
            ["Dask: unpickling and evaluating them there, wall time"] + both(lambda e: runs[e][0][0]),
            ["  the busiest worker's loops"] + both(lambda e: runs[e][0][2]),
            ["Dask: evaluating chunks kept unpickled there, wall time"] + both(lambda e: runs[e][1][0]),
            ["  the busiest worker's loops"] + both(lambda e: runs[e][1][2]),
        ]
    print_table(["part", "vintrel", "eval()"], [p + [""] for p in parts])
    print("The busiest worker's loops alone are what the evaluation would take if the workers had nothing else")
    print("to do: the conversion and evaluation of their records, without making, sending or waiting.")
    print("The first five parts are each timed alone in this process; the loops are timed in the workers,")
    print("the busiest one's summed over its tasks. In a pool fed from here the records are pickled in this")
    print("process, one chunk after another, while the workers unpickle and evaluate them. Dask gets each")
    print("chunk pickled as one bytes object: it serializes a list element by element, far slower.")
