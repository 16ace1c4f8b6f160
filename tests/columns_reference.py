"""Independent NumPy forms of the six-component kernel and of the homogeneous
closed form, used as references by the column tests."""
import numpy as np


def vertical_gamma(lam, k):
    """sqrt(i (lam + k)) sqrt(i (k - lam)), both principal roots."""
    lam = np.asarray(lam, dtype=complex)
    k = complex(k)
    u = np.empty(lam.shape, dtype=complex)
    v = np.empty(lam.shape, dtype=complex)
    u.real = -(k.imag + lam.imag)
    u.imag = k.real + lam.real
    v.real = lam.imag - k.imag
    v.imag = k.real - lam.real
    return np.sqrt(u) * np.sqrt(v)


def six_kernel(lam, k_p, k_m, z, zp):
    """(6, len(lam)) kernel values T1, T2, P, -gp P, -gp gm T2, gm P with the decay factor."""
    gp = vertical_gamma(lam, k_p)
    gm = vertical_gamma(lam, k_m)
    e = np.exp(zp * gm - z * gp)
    num = 2.0 * np.asarray(lam) * e
    t1 = num / (gp + gm)
    t2 = num / (complex(k_m) ** 2 * gp + k_p**2 * gm)
    p = t2 * (gp - gm)
    return np.array([t1, t2, p, -gp * p, -gp * gm * t2, gm * p])


def homogeneous_row(k, rho, z, zp):
    """Closed form for k_p = k_m = k real: component 1 = exp(-i k R)/R, component 2 =
    that / k^2, component 5 = -(1/k^2) d^2/du^2 of it (u = z - zp), 3, 4, 6 zero."""
    u = z - zp
    r = np.hypot(rho, u)
    g = np.exp(-1j * k * r) / r
    a = 1j * k + 1.0 / r
    g1 = -a * g                       # dG/dR
    g2 = (a * a + 1.0 / r**2) * g     # d2G/dR2
    d2 = g2 * (u / r) ** 2 + g1 * (1.0 / r - u * u / r**3)
    return np.array([g, g / k**2, 0.0, 0.0, -d2 / k**2, 0.0])


def homogeneous_row_mp(k, rho, z, zp, dps=40):
    """homogeneous_row evaluated at dps digits (mpmath) and rounded: in double precision
    the phase k R of e^(-i k R) is rounded by about k R 1e-16, 1e-12 of the row at
    k R = 1e4 and 1e-10 at 1e6."""
    import mpmath as mp
    with mp.workdps(dps):
        k, u = mp.mpf(k), mp.mpf(z) - mp.mpf(zp)
        r = mp.sqrt(mp.mpf(rho) ** 2 + u * u)
        g = mp.exp(-1j * k * r) / r
        a = 1j * k + 1 / r
        g1 = -a * g
        g2 = (a * a + 1 / r**2) * g
        d2 = g2 * (u / r) ** 2 + g1 * (1 / r - u * u / r**3)
        return np.array([complex(g), complex(g / k**2), 0.0, 0.0, complex(-d2 / k**2), 0.0])
