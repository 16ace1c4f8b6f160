"""SixTable's files from strangers: crafted files (bounds that could overflow, deliberate
changes with the checksum recomputed, inflation bombs, FIFOs and devices, malformed
metadata), each loaded in a child process with a deadline and an address-space limit
and ending in its documented outcome; keyed digests; atomic saves, a full file system
included; and the rows at tiny distances against mpmath and the one medium's closed
form."""
import functools
import os
import re
import shutil
import struct
import subprocess
import zlib
import zipfile

import numpy as np
import pytest

import columns_reference
import sommerfeld_reference
import table_children
import near_interface_accel as nia
from near_interface_accel import _table_file

K_P = 1.0
LOSSY = 4.58 - 0.98j
BOX = (0.5, 0.2, -0.2)
TOL = 1e-4
KEY = b"a key the two sides hold"
DEADLINE = 60.0      # a load takes a fraction of a second; this only names one that hangs


@pytest.fixture(scope="module")
def table():
    return nia.SixTable(K_P, LOSSY, *BOX, tol=TOL, n_threads=2)


def members(path):
    with np.load(path, allow_pickle=False) as f:
        return {k: f[k].copy() for k in f.files}


def write(path, arrays, recompute=True, key=None):
    """The members as a table file, the checksum (and with `key` the digest) recomputed
    as anyone can."""
    arrays = dict(arrays)
    if recompute:
        core = {k: v for k, v in arrays.items() if k not in ("checksum", "digest")}
        arrays["checksum"] = np.array(_table_file.checksum(core))
        if key is not None:
            arrays["digest"] = np.array(_table_file.keyed_digest(core, key))
    np.savez(path, **arrays)


def changed(**edits):
    """A crafter that applies `edits` ({member: function of the members}) to the saved
    table's members."""
    def craft(arrays):
        for name, edit in edits.items():
            arrays[name] = edit(arrays)
        return arrays
    return craft


def set_at(name, index, value, dtype=None):
    def edit(a):
        out = a[name].astype(dtype or a[name].dtype, copy=True)
        out[index] = value(a) if callable(value) else value
        return out
    return edit


def scaled_rho(arrays):
    """The box and every leaf stretched twice along rho, cuts with them (exactly: a
    power of two keeps every midpoint a midpoint)."""
    for name in ("leaf_lo", "leaf_hi"):
        v = arrays[name].reshape(-1, 3).copy()
        v[:, 0] *= 2.0
        arrays[name] = v.ravel()
    cut = arrays["node_cut"].copy()
    cut[arrays["node_dim"] == 0] *= 2.0
    arrays["node_cut"] = cut
    arrays["box"] = arrays["box"] * np.array([2.0, 1.0, 1.0])
    return arrays


def chain_of_cuts(arrays, n_cuts=2_000_000):
    """A tree of n_cuts cuts in one chain, each halving the rho side towards rho = 0
    (midpoints, leaf boxes made by their paths where doubles still tell them apart):
    every leaf direct."""
    box = arrays["box"]
    k = np.arange(n_cuts)
    node_dim = np.full(2 * n_cuts + 1, -1, dtype=np.int32)
    node_next = np.zeros(2 * n_cuts + 1, dtype=np.int32)
    chain = np.concatenate([[0], 2 * k[:-1] + 1])          # the chain's cut nodes
    node_dim[chain] = 0
    node_next[chain] = 2 * k + 1                            # below: the chain goes on
    node_next[2 * k + 2] = k                                # above: leaf k
    node_next[2 * n_cuts - 1] = n_cuts                      # the chain's last, leaf n
    top = np.ldexp(box[0], -k.clip(max=1000))
    node_cut = np.zeros(2 * n_cuts + 1)
    node_cut[chain] = 0.5 * top
    lo = np.tile([0.0, 0.0, box[2]], (n_cuts + 1, 1))
    hi = np.tile([box[0], box[1], 0.0], (n_cuts + 1, 1))
    lo[:n_cuts, 0], hi[:n_cuts, 0] = 0.5 * top, top
    n_leaf = n_cuts + 1
    arrays.update(node_dim=node_dim, node_next=node_next, node_cut=node_cut,
                  leaf_lo=lo.ravel(), leaf_hi=hi.ravel(),
                  leaf_n=np.ones(3 * n_leaf, dtype=np.int32),
                  leaf_direct=np.ones(n_leaf, dtype=np.uint8),
                  leaf_rec=np.zeros(n_leaf + 1, dtype=np.int64),
                  rec_i=np.zeros(0, np.int32), rec_j=np.zeros(0, np.int32),
                  rec_nk=np.zeros(0, np.int32), rec_off=np.zeros(0, np.int64),
                  coef=np.zeros(0))
    return arrays


