"""A SixTable's file: its arrays and metadata written atomically, and read back with
every member checked before it is inflated.

The file is a NumPy .npz (a zip of .npy members, stored, no pickled objects): the
table's thirteen arrays (ARRAYS), its metadata (META) and, when saved with a key,
a keyed digest.  Reading trusts nothing in the file:

- only a regular file is opened (stat first, then opened without blocking and
  checked again on the open descriptor), so a FIFO, a device or a directory at the
  path is refused at once;
- the zip's end record is read first: a central directory of more members or bytes
  than a table file has is refused before the zip reader parses it;
- the member list must be exactly the table's, each member stored or deflated, not
  encrypted, and each .npy header must give the member's dtype and shape (1-D arrays
  of ARRAYS' dtypes, META's dtypes and shapes: nothing that would unpickle);
- each member's declared size must be its header plus its elements, the lengths must
  agree with each other (a tree of n_leaf leaves has 2 n_leaf - 1 nodes, three
  box ends and term counts per leaf, at most MAX_TERMS^2 records a leaf and MAX_TERMS
  terms a record), and the whole must fit in the memory the process has left, all
  before any member is inflated; a member then yields at most its declared size
  and its CRC is checked;
- the SHA-256 checksum of the arrays must match, and so must the keyed digest
  (HMAC-SHA256) when the file carries one or a key is given;
- the leaves' bounding box must be the box the metadata names.

What it cannot do: the checksum detects damage, not deliberate change (anyone can
recompute it); the keyed digest detects any change by someone without the key.  The
tree's own consistency is checked by the reader in C++ (_tables.TableCore), and the
rows against six_integrals by SixTable.load's spot check.
"""
from __future__ import annotations

import hashlib
import hmac
import io
import os
import stat
import struct
import tempfile
import zipfile
from typing import Any

import numpy as np
import numpy.typing as npt

# 2: the air's phase from R_a (version 1 tables used sqrt(rho^2 + z^2) and read wrong
# rows with this reader).  The keyed digest is an optional member of version 2.
FORMAT_VERSION = 2

# The table's arrays, 1-D, with their dtypes (little-endian, as written on every
# platform NumPy supports for this package).
ARRAYS: dict[str, str] = {
    "node_dim": "<i4", "node_cut": "<f8", "node_next": "<i4",
    "leaf_lo": "<f8", "leaf_hi": "<f8", "leaf_n": "<i4",
    "leaf_direct": "|u1", "leaf_rec": "<i8", "rec_i": "<i4", "rec_j": "<i4",
    "rec_nk": "<i4", "rec_off": "<i8", "coef": "<f8",
}
# The metadata: dtype and shape.
META: dict[str, tuple[str, tuple[int, ...]]] = {
    "format_version": ("<i8", ()), "ground": ("<f8", (3,)), "box": ("<f8", (3,)),
    "tol": ("<f8", ()), "check": ("<f8", (3,)), "checksum": ("<U64", ()),
}
DIGEST: tuple[str, tuple[int, ...]] = ("<U64", ())  # the keyed digest's member

# Most Chebyshev terms per axis of a leaf (kTableMaxTerms of src/table/six_table.h).
MAX_TERMS = 32
# Doubles per stored term: six complex values.
TERM_DOUBLES = 12
# Largest .npy header read: NumPy writes 128 bytes for these members; its own reader
# refuses headers beyond 10,000 bytes.
MAX_NPY_HEADER = 10_000
# Largest declared size of a metadata member (header and at most 3 values or 64
# characters: a few hundred bytes).
MAX_META_BYTES = 4096
# The zip's end record (22 bytes) and its longest comment.
_END_RECORD = struct.Struct("<4s4H2LH")
_END_SEARCH = _END_RECORD.size + 0xFFFF
_ZIP64_LOCATOR = struct.Struct("<4sLQL")
_ZIP64_RECORD = struct.Struct("<4sQ2H2L4Q")
# Largest central directory a table file has: a few hundred bytes per member (its
# name, NumPy's zip64 extra field); far below this for the 20 members at most.
MAX_DIRECTORY_BYTES = 1 << 16
# Copies of a table's bytes held at most while it is read: the arrays, the reader's
# copy and the structure check's depth and box per node (52 bytes a node against the
# file's 16 node bytes and 69 leaf bytes per node pair).
READ_COPIES = 3
# Bytes per read while inflating a member: bounded chunks, never one large copy.
READ_CHUNK = 1 << 24


