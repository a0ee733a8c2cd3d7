"""The Python module against the command-line tool's own bytes."""
import os
import struct
import subprocess
import tempfile

import numpy as np
import pytest

import bitmap_expansion as bx

TOOL = os.environ["BMX_TOOL"]


def pixels(h, w, seed):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)


def write_bmp(path, image):
    """A 32-bit bottom-up BMP of image's (H, W, 4) bytes."""
    h, w, _ = image.shape
    body = np.ascontiguousarray(image[::-1]).tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(body), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + body)


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    w, h = struct.unpack_from("<ii", data, 18)
    rows = np.frombuffer(data, np.uint8, offset=offset, count=w * abs(h) * 4).reshape(abs(h), w, 4)
    return rows[::-1] if h > 0 else rows


def tool_expand(image, factor):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.bmp"), os.path.join(d, "out.bmp")
        write_bmp(src, image)
        subprocess.run([TOOL, "--factor", str(factor), src, out], check=True, capture_output=True)
        return read_bmp(out)


@pytest.mark.parametrize("factor", [2, 3])
@pytest.mark.parametrize("h,w", [(2, 2), (5, 7), (17, 33), (3, 130)])
def test_bytes_are_the_tools(h, w, factor):
    image = pixels(h, w, h * w)
    expected = tool_expand(image, factor)
    # The reserved byte of a loaded BMP is not the file's: compare colours,
    # and the reserved byte of computed pixels, which is 0 either way.
    np.testing.assert_array_equal(bx.expand(image, factor)[..., :3], expected[..., :3])


@pytest.mark.parametrize("factor", [2, 3])
def test_strided_and_three_channel_inputs(factor):
    image = pixels(9, 11, 1)
    flipped = image[::-1]
    np.testing.assert_array_equal(bx.expand(flipped, factor), bx.expand(flipped.copy(), factor))
    big = pixels(20, 30, 2)
    big[::2, ::2] = 0
    np.testing.assert_array_equal(bx.expand(big[::2, ::2], factor), bx.expand(big[::2, ::2].copy(), factor))
    rgb = image[..., :3]
    assert not rgb.flags.c_contiguous
    padded = image.copy()
    padded[..., 3] = 0
    np.testing.assert_array_equal(bx.expand(rgb, factor), bx.expand(padded, factor)[..., :3])
    assert bx.expand(rgb, factor).shape == (9 * factor, 11 * factor, 3)


@pytest.mark.parametrize("factor", [2, 3])
@pytest.mark.parametrize("h", [2, 3, 16, 17, 18, 33, 50])
def test_three_channels_at_every_band_boundary(h, factor):
    """3-channel results are made a band of rows at a time: heights around
    the band's size, against the 4-channel result made in one piece."""
    image = pixels(h, 5, h)
    image[..., 3] = 0
    np.testing.assert_array_equal(bx.expand(image[..., :3], factor), bx.expand(image, factor)[..., :3])


def three_channel_mismatches():
    """The (factor, width, height, layout) cases where a 3-channel result
    differs from the 4-channel one. 3-channel pixels are repacked 16 at a
    time, a large result after a few pixels that align its stores: every
    width from 2 to 70, in bands whose starts fall at every alignment, rows
    side by side and rows apart, and one result large enough to be streamed."""
    cases = [(f, w, 19) for f in (2, 3) for w in range(2, 71)] + [(3, 1601, 400)]
    bad = []
    for factor, w, h in cases:
        image = pixels(h, w, w)
        image[..., 3] = 0
        expected = bx.expand(image, factor)[..., :3]
        if not np.array_equal(bx.expand(np.ascontiguousarray(image[..., :3]), factor), expected):
            bad.append((factor, w, h, "rows side by side"))
        wide = np.zeros((h, w + 3, 3), np.uint8)
        wide[:, :w] = image[..., :3]
        out = np.zeros((h * factor, w * factor + 5, 3), np.uint8)
        bx.expand(wide[:, :w], factor, out=out[:, : w * factor])
        if not np.array_equal(out[:, : w * factor], expected) or out[:, w * factor :].any():
            bad.append((factor, w, h, "rows apart"))
    return bad


