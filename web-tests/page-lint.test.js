'use strict';
// The lint of the page's joined script: what it finds in a script whose parts
// share names badly, and where it says the fault is.

const test = require('node:test');
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const LINT = path.join(__dirname, 'lint-page.js');

// Runs the lint on a build folder whose page/app.js is `parts` joined as the
// build joins them.
function lint(parts) {
  const build = fs.mkdtempSync(path.join(os.tmpdir(), 'dpz-lint-'));
  try {
    fs.mkdirSync(path.join(build, 'page'));
    const joined = Object.entries(parts).map(([name, text]) => `// ==== part: ${name} ====\n${text}`).join('\n');
    fs.writeFileSync(path.join(build, 'page', 'app.js'), joined);
    const run = spawnSync(process.execPath, [LINT], {env: {...process.env, DPZ_BUILD_DIR: build}, encoding: 'utf8'});
    return {ok: run.status === 0, out: run.stdout + run.stderr};
  } finally {
    fs.rmSync(build, {recursive: true, force: true});
  }
}

test('parts that share their names soundly pass', () => {
  const result = lint({
    'state.js': '// state\nlet count = 0;\n',
    'helpers.js': '// helpers\nfunction when(value) { return String(value); }\n',
    'start.js': '// start\ndocument.title = when(count);\nwindow.addEventListener(\'load\', (event) => { count += 1; });\n',
  });
  assert.ok(result.ok, result.out);
  assert.match(result.out, /no problems/);
});

test('a name undeclared, declared twice or never used is found and placed in its part', () => {
  const result = lint({
    'a.js': '// a\nvar shared = 1;\nfunction used() { return shared; }\n',
    'b.js': '// b\nvar shared = 2;\nfunction orphan() { return missingName; }\nused();\n',
  });
  assert.equal(result.ok, false);
  const findings = result.out.split('\n').filter((line) => line.startsWith('src/app/')).map((line) => line.replace(/ \(.*\)$/, ''));
  assert.deepEqual(findings, [
    "src/app/b.js:2:5: 'shared' is already defined. [no-redeclare]",
    "src/app/b.js:3:10: 'orphan' is defined but never used. [no-unused-vars]",
    "src/app/b.js:3:28: 'missingName' is not defined. [no-undef]",
  ]);
});

test('a script that does not parse fails the lint', () => {
  const result = lint({'a.js': '// a\nlet x = 1;\n', 'b.js': '// b\nlet x = 2;\n'});
  assert.equal(result.ok, false);
  assert.match(result.out, /^src\/app\/b\.js:2:5: Parsing error: .*'x'.* \[parse error\]/m);
});
