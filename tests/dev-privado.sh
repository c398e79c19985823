# Sourced by the test sandboxes (agent-sandbox, syslog-sandbox), in a mount
# namespace of their own with private propagation:
#
#   dev_privado SYSLOG_SOCKET
#
# replaces /dev, for this namespace only, by a small tmpfs with the usual
# devices bound from the real one, "log" a link to SYSLOG_SOCKET (the test
# reads the system log there) and "console" a plain file: nothing a program
# of the test sends to the system log or the console reaches the machine's.
# The caller defines fail().
dev_privado() {
  syslog_socket=$1
  newdev=$(mktemp -d "${TMPDIR:-/tmp}/qeltest-dev.XXXXXX")
  mount -t tmpfs -o size=64k,mode=755 qeltest "$newdev" || fail "mount do /dev privado falhou"
  for node in null zero full random urandom tty; do
    [ -e "/dev/$node" ] || continue
    : > "$newdev/$node"
    mount --bind "/dev/$node" "$newdev/$node" || fail "mount de /dev/$node falhou"
  done
  mkdir "$newdev/pts" "$newdev/shm"
  ln -s /proc/self/fd "$newdev/fd"
  ln -s /proc/self/fd/0 "$newdev/stdin"
  ln -s /proc/self/fd/1 "$newdev/stdout"
  ln -s /proc/self/fd/2 "$newdev/stderr"
  ln -s "$syslog_socket" "$newdev/log"
  : > "$newdev/console"
  mount --move "$newdev" /dev || fail "mount --move do /dev privado falhou"
  rmdir "$newdev" 2>/dev/null || true
}
