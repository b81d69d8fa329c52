#!/usr/bin/env bash
# Renders each of the five tabs of the administration screen, on a sample record, offscreen to
# docs/tab-1-general.png ... docs/tab-5-historico.png at the screen's size of 807 by 558, with the
# first start on an empty database (docs/primer-inicio.png), the list of keys
# (docs/ayuda-atajos.png), the record of changes (docs/historial-cambios.png), the trial of a
# password (docs/probar-clave.png) and the dictionary's import summary and search
# (docs/diccionario-importar.png, docs/diccionario-buscar.png).
# Usage: scripts/render_screens.sh [BUILD_DIR]   (default: build/default, the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
if [[ $# -eq 0 ]]; then
    cmake --preset default >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target admin_render_screens DIzUZiri
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/bin/admin_render_screens" "$build/bin/DIzUZiri.tvxm" docs
