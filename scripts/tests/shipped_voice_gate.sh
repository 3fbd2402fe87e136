#!/bin/sh
# The built program ships the checked voice gate: its set-up points TAMSU_VAD_MODEL_DIR at the resource
# folder's models/vad, the file there has the pinned digest, the program loads it at start, and the real
# gate hears speech in spoken words and none in silence. Usage: shipped_voice_gate.sh BUILD_DIR (exit 77: skipped).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
gate="$build/app/shell/models/vad/silero_vad_v5.onnx"
if [ ! -f "$gate" ]; then
  echo "SKIP: $gate is not there (scripts/setup could not fetch the Silero model)"
  exit 77
fi
tmp=$(mktemp -d)
program=
cleanup() {
  [ -n "$program" ] && kill -TERM "$program" 2>/dev/null && wait "$program" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  printf 'FAIL: %s\n' "$1"
  cat "$tmp"/profile/logs/* "$tmp/out" 2>/dev/null | tail -40
  exit 1
}

want=$(jq -r '.silero["silero_vad_v5.onnx"].sha256' "$root/scripts/model-digests.json")
got=$(sha256sum "$gate" | cut -d' ' -f1)
[ "$got" = "$want" ] || fail "shipped gate has SHA-256 $got, pinned $want"

# The program as a user starts it: its own display, a fresh profile, no model variable inherited.
env -u TAMSU_VAD_MODEL_DIR -u TAMSU_RESOURCE_DIR TAMSU_PROFILE_DIR="$tmp/profile" HOME="$tmp/home" \
  XDG_CONFIG_HOME="$tmp/config" "$root/scripts/in-xvfb" "$build/app/shell/tamsu" >"$tmp/out" 2>&1 &
program=$!
until grep -qs "main window ready" "$tmp"/profile/logs/*; do
  kill -0 "$program" 2>/dev/null || fail "the program ended before its main window was ready"
  sleep 0.2
done
dir=$(cd "$build/app/shell/models/vad" && pwd)
grep -qsF "[INFO  tamsu_app] TAMSU_VAD_MODEL_DIR: $dir" "$tmp"/profile/logs/* || fail "no set-up line for $dir"
grep -qsF "[INFO  tamsu_app] model family voice_gate: installed in $dir" "$tmp"/profile/logs/* || fail "the program does not find its gate in $dir"
# The program loads the gate it would use once at start and says so.
until grep -qsF "voice gate: loaded $dir/silero_vad_v5.onnx" "$tmp"/profile/logs/*; do
  grep -sF "voice gate: $dir/silero_vad_v5.onnx does not load" "$tmp"/profile/logs/* && fail "the shipped gate does not load"
  kill -0 "$program" 2>/dev/null || fail "the program ended before it loaded its gate"
  sleep 0.2
done

espeak-ng -w "$tmp/spoken.wav" "hello there, this is a test of the voice gate" || fail "espeak-ng"
sox "$tmp/spoken.wav" -r 16000 -c 1 -b 16 "$tmp/speech.wav" || fail "sox"
sox -n -r 16000 -c 1 -b 16 "$tmp/silence.wav" trim 0 2 || fail "sox"
dev="$build/tools/tamsu-dev/tamsu-dev"
[ "$("$dev" vad "$dir/silero_vad_v5.onnx" "$tmp/speech.wav")" = '{"speech":true}' ] || fail "the gate heard no speech in words"
[ "$("$dev" vad "$dir/silero_vad_v5.onnx" "$tmp/silence.wav")" = '{"speech":false}' ] || fail "the gate heard speech in silence"
echo "shipped voice gate: ok"
