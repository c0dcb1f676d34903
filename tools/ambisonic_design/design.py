#!/usr/bin/python3
"""Designs the fixed ambisonic decoders (orders 0-3, every output layout) and
writes them as the C++ table src/iamf_dec/render/ambisonic_decoder_table.cpp.

    /usr/bin/python3 tools/ambisonic_design/design.py [OUTPUT]   # default: the table
    /usr/bin/python3 tools/ambisonic_design/design.py --report   # metrics only
    /usr/bin/python3 tools/ambisonic_design/design.py --virtual [OUTPUT]

--virtual writes instead the decoders of orders 0-3 to the dense virtual
loudspeaker layout that binaural output renders scene-based elements through
(src/iamf_dec/render/ambisonic_virtual_table.cpp): rings of loudspeakers
spaced in proportion to the cosine of their elevation, and the poles, which
sample the sphere evenly enough for energy-preserving decoding at every order.

Input convention: ACN channel order, SN3D normalisation. Azimuth is positive
to the left, elevation positive up.

Method, per layout and order:
  * Energy-preserving decoding (EPAD: the orthogonal factor of the harmonics
    sampled at the loudspeakers, with max-rE order weights) where the
    loudspeakers sample every harmonic of the order evenly (full rank,
    condition number at most EPAD_MAX_CONDITION): the decoded energy is then
    the same from every direction.
  * All-round ambisonic decoding (AllRAD) everywhere else: a dense exact
    spherical quadrature (Gauss-Legendre in elevation times an equiangular
    azimuth grid) stands in for a t-design of virtual loudspeakers, which
    sample the field with max-rE order weights (order 1 up) and are panned
    onto the layout by energy-normalised VBAP over its convex hull. Holes get
    imaginary loudspeakers: at the nadir when no loudspeaker lies within 45
    degrees of it (signal discarded); at the zenith likewise (signal shared
    by the highest ring with energy-preserving gains); behind, at 180 degrees,
    when no loudspeaker is behind the listener (discarded). A layout in one
    horizontal ring shares its nadir signal with the ring as it does the
    zenith, so that it stays symmetric up and down.
  Every decoder is then made exactly left/right symmetric (mean of the design
  and its mirror image, which also evens out the arbitrary split of coplanar
  hull faces) and scaled to unit diffuse-field energy. Order 0 (AllRAD with
  an omni) is thus an energy-normalised omni feed, sum of squared gains 1.
  MONO above order 0 is the mean of the two stereo rows, as its reference
  order-1 row is.
The reference rows below are pinned exactly, and their mirror rows set to
their exact mirror images. --report prints how far the design was from them
before pinning, the horizontal energy spread and the localisation of every
decoder.
"""

import math
import os
import sys

import numpy as np
from scipy.spatial import ConvexHull
from scipy.special import lpmv

# ---------------------------------------------------------------------------
# Layouts: output order of every sound system, as (name, azimuth, elevation)
# for loudspeakers and ("LFE", None, None) for low-frequency channels.

M, U, T, B = 0.0, 30.0, 90.0, -30.0


def sp(name, az, el):
    return (name, float(az), float(el))


LFE = ("LFE", None, None)

_I = [sp("M+030", 30, M), sp("M-030", -30, M), sp("M+000", 0, M), LFE, sp("M+090", 90, M),
      sp("M-090", -90, M), sp("M+135", 135, M), sp("M-135", -135, M)]
_B = [sp("M+030", 30, M), sp("M-030", -30, M), sp("M+000", 0, M), LFE, sp("M+110", 110, M),
      sp("M-110", -110, M)]
_C = _B + [sp("U+030", 30, U), sp("U-030", -30, U)]
_D = _C + [sp("U+110", 110, U), sp("U-110", -110, U)]

