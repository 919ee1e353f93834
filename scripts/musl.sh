#!/usr/bin/env bash
# Sourced: CPython 3.14 built from the shared source release against musl
# (Debian's musl-gcc), the interpreter of Alpine and of the slim
# python:*-alpine images, to test the musllinux wheels on. It runs here
# beside glibc through musl's own loader. zlib (which pip needs to unpack
# wheels) is linked in from Debian's source; there is no OpenSSL for musl
# here, so this pip installs only from local folders (musl_wheelhouse).
#
#   musl_cpython NAME CONFIGURE_FLAGS...   leaves the interpreter in CPYTHON
#   musl_wheelhouse DIR PYTHON PACKAGES... downloads the musllinux wheels of PACKAGES
#                                          for PYTHON's version into DIR
#
# Needs scripts/setup.sh, scripts/cpython.sh and scripts/installed.sh sourced first.

source "$(dirname "${BASH_SOURCE[0]}")/debsrc.sh"

musl_cpython() {
  local name=$1
  shift
  local prefix="$VINTREL_CACHE_DIR/musl-$name" zlib key
  CPYTHON="$prefix/bin/python3"
  # musl's loader lives outside the cache, so it is installed even when the
  # interpreter is cached.
  deb_install musl musl-tools make zlib1g-dev || return 1
  cpython_tarball || return 1
  zlib=$(dpkg-query -W -f='${source:Version}' zlib1g-dev) || return 1
  key=$(inputs_key "$CPYTHON_TARBALL_SHA256" "$*" "zlib $zlib")
  if cache_fresh "$prefix" "$key"; then
    echo "musl: $name is cached in $prefix"
    return 0
  fi
  echo "musl: building $name (configure $*) with zlib $zlib into $prefix"
  cache_begin "$prefix"
  local work
  work=$(mktemp -d "$VINTREL_CACHE_DIR/src-zlib.XXXXXX")
  (
    set -e
    deb_source zlib "$zlib" "$work/zlib"
    cd "$work/zlib"
    CC=musl-gcc CFLAGS="-O2 -fPIC" ./configure --static --prefix="$prefix/zlib" >configure.log 2>&1 ||
      { tail -20 configure.log; exit 1; }
    make -j2 install >make.log 2>&1 || { tail -20 make.log; exit 1; }
  )
  local rc=$?
  rm -rf "$work"
  [ $rc = 0 ] || { echo "musl: building zlib failed" >&2; return 1; }
  # CPython's configure checks gcc's multiarch (that of glibc) against the
  # triplet the compiler defines; musl-gcc is gcc with another libc only.
  mkdir -p "$prefix/musl-cc"
  printf '#!/bin/sh\n[ "$1" = --print-multiarch ] && { echo %s-linux-musl; exit 0; }\nexec musl-gcc "$@"\n' \
    "$(uname -m)" >"$prefix/musl-cc/cc"
  chmod +x "$prefix/musl-cc/cc"
  # pkg-config would offer this machine's glibc libraries: each optional
  # module is built only where its headers are musl's or the zlib here.
  cpython_make "$prefix" --with-pkg-config=no CC="$prefix/musl-cc/cc" CPPFLAGS="-I$prefix/zlib/include" LDFLAGS="-L$prefix/zlib/lib" "$@" ||
    { echo "musl: building $name failed" >&2; return 1; }
  "$CPYTHON" -c 'import zlib, sys; assert "musl" in sys.implementation._multiarch' ||
    { echo "musl: $CPYTHON is not a musl interpreter with zlib" >&2; return 1; }
  cache_done "$prefix" "$key"
}

musl_wheelhouse() {
  local dir=$1 py=$2 plat
  shift 2
  plat=musllinux_1_2_$(uname -m)
  local version abi
  version=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  abi=$(wheel_tag "$py")
  mkdir -p "$dir"
  PIP_CACHE_DIR="$VINTREL_CACHE_DIR/pip" "${PYTHONS[0]}" -m pip download -q --disable-pip-version-check \
    --only-binary=:all: --platform "$plat" --platform any --python-version "$version" --implementation cp \
    --abi "$abi" --abi none -d "$dir" "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
}
