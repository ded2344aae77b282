#!/usr/bin/python3
"""Float64 reference of the Marian sinusoid position table, written the way the models define
it: angle[p][j] = p / 10000^(2*(j//2)/dim); the even columns' sines fill the first half of the
row, the odd columns' cosines the second half. Compares a float32 table [rows][dim] written by
the engine; prints the largest difference and exits 1 above the tolerance."""

import argparse
import sys

import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("--table", required=True)
ap.add_argument("--rows", type=int, required=True)
ap.add_argument("--dim", type=int, required=True)
ap.add_argument("--tolerance", type=float, default=1e-6)
args = ap.parse_args()

p = np.arange(args.rows, dtype=np.float64)[:, None]
j = np.arange(args.dim)[None, :]
angle = p / np.power(10000.0, 2 * (j // 2) / args.dim)
reference = np.concatenate([np.sin(angle[:, 0::2]), np.cos(angle[:, 1::2])], axis=1)

engine = np.fromfile(args.table, dtype="<f4").astype(np.float64)
if engine.size != reference.size:
    print("size %d, expected %d" % (engine.size, reference.size))
    sys.exit(1)
worst = float(np.max(np.abs(engine.reshape(reference.shape) - reference)))
print("rows %d dim %d: largest difference %.3g" % (args.rows, args.dim, worst))
sys.exit(0 if worst <= args.tolerance else 1)