LAYOUTS = [
    # (table name, speaker code, output order)
    ("A", 0x020, [sp("M+030", 30, M), sp("M-030", -30, M)]),
    ("B", 0x050, _B),
    ("C", 0x250, _C),
    ("D", 0x450, _D),
    ("E", 0x451, _D + [sp("B+000", 0, B)]),
    ("F", 0x370, [sp("M+000", 0, M), sp("M+030", 30, M), sp("M-030", -30, M), sp("U+045", 45, U),
                  sp("U-045", -45, U), sp("M+090", 90, M), sp("M-090", -90, M),
                  sp("M+135", 135, M), sp("M-135", -135, M), sp("U+180", 180, U), LFE, LFE]),
    ("G", 0x490, [sp("M+030", 30, M), sp("M-030", -30, M), sp("M+000", 0, M), LFE,
                  sp("M+090", 90, M), sp("M-090", -90, M), sp("M+135", 135, M),
                  sp("M-135", -135, M), sp("U+045", 45, U), sp("U-045", -45, U),
                  sp("U+135", 135, U), sp("U-135", -135, U), sp("M+SC", 15, M),
                  sp("M-SC", -15, M)]),
    ("H", 0x9A3, [sp("M+060", 60, M), sp("M-060", -60, M), sp("M+000", 0, M), LFE,
                  sp("M+135", 135, M), sp("M-135", -135, M), sp("M+030", 30, M),
                  sp("M-030", -30, M), sp("M+180", 180, M), LFE, sp("M+090", 90, M),
                  sp("M-090", -90, M), sp("U+045", 45, U), sp("U-045", -45, U),
                  sp("U+000", 0, U), sp("T+000", 0, T), sp("U+135", 135, U),
                  sp("U-135", -135, U), sp("U+090", 90, U), sp("U-090", -90, U),
                  sp("U+180", 180, U), sp("B+000", 0, B), sp("B+045", 45, B),
                  sp("B-045", -45, B)]),
    ("I", 0x070, _I),
    ("J", 0x470, _I + [sp("U+045", 45, U), sp("U-045", -45, U), sp("U+135", 135, U),
                       sp("U-135", -135, U)]),
    ("EXT712", 0x712, _I + [sp("U+045", 45, U), sp("U-045", -45, U)]),
    ("EXT312", 0x312, [sp("M+030", 30, M), sp("M-030", -30, M), sp("M+000", 0, M), LFE,
                       sp("U+045", 45, U), sp("U-045", -45, U)]),
    ("MONO", 0x100, [sp("M+000", 0, M)]),
    ("EXT916", 0x916, [sp("M+030", 30, M), sp("M+000", 0, M), sp("M-030", -30, M),
                       sp("M+060", 60, M), sp("M-060", -60, M), sp("M+090", 90, M),
                       sp("M-090", -90, M), sp("M+135", 135, M), sp("M-135", -135, M),
                       sp("U+045", 45, U), sp("U-045", -45, U), sp("U+090", 90, U),
                       sp("U-090", -90, U), sp("U+135", 135, U), sp("U-135", -135, U), LFE]),
]
BINAURAL_CODE = 0x1020

# Dense virtual layout: (elevation, loudspeakers in the ring), each ring
# starting at azimuth 0 so that it is its own mirror image.
VIRTUAL_RINGS = [(90.0, 1), (60.0, 8), (30.0, 14), (0.0, 16), (-30.0, 14), (-60.0, 8), (-90.0, 1)]


def virtual_layout():
    spk = []
    for el, count in VIRTUAL_RINGS:
        for k in range(count):
            az = k * 360.0 / count
            az = az - 360.0 if az > 180.0 else az
            spk.append((f"V{el:+.0f}/{az:+.1f}", float(az), float(el)))
    return spk
METHODS = {}
# (order, layout) designed by AllRAD without the max-rE order weights: for
# 9.1.6 at second order the max-rE spread pulls a plane wave from M+030 up to
# U+045, three neighbours away; the basic weights keep it on the front row.
BASIC_WEIGHTS = {(2, "EXT916")}
EPAD_MAX_CONDITION = 10.0
ORDERS = range(4)

# Reference rows, pinned as given: (order, layout) -> {row index: coefficients}.
PINNED = {
    (0, "MONO"): {0: [1.0]},
    (0, "A"): {0: [0.707101], 1: [0.707113]},
    (0, "B"): {0: [0.326336], 1: [0.326338], 2: [0.215132], 3: [0.608578], 4: [0.608572]},
    (1, "A"): {0: [0.623753, 0.572104, -0.000001, 0.074014],
               1: [0.623763, -0.572096, 0.000000, 0.074042]},
    (1, "MONO"): {0: [0.623758, 0.000004, 0.000000, 0.074028]},
    (1, "B"): {0: [0.250622, 0.310683, 0.000017, 0.307552],
               3: [0.467380, 0.451128, -0.000004, -0.430613]},
}


