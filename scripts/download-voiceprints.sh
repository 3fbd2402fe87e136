#!/usr/bin/env bash
# Fetches the voiceprint network that known voices and speaker separation use (models/voiceprints)
# from the public model hub, each file checked before it is installed.
# Usage: download-voiceprints.sh [--profile DIR | DIR]   (see download-models beside it)
exec "$(dirname "$0")/download-models" voiceprints "$@"