def member_names(keyed: bool) -> set[str]:
    names = set(ARRAYS) | set(META)
    return names | {"digest"} if keyed else names


def _hash_arrays(h: Any, arrays: dict[str, npt.NDArray[Any]]) -> None:
    for name in sorted(arrays):
        if name in ("checksum", "digest"):
            continue
        a = np.ascontiguousarray(arrays[name])
        h.update(f"{name}|{a.dtype.str}|{a.shape}|".encode())
        h.update(memoryview(a).cast("B"))


def checksum(arrays: dict[str, npt.NDArray[Any]]) -> str:
    """SHA-256 of every array but the checksum and the digest: name, dtype, shape and
    bytes, by name.  Detects damage; anyone can recompute it after a change."""
    h = hashlib.sha256()
    _hash_arrays(h, arrays)
    return h.hexdigest()


def keyed_digest(arrays: dict[str, npt.NDArray[Any]], key: bytes) -> str:
    """HMAC-SHA256 under `key` of what checksum() hashes: only a holder of the key can
    make a file that matches it."""
    h = hmac.new(key, digestmod=hashlib.sha256)
    _hash_arrays(h, arrays)
    return h.hexdigest()


def checked_key(key: object) -> bytes | None:
    """The key as bytes (None: no key).  TypeError for anything but bytes-like or str
    (encoded as UTF-8); ValueError for an empty key."""
    if key is None:
        return None
    if isinstance(key, str):
        key = key.encode()
    if not isinstance(key, (bytes, bytearray, memoryview)):
        raise TypeError(f"key must be bytes or str, not {type(key).__name__}")
    out = bytes(key)
    if not out:
        raise ValueError("key must not be empty")
    return out


# ---- writing ------------------------------------------------------------------------

