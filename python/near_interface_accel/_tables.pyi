"""Column tables: their node count and grid sums over them; the cut route's tables and rows; the batch path with a thread cap; the reader of SixTable's tables.  The compiled core of near_interface_accel.six_grid, of the chunked fills' work estimate and of six_integrals at large rho kmax."""

import typing

import numpy
import numpy.typing

def column_nodes(
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    k_p: typing.SupportsFloat | typing.SupportsIndex,
    k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex,
    dz: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    lam_mult: typing.SupportsFloat | typing.SupportsIndex,
    p: typing.SupportsInt | typing.SupportsIndex,
    n: typing.SupportsInt | typing.SupportsIndex,
) -> numpy.typing.NDArray[numpy.float64]:
    """Node count of the column table built for each (rho[i], dz[i]) with these media, lam_mult, p and an n-point Gauss rule (or a little more: a piece or two per section for the rounding of the refined edges); 0 when no tail can be laid, inf for an infinite table.  rho and dz are float64 arrays of one shape; the result has that shape."""

def table_room(threads: typing.SupportsInt | typing.SupportsIndex) -> float:
    """Bytes of column tables that a call on `threads` threads could hold now: the memory the process has left (the system's available memory, a control group's limit, an address-space limit), less the margin kept back from tables and less what the running calls of the process (grid and column calls alike) hold; inf when no limit can be read."""

def grid_rows(
    k_p: typing.SupportsFloat | typing.SupportsIndex,
    k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    lam_mult: typing.SupportsFloat | typing.SupportsIndex,
    p: typing.SupportsInt | typing.SupportsIndex,
    detour: typing.SupportsFloat | typing.SupportsIndex,
    gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    n_threads: typing.SupportsInt | typing.SupportsIndex,
    out: numpy.typing.NDArray[numpy.complex128],
) -> tuple[float, float, float]:
    """The six integrals over the product grid rho x z x zp into `out`, a C-contiguous complex128 array of shape (len(rho), len(z), len(zp), 6), from one column table per rho (smallest separation min z - max zp).  Arguments are checked as near_interface_six_columns checks the flattened grid.  Returns (GEMM flops, GEMM thread CPU seconds, live table nodes)."""

def route_nodes(
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    k_p: typing.SupportsFloat | typing.SupportsIndex,
    k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex,
    dz: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    tol: typing.SupportsFloat | typing.SupportsIndex,
) -> numpy.typing.NDArray[numpy.float64]:
    """Node count of the cut route's table laid for tol for each (rho[i], dz[i]) (dz the largest z - zp of a column's members) with these media and the Gauss rule (gx, gw).  rho and dz are float64 arrays of one shape; the result has that shape.  Raises ValueError, before any table is laid, for media, a tol or a rho kmax that route_rows refuses, a dz that is not finite and >= 0, and for a table of more than 2^20 nodes (found without counting further).  The heights' growths are route_rows' check, on the members."""

def route_rows(
    k_p: typing.SupportsFloat | typing.SupportsIndex,
    k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64],
    z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    tol: typing.SupportsFloat | typing.SupportsIndex,
    n_threads: typing.SupportsInt | typing.SupportsIndex,
) -> numpy.typing.NDArray[numpy.complex128]:
    """The six integrals along the cut route (a hairpin around each vertical branch cut; the two halves along the imaginary axis cancel), laid for tol (each panel's rule error bound a small share of tol, each section ending where its factor has decayed below tol), for columns of members (z, zp) sharing one rho: column c holds the members offsets[c] .. offsets[c+1]-1.  Needs k_p > 0, Re k_m > 0 >= Im k_m, |Re k_m - k_p| >= 1e-4 k_p unless k_m = k_p, z >= 0 >= zp, all finite, 1e-15 <= tol <= 0.1, and per column 1 <= rho kmax <= 1e7, z^2 k_p / (2 rho) <= 64 and zp^2 |k_m| / (2 rho) <= 64 at its highest z and deepest zp (the growths along the two hairpins; with one medium dz^2 k / (2 rho) <= 64, dz the largest z - zp), and a table of at most 2^20 nodes.  Returns the (len(z), 6) complex128 rows.  Raises ValueError, before any table is laid, for arguments outside these ranges (naming the range), MemoryError when the tables do not fit in memory, KeyboardInterrupt on Ctrl-C."""

