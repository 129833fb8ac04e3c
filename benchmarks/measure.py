"""Timing and memory readings, optional peer imports and ratios that the benchmarks share."""
import importlib
import math
import time


def best_of(fn, repeat=3):
    """The shortest wall time of repeat calls of fn, in seconds."""
    best = math.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def read_status_kb(key):
    """A kB field of /proc/self/status (VmRSS:, VmHWM:, ...), 0 where absent."""
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def reset_peak_rss():
    """Start the high-water mark afresh; False where the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
        return True
    except OSError:
        return False


def peer(module, label=None):
    """Import an optional peer package; None, after a line saying so, when it is not installed."""
    try:
        return importlib.import_module(module)
    except ImportError:
        print(f"{label or module} is not installed: its figures are left out")
        return None


def ratio(a, b, digits=2):
    """a / b as text, "-" when either figure is missing."""
    if a is None or b is None or not b or math.isnan(a) or math.isnan(b):
        return "-"
    return f"{a / b:.{digits}f}"
