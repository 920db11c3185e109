#!/usr/bin/env bash
# Placeholder until the upload and download commands land: shows the built program.
set -euo pipefail
build=${1:-build}
ls "$build"
