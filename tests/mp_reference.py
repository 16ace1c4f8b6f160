"""High-precision references: a function of one complex argument evaluated by
mpmath at 40 digits and confirmed at 60 (the two must agree to 1e-32)."""
import mpmath as mp


def checked(f, z):
    """f(z) at 60 digits, after checking that 40 digits give the same value."""
    z = complex(z)
    arg = mp.mpc(z.real, z.imag)
    with mp.workdps(40):
        lo = f(arg)
    with mp.workdps(60):
        hi = f(arg)
        assert abs(lo - hi) <= mp.mpf("1e-32") * abs(hi)
        return hi


def relative_error(value, reference):
    """|value - reference| / |reference| at 60 digits, as a float."""
    with mp.workdps(60):
        return float(abs(mp.mpc(value.real, value.imag) - reference) / abs(reference))
