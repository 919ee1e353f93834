#!/usr/bin/env bash
# Sourced by scripts/test.sh, whose stage, run and bounded it uses: makes the
# wheels and tests each as installed where it will run, in these stages:
#   wheels       make wheel (scripts/wheel.sh)
#   installed    on this machine, for each CPython here: the wheel pip picks
#                (manylinux_2_36, g++) and the manylinux_2_17 one (Zig's clang),
#                both at once
#   bullseye     a Debian 11 root (glibc 2.31) with CPython 3.14 and 3.14t built
#                there: the wheel pip picks there (manylinux_2_17)
#   musl         CPython 3.14 and 3.14t built against musl here: musllinux_1_2
#   aarch64      Debian arm64 roots run through qemu-user, each on its python3, all
#                at once: bookworm (3.11), trixie (3.13), forky (3.14): manylinux_2_17
#   shipped      every wheel in dist/ passed in one of those
#   portability  the engine and RE2 compiled (not linked) for macOS on arm64 and
#                Windows on x86-64 (MinGW), with Zig
# Each test is installed_test (scripts/installed.sh): a fresh venv, RE2 and
# the compilers hidden, the whole pytest suite on the installed module.

source scripts/cpython.sh
source scripts/installed.sh
source scripts/roots.sh
source scripts/musl.sh
source scripts/zig.sh
source scripts/re2.sh

BULLSEYE_ROOT="$VINTREL_CACHE_DIR/bullseye-amd64-root"
# What building CPython there needs (pip reaches PyPI over ssl).
BULLSEYE_PACKAGES=(gcc make libssl-dev zlib1g-dev libffi-dev liblzma-dev libbz2-dev xz-utils ca-certificates)
# NAME [CONFIGURE_FLAGS]: the musl interpreters, from the shared source
# release.
MUSL_PYTHONS=(cpython-314 "cpython-ft --disable-gil")
# numpy's musllinux wheels bring a libgcc_s with packed relative relocations
# (DT_RELR), which musl reads from 1.2.4 on, and Debian's musl is 1.2.3: its
# two tests are skipped there.
MUSL_PIP_PACKAGES=(pytest hypothesis)
# SUITE [PYTEST_ARGS]: each root's python3 is the one Debian has there.
# Under qemu-user three roots share the machine's two cores, and the tests
# that run for a set time or many rounds take most of it: the leak tests
# (rounds of collections and traced allocations), the races and the thread
# stress (seconds of racing threads, each race in a new interpreter) and
# the property tests (hundreds of generated cases each). They exercise the
# same code on every architecture and run natively on every CPython here;
# the emulated stages run the rest of the suite.
ARM64_SKIP="--ignore=tests/test_leaks.py --ignore=tests/test_races.py --ignore=tests/test_stress_threads.py --ignore=tests/test_properties.py"
ARM64_SUITES=("bookworm $ARM64_SKIP" "trixie $ARM64_SKIP" "forky $ARM64_SKIP")
ARM64_PACKAGES=(python3 python3-venv ca-certificates)

# root_cpython ROOT NAME CONFIGURE_FLAGS...: the shared source release
# built inside ROOT (with its compiler and glibc) into /opt/NAME there.
root_cpython() {
  local root=$1 name=$2 key
  shift 2
  cpython_tarball || return 1
  key=$(inputs_key "$CPYTHON_TARBALL_SHA256" "$*")
  if cache_fresh "$root/opt/$name" "$key"; then
    echo "root: $name is cached in $root/opt/$name"
    return 0
  fi
  echo "root: building $name (configure $*) in $root"
  cache_begin "$root/opt/$name"
  ROOT_RUN_BINDS="$(dirname "$CPYTHON_TARBALL"):/tarball" ROOT_RUN_ENV="CPYTHON_TARBALL=/tarball/$CPYTHON_TARBALL_NAME" \
    root_run "$root" bash -c 'source /src/scripts/cpython.sh && cpython_make "$@"' sh "/opt/$name" "$@" || return 1
  cache_done "$root/opt/$name" "$key"
}

