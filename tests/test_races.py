"""Races with known outcomes: writer threads move shared data between a few
known states, one atomic step at a time, while reader threads call every
entry point on it. Before the race each call is made on unshared copies of
every combination of states; during the race a call may end only in one of
those outcomes (the same value, with its types and key order, or the same
exception class and message). Each race runs in a child process, so that a
crash or a hang fails its test instead of the run. Each race takes a
quarter of VINTREL_STRESS_SECONDS, 1 s by default."""

import copy
import decimal
import itertools
import os
import sys

import pytest
from test_stress_threads import race

from vintrel import Exp, VarAccess

SECONDS = float(os.environ.get("VINTREL_STRESS_SECONDS", "4")) / 4  # per race
READERS = 3
# What replace puts in place: no state holds it, so the caller's data never may.
MARK = "put by replace"


class Read:
    """One call on the race's data: `call(root)` gives its result. A read
    that `copies` must leave the data as it was."""

    def __init__(self, label, call, copies=False):
        self.label = label
        self.call = call
        self.copies = copies


def pick(root, at):
    return root if at is None else root[at]


def on(at):
    return "b" if at is None else f"b[{at!r}]"


def ev(text, at=None):
    e = Exp(text)
    return Read(f"Exp({text!r}).eval({on(at)})", lambda root: e.eval(pick(root, at)))


def access(path, at=None):
    v = VarAccess(path)
    return Read(f"VarAccess({path!r}).access({on(at)})", lambda root: v.access(pick(root, at)))


def from_bindings(path, at=None):
    v = VarAccess(path)
    return Read(f"VarAccess({path!r}).access_from_bindings({on(at)})",
                lambda root: v.access_from_bindings(pick(root, at)))


def replace(path, at=None):
    v = VarAccess(path)
    return Read(f"VarAccess({path!r}).replace({on(at)}, [MARK])", lambda root: v.replace(pick(root, at), [MARK]),
                copies=True)


def every_read(name):
    """Every entry point on the binding `name`, whole."""
    return [ev(name), ev(f"len({name})"), ev(f"string({name})"), access(name), from_bindings(name),
            replace(name)]


class Part:
    """A container that one writer moves between `states` (the first is where
    it starts), one atomic step at a time: each call of `step(container)` is
    one round, and every state a round passes through is among `states`."""

    def __init__(self, states, step):
        self.states = states
        self.step = step


def reversed_list(items):
    return Part([items, items[::-1]], lambda lst: lst.reverse())


def sorted_list(items):
    def step(lst):
        lst.sort()
        lst[:] = items

    return Part([items, sorted(items)], step)


def refilled_list(*fills):
    # Through [] after each clear.
    def step(lst):
        for fill in fills:
            lst.clear()
            lst.extend(fill)

    return Part([fills[-1], [], *fills[:-1]], step)


def updated_dict(*states):
    # Every key switches at once.
    def step(d):
        for s in states[1:] + states[:1]:
            d.update(s)

    return Part(list(states), step)


def rebound(base, key, *values):
    """base[key] (a dict's or a list's) replaced by a fresh copy of each value
    in turn."""

    def step(container):
        for v in values[1:] + values[:1]:
            container[key] = copy.deepcopy(v)

    def holding(v):
        state = copy.copy(base)
        state[key] = v
        return state

    return Part([holding(v) for v in values], step)


def key_readded(base, key):
    """base[key] (its last key) deleted and added again, a fresh copy."""

    def step(d):
        del d[key]
        d[key] = copy.deepcopy(base[key])

    return Part([base, {k: v for k, v in base.items() if k != key}], step)


def grown(base, n):
    """n keys added, past several resizes of the dict, and deleted again in
    the same order."""
    fillers = {f"f{i}": [i] for i in range(n)}
    names = list(fillers)

    def step(d):
        for k in names:
            d[k] = [fillers[k][0]]
        for k in names:
            del d[k]

    states = [{**base, **{k: fillers[k] for k in names[:m]}} for m in range(n + 1)]
    states += [{**base, **{k: fillers[k] for k in names[m:]}} for m in range(1, n)]
    return Part(states, step)


class FreshKey:
    """A new non-ASCII key each round whose UTF-8 form nothing has made yet:
    one thread makes it (VarAccess compiles the key as a name) while a writer
    puts the key into the dicts and takes it out again, and readers check
    those dicts. The states hold a stand-in: the reads never show the key."""

    STAND_IN = "\u00e9\u00e9"

    def __init__(self):
        self.key = self.STAND_IN
        self.round = 0

    def make(self):
        self.round += 1
        self.key = "\u00e9" * 2**20 + str(self.round)
        try:
            VarAccess(self.key)  # makes the UTF-8 form before it refuses the name
        except ValueError:
            pass

    def part(self):
        def step(d):
            key, i = self.key, self.round
            for j in range(4):
                d[key] = [i, j]
                del d[key]

        return Part([{"x": 1}, {"x": 1, self.STAND_IN: [0, 0]}], step)


class Race:
    """`parts`: name to Part; `root(containers)` lays the data out from one
    container per part; `reads` are called on it; each of `helpers` (no
    arguments) is called over and over beside the writers."""

    def __init__(self, parts, root, reads, helpers=()):
        self.parts = parts
        self.root = root
        self.reads = reads
        self.helpers = helpers

    def every_state(self):
        names = list(self.parts)
        for states in itertools.product(*(self.parts[n].states for n in names)):
            yield self.root({n: copy.deepcopy(s) for n, s in zip(names, states)})


LETTERS = list("abcdefgh")
# Long enough that a sort takes a while. Meanwhile CPython shows the list as
# empty to a read that does not hold it: whole reads must hold it, and item
# reads, which CPython's own would fail, are left out.
SHUFFLED = [f"{(i * 37) % 100:02}" for i in range(100)]
fresh_key = FreshKey()

