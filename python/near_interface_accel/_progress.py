"""Progress display for chunked fills: tqdm when it is installed, a plain line otherwise."""
from __future__ import annotations

import sys
import time
from typing import Protocol


class Progress(Protocol):
    def update(self, n: int) -> None: ...
    def close(self) -> None: ...


class _Silent:
    def update(self, n: int) -> None:
        pass

    def close(self) -> None:
        pass


class _PlainLine:
    """One line on stderr, rewritten at most every 0.2 s: percent, count, elapsed time."""

    def __init__(self, total: int, unit: str) -> None:
        self.total, self.unit, self.done, self.shown_done = total, unit, 0, -1
        self.start = self.shown = time.perf_counter()
        self._show()

    def _show(self) -> None:
        self.shown_done = self.done
        frac = self.done / self.total if self.total else 1.0
        elapsed = time.perf_counter() - self.start
        sys.stderr.write(f"\r{100 * frac:5.1f}% {self.done}/{self.total} {self.unit} {elapsed:.1f} s")
        sys.stderr.flush()

    def update(self, n: int) -> None:
        self.done += n
        now = time.perf_counter()
        if now - self.shown >= 0.2 or self.done >= self.total:
            self.shown = now
            self._show()

    def close(self) -> None:
        if self.shown_done != self.done:
            self._show()
        sys.stderr.write("\n")
        sys.stderr.flush()


def make_progress(show: bool, total: int, unit: str) -> Progress:
    if not show:
        return _Silent()
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped,import-not-found,unused-ignore]
    except ImportError:
        return _PlainLine(total, unit)
    bar: Progress = tqdm(total=total, unit=unit, unit_scale=True)
    return bar
