# make test  - create or reuse .venv (CPython 3.12), install the package, run every test
# make demo  - the same set-up, then the example sweep
# make bench - the same set-up, then the benchmarks
# make sanitize - the same set-up, then every test against a build with
#                 AddressSanitizer and UndefinedBehaviorSanitizer
# make docs  - the same set-up plus the documentation's tools, then the site in
#              docs/_build/html (warnings are errors; the gallery runs the package)
# make wheel       - a user's wheel for CPython 3.12 in dist/ (no test-only module), its contents checked
# make wheels      - the same for CPython 3.12 and 3.13
# make wheel-check - each wheel in dist/ in a fresh venv of its Python (numpy and the
#                    dask extra), running every README example as a script
VENV   := .venv
PY     := $(VENV)/bin/python
# Build and test requirements; the build runs without isolation so that the
# CMake build directory under build/ is reused between installs.
DEPS   := "scikit-build-core>=0.11" "pybind11>=3.1" "cmake>=3.18" ninja "numpy>=1.26" "scipy-openblas32>=0.3.28" \
          "pytest>=8" "mpmath>=1.3" "scipy>=1.11" "matplotlib>=3.8" \
          "hypothesis>=6.100" "dask[distributed]>=2024.1" "mypy>=1.10"

# The documentation's tools, installed into the same venv by `make docs`.
DOCS_DEPS := "sphinx>=8" "numpydoc>=1.8" "pydata-sphinx-theme>=0.16" "sphinx-gallery>=0.18" \
             "sphinx-copybutton>=0.5" "myst-parser>=4" "jupyter-server-mathjax>=0.2.6"

.PHONY: venv install test demo bench sanitize clean wheel wheels wheel-for wheel-check docs

$(PY):
	@py312=$$(tools/find_python.sh 3.12) || exit 1; \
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
	$(PY) examples/sweep.py build/output

$(VENV)/.docs-deps: $(VENV)/.deps Makefile
	$(PY) -m pip install --quiet $(DOCS_DEPS)
	touch $@

# The html build runs the gallery (sphinx-gallery re-runs only the scripts that
# changed), the doctest build the examples of the reStructuredText pages,
# run_readme.py each Python block of the Markdown pages as a script of its own, and
# the cluster example that Getting started shows is run as the script it is; so
# are the README's examples (also run from each wheel by make wheel-check).
docs: install $(VENV)/.docs-deps
	cd docs && ../$(PY) -m sphinx -W --keep-going -q -b html . _build/html
	cd docs && ../$(PY) -m sphinx -W --keep-going -q -b doctest . _build/doctest
	@for f in $$(grep -l '^```python' docs/*.md); do \
	  $(PY) tools/run_readme.py $$f build/docs-examples/$$(basename $$f .md) || exit 1; done
	$(PY) examples/cluster.py
	$(PY) tools/run_readme.py README.md build/readme-examples
	@echo "docs/_build/html: $$(find docs/_build/html -name '*.html' -not -path '*/_static/*' | wc -l) pages"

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
# CPython 3.12 builds with the project's venv; 3.13 with a build venv of its own
# under build/ holding only the build requirements.
WHEEL_BUILD    := build/wheel-{wheel_tag}
WHEEL_PYTHONS  := 3.12 3.13
BUILD_DEPS     := "scikit-build-core>=0.11" "pybind11>=3.1" "cmake>=3.18" ninja "scipy-openblas32>=0.3.28"

wheel: venv
	rm -rf dist
	$(MAKE) --no-print-directory wheel-for PYV=3.12

wheels: venv
	rm -rf dist
	@for v in $(WHEEL_PYTHONS); do $(MAKE) --no-print-directory wheel-for PYV=$$v || exit 1; done

# One wheel for CPython $(PYV), its contents checked.
wheel-for:
	@if [ "$(PYV)" = 3.12 ]; then py=$(PY); else \
	  py=build/venv-$(PYV)/bin/python; \
	  if [ ! -x $$py ]; then "$$(tools/find_python.sh $(PYV))" -m venv build/venv-$(PYV) || exit 1; fi; \
	  $$py -m pip install --quiet --upgrade pip $(BUILD_DEPS) || exit 1; fi; \
	num=$$(echo $(PYV) | tr -d .); tag=cp$$num; \
	$$py -m pip wheel --quiet --no-build-isolation --no-deps -w dist \
	  -C build-dir=$(WHEEL_BUILD) -C cmake.define.NEAR_INTERFACE_TESTING_MODULE=OFF . || exit 1; \
	whl=$$(ls dist/*-$$tag-$$tag-*.whl); \
	mkdir -p build; $(PY) -m zipfile -l $$whl > build/wheel-contents-$$tag.txt; \
	! grep -q '_near_interface_testing' build/wheel-contents-$$tag.txt || \
	  { echo "$$whl holds the test-only module"; exit 1; }; \
	for f in "_near_interface_accel\.cpython-$$num" '_near_interface_accel\.pyi' \
	         '_near_interface_accel-stubs/__init__\.pyi' 'near_interface_accel/__init__\.py' \
	         'near_interface_accel/py\.typed' "near_interface_accel/_tables\.cpython-$$num" \
	         'near_interface_accel/_tables\.pyi' 'licenses/LICENSE'; do \
	  grep -q "$$f" build/wheel-contents-$$tag.txt || { echo "$$whl lacks $$f"; exit 1; }; done; \
	echo "$$whl holds the extension, its stub, the package with its module and the licence, no test-only module"

# Each wheel of make wheels in a fresh venv of its own Python, with numpy and the
# dask extra, running every README example as a script of its own.
wheel-check: wheels
	@for whl in dist/*.whl; do \
	  v=$$(echo $$whl | sed 's/.*-cp3\([0-9]*\)-cp3.*/3.\1/'); \
	  echo "== $$whl on CPython $$v"; \
	  rm -rf build/wheel-venv-$$v; \
	  "$$(tools/find_python.sh $$v)" -m venv build/wheel-venv-$$v || exit 1; \
	  build/wheel-venv-$$v/bin/python -m pip install --quiet "$$whl[dask]" numpy || exit 1; \
	  build/wheel-venv-$$v/bin/python tools/run_readme.py README.md build/readme-examples-$$v || exit 1; \
	done

clean:
	rm -rf build dist $(VENV)
