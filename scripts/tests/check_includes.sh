#!/bin/sh
# scripts/check-includes on a copy of the README and the command families: the checkout passes, and
# each change below fails naming the file and line at fault.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fresh() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/app/core"
  cp "$root/README.md" "$tmp/tree/"
  cp -r "$root/app/core/commands" "$tmp/tree/app/core/"
}
fail() {
  printf 'FAIL: %s\n%s\n' "$1" "$out"
  exit 1
}

fresh
out=$("$root/scripts/check-includes" "$tmp/tree" 2>&1) || fail "the checkout's own includes are refused"

families=$tmp/tree/app/core/commands
# Each case: what it does, the shell command that makes the change (in the copy), the text the report must hold.
while IFS='|' read -r what change want; do
  fresh
  (cd "$tmp/tree" && eval "$change")
  out=$("$root/scripts/check-includes" "$tmp/tree" 2>&1) && fail "$what: passed"
  printf '%s\n' "$out" | grep -qF -- "$want" || fail "$what: the report does not say \"$want\""
done <<EOF
an include of a family the list does not name|sed -i '1i #include "app_core/commands/library/tags.hpp"' app/core/commands/src/speech_levels/speech_levels.cpp|app/core/commands/src/speech_levels/speech_levels.cpp:1: \`speech_levels\` includes \`library\`
a public header's include|printf '#include "app_core/commands/summary/summary.hpp"\n' >> app/core/commands/include/app_core/commands/jsonl_store/jsonl_store.hpp|jsonl_store/jsonl_store.hpp:$(($(wc -l < "$families/include/app_core/commands/jsonl_store/jsonl_store.hpp") + 1)): \`jsonl_store\` includes \`summary\`
an include in angle brackets|sed -i '1i #include <app_core/commands/recording/recording.hpp>' app/core/commands/src/prompts/prompts.cpp|src/prompts/prompts.cpp:1: \`prompts\` includes \`recording\`
a relative path into another family's folder|sed -i '1i #include "../search/gram_filter.hpp"' app/core/commands/src/qa/qa_ask.cpp|src/qa/qa_ask.cpp:1: \`qa\` includes \`search\`
the shared pieces naming a family|sed -i '1i #include "app_core/commands/library/tags.hpp"' app/core/commands/include/app_core/commands/common/listing.hpp|commands/common includes the family \`library\`
a listed pair that no include uses|sed -i '/app_core\/commands\/jsonl_store\//d' app/core/commands/src/integrations/*.cpp|the list names \`integrations\` → \`jsonl_store\`, but no file of \`integrations\` includes \`jsonl_store\`
two families the list lets include each other|sed -i 's/^  - \`library\` → \`recording\`,/  - \`library\` → \`recording\`, \`integrity\`,/' README.md|the list lets \`integrity\` and \`library\` include each other
a listed name that is no family|sed -i 's/^  - \`workflows\` → \`workflow_engine\`:/  - \`workflows\` → \`workflow_engine\`, \`nowhere\`:/' README.md|\`nowhere\` is not a command family
a README without the list|sed -i 's/^### Layout$/### Folders/' README.md|has no list of family includes
EOF
echo "check-includes: ok"
