"""Every example in docs/language.md and docs/data.md runs against the module.

The examples are the documents' ```python blocks, written as interactive
sessions: `>>> ` lines (with `... ` continuations) followed by the output
Python prints, or by a traceback whose last line is the exception's class
and exact message. Each block starts from a namespace holding `Exp` and
`VarAccess`; an example sees what the earlier examples of its block
defined.

In language.md each example is a test of its own, run after its block's
earlier examples. The guide's sessions start clusters and pools, so all the
blocks of one of its sections are one session, one test run once from the
top. A guide block with no
example whose first line is `# NAME.py` is a module the sessions import: it
is written to a folder on the import path (and on PYTHONPATH, for worker
processes) before they run. The sessions run from the repository's top
folder, where they find docs/data/. A session that imports a package the
interpreter does not have is skipped, saying why."""

import ast
import contextlib
import doctest
import importlib.util
import io
import os
import pathlib
import re
import shutil
import sys
import sysconfig
import traceback

import pytest

import vintrel

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "language.md"
GUIDE = ROOT / "docs" / "data.md"

FENCE = re.compile(r"^```(\S*)\s*$")
HEADING = re.compile(r"^#+\s+(.*?)\s*$")
MODULE_FILE = re.compile(r"^# (\w+)\.py$")


def slug(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def python_blocks(lines):
    """Yields (section, first line number, text) for each ```python block."""
    section, start, body, lang = "top", None, [], None
    for number, line in enumerate(lines, 1):
        fence = FENCE.match(line)
        if start is None:
            if fence:
                start, lang, body = number, fence.group(1), []
            elif HEADING.match(line):
                section = slug(HEADING.match(line).group(1))
        elif fence and not fence.group(1):
            if lang == "python":
                yield section, start, "\n".join(body) + "\n"
            start = None
        else:
            body.append(line)
    assert start is None, f"line {start}: code block not closed"


def examples_of(doc, modules=None):
    """(section, first line, examples, line of each example) for each block
    with examples; module blocks go into `modules` (name -> source) when
    given, and are an error otherwise."""
    parser = doctest.DocTestParser()
    for section, start, text in python_blocks(doc.read_text(encoding="utf-8").splitlines()):
        examples = parser.get_examples(text)
        module = MODULE_FILE.match(text.split("\n", 1)[0])
        if not examples and module and modules is not None:
            modules[module.group(1)] = text
            continue
        assert examples, f"{doc.name} line {start}: a python block with no >>> example"
        yield section, start, examples, [start + 1 + e.lineno for e in examples]


def collect():
    """One entry per example of language.md: (id, its block's earlier sources, the example)."""
    cases = []
    for section, _, examples, lines in examples_of(DOC):
        for i, (example, line) in enumerate(zip(examples, lines)):
            cases.append((f"{section}-L{line}", [e.source for e in examples[:i]], example))
    return cases


CASES = collect()


def imported(examples):
    """The top-level names of the modules the examples import."""
    names = set()
    for example in examples:
        for node in ast.walk(ast.parse(example.source)):
            if isinstance(node, ast.Import):
                names.update(alias.name.split(".")[0] for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                names.add(node.module.split(".")[0])
    return names


def collect_guide():
    """The guide's modules (name -> source) and one entry per section, whose
    blocks are one session: (section, examples, their lines, the packages
    they import)."""
    modules, sections = {}, {}
    for section, _, examples, lines in examples_of(GUIDE, modules):
        found = sections.setdefault(section, ([], []))
        found[0].extend(examples)
        found[1].extend(lines)
    sessions = []
    for section, (examples, lines) in sections.items():
        packages = imported(examples) - set(sys.stdlib_module_names) - set(modules) - {"vintrel"}
        sessions.append((section, examples, lines, sorted(packages)))
    return modules, sessions


GUIDE_MODULES, GUIDE_SESSIONS = collect_guide()

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def why_not(package):
    """Why a session that imports `package` cannot run here, or None."""
    if os.environ.get("VINTREL_SANITIZED") == "1":
        # Neither the other libraries nor a JVM are built for the sanitizers
        # preloaded into the interpreter.
        return "the sanitized run leaves out the sessions that use other libraries"
    if importlib.util.find_spec(package) is None:
        if package == "polars" and FREE_THREADED:
            return "Polars has no wheel for a free-threaded CPython: its compiled part is built for the stable ABI only"
        return f"{package} is not installed for this interpreter"
    if package == "pyspark" and shutil.which("java") is None:
        return "PySpark needs a Java runtime, and there is no java on PATH"
    return None


def why_no_pool(examples):
    """Why a session that starts worker processes cannot run here, or None."""
    if not any("ProcessPool" in e.source or "LocalCluster" in e.source for e in examples):
        return None
    try:
        import multiprocessing.synchronize  # noqa: F401
    except ImportError as e:
        # As in a CPython built where POSIX semaphores did not work when it
        # was configured.
        return f"this interpreter cannot start a process pool: {e}"
    return None


def run(source, namespace):
    """Runs one example as the interactive interpreter would; returns what
    it printed and the exception it raised, if any."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            exec(compile(source, "<example>", "single"), namespace)
        except Exception as e:
            return out.getvalue(), e
    return out.getvalue(), None


def check(example, namespace, where=""):
    """Runs the example and compares what it printed or raised with the document."""
    printed, error = run(example.source, namespace)
    if example.exc_msg is None:
        assert error is None, f"{where}{example.source.strip()} raised {traceback.format_exception_only(error)[-1]!r}"
        assert printed == example.want, f"{where}{example.source.strip()}"
    else:
        assert error is not None, f"{where}{example.source.strip()} printed {printed!r} and raised nothing"
        assert traceback.format_exception_only(error)[-1] == example.exc_msg, f"{where}{example.source.strip()}"


def new_namespace():
    return {"Exp": vintrel.Exp, "VarAccess": vintrel.VarAccess}


def test_the_documents_have_examples():
    assert CASES, f"no examples found in {DOC}"
    assert GUIDE_SESSIONS, f"no examples found in {GUIDE}"


@pytest.mark.parametrize("setup, example", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_example(setup, example):
    namespace = new_namespace()
    for source in setup:
        run(source, namespace)
    check(example, namespace)


@pytest.fixture(scope="module")
def guide_modules(tmp_path_factory):
    """The guide's modules, importable here and in worker processes."""
    folder = tmp_path_factory.mktemp("guide")
    for name, source in GUIDE_MODULES.items():
        (folder / f"{name}.py").write_text(source, encoding="utf-8")
    with pytest.MonkeyPatch.context() as patch:
        patch.syspath_prepend(str(folder))
        patch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [str(folder), os.environ.get("PYTHONPATH")])))
        yield
        for name in GUIDE_MODULES:
            sys.modules.pop(name, None)


@pytest.mark.parametrize("examples, lines, packages", [s[1:] for s in GUIDE_SESSIONS],
                         ids=[s[0] for s in GUIDE_SESSIONS])
def test_guide_session(examples, lines, packages, guide_modules, monkeypatch):
    for reason in [why_not(package) for package in packages] + [why_no_pool(examples)]:
        if reason:
            pytest.skip(reason)
    monkeypatch.chdir(ROOT)
    namespace = new_namespace()
    for example, line in zip(examples, lines):
        check(example, namespace, f"{GUIDE.name} line {line}: ")
