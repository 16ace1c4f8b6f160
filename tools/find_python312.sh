#!/bin/sh
# Print the path of a CPython 3.12 interpreter: $PYTHON if set, else python3.12
# on PATH, else a 3.12 installed by pyenv.  Exit 1 with a message otherwise.
is312() { "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1; }

if [ -n "${PYTHON:-}" ]; then
    if is312 "$PYTHON"; then echo "$PYTHON"; exit 0; fi
    echo "PYTHON=$PYTHON is not a working CPython 3.12 interpreter" >&2
    exit 1
fi
p=$(command -v python3.12 2>/dev/null) && is312 "$p" && { echo "$p"; exit 0; }
if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root)
    for v in $(pyenv versions --bare 2>/dev/null | grep '^3\.12' | sort -r); do
        p="$root/versions/$v/bin/python3.12"
        is312 "$p" && { echo "$p"; exit 0; }
    done
fi
echo "no CPython 3.12 found: looked for \$PYTHON, python3.12 on PATH and 3.12.* in 'pyenv versions'" >&2
exit 1
