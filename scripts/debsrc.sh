#!/usr/bin/env bash
# Sourced: Debian source packages, unpacked with Debian's patches applied.
#
#   deb_source PACKAGE VERSION DIR    unpacks PACKAGE's source of VERSION into DIR
#
# Needs scripts/setup.sh sourced first.

deb_source() {
  local package=$1 version=$2 dir=$3 work
  deb_install dpkg-dev || return 1
  work=$(mktemp -d "$VINTREL_CACHE_DIR/src-$package.XXXXXX")
  (
    set -e
    cd "$work"
    # The machine's apt sources list no source packages: a private list
    # of the same mirror's sources, leaving the system's apt state alone.
    mkdir -p lists/partial
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
      "$(debian_mirror)" "$(. /etc/os-release && echo "$VERSION_CODENAME")" \
      /usr/share/keyrings/debian-archive-keyring.gpg >src.sources
    apt_src=(-o Dir::Etc::SourceList="$work/src.sources" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
    apt-get "${apt_src[@]}" update -qq >apt.log 2>&1 || { tail -20 apt.log; exit 1; }
    apt-get "${apt_src[@]}" source --download-only "$package=$version" >>apt.log 2>&1 || { tail -20 apt.log; exit 1; }
    dpkg-source -x ./*.dsc "$dir" >>apt.log 2>&1 || { tail -20 apt.log; exit 1; }
  )
  local rc=$?
  rm -rf "$work"
  [ $rc = 0 ] || echo "debsrc: unpacking $package $version failed" >&2
  return $rc
}
