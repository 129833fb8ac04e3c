"""The public netlib and MIPLIB instances the tests read, kept in tests/data/instances."""
import pathlib

INSTANCES = pathlib.Path(__file__).resolve().parent / "data" / "instances"
