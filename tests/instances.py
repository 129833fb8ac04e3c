"""Where the public netlib and MIPLIB instances live: shared/instances beside the checkout."""
import pathlib


def _find():
    here = pathlib.Path(__file__).resolve()
    for parent in here.parents:
        candidate = parent / "shared" / "instances"
        if (candidate / "instances.csv").is_file():
            return candidate
    raise FileNotFoundError("shared/instances not found beside the checkout")


INSTANCES = _find()
