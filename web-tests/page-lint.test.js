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

// Runs the lint on a build folder whose page/app.js is the .js `parts` joined
// as the build joins them, page/styles.css the .css ones (when there are
// any) and page/index.html `page` (when given).
function lint(parts, page) {
  const build = fs.mkdtempSync(path.join(os.tmpdir(), 'dpz-lint-'));
  const join = (extension, marker) => Object.entries(parts).filter(([name]) => name.endsWith(extension))
    .map(([name, text]) => `${marker(name)}\n${text}`).join('\n');
  try {
    fs.mkdirSync(path.join(build, 'page'));
    fs.writeFileSync(path.join(build, 'page', 'app.js'), join('.js', (name) => `// ==== part: ${name} ====`));
    const styles = join('.css', (name) => `/* ==== part: ${name} ==== */`);
    if (styles) fs.writeFileSync(path.join(build, 'page', 'styles.css'), styles);
    if (page !== undefined) fs.writeFileSync(path.join(build, 'page', 'index.html'), page);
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

test('a colour written out anywhere but tokens.css is refused where it stands; tokens and colourless values pass', () => {
  const script = {'a.js': '// a\ndocument.title = \'x\';\n'};
  const tokens = '/* tokens */\n:root {\n  --ink: #01183A;\n  --glow: rgba(1, 2, 3, .5);\n  --paper: white;\n}\n';
  const cases = [
    {name: 'tokens, keywords and words that are no colour', css: '.a { color: var(--ink); border: 1px solid transparent; }\n.b { white-space: nowrap; background: var(--paper) url("red.png"); }\n', found: []},
    {name: 'a hex colour', css: '.a {\n  color: #fff;\n}\n', found: ['src/styles/b.css:2:3: colour #fff']},
    {name: 'colour functions, also inside a longer value', css: '.a { box-shadow: 0 0 3px rgba(0, 0, 0, .2); }\n.b { background: linear-gradient(hsl(0 0% 100%), var(--ink)); }\n',
      found: ['src/styles/b.css:1:6: colour rgba(0, 0, 0, .2)', 'src/styles/b.css:2:6: colour hsl(0 0% 100%)']},
    {name: 'a named colour in a colour property, in a media rule', css: '@media (max-width: 600px) {\n  .a { border-color: Red; }\n}\n', found: ['src/styles/b.css:2:8: colour red']},
    {name: 'a colour in a comment', css: '/* was #fff */\n.a { color: var(--ink); }\n', found: []},
  ];
  for (const c of cases) {
    const result = lint({...script, 'tokens.css': tokens, 'b.css': c.css});
    const found = result.out.split('\n').filter((line) => line.includes('[colour-token]')).map((line) => line.replace(/ written out.*$/, ''));
    assert.deepEqual(found, c.found, c.name);
    assert.equal(result.ok, c.found.length === 0, `${c.name}: ${result.out}`);
  }
});

test('a colour in a style attribute of the page or the script, or a quoted colour in the script, is refused', () => {
  const result = lint({
    'a.js': '// a\nconst box = \'<div style="color: navy">\';\nconst ink = \'#0B1220\';\ndocument.title = box + ink + \'#app\';\n',
  }, '<!doctype html>\n<p style="background: rgb(1, 2, 3)">x</p>\n');
  assert.equal(result.ok, false);
  const found = result.out.split('\n').filter((line) => line.includes('[colour-token]')).map((line) => line.replace(/ written out.*$/, ''));
  assert.deepEqual(found.sort(), ['src/app/a.js:2:19: colour navy', 'src/app/a.js:3:13: colour #0B1220', 'src/index.html:2:4: colour rgb(1, 2, 3)']);
});

