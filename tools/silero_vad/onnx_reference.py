"""A small reference evaluator of ONNX graphs in numpy.

It runs the operators the Silero voice activity graphs use, straight from the
graph (control flow included), so that the converter's rebuilt network can be
checked against the published graph on a machine without an ONNX runtime.
Floating-point work is done in double precision: the figure it gives is the
distance of the float32 rebuild from the graph's exact result.

Only the operator forms those graphs need are implemented; anything else
raises NotImplementedError naming the operator, never a silent guess.
"""

import numpy as np
from onnx import AttributeProto, helper, numpy_helper

# ONNX element types to numpy (floats widened to double precision).
_TYPES = {1: np.float64, 6: np.int32, 7: np.int64, 9: np.bool_, 10: np.float64, 11: np.float64}


def _attributes(node):
    out = {}
    for a in node.attribute:
        if a.type == AttributeProto.GRAPH:
            out[a.name] = a.g
        elif a.type == AttributeProto.TENSOR:
            out[a.name] = _widen(numpy_helper.to_array(a.t))
        else:
            out[a.name] = helper.get_attribute_value(a)
    return out


def _widen(array):
    array = np.asarray(array)
    if array.dtype in (np.float32, np.float16):
        return array.astype(np.float64)
    return array


def _axes(axes, rank):
    return sorted(int(a) + rank if a < 0 else int(a) for a in axes)


def _sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def _conv1d(x, w, b, attrs):
    if x.ndim != 3:
        raise NotImplementedError("Conv: only one spatial dimension")
    if attrs.get("group", 1) != 1 or list(attrs.get("dilations", [1])) != [1]:
        raise NotImplementedError("Conv: groups and dilations")
    stride = attrs.get("strides", [1])[0]
    pads = attrs.get("pads", [0, 0])
    x = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[1])))
    k = w.shape[2]
    frames = (x.shape[2] - k) // stride + 1
    # Columns of every frame: [batch, in * k, frames].
    idx = np.arange(k)[None, :] + stride * np.arange(frames)[:, None]
    cols = x[:, :, idx]  # [batch, in, frames, k]
    cols = cols.transpose(0, 1, 3, 2).reshape(x.shape[0], -1, frames)
    y = np.einsum("ok,bkf->bof", w.reshape(w.shape[0], -1), cols)
    if b is not None:
        y = y + b[None, :, None]
    return y


def _lstm(inputs, attrs):
    x, w, r = inputs[0], inputs[1], inputs[2]
    b = inputs[3] if len(inputs) > 3 and inputs[3] is not None else None
    if len(inputs) > 4 and inputs[4] is not None:
        raise NotImplementedError("LSTM: sequence lengths")
    if len(inputs) > 7 and inputs[7] is not None:
        raise NotImplementedError("LSTM: peepholes")
    if attrs.get("direction", b"forward") not in (b"forward", "forward") or w.shape[0] != 1:
        raise NotImplementedError("LSTM: only one forward direction")
    if "activations" in attrs or attrs.get("input_forget", 0) or "clip" in attrs:
        raise NotImplementedError("LSTM: non-default activations, coupling or clipping")
    hidden = attrs["hidden_size"]
    batch = x.shape[1]
    h = inputs[5][0] if len(inputs) > 5 and inputs[5] is not None else np.zeros((batch, hidden))
    c = inputs[6][0] if len(inputs) > 6 and inputs[6] is not None else np.zeros((batch, hidden))
    wb = b[0, : 4 * hidden] if b is not None else 0.0
    rb = b[0, 4 * hidden:] if b is not None else 0.0
    ys = []
    for t in range(x.shape[0]):
        gates = x[t] @ w[0].T + h @ r[0].T + wb + rb
        i, o, f, g = np.split(gates, 4, axis=1)  # ONNX gate order: input, output, forget, cell
        i, o, f, g = _sigmoid(i), _sigmoid(o), _sigmoid(f), np.tanh(g)
        c = f * c + i * g
        h = o * np.tanh(c)
        ys.append(h)
    y = np.stack(ys)[:, None, :, :]
    return [y, h[None], c[None]]


def _slice(inputs):
    data, starts, ends = inputs[0], inputs[1], inputs[2]
    axes = inputs[3] if len(inputs) > 3 and inputs[3] is not None else np.arange(len(starts))
    steps = inputs[4] if len(inputs) > 4 and inputs[4] is not None else np.ones(len(starts), np.int64)
    index = [slice(None)] * data.ndim
    for s, e, a, st in zip(starts, ends, axes, steps):
        a = int(a) + data.ndim if a < 0 else int(a)
        dim = data.shape[a]
        s, e, st = int(s), int(e), int(st)
        s = s + dim if s < 0 else s
        e = e + dim if e < 0 else e
        if st > 0:
            s, e = min(max(s, 0), dim), min(max(e, 0), dim)
        else:
            s, e = min(max(s, -1), dim - 1), min(max(e, -1), dim - 1)
            e = None if e < 0 else e
        index[a] = slice(s, e, st)
    return data[tuple(index)]


