'use strict';
// Shared fixture of the page tests: the page as the build writes it into
// build/page/ (the text the client embeds) served by a small HTTP server of
// our own, the stand-in engine (a copy under another name, so
// that no clean-up of engine processes by name can end it), Chromium through
// playwright-core, and a scripted client bridge injected before the page's
// script.

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

let chromium;
try {
  ({chromium} = require('playwright-core'));
} catch (_) {
  throw new Error('playwright-core is missing: run "npm ci" in web-tests/ first.');
}

const BUILD_DIR = process.env.DPZ_BUILD_DIR || path.resolve(__dirname, '../../build');
const PAGE_DIR = path.join(BUILD_DIR, 'page');
const CHROMIUM = '/usr/bin/chromium';
const START = new Date('2026-03-02T09:00:00Z').getTime();

// ---- waiting -------------------------------------------------------------------
async function waitFor(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// ---- the page's own server -----------------------------------------------------
const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png'};

function startPageServer() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(PAGE_DIR, path.normalize(name));
    if (!file.startsWith(PAGE_DIR + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store'});
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// ---- the stand-in engine -------------------------------------------------------
class Engine {
  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
  }

  // Each control request has a connection of its own: a kept-alive one that
  // the stand-in closes as it is reused would fail the request, and on a
  // loaded machine that happens.
  control(method, route, body) {
    const data = body === undefined ? (method === 'GET' ? '' : '{}') : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const req = http.request({
        host: '127.0.0.1', port: this.port, path: `/__standin/${route}`, method, agent: false,
        headers: {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data)},
      }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => { text += chunk; });
        res.on('end', () => {
          let payload;
          try {
            payload = JSON.parse(text);
          } catch (_) {
            reject(new Error(`stand-in control ${route}: answered ${res.statusCode} with ${text.slice(0, 200)}`));
            return;
          }
          if (res.statusCode < 200 || res.statusCode >= 300) reject(new Error(`stand-in control ${route}: ${payload.error}`));
          else resolve(payload.data);
        });
        res.on('error', reject);
      });
      req.on('error', (error) => reject(new Error(`stand-in control ${route} on port ${this.port}: ${error.message}`)));
      req.end(data);
    });
  }

  reset(scenario = 'not-activated', options = {}) {
    return this.control('POST', 'reset', {scenario, ...options});
  }

  // Merges `patch` into the status document (JSON merge patch).
  patch(patch) {
    return this.control('POST', 'status', patch);
  }

  fault(rule) {
    return this.control('POST', 'faults', rule);
  }

  clearFaults() {
    return this.control('DELETE', 'faults');
  }

  release() {
    return this.control('POST', 'release');
  }

  // Steers what the stand-in's cameras see during manual enrolment and what
  // its save answers; answers the steer with the open capture sessions.
  enrolment(steer) {
    return steer === undefined ? this.control('GET', 'enrolment') : this.control('POST', 'enrolment', steer);
  }

  async held() {
    return (await this.control('GET', 'state')).held;
  }

  requests() {
    return this.control('GET', 'requests');
  }

  async requestsTo(route, method) {
    return (await this.requests()).filter((r) => r.path === route && (!method || r.method === method));
  }

  waitForRequest(route, {method, count = 1} = {}) {
    return waitFor(async () => {
      const found = await this.requestsTo(route, method);
      return found.length >= count ? found : null;
    }, `${count} request(s) to ${route}`);
  }

  waitForHeld(count = 1) {
    return waitFor(async () => (await this.held()) >= count, `${count} held request(s)`);
  }

  stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
      const force = setTimeout(() => this.child.kill('SIGKILL'), 2000);
      this.child.once('exit', () => {
        clearTimeout(force);
        resolve();
      });
      this.child.kill('SIGTERM');
    });
  }
}

let engineDir = null;
let engineCount = 0;
const running = new Set();

process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
  if (engineDir) fs.rmSync(engineDir, {recursive: true, force: true});
});

