#!/bin/sh
# Installs Dask's distributed scheduler for Debian's python3, which zuldec.batch (python3 -m
# zuldec batch) runs on, without the packages it only recommends (pandas, bokeh, ...).  Not part
# of install-deps.sh: the batch and its tests are optional, and skip with a message without it.
set -eu
sh "$(dirname "$0")/apt-install-missing.sh" --no-recommends python3-distributed
