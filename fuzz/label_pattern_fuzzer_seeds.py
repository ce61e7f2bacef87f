#!/usr/bin/env python3
"""Seeds for label_pattern_fuzzer: a pattern line, then a label."""
import os
import sys

corpus = sys.argv[2]
seeds = ["main\nmain", "main\nMain", "ma?n\nmain", "m*\nmainwindow", "**\na/b/c", "a/**/b\na/x/y/b",
         "[a-c]ain\nbain", "[!a-c]ain\nzain", "*a*a*a*a*a*b\naaaaaaaaaaaaaaaaaaaaaaaaaaaa", "[\nx"]
for i, seed in enumerate(seeds):
    with open(os.path.join(corpus, f"seed{i}"), "w", encoding="utf-8") as f:
        f.write(seed)
