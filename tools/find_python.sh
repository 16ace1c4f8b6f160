#!/bin/sh
# Print the path of a CPython interpreter of the version given (e.g. 3.12, 3.13):
# $PYTHON if set and of that version, else pythonX.Y on PATH, else one installed
# by pyenv.  Exit 1 with a message otherwise.
want=${1:?usage: find_python.sh MAJOR.MINOR}
is_want() {
    "$1" -c "import sys; sys.exit('%d.%d' % sys.version_info[:2] != '$want')" >/dev/null 2>&1
}

if [ -n "${PYTHON:-}" ] && is_want "$PYTHON"; then echo "$PYTHON"; exit 0; fi
p=$(command -v "python$want" 2>/dev/null) && is_want "$p" && { echo "$p"; exit 0; }
if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root)
    for v in $(pyenv versions --bare 2>/dev/null | grep "^$want\." | sort -r); do
        p="$root/versions/$v/bin/python$want"
        is_want "$p" && { echo "$p"; exit 0; }
    done
fi
echo "no CPython $want found: looked for \$PYTHON, python$want on PATH and $want.* in 'pyenv versions'" >&2
exit 1