def deflated_zeros(n_chunks, chunk=1 << 24):
    """A raw deflate stream of n_chunks * chunk zero bytes and their CRC-32, made from
    one compressed chunk (a full flush makes each chunk's bytes the same)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(chunk)
    block = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(n_chunks):
        crc = zlib.crc32(zeros, crc)
    return block * n_chunks + c.flush(), crc, n_chunks * chunk


def add_bomb(path, name, header=b"", n_chunks=128):
    """Appends a deflated member of (header +) 2 GiB of zeros: written stored, then its
    headers patched to say deflated, with the inflated size and CRC."""
    data, crc, size = deflated_zeros(n_chunks)
    if header:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        head = c.compress(header) + c.flush(zlib.Z_FULL_FLUSH)
        data = head + data
        crc = _crc_after(header, n_chunks)
        size += len(header)
    with zipfile.ZipFile(path, "a") as zf:
        zf.writestr(zipfile.ZipInfo(name), data, compress_type=zipfile.ZIP_STORED)
    raw = bytearray(open(path, "rb").read())
    encoded = name.encode()
    for sig, method_at, crc_at, size_at, name_at in ((b"PK\x03\x04", 8, 14, 22, 30),
                                                      (b"PK\x01\x02", 10, 16, 24, 46)):
        at = raw.find(sig)
        while at >= 0:
            if raw[at + name_at:at + name_at + len(encoded)] == encoded:
                struct.pack_into("<H", raw, at + method_at, zipfile.ZIP_DEFLATED)
                struct.pack_into("<L", raw, at + crc_at, crc)
                struct.pack_into("<L", raw, at + size_at, size)
            at = raw.find(sig, at + 4)
    open(path, "wb").write(bytes(raw))


def _crc_after(header, n_chunks, chunk=1 << 24):
    crc = zlib.crc32(header)
    zeros = bytes(chunk)
    for _ in range(n_chunks):
        crc = zlib.crc32(zeros, crc)
    return crc


def npy_header(dtype, shape):
    """A .npy version 1.0 header for the dtype and shape."""
    text = repr({"descr": dtype, "fortran_order": False, "shape": shape}).encode()
    pad = 64 - (10 + len(text) + 1) % 64
    body = text + b" " * pad + b"\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(body)) + body


class Payload:
    """Unpickling it would create the marker file."""

    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, (f"touch {self.marker}",))


# Each case: (how the file is made, the load's keywords, the outcome).  The outcome is an
# exception name and a pattern of its message, or "loaded" with the largest row error
# allowed against the saved table's own rows.
CASES = {
    # 1. Bounds that overflowed 32 bits.
    "root's children at 2^31 - 1": (changed(node_next=set_at("node_next", 0, 2**31 - 1)), {},
                                    ("ValueError", "is damaged: inconsistent table: a node's children are out of range")),
    "root's children at 2^31 - 2": (changed(node_next=set_at("node_next", 0, 2**31 - 2)), {},
                                    ("ValueError", "a node's children are out of range")),
    "a leaf at 2^31 - 1": (changed(node_next=set_at("node_next", 1, 2**31 - 1)), {},
                           ("ValueError", "a node names a missing leaf|a node's children")),
    # 2. Bounds that overflowed 64 bits.
    "rec_off[0] = 2^63 - rec_nk[0]": (changed(rec_off=set_at("rec_off", 0, lambda a: 2**63 - int(a["rec_nk"][0]))), {},
                                      ("ValueError", "a record's terms are not the ones after")),
    "rec_nk[0] = 2^31 - 1": (changed(rec_nk=set_at("rec_nk", 0, 2**31 - 1)), {},
                             ("ValueError", "a record is out of range")),
    "leaf_rec[1] = 2^63 - 1": (changed(leaf_rec=set_at("leaf_rec", 1, 2**63 - 1)), {},
                               ("ValueError", "the leaves' records decrease")),
    # 3. Deliberate changes, checksum recomputed.
    "coef x 1.001": (changed(coef=lambda a: a["coef"] * 1.001), {},
                     ("ValueError", "fails the spot check of its rows: .* rows miss tol")),
    "coef x 1.001, verify=False": (changed(coef=lambda a: a["coef"] * 1.001), {"verify": False},
                                   ("loaded", 2e-3)),
    "coef x 1e300": (changed(coef=lambda a: a["coef"] * 1e300), {},
                     ("ValueError", "fails the spot check|a term is not finite")),
    "ground relabelled 2 - 0.1i": (changed(ground=lambda a: np.array([1.0, 2.0, -0.1])), {},
                                   ("ValueError", "fails the spot check")),
    "tol relabelled 1e-10": (changed(tol=lambda a: np.array(1e-10)), {},
                             ("ValueError", "is damaged: its check .* is not one a build of tol 1e-10 passes")),
    "tol 1e-10 and checked_error 0": (changed(tol=lambda a: np.array(1e-10),
                                              check=lambda a: np.array([0.0, 1e-12, 1.0])), {},
                                      ("ValueError", "fails the spot check")),
    # Less accuracy claimed than the table has, or a smaller checked_error: rows as built
    # (what neither the checksum nor the spot check can tell).
    "tol relabelled 1e-2": (changed(tol=lambda a: np.array(1e-2)), {}, ("loaded", 0.0)),
    "checked_error set to 0": (changed(check=lambda a: a["check"] * np.array([0.0, 1.0, 1.0])), {},
                               ("loaded", 0.0)),
    "box enlarged": (changed(box=lambda a: a["box"] * np.array([2.0, 1.0, 1.0])), {},
                     ("ValueError", "its leaves cover .* not the box")),
    "box and leaves stretched": (scaled_rho, {}, ("ValueError", "fails the spot check")),
    "root cut moved": (changed(node_cut=set_at("node_cut", 0, lambda a: a["node_cut"][0] * 1.01)), {},
                       ("ValueError", "a node's cut is not the midpoint")),
    "2,000,000 cuts in a chain": (chain_of_cuts, {}, ("ValueError", "the tree is deeper than a build makes")),
    "a leaf reached twice": (changed(node_next=lambda a: np.where(np.arange(a["node_next"].size) == 2,
                                                                  a["node_next"][1], a["node_next"])), {},
                             ("ValueError", "two paths|no path|children|not the box its path")),
    # 7. Malformed metadata.
    "complex format_version": (changed(format_version=lambda a: np.array(2 + 0j)), {},
                               ("ValueError", "not a SixTable file: format_version is <c16")),
    "format_version 'abc'": (changed(format_version=lambda a: np.array("abc")), {},
                             ("ValueError", "not a SixTable file: format_version is <U3")),
    "ground of length 2": (changed(ground=lambda a: a["ground"][:2]), {},
                           ("ValueError", "ground is <f8 of shape \\(2,\\)")),
    "format version 1": (changed(format_version=lambda a: np.array(1)), {}, ("ValueError", "format version 1")),
    "format version 3": (changed(format_version=lambda a: np.array(3)), {}, ("ValueError", "format version 3")),
    "node_dim as int64": (changed(node_dim=lambda a: a["node_dim"].astype(np.int64)), {},
                          ("ValueError", "is damaged: node_dim is <i8 of shape")),
    "coef two-dimensional": (changed(coef=lambda a: a["coef"].reshape(-1, 12)), {},
                             ("ValueError", "coef is <f8 of shape \\(\\d+, 12\\)")),
    "a key missing": (lambda a: {k: v for k, v in a.items() if k != "leaf_rec"}, {},
                      ("ValueError", "its arrays are")),
    "an extra key": (changed(extra=lambda a: np.zeros(3)), {}, ("ValueError", "its arrays are")),
    # Keyed digests.
    "keyed, right key": ("keyed", {"key": KEY}, ("loaded", 0.0)),
    "keyed, no key": ("keyed", {}, ("ValueError", "carries a keyed digest: pass the key")),
    "keyed, wrong key": ("keyed", {"key": b"another key"}, ("ValueError", "does not match its keyed digest")),
    "keyed, coef changed": ("keyed coef", {"key": KEY}, ("ValueError", "does not match its keyed digest")),
    "key for an unkeyed file": (changed(), {"key": KEY}, ("ValueError", "carries no keyed digest")),
    # 4. Bombs, decided before anything is inflated.
    "an extra 2 GiB member": ("bomb extra", {}, ("ValueError", "its members are|its arrays are")),
    "coef declared 2 GiB": ("bomb coef", {}, ("ValueError", "term values for")),
    "coef's header lies": ("lying header", {}, ("ValueError", "coef's member declares")),
    "5,000 members": ("many members", {}, ("ValueError", "its zip directory holds 50[0-9][0-9] members")),
    "pickled payload": ("payload", {}, ("ValueError", "not a SixTable file: format_version is \\|O")),
    "truncated": ("truncated", {}, ("ValueError", "not a readable SixTable file")),
    "a checksum of other characters": ("odd checksum", {}, ("ValueError", "its checksum does not match")),
    # 5. Not a regular file: refused at once, never blocking.
    "a FIFO": ("fifo", {}, ("ValueError", "is not a regular file")),
    "/dev/zero": ("/dev/zero", {}, ("ValueError", "is not a regular file")),
    "a directory": ("directory", {}, ("ValueError", "is not a regular file")),
    "a symlink loop": ("loop", {}, ("OSError", "Too many levels of symbolic links")),
    "a missing file": ("missing", {}, ("FileNotFoundError", "No such file")),
}


def craft(kind, good, path, tmp):
    """Makes the case's file at `path` from the good table file; returns the path to load."""
    if callable(kind):
        write(path, kind(members(good)))
        return path
    if kind == "keyed":
        write(path, members(good), key=KEY)
    elif kind == "keyed coef":
        a = members(good)
        a["coef"] = a["coef"] * 1.001
        write(path, a)       # the checksum recomputed, the old digest kept
        a2 = members(path)
        a2["digest"] = np.array(_table_file.keyed_digest(
            {k: v for k, v in members(good).items() if k != "checksum"}, KEY))
        np.savez(path, **a2)
    elif kind == "bomb extra":
        shutil.copy(good, path)
        add_bomb(path, "extra.npy")
    elif kind == "bomb coef":
        a = members(good)
        del a["coef"]
        a["checksum"] = np.array("0" * 64)
        np.savez(path, **a)
        add_bomb(path, "coef.npy", header=npy_header("<f8", (2**28,)))
    elif kind == "lying header":
        a = members(good)
        del a["coef"]
        np.savez(path, **a)
        with zipfile.ZipFile(path, "a") as zf:
            zf.writestr("coef.npy", npy_header("<f8", (2**40,)) + bytes(96))
    elif kind == "many members":
        shutil.copy(good, path)
        with zipfile.ZipFile(path, "a") as zf:
            for i in range(5000):
                zf.writestr(f"m{i}.npy", b"")
    elif kind == "payload":
        np.savez(path, format_version=np.array([Payload(tmp / "marker")], dtype=object))
    elif kind == "odd checksum":
        a = members(good)
        a["checksum"] = np.array("\u00e9" * 64)
        np.savez(path, **a)
    elif kind == "truncated":
        data = good.read_bytes()
        path.write_bytes(data[:len(data) // 2])
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "/dev/zero":
        return "/dev/zero"
    elif kind == "directory":
        path.mkdir()
    elif kind == "loop":
        os.symlink(tmp / "loop_b", path)
        os.symlink(path, tmp / "loop_b")
    elif kind == "missing":
        pass
    return path


@pytest.fixture(scope="module")
def outcomes(table, tmp_path_factory):
    tmp = tmp_path_factory.mktemp("files")
    good = tmp / "good.npz"
    table.save(good)
    rng = np.random.default_rng(3)
    rho, z, zp = BOX[0] * rng.random(300), BOX[1] * rng.random(300), BOX[2] * rng.random(300)
    np.savez(tmp / "points.npz", rho=rho, z=z, zp=zp, rows=table(rho, z, zp))
    calls = {}
    for i, (case, (kind, kwargs, _)) in enumerate(CASES.items()):
        path = craft(kind, good, tmp / f"case{i}.npz", tmp)
        args = ", ".join(f"{k}={v!r}" for k, v in kwargs.items())
        calls[case] = f"loaded({os.fspath(path)!r}, {os.fspath(tmp / 'points.npz')!r}, {args})"
    got = table_children.run_calls(calls, DEADLINE)
    return got, tmp


@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_crafted_file_has_its_documented_outcome(case, outcomes):
    got, tmp = outcomes
    seconds, outcome = got[case]
    want = CASES[case][2]
    if want[0] == "loaded":
        assert outcome[0] == "loaded", outcome
        assert outcome[1] <= want[1] and outcome[2], outcome
    else:
        assert outcome[0] == want[0], outcome
        assert re.search(want[1], outcome[1]), outcome
        if want[0] == "ValueError" and CASES[case][0] != "/dev/zero":
            assert "case" in outcome[1].split(" ")[0], outcome     # names the file
    # Refusals come at once: no inflation, no walk down a crafted chain (the sanitizer's
    # build runs about ten times slower).
    assert seconds is not None and seconds < (20.0 if table_children.SANITIZED else 2.0), (seconds, outcome)
    assert not (tmp / "marker").exists()     # no payload ran


# ---- saving --------------------------------------------------------------------------

def test_save_replaces_a_symlink_and_leaves_its_target(table, tmp_path):
    other = tmp_path / "other.bin"
    other.write_bytes(b"not to be written through")
    link = tmp_path / "table.npz"
    link.symlink_to(other)
    table.save(link)
    assert not link.is_symlink() and other.read_bytes() == b"not to be written through"
    assert nia.SixTable.load(link).n_leaves == table.n_leaves
    assert sorted(p.name for p in tmp_path.iterdir()) == ["other.bin", "table.npz"]


@pytest.mark.parametrize("case", ["a directory at the path", "a missing directory"],
                         ids=["directory", "missing directory"])
def test_failed_save_names_the_path_and_leaves_nothing(case, table, tmp_path):
    if case == "a directory at the path":
        target = tmp_path / "table.npz"
        target.mkdir()
    else:
        target = tmp_path / "missing" / "table.npz"
    with pytest.raises(OSError, match="cannot save the table to .*table.npz") as info:
        table.save(target)
    assert info.value.filename == os.fspath(target)
    left = sorted(p.name for p in tmp_path.iterdir())
    assert left == (["table.npz"] if case == "a directory at the path" else [])   # no temporary file


@pytest.fixture
def small_tmpfs(tmp_path):
    mount = tmp_path / "tmpfs"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", os.fspath(mount)],
                          capture_output=True)
    if done.returncode != 0:
        pytest.skip(f"no tmpfs could be mounted: {done.stderr.decode().strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", os.fspath(mount)], check=False)


