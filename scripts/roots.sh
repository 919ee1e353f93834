#!/usr/bin/env bash
# Sourced: Debian roots in the cache folder, of this machine's architecture
# or, run through qemu-user, of another, each made once and made again only
# when its suite, architecture or package list changes.
#
#   debian_root DIR SUITE ARCH PACKAGES...   makes the root DIR
#   root_run DIR CMD...                      runs CMD in the root
#   binfmt_aarch64                           lets this machine run arm64 programs
#
# root_run shows the clone at /src, the cache's pip downloads at /cache/pip
# (VINTREL_CACHE_DIR is /cache inside) and this machine's CA bundle (pip
# inside reaches PyPI through whatever this machine trusts); ROOT_RUN_BINDS
# ("HOST_DIR:ROOT_DIR ...") binds more, and ROOT_RUN_ENV ("NAME=VALUE ...")
# sets more. /proc and the binds live in a mount namespace of the command's
# own, so nothing stays mounted when it ends, however it ends.
#
# Needs scripts/setup.sh sourced first.

debian_root() {
  local dir=$1 suite=$2 arch=$3
  shift 3
  local key native
  native=$(dpkg --print-architecture)
  # The key of a root of this machine's architecture is that of the roots
  # made before foreign ones were.
  if [ "$arch" = "$native" ]; then key=$(inputs_key "$suite" "$*"); else key=$(inputs_key "$suite" "$*" "$arch"); fi
  if cache_fresh "$dir" "$key"; then
    echo "root: $suite/$arch is cached in $dir"
    return 0
  fi
  deb_install debootstrap || return 1
  [ "$arch" = "$native" ] || binfmt_aarch64 || return 1
  local mirror script=/usr/share/debootstrap/scripts/$suite
  mirror=$(debian_mirror)
  # Suites newer than the machine's debootstrap are laid out as sid is.
  [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
  echo "root: making $suite/$arch in $dir from $mirror"
  cache_begin "$dir"
  if ! debootstrap --variant=minbase --arch="$arch" --include="$(IFS=,; echo "$*")" \
      "$suite" "$dir" "$mirror" "$script" >"$dir.log" 2>&1; then
    tail -30 "$dir.log"
    [ -f "$dir/debootstrap/debootstrap.log" ] && tail -30 "$dir/debootstrap/debootstrap.log"
    echo "root: debootstrap of $suite/$arch failed" >&2
    return 1
  fi
  # Downloaded packages are not needed once unpacked.
  rm -rf "$dir"/var/cache/apt/archives/*.deb
  cache_done "$dir" "$key"
}

root_run() {
  local dir=$1
  shift
  mkdir -p "$dir/src" "$dir/cache/pip" "$VINTREL_CACHE_DIR/pip"
  touch "$dir/etc/vintrel-ca.crt"
  unshare --mount --propagation private -- /bin/bash -c '
    root=$1 src=$2 pip=$3 binds=$4 env=$5
    shift 5
    # The root a mount of its own, so that a command inside can make its
    # own mount namespace (as installed_test hides the compilers).
    mount --bind "$root" "$root" &&
      mount -t proc proc "$root/proc" &&
      mount --bind "$src" "$root/src" &&
      mount --bind "$pip" "$root/cache/pip" &&
      mount --bind /etc/ssl/certs/ca-certificates.crt "$root/etc/vintrel-ca.crt" || exit 1
    for b in $binds; do
      mkdir -p "$root/${b#*:}" && mount --bind "${b%%:*}" "$root/${b#*:}" || exit 1
    done
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 VINTREL_CACHE_DIR=/cache PIP_CACHE_DIR=/cache/pip PIP_CERT=/etc/vintrel-ca.crt \
      SSL_CERT_FILE=/etc/vintrel-ca.crt PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore $env "$@"
  ' sh "$dir" "$PWD" "$VINTREL_CACHE_DIR/pip" "${ROOT_RUN_BINDS:-}" "${ROOT_RUN_ENV:-}" "$@"
}

# Debian's qemu-user-static registers itself with the F flag: the kernel
# opens the emulator once, so that it runs arm64 programs inside any root.
binfmt_aarch64() {
  local f=/proc/sys/fs/binfmt_misc
  deb_install qemu-user-static binfmt-support || return 1
  [ -e "$f/register" ] || mount -t binfmt_misc binfmt_misc "$f" || return 1
  [ -e "$f/qemu-aarch64" ] || update-binfmts --enable qemu-aarch64 || return 1
  grep -q '^enabled' "$f/qemu-aarch64" || { echo "root: qemu-aarch64 is not enabled in $f" >&2; return 1; }
}
