#!/usr/bin/env bash
# Fetches the voiceprint network that known voices and speaker separation use (models/voiceprints)
# from the public model hub, each file checked before it is installed.
# Usage: scripts/download-voiceprints.sh [RESOURCE_DIR]   (see scripts/download-models)
exec "$(dirname "$0")/download-models" voiceprints "$@"
