#!/bin/sh
# tmpfs.sh mount|unmount DIR: a 1 MiB tmpfs at DIR for the full-disk test. A failed mount is not
# an error: the ready marker is then missing and the test skips.
set -u
action=$1
dir=$2
case "$action" in
  mount)
    mkdir -p "$dir"
    if ! mountpoint -q "$dir"; then
      mount -t tmpfs -o size=1m tmpfs "$dir" || { echo "no tmpfs at $dir; full-disk test skips"; exit 0; }
    fi
    rm -rf "$dir"/*
    # Written after the mount, so it exists only on the tmpfs.
    touch "$dir/.tmpfs-ready"
    ;;
  unmount)
    if mountpoint -q "$dir"; then umount "$dir"; fi
    rmdir "$dir" 2>/dev/null || true
    ;;
esac
exit 0
