#!/usr/bin/python3
"""Seeds for update_manifest_fuzzer: manifests of the shapes the service sends."""
import os
import sys

corpus = sys.argv[2]
seeds = [
    '{"version":"v0.2.4","notes":"n","pub_date":"2026-12-01T09:00:00Z","platforms":'
    '{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln"}}}',
    '{"name":"0.2.4","platforms":null,"url":"https://h/a.tar.gz","signature":"c2ln"}',
    '{"version":"1.0.0-rc.1+b.2","pub_date":"2026-12-01T09:00:00.5+09:00","x":[1,2.5e3,true,null,{"y":"\\u00e9\\ud83d\\ude00"}]}',
    '{"version":"0.2.4","version":"0.2.5"}',
    '[]',
    # A number no double holds: refused like the service side's readers do.
    '{"name":"0.2.4","p":1666e666666,"url":"u4:","signature":"cnaie2ln"}',
]
for i, s in enumerate(seeds):
    with open(os.path.join(corpus, f"seed{i}"), "w", encoding="utf-8") as f:
        f.write(s)
