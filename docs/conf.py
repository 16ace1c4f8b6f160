"""Sphinx configuration of the near-interface-accel documentation.

Built by ``make docs`` into docs/_build/html with warnings as errors.  The API
pages are drawn from the installed package's numpydoc docstrings; the gallery's
scripts in docs/gallery run while the site builds, so every figure is made by the
package as it is.
"""
import importlib.util
import pathlib
import re

import near_interface_accel

project = "near-interface-accel"
author = "the near-interface-accel developers"
copyright = "2026-2027, the near-interface-accel developers"
release = near_interface_accel.__version__
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "sphinx.ext.intersphinx",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_copybutton",
    "sphinx_gallery.gen_gallery",
    "myst_parser",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "gallery/README.rst", "sg_execution_times.rst"]
templates_path = []
default_role = "code"

# numpydoc: the docstrings' own sections; no autosummary tables of members, the
# pages list what they show.
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
autodoc_typehints = "none"
autodoc_member_order = "bysource"

# No network while the site builds: intersphinx has no inventories to fetch.
intersphinx_mapping: dict = {}

sphinx_gallery_conf = {
    "examples_dirs": "gallery",
    "gallery_dirs": "auto_gallery",
    "filename_pattern": r"/plot_",
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
    "matplotlib_animations": False,
    "image_scrapers": ("matplotlib",),
    "show_memory": False,
    "min_reported_time": 1,
    # Re-run only the scripts that changed since the last build; a fresh clone
    # runs them all.
    "run_stale_examples": False,
}

html_theme = "pydata_sphinx_theme"
html_title = f"near-interface-accel {release}"
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
}
# MathJax served with the site, so that its formulas render without a network:
# the copy that jupyter-server-mathjax ships (MathJax 2.7), found without importing
# the Jupyter server extension around it.
_mathjax = importlib.util.find_spec("jupyter_server_mathjax")
if _mathjax is None or not _mathjax.submodule_search_locations:
    raise RuntimeError("jupyter-server-mathjax is not installed: run 'make docs', which installs it")
html_static_path = [str(pathlib.Path(_mathjax.submodule_search_locations[0]) / "static")]
mathjax_path = "MathJax.js?config=TeX-AMS-MML_HTMLorMML-full"
# That copy ships the STIX web fonts only (as the Jupyter notebook configures it).
mathjax2_config = {
    "HTML-CSS": {"availableFonts": [], "preferredFont": None, "webFont": "STIX-Web",
                 "imageFont": None},
}
html_show_sourcelink = False



def escape_moduli(app, what, name, obj, options, lines):
    """The docstrings write moduli as |k_m|, which reStructuredText would read as a
    substitution; escape the bars so that they print as written."""
    bar = re.compile(r"(?<![\\|])\|([^|\n`]+)\|(?!_)")
    lines[:] = [bar.sub(r"\\|\1\\|", line) for line in lines]


def setup(app):
    app.connect("autodoc-process-docstring", escape_moduli, priority=400)
