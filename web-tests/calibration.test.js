'use strict';
// The calibration dialog of a camera: its poll, the question cards, the
// "Someone else" answers, the result, apply and the default cutoff, closing.

const test = require('node:test');
const {setup, assert} = require('./support/harness');
const {CALIBRATION, settle, answerWith, freshDashboard, open, bodiesTo, waitForCount} = require('./support/camera-dialogs');

const env = setup(test);
const shared = env.shared();

const WAITING = 'Waiting for faces… ask a worker to look towards the camera.';

function calibration({active = true, questions = [], summary = {}, cutoff = {threshold: 62, calibrated: false}} = {}) {
  return {active, cutoff, summary, questions};
}

function question(id, extra = {}) {
  return {id, image: 'data:image/png;base64,iVBORw0KGgo=', candidates: [{workerId: 'W-2001', name: 'Asha Verma'}, {workerId: 'W-2002', name: 'Ravi Kulkarni'}], ...extra};
}

// The engine answers `object` to the poll and to the start.
async function script(engine, object) {
  await engine.clearFaults();
  await answerWith(engine, CALIBRATION, object);
  await answerWith(engine, `${CALIBRATION}/start`, object, {method: 'POST'});
}

// What the open calibration dialog shows.
function seen(p) {
  return p.eval(() => {
    const d = document.querySelector('.calib-dialog');
    if (!d) return null;
    const part = (marker) => d.querySelector(`[${marker}]`);
    const area = part('data-calib-questions');
    const box = part('data-calib-result').querySelector('.calib-rec');
    return {
      title: d.querySelector('#calibTitle').textContent,
      sub: d.querySelector('.live-head .muted').textContent,
      progress: [...part('data-calib-progress').children].map((pair) => `${pair.querySelector('span').textContent}: ${pair.querySelector('b').textContent}`),
      note: area.querySelector(':scope > .note')?.textContent ?? null,
      cards: [...area.querySelectorAll('[data-q]')].map((card) => ({
        id: card.dataset.q,
        img: card.querySelector('img')?.getAttribute('src') ?? null,
        names: [...card.querySelectorAll('[data-worker]')].map((b) => `${b.querySelector('b').textContent} ${b.dataset.worker}`),
      })),
      result: [...part('data-calib-result').querySelectorAll('.note, .calib-rec > *')].map((el) => el.textContent.trim().replace(/\s+/g, ' ')),
      box: box ? box.className : null,
      msg: part('data-calib-msg').textContent,
      apply: part('data-calib-apply').disabled ? 'disabled' : 'enabled',
      reset: part('data-calib-reset').classList.contains('hidden') ? 'hidden' : 'shown',
    };
  });
}

async function openOnCamera(engine, p) {
  await p.eval(() => { window.__calibDrawn = 0; });
  await open(p, 'openCalibration');
  await waitForCount(engine, CALIBRATION, 'GET', 1);
  await p.waitFor(async () => (await seen(p)).note !== 'Starting…', 'the first drawing');
}

async function closeDialog(p) {
  await p.page.keyboard.press('Escape');
  await p.waitFor(async () => (await seen(p)) === null, 'the calibration dialog to close');
}

test('the calibration poll runs 1.5 s after each poll ends, only while the dialog is open; closing sends nothing and refreshes', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  await answerWith(engine, `${CALIBRATION}/start`, calibration(), {method: 'POST', hold: true, times: 1});
  await answerWith(engine, CALIBRATION, calibration({questions: [question('q-1')]}), {times: 1});
  await open(p, 'openCalibration');
  await engine.waitForHeld(1);
  const first = await seen(p);
  assert.equal(first.title, 'Calibrate Main Gate');
  assert.equal(first.sub, 'North Gate Yard · sets the match cutoff for this camera only');
  assert.equal(first.note, 'Starting…');
  assert.equal((await engine.requestsTo(CALIBRATION, 'GET')).length, 0, 'no poll before the start has finished');
  assert.equal((await engine.requestsTo(`${CALIBRATION}/workers`, 'GET')).length, 1, 'the worker list is asked for at once');

  await engine.release();
  await p.waitFor(async () => (await seen(p)).cards.length === 1, 'the first poll to be drawn');
  await p.tick(1400);
  await settle();
  assert.equal((await engine.requestsTo(CALIBRATION, 'GET')).length, 1);

  // A slow poll: the clock runs on, but no second poll starts meanwhile.
  await answerWith(engine, CALIBRATION, calibration({questions: [question('q-slow')]}), {hold: true, times: 1});
  await p.tick(100);
  await engine.waitForHeld(1);
  await p.tick(6000);
  await settle();
  assert.equal((await engine.requestsTo(CALIBRATION, 'GET')).length, 2);
  await engine.release();
  await p.waitFor(async () => (await seen(p)).cards[0]?.id === 'q-slow', 'the slow poll to be drawn');
  await p.tick(1499);
  await settle();
  assert.equal((await engine.requestsTo(CALIBRATION, 'GET')).length, 2, 'the next poll counts from the end of the slow one');
  await p.tick(1);
  await waitForCount(engine, CALIBRATION, 'GET', 3);

  // Neither a click on the backdrop nor Enter closes it; Escape does.
  await p.page.mouse.click(5, 5);
  await p.page.keyboard.press('Enter');
  assert.notEqual(await seen(p), null);
  await engine.control('DELETE', 'requests');
  await closeDialog(p);
  await engine.waitForRequest('/api/status');
  await p.tick(6000);
  await settle();
  assert.deepEqual((await engine.requests()).filter((r) => r.path.startsWith(CALIBRATION)), [], 'nothing goes to the engine after closing');

  // Opening again starts again; the close button closes too.
  await open(p, 'openCalibration');
  await waitForCount(engine, CALIBRATION, 'GET', 1);
  assert.equal((await engine.requestsTo(`${CALIBRATION}/start`, 'POST')).length, 1);
  await p.page.getByRole('button', {name: 'Close calibration'}).click();
  await p.waitFor(async () => (await seen(p)) === null, 'the close button to close');
  p.noPageErrors();
});

