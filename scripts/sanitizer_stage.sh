# The sanitizer stages' environment and their verdict, shared by
# scripts/test.sh and scripts/sanitizer_gate_check.sh (sourced, not run).
# A report of any process fails a stage: the test processes' own by their
# status, those written to files (log_path) by the files, and those that
# reach only a process's stderr (UBSan beside ASan writes there whatever
# log_path says) by the fixture that started it (tests/e2e_input's HostChild).

# How much longer a test's waits may take in these builds than in the
# warnings-as-errors build (see tests/support/wait_for.hpp); a loaded
# machine may ask for more.
sanitizer_wait_scale() {
  echo "${HOST_TEST_WAIT_SCALE:-$1}"
}

# asan_stage_environment <reports-dir>: exports the ASan + UBSan stage's
# options, reports going to files in <reports-dir>.
asan_stage_environment() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$1/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$1/ubsan"
  export HOST_TEST_WAIT_SCALE="$(sanitizer_wait_scale 4)"
}

# tsan_stage_environment <reports-dir> <suppressions-file>
tsan_stage_environment() {
  export TSAN_OPTIONS="suppressions=$2 history_size=4 second_deadlock_stack=1 exitcode=66 log_path=$1/report"
  export HOST_TEST_WAIT_SCALE="$(sanitizer_wait_scale 6)"
}

# stage_reports <reports-dir>: prints the reports written there; fails when
# there are none.
stage_reports() {
  compgen -G "$1/*" >/dev/null || return 1
  cat "$1"/*
}
