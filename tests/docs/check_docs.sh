#!/usr/bin/env bash
# Usage: check_docs.sh TOOL DOC...
#
# Runs the commands that the documents show and compares what they print
# with what the documents say they print. Each document runs in a clean
# folder of its own that holds a copy of TOOL (qnmk-keytool) and its
# qnmk-keytool.sha256, as a folder carried to an offline machine would; that
# folder is on PATH, and scripts/run in it runs the copy, so `qnmk-keytool
# ...` and `scripts/run ...` both reach the tool under test.
#
# What a document holds for this check:
# - A ```console block is a terminal session: a line "$ command" is run
#   with bash in the document's folder (a line ending in "\" goes on with
#   the next); the lines after it, up to the next "$ " line, are what it
#   prints, standard output and standard error together as a terminal
#   shows them. Commands of qnmk-cli and qnmk-node, other programs of the
#   network, are shown but never run.
# - Markers in an HTML comment on the line before a block:
#   <!-- check: pattern -->    the output holds random values: addresses and
#                              runs of 16 or more hex digits are compared by
#                              their kind and length only, the rest exactly;
#   <!-- check: skip: why -->  the block is not run (the reason is printed);
#   <!-- check: unsanitized --> not run against a sanitizer build (set
#                              QNMK_DOCS_SANITIZED=1), whose binary links
#                              other libraries;
#   <!-- check: file NAME -->  the next block (any kind) is written to NAME
#                              in the folder, as the reader is told to save it.
# - A "$ " line in any other kind of block is an error: every command a
#   document shows is either run or skipped with its reason.
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: check_docs.sh TOOL DOC..." >&2
  exit 2
fi
tool="$(realpath "$1")"; shift
export LC_ALL=C
unset QNMK_SERVICE_KEY_PASSWORD

ran=0 failed=0 skipped=0

# Addresses and long hex runs reduced to their kind and length.
normalize() {
  perl -pe 's/\b[rt]?qnmk1[02-9ac-hj-np-z]{20,}\b/"<address of ".length($&)." characters>"/ge;
            s/[0-9a-f]{16,}/"<".length($&)." hex digits>"/ge'
}

fail() {
  echo "FAIL $1"
  failed=$((failed + 1))
}

# run_command DOC LINE MODE COMMAND EXPECTED
run_command() {
  local where="$1:$2" mode="$3" cmd="$4" expected="$5" first actual
  first="${cmd%% *}"
  if [ "$first" = qnmk-cli ] || [ "$first" = qnmk-node ]; then
    echo "skip $where: $cmd (another program of the network)"
    skipped=$((skipped + 1))
    return
  fi
  ran=$((ran + 1))
  actual="$(cd "$work" && PATH="$work:$PATH" bash -c "$cmd" 2>&1 </dev/null || true)"
  if [ "$mode" = pattern ]; then
    expected="$(normalize <<<"$expected")"
    actual="$(normalize <<<"$actual")"
  fi
  if [ "$actual" = "$expected" ]; then
    echo "ok   $where: $cmd"
  else
    fail "$where: $cmd"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^/     /' || true
  fi
}

check_doc() {
  local doc="$1" n=0 line marker="" in_block=false kind="" block_start=0
  local mode="" file="" body="" cmd="" cmd_line=0 expected="" continuing=false indent=""
  work="$(mktemp -d)"
  cp "$tool" "$work/qnmk-keytool"
  cp "$tool.sha256" "$work/qnmk-keytool.sha256"
  mkdir "$work/scripts"
  printf '#!/bin/sh\nexec "%s/qnmk-keytool" "$@"\n' "$work" >"$work/scripts/run"
  chmod +x "$work/scripts/run"

  flush_command() {
    if [ -n "$cmd" ]; then
      run_command "$doc" "$cmd_line" "$mode" "$cmd" "${expected%$'\n'}"
    fi
    cmd="" expected=""
  }

  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if ! $in_block; then
      if [[ "$line" =~ ^\ *\<!--\ check:\ (.*)\ --\>$ ]]; then
        marker="${BASH_REMATCH[1]}"
      elif [[ "$line" =~ ^(\ *)\`\`\`(.*)$ ]]; then
        # A block inside a list item is indented; its lines lose that indent.
        indent="${BASH_REMATCH[1]}"
        in_block=true kind="${BASH_REMATCH[2]}" block_start=$n body="" mode=exact file="" continuing=false
        case "$marker" in
          "") ;;
          pattern) mode=pattern ;;
          unsanitized) [ "${QNMK_DOCS_SANITIZED:-}" = 1 ] && mode="skip: a sanitizer build links other libraries" ;;
          skip:*) mode="$marker" ;;
          file\ *) file="${marker#file }" ;;
          *) fail "$doc:$n: unknown marker \"$marker\"" ;;
        esac
        marker=""
      elif [ -n "$line" ]; then
        marker=""
      fi
      continue
    fi
    line="${line#"$indent"}"
    if [ "$line" = '```' ]; then
      in_block=false
      if [ -n "$file" ]; then
        printf '%s' "$body" >"$work/$file"
        echo "file $doc:$block_start: $file"
      elif [ "$kind" = console ]; then
        flush_command
      fi
      continue
    fi
    body+="$line"$'\n'
    if [ -n "$file" ]; then continue; fi
    if [ "$kind" != console ]; then
      if [[ "$line" == '$ '* ]]; then fail "$doc:$n: a command outside a console block: $line"; fi
      continue
    fi
    if [[ "$mode" == skip:* ]]; then
      if [[ "$line" == '$ '* ]]; then
        echo "skip $doc:$n: ${line#\$ } (${mode#skip: })"
        skipped=$((skipped + 1))
      fi
      continue
    fi
    if $continuing; then
      cmd+=$'\n'"$line"
    elif [[ "$line" == '$ '* ]]; then
      flush_command
      cmd="${line#\$ }" cmd_line=$n
    else
      expected+="$line"$'\n'
      continue
    fi
    if [[ "$line" == *'\' ]]; then continuing=true; else continuing=false; fi
  done <"$doc"
  if $in_block; then fail "$doc:$block_start: block not closed"; fi
  rm -rf "$work"
}

for doc in "$@"; do
  check_doc "$doc"
done
echo "$ran commands run, $failed failed, $skipped not run"
[ "$failed" -eq 0 ]
