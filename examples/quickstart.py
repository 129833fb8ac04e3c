"""A first look at kerno_opt: build a small production model and inspect it."""
import kerno_opt as kx

m = kx.Model("production")
chairs = m.integer("chairs", 0, 100)
tables = m.integer("tables", 0, 50)
hours = m.variables("hours", 3, 0.0, 40.0)

print("model variables:", m.num_vars)
print("chairs:", chairs, "tables:", tables)
print("overtime hours:", hours)
print("problem type:", m.problem_type)