RACES = {
    "list reversed": Race(
        {"l": reversed_list(LETTERS)}, lambda p: {"l": p["l"]},
        every_read("l") + [ev("contains(l, 'h')"), ev("join(l, '')"), ev("l[0]"), from_bindings("l[7]"),
                           replace("l[0]")]),
    # The Decimal makes eval copy every binding.
    "list reversed beside a Decimal": Race(
        {"l": reversed_list(LETTERS)}, lambda p: {"n": decimal.Decimal("1.5"), "l": p["l"]},
        every_read("l") + [ev("join(l, '')"), ev("[l, n]"), ev("contains(l, 'a')")]),
    "list sorted and unsorted": Race(
        {"l": sorted_list(SHUFFLED)}, lambda p: {"l": p["l"]},
        every_read("l") + [ev("join(l, '')"), ev("contains(l, '42')")]),
    "list cleared and refilled": Race(
        {"l": refilled_list(list("abcdef"), ["x", "y"])}, lambda p: {"l": p["l"]},
        every_read("l") + [ev("join(l, '-')"), ev("contains(l, 'y')"), ev("l[1]"), access("l[4]")]),
    "dict updated at once": Race(
        {"d": updated_dict({"a": "1", "b": "1", "c": "1"}, {"a": "2", "b": "2", "c": "2"})},
        lambda p: {"d": p["d"]},
        every_read("d") + [ev("contains(d, 'b')"), ev("d.b"), replace("d.a"), access("d.c")]),
    "key deleted and added again": Race(
        {"d": key_readded({"a": 1, "c": [3], "b": [2]}, "b")}, lambda p: {"d": p["d"]},
        every_read("d") + [ev("contains(d, 'b')"), ev("d.b"), access("d.b"), replace("d.a")]),
    "binding replaced by an int-keyed dict or a set": Race(
        {"b": rebound({"x": ["y"]}, "v", {"a": 1}, {1: "a"}, {1, 2})}, lambda p: p["b"],
        every_read("v") + [ev("v.a"), ev("x"), ev("contains(v, 'a')"), access("x"), from_bindings("x"),
                           replace("x")]),
    # A dict the check never saw must not be read as if checked.
    "nested dict replaced by fresh dicts": Race(
        {"b": rebound({}, "v", {"a": 1}, {1: "a"}, {"a": 2, 3: "b"})}, lambda p: p["b"],
        every_read("v") + [ev("v.a"), access("v.a"), from_bindings("v.a")]),
    # The copy of what a path finds keeps its argument's prefix.
    "items swapped between a list and a set": Race(
        {"d": rebound({}, "v", [1], {1}), "l": rebound([None], 0, [1], {1})}, lambda p: p,
        [access("d"), from_bindings("d"), access("l"), from_bindings("l"), access("d.v"), from_bindings("l[0]"),
         ev("d.v"), ev("l[0]"), replace("d.v"), replace("l[0]")]),
    "fresh non-ASCII key": Race(
        {f"d{i}": fresh_key.part() for i in range(3)}, lambda p: p,
        [read("x", at=f"d{i}") for i in range(3) for read in (ev, from_bindings, access)],
        helpers=[fresh_key.make]),
    "bindings dict grown and shrunk": Race(
        {"b": grown({"x": ["y"], "s": "t"}, 40)}, lambda p: p["b"],
        every_read("x") + [ev("s"), from_bindings("f39"), access("f0"), replace("s")]),
}


def outcome(read, root):
    try:
        result = read.call(root)
    except Exception as e:
        return f"{type(e).__name__}: {e}"
    return f"= {result!r}"


def shorten(text, most=400):
    return text if len(text) <= most else text[:most] + f"... ({len(text)} characters)"


def run_race(name, seconds):
    """Runs one race in this process; returns the faults found."""
    spec = RACES[name]
    states = list(spec.every_state())
    allowed = {read.label: {outcome(read, s) for s in states} for read in spec.reads}
    finals = {repr(s) for s in states}
    containers = {n: copy.deepcopy(p.states[0]) for n, p in spec.parts.items()}
    root = spec.root(containers)
    calls = itertools.count()

    def read_step(rng):
        read = rng.choice(spec.reads)
        got = outcome(read, root)
        next(calls)
        if got not in allowed[read.label]:
            return (f"{read.label} gave\n    {shorten(got)}\n  allowed:\n    "
                    + "\n    ".join(shorten(o) for o in sorted(allowed[read.label])[:6]))
        if read.copies and MARK in repr(root):
            return f"{read.label} changed the caller's data: {shorten(repr(root))}"
        return None

    writers = [lambda rng, p=p, c=containers[n]: p.step(c) for n, p in spec.parts.items()]
    writers += [lambda rng, h=h: h() for h in spec.helpers]
    faults = race(read_step, writers, READERS, seconds)
    if not faults and repr(root) not in finals:
        faults.append(f"the data ended in a state no writer makes: {shorten(repr(root))}")
    print(f"{next(calls)} calls", file=sys.stderr)
    return faults


@pytest.mark.parametrize("name", RACES)
def test_every_call_ends_as_some_state_of_the_data_gives(name, run_child):
    out = run_child([__file__, name, str(SECONDS)], timeout=120 + 10 * SECONDS)
    if out.returncode or out.stdout:
        pytest.fail(out.stdout + out.stderr, pytrace=False)


if __name__ == "__main__":
    found = run_race(sys.argv[1], float(sys.argv[2]))
    if found:
        print("\n".join(found[:3]))
    sys.exit(1 if found else 0)
