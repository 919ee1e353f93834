#!/usr/bin/env bash
# Sourced: a static RE2 that can go into a shared object, for the wheels.
# Debian's libre2.a is compiled without -fPIC, so it is built once more from
# Debian's source package of the very version whose headers are installed,
# with Debian's patches and its way of making the Unicode tables (from the
# unicode-data package).
#
#   re2_static         with this machine's g++: leaves the archive in RE2_STATIC_LIB
#                      and RE2's licence in RE2_LICENSE
#   re2_static_for T   with Zig's clang and libc++ for the Zig target T (scripts/zig.sh):
#                      leaves the archive in RE2_STATIC_LIB and in RE2_PKG_CONFIG_PATH
#                      the folder of an re2.pc that names its headers
#
# Needs scripts/setup.sh sourced first.

source "$(dirname "${BASH_SOURCE[0]}")/debsrc.sh"

RE2_DEB_PACKAGES=(python3 python3-six perl unicode-data)
RE2_CXXFLAGS="-O2 -g0 -fPIC -std=c++11"

re2_static() {
  re2_build "$VINTREL_CACHE_DIR/re2-pic" g++ ar ranlib
}

re2_static_for() {
  zig_wrappers "$1" || return 1
  re2_build "$VINTREL_CACHE_DIR/re2-zig-$ZIG_VERSION-$1" "$ZIG_CXX" "$ZIG_AR" "$ZIG_RANLIB" "$1"
}

# re2_build PREFIX CXX AR RANLIB [KEY...]: libre2.a, its headers and an
# re2.pc in PREFIX; KEY words go into the cache key beside the version.
re2_build() {
  local prefix=$1 cxx=$2 ar=$3 ranlib=$4 version key
  shift 4
  version=$(dpkg-query -W -f='${source:Version}' libre2-dev) || return 1
  RE2_STATIC_LIB="$prefix/lib/libre2.a"
  RE2_LICENSE="$prefix/LICENSE"
  RE2_PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  key=$(inputs_key "$version" "$RE2_CXXFLAGS" "$@")
  if cache_fresh "$prefix" "$key"; then
    echo "re2: the static library is cached in $prefix"
    return 0
  fi
  deb_install "${RE2_DEB_PACKAGES[@]}" || return 1
  echo "re2: building $version with $cxx $RE2_CXXFLAGS into $prefix"
  cache_begin "$prefix"
  local work
  work=$(mktemp -d "$VINTREL_CACHE_DIR/src-re2.XXXXXX")
  (
    set -e
    deb_source re2 "$version" "$work/re2"
    cd "$work/re2"
    # The table generators need Debian's python3 (with six), not pyenv's.
    PATH=/usr/bin:$PATH make -j2 REBUILD_TABLES=1 CXX="$cxx" AR="$ar" CXXFLAGS="$RE2_CXXFLAGS" obj/libre2.a \
      >make.log 2>&1 || { tail -40 make.log; exit 1; }
    "$ranlib" obj/libre2.a
    mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/re2"
    cp obj/libre2.a "$prefix/lib/"
    cp re2/*.h "$prefix/include/re2/"
    cp LICENSE "$prefix/"
    printf 'Name: re2\nDescription: RE2, static, position-independent\nVersion: %s\nCflags: -I%s\nLibs: -L%s -lre2\n' \
      "$version" "$prefix/include" "$prefix/lib" >"$prefix/lib/pkgconfig/re2.pc"
  )
  local rc=$?
  rm -rf "$work"
  [ $rc = 0 ] || { echo "re2: building the static library failed" >&2; return 1; }
  cache_done "$prefix" "$key"
}
