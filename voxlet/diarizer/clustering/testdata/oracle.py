"""Reference answers for the clustering tests, computed with SciPy and NumPy.

Usage: oracle.py INPUT.json  -> prints one JSON document on stdout.
The input names the task ("linkage", "assignment" or "vbx") and its data.
"""
import json
import sys

import numpy as np
from scipy.cluster.hierarchy import linkage
from scipy.optimize import linear_sum_assignment


def run_linkage(job):
    points = np.array(job["points"], dtype=np.float64)
    return {"rows": linkage(points, method="centroid", metric="euclidean").tolist()}


def run_assignment(job):
    cost = np.array(job["cost"], dtype=np.float64)
    rows, cols = linear_sum_assignment(cost, maximize=job.get("maximize", False))
    return {"rows": rows.tolist(), "cols": cols.tolist(), "total": float(cost[rows, cols].sum())}


def run_vbx(job):
    # Variational-Bayes speaker clustering written directly from its equations.
    x = np.array(job["features"], dtype=np.float64)
    phi = np.maximum(np.array(job["phi"], dtype=np.float64), 1e-12)
    fa, fb = job["fa"], job["fb"]
    t, d = x.shape
    init = job["initial"]
    s = max(1, len(set(init)))
    gamma = np.zeros((t, s))
    gamma[np.arange(t), np.clip(init, 0, s - 1)] = 1.0
    gamma = np.exp(7.0 * gamma - (7.0 * gamma).max(axis=1, keepdims=True))
    gamma /= gamma.sum(axis=1, keepdims=True)
    pi = np.full(s, 1.0 / s)
    rho = x * np.sqrt(phi)
    g = -0.5 * (d * np.log(2 * np.pi) + (x ** 2).sum(axis=1))
    elbos = []
    previous = None
    for i in range(job["max_iterations"]):
        n = gamma.sum(axis=0)
        inv_l = 1.0 / (fa / fb * np.outer(n, phi) + 1.0)
        alpha = fa / fb * inv_l * (gamma.T @ rho)
        q = ((alpha ** 2 + inv_l) * phi).sum(axis=1)
        v = fa * (rho @ alpha.T - 0.5 * q + g[:, None]) + np.log(np.maximum(pi, 1e-8))
        m = v.max(axis=1, keepdims=True)
        e = np.exp(v - m)
        z = e.sum(axis=1, keepdims=True)
        gamma = e / z
        evidence = (m[:, 0] + np.log(z[:, 0])).sum()
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = evidence + fb * 0.5 * (np.log(inv_l).sum() - inv_l.sum() - (alpha ** 2).sum() + s * d)
        elbos.append(float(elbo))
        if previous is not None and abs(elbo - previous) < job["epsilon"]:
            break
        previous = elbo
    return {"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}


def main():
    with open(sys.argv[1]) as handle:
        job = json.load(handle)
    task = {"linkage": run_linkage, "assignment": run_assignment, "vbx": run_vbx}[job["task"]]
    json.dump(task(job), sys.stdout)


if __name__ == "__main__":
    main()
