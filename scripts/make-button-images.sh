#!/bin/sh
# Draws the button images of the registration pages (web/public/images/
# BOTONnn.jpg) with Chromium's headless shell, in the colours of qel.css.
# Run it again after changing a label or a colour; the JPEG files are
# committed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/web/public/images"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# name, width, label, background, border
botao() {
  cat > "$tmp/$1.html" <<HTML
<html><head><meta charset="utf-8"></head><body style="margin:0;background:#fff">
<div style="width:$2px;height:28px;box-sizing:border-box;background:$4;border:1px solid $5;border-radius:4px;
color:#fff;font:bold 13px 'DejaVu Sans',sans-serif;display:flex;align-items:center;justify-content:center">$3</div>
</body></html>
HTML
  chromium-headless-shell --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$tmp/perfil" --window-size="$2,28" --screenshot="$out/$1.jpg" "file://$tmp/$1.html" \
    >/dev/null 2>&1
  [ -s "$out/$1.jpg" ] || { echo "make-button-images: $1.jpg was not written" >&2; exit 1; }
}

azul='#1f4e79'; azul_escuro='#163a5b'; vermelho='#a61b1b'; vermelho_escuro='#7c1414'
botao BOTON19 80 'Editar' "$azul" "$azul_escuro"
botao BOTON20 120 'Executar agora' "$vermelho" "$vermelho_escuro"
botao BOTON21 80 'Testar' "$azul" "$azul_escuro"
botao BOTON22 90 'Remover' "$vermelho" "$vermelho_escuro"
botao BOTON23 100 'Adicionar' "$azul" "$azul_escuro"
botao BOTON24 100 'Pesquisar' "$azul" "$azul_escuro"
botao BOTON25 120 'Marcar todos' "$azul" "$azul_escuro"
botao BOTON26 120 'Limpar todos' "$azul" "$azul_escuro"
botao BOTON31 90 'Salvar' "$azul" "$azul_escuro"