def _reshape(data, shape, allowzero):
    shape = [int(s) for s in shape]
    if not allowzero:
        shape = [data.shape[i] if s == 0 else s for i, s in enumerate(shape)]
    return data.reshape(shape)


def _unsqueeze(data, axes):
    rank = data.ndim + len(axes)
    out = data
    for a in _axes(axes, rank):
        out = np.expand_dims(out, a)
    return out


def _squeeze(data, axes):
    if axes is None:
        return np.squeeze(data)
    return np.squeeze(data, axis=tuple(_axes(axes, data.ndim)))


def _pad(inputs, attrs):
    data, pads = inputs[0], [int(p) for p in inputs[1]]
    rank = data.ndim
    widths = [(pads[i], pads[i + rank]) for i in range(rank)]
    mode = attrs.get("mode", b"constant")
    mode = mode.decode() if isinstance(mode, bytes) else mode
    if mode == "reflect":
        return np.pad(data, widths, mode="reflect")
    if mode == "constant":
        value = inputs[2] if len(inputs) > 2 and inputs[2] is not None else 0
        return np.pad(data, widths, mode="constant", constant_values=value)
    raise NotImplementedError("Pad mode " + mode)


def _run_node(node, inputs, scope):
    op = node.op_type
    attrs = _attributes(node)
    if op == "Constant":
        return [attrs["value"]]
    if op == "Identity":
        return [inputs[0]]
    if op == "If":
        branch = attrs["then_branch"] if bool(np.asarray(inputs[0]).reshape(-1)[0]) else attrs["else_branch"]
        return run_graph(branch, scope)
    if op == "Equal":
        return [np.equal(inputs[0], inputs[1])]
    if op == "Not":
        return [np.logical_not(inputs[0])]
    if op == "Add":
        return [inputs[0] + inputs[1]]
    if op == "Pow":
        return [np.power(inputs[0], inputs[1])]
    if op == "Sqrt":
        return [np.sqrt(inputs[0])]
    if op == "Relu":
        return [np.maximum(inputs[0], 0)]
    if op == "Sigmoid":
        return [_sigmoid(inputs[0])]
    if op == "Shape":
        return [np.array(inputs[0].shape, dtype=np.int64)]
    if op == "Size":
        return [np.array(inputs[0].size, dtype=np.int64)]
    if op == "Gather":
        return [np.take(inputs[0], inputs[1].astype(np.int64), axis=attrs.get("axis", 0))]
    if op == "Squeeze":
        return [_squeeze(inputs[0], inputs[1] if len(inputs) > 1 else attrs.get("axes"))]
    if op == "Unsqueeze":
        return [_unsqueeze(inputs[0], inputs[1] if len(inputs) > 1 else attrs["axes"])]
    if op == "Cast":
        return [np.asarray(inputs[0]).astype(_TYPES[attrs["to"]])]
    if op == "Concat":
        return [np.concatenate([np.atleast_1d(i) for i in inputs], axis=attrs["axis"])]
    if op == "ConstantOfShape":
        value = attrs.get("value", np.zeros(1))
        return [np.full([int(s) for s in inputs[0]], value.reshape(-1)[0], dtype=value.dtype)]
    if op == "Reshape":
        return [_reshape(inputs[0], inputs[1], attrs.get("allowzero", 0))]
    if op == "Transpose":
        return [np.transpose(inputs[0], attrs.get("perm"))]
    if op == "Slice":
        return [_slice(inputs)]
    if op == "Pad":
        return [_pad(inputs, attrs)]
    if op == "Conv":
        return [_conv1d(inputs[0], inputs[1], inputs[2] if len(inputs) > 2 else None, attrs)]
    if op == "LSTM":
        return _lstm(inputs, attrs)
    if op == "ReduceMean":
        axes = attrs.get("axes")
        keep = bool(attrs.get("keepdims", 1))
        return [np.mean(inputs[0], axis=None if axes is None else tuple(axes), keepdims=keep)]
    raise NotImplementedError("operator " + op)


def run_graph(graph, scope):
    """Runs a graph (or a branch) with the values visible in `scope` and
    returns its outputs in order. A branch sees its parent's values."""
    values = dict(scope)
    for init in graph.initializer:
        values[init.name] = _widen(numpy_helper.to_array(init))
    for node in graph.node:
        inputs = [values[name] if name else None for name in node.input]
        outputs = _run_node(node, inputs, values)
        for name, value in zip(node.output, outputs):
            if name:
                values[name] = value
    return [values[o.name] for o in graph.output]


def evaluate(model, feeds):
    """The outputs of an ONNX model for a dict of input arrays, by name."""
    scope = {name: _widen(value) for name, value in feeds.items()}
    outputs = run_graph(model.graph, scope)
    return {o.name: value for o, value in zip(model.graph.output, outputs)}
