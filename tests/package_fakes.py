"""A stand-in for a dask.distributed Client in this process: the Dask fill calls only
nthreads, scatter, submit and cancel, and a task runs when its result is asked for."""
from collections.abc import Callable
from typing import Any


class FakeFuture:
    def __init__(self, fn: Callable[..., Any], args: tuple[Any, ...]) -> None:
        self.fn, self.args = fn, args

    def result(self) -> Any:
        return self.fn(*self.args)


class FakeClient:
    def __init__(self, threads: int = 2) -> None:
        self.threads = threads
        self.submitted = 0

    def nthreads(self) -> dict[str, int]:
        return {"worker-0": self.threads}

    def scatter(self, data: Any, **_: Any) -> Any:
        return data

    def submit(self, fn: Callable[..., Any], *args: Any, **_: Any) -> FakeFuture:
        self.submitted += 1
        return FakeFuture(fn, args)

    def cancel(self, futures: Any) -> None:
        pass
