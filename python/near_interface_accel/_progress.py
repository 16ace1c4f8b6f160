"""Progress display for chunked fills: tqdm when it is installed, a plain line otherwise.

A call that runs several fills (six_integrals over its paths, a SixTable build over its
rounds) shows one bar: it opens the bar and, inside `shared(bar, scale)`, every bar the
fills below it would open is that one, their counts multiplied by scale (the caller's
points per distinct point computed).  The shared bar is held in a context variable, as
numpy.errstate holds its state: it belongs to the call and its thread, never to the
process.
"""
from __future__ import annotations

import contextlib
import contextvars
import sys
import time
from collections.abc import Iterator
from typing import Any, Protocol


class Progress(Protocol):
    def update(self, n: int) -> None: ...
    def close(self) -> None: ...


class _Silent:
    def update(self, n: int) -> None:
        pass

    def grow(self, n: int) -> None:
        pass

    def close(self) -> None:
        pass


class _PlainLine:
    """One line on stderr, rewritten at most every 0.2 s: percent, count, elapsed time
    and the time left at the pace so far."""

    def __init__(self, total: int, unit: str) -> None:
        self.total, self.unit, self.done, self.shown_done = total, unit, 0, -1
        self.start = self.shown = time.perf_counter()
        self._show()

    def _show(self) -> None:
        self.shown_done = self.done
        frac = self.done / self.total if self.total else 1.0
        elapsed = time.perf_counter() - self.start
        left = f", {elapsed * (1.0 - frac) / frac:.1f} s left" if 0.0 < frac < 1.0 else ""
        sys.stderr.write(f"\r{100 * frac:5.1f}% {self.done}/{self.total} {self.unit} "
                         f"{elapsed:.1f} s{left}")
        sys.stderr.flush()

    def update(self, n: int) -> None:
        self.done += n
        now = time.perf_counter()
        if now - self.shown >= 0.2 or self.done >= self.total:
            self.shown = now
            self._show()

    def grow(self, n: int) -> None:
        self.total += n

    def close(self) -> None:
        if self.shown_done != self.done:
            self._show()
        sys.stderr.write("\n")
        sys.stderr.flush()


class _Tqdm:
    """A tqdm bar with a total that can grow (a table build's later rounds)."""

    def __init__(self, bar: Any) -> None:
        self.bar = bar

    def update(self, n: int) -> None:
        self.bar.update(n)

    def grow(self, n: int) -> None:
        self.bar.total += n
        self.bar.refresh()

    def close(self) -> None:
        self.bar.close()


class _Share:
    """The shared bar as the fills below see it: counts scaled, closing left to its
    owner."""

    def __init__(self, bar: Bar, scale: float) -> None:
        self.bar, self.scale, self.counted, self.sent = bar, scale, 0.0, 0

    def update(self, n: int) -> None:
        self.counted += n * self.scale
        step = int(self.counted) - self.sent
        if step > 0:
            self.sent += step
            self.bar.update(step)

    def grow(self, n: int) -> None:
        self.bar.grow(int(n * self.scale))

    def close(self) -> None:
        pass


class Bar(Progress, Protocol):
    def grow(self, n: int) -> None: ...


_SHARED: contextvars.ContextVar[_Share | None] = contextvars.ContextVar(
    "near_interface_accel_progress", default=None)


@contextlib.contextmanager
def shared(bar: Bar, scale: float = 1.0) -> Iterator[_Share]:
    """Inside, make_progress returns bar (counts times scale) instead of a new bar; the
    share says how many units it has passed on (share.sent)."""
    share = _Share(bar, scale)
    token = _SHARED.set(share)
    try:
        yield share
    finally:
        _SHARED.reset(token)


def make_progress(show: bool, total: int, unit: str) -> Bar:
    """A bar over total units, or the shared bar of the call when there is one (which
    shows whatever show says its owner asked for)."""
    share = _SHARED.get()
    if share is not None:
        return share
    if not show:
        return _Silent()
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped,import-not-found,unused-ignore]
    except ImportError:
        return _PlainLine(total, unit)
    return _Tqdm(tqdm(total=total, unit=unit, unit_scale=True))