def _umask() -> int:
    """The process's umask, read without changing it (Linux's /proc), else 0o022."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022


def write(path: str | os.PathLike[str], members: dict[str, npt.NDArray[Any]],
          key: bytes | None) -> None:
    """Writes `members` (the arrays and the metadata but the checksum) to `path`
    atomically: a temporary file in the target's directory, flushed to disk, renamed
    over the target (a symlink there is replaced, not written through).  On any
    failure the old file is left as it was and the temporary file is removed; an
    OSError names the path."""
    target = os.fspath(path)
    if not isinstance(target, str):
        raise TypeError(f"path must be a str or os.PathLike[str], not {type(target).__name__}")
    directory = os.path.dirname(os.path.abspath(target))
    out = dict(members)
    out["checksum"] = np.array(checksum(members))
    if key is not None:
        out["digest"] = np.array(keyed_digest(members, key))
    try:
        old = os.lstat(target)
        mode = stat.S_IMODE(old.st_mode) if stat.S_ISREG(old.st_mode) else 0o666 & ~_umask()
    except OSError:
        mode = 0o666 & ~_umask()
    try:
        fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                    suffix=".tmp", dir=directory)
    except OSError as error:
        raise _save_error(target, error) from error
    try:
        with os.fdopen(fd, "wb") as f:
            np.savez(f, **out)  # type: ignore[arg-type]
            f.flush()
            os.fchmod(f.fileno(), mode)
            os.fsync(f.fileno())
        os.replace(temp, target)
    except BaseException as error:
        try:
            os.unlink(temp)
        except OSError:
            pass
        if isinstance(error, OSError):
            raise _save_error(target, error) from error
        raise
    # The rename itself reaches the disk with the directory; a file system that
    # cannot sync a directory (EINVAL) has made the rename durable by other means.
    try:
        dfd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(dfd)
    except OSError:
        pass
    finally:
        os.close(dfd)


def _save_error(target: str, error: OSError) -> OSError:
    reason = error.strerror or str(error)
    return OSError(error.errno, f"cannot save the table to {target}: {reason}", target)


# ---- reading ------------------------------------------------------------------------

class _Refused(Exception):
    """A reason to refuse the file, turned into a ValueError naming it."""


def read(path: str | os.PathLike[str], key: bytes | None,
         room: float) -> tuple[dict[str, npt.NDArray[Any]], dict[str, npt.NDArray[Any]]]:
    """The table's arrays and its metadata from the file at `path`, every member
    checked (the module's docstring).  OSError (naming the path) when it cannot be
    opened; ValueError naming the file for anything that is not a table file of this
    version or does not match its checksum or digest; MemoryError when READ_COPIES
    times its arrays' size exceeds `room` bytes."""
    name = os.fspath(path)
    try:
        return _read(name, key, room)
    except _Refused as why:
        raise ValueError(f"{name!s} {why}") from None
    except (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, ValueError, KeyError,
            struct.error, NotImplementedError, UnicodeDecodeError) as error:
        raise ValueError(f"{name!s} is not a readable SixTable file: {error}") from None
    except OSError as error:
        if error.filename is None:
            raise OSError(error.errno, f"cannot read {name!s}: {error.strerror or error}",
                          name) from None
        raise


def _open_regular(name: str | bytes) -> io.BufferedReader:
    info = os.stat(name)
    if not stat.S_ISREG(info.st_mode):
        raise _Refused("is not a regular file: a SixTable file is read from a regular file only")
    # Without blocking, in case the path was swapped for a FIFO since the stat.
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise _Refused("is not a regular file: a SixTable file is read from a regular file only")
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def _check_directory(f: io.BufferedReader, members: int) -> None:
    """Refuses a zip whose end record announces more members or central-directory
    bytes than a table file has, before the zip reader parses the directory."""
    size = f.seek(0, os.SEEK_END)
    start = max(0, size - _END_SEARCH)
    f.seek(start)
    tail = f.read()
    at = tail.rfind(b"PK\x05\x06")
    if at < 0 or at + _END_RECORD.size > len(tail):
        raise _Refused("is not a readable SixTable file: it is not a zip file (no end record)")
    fields = _END_RECORD.unpack_from(tail, at)
    count, directory = fields[4], fields[5]
    locator = at - _ZIP64_LOCATOR.size
    if locator >= 0 and tail[locator:locator + 4] == b"PK\x06\x07":
        record = locator - _ZIP64_RECORD.size
        if record < 0 or tail[record:record + 4] != b"PK\x06\x06":
            raise _Refused("is not a readable SixTable file: its zip64 end record is missing")
        big = _ZIP64_RECORD.unpack_from(tail, record)
        count, directory = big[7], big[8]
    if count > members or directory > MAX_DIRECTORY_BYTES:
        raise _Refused(f"is not a SixTable file: its zip directory holds {count} members in "
                       f"{directory} bytes, a table file at most {members} in "
                       f"{MAX_DIRECTORY_BYTES}")
    f.seek(0)


def _npy_header(stream: Any) -> tuple[tuple[int, ...], str, int]:
    """Shape, dtype string and header length of the .npy member open in `stream`."""
    version = np.lib.format.read_magic(stream)
    if version == (1, 0):
        shape, fortran, dtype = np.lib.format.read_array_header_1_0(
            stream, max_header_size=MAX_NPY_HEADER)
    elif version in ((2, 0), (3, 0)):
        shape, fortran, dtype = np.lib.format.read_array_header_2_0(
            stream, max_header_size=MAX_NPY_HEADER)
    else:
        raise _Refused(f"is not a SixTable file: .npy version {version}")
    if fortran and len(shape) > 1:
        raise _Refused("is not a SixTable file: an array in Fortran order")
    return tuple(int(s) for s in shape), dtype.str, int(stream.tell())


def _read(name: str, key: bytes | None,
          room: float) -> tuple[dict[str, npt.NDArray[Any]], dict[str, npt.NDArray[Any]]]:
    with _open_regular(name) as f:
        _check_directory(f, len(member_names(True)))
        with zipfile.ZipFile(f) as zf:
            infos = zf.infolist()
            listed = [i.filename for i in infos]
            stems = {n[:-4] for n in listed if n.endswith(".npy")}
            if len(set(listed)) != len(listed) or len(stems) != len(listed):
                raise _Refused(f"is not a SixTable file: its members are {sorted(listed)}")
            if "format_version" not in stems:
                raise _Refused("is not a SixTable file: no format_version")
            for info in infos:
                if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                    raise _Refused(f"is not a SixTable file: {info.filename} is compressed "
                                   f"with method {info.compress_type}")
                if info.flag_bits & 0x1:
                    raise _Refused(f"is not a SixTable file: {info.filename} is encrypted")
            by_name = {i.filename[:-4]: i for i in infos}
            meta = {"format_version": _small(zf, by_name["format_version"],
                                             *META["format_version"])}
            version = int(meta["format_version"])
            if version != FORMAT_VERSION:
                raise _Refused(f"has SixTable format version {version}, this version reads "
                               f"{FORMAT_VERSION}")
            if stems not in (member_names(False), member_names(True)):
                raise _Refused(f"is not a SixTable file: its arrays are {sorted(stems)}")
            for m in META:
                if m != "format_version":
                    meta[m] = _small(zf, by_name[m], *META[m])
            stored_digest = (str(_small(zf, by_name["digest"], *DIGEST)) if "digest" in stems
                             else None)
            if stored_digest is not None and key is None:
                raise _Refused("carries a keyed digest: pass the key it was saved with "
                               "(load(path, key=...))")
            if stored_digest is None and key is not None:
                raise _Refused("carries no keyed digest, so it cannot be checked against "
                               "the key: it was saved without one")
            lengths = {}
            for a, dtype in ARRAYS.items():
                info = by_name[a]
                with zf.open(info) as member:
                    shape, got, header = _npy_header(member)
                if got != dtype or len(shape) != 1:
                    raise _Refused(f"is damaged: {a} is {got} of shape {shape}, not 1-D {dtype}")
                if info.file_size - header != shape[0] * np.dtype(dtype).itemsize:
                    raise _Refused(f"is damaged: {a}'s member declares {info.file_size} bytes "
                                   f"for {shape[0]} elements")
                lengths[a] = shape[0]
            _check_counts(lengths)
            total = sum(by_name[a].file_size for a in ARRAYS)
            if READ_COPIES * total > room:
                raise MemoryError(f"{name!s} holds a table of {total / 1e9:.3g} GB: reading it "
                                  f"takes {READ_COPIES * total / 1e9:.3g} GB, more than the "
                                  f"{room / 1e9:.3g} GB of memory available")
            arrays = {a: _array(zf, by_name[a], ARRAYS[a], lengths[a]) for a in ARRAYS}
    everything = {**arrays, **meta}
    stored = str(everything.pop("checksum"))
    if not _same(stored, checksum(everything)):
        raise _Refused("is damaged: its checksum does not match")
    if key is not None:
        assert stored_digest is not None
        if not _same(stored_digest, keyed_digest(everything, key)):
            raise _Refused("does not match its keyed digest under the key given: it was "
                           "changed since it was saved, or saved with another key")
    _check_box(arrays, meta["box"])
    return arrays, meta


def _same(stored: str, computed: str) -> bool:
    """The stored hex digest equals the computed one, compared in constant time (as
    bytes: a crafted member may hold any characters)."""
    return hmac.compare_digest(stored.encode("utf-8", "replace"), computed.encode())


def _small(zf: zipfile.ZipFile, info: zipfile.ZipInfo, dtype: str,
           shape: tuple[int, ...]) -> npt.NDArray[Any]:
    """A metadata member of this dtype and shape, read whole (a few hundred bytes)."""
    stem = info.filename[:-4]
    if info.file_size > MAX_META_BYTES:
        raise _Refused(f"is not a SixTable file: its {stem} member declares "
                       f"{info.file_size} bytes")
    with zf.open(info) as member:
        data = member.read(MAX_META_BYTES + 1)
    stream = io.BytesIO(data)
    got_shape, got, header = _npy_header(stream)
    if got != dtype or got_shape != shape:
        raise _Refused(f"is not a SixTable file: {stem} is {got} of shape {got_shape}, "
                       f"not {dtype} of shape {shape}")
    count = int(np.prod(shape, dtype=np.int64))
    body = data[header:]
    if len(body) != count * np.dtype(dtype).itemsize:
        raise _Refused(f"is damaged: its {stem} member holds {len(body)} bytes")
    return np.frombuffer(body, dtype=dtype).reshape(shape).copy()


def _array(zf: zipfile.ZipFile, info: zipfile.ZipInfo, dtype: str,
           length: int) -> npt.NDArray[Any]:
    """A checked array member inflated into its array, a bounded chunk at a time (the
    zip reader yields at most the declared size and checks the CRC at its end)."""
    out = np.empty(length, dtype=dtype)
    view = memoryview(out).cast("B")
    with zf.open(info) as member:
        _npy_header(member)
        done = 0
        while done < len(view):
            data = member.read(min(READ_CHUNK, len(view) - done))
            got = len(data)
            view[done:done + got] = data
            if not got:
                raise _Refused(f"is damaged: {info.filename[:-4]} ends early")
            done += got
        if member.read(1):
            raise _Refused(f"is damaged: {info.filename[:-4]} is longer than it declares")
    return out


def _check_counts(n: dict[str, int]) -> None:
    """The lengths of the arrays agree: one tree, its leaves, their records, the terms."""
    n_node, n_leaf, n_rec = n["node_dim"], n["leaf_direct"], n["rec_i"]
    problems = []
    if n_leaf < 1 or n["node_cut"] != n_node or n["node_next"] != n_node or n_node != 2 * n_leaf - 1:
        problems.append(f"{n_node} nodes for {n_leaf} leaves (a tree of n leaves has 2 n - 1)")
    if any(n[a] != 3 * n_leaf for a in ("leaf_lo", "leaf_hi", "leaf_n")) or n["leaf_rec"] != n_leaf + 1:
        problems.append("the leaves' arrays differ in length")
    if any(n[a] != n_rec for a in ("rec_j", "rec_nk", "rec_off")):
        problems.append("the records' arrays differ in length")
    if n_rec > MAX_TERMS * MAX_TERMS * n_leaf:
        problems.append(f"{n_rec} records for {n_leaf} leaves")
    if n["coef"] % TERM_DOUBLES or n["coef"] // TERM_DOUBLES > MAX_TERMS * n_rec:
        problems.append(f"{n['coef']} term values for {n_rec} records")
    if problems:
        raise _Refused("is damaged: " + "; ".join(problems))


def _check_box(arrays: dict[str, npt.NDArray[Any]], box: npt.NDArray[np.float64]) -> None:
    """The leaves' bounding box is the box the metadata names (the reader checks that
    the leaves tile their bounding box)."""
    lo = arrays["leaf_lo"].reshape(-1, 3)
    hi = arrays["leaf_hi"].reshape(-1, 3)
    want_lo = np.array([0.0, 0.0, box[2]])
    want_hi = np.array([box[0], box[1], 0.0])
    if not (np.array_equal(lo.min(axis=0), want_lo) and np.array_equal(hi.max(axis=0), want_hi)):
        raise _Refused(f"is damaged: its leaves cover {lo.min(axis=0)} .. {hi.max(axis=0)}, "
                       f"not the box {want_lo} .. {want_hi} it names")
