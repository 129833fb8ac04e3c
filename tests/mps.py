"""A small MPS reader for the instance and export tests: free-format fields,
the sections NAME, OBJSENSE, ROWS, COLUMNS (with integer markers), RHS, RANGES
and BOUNDS, read with HiGHS's conventions (objective constant = -RHS of the
objective row, default bounds [0, inf), integer columns that no bound names
binary)."""

import math
from dataclasses import dataclass, field

INF = math.inf


@dataclass
class MpsModel:
    name: str = ""
    maximize: bool = False
    objective_row: str | None = None
    row_sense: dict = field(default_factory=dict)  # row -> "E" | "L" | "G"
    row_order: list = field(default_factory=list)
    columns: list = field(default_factory=list)  # column names in file order
    integer: set = field(default_factory=set)
    binary: set = field(default_factory=set)  # columns a BV bound names
    bounded: set = field(default_factory=set)  # columns any bound names
    entries: dict = field(default_factory=dict)  # column -> [(row, value)]
    cost: dict = field(default_factory=dict)
    rhs: dict = field(default_factory=dict)
    ranges: dict = field(default_factory=dict)
    lower: dict = field(default_factory=dict)
    upper: dict = field(default_factory=dict)
    objective_constant: float = 0.0

    def row_bounds(self, row):
        """(lower, upper) of a constraint row after RHS and RANGES."""
        sense, b = self.row_sense[row], self.rhs.get(row, 0.0)
        r = self.ranges.get(row)
        if sense == "E":
            if r is None:
                return b, b
            return (b, b + r) if r > 0 else (b + r, b)
        if sense == "L":
            return (b - abs(r), b) if r is not None else (-INF, b)
        return (b, b + abs(r)) if r is not None else (b, INF)

    def column_bounds(self, col):
        default_upper = 1.0 if col in self.integer and col not in self.bounded else INF
        return self.lower.get(col, 0.0), self.upper.get(col, default_upper)


def read_mps(path):
    m = MpsModel()
    section = None
    in_integer = False
    with open(path) as fh:
        for raw in fh:
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("*"):
                continue
            if not line[0].isspace():
                words = line.split()
                section = words[0].upper()
                if section == "NAME":
                    m.name = words[1] if len(words) > 1 else ""
                elif section == "OBJSENSE" and len(words) > 1:
                    m.maximize = words[1].upper() in ("MAX", "MAXIMIZE")
                elif section == "ENDATA":
                    break
                continue
            words = line.split()
            if section == "OBJSENSE":
                m.maximize = words[0].upper() in ("MAX", "MAXIMIZE")
            elif section == "ROWS":
                kind, row = words[0].upper(), words[1]
                if kind == "N":
                    if m.objective_row is None:
                        m.objective_row = row
                    else:
                        m.row_sense[row] = "N"  # a further free row: dropped
                else:
                    m.row_sense[row] = kind
                    m.row_order.append(row)
            elif section == "COLUMNS":
                if len(words) >= 3 and words[1].strip("'").upper() == "MARKER":
                    marker = words[2].strip("'").upper()
                    in_integer = marker == "INTORG"
                    continue
                col = words[0]
                if col not in m.entries:
                    m.columns.append(col)
                    m.entries[col] = []
                    if in_integer:
                        m.integer.add(col)
                for row, value in zip(words[1::2], words[2::2]):
                    v = float(value)
                    if row == m.objective_row:
                        m.cost[col] = m.cost.get(col, 0.0) + v
                    elif m.row_sense.get(row) != "N":
                        m.entries[col].append((row, v))
            elif section in ("RHS", "RANGES"):
                pairs = words[1:] if len(words) % 2 == 1 else words
                for row, value in zip(pairs[0::2], pairs[1::2]):
                    v = float(value)
                    if section == "RHS":
                        if row == m.objective_row:
                            m.objective_constant = -v
                        else:
                            m.rhs[row] = v
                    else:
                        m.ranges[row] = v
            elif section == "BOUNDS":
                kind, col = words[0].upper(), words[2]
                v = float(words[3]) if len(words) > 3 else None
                m.bounded.add(col)
                m.binary.discard(col)  # a later bound makes it a plain integer column
                if kind == "UP":
                    m.upper[col] = v
                elif kind == "LO":
                    m.lower[col] = v
                elif kind == "FX":
                    m.lower[col] = m.upper[col] = v
                elif kind == "FR":
                    m.lower[col], m.upper[col] = -INF, INF
                elif kind == "MI":
                    m.lower[col] = -INF
                elif kind == "PL":
                    m.upper[col] = INF
                elif kind == "BV":
                    m.integer.add(col)
                    m.binary.add(col)
                    m.lower[col], m.upper[col] = 0.0, 1.0
                elif kind in ("LI", "UI"):
                    m.integer.add(col)
                    (m.lower if kind == "LI" else m.upper)[col] = v
                else:
                    raise ValueError(f"bound type {kind} is not read")
    return m


def build_model(kerno, mps):
    """The instance as a kerno Model, through the public modelling API, and
    its variables by column name. A ranged row gives two constraints: NAME
    for its lower side, NAME_hi for its upper side."""
    model = kerno.Model(mps.name or "mps")
    var = {}
    for col in mps.columns:
        if col in mps.binary:
            var[col] = model.binary(col)
            continue
        lo, up = mps.column_bounds(col)
        make = model.integer if col in mps.integer else model.variable
        var[col] = make(col, lo, up)
    rows = {row: [] for row in mps.row_order}
    for col in mps.columns:
        for row, value in mps.entries[col]:
            rows[row].append(value * var[col])
    for row in mps.row_order:
        expr = kerno.sum(rows[row])
        lo, up = mps.row_bounds(row)
        if lo == up:
            model.add(expr == lo, name=row)
        elif lo > -INF and up < INF:
            model.add(expr >= lo, name=row)
            model.add(expr <= up, name=row + "_hi")
        elif lo > -INF:
            model.add(expr >= lo, name=row)
        elif up < INF:
            model.add(expr <= up, name=row)
    objective = kerno.sum([c * var[col] for col, c in mps.cost.items()]) + mps.objective_constant
    if mps.maximize:
        model.maximize(objective)
    else:
        model.minimize(objective)
    return model, var