test('question cards are rebuilt only when the questions change; typed text and focus survive a rebuild', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  await script(engine, calibration({questions: [question('q-1'), question('q-2', {image: '', candidates: undefined})]}));
  await openOnCamera(engine, p);
  assert.deepEqual((await seen(p)).cards, [
    {id: 'q-1', img: 'data:image/png;base64,iVBORw0KGgo=', names: ['Asha Verma W-2001', 'Ravi Kulkarni W-2002']},
    {id: 'q-2', img: null, names: []},
  ]);
  const field = p.page.locator('[data-q="q-1"] [data-other]');
  await field.fill('w-17');
  await p.page.locator('[data-q="q-2"] [data-other]').fill('Meena');
  await field.focus();
  await p.eval(() => document.querySelectorAll('[data-q]').forEach((card) => { card.dataset.mark = 'old'; }));

  // Same ids: the cards stay as they are.
  await engine.control('DELETE', 'requests');
  await p.tick(1500);
  await waitForCount(engine, CALIBRATION, 'GET', 1);
  await settle(100);
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-q]')].map((c) => c.dataset.mark)), ['old', 'old']);

  // A new question: rebuilt, with the typed texts and the focus put back.
  await script(engine, calibration({questions: [question('q-2', {image: '', candidates: undefined}), question('q-1'), question('q-3')]}));
  await p.tick(1500);
  await p.waitFor(async () => (await seen(p)).cards.length === 3, 'the new card');
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-q]')].map((c) => [c.dataset.q, c.dataset.mark ?? 'new', c.querySelector('[data-other]').value])),
    [['q-2', 'new', 'Meena'], ['q-1', 'new', 'w-17'], ['q-3', 'new', '']]);
  assert.equal(await p.eval(() => document.activeElement.closest('[data-q]')?.dataset.q), 'q-1');

  // The notes of a calibration without questions and of a stopped one.
  const notes = [
    {object: calibration({questions: []}), note: WAITING},
    {object: calibration({active: false, questions: [question('q-1')]}), note: 'Calibration is stopped.'},
    {object: calibration({active: false, questions: []}), note: 'Calibration is stopped.'},
  ];
  for (const c of notes) {
    await script(engine, c.object);
    await p.tick(1500);
    await p.waitFor(async () => (await seen(p)).note === c.note, c.note);
    assert.deepEqual((await seen(p)).cards, []);
  }
  await closeDialog(p);
  p.noPageErrors();
});

test('"Stop" before any question shows the stopped note as soon as the engine answers', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  await engine.patch({cameras: [{cameraId: 1, cameraOnline: false, status: 'OFFLINE', label: 'Main Gate', siteName: 'North Gate Yard', rtspConfigured: true}]});
  await p.rebuild();
  await openOnCamera(engine, p);
  assert.equal((await seen(p)).note, WAITING, 'a camera that sees no face waits');
  await p.page.getByRole('button', {name: 'Stop', exact: true}).click();
  await p.waitFor(async () => (await seen(p)).note === 'Calibration is stopped.', 'the stopped note');
  assert.deepEqual(await bodiesTo(engine, `${CALIBRATION}/stop`), [{}]);
  await closeDialog(p);
  p.noPageErrors();
});
