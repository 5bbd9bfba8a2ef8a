"""Runs mypy --strict on the README's Python example (taken from the README,
so the two cannot drift apart) and on a script using `with Client() as
client`. The package's own modules are read for their types only
(--follow-imports=silent): the verdict is on what an integrator writes.

    python3 check_types.py README.md SCRIPT..."""
import pathlib
import re
import subprocess
import sys
import tempfile


def main() -> int:
    readme = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    if not blocks:
        print(f"{sys.argv[1]}: no Python example found", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as folder:
        example = pathlib.Path(folder) / "readme_example.py"
        example.write_text(blocks[0], encoding="utf-8")
        command = [sys.executable, "-m", "mypy", "--strict", "--follow-imports=silent",
                   "--no-incremental", "--cache-dir", str(pathlib.Path(folder) / "cache"),
                   str(example), *sys.argv[2:]]
        return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
