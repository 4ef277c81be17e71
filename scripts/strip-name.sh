#!/usr/bin/env bash
# The name of the strip ribbonwright writes in its folder, for the scripts
# (the program's own is in driver/run.h). Sourced, it sets $strip_name; run,
# it prints the name, for tools in other languages.
#
#   source scripts/strip-name.sh            # then "$dir/$strip_name"
#   name=$(bash scripts/strip-name.sh)
strip_name='#####__REEEEESSSSSSUUUULLLLTTTT__#####.png'
[ "${BASH_SOURCE[0]}" != "$0" ] || printf '%s\n' "$strip_name"
