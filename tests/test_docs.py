"""The user docs say what the code does.

Every ```python block of README.md and docs/guide.md runs in a child interpreter and must print exactly
the text of the ```text block that follows it under a line "Output:" (nothing, when no such block
follows). A block whose first line is "# example: NAME" starts a named example; a later block whose first
line is "# continues: NAME" runs after it in the same interpreter, with its names. ```bash blocks (set-up
and test commands) are not run: CI runs the README's commands itself. Any other fence fails the test, so
that every block on these pages is either run or a command.

HiGHS prints its banner on standard output the first time a Highs object is made in a process; it is
removed before the comparison, as it depends on the HiGHS version. Nothing else is stripped: a block must
print only what is deterministic (no solve times).

A second test checks that every backticked source path in README.md and docs/*.md names a file or folder
of the repository.
"""

import itertools
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

from helpers import child_env

ROOT = pathlib.Path(__file__).resolve().parents[1]
RUN_PAGES = ["README.md", "docs/guide.md"]
PATH_PAGES = ["README.md"] + sorted(str(p.relative_to(ROOT)) for p in (ROOT / "docs").glob("*.md"))

FENCE = re.compile(r"^```([A-Za-z]*)\n(.*?)^```[ \t]*$", re.S | re.M)
BANNER = re.compile(r"^(?:Running HiGHS \d[^\n]*|Includes third-party software components[^\n]*)\n", re.M)
MARK = "\x00end of block\x00"

# Runs the blocks of one program in one namespace; a marker line after each block splits the output.
RUNNER = f"""
import json, sys
ns = {{"__name__": "__main__"}}
for label, code in json.loads(sys.stdin.read()):
    exec(compile(code, label, "exec"), ns)
    sys.stdout.flush()
    sys.stdout.write({MARK!r} + "\\n")
    sys.stdout.flush()
"""


class Block:
    def __init__(self, page, line, code, expected):
        self.page, self.line, self.code, self.expected = page, line, code, expected
        first = code.split("\n", 1)[0]
        m = re.fullmatch(r"# (example|continues): ([\w-]+)", first.strip())
        self.kind, self.name = (m.group(1), m.group(2)) if m else ("complete", None)

    @property
    def label(self):
        return f"{self.page}:{self.line}"


def blocks_of(page):
    """The python blocks of a page with their expected output; fails on a fence that is neither run,
    a command, nor the output of the block before it."""
    text = (ROOT / page).read_text(encoding="utf-8")
    fences = list(FENCE.finditer(text))
    blocks, taken = [], set()
    for i, f in enumerate(fences):
        lang, body = f.group(1), f.group(2)
        line = text.count("\n", 0, f.start()) + 1
        if lang == "python":
            expected = ""
            nxt = fences[i + 1] if i + 1 < len(fences) else None
            if nxt is not None and nxt.group(1) == "text" and text[f.end():nxt.start()].strip() == "Output:":
                expected = nxt.group(2)
                taken.add(i + 1)
            blocks.append(Block(page, line, body, expected))
        elif lang == "bash":
            continue
        elif i not in taken:
            raise AssertionError(f"{page}:{line}: a ```{lang} block that is neither python, bash nor an Output")
    return blocks


def programs():
    """Each complete block alone; each named example with its continuations, in page order."""
    out = []
    for page in RUN_PAGES:
        named = {}
        for b in blocks_of(page):
            if b.kind == "continues":
                assert b.name in named, f"{b.label} continues '{b.name}', which no earlier block starts"
                named[b.name].append(b)
            else:
                group = [b]
                if b.kind == "example":
                    assert b.name not in named, f"{b.label}: a second example named '{b.name}'"
                    named[b.name] = group
                out.append(group)
    return out


PROGRAMS = programs()


def test_pages_have_blocks_to_run():
    # A page whose fences the parser no longer sees would pass every run below.
    for page in RUN_PAGES:
        assert blocks_of(page), page
    assert len([g for g in PROGRAMS if g[0].page == "docs/guide.md"]) >= 10


@pytest.mark.parametrize("group", PROGRAMS, ids=[g[0].label for g in PROGRAMS])
def test_block_prints_what_the_page_shows(group):
    if os.environ.get("KERNO_SANITIZED") and any("Ipopt" in b.expected for b in group):
        pytest.skip("CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")
    payload = json.dumps([[f"<{b.label}>", b.code] for b in group])
    run = subprocess.run([sys.executable, "-c", RUNNER], input=payload, capture_output=True, text=True,
                         timeout=180, cwd=ROOT, env=child_env())
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    outputs = BANNER.sub("", run.stdout).split(MARK + "\n")
    assert outputs[-1] == ""
    for b, shown in zip(group, outputs):
        assert shown == b.expected, f"{b.label} printed:\n{shown}"


def named_paths(page):
    text = (ROOT / page).read_text(encoding="utf-8")
    for m in re.finditer(r"`((?:src|tests|docs|examples|benchmarks|\.ci)/[^`\s]*)`", text):
        yield m.group(1).split("::")[0]


def expand(path):
    """`a.{h,cpp}` stands for both files."""
    m = re.search(r"\{([^{}]*)\}", path)
    if not m:
        return [path]
    return list(itertools.chain.from_iterable(
        expand(path[:m.start()] + alt + path[m.end():]) for alt in m.group(1).split(",")))


@pytest.mark.parametrize("page", PATH_PAGES)
def test_named_source_paths_exist(page):
    paths = list(named_paths(page))
    missing = [p for p in paths for q in expand(p) if not list(ROOT.glob(q.rstrip("/"))) and not (ROOT / q).exists()]
    assert missing == []
