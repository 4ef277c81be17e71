# Named checks for the release test scripts (sourced). Each check runs a
# command; a failure is shown with the command's output and the script goes
# on, so that one run reports every failed check. checks_summary prints
# "STAGE checks: N passed, M failed" (scripts/test.sh counts that line)
# and fails the script if any failed.
checks_passed=0
checks_failed=()

check() {  # check DESCRIPTION COMMAND...
  local description=$1 output
  shift
  if output=$("$@" 2>&1); then
    checks_passed=$((checks_passed + 1))
    echo "   ok: $description"
  else
    checks_failed+=("$description")
    echo "   FAILED: $description"
    [ -z "$output" ] || sed 's/^/      /' <<<"$output"
  fi
}

checks_summary() {  # checks_summary STAGE
  echo "$1 checks: $checks_passed passed, ${#checks_failed[@]} failed"
  if [ ${#checks_failed[@]} -gt 0 ]; then
    local description
    for description in "${checks_failed[@]}"; do echo "$1: check failed: $description" >&2; done
    exit 1
  fi
}
