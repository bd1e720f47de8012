'use strict';
// The page's script and style sheet are joined by the build from part files
// listed in order files; these tests run the same joining step.

const test = require('node:test');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {assert} = require('./support/harness');

const ROOT = path.resolve(__dirname, '..');
const JOINER = path.join(ROOT, 'client/build-tools/join_parts.cmake');
const BUILD_DIR = process.env.DPZ_BUILD_DIR || path.join(ROOT, 'build');

function join(partDir, extension, output) {
  const run = spawnSync('cmake', [`-DPART_DIR=${partDir}`, `-DEXTENSION=${extension}`, `-DOUTPUT=${output}`, '-P', JOINER], {encoding: 'utf8'});
  return {ok: run.status === 0, errors: run.stderr};
}

function folderWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dpz-parts-'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

test('every part of the page folders is listed once and the build serves their join', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'dpz-joined-'));
  try {
    for (const [folder, extension, served] of [['app', 'js', 'app.js'], ['styles', 'css', 'styles.css']]) {
      const joined = path.join(out, served);
      const result = join(path.join(ROOT, 'src', folder), extension, joined);
      assert.equal(result.errors, '', folder);
      assert.ok(result.ok, folder);
      assert.equal(fs.readFileSync(path.join(BUILD_DIR, 'page', served), 'utf8'), fs.readFileSync(joined, 'utf8'), `build/page/${served} is stale`);
    }
  } finally {
    fs.rmSync(out, {recursive: true, force: true});
  }
});

test('order file faults stop the join and name the file', () => {
  const cases = [
    {name: 'a part missing from the order file', files: {'order.txt': 'a.js\n', 'a.js': '1;\n', 'b.js': '2;\n'}, error: /b\.js is missing from the order file/},
    {name: 'an entry naming no file', files: {'order.txt': 'a.js\nghost.js\n', 'a.js': '1;\n'}, error: /ghost\.js names no file/},
    {name: 'an entry listed twice', files: {'order.txt': 'a.js\nb.js\na.js\n', 'a.js': '1;\n', 'b.js': '2;\n'}, error: /a\.js is listed twice/},
  ];
  for (const c of cases) {
    const dir = folderWith(c.files);
    try {
      const result = join(dir, 'js', path.join(dir, 'out.js'));
      assert.equal(result.ok, false, c.name);
      assert.match(result.errors, c.error, c.name);
      assert.equal(fs.existsSync(path.join(dir, 'out.js')), false, c.name);
    } finally {
      fs.rmSync(dir, {recursive: true, force: true});
    }
  }
});

test('parts are joined in the order file order, each after a marker naming it', () => {
  const dir = folderWith({
    'order.txt': '# comment\nsecond.css\n\n  first.css  \n',
    'first.css': 'a { color: red; }\n',
    'second.css': '/* ; */ b { color: blue; }\n',
    'notes.txt': 'not a part',
  });
  try {
    const result = join(dir, 'css', path.join(dir, 'out.css'));
    assert.ok(result.ok, result.errors);
    assert.equal(fs.readFileSync(path.join(dir, 'out.css'), 'utf8'),
      '/* ==== part: second.css ==== */\n/* ; */ b { color: blue; }\n\n/* ==== part: first.css ==== */\na { color: red; }\n');
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});