def batch_rows(
    k_p: typing.SupportsFloat | typing.SupportsIndex,
    k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    rtol: typing.SupportsFloat | typing.SupportsIndex,
    lam_mult: typing.SupportsFloat | typing.SupportsIndex,
    depth: typing.SupportsInt | typing.SupportsIndex,
    detour: typing.SupportsFloat | typing.SupportsIndex,
    gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    n_threads: typing.SupportsInt | typing.SupportsIndex,
) -> numpy.typing.NDArray[numpy.complex128]:
    """near_interface_six_batch on at most n_threads threads (<= 0: OpenMP's count, never raised above it): the same checks, messages and loop, and rows identical to it at any thread count."""

def half_terms(
    coef: typing.Annotated[numpy.typing.ArrayLike, numpy.complex128],
    budget: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    maps: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    n_threads: typing.SupportsInt | typing.SupportsIndex,
) -> tuple[numpy.typing.NDArray[numpy.int64], numpy.typing.NDArray[numpy.int32], numpy.typing.NDArray[numpy.int64]]:
    """For each leaf l of coef (shape (L, n, n, n, 6), complex): the terms its series stores within budget[l], the axis along which they reach the highest degree (ties: the larger mean degree, weighted by the terms' sizes), and the terms stored within budget[l] by its series re-expanded on the lower and the upper half along that axis (maps, shape (2, n, n)): arrays of shape (L,), (L,) and (L, 2).  Runs on n_threads threads (<= 0: OpenMP's count); Ctrl-C stops it."""

def series_halves(
    coef: typing.Annotated[numpy.typing.ArrayLike, numpy.complex128],
    axis: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
    maps: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.complex128]:
    """Each leaf's series re-expanded on the lower and the upper half along axis[l] (shape (L, 2, n, n, n, 6)), for coef (shape (L, n, n, n, 6), complex) and maps (shape (2, n, n)).  Ctrl-C stops it."""

class TableCore:
    """A SixTable's arrays, their whole structure checked once (one path to every leaf, bounded depth, midpoint cuts, each leaf's box the one its path makes, records and terms consecutive, every index inside its array; ValueError naming what is wrong): tree (node_dim, node_cut, node_next), leaves (leaf_lo, leaf_hi, leaf_n: 3 per leaf, leaf_direct, leaf_rec), records (rec_i, rec_j, rec_nk, rec_off) and terms (coef: 12 doubles each)."""

    def __init__(
        self,
        k_p: typing.SupportsFloat | typing.SupportsIndex,
        k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex,
        node_dim: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
        node_cut: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
        node_next: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
        leaf_lo: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
        leaf_hi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
        leaf_n: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
        leaf_direct: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8],
        leaf_rec: typing.Annotated[numpy.typing.ArrayLike, numpy.int64],
        rec_i: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
        rec_j: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
        rec_nk: typing.Annotated[numpy.typing.ArrayLike, numpy.int32],
        rec_off: typing.Annotated[numpy.typing.ArrayLike, numpy.int64],
        coef: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    ) -> None: ...
    def rows(
        self,
        rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
        z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
        zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
        n_threads: typing.SupportsInt | typing.SupportsIndex,
    ) -> tuple[numpy.typing.NDArray[numpy.complex128], numpy.typing.NDArray[numpy.uint8]]:
        """The rows of the points (rho[i], z[i], zp[i]), which the caller has checked to lie in the table's box, and a uint8 array per point: 0 for a row read from the table, 1 for a point in a direct leaf (its row is NaN, to be computed by the caller), 2 for a point outside its leaf (NaN row).  Runs on n_threads threads (<= 0: OpenMP's count); Ctrl-C stops it."""
