# Sourced by the scripts that run Windows programs: a private, quiet wine prefix kept in build/.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A wine start costs seconds; one persistent server serves every test program.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
