// Test oracle: renders every case of a corpus with liquidjs and prints the
// results as one JSON array of {"ok": true, "output": ...} or
// {"ok": false, "error": ...}, in corpus order.
// Usage: node render.js CASES_JSON   (an array of {"template", "context"})
'use strict';
const fs = require('fs');
const { Liquid } = require('liquidjs');

// No file access: partials resolve only from this empty in-memory set.
const engine = new Liquid({ strictFilters: true, templates: {} });

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = cases.map((c) => {
  try {
    return { ok: true, output: engine.parseAndRenderSync(c.template, c.context) };
  } catch (e) {
    return { ok: false, error: String(e && e.message ? e.message : e) };
  }
});
process.stdout.write(JSON.stringify(results));
