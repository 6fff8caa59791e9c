// liquidjs side of the Liquid benchmark: median time of parse plus render of
// one template with one JSON context (the engine is built once, as the
// renderer would keep it). Usage: node bench.js TEMPLATE CONTEXT_JSON
'use strict';
const fs = require('fs');
const { Liquid } = require('liquidjs');

const engine = new Liquid({ strictFilters: true, templates: {} });
const tpl = fs.readFileSync(process.argv[2], 'utf8');
const ctx = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const run = () => engine.parseAndRenderSync(tpl, ctx);
for (let i = 0; i < 200; i++) run();
const times = [];
for (let r = 0; r < 15; r++) {
  const n = 200;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) run();
  times.push(Number(process.hrtime.bigint() - t0) / 1e3 / n);
}
times.sort((a, b) => a - b);
console.log(`liquidjs parse+render median: ${times[Math.floor(times.length / 2)].toFixed(1)} us`);
