#!/usr/bin/env bash
# Builds the preparation benchmark's dataset in DIR: about 1 GiB, the same
# bytes on every run (seeded, no network), mixing
#   large/  incompressible data: 1 x 256 MiB, 4 x 48 MiB, 16 x 4 MiB
#   text/   compressible text: 64 files of 5 MiB of words
#   small/  20,000 small files (64 B to 16 KiB, half text, half random) in 200 folders
# Random bytes come from AES-256-CTR over zeros keyed by the seed (openssl),
# text from a seeded word generator (perl); both are Debian base tools.
#
# With --small-only N it builds only N small files (64 B to 4 KiB, half text,
# half random) in folders of 100, for measuring what grows with the number of
# files rather than their size.
#
# Usage: bench/make-dataset.sh [--small-only N] DIR [SEED]
set -euo pipefail

small_only=0
if [ "${1:-}" = "--small-only" ]; then
  small_only=${2:-}
  [[ "$small_only" =~ ^[1-9][0-9]*$ ]] || {
    echo "--small-only needs a file count" >&2
    exit 2
  }
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--small-only N] DIR [SEED]" >&2
  exit 2
fi
dir=$1
seed=${2:-20260105}

if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
  echo "$dir exists and is not empty; remove it first" >&2
  exit 1
fi
mkdir -p "$dir/small"

# random_bytes NAME SIZE: SIZE bytes of keyed AES-CTR output, a different stream per NAME.
random_bytes() {
  local key iv
  key=$(printf '%s/%s/key' "$seed" "$1" | openssl dgst -sha256 -r | cut -c1-64)
  iv=$(printf '%s/%s/iv' "$seed" "$1" | openssl dgst -sha256 -r | cut -c1-32)
  head -c "$2" /dev/zero | openssl enc -aes-256-ctr -K "$key" -iv "$iv" -nosalt
}

if [ "$small_only" -eq 0 ]; then
  mkdir -p "$dir/large" "$dir/text"
  echo "large files (incompressible)..."
  random_bytes big-0 $((256 * 1024 * 1024)) > "$dir/large/disk-image-0.img"
  for i in 0 1 2 3; do random_bytes medium-$i $((48 * 1024 * 1024)) > "$dir/large/video-$i.mov"; done
  for i in $(seq 0 15); do random_bytes photo-$i $((4 * 1024 * 1024)) > "$dir/large/photo-$i.jpg"; done
  echo "text files (compressible) and small files..."
else
  echo "$small_only small files..."
fi
SEED=$seed DIR=$dir SMALL_ONLY=$small_only perl -e '
  use strict; use warnings;
  srand($ENV{SEED});
  my $dir = $ENV{DIR};
  # A vocabulary of 4,096 pseudo-words, 2 to 11 letters, so text compresses like prose (about 3:1).
  my @letters = ("a".."z");
  my @words = map { join "", map { $letters[int rand 26] } 1 .. 2 + int rand 10 } 1 .. 4096;
  sub text_of {
    my ($size) = @_;
    my $out = "";
    while (length $out < $size) {
      my $line = join " ", map { $words[int(rand(64)) * int(rand(64))] } 1 .. 8 + int rand 8;
      $out .= ucfirst($line) . ".\n";
    }
    return substr($out, 0, $size);
  }
  sub put {
    my ($path, $bytes) = @_;
    open my $fh, ">:raw", $path or die "$path: $!";
    print $fh $bytes;
    close $fh or die "$path: $!";
  }
  my $small_only = $ENV{SMALL_ONLY};
  if (!$small_only) {
    for my $i (0 .. 63) {
      put(sprintf("%s/text/chapter-%02d.txt", $dir, $i), text_of(5 * 1024 * 1024));
    }
  }
  my $state = $ENV{SEED} & 0xffffffff;
  sub random_string {
    my ($size) = @_;
    my $out = "";
    while (length $out < $size) { $out .= pack("N", int rand 4294967296) }
    return substr($out, 0, $size);
  }
  my $count = $small_only ? $small_only : 20000;
  my $largest = $small_only ? 4 * 1024 : 16 * 1024;
  for my $d (0 .. int(($count - 1) / 100)) {
    my $folder = sprintf("%s/small/project %03d", $dir, $d);
    mkdir $folder or die "$folder: $!";
    for my $f (0 .. 99) {
      last if $d * 100 + $f >= $count;
      my $size = 64 + int rand($largest - 64);
      my $text = ($f % 2) == 0;
      put(sprintf("%s/%s-%03d.%s", $folder, $text ? "note" : "blob", $f, $text ? "md" : "bin"),
          $text ? text_of($size) : random_string($size));
    }
  }
'
du -sh --apparent-size "$dir"
find "$dir" -type f | wc -l | sed 's/^/files: /'
