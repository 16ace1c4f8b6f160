# Placeholder until bench/rule_evidence.py --paths route --emit writes it.
ROUTE_GAUSS: dict[float, int] = {1e-6: 16, 1e-8: 16, 1e-10: 16, 1e-12: 16}
_B = ("[1, 10)", "[10, 100)", "[100, 300)", "[300, 1e3)", "[1e3, 2e3)", "[2e3, 4e3)", "[4e3, 7e3)",
      "[7e3, 1e4)", "[1e4, 1.5e4)", "[1.5e4, 2.5e4)", "[2.5e4, 5e4)", "[5e4, 1e5)", "[1e5, 3e5)",
      "[3e5, 1e6]")
ROUTE_EVIDENCE: dict[float, dict[str, float]] = {t: {b: 1e-13 for b in _B} for t in (1e-6, 1e-8, 1e-10, 1e-12)}
