#!/usr/bin/env python3
"""Test data of the background filter, written at build time (Debian's python3-onnx and
python3-skimage, tests only).

<out>/dnn_models/selfie_segmentation_float32.onnx: a "segmentation network" of the filter's
contract (1 x 3 x 256 x 256 in [0, 1], a 256 x 256 probability out) whose person is whatever is
green: probability = sigmoid(10000 * (green - 0.5)), so a pixel's class is exact (the nearest
8-bit greens, 127 and 128, give 3e-9 and 1 - 3e-9).

<out>/astronaut.png: skimage's astronaut portrait (Eileen Collins, public domain).
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def write_model(path):
    weights = np.zeros((1, 3, 1, 1), dtype=np.float32)
    weights[0, 1, 0, 0] = 10000.0  # channel 1 is green in B, G, R and in R, G, B alike
    bias = np.array([-5000.0], dtype=np.float32)
    graph = helper.make_graph(
        [helper.make_node("Conv", ["input", "w", "b"], ["logit"], kernel_shape=[1, 1]),
         helper.make_node("Sigmoid", ["logit"], ["output"])],
        "green_person",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 256, 256])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, 256, 256])],
        [numpy_helper.from_array(weights, "w"), numpy_helper.from_array(bias, "b")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


def write_astronaut(path):
    from skimage import data, io
    io.imsave(path, data.astronaut(), check_contrast=False)


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "dnn_models"), exist_ok=True)
    write_model(os.path.join(out, "dnn_models", "selfie_segmentation_float32.onnx"))
    write_astronaut(os.path.join(out, "astronaut.png"))


if __name__ == "__main__":
    main()
