"""Independent plain-Python versions of the optimisers, one module per family.

The tests compare the module against these, point for point and bit for bit:
Python floats are IEEE doubles and `math` calls the platform's C library, so
the same arithmetic in the same order gives the same bits. Every family draws
from `blackbox.Xorshift64`, the generator the module's optimisers share.
"""