# root_installed_test ROOT PYTHON DIR [PYTEST_ARGS]: installed_test inside
# ROOT, on the clone's dist/, the environment and its log in the clone's DIR.
root_installed_test() {
  local args=${4:-}
  ROOT_RUN_ENV="INSTALLED_PYTEST_ARGS=${args// /,}" root_run "$1" bash -c '
    cd /src && source scripts/cache.sh && source scripts/installed.sh &&
      INSTALLED_PYTEST_ARGS=${INSTALLED_PYTEST_ARGS//,/ } installed_test "$@"' sh "$2" dist "$3"
}

# installed_stage NAME FUNCTION ARGS...: one step that tests a wheel, in a
# process of its own that a hung test cannot keep past test.sh's bound.
installed_stage() {
  local name=$1
  shift
  run "$name" "${bounded[@]}" bash -c 'source scripts/cache.sh && source scripts/wheels_test.sh && "$@"' \
    installed "$@"
}

wheels_stages() {
  stage "wheels: make wheel into dist/ (manylinux_2_17 and musllinux_1_2 with Zig, manylinux_2_36 with g++)"
  run "make wheel" bash scripts/wheel.sh
  rm -rf build/installed

  # The interpreters that make wheel builds for on this machine.
  local pythons=("${PYTHONS[@]}") py tag
  cpython_build cpython-314 >/dev/null && pythons+=("$CPYTHON")
  cpython_build cpython-ft --disable-gil >/dev/null && pythons+=("$CPYTHON")
  # The two wheels of each CPython are tested at once, each pytest on a core
  # of its own, each with its log, shown when both have ended.
  mkdir -p build/installed
  local whl picked other
  for py in "${pythons[@]}"; do
    tag=$(wheel_tag "$py")
    stage "installed: the $tag wheel pip picks here and the $tag manylinux_2_17_x86_64 one, both at once, each in a fresh venv, RE2, ICU and the compilers hidden, pytest"
    installed_stage "installed $tag" installed_test "$py" dist "build/installed/$tag" >"build/installed/$tag.log" 2>&1 &
    picked=$! other=
    whl=$(ls dist/vintrel-*-"${tag%t}"-"$tag"-*manylinux_2_17_x86_64*.whl 2>/dev/null | head -1)
    if [ -n "$whl" ]; then
      installed_stage "installed $tag manylinux_2_17" installed_test "$py" dist "build/installed/$tag-2_17" "$whl" \
        >"build/installed/$tag-2_17.log" 2>&1 &
      other=$!
    fi
    wait $picked || failed+=("installed $tag")
    printf -- '---- %s: the wheel pip picks\n' "$tag"
    cat "build/installed/$tag.log"
    if [ -n "$other" ]; then
      wait $other || failed+=("installed $tag manylinux_2_17")
      printf -- '---- %s: the manylinux_2_17_x86_64 wheel\n' "$tag"
      cat "build/installed/$tag-2_17.log"
    else
      echo "skipped: no $tag manylinux_2_17_x86_64 wheel in dist/"
      failed+=("installed $tag manylinux_2_17")
    fi
  done

  stage "bullseye: Debian 11 (glibc 2.31), CPython 3.14 and 3.14t built there, the wheels pip picks"
  if run "bullseye root" debian_root "$BULLSEYE_ROOT" bullseye amd64 "${BULLSEYE_PACKAGES[@]}"; then
    local name flags
    for name in cpython-314 cpython-ft; do
      flags=()
      [ $name = cpython-ft ] && flags=(--disable-gil)
      run "bullseye $name" root_cpython "$BULLSEYE_ROOT" $name "${flags[@]}" &&
        installed_stage "bullseye installed $name" root_installed_test "$BULLSEYE_ROOT" /opt/$name/bin/python3 \
          "build/installed/bullseye-$name"
    done
  fi

  local line
  for line in "${MUSL_PYTHONS[@]}"; do
    read -r name flags <<<"$line"
    stage "musl: $name built here against musl, the wheel pip picks"
    # shellcheck disable=SC2086
    if run "musl $name" musl_cpython $name $flags &&
      run "musl $name wheelhouse" musl_wheelhouse "build/wheelhouse/musl-$name" "$CPYTHON" "${MUSL_PIP_PACKAGES[@]}"; then
      export INSTALLED_WHEELHOUSE="$PWD/build/wheelhouse/musl-$name"
      installed_stage "musl installed $name" installed_test "$CPYTHON" dist "build/installed/musl-$name"
      unset INSTALLED_WHEELHOUSE
    fi
  done

  # Each emulated run takes one core for many minutes: all run at once, each
  # with its log, shown when all have ended.
  stage "aarch64: Debian bookworm, trixie and forky arm64 roots under qemu-user, their python3, the wheels pip picks, the suite but its leak, race, stress and property tests"
  local suite root args pids=() names=()
  for line in "${ARM64_SUITES[@]}"; do
    read -r suite args <<<"$line"
    root="$VINTREL_CACHE_DIR/$suite-arm64-root"
    run "aarch64 $suite root" debian_root "$root" $suite arm64 "${ARM64_PACKAGES[@]}" || continue
    mkdir -p build/installed
    installed_stage "aarch64 installed $suite" root_installed_test "$root" /usr/bin/python3 \
      "build/installed/arm64-$suite" "$args" >"build/installed/arm64-$suite.log" 2>&1 &
    pids+=($!) names+=("$suite")
  done
  local i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed+=("aarch64 installed ${names[$i]}")
    printf '\n---- aarch64: Debian %s\n' "${names[$i]}"
    cat "build/installed/arm64-${names[$i]}.log"
  done

  stage "shipped: every wheel in dist/ was installed and passed the tests"
  run "shipped" shipped_tested

  stage "portability: the engine and RE2 compiled for aarch64-macos and x86_64-windows-gnu (Zig)"
  local target
  for target in aarch64-macos x86_64-windows-gnu; do
    run "portability $target" compiles_for "$target"
  done
}

# shipped_tested: each wheel of dist/ is named by build/installed/*/wheel,
# which installed_test writes only when the tests passed.
shipped_tested() {
  local whl rc=0
  for whl in dist/*.whl; do
    if grep -qxF "$(basename "$whl")" build/installed/*/wheel 2>/dev/null; then
      echo "shipped: $(basename "$whl") passed in $(grep -lxF "$(basename "$whl")" build/installed/*/wheel |
        xargs -n1 dirname | xargs -n1 basename | tr '\n' ' ')"
    else
      echo "shipped: $(basename "$whl") passed nowhere" >&2
      rc=1
    fi
  done
  return $rc
}

