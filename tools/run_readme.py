"""Run the Python examples of a README in order, in one namespace, as a reader would.

Blocks fenced as ```python run; a block that imports distributed is skipped, with a
note, where distributed is not installed (a wheel installed with numpy alone).
"""
import importlib.util
import pathlib
import re
import sys


def main(readme: str) -> None:
    text = pathlib.Path(readme).read_text()
    blocks = re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)
    have_distributed = importlib.util.find_spec("distributed") is not None
    namespace: dict = {"__name__": "__main__"}
    ran = 0
    for i, block in enumerate(blocks):
        if "distributed" in block and not have_distributed:
            print(f"example {i + 1}: skipped, distributed is not installed")
            continue
        exec(compile(block, f"README example {i + 1}", "exec"), namespace)
        ran += 1
    print(f"{ran} of {len(blocks)} README examples ran")


# Dask's worker processes start by spawning, which imports this file again.
if __name__ == "__main__":
    main(sys.argv[1])
