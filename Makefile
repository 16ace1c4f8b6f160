# make test  - create or reuse .venv (CPython 3.12), install the package, run every test
# make demo  - the same set-up, then the example sweep
# make bench - the same set-up, then the benchmarks
VENV   := .venv
PY     := $(VENV)/bin/python
# Build and test requirements; the build runs without isolation so that the
# CMake build directory under build/ is reused between installs.
DEPS   := "scikit-build-core>=0.10" "pybind11>=3.1" "cmake>=3.18" ninja "numpy>=1.26" \
          "pytest>=8" "mpmath>=1.3" "scipy>=1.11" "matplotlib>=3.8" \
          "dask[distributed]>=2024.1" "mypy>=1.10"

.PHONY: venv install test demo bench clean

$(PY):
	@py312=$$(tools/find_python312.sh) || exit 1; \
	echo "creating $(VENV) with $$py312"; \
	"$$py312" -m venv $(VENV)

$(VENV)/.deps: $(PY) Makefile
	@$(PY) -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' || \
	  { echo "$(VENV) does not hold CPython 3.12: run 'make clean' and try again"; exit 1; }
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet $(DEPS)
	touch $@

venv: $(VENV)/.deps

install: venv
	$(PY) -m pip install --quiet --no-build-isolation .

test: install
	$(PY) -m pytest

demo: install
	$(PY) examples/sweep.py

bench: install
	@for b in bench/*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)
