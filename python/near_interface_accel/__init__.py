"""Typed Python layer over the _near_interface_accel extension.

wavenumbers gives the air's and the ground's wavenumbers from the frequency, eps_r and
sigma, in the package's convention (e^(+jwt), Re k_m > 0 >= Im k_m).
six_integrals evaluates the six integrals at any points to a requested accuracy,
choosing the path and its settings itself.  Below it, the two extension functions,
unchanged, and fills made of many calls:
six_columns_chunked and six_batch_chunked run a large fill in chunks of about
0.4 s each, with an optional progress bar and a prompt Ctrl-C; six_columns_dask
spreads the same chunks over the workers of a dask.distributed client (the
optional extra "dask").  All give rows bit-identical to one extension call.
six_grid tabulates the integrals over a product grid of distances and heights,
its sums formed as complex matrix products (rows within 3e-15 of the column
path's up to rho kmax = 100; beyond, both share their table's rounding and
differ by up to 2e-11 at rho kmax 700 and 2e-10 at 8,000 with lam_mult 20).  SixTable tabulates them once per ground over a box of
geometries and reads them back at interpolation speed within a checked tol.
"""
from __future__ import annotations

from _near_interface_accel import near_interface_six_batch, near_interface_six_columns

# The Dask fill imports neither dask nor distributed itself: it only calls the
# methods of the client it is given, so the package imports without them.
from ._dask import six_columns_dask
from ._front import six_integrals
from ._grid import six_grid
from ._local import six_batch_chunked, six_columns_chunked
from ._media import wavenumbers
from ._six_table import SixTable

__version__ = "0.1.0"

__all__ = [
    "SixTable",
    "__version__",
    "near_interface_six_batch",
    "near_interface_six_columns",
    "six_batch_chunked",
    "six_columns_chunked",
    "six_columns_dask",
    "six_grid",
    "six_integrals",
    "wavenumbers",
]