def test_three_channels_at_every_vector_boundary():
    assert three_channel_mismatches() == []


def test_three_channels_through_the_plain_loops():
    """BMX_FORCE_ISA=reference keeps the repacking's plain loops as well."""
    here = os.path.dirname(os.path.abspath(__file__))
    script = f"import sys; sys.path.insert(0, {here!r}); import test_expand as t; print(t.three_channel_mismatches())"
    env = dict(os.environ, BMX_FORCE_ISA="reference")
    result = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


def test_three_channels_from_several_threads_at_once():
    """Each thread keeps its own scratch between calls: threads of different
    widths, each called repeatedly, get the bytes of one call alone."""
    from concurrent.futures import ThreadPoolExecutor

    images = [np.ascontiguousarray(pixels(40, w, w)[..., :3]) for w in (150, 301, 77, 640)]
    expected = [bx.expand(image, 3) for image in images]

    def run(i):
        return all(np.array_equal(bx.expand(images[i], 3), expected[i]) for _ in range(5))

    with ThreadPoolExecutor(len(images)) as pool:
        assert all(pool.map(run, range(len(images))))


def test_copied_pixels_keep_the_reserved_byte_and_computed_ones_get_zero():
    image = np.full((2, 2, 4), 200, np.uint8)
    result = bx.expand(image, 3)
    assert result[0, 0, 3] == 200
    assert result[0, 2, 3] == 0


def test_out_is_filled_and_returned_in_any_layout():
    image = pixels(6, 5, 3)
    expected = bx.expand(image, 2)
    out = np.zeros((12, 10, 4), np.uint8)
    assert bx.expand(image, 2, out=out) is out
    np.testing.assert_array_equal(out, expected)
    wide = np.zeros((12, 20, 4), np.uint8)
    bx.expand(image, 2, out=wide[:, ::2])
    np.testing.assert_array_equal(wide[:, ::2], expected)
    assert not wide[:, 1::2].any()


@pytest.mark.parametrize(
    "call,error,text",
    [
        (lambda: bx.expand(np.zeros((1, 5, 4), np.uint8)), ValueError, "at least 2 by 2"),
        (lambda: bx.expand(np.zeros((4, 4, 4), np.uint8), 4), ValueError, "factor must be 2 or 3"),
        (lambda: bx.expand(np.zeros((4, 4, 2), np.uint8)), ValueError, "shape"),
        (lambda: bx.expand(np.zeros((4, 4, 4), np.float32)), TypeError, "uint8"),
        (lambda: bx.expand(np.zeros((4, 4, 4), np.uint8), out=np.zeros((8, 8, 3), np.uint8)), ValueError, "shape"),
    ],
)
def test_errors(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_out_sharing_the_image_is_refused():
    buffer = np.zeros((12, 12, 4), np.uint8)
    with pytest.raises(ValueError, match="share"):
        bx.expand(buffer[:4, :4], 3, out=buffer)


def test_read_only_out_is_refused():
    out = np.zeros((4, 4, 4), np.uint8)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="writable"):
        bx.expand(np.zeros((2, 2, 4), np.uint8), out=out)


def test_version_and_set():
    assert bx.__version__ == os.environ["BMX_VERSION"]
    assert bx.instruction_set() in {"reference", "sse2", "avx2", "avx512", "avx512vbmi2", "neon"}


def test_pillow_images():
    Image = pytest.importorskip("PIL.Image")
    rgb = Image.fromarray(pixels(5, 6, 4)[..., :3])
    result = bx.expand(rgb, 2)
    assert result.shape == (10, 12, 3)
    np.testing.assert_array_equal(result, bx.expand(np.asarray(rgb), 2))


def test_readme_example_runs_as_written(tmp_path):
    pytest.importorskip("PIL.Image")
    with open(os.environ["BMX_README"]) as f:
        text = f.read()
    block = text.split("<!-- python-example -->", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    result = subprocess.run(["/usr/bin/python3", "-c", block], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[2:] == ["(90,", "120,", "3)"]