def speakers(layout):
    """Non-LFE loudspeakers (name, az, el) in output order, LFE positions."""
    spk = [s for s in layout if s[0] != "LFE"]
    lfe = [i for i, s in enumerate(layout) if s[0] == "LFE"]
    return spk, lfe


# ---------------------------------------------------------------------------
# Spherical harmonics.

def acn(k):
    n = int(math.isqrt(k))
    return n, k - n * n - n


def unit(az_deg, el_deg):
    az, el = np.radians(az_deg), np.radians(el_deg)
    return np.stack([np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)], axis=-1)


def sh_sn3d(order, az_deg, el_deg):
    """Real SN3D spherical harmonics in ACN order, shape (..., (order+1)^2),
    without the Condon-Shortley phase."""
    az = np.radians(np.asarray(az_deg, dtype=float))
    el = np.radians(np.asarray(el_deg, dtype=float))
    out = []
    for k in range((order + 1) ** 2):
        n, m = acn(k)
        am = abs(m)
        norm = math.sqrt((2.0 - (am == 0)) * math.factorial(n - am) / math.factorial(n + am))
        legendre = lpmv(am, n, np.sin(el)) * (-1.0) ** am
        trig = np.cos(am * az) if m >= 0 else np.sin(am * az)
        out.append(norm * legendre * trig)
    return np.stack(out, axis=-1)


def max_re_weights(order):
    """Per-order max-rE weights (3D), order 0 weight 1."""
    if order == 0:
        return np.ones(1)
    x = math.cos(math.radians(137.9 / (order + 1.51)))
    return np.array([lpmv(0, n, x) for n in range(order + 1)])


def quadrature(n_el=48, n_az=96):
    """Gauss-Legendre x equiangular grid: directions (az, el) in degrees and
    weights summing to 1; exact for spherical polynomials well beyond order 3."""
    x, w = np.polynomial.legendre.leggauss(n_el)
    el = np.degrees(np.arcsin(x))
    az = np.arange(n_az) * 360.0 / n_az
    az_g, el_g = np.meshgrid(az, el)
    w_g = np.repeat(w[:, None], n_az, axis=1) / (2.0 * n_az)
    return az_g.ravel(), el_g.ravel(), w_g.ravel()


# ---------------------------------------------------------------------------
# VBAP onto the layout (with imaginary loudspeakers).

def hull_layout(spk):
    """Directions of the real and imaginary loudspeakers and, per imaginary
    one, the real loudspeakers that share its signal with their gains (empty:
    the signal is discarded)."""
    dirs = [(az, el) for _, az, el in spk]
    els = [el for _, _, el in spk]

    def ring_share(elevation):
        ring = [i for i, e in enumerate(els) if e == elevation]
        return {i: 1.0 / math.sqrt(len(ring)) for i in ring}

    imaginary = []
    if all(abs(((az + 180.0) % 360.0) - 180.0) <= 90.0 for _, az, _ in spk):
        imaginary.append(((180.0, 0.0), {}))
    flat = max(els) - min(els) < 1.0
    if min(els) > -45.0:
        imaginary.append(((0.0, -90.0), ring_share(min(els)) if flat else {}))
    if max(els) < 45.0:
        imaginary.append(((0.0, 90.0), ring_share(max(els))))
    return dirs + [d for d, _ in imaginary], [share for _, share in imaginary]


def vbap_gains(spk, az, el):
    """Energy-normalised VBAP gains (len(spk) x len(az)) of the virtual
    directions on the real loudspeakers."""
    dirs, shares = hull_layout(spk)
    pos = unit(np.array([d[0] for d in dirs]), np.array([d[1] for d in dirs]))
    hull = ConvexHull(pos)
    p = unit(az, el)
    best_min = np.full(len(az), -np.inf)
    gains_all = np.zeros((len(dirs), len(az)))
    for tri in hull.simplices:
        base = pos[tri]
        if abs(np.linalg.det(base)) < 1e-9:
            continue
        g = p @ np.linalg.inv(base)
        gmin = g.min(axis=1)
        take = gmin > best_min
        best_min[take] = gmin[take]
        gains_all[:, take] = 0.0
        for j, s in enumerate(tri):
            gains_all[s, take] = g[take, j]
    assert (best_min > -1e-6).all(), "a direction outside every hull face"
    gains_all = np.clip(gains_all, 0.0, None)
    gains_all /= np.linalg.norm(gains_all, axis=0, keepdims=True)
    n_real = len(spk)
    real = gains_all[:n_real].copy()
    for i, share in enumerate(shares):
        for s, g in share.items():
            real[s] += g * gains_all[n_real + i]
    return real


