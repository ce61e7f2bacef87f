// URLs per second of Node's built-in URL over the WPT inputs, each with its
// base, as bench/url_bench measures our parser. With the path of url_bench
// as its argument it runs that too and prints both figures side by side:
//   node bench/url_node.js [build/bench/url_bench]
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const dataFile = path.join(__dirname, '..', 'tests', 'url', 'data', 'urltestdata.json');
const cases = JSON.parse(fs.readFileSync(dataFile, 'utf8')).filter((c) => typeof c === 'object');

function measure(inputs) {
  const run = () => {
    let parsed = 0;
    for (const c of inputs) {
      try {
        new URL(c.input, c.base === null ? undefined : c.base);
        parsed++;
      } catch (e) {
        // a failure is a result like any other
      }
    }
    return parsed;
  };
  for (let i = 0; i < 200; i++) run();  // warm up the JIT
  let rounds = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 2e9) {
    run();
    rounds++;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return (rounds * inputs.length) / (elapsed / 1e9);
}

const node = {
  all: measure(cases),
  valid: measure(cases.filter((c) => !c.failure)),
};

let ours = null;
if (process.argv[2]) {
  const out = execFileSync(process.argv[2], ['--benchmark_format=json', '--benchmark_min_time=2'], { encoding: 'utf8' });
  const byName = Object.fromEntries(JSON.parse(out).benchmarks.map((b) => [b.name, b.items_per_second]));
  ours = { all: byName.BM_ParseWptAll, valid: byName.BM_ParseWptValid };
}

const fmt = (v) => (v === undefined || v === null ? '-' : (v / 1e6).toFixed(2) + ' M/s');
console.log('WPT inputs      ' + 'sash::url'.padStart(12) + 'Node URL'.padStart(12));
for (const key of ['all', 'valid']) {
  console.log(
    (key === 'all' ? 'all cases' : 'valid cases').padEnd(16) +
      fmt(ours && ours[key]).padStart(12) +
      fmt(node[key]).padStart(12),
  );
}
