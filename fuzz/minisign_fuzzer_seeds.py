#!/usr/bin/python3
"""Seeds for minisign_fuzzer: a key and signatures made by the real minisign
tool, each as its file text and as the base64 of that text."""
import base64
import os
import subprocess
import sys
import tempfile

corpus = sys.argv[2]
with tempfile.TemporaryDirectory() as d:
    pub, sec, data = (os.path.join(d, n) for n in ("k.pub", "k.sec", "data"))
    subprocess.run(["minisign", "-G", "-W", "-q", "-p", pub, "-s", sec], check=True, stdout=subprocess.DEVNULL)
    with open(data, "wb") as f:
        f.write(b"archive bytes")
    files = [pub]
    for name, extra in (("prehashed", []), ("legacy", ["-l"])):
        sig = os.path.join(d, name + ".minisig")
        subprocess.run(["minisign", "-S", "-q", "-s", sec, "-m", data, "-x", sig,
                        "-t", "timestamp:1\tversion:0.2.4"] + extra, check=True, stdout=subprocess.DEVNULL)
        files.append(sig)
    for i, path in enumerate(files):
        with open(path, "rb") as f:
            text = f.read()
        for j, seed in enumerate((text, base64.b64encode(text))):
            with open(os.path.join(corpus, f"seed{i}-{j}"), "wb") as f:
                f.write(seed)