def test_save_on_a_full_file_system_keeps_the_old_table(table, small_tmpfs):
    path = small_tmpfs / "table.npz"
    table.save(path)
    before = path.read_bytes()
    filler = small_tmpfs / "filler"   # the disk filled but for 2/3 of a table
    room = os.statvfs(small_tmpfs)
    filler.write_bytes(bytes(room.f_bavail * room.f_frsize - 2 * len(before) // 3))
    with pytest.raises(OSError, match="cannot save the table to .*table.npz: No space left") as info:
        table.save(path)
    assert info.value.filename == os.fspath(path)
    assert path.read_bytes() == before
    assert nia.SixTable.load(path).n_leaves == table.n_leaves
    assert sorted(p.name for p in small_tmpfs.iterdir()) == ["filler", "table.npz"]


@pytest.mark.parametrize("key, error, message", [(12, TypeError, "key must be bytes or str"),
                                                 (b"", ValueError, "key must not be empty")],
                         ids=["an int", "empty"])
def test_refused_keys(key, error, message, table, tmp_path):
    with pytest.raises(error, match=message):
        table.save(tmp_path / "t.npz", key=key)
    assert list(tmp_path.iterdir()) == []


def test_a_str_key_is_its_utf8_bytes(table, tmp_path):
    table.save(tmp_path / "t.npz", key="clé")
    assert nia.SixTable.load(tmp_path / "t.npz", key="clé".encode()).n_leaves == table.n_leaves


# ---- building with a short side --------------------------------------------------------

SHORT_SIDES = {
    # rho_max = 2.1e-4 < 1e-3 / kmax: the build's check had asked NumPy for a random
    # radius between 1e-3 / kmax and the shortest side ("high - low < 0").
    "rho_max 2.1e-4": (2.1e-4, 0.2, -0.2),
    "z_max 1e-300": (1.0, 1e-300, -0.2),
}


@pytest.mark.parametrize("box", list(SHORT_SIDES.values()), ids=list(SHORT_SIDES))
def test_box_with_a_short_side_is_built(box):
    t = nia.SixTable(1.0, LOSSY, *box, tol=1e-2, n_threads=2)
    rng = np.random.default_rng(4)
    rho, z, zp = (side * rng.random(50) for side in box)
    ref = nia.six_integrals(1.0, LOSSY, rho, z, zp, tol=1e-8)
    err = np.abs(t(rho, z, zp) - ref).max(axis=1) / np.abs(ref).max(axis=1)
    assert err.max() <= 1e-2


def test_box_too_small_to_tabulate_is_refused_at_once():
    with pytest.raises(ValueError, match=r"the box 0 <= rho <= 1e-300, .* is too small to "
                                         r"tabulate: make its longest side at least 2.14e-22"):
        nia.SixTable(1.0, LOSSY, 1e-300, 1e-300, -1e-300, tol=1e-2)


# ---- tiny distances --------------------------------------------------------------------

TINY_RHO = [5e-324, 1e-310, 1e-300]


@functools.lru_cache(maxsize=None)
def mp_row_at_rho_zero(z, zp):
    return np.array(sommerfeld_reference.six_reference(K_P, LOSSY, 0.0, z, zp))


@pytest.mark.parametrize("rho", TINY_RHO, ids=[f"rho {r:g}" for r in TINY_RHO])
@pytest.mark.parametrize("shape", ["one point", "a column of 40"], ids=["batch", "column"])
def test_tiny_rho_rows_are_those_at_rho_zero(rho, shape):
    # mpmath's rows at rho = 0 (J0 = 1 there; at these rho J0(rho lambda) rounds to 1
    # wherever the integrand lives), and the one medium's closed form.
    n = 1 if shape == "one point" else 40
    z = np.linspace(0.5, 0.9, n)
    zp = -np.linspace(0.5, 0.2, n)
    rows = nia.six_integrals(K_P, LOSSY, np.full(n, rho), z, zp, tol=1e-8)
    ref = mp_row_at_rho_zero(z[0], zp[0])
    assert np.abs(rows[0] - ref).max() <= 1e-8 * np.abs(ref).max()
    assert np.isfinite(rows).all()
    one = nia.six_integrals(1.0, 1.0 + 0j, np.full(n, rho), z, zp, tol=1e-8)
    ref1 = np.array([columns_reference.homogeneous_row_mp(1.0, 0.0, a, b) for a, b in zip(z, zp)])
    assert (np.abs(one - ref1).max(axis=1) <= 1e-8 * np.abs(ref1).max(axis=1)).all()


@pytest.mark.parametrize("rho", TINY_RHO, ids=[f"rho {r:g}" for r in TINY_RHO])
def test_tiny_rho_in_a_tables_direct_corner(rho, table):
    z, zp = np.array([0.0, 1e-3]), np.array([-1e-3, -2e-3])
    rows = table(np.full(2, rho), z, zp)
    ref = np.array([mp_row_at_rho_zero(a, b) for a, b in zip(z, zp)])
    assert (np.abs(rows - ref).max(axis=1) <= TOL * np.abs(ref).max(axis=1)).all()


@pytest.mark.parametrize("where", ["six_integrals", "table"])
def test_below_the_smallest_distance_is_refused(where, table):
    rho = z = np.array([1e-27])
    zp = -rho
    call = (lambda: nia.six_integrals(K_P, LOSSY, rho, z, zp, tol=1e-8)) if where == "six_integrals" \
        else (lambda: table(rho, z, zp))
    with pytest.raises(ValueError, match=r"R = sqrt\(rho\^2 \+ \(z - zp\)\^2\) = 2.24e-27 is below "
                                         r"the smallest distance served, 2.14e-25"):
        call()


def test_the_smallest_distance_served_meets_the_closed_form():
    # One medium at R = 1e-24 / kmax, the smallest served, in three directions.
    for d in ([1.0, 0.0, 0.0], [0.0, 0.5, -0.5], [0.6, 0.8, 0.0]):
        rho, z, zp = np.array(d) * 1e-24
        row = nia.six_integrals(1.0, 1.0 + 0j, [rho], [z], [zp], tol=1e-8)[0]
        ref = columns_reference.homogeneous_row_mp(1.0, rho, z, zp)
        assert np.abs(row - ref).max() <= 1e-8 * np.abs(ref).max()


def test_a_table_beyond_the_memory_left_is_refused_before_it_is_read(table, tmp_path, monkeypatch):
    path = tmp_path / "t.npz"
    table.save(path)
    from near_interface_accel import _six_table
    size = sum(a.nbytes for a in table._arrays.values())
    monkeypatch.setattr(_six_table._tables, "table_room", lambda threads: size)
    with pytest.raises(MemoryError, match=r"t.npz holds a table of [0-9.e-]+ GB: reading it takes "
                                          r"[0-9.e-]+ GB, more than the [0-9.e-]+ GB of memory"):
        nia.SixTable.load(path)
