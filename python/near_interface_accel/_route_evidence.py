"""The cut route's rule evidence, written by bench/rule_evidence.py --paths route --full --sets far one mp band height --emit
(held-out rows: tests/test_cut_route.py).

ROUTE_GAUSS[level]: the Gauss rule size laid for each level of tol; ROUTE_EVIDENCE[level][band]:
the worst row error measured in each band of rho kmax at that level and size.
"""
ROUTE_GAUSS: dict[float, int] = {1e-06: 8, 1e-08: 8, 1e-10: 12, 1e-12: 12}
ROUTE_EVIDENCE: dict[float, dict[str, float]] = {
    1e-06: {
        '[10, 100)': 1.6e-07,
        '[100, 300)': 4.3e-08,
        '[300, 1e3)': 4.1e-08,
        '[1e3, 2e3)': 3.7e-08,
        '[2e3, 4e3)': 4.7e-08,
        '[4e3, 7e3)': 4.6e-08,
        '[7e3, 1e4)': 3.3e-08,
        '[1e4, 1.5e4)': 2.9e-08,
        '[1.5e4, 2.5e4)': 2.6e-08,
        '[2.5e4, 5e4)': 2.3e-08,
        '[5e4, 1e5)': 2.1e-08,
        '[1e5, 3e5)': 5.3e-08,
        '[3e5, 1e6]': 3.0e-08,
    },
    1e-08: {
        '[10, 100)': 1.1e-09,
        '[100, 300)': 7.6e-10,
        '[300, 1e3)': 3.2e-10,
        '[1e3, 2e3)': 3.2e-10,
        '[2e3, 4e3)': 3.9e-10,
        '[4e3, 7e3)': 3.1e-10,
        '[7e3, 1e4)': 1.5e-10,
        '[1e4, 1.5e4)': 1.4e-10,
        '[1.5e4, 2.5e4)': 1.3e-10,
        '[2.5e4, 5e4)': 1.1e-10,
        '[5e4, 1e5)': 1.0e-10,
        '[1e5, 3e5)': 3.3e-10,
        '[3e5, 1e6]': 1.3e-10,
    },
    1e-10: {
        '[10, 100)': 2.5e-11,
        '[100, 300)': 7.4e-12,
        '[300, 1e3)': 7.3e-12,
        '[1e3, 2e3)': 7.3e-12,
        '[2e3, 4e3)': 7.3e-12,
        '[4e3, 7e3)': 7.3e-12,
        '[7e3, 1e4)': 7.3e-12,
        '[1e4, 1.5e4)': 7.4e-12,
        '[1.5e4, 2.5e4)': 7.6e-12,
        '[2.5e4, 5e4)': 7.6e-12,
        '[5e4, 1e5)': 7.5e-12,
        '[1e5, 3e5)': 7.5e-12,
        '[3e5, 1e6]': 7.4e-12,
    },
    1e-12: {
        '[10, 100)': 4.2e-14,
        '[100, 300)': 2.3e-14,
        '[300, 1e3)': 1.8e-14,
        '[1e3, 2e3)': 1.8e-14,
        '[2e3, 4e3)': 2.6e-14,
        '[4e3, 7e3)': 2.1e-14,
        '[7e3, 1e4)': 2.0e-14,
        '[1e4, 1.5e4)': 4.1e-14,
        '[1.5e4, 2.5e4)': 8.2e-14,
        '[2.5e4, 5e4)': 7.9e-14,
        '[5e4, 1e5)': 9.2e-14,
        '[1e5, 3e5)': 1.4e-13,
        '[3e5, 1e6]': 2.5e-13,
    },
}
