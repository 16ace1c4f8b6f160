"""A fill of scattered points on a Dask cluster, rows bit-identical to a local call.

The workers are processes that import this script: the fill stays under the
``if __name__ == "__main__":`` guard.

    python examples/cluster.py
"""
import numpy as np
from distributed import Client, LocalCluster

import near_interface_accel as nia

if __name__ == "__main__":
    k_p, k_m = nia.wavenumbers(100e6, eps_r=20.0, sigma=0.05)   # moist soil at 100 MHz
    rng = np.random.default_rng(0)
    rho = rng.uniform(0.0, 50.0, 3000)                           # m
    z, zp = rng.uniform(0.0, 1.0, 3000), -rng.uniform(0.0, 1.0, 3000)
    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster) as client:
        rows = nia.six_integrals(k_p, k_m, rho, z, zp, tol=1e-8, client=client)
    local = nia.six_integrals(k_p, k_m, rho, z, zp, tol=1e-8)
    assert np.array_equal(rows, local)
    print(f"{rows.shape[0]} rows from 2 workers, bit-identical to the local call")