# compiles_for TARGET: RE2 and the engine compiled by Zig for TARGET; the
# engine's archive is built, nothing is linked but CMake's own checks.
compiles_for() {
  local target=$1 system extra=()
  case $target in
    # Nothing is installed, so Apple's install_name_tool is never run.
    *macos*) system=Darwin extra=(-DCMAKE_INSTALL_NAME_TOOL="$(command -v true)") ;;
    *windows*) system=Windows ;;
  esac
  re2_static_for "$target" || return 1
  PKG_CONFIG_LIBDIR="$RE2_PKG_CONFIG_PATH" PKG_CONFIG_PATH= CCACHE_COMPILERCHECK=content \
    cmake -S . -B "build/port-$target" -G Ninja "${CCACHE_LAUNCHER[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=$system "${extra[@]}" -DCMAKE_CXX_COMPILER="$ZIG_CXX" -DCMAKE_AR="$ZIG_AR" -DCMAKE_RANLIB="$ZIG_RANLIB" \
    -DVINTREL_WERROR=ON -DVINTREL_BUILD_TESTS=OFF -DVINTREL_BUILD_PYTHON=OFF >"build/port-$target.log" 2>&1 &&
    cmake --build "build/port-$target" -j2 --target vintrel_engine >>"build/port-$target.log" 2>&1 ||
    { tail -30 "build/port-$target.log"; return 1; }
  echo "portability: RE2 and build/port-$target/engine compiled for $target"
}
