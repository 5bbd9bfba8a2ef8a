#!/bin/sh
# The Debian changelog against the project version: its newest entry names
# the project version, and every entry is newer by dpkg's rules than the one
# below it, so that installing a later build over an earlier one is an
# upgrade for apt.
#
# Usage: packaging/check-versions.sh CHANGELOG PROJECT_VERSION
set -eu
changelog=$1
project=$2
versions=$(sed -n 's/^kiv2zolt (\([^)]*\)) .*/\1/p' "$changelog")
[ -n "$versions" ] || { echo "$changelog: no entries" >&2; exit 1; }
newest=$(echo "$versions" | head -1)
if [ "$newest" != "$project" ]; then
  echo "$changelog: newest entry $newest, project version $project" >&2
  exit 1
fi
newer=""
for version in $versions; do
  if [ -n "$newer" ] && ! dpkg --compare-versions "$newer" gt "$version"; then
    echo "$changelog: $newer comes above $version but is not newer" >&2
    exit 1
  fi
  newer=$version
done
echo "$(echo "$versions" | wc -l) entries, newest $newest, each newer than the next"
