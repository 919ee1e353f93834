#!/usr/bin/env bash
# Sourced: a Debian testing root in the cache folder, whose default Python
# is CPython 3.14 and whose compiler and RE2 are newer than the host's,
# made once and made again only when its package list changes.
#
#   forky_root               leaves the root's folder in FORKY_ROOT
#   forky_run CMD...         runs CMD in the root, with the clone at /src
#
# Needs scripts/setup.sh sourced first.

source "$(dirname "${BASH_SOURCE[0]}")/roots.sh"

FORKY_SUITE=forky
FORKY_PACKAGES=(python3 python3-dev python3-pytest python3-hypothesis python3-numpy g++ cmake ninja-build
                pkg-config libre2-dev libgtest-dev ccache)
FORKY_ROOT="$VINTREL_CACHE_DIR/$FORKY_SUITE-root"

forky_root() {
  debian_root "$FORKY_ROOT" "$FORKY_SUITE" "$(dpkg --print-architecture)" "${FORKY_PACKAGES[@]}"
}

# The root has a compiler cache of its own.
forky_run() {
  mkdir -p "$VINTREL_CACHE_DIR/ccache-$FORKY_SUITE"
  ROOT_RUN_BINDS="$VINTREL_CACHE_DIR/ccache-$FORKY_SUITE:/ccache" \
    ROOT_RUN_ENV="CCACHE_DIR=/ccache CCACHE_MAXSIZE=2G CCACHE_BASEDIR=/src CCACHE_NOHASHDIR=1" root_run "$FORKY_ROOT" "$@"
}