# ---------------------------------------------------------------------------
# Decoder design.

def mirror_permutation(spk):
    index = {(round(az % 360.0, 6), el): i for i, (_, az, el) in enumerate(spk)}
    return [index[(round((-az) % 360.0, 6), el)] for _, az, el in spk]


def mirror_signs(order):
    return np.array([-1.0 if acn(k)[1] < 0 else 1.0 for k in range((order + 1) ** 2)])


def diffuse_energy(dec):
    order = int(math.isqrt(dec.shape[1])) - 1
    per_channel = np.array([1.0 / (2 * acn(k)[0] + 1) for k in range((order + 1) ** 2)])
    return float((dec ** 2 @ per_channel).sum())


def finish(dec, spk, order):
    """Exact left/right symmetry, then diffuse-field energy 1."""
    perm = mirror_permutation(spk)
    dec = 0.5 * (dec + dec[perm] * mirror_signs(order)[None, :])
    return dec / math.sqrt(diffuse_energy(dec))


def allrad(spk, order, basic=False):
    az, el, w = quadrature()
    gains = vbap_gains(spk, az, el)                      # S x V
    weights = np.ones(order + 1) if basic else max_re_weights(order)
    ns = np.array([acn(k)[0] for k in range((order + 1) ** 2)])
    y = sh_sn3d(order, az, el)                           # V x K
    virtual = (w[:, None] * y) * ((2 * ns + 1) * weights[ns])[None, :]
    return finish(gains @ virtual, spk, order)           # S x K


def harmonics_at_speakers(spk, order):
    """Orthonormal (N3D) harmonics sampled at the loudspeakers, S x K."""
    ns = np.array([acn(k)[0] for k in range((order + 1) ** 2)])
    az = np.array([s[1] for s in spk])
    el = np.array([s[2] for s in spk])
    return sh_sn3d(order, az, el) * np.sqrt(2 * ns + 1)[None, :]


def epad_supported(spk, order):
    """The loudspeakers sample every harmonic of the order, and evenly enough
    (condition number at most EPAD_MAX_CONDITION): energy preservation is
    exact without a loudspeaker turning against the others."""
    if order < 1:
        return False
    sv = np.linalg.svd(harmonics_at_speakers(spk, order), compute_uv=False)
    return len(sv) == (order + 1) ** 2 and sv[-1] * EPAD_MAX_CONDITION >= sv[0]


def epad(spk, order):
    ns = np.array([acn(k)[0] for k in range((order + 1) ** 2)])
    u, _, vt = np.linalg.svd(harmonics_at_speakers(spk, order), full_matrices=False)
    dec = (u @ vt) * (max_re_weights(order)[ns] * np.sqrt(2 * ns + 1))[None, :]
    return finish(dec, spk, order)


def design(spk, order, basic=False):
    """(decoder S x K, method name)."""
    if epad_supported(spk, order):
        return epad(spk, order), "EPAD"
    if basic:
        return allrad(spk, order, basic=True), "AllRAD basic"
    return allrad(spk, order), "AllRAD"


def design_all():
    designs = {}
    for name, _, layout in LAYOUTS:
        spk, _ = speakers(layout)
        for order in ORDERS:
            if name == "MONO":
                continue
            designs[(order, name)], METHODS[(order, name)] = design(
                spk, order, basic=(order, name) in BASIC_WEIGHTS)
    for order in ORDERS:
        METHODS[(order, "MONO")] = "fixed" if order == 0 else "mean of A"
        a = designs[(order, "A")]
        if order == 0:
            designs[(order, "MONO")] = np.ones((1, 1))
        else:
            designs[(order, "MONO")] = a.mean(axis=0, keepdims=True)
    return designs


