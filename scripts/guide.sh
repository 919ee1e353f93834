#!/usr/bin/env bash
# Sourced: the packages that the sessions of docs/data.md import, installed
# into the interpreters the tests run on; quick when they are there. Each is
# taken from a wheel only: one that has none for an interpreter (Polars on a
# free-threaded CPython) is reported and left out, and tests/test_docs.py
# skips the sessions that import it there, saying why. PySpark, a 450 MB
# download, and the Java runtime it needs go to one interpreter only.
#
#   guide_packages PYTHON...   the wheels, for each PYTHON
#   guide_spark PYTHON         PySpark, and a Java runtime when there is none
#
# Needs scripts/setup.sh sourced first.

GUIDE_PIP_PACKAGES=(pandas polars distributed pyarrow)

# guide_missing PYTHON MODULES...: those of MODULES that PYTHON cannot import.
guide_missing() {
  "$1" -c 'import importlib.util, sys; print(*(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))' "${@:2}"
}

# guide_pip PYTHON PACKAGE PIP_ARGS...: installs PACKAGE, or says why not.
guide_pip() {
  local out
  echo "setup: pip installing $2 for $1"
  out=$(PIP_CACHE_DIR="$VINTREL_CACHE_DIR/pip" "$1" -m pip install -q --disable-pip-version-check \
    --root-user-action=ignore "${@:3}" "$2" 2>&1) ||
    echo "setup: $2 did not install for $1, so the guide's sessions that import it are skipped there" \
      "($(grep -m1 '^ERROR' <<<"$out" | cut -c1-150))"
}

guide_packages() {
  local py p
  for py in "$@"; do
    for p in $(guide_missing "$py" "${GUIDE_PIP_PACKAGES[@]}"); do
      guide_pip "$py" "$p" --only-binary=:all:
    done
  done
}

guide_spark() {
  command -v java >/dev/null || deb_install default-jre-headless || return 0
  [ -z "$(guide_missing "$1" pyspark)" ] || guide_pip "$1" pyspark
}
