#!/usr/bin/env bash
# Makes the virtual environment of the reference tools: Debian's CPU torch from the system,
# the Whisper reference package without its torch pin, and its small dependencies.
#   tools/reference/setup_venv.sh [folder]     (default: /work/cache/venv-whisper)
# Optional: WITH_FASTER_WHISPER=1 also installs faster-whisper, CTranslate2 and transformers
# for the speed comparison (tools/reference/speed_vs_faster_whisper.py).
set -euo pipefail
venv=${1:-/work/cache/venv-whisper}
if [[ ! -x $venv/bin/python ]]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
py=$venv/bin/python
# openai-whisper pins a torch wheel that pulls GPU libraries; the system's CPU torch serves.
"$py" -m pip install --quiet --no-deps openai-whisper
numpy_pin=$("$py" -c "import numpy; print(numpy.__version__)")
"$py" -m pip install --quiet tiktoken more-itertools tqdm safetensors soundfile numba "numpy==$numpy_pin"
# numba is imported by the package (word timestamps); keep the system numpy.
if [[ ${WITH_FASTER_WHISPER:-0} == 1 ]]; then
    # faster-whisper imports onnxruntime only for its VAD filter, which the comparison leaves off;
    # CTranslate2 4.9's converter passes an argument transformers 4.40 (chosen for torch 1.13)
    # does not take; 4.5's works.
    "$py" -m pip install --quiet --no-deps faster-whisper
    "$py" -m pip install --quiet "ctranslate2==4.5.0" tokenizers huggingface_hub av "numpy==$numpy_pin" \
        "transformers==4.40.2"
fi
"$py" - <<'PY'
import torch, whisper
print("torch", torch.__version__, "whisper", whisper.__version__ if hasattr(whisper, "__version__") else "?")
PY
