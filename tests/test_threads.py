"""Objects shared between threads give every thread the single-thread
results, and data changed by another thread mid-conversion never breaks
the process."""

import collections.abc
import sys
import threading

from vintrel import Exp, VarAccess

THREADS = 8
ROUNDS = 200

EXPRESSIONS = [Exp("a.b[1] == 2 && startsWith(s, 'he')"), Exp("[x, {\"k\": s}]"), Exp("len(missing)")]
PATHS = [VarAccess("a.b[1]"), VarAccess("a.c")]
BINDINGS = {"a": {"b": [1, 2], "c": None}, "s": "hello", "x": 2**63}


def outcome(f):
    try:
        return ("ok", f())
    except Exception as e:
        return (type(e).__name__, str(e))


def one_round():
    results = [outcome(lambda e=e: e.eval(BINDINGS)) for e in EXPRESSIONS]
    results += [outcome(lambda p=p: p.access(BINDINGS)) for p in PATHS]
    results += [outcome(lambda p=p: p.replace(BINDINGS, [0])) for p in PATHS]
    results += [outcome(lambda p=p: p.access_from_bindings(BINDINGS["a"] | {"a": BINDINGS["a"]})) for p in PATHS]
    results.append(hash(PATHS[0]))
    results.append(EXPRESSIONS[0] == Exp("a.b[1]==2&&startsWith(s,'he')"))
    return results


def run_threads(target):
    barrier = threading.Barrier(THREADS)
    errors = []

    def worker():
        try:
            barrier.wait()
            target()
        except BaseException as e:  # reported below, never lost in the thread
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_shared_objects_give_single_thread_results():
    expected = one_round()
    assert expected[0] == ("ok", True)
    seen = []

    def target():
        for _ in range(ROUNDS):
            seen.append(one_round() == expected)

    run_threads(target)
    assert len(seen) == THREADS * ROUNDS and all(seen)


def test_bindings_changed_by_another_thread():
    # A value whose conversion runs Python code lets the other threads run
    # while the bindings dict and its lists are read.
    class Slow(collections.abc.Sequence):
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i >= 3:
                raise IndexError
            return i

    shared = {f"k{i}": [Slow(), i] for i in range(20)}
    stop = threading.Event()

    def mutate():
        n = 0
        while not stop.is_set():
            n += 1
            shared[f"k{n % 40}"] = [Slow(), n]
            shared.pop(f"k{(n * 7) % 40}", None)
            for v in list(shared.values()):
                if v:
                    v.pop()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    mutator = threading.Thread(target=mutate)
    mutator.start()
    try:
        def target():
            for _ in range(100):
                try:
                    Exp("1").eval(shared)
                    VarAccess("k1").access(shared)
                except (NameError, RuntimeError):
                    pass  # a clean error is fine; a crash is not

        run_threads(target)
    finally:
        stop.set()
        mutator.join()
        sys.setswitchinterval(interval)
    assert Exp("a").eval({"a": [1]}) == [1]
