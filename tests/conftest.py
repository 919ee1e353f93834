"""Shared helpers for the vintrel test suite."""

import importlib.util
import os
import signal
import subprocess
import sys

import pytest

import vintrel


@pytest.fixture
def fresh_module():
    """Makes a new module object from the loaded extension file and runs
    its exec step; `before_exec(module)` may prepare the module first.
    sys.modules is left alone."""

    def make(before_exec=None):
        spec = importlib.util.spec_from_file_location("vintrel", vintrel.__file__)
        module = importlib.util.module_from_spec(spec)
        if before_exec is not None:
            before_exec(module)
        spec.loader.exec_module(module)
        return module

    return make


@pytest.fixture
def run_child():
    """Runs this interpreter on `args` with the same environment, so that a
    crash fails only the test: a signal or a hang fails it with the child's
    output; otherwise returns the finished process."""

    # The Python stack of a crash, except where a sanitizer reports it: there
    # the two handlers together can loop until memory runs out.
    tracebacks = [] if os.environ.get("VINTREL_SANITIZED") == "1" else ["-X", "faulthandler"]

    def run(args, timeout):
        try:
            out = subprocess.run([sys.executable, *tracebacks, *args], capture_output=True, text=True,
                                 env=os.environ, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            pytest.fail(f"still running after {timeout:.0f} s:\n{e.stdout}\n{e.stderr}")
        if out.returncode < 0:
            pytest.fail(f"killed by {signal.Signals(-out.returncode).name}:\n{out.stdout}\n{out.stderr}")
        return out

    return run
