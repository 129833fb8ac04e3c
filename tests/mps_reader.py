"""A small MPS reader for the export tests: reads the sample instances and
builds them through the public modelling API."""
from dataclasses import dataclass, field

INF = float("inf")


@dataclass
class MpsColumn:
    name: str
    integer: bool = False
    lower: float = 0.0
    upper: float = INF
    bounded: bool = False  # touched by a BOUNDS entry
    binary: bool = False  # BV bound


@dataclass
class MpsRow:
    name: str
    kind: str  # "E", "L" or "G"
    entries: list = field(default_factory=list)  # (column position, coefficient)
    rhs: float = 0.0
    range: float | None = None


@dataclass
class MpsProblem:
    name: str = ""
    objective: list = field(default_factory=list)  # (column position, coefficient)
    constant: float = 0.0
    rows: list = field(default_factory=list)
    columns: list = field(default_factory=list)


def read_mps(path):
    """Read a fixed or free MPS file with whitespace-separated fields."""
    p = MpsProblem()
    row_at = {}  # row name -> MpsRow, or None for the objective
    free_rows = set()
    col_at = {}
    section = None
    integer = False
    obj_name = None
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("*"):
                continue
            if not line[0].isspace():
                words = line.split()
                section = words[0]
                if section == "NAME":
                    p.name = words[1] if len(words) > 1 else ""
                if section == "ENDATA":
                    break
                continue
            w = line.split()
            if section == "ROWS":
                kind, name = w
                if kind == "N":
                    if obj_name is None:
                        obj_name = name
                        row_at[name] = None
                    else:
                        free_rows.add(name)
                else:
                    row = MpsRow(name, kind)
                    row_at[name] = row
                    p.rows.append(row)
            elif section == "COLUMNS":
                if len(w) >= 3 and w[1] == "'MARKER'":
                    integer = w[2] == "'INTORG'"
                    continue
                cname = w[0]
                if cname not in col_at:
                    col_at[cname] = len(p.columns)
                    p.columns.append(MpsColumn(cname, integer))
                j = col_at[cname]
                for rname, val in zip(w[1::2], w[2::2]):
                    if rname in free_rows:
                        continue
                    row = row_at[rname]
                    if row is None:
                        p.objective.append((j, float(val)))
                    else:
                        row.entries.append((j, float(val)))
            elif section == "RHS":
                pairs = w[1:] if len(w) % 2 == 1 else w
                for rname, val in zip(pairs[0::2], pairs[1::2]):
                    if rname in free_rows:
                        continue
                    row = row_at[rname]
                    if row is None:
                        p.constant = -float(val)
                    else:
                        row.rhs = float(val)
            elif section == "RANGES":
                pairs = w[1:] if len(w) % 2 == 1 else w
                for rname, val in zip(pairs[0::2], pairs[1::2]):
                    row_at[rname].range = float(val)
            elif section == "BOUNDS":
                kind, cname = w[0], w[2]
                val = float(w[3]) if len(w) > 3 else 0.0
                c = p.columns[col_at[cname]]
                c.bounded = True
                if kind == "UP":
                    c.upper = val
                elif kind == "LO":
                    c.lower = val
                elif kind == "FX":
                    c.lower = c.upper = val
                elif kind == "FR":
                    c.lower, c.upper = -INF, INF
                elif kind == "MI":
                    c.lower = -INF
                elif kind == "PL":
                    c.upper = INF
                elif kind == "BV":
                    c.integer, c.binary, c.lower, c.upper = True, True, 0.0, 1.0
                elif kind == "LI":
                    c.integer, c.lower = True, val
                elif kind == "UI":
                    c.integer, c.upper = True, val
                else:
                    raise ValueError(f"bound type {kind} not supported")
    for c in p.columns:
        # Integer columns that no bound touches are binary (HiGHS' reading).
        if c.integer and not c.bounded:
            c.upper = 1.0
    return p


def row_bounds(row):
    """The (lower, upper) interval of a row, ranges applied."""
    r, b = row.range, row.rhs
    if row.kind == "E":
        if r is None:
            return b, b
        return (b, b + r) if r > 0 else (b + r, b)
    if row.kind == "L":
        return (-INF, b) if r is None else (b - abs(r), b)
    return (b, INF) if r is None else (b, b + abs(r))


def build_model(p, kx, plain_names=False):
    """The problem as a kerno_opt Model: one variable per column in file
    order, one named constraint per row (a ranged row gives two: NAME for
    its lower side, NAME_hi for its upper side). With plain_names the
    columns are x0, x1, ... and the rows r0, r1, ... (for files whose names
    the LP format cannot hold)."""
    m = kx.Model(p.name)
    xs = []
    for j, c in enumerate(p.columns):
        name = f"x{j}" if plain_names else c.name
        if c.binary:
            xs.append(m.binary(name))
        elif c.integer:
            xs.append(m.integer(name, lower=c.lower, upper=c.upper))
        else:
            xs.append(m.variable(name, lower=c.lower, upper=c.upper))
    m.minimize(kx.sum([a * xs[j] for j, a in p.objective] + [p.constant]))
    for i, row in enumerate(p.rows):
        e = kx.sum([a * xs[j] for j, a in row.entries])
        lo, hi = row_bounds(row)
        name = f"r{i}" if plain_names else row.name
        if row.kind == "E" and row.range is None:
            m.add(e == hi, name=name)
        elif row.range is None:
            m.add(e <= hi if row.kind == "L" else e >= lo, name=name)
        else:
            m.add(e >= lo, name=name)
            m.add(e <= hi, name=name + "_hi")
    return m
