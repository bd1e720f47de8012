'use strict';
// Lints the page's script as the browser gets it: the joined app.js that the
// build writes into build/page/. The parts share one classic script, so a
// name used in one part and declared in none, declared twice across parts,
// or declared and never used shows only in the joined text. Each finding
// names the part file and its line beside the joined file's line.

const fs = require('node:fs');
const path = require('node:path');

let ESLint;
let js;
let globals;
try {
  ({ESLint} = require('eslint'));
  js = require('@eslint/js');
  globals = require('globals');
} catch (_) {
  console.error('ESLint is missing: run "npm ci" in web-tests/ first.');
  process.exit(1);
}

const BUILD_DIR = process.env.DPZ_BUILD_DIR || path.resolve(__dirname, '../build');
const PAGE_DIR = path.join(BUILD_DIR, 'page');
const SCRIPT = 'app.js';

// The browser's globals, less the ones the page declares itself on purpose:
// `when` is its date helper (the browser's `when` belongs to observables,
// which the page does not use).
const BROWSER = {...globals.browser};
delete BROWSER.when;

const CONFIG = [
  js.configs.recommended,
  {
    files: [SCRIPT],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'script',
      globals: BROWSER,
    },
    linterOptions: {reportUnusedDisableDirectives: 'error'},
    rules: {
      // Top-level names are shared by every part, so an unused one is a
      // leftover too; arguments a handler is given but does not read are not.
      'no-unused-vars': ['error', {vars: 'all', args: 'none', caughtErrors: 'none'}],
      'no-undef': 'error',
      'no-redeclare': ['error', {builtinGlobals: true}],
    },
  },
];

// Where a line of the joined script comes from: the part named by the
// nearest marker above it, and the line within that part.
function partsOf(text) {
  const starts = [];
  text.split('\n').forEach((line, index) => {
    const marker = /^\/\/ ==== part: (.+) ====$/.exec(line);
    if (marker) starts.push({name: marker[1], line: index + 1});
  });
  return (line) => {
    const part = starts.filter((start) => start.line < line).pop();
    return part ? `src/app/${part.name}:${line - part.line}` : `${SCRIPT}:${line}`;
  };
}

async function main() {
  const file = path.join(PAGE_DIR, SCRIPT);
  if (!fs.existsSync(file)) {
    console.error(`No page script at ${file}: build first.`);
    return 1;
  }
  const eslint = new ESLint({cwd: PAGE_DIR, overrideConfigFile: true, overrideConfig: CONFIG});
  const [result] = await eslint.lintFiles([SCRIPT]);
  const where = partsOf(fs.readFileSync(file, 'utf8'));
  for (const m of result.messages) {
    const rule = m.ruleId || (m.fatal ? 'parse error' : 'eslint');
    console.log(`${where(m.line)}:${m.column}: ${m.message} [${rule}] (${file}:${m.line})`);
  }
  const problems = result.errorCount + result.warningCount;
  console.log(`${file}: ${problems === 0 ? 'no problems' : `${problems} problem(s)`}`);
  return problems === 0 ? 0 : 1;
}

main().then((code) => { process.exitCode = code; }, (err) => {
  console.error(err);
  process.exitCode = 1;
});
