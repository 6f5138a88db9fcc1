#!/usr/bin/env bash
# Builds the component, registers it in a private Wine prefix and drives the receipt printer
# through ZarpenQuintor.DUAL and the fiscal printer through ZarpenQuintor.ECF against the stand-in
# device library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
exec bash "$root/demo/run.sh"
