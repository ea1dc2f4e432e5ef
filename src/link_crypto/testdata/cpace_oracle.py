#!/usr/bin/python3
"""An independent model of the passcode exchange, for the tests to check against.

Everything is computed from first principles: ristretto255 over edwards25519 with
Python integers (decoding, encoding, the one-way map, scalar multiplication) and
SHA-512 / HMAC-SHA-512 from hashlib. Input: one JSON object on stdin with hex
strings "prs", "ci", "sid", "x" (viewer scalar), "y" (host scalar). Output: one
JSON object with hex strings of the generator string, generator, shares, shared
secret, ISK, both tags and the signal direction keys.
"""
import hashlib
import hmac
import json
import sys

P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def neg(x):
    return (-x) % P


def is_negative(x):
    return (x % P) & 1


def ct_abs(x):
    return neg(x) if is_negative(x) else x % P


def sqrt_ratio_m1(u, v):
    u %= P
    v %= P
    r = (u * pow(v, 3, P)) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P
    check = v * r * r % P
    correct = check == u
    flipped = check == neg(u)
    flipped_i = check == neg(u) * SQRT_M1 % P
    if flipped or flipped_i:
        r = r * SQRT_M1 % P
    return (correct or flipped), ct_abs(r)


INVSQRT_A_MINUS_D = sqrt_ratio_m1(1, (-1 - D) % P)[1]
# The constant as published is the odd ("negative") root of a*d - 1.
SQRT_AD_MINUS_ONE = 25063068953384623474111414158702152701244531502492656460079210482610430750235
assert SQRT_AD_MINUS_ONE * SQRT_AD_MINUS_ONE % P == (-D - 1) % P
ONE_MINUS_D_SQ = (1 - D * D) % P
D_MINUS_ONE_SQ = (D - 1) * (D - 1) % P


def add(p1, p2):
    x1, y1 = p1
    x2, y2 = p2
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + y1 * x2) * pow(1 + t, P - 2, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P
    return (x3, y3)


def decode(b):
    s = int.from_bytes(b, "little")
    if len(b) != 32 or s >= P or is_negative(s):
        return None
    ss = s * s % P
    u1 = (1 - ss) % P
    u2 = (1 + ss) % P
    u2_sqr = u2 * u2 % P
    v = (neg(D * u1 * u1) - u2_sqr) % P
    was_square, invsqrt = sqrt_ratio_m1(1, v * u2_sqr)
    den_x = invsqrt * u2 % P
    den_y = invsqrt * den_x * v % P
    x = ct_abs(2 * s * den_x)
    y = u1 * den_y % P
    t = x * y % P
    if not was_square or is_negative(t) or y == 0:
        return None
    return (x, y)


def encode(pt):
    x0, y0 = pt
    z0 = 1
    t0 = x0 * y0 % P
    u1 = (z0 + y0) * (z0 - y0) % P
    u2 = x0 * y0 % P
    _, invsqrt = sqrt_ratio_m1(1, u1 * u2 * u2)
    den1 = invsqrt * u1 % P
    den2 = invsqrt * u2 % P
    z_inv = den1 * den2 * t0 % P
    ix0 = x0 * SQRT_M1 % P
    iy0 = y0 * SQRT_M1 % P
    enchanted = den1 * INVSQRT_A_MINUS_D % P
    rotate = is_negative(t0 * z_inv)
    x, y = (iy0, ix0) if rotate else (x0, y0)
    den_inv = enchanted if rotate else den2
    if is_negative(x * z_inv):
        y = neg(y)
    s = ct_abs(den_inv * (z0 - y))
    return s.to_bytes(32, "little")


def map_to_point(b):
    t = int.from_bytes(b, "little") & ((1 << 255) - 1)
    t %= P
    r = SQRT_M1 * t * t % P
    u = (r + 1) * ONE_MINUS_D_SQ % P
    v = (-1 - r * D) * (r + D) % P
    was_square, s = sqrt_ratio_m1(u, v)
    s_prime = neg(ct_abs(s * t))
    s = s if was_square else s_prime
    c = neg(1) if was_square else r
    n = (c * (r - 1) * D_MINUS_ONE_SQ - v) % P
    w0 = 2 * s * v % P
    w1 = n * SQRT_AD_MINUS_ONE % P
    w2 = (1 - s * s) % P
    w3 = (1 + s * s) % P
    # extended (w0*w3, w2*w1, w1*w3, w0*w2) -> affine
    zi = pow(w1 * w3 % P, P - 2, P)
    return (w0 * w3 * zi % P, w2 * w1 * zi % P)


def from_hash(h):
    return add(map_to_point(h[:32]), map_to_point(h[32:]))


def scalarmult(scalar_bytes, pt):
    n = int.from_bytes(scalar_bytes, "little") & ((1 << 255) - 1)
    acc = (0, 1)
    addend = pt
    while n:
        if n & 1:
            acc = add(acc, addend)
        addend = add(addend, addend)
        n >>= 1
    return acc


def lv(x):
    n = len(x)
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            break
    return bytes(out) + x


def lvcat(*items):
    return b"".join(lv(i) for i in items)


def main():
    req = json.load(sys.stdin)
    prs, ci, sid, x, y = (bytes.fromhex(req[k]) for k in ("prs", "ci", "sid", "x", "y"))
    dsi = b"CPaceRistretto255"
    z = max(0, 128 - len(lv(prs)) - len(lv(dsi)) - 1)
    gen_string = lvcat(dsi, prs, b"\0" * z, ci, sid)
    g_point = from_hash(hashlib.sha512(gen_string).digest())
    g = encode(g_point)
    # Decoding the encoding must give the same point back.
    assert decode(g) is not None and encode(decode(g)) == g
    ya = encode(scalarmult(x, decode(g)))
    yb = encode(scalarmult(y, decode(g)))
    k_viewer = encode(scalarmult(x, decode(yb)))
    k_host = encode(scalarmult(y, decode(ya)))
    assert k_viewer == k_host
    isk = hashlib.sha512(lvcat(b"CPaceRistretto255_ISK", sid, k_viewer) + lvcat(ya, b"") + lvcat(yb, b"")).digest()
    mac_key = hashlib.sha512(b"CPaceMac" + sid + isk).digest()
    tag_host = hmac.new(mac_key, lvcat(yb, b""), hashlib.sha512).digest()
    tag_viewer = hmac.new(mac_key, lvcat(ya, b""), hashlib.sha512).digest()
    out = {
        "generatorString": gen_string.hex(),
        "generator": g.hex(),
        "ya": ya.hex(),
        "yb": yb.hex(),
        "k": k_viewer.hex(),
        "isk": isk.hex(),
        "tagHost": tag_host.hex(),
        "tagViewer": tag_viewer.hex(),
        "keyHost": hmac.new(isk, b"corvel-signal-host", hashlib.sha512).digest().hex(),
        "keyViewer": hmac.new(isk, b"corvel-signal-viewer", hashlib.sha512).digest().hex(),
    }
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
