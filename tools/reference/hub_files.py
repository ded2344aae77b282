"""Files of a model hub repository, fetched once into a cache folder outside the repository.

The cache is the one the tests use: $QUORVANE_TEST_MODELS, else
$XDG_CACHE_HOME/quorvane-test-models, else ~/.cache/quorvane-test-models; a repository
"owner/name" lives in its folder "owner--name".
"""

import hashlib
import os
import pathlib
import shutil
import urllib.request

# What the transformers layout of a Whisper model holds that the importer and the tools read.
WHISPER_FILES = [
    "config.json", "generation_config.json", "model.safetensors", "vocab.json", "merges.txt",
    "added_tokens.json", "special_tokens_map.json", "tokenizer_config.json",
    "preprocessor_config.json",
]


def cache_root():
    if os.environ.get("QUORVANE_TEST_MODELS"):
        return pathlib.Path(os.environ["QUORVANE_TEST_MODELS"])
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "quorvane-test-models"


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fetch(repo, files=WHISPER_FILES, root=None):
    """Downloads the files that are not in the cache yet; returns (folder, {file: (size, sha256)})."""
    folder = (pathlib.Path(root) if root else cache_root()) / repo.replace("/", "--")
    folder.mkdir(parents=True, exist_ok=True)
    pins = {}
    for name in files:
        path = folder / name
        if not path.exists():
            url = f"https://huggingface.co/{repo}/resolve/main/{name}"
            part = path.with_name(name + ".part")
            print(f"downloading {url}", flush=True)
            with urllib.request.urlopen(url, timeout=300) as answer, open(part, "wb") as out:
                shutil.copyfileobj(answer, out, 1 << 20)
            part.rename(path)
        pins[name] = (path.stat().st_size, sha256_of(path))
    return folder, pins
