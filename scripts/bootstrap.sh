#!/bin/sh
# Installs, from Debian's packages, what building and running the programs
# need; with the argument "test", also what only the tests and benchmarks
# need (GoogleTest, Google Benchmark, Chromium, net-snmp tools, an SMTP
# server...). Safe to run again: it only calls apt-get when a package is
# missing.
set -eu

# file: CPack reads the programs' type with it to find their libraries
# (dpkg-shlibdeps) when it builds the Debian packages.
PACKAGES="
  build-essential cmake ninja-build ccache g++ pkg-config file
  libboost-dev libboost-program-options-dev libboost-thread-dev
  libboost-date-time-dev libboost-filesystem-dev
  libboost-system-dev
  libpoco-dev libssl-dev libsqlite3-dev sqlite3
  iproute2 util-linux procps
  libjs-jquery libjs-jquery-ui libjs-jquery-flot libjs-excanvas
  libjs-dojo-core libjs-dojo-dijit libjs-dojo-dojox
  locales openssl
"
TEST_PACKAGES="
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  curl diffutils snmp snmptrapd snmpd
  chromium-headless-shell python3-aiosmtpd telnet
  systemd logrotate dpkg-dev lintian
"
if [ "${1:-}" = test ]; then
  PACKAGES="$PACKAGES $TEST_PACKAGES"
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "bootstrap: installing$missing"
  if [ "$(id -u)" != 0 ]; then
    echo "bootstrap: run as root to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
  # The snmpd package starts a daemon on port 161 where systemd runs; the
  # tests and the benchmark start their own, so one it just brought in is
  # stopped and kept from starting at boot.
  case " $missing " in
    *" snmpd "*|*" snmptrapd "*)
      if command -v systemctl >/dev/null 2>&1; then
        systemctl disable --now snmpd.service snmptrapd.service snmptrapd.socket >/dev/null 2>&1 || true
      fi
      ;;
  esac
fi
