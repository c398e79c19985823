# Sourced by the test sandboxes (agent-sandbox, syslog-sandbox), in a mount
# namespace of their own with private propagation:
#
#   dev_privado SYSLOG_SOCKET
#
# replaces /dev, for this namespace only, by a small tmpfs with the usual
# devices bound from the real one, "log" a link to SYSLOG_SOCKET (the test
# reads the system log there) and "console" a plain file: nothing a program
# of the test sends to the system log or the console reaches the machine's.
# The caller defines fail() and calls check_montagens first.
dev_privado() {
  "$QELTEST_MONTAGENS" dev "$1" || fail "a montagem do /dev privado falhou"
}

# The mounts are made by qel_sandbox_montagens (tests/support), whose path
# the caller gives in QELTEST_MONTAGENS.
check_montagens() {
  case "${QELTEST_MONTAGENS:-}" in
    /*) ;;
    *) fail "QELTEST_MONTAGENS (caminho absoluto de qel_sandbox_montagens) nao definido" ;;
  esac
  [ -x "$QELTEST_MONTAGENS" ] && [ -f "$QELTEST_MONTAGENS" ] || fail "qel_sandbox_montagens inexistente: $QELTEST_MONTAGENS; compile os testes"
}
