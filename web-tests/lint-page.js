'use strict';
// Lints the page's script as the browser gets it: the joined app.js that the
// build writes into build/page/. The parts share one classic script, so a
// name used in one part and declared in none, declared twice across parts,
// or declared and never used shows only in the joined text. Each finding
// names the part file and its line beside the joined file's line.
// Colours come from the tokens of tokens.css: a colour written anywhere
// else in the style sheet (hex, a colour function, or a named colour in a
// colour property), the page or the script is a finding too.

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
const STYLES = 'styles.css';
const PAGE = 'index.html';
// The one part of the style sheet whose colours are written out.
const TOKENS = 'tokens.css';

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

// Where a line of a joined file comes from: the part named by the nearest
// marker above it, and the line within that part.
function partsOf(text, file = SCRIPT) {
  const starts = [];
  text.split('\n').forEach((line, index) => {
    const marker = /^(?:\/\/|\/\*) ==== part: (.+) ====(?: \*\/)?$/.exec(line);
    if (marker) starts.push({name: marker[1], line: index + 1});
  });
  const folder = file === STYLES ? 'src/styles' : 'src/app';
  const where = (line) => {
    const part = starts.filter((start) => start.line < line).pop();
    return part ? `${folder}/${part.name}:${line - part.line}` : `${file}:${line}`;
  };
  where.part = (line) => {
    const part = starts.filter((start) => start.line < line).pop();
    return part ? part.name : '';
  };
  return where;
}

// ---- colours ---------------------------------------------------------------

const COLOUR_FUNCTION = /\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\([^()]*\)/i;
const HEX_COLOUR = /#[0-9a-f]{3,8}\b/i;
const COLOUR_PROPERTY = /^(?:color|background(?:-color|-image)?|border(?:-[a-z]+)*|outline(?:-color)?|box-shadow|text-shadow|text-decoration(?:-color)?|caret-color|accent-color|column-rule(?:-color)?|fill|stroke|stop-color|flood-color|lighting-color|scrollbar-color)$/i;
const NAMED_COLOURS = new Set(`aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue
  blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue
  darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid
  darkred darksalmon darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink
  deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold
  goldenrod gray green greenyellow grey honeydew hotpink indianred indigo ivory khaki lavender lavenderblush
  lawngreen lemonchiffon lightblue lightcoral lightcyan lightgoldenrodyellow lightgray lightgreen lightgrey
  lightpink lightsalmon lightseagreen lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime
  limegreen linen magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen
  mediumslateblue mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin
  navajowhite navy oldlace olive olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise
  palevioletred papayawhip peru pink plum powderblue purple rebeccapurple red rosybrown royalblue saddlebrown
  salmon seagreen seashell sienna silver skyblue slateblue slategray slategrey snow springgreen steelblue tan teal
  thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen`.split(/\s+/));

// The colour a declaration writes out, or '' when it takes its colours from
// tokens (var()) or names none.
function colourIn(property, value) {
  const plain = value.replace(/var\([^()]*\)/g, '').replace(/url\([^()]*\)/g, '').replace(/(["'])(?:(?!\1).)*\1/g, '');
  const literal = HEX_COLOUR.exec(plain) || COLOUR_FUNCTION.exec(plain);
  if (literal) return literal[0];
  if (!COLOUR_PROPERTY.test(property)) return '';
  return plain.toLowerCase().split(/[^a-z-]+/).find((word) => NAMED_COLOURS.has(word)) || '';
}

// The declarations of a style text, each with the offset of its property.
function declarations(text) {
  const found = [];
  const blanked = text.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ' '));
  const declaration = /([-a-zA-Z]+)\s*:\s*([^;{}]+)/g;
  for (const body of blanked.matchAll(/\{([^{}]*)\}/g)) {
    const start = body.index + 1;
    for (const d of body[1].matchAll(declaration)) found.push({property: d[1], value: d[2], at: start + d.index});
  }
  return found;
}

function lineAndColumn(text, offset) {
  const before = text.slice(0, offset).split('\n');
  return {line: before.length, column: before[before.length - 1].length + 1};
}

// Colour literals outside tokens.css: in the style sheet's other parts, in
// style attributes and elements of the page, and in the script's style
// attributes and quoted colour values.
function colourFindings(pageDir) {
  const findings = [];
  const refuse = (file, text, offset, where, colour) => {
    const {line, column} = lineAndColumn(text, offset);
    findings.push(`${where(line)}:${column}: colour ${colour} written out: use a token of ${TOKENS} [colour-token] (${path.join(pageDir, file)}:${line})`);
  };
  const styles = path.join(pageDir, STYLES);
  if (fs.existsSync(styles)) {
    const text = fs.readFileSync(styles, 'utf8');
    const where = partsOf(text, STYLES);
    for (const d of declarations(text)) {
      const colour = colourIn(d.property, d.value);
      if (colour && where.part(lineAndColumn(text, d.at).line) !== TOKENS) refuse(STYLES, text, d.at, where, colour);
    }
  }
  const inline = (file, where) => {
    const full = path.join(pageDir, file);
    if (!fs.existsSync(full)) return;
    const text = fs.readFileSync(full, 'utf8');
    for (const attr of text.matchAll(/style\s*=\s*(["'])([^"']*)\1|<style[^>]*>([\s\S]*?)<\/style>/gi)) {
      const css = attr[2] !== undefined ? `{${attr[2]}}` : attr[3];
      for (const d of declarations(css)) {
        const colour = colourIn(d.property, d.value);
        if (colour) refuse(file, text, attr.index, where(text), colour);
      }
    }
    if (file !== SCRIPT) return;
    for (const quoted of text.matchAll(/(["'`])\s*(#[0-9a-fA-F]{3,8}|(?:rgba?|hsla?)\([^)]*\))\s*\1/g)) {
      refuse(file, text, quoted.index, where(text), quoted[2]);
    }
  };
  inline(PAGE, () => (line) => `src/${PAGE}:${line}`);
  inline(SCRIPT, (text) => partsOf(text));
  return findings;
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
  const colours = colourFindings(PAGE_DIR);
  colours.forEach((finding) => console.log(finding));
  const problems = result.errorCount + result.warningCount + colours.length;
  console.log(`${file}: ${problems === 0 ? 'no problems' : `${problems} problem(s)`}`);
  return problems === 0 ? 0 : 1;
}

main().then((code) => { process.exitCode = code; }, (err) => {
  console.error(err);
  process.exitCode = 1;
});