def pin(designs):
    """Pins the reference rows; returns the largest deviation of the design
    from them, per (order, layout)."""
    deviation = {}
    for (order, name), rows in PINNED.items():
        dec = designs[(order, name)]
        spk, _ = speakers(dict((n, l) for n, _, l in LAYOUTS)[name])
        perm = mirror_permutation(spk)
        signs = mirror_signs(order)
        worst = 0.0
        for r, coeffs in rows.items():
            worst = max(worst, float(np.abs(dec[r] - np.array(coeffs)).max()))
        for r, coeffs in rows.items():
            dec[r] = np.array(coeffs)
        for r, coeffs in rows.items():
            twin = perm[r]
            if twin not in rows:
                dec[twin] = np.array(coeffs) * signs
        deviation[(order, name)] = worst
    return deviation


# ---------------------------------------------------------------------------
# Metrics (also checked by the C++ tests).

def horizontal_spread_db(dec, step=5.0):
    order = int(math.isqrt(dec.shape[1])) - 1
    az = np.arange(0.0, 360.0, step)
    y = sh_sn3d(order, az, np.zeros_like(az))
    energy = ((y @ dec.T) ** 2).sum(axis=1)
    return 10.0 * math.log10(energy.max() / energy.min())


def localisation(dec, spk):
    """Worst case over the loudspeakers of the neighbour position of the
    loudest output for a plane wave from the loudspeaker: 0 on the source,
    n when n - 1 other loudspeakers are strictly closer to the source."""
    order = int(math.isqrt(dec.shape[1])) - 1
    pos = unit(np.array([s[1] for s in spk]), np.array([s[2] for s in spk]))
    worst = 0
    worst_case = None
    for i, (_, az, el) in enumerate(spk):
        out = dec @ sh_sn3d(order, az, el)
        loudest = int(np.argmax(out))
        if loudest == i:
            continue
        angles = np.degrees(np.arccos(np.clip(pos @ pos[i], -1.0, 1.0)))
        angles[i] = -1.0
        position = 1 + int((angles < angles[loudest] - 1e-6).sum()) - 1
        if position > worst:
            worst = position
            worst_case = (spk[i][0], spk[loudest][0])
    return worst, worst_case


def report(designs, deviation, out=sys.stdout):
    print("design deviation from the reference rows before pinning (max abs):", file=out)
    for key in sorted(deviation):
        print(f"  order {key[0]} {key[1]}: {deviation[key]:.6f}", file=out)
    print("horizontal energy spread, 5 degree steps (dB):", file=out)
    for name, _, layout in LAYOUTS:
        cells = " ".join(f"{horizontal_spread_db(designs[(o, name)]):6.2f} ({METHODS[(o, name)]})"
                         for o in ORDERS)
        print(f"  {name:7s} orders 0-3: {cells}", file=out)
    print("localisation, worst neighbour rank of the loudest output (0: on the source):", file=out)
    for name, _, layout in LAYOUTS:
        spk, _ = speakers(layout)
        cells = []
        for o in range(1, 4):
            rank, case = localisation(designs[(o, name)], spk)
            cells.append(f"{rank}" + (f" ({case[0]}->{case[1]})" if case else ""))
        print(f"  {name:7s} orders 1-3: " + "; ".join(cells), file=out)


# ---------------------------------------------------------------------------
# Output.

def fmt(v):
    if abs(v) < 5e-7:
        v = 0.0
    return f"{v:.6f}f"


