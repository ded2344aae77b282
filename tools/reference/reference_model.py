"""The reference implementation's Whisper network (the openai-whisper package) with the weights
of a transformers-layout folder from the model hub.

The package downloads its own checkpoints from a host these machines do not reach, so the
network is built from the package's own classes and filled with the hub's safetensors weights,
renamed as the ggml importer renames them. With weights="f16" every tensor the ggml file keeps
in half precision (matrices, convolution kernels, the token embedding) is rounded to float16
first, so the reference computes with exactly the values our F16 file holds.
"""

import json
import pathlib

import numpy as np
import torch
import whisper
from safetensors.numpy import load_file
from whisper.model import ModelDimensions, Whisper


def ggml_name(hf):
    """openai-whisper's (= ggml's) name of a transformers tensor, None for tied ones."""
    if hf == "proj_out.weight":
        return None
    name = hf.removeprefix("model.")
    name = name.replace("embed_positions.weight", "positional_embedding")
    name = name.replace("decoder.embed_tokens", "decoder.token_embedding")
    name = name.replace("encoder.layer_norm", "encoder.ln_post")
    name = name.replace("decoder.layer_norm", "decoder.ln")
    name = name.replace(".layers.", ".blocks.")
    for a, b in [("self_attn_layer_norm", "attn_ln"), ("encoder_attn_layer_norm", "cross_attn_ln"),
                 ("final_layer_norm", "mlp_ln"), ("self_attn.", "attn."),
                 ("encoder_attn.", "cross_attn."), ("q_proj", "query"), ("k_proj", "key"),
                 ("v_proj", "value"), ("out_proj", "out"), ("fc1", "mlp.0"), ("fc2", "mlp.2")]:
        name = name.replace(a, b)
    return name


def keeps_f32(name, array):
    return array.ndim < 2 or name.endswith("positional_embedding")


def load(folder, weights="f32"):
    folder = pathlib.Path(folder)
    config = json.loads((folder / "config.json").read_text())
    dims = ModelDimensions(
        n_mels=config["num_mel_bins"], n_audio_ctx=config["max_source_positions"],
        n_audio_state=config["d_model"], n_audio_head=config["encoder_attention_heads"],
        n_audio_layer=config["encoder_layers"], n_vocab=config["vocab_size"],
        n_text_ctx=config["max_target_positions"], n_text_state=config["d_model"],
        n_text_head=config["decoder_attention_heads"], n_text_layer=config["decoder_layers"])
    model = Whisper(dims)
    state = {}
    for hf, array in load_file(str(folder / "model.safetensors")).items():
        name = ggml_name(hf)
        if name is None:
            continue
        array = array.astype(np.float32)
        if weights == "f16" and not keeps_f32(name, array):
            array = array.astype(np.float16).astype(np.float32)
        state[name] = torch.from_numpy(array)
    missing, unexpected = model.load_state_dict(state, strict=False)
    # The package computes the alignment-head mask itself; nothing else may be left out.
    assert not unexpected and set(missing) <= {"alignment_heads"}, (missing, unexpected)
    return model.eval()


def encoded_positions(samples, trimmed, audio_ctx=1500):
    """The engine's short-utterance context: one position per 320 samples, one second more,
    whole blocks of 64."""
    if not trimmed:
        return audio_ctx
    needed = (samples + 319) // 320 + 50
    return min(audio_ctx, (needed + 63) // 64 * 64)


class TrimmedEncoder:
    """Within the block, the encoder takes 2·P mel frames: its positional table is cut to P rows."""

    def __init__(self, model, positions):
        self.model, self.positions = model, positions

    def __enter__(self):
        enc = self.model.encoder
        self.saved = (enc.positional_embedding, self.model.dims.n_audio_ctx)
        enc.positional_embedding = self.saved[0][: self.positions]
        self.model.dims.n_audio_ctx = self.positions
        return self

    def __exit__(self, *exc):
        self.model.encoder.positional_embedding, self.model.dims.n_audio_ctx = self.saved


def log_mel(model, samples):
    """The window the engine decodes first: the recording's log-mel with 30 s of silence
    appended, as the package's transcribe() computes it, cut to 3000 frames."""
    mel = whisper.log_mel_spectrogram(torch.from_numpy(samples), model.dims.n_mels,
                                      padding=whisper.audio.N_SAMPLES)
    return mel[:, : whisper.audio.N_FRAMES]
