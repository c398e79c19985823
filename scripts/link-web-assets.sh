#!/bin/sh
# Links the third-party scripts and style sheets the web pages load from
# Debian's libjs-* packages (installed by bootstrap.sh) into web/public, under
# the names the pages use. Run after every build; running it again only
# refreshes the links. A missing package file stops it with an error, so a
# server is never shipped with pages that load nothing. QELUPS_JAVASCRIPT_DIR
# replaces /usr/share/javascript as the place the packages install to.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
public=$top/web/public
share=${QELUPS_JAVASCRIPT_DIR:-/usr/share/javascript}

fail() {
  echo "link-web-assets: $*" >&2
  exit 1
}

# link SOURCE NAME: NAME (below web/public) becomes a symbolic link to SOURCE.
link() {
  src=$1
  dst=$public/$2
  [ -e "$src" ] || fail "missing $src (run scripts/bootstrap.sh as root)"
  if [ -e "$dst" ] && [ ! -L "$dst" ]; then
    fail "$dst exists and is not a symbolic link; not replacing it"
  fi
  mkdir -p "$(dirname "$dst")"
  # -n: replace a link to a directory instead of creating a link inside it.
  ln -sfn "$src" "$dst"
}

# jQuery, jQuery UI with its Portuguese date picker texts, flot (the bundle
# that carries its canvas wrapper and drawing helpers), excanvas.
link "$share/jquery/jquery.min.js" javascript/jquery.js
link "$share/jquery-ui/jquery-ui.min.js" javascript/jquery.ui.js
# The single-locale file sets pt-BR as the date picker default as soon as it
# loads; the all-locales bundle would leave the last locale it defines.
link "$share/jquery-ui/ui/i18n/datepicker-pt-BR.js" javascript/jquery.ui.i18n.js
link "$share/jquery-flot/jquery.flot.min.js" javascript/jquery.flot.js
link "$share/excanvas/excanvas.compiled.js" javascript/excanvas.compiled.js

# dojo's loader finds its packages beside its own directory, so the three
# trees sit together: javascript/dojo/dojo/dojo.js, .../dijit, .../dojox
# (the gauges need dojox/gauges and dojox/gfx).
link "$share/dojo" javascript/dojo/dojo
link "$share/dijit" javascript/dojo/dijit
link "$share/dojox" javascript/dojo/dojox
[ -e "$share/dojox/gauges/AnalogGauge.js" ] || fail "missing $share/dojox/gauges/AnalogGauge.js"
[ -e "$share/dojox/gfx.js" ] || fail "missing $share/dojox/gfx.js"

# jQuery UI theme: Debian ships only the base theme (with its images
# directory beside the style sheet); it stands in for ui-lightness.
link "$share/jquery-ui/themes/base" stylesheet/ui-lightness
[ -e "$public/stylesheet/ui-lightness/jquery-ui.css" ] || fail "missing jquery-ui.css in the base theme"

# dojo style sheets. tundra.css imports its siblings, "../dijit.css" (and
# through tundra_rtl.css "../dijit_rtl.css") and
# "../../icons/commonIcons.css" by relative address, so those are linked
# where the browser will look for them.
link "$share/dojox/gauges/_Gauge.css" stylesheet/dojo/_Gauge.css
tundra=$share/dijit/themes/tundra
[ -d "$tundra" ] || fail "missing $tundra"
for entry in "$tundra"/*; do
  link "$entry" "stylesheet/dojo/$(basename "$entry")"
done
link "$share/dijit/themes/dijit.css" stylesheet/dijit.css
# tundra.css ends with tundra_rtl.css, which imports "../dijit_rtl.css".
link "$share/dijit/themes/dijit_rtl.css" stylesheet/dijit_rtl.css
link "$share/dijit/icons" icons