def write_table(designs, path):
    lines = [
        "// Ambisonic decoder coefficients (format: see ambisonic_decoders.h).",
        "// Generated by tools/ambisonic_design/design.py (energy-preserving or AllRAD",
        "// decoders with max-rE weights, reference rows pinned); regenerate with",
        "//   /usr/bin/python3 tools/ambisonic_design/design.py",
        "// (Debian's python3-numpy and python3-scipy). Do not edit by hand.",
        '#include "render/ambisonic_decoders.h"',
        "",
        "namespace iamf {",
        "namespace {",
    ]
    for order in ORDERS:
        for name, _, layout in LAYOUTS:
            dec = designs[(order, name)]
            rows, cols = dec.shape
            lines.append(f"constexpr float kOrder{order}_{name}[{rows} * {cols}] = {{")
            for r in range(rows):
                lines.append("    " + ", ".join(fmt(v) for v in dec[r]) + ",")
            lines.append("};")
        lines.append("")
    lines += ["}  // namespace", "",
              "extern const AmbisonicDecoder kAmbisonicDecoders[kAmbisonicDecoderCount] = {"]
    for order in ORDERS:
        entries = [(name, code, layout) for name, code, layout in LAYOUTS]
        entries.append(("A", BINAURAL_CODE, None))
        for name, code, layout in entries:
            if layout is None:
                layout = dict((n, l) for n, _, l in LAYOUTS)["A"]
            spk, lfe = speakers(layout)
            lfe1 = lfe[0] if len(lfe) > 0 else -1
            lfe2 = lfe[1] if len(lfe) > 1 else -1
            lines.append(f"    {{{order}, 0x{code:03X}, {lfe1}, {lfe2}, kOrder{order}_{name}, "
                         f"{(order + 1) ** 2}, {len(spk)}}},")
    lines += ["};", "", "}  // namespace iamf", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def virtual_designs():
    """Decoders (S x K) of orders 0-3 to the virtual layout, all EPAD from
    order 1 on; order 0 an even omni feed."""
    spk = virtual_layout()
    designs = {}
    for order in ORDERS:
        if order == 0:
            designs[order] = finish(np.ones((len(spk), 1)), spk, 0)
            continue
        assert epad_supported(spk, order), f"virtual layout too sparse for order {order}"
        designs[order] = epad(spk, order)
    return spk, designs


def write_virtual_table(path):
    spk, designs = virtual_designs()
    lines = [
        "// Ambisonic decoders to the dense virtual loudspeaker layout (format: see",
        "// ambisonic_decoders.h). Generated by tools/ambisonic_design/design.py",
        "// --virtual (energy-preserving decoders with max-rE weights); regenerate with",
        "//   /usr/bin/python3 tools/ambisonic_design/design.py --virtual",
        "// (Debian's python3-numpy and python3-scipy). Do not edit by hand.",
        '#include "render/ambisonic_decoders.h"',
        "",
        "namespace iamf {",
        "namespace {",
        f"constexpr VirtualLoudspeaker kVirtual[{len(spk)}] = {{",
    ]
    for _, az, el in spk:
        lines.append(f"    {{{az:.4f}f, {el:.1f}f}},")
    lines.append("};")
    for order in ORDERS:
        dec = designs[order]
        rows, cols = dec.shape
        lines.append(f"constexpr float kVirtualOrder{order}[{rows} * {cols}] = {{")
        for r in range(rows):
            lines.append("    " + ", ".join(fmt(v) for v in dec[r]) + ",")
        lines.append("};")
    lines.append("constexpr AmbisonicDecoder kVirtualDecoders[kAmbisonicOrders] = {")
    for order in ORDERS:
        lines.append(f"    {{{order}, 0x{BINAURAL_CODE:03X}, -1, -1, kVirtualOrder{order}, "
                     f"{(order + 1) ** 2}, {len(spk)}}},")
    lines += ["};", "}  // namespace", "",
              "std::span<const VirtualLoudspeaker> virtual_loudspeakers() { return kVirtual; }", "",
              "const AmbisonicDecoder* virtual_decoder(int order) {",
              "  if (order < 0 || order >= kAmbisonicOrders) return nullptr;",
              "  return &kVirtualDecoders[order];",
              "}", "", "}  // namespace iamf", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    for order in ORDERS:
        print(f"virtual layout ({len(spk)} loudspeakers) order {order}: horizontal spread "
              f"{horizontal_spread_db(designs[order]):.3f} dB", file=sys.stderr)


def main(argv):
    if "--virtual" in argv:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        rest = [a for a in argv[1:] if a != "--virtual"]
        path = rest[0] if rest else os.path.join(root, "src", "iamf_dec", "render", "ambisonic_virtual_table.cpp")
        write_virtual_table(path)
        return 0
    designs = design_all()
    deviation = pin(designs)
    if "--report" in argv:
        report(designs, deviation)
        return 0
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    default = os.path.join(root, "src", "iamf_dec", "render", "ambisonic_decoder_table.cpp")
    path = argv[1] if len(argv) > 1 else default
    write_table(designs, path)
    report(designs, deviation, out=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