function engineCopy() {
  if (!engineDir) {
    const original = path.join(BUILD_DIR, 'attendance-engine');
    if (!fs.existsSync(original)) throw new Error(`No stand-in engine at ${original}: build first.`);
    engineDir = fs.mkdtempSync(path.join(os.tmpdir(), 'dpz-page-tests-'));
    fs.copyFileSync(original, path.join(engineDir, 'standin-engine'));
    fs.chmodSync(path.join(engineDir, 'standin-engine'), 0o755);
  }
  return path.join(engineDir, 'standin-engine');
}

// Starts a stand-in; `port` 0 lets it pick one. Answers once it listens.
function startEngine({port = 0} = {}) {
  const program = engineCopy();
  const home = path.join(engineDir, `home-${++engineCount}`);
  // --exit-after: an engine that outlives a killed test run ends by itself.
  const child = spawn(program, ['--port', String(port), '--home', home, '--exit-after', '600'], {stdio: ['ignore', 'pipe', 'pipe']});
  running.add(child);
  child.once('exit', () => running.delete(child));
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /ENGINE_PORT=(\d+)/.exec(out);
      if (match) resolve(new Engine(child, Number(match[1])));
    });
    child.once('exit', (code) => reject(new Error(`stand-in exited with ${code}: ${errors}`)));
  });
}

// ---- the scripted client bridge ------------------------------------------------
// Runs in the page before its script. Answers are specs: {value} resolves,
// {reject: 'text'} rejects with that plain string, {rejectError: 'text'}
// with an Error of that message, a list gives one spec per call (the last
// one repeats). `confirm` answers `config.confirm` (true unless given).
function installFakeBridge(config) {
  const answers = {...config.answers};
  const calls = [];
  const alerts = [];
  const confirms = [];
  const next = (name) => {
    const spec = answers[name];
    if (spec === undefined) return {reject: `Command ${name} not found`};
    if (Array.isArray(spec)) return spec.length > 1 ? spec.shift() : spec[0];
    return spec;
  };
  window.__fake = {
    calls,
    alerts,
    confirms,
    answer(name, spec) { answers[name] = spec; },
    confirmAnswer: config.confirm === undefined ? true : config.confirm,
  };
  if (config.bridge) {
    const shell = Object.freeze({
      invoke(name, args) {
        calls.push({name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: Date.now()});
        const spec = next(name);
        if ('reject' in spec) return Promise.reject(spec.reject);
        if ('rejectError' in spec) return Promise.reject(new Error(spec.rejectError));
        return Promise.resolve(spec.value);
      },
    });
    Object.defineProperty(window, '__DPZ_SHELL__', {value: shell, writable: false, configurable: false});
  }
  // As inside the client: alert shows a message and returns at once,
  // confirm answers later through a promise.
  window.alert = (text) => { alerts.push(String(text)); };
  window.confirm = (text) => {
    confirms.push(String(text));
    return Promise.resolve(window.__fake.confirmAnswer);
  };
}

function defaultAnswers(enginePort) {
  return {
    app_version: {value: '1.5.27'},
    engine_port: {value: enginePort},
    data_dir_info: {value: {path: '/home/operator/.dpz-attendance', configured: true, hasData: true}},
    choose_data_dir: {value: null},
    set_data_dir: {value: null},
    read_engine_log: {value: '[1772442000] starting engine with data folder /home/operator/.dpz-attendance\n[1772442001] engine: <exit code 1>\n'},
    stop_engine_now: {value: null},
    choose_backup_file: {value: null},
    export_data_backup: {value: null},
    check_update: {value: null},
    install_update: {reject: 'No update is pending.'},
  };
}

// ---- the fixed ports ----------------------------------------------------------
// A page without the client probes the engine's fixed ports, and some tests
// start engines on them. Test files run side by side, so a file that does
// either holds this lock (a folder with the holder's pid) until it closes.
const FIXED_PORTS_LOCK = path.join(os.tmpdir(), `dpz-page-tests-fixed-ports-${process.getuid()}.lock`);

