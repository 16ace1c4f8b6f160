"""Run every Python example of a Markdown file (the README, a page of the docs) as a
script of its own, as a reader would.

Each block fenced as ```python is written to OUT/example_N.py and run with this
interpreter from OUT, one process per block, so that a block that leans on another
one's imports or names fails (NameError), and a block that starts worker processes
needs its own ``if __name__ == "__main__":`` guard.  Exit 1 unless every block ran.

    python tools/run_readme.py README.md OUT
    python tools/run_readme.py docs/tables.md OUT
"""
import pathlib
import re
import subprocess
import sys


def main(readme: str, out: str) -> int:
    text = pathlib.Path(readme).read_text()
    blocks = re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)
    folder = pathlib.Path(out)
    folder.mkdir(parents=True, exist_ok=True)
    ran = 0
    for i, block in enumerate(blocks, start=1):
        script = folder / f"example_{i}.py"
        script.write_text(block)
        done = subprocess.run([sys.executable, script.name], cwd=folder, timeout=600)
        if done.returncode != 0:
            print(f"example {i} of {readme} ({script}) failed with exit code {done.returncode}")
            continue
        ran += 1
    print(f"{ran} of {len(blocks)} examples of {readme} ran")
    return 0 if blocks and ran == len(blocks) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
