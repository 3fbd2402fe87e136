# For a test that runs the checkout's programs as another user: the checkout may lie below a folder
# only its owner enters, so what that user runs or reads is copied into a folder the test made
# readable to all.
# shellcheck shell=bash

# readable_copy DIR MODE FILE...: FILE... copied into DIR (made with mode 0755 when missing).
readable_copy() {
  local dir=$1 mode=$2
  shift 2
  install -d -m 0755 "$dir"
  install -m "$mode" "$@" "$dir/"
}

# sanitizer_options_readable_from DIR: the suppressions file UBSAN_OPTIONS names, when it names one, is
# copied into DIR and UBSAN_OPTIONS names the copy (the sanitizer ends a process that cannot read it).
sanitizer_options_readable_from() {
  [[ ${UBSAN_OPTIONS:-} == *suppressions=* ]] || return 0
  local file=${UBSAN_OPTIONS#*suppressions=}
  file=${file%%:*}
  file=${file//\"/}
  readable_copy "$1" 0644 "$file"
  export UBSAN_OPTIONS=${UBSAN_OPTIONS/suppressions=$file/suppressions=$1/$(basename "$file")}
}