function holderAlive(lock) {
  try {
    process.kill(Number(fs.readFileSync(path.join(lock, 'pid'), 'utf8')), 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

async function takeFixedPorts() {
  const deadline = Date.now() + 300000;
  for (;;) {
    try {
      fs.mkdirSync(FIXED_PORTS_LOCK);
      fs.writeFileSync(path.join(FIXED_PORTS_LOCK, 'pid'), String(process.pid));
      return;
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
    // A holder that died keeps the folder; one that is still writing its
    // pid is given a moment before it counts as gone.
    if (!holderAlive(FIXED_PORTS_LOCK) && Date.now() - fs.statSync(FIXED_PORTS_LOCK, {throwIfNoEntry: false})?.mtimeMs > 2000) {
      fs.rmSync(FIXED_PORTS_LOCK, {recursive: true, force: true});
      continue;
    }
    if (Date.now() > deadline) throw new Error(`Timed out waiting for the fixed ports (${FIXED_PORTS_LOCK})`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// ---- the browser ---------------------------------------------------------------
class Env {
  constructor() {
    this.engines = [];
    this.contexts = [];
  }

  async start() {
    this.pageServer = await startPageServer();
    this.pageUrl = `http://127.0.0.1:${this.pageServer.address().port}/index.html`;
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    return this;
  }

  async fixedPorts() {
    if (!this.holdsFixedPorts) {
      await takeFixedPorts();
      this.holdsFixedPorts = true;
    }
  }

  async engine(options) {
    if (!this.browser) throw new Error('The fixture has not started.');
    if (options && options.port) await this.fixedPorts();
    const engine = await startEngine(options);
    this.engines.push(engine);
    return engine;
  }

  // Stops `engine` and starts a new one on the same port, as an engine
  // that restarts there: it knows nothing of what the old one held.
  async restartEngine(engine) {
    await engine.stop();
    const fresh = await startEngine({port: engine.port});
    this.engines.push(fresh);
    return fresh;
  }

  // Opens the page. With `bridge` the scripted client bridge answers
  // `answers` over the defaults (engine_port: the given engine's port).
  // The page's timers run on Playwright's clock, paused at a fixed time,
  // unless `clock` is false.
  async open({engine, bridge = true, answers = {}, confirm, clock = true, viewport = {width: 1280, height: 860}} = {}) {
    if (!bridge) await this.fixedPorts();
    const context = await this.browser.newContext({viewport});
    this.contexts.push(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    const config = {bridge, confirm, answers: {...defaultAnswers(engine ? engine.port : 0), ...answers}};
    await page.addInitScript(installFakeBridge, config);
    if (clock) {
      // The installed clock runs until paused: start it well before the
      // pause so that a slow machine does not pass the pause first.
      await page.clock.install({time: START - 60000});
      await page.clock.pauseAt(START + 1000);
    }
    await page.goto(this.pageUrl);
    return new PageHandle(page, context, errors);
  }

  // One engine and one page for a whole test file, made on first use. The
  // page starts on the engine's first scenario (not activated).
  shared() {
    let made = null;
    return () => {
      made ||= (async () => {
        const engine = await this.engine();
        const page = await this.open({engine});
        await page.activation();
        return {engine, page};
      })();
      return made;
    };
  }

  async close() {
    for (const context of this.contexts) await context.close().catch(() => {});
    if (this.browser) await this.browser.close().catch(() => {});
    for (const engine of this.engines) await engine.stop();
    if (this.pageServer) {
      this.pageServer.closeAllConnections();
      await new Promise((resolve) => this.pageServer.close(resolve));
    }
    if (this.holdsFixedPorts) fs.rmSync(FIXED_PORTS_LOCK, {recursive: true, force: true});
  }
}

class PageHandle {
  constructor(page, context, errors) {
    this.page = page;
    this.context = context;
    this.errors = errors;
  }

  calls(name) {
    return this.page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);
  }

  alerts() {
    return this.page.evaluate(() => window.__fake.alerts.slice());
  }

  confirms() {
    return this.page.evaluate(() => window.__fake.confirms.slice());
  }

  answer(name, spec) {
    return this.page.evaluate(([n, s]) => window.__fake.answer(n, s), [name, spec]);
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  text(selector) {
    return this.page.locator(selector).innerText();
  }

  async visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  waitFor(check, what, timeoutMs) {
    return waitFor(check, what, timeoutMs);
  }

  // Waits until `selector` matches a visible element.
  waitForVisible(selector) {
    return waitFor(() => this.page.locator(selector).first().isVisible(), `${selector} to show`);
  }

  waitForText(selector, expected) {
    return waitFor(async () => {
      const el = this.page.locator(selector).first();
      if (!(await el.count())) return false;
      const text = await el.innerText();
      return expected instanceof RegExp ? expected.test(text) : text === expected;
    }, `${selector} to read ${expected}`);
  }

  // The page's script state (top-level `let` bindings are not window
  // properties, so they are read by name).
  get(expression) {
    return this.page.evaluate((e) => (0, eval)(e), expression);
  }

  // The rows of the `.res-panel` lists inside `container`, as the operator
  // reads them: "Panel heading: row label" → value, " (warn)" added to a
  // value in the warning style.
  panelRows(container) {
    return this.page.evaluate((selector) => {
      const rows = {};
      document.querySelectorAll(`${selector} .res-panel`).forEach((panel) => {
        const name = panel.querySelector('h4').textContent;
        panel.querySelectorAll('.res-list > div').forEach((row) => {
          const value = row.querySelector('b');
          rows[`${name}: ${row.querySelector('span').textContent}`] = value.textContent + (value.classList.contains('res-warn') ? ' (warn)' : '');
        });
      });
      return rows;
    }, container);
  }

  // The open dialogs, oldest first, as the operator sees them.
  dialogs() {
    // Dialogs with a form of their own (enrolment, live view) have no body
    // paragraph or icon: those read null.
    return this.page.evaluate(() => [...document.querySelectorAll('.dialog-backdrop')].map((backdrop) => {
      const text = (selector) => {
        const el = backdrop.querySelector(selector);
        return el ? el.textContent : null;
      };
      return {
        title: text('h3'),
        body: text('.dialog > p'),
        buttons: [...backdrop.querySelectorAll('.dialog-actions button')].map((b) => `${b.textContent} (${b.className})`),
        icon: text('.dialog-icon'),
      };
    }));
  }

  waitForDialog(title) {
    return waitFor(async () => (await this.dialogs()).some((d) => d.title === title), `the dialog "${title}"`);
  }

  waitForNoDialog() {
    return waitFor(async () => (await this.dialogs()).length === 0, 'the dialogs to close');
  }

  // Clicks a button of the newest dialog.
  press(label) {
    return this.page.locator('.dialog-backdrop').last().getByRole('button', {name: label, exact: true}).click();
  }

  tick(ms) {
    return this.page.clock.runFor(ms);
  }

  // Advances the clock by `ms` until `check` holds. A poll that sets its next
  // timer only once the last answer is drawn may not have set it yet when the
  // test ticks (a slow machine), so a tick that starts nothing is taken again.
  async tickUntil(ms, check, what, rounds = 20) {
    for (let round = 0; round < rounds; round += 1) {
      await this.tick(ms);
      if (await waitFor(check, what, 1000).catch(() => false)) return;
    }
    throw new Error(`Timed out waiting for ${what}`);
  }

  // Runs the page's start-up routine again, as other screens do after a
  // dialog or a folder change, and waits until it has drawn a new screen.
  async rebuild() {
    await this.page.evaluate(() => {
      const first = document.getElementById('app').firstElementChild;
      if (first) first.dataset.old = '1';
      refresh();
    });
    await waitFor(() => this.page.evaluate(() => {
      const first = document.getElementById('app').firstElementChild;
      return !!first && !first.dataset.old;
    }), 'the screen to be drawn again');
  }

  // Resets the engine to `scenario`, patches its status and redraws.
  async show(engine, scenario, patch = {}, options = {}) {
    await engine.reset(scenario, {moving: false, ...options});
    if (Object.keys(patch).length) await engine.patch(patch);
    await this.rebuild();
  }

  dashboard() {
    return this.waitForVisible('.summary');
  }

  activation() {
    return this.waitForVisible('#phoneStep');
  }

  noPageErrors() {
    assert.deepEqual(this.errors.map(String), []);
  }
}

// A fixture per test file: one browser, one page server, and engines that
// each file starts as it needs. Copies of the engine live in one temporary
// folder, removed at exit.
function setup(testApi) {
  const env = new Env();
  testApi.before(() => env.start());
  testApi.after(async () => {
    await env.close();
    if (engineDir) fs.rmSync(engineDir, {recursive: true, force: true});
  });
  return env;
}

module.exports = {setup, waitFor, START, assert};
