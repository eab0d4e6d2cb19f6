#!/bin/sh
# SPDX-License-Identifier: MIT
# A text file as Windows editors read it whatever their code page: UTF-8
# with a byte-order mark and CR LF line ends.
# usage: windowsText.sh IN OUT
set -eu
{
  printf '\357\273\277'
  sed 's/\r*$/\r/' "$1"
} >"$2.tmp"
mv "$2.tmp" "$2"
