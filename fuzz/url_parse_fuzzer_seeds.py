"""Writes the seed corpus of url_parse_fuzzer: every input of the WPT URL
data, with its base after a newline when it has one."""
import json
import os
import sys

testdata, out_dir = sys.argv[1], sys.argv[2]
data_file = os.path.join(testdata, "urltestdata.json")
os.makedirs(out_dir, exist_ok=True)
with open(data_file, encoding="utf-8") as f:
    cases = [c for c in json.load(f) if isinstance(c, dict)]
for i, case in enumerate(cases):
    seed = case["input"] + ("\n" + case["base"] if case.get("base") else "")
    with open(os.path.join(out_dir, "wpt-%04d" % i), "wb") as out:
        out.write(seed.encode("utf-8", "replace"))
