# make test  - create or reuse .venv (CPython 3.12), install the package, run every test
# make demo  - the same set-up, then the example sweep
# make bench - the same set-up, then the benchmarks
# make sanitize - the same set-up, then every test against a build with
#                 AddressSanitizer and UndefinedBehaviorSanitizer
# make wheel       - a user's wheel in dist/ (no test-only module), its contents checked
# make wheel-check - that wheel in a fresh venv with numpy alone, running the README's examples
VENV   := .venv
PY     := $(VENV)/bin/python
# Build and test requirements; the build runs without isolation so that the
# CMake build directory under build/ is reused between installs.
DEPS   := "scikit-build-core>=0.10" "pybind11>=3.1" "cmake>=3.18" ninja "numpy>=1.26" "scipy-openblas32>=0.3.28" \
          "pytest>=8" "mpmath>=1.3" "scipy>=1.11" "matplotlib>=3.8" \
          "hypothesis>=6.100" "dask[distributed]>=2024.1" "mypy>=1.10"

.PHONY: venv install test demo bench sanitize clean wheel wheel-check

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
# The package's own module is built into $(SAN_DIR)/near_interface_accel and the
# package's Python files are copied beside it, so that the sanitized module is
# the one the tests import (it finds OpenBLAS through its build-time RPATH).
SAN_DIR := build/sanitize
sanitize: install
	$(VENV)/bin/cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNEAR_INTERFACE_SANITIZE=ON \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) >/dev/null
	$(VENV)/bin/cmake --build $(SAN_DIR)
	cp python/_near_interface_accel.pyi $(SAN_DIR)/
	mkdir -p $(SAN_DIR)/_near_interface_accel-stubs
	cp python/_near_interface_accel.pyi $(SAN_DIR)/_near_interface_accel-stubs/__init__.pyi
	cp python/near_interface_accel/*.py python/near_interface_accel/*.pyi \
	  python/near_interface_accel/py.typed $(SAN_DIR)/near_interface_accel/
	NEAR_INTERFACE_SANITIZED=1 PYTHONPATH=$(CURDIR)/$(SAN_DIR) \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(PY) -m pytest -p no:cacheprovider

# A user's wheel: the extension, its stub and the package near_interface_accel,
# built in a build directory of its own with the test-only module switched off.
WHEEL_BUILD := build/wheel-{wheel_tag}

wheel: venv
	rm -rf dist
	$(PY) -m pip wheel --quiet --no-build-isolation --no-deps -w dist \
	  -C build-dir=$(WHEEL_BUILD) -C cmake.define.NEAR_INTERFACE_TESTING_MODULE=OFF .
	$(PY) -m zipfile -l dist/*.whl > build/wheel-contents.txt
	@! grep -q '_near_interface_testing' build/wheel-contents.txt || \
	  { echo "the wheel holds the test-only module"; exit 1; }
	@for f in '_near_interface_accel\.cpython-312' '_near_interface_accel\.pyi' \
	          '_near_interface_accel-stubs/__init__\.pyi' 'near_interface_accel/__init__\.py' \
	          'near_interface_accel/py\.typed' 'near_interface_accel/_tables\.cpython-312' \
	          'near_interface_accel/_tables\.pyi'; do \
	  grep -q "$$f" build/wheel-contents.txt || { echo "the wheel lacks $$f"; exit 1; }; done
	@echo "dist/: $$(ls dist) holds the extension, its stub and the package with its module, no test-only module"

wheel-check: wheel
	rm -rf build/wheel-venv
	"$$(tools/find_python312.sh)" -m venv build/wheel-venv
	build/wheel-venv/bin/python -m pip install --quiet dist/*.whl numpy
	cd build && wheel-venv/bin/python ../tools/run_readme.py ../README.md

clean:
	rm -rf build dist $(VENV)
