"""The Python module against the C call and against the usual resizers.

2000 x 1500 random pixels enlarged three times, on one thread, as medians of
interleaved repetitions:
  C call         bmx_expand from the shared library (through ctypes: a call
                 costs a microsecond, the enlargement milliseconds)
  expand(out=)   the module filling a result it is given, 4 channels
  expand         the module allocating its result, 4 and 3 channels
  cv2.resize     OpenCV's bilinear resize, single-threaded, 4 and 3 channels
  Pillow         Image.resize(..., BILINEAR) of the same pixels as RGB
Arguments: the folder of the module, the library's path, the repetitions."""
import ctypes
import os
import statistics
import sys
import time

# One thread for the library and the module alike: the engine reads this once,
# at its first enlargement.
os.environ["BMX_THREADS"] = "1"
sys.path.insert(0, sys.argv[1])
import numpy as np  # noqa: E402

import bitmap_expansion as bx  # noqa: E402

library = ctypes.CDLL(sys.argv[2])
repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 15
W, H, F = 2000, 1500, 3

rng = np.random.default_rng(7)
rgba = rng.integers(0, 256, size=(H, W, 4), dtype=np.uint8)
rgb = np.ascontiguousarray(rgba[..., :3])
out = np.empty((H * F, W * F, 4), np.uint8)
out.fill(0)

library.bmx_expand.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                               ctypes.c_void_p, ctypes.c_ssize_t]
src_ptr, dst_ptr = rgba.ctypes.data, out.ctypes.data


def c_call():
    if library.bmx_expand(src_ptr, W * 4, W, H, F, dst_ptr, W * F * 4) != 0:
        raise RuntimeError("bmx_expand failed")


cases = {
    "C call (4 channels, result given)": c_call,
    "expand(out=) (4 channels)": lambda: bx.expand(rgba, F, out=out),
    "expand (4 channels)": lambda: bx.expand(rgba, F),
    "expand (3 channels)": lambda: bx.expand(rgb, F),
}
try:
    import cv2

    cv2.setNumThreads(1)
    cases["cv2.resize INTER_LINEAR (4 channels)"] = lambda: cv2.resize(rgba, (W * F, H * F),
                                                                       interpolation=cv2.INTER_LINEAR)
    cases["cv2.resize INTER_LINEAR (3 channels)"] = lambda: cv2.resize(rgb, (W * F, H * F),
                                                                       interpolation=cv2.INTER_LINEAR)
except ImportError:
    print("(no cv2: python3-opencv is not installed)")
try:
    from PIL import Image

    picture = Image.fromarray(rgb)
    cases["Pillow resize BILINEAR (RGB)"] = lambda: picture.resize((W * F, H * F), Image.BILINEAR)
except ImportError:
    print("(no Pillow: python3-pil is not installed)")

times = {name: [] for name in cases}
for name, run in cases.items():  # warm-up: first touches, kernels chosen
    run()
for _ in range(repetitions):
    for name, run in cases.items():
        start = time.perf_counter()
        run()
        times[name].append(time.perf_counter() - start)

print(f"{W} x {H}, x{F}, one thread, {bx.instruction_set()}, medians of {repetitions}")
medians = {name: statistics.median(t) * 1000 for name, t in times.items()}
base = medians["C call (4 channels, result given)"]
for name, ms in medians.items():
    print(f"  {name:40s} {ms:9.2f} ms  {ms / base:6.2f}x the C call")


def ratio(a, b):
    if a in medians and b in medians:
        print(f"  {a} / {b}: {medians[a] / medians[b]:.3f}")


print("ratios")
ratio("expand(out=) (4 channels)", "C call (4 channels, result given)")
ratio("expand (4 channels)", "cv2.resize INTER_LINEAR (4 channels)")
ratio("expand (3 channels)", "cv2.resize INTER_LINEAR (3 channels)")
ratio("Pillow resize BILINEAR (RGB)", "expand (3 channels)")
ratio("Pillow resize BILINEAR (RGB)", "expand (4 channels)")
