# Sourced by the scripts that run Windows programs: a private, quiet wine prefix kept in build/.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEDEBUG=-all
# No prompts to install wine's .NET and HTML engines: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A wine start costs seconds; one persistent server serves every test program.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first program under a server builds the prefix if it is new (seconds) and starts wine's
# background services, which inherit its output and live as long as the server: started by a
# test, they would keep CTest waiting for the end of that test's output. Start them here.
wineboot </dev/null >/dev/null 2>&1
