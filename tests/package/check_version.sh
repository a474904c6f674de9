#!/bin/sh
# The Debian package's version must be the program's: the upstream part of
# the newest debian/changelog entry (without epoch and revision) equals
# project(VERSION) in CMakeLists.txt.
#   tests/package/check_version.sh SOURCE_DIR
set -u
top=${1:?usage: check_version.sh SOURCE_DIR}
project=$(sed -n 's/^project(tdsjson VERSION \([^ )]*\).*/\1/p' "$top/CMakeLists.txt")
debian=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version) || exit 1
upstream=${debian#*:}
upstream=${upstream%-*}
if [ -z "$project" ] || [ "$upstream" != "$project" ]; then
  echo "debian/changelog's version $debian does not match project(VERSION) ${project:-(not found)};" >&2
  echo "add a changelog entry: dch -v $project-1" >&2
  exit 1
fi
echo "debian/changelog $debian matches project(VERSION) $project"
