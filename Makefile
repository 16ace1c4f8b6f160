# make test  - create or reuse .venv (CPython 3.12), install the package, run every test
# make demo  - the same set-up, then the example sweep
# make bench - the same set-up, then the benchmarks
# make sanitize - the same set-up, then every test against a build with
#                 AddressSanitizer and UndefinedBehaviorSanitizer
VENV   := .venv
PY     := $(VENV)/bin/python
# Build and test requirements; the build runs without isolation so that the
# CMake build directory under build/ is reused between installs.
DEPS   := "scikit-build-core>=0.10" "pybind11>=3.1" "cmake>=3.18" ninja "numpy>=1.26" \
          "pytest>=8" "mpmath>=1.3" "scipy>=1.11" "matplotlib>=3.8" \
          "hypothesis>=6.100"

.PHONY: venv install test demo bench sanitize clean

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

# The sanitized modules are built apart, under build/sanitize, and put ahead of
# the installed ones on the path; the interpreter itself is not instrumented, so
# the ASan runtime is preloaded (with libstdc++, whose exceptions it intercepts).
# Python keeps memory for its lifetime by design: leak detection is off.
SAN_DIR := build/sanitize
sanitize: install
	$(VENV)/bin/cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNEAR_INTERFACE_SANITIZE=ON \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) >/dev/null
	$(VENV)/bin/cmake --build $(SAN_DIR)
	NEAR_INTERFACE_SANITIZED=1 PYTHONPATH=$(CURDIR)/$(SAN_DIR) \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(PY) -m pytest -p no:cacheprovider

clean:
	rm -rf build $(VENV)
