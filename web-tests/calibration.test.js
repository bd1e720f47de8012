'use strict';
// The calibration dialog of a camera: its poll, the question cards, the
// "Someone else" answers, the result, apply and the default cutoff, closing.

const test = require('node:test');
const {setup, assert} = require('./support/harness');
const {CALIBRATION, settle, answerWith, freshDashboard, open, bodiesTo, waitForCount, hasCount} = require('./support/camera-dialogs');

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

test('question cards are rebuilt only when the questions change; typed text, focus, caret and selection survive a rebuild', async () => {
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
  await p.eval(() => document.activeElement.setSelectionRange(1, 3, 'backward'));
  await p.eval(() => document.querySelectorAll('[data-q]').forEach((card) => { card.dataset.mark = 'old'; }));

  // Same ids: the cards stay as they are.
  await engine.control('DELETE', 'requests');
  await p.tickUntil(1500, () => hasCount(engine, CALIBRATION, 'GET', 1), `1 GET ${CALIBRATION}`);
  await settle(100);
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-q]')].map((c) => c.dataset.mark)), ['old', 'old']);

  // A new question: rebuilt, with the typed texts and the focus put back.
  await script(engine, calibration({questions: [question('q-2', {image: '', candidates: undefined}), question('q-1'), question('q-3')]}));
  await p.tickUntil(1500, async () => (await seen(p)).cards.length === 3, 'the new card');
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-q]')].map((c) => [c.dataset.q, c.dataset.mark ?? 'new', c.querySelector('[data-other]').value])),
    [['q-2', 'new', 'Meena'], ['q-1', 'new', 'w-17'], ['q-3', 'new', '']]);
  assert.deepEqual(await p.eval(() => {
    const at = document.activeElement;
    return [at.closest('[data-q]')?.dataset.q, at.selectionStart, at.selectionEnd, at.selectionDirection];
  }), ['q-1', 1, 3, 'backward']);
  // Typing goes on over the selection, as before the rebuild.
  await p.page.keyboard.type('X');
  assert.equal(await field.inputValue(), 'wX7');

  // Ids that join to the same text are still other questions.
  await script(engine, calibration({questions: [question('a,b')]}));
  await p.tickUntil(1500, async () => (await seen(p)).cards.length === 1, 'the card a,b');
  await script(engine, calibration({questions: [question('a'), question('b')]}));
  await p.tickUntil(1500, async () => (await seen(p)).cards.map((c) => c.id).join(' ') === 'a b', 'the cards a and b');

  // The notes of a calibration without questions and of a stopped one; a
  // calibration stopped elsewhere is shown stopped even when its (empty)
  // question list did not change.
  const notes = [
    {object: calibration({questions: []}), note: WAITING},
    {object: calibration({active: false, questions: []}), note: 'Calibration is stopped.'},
    {object: calibration({active: false, questions: [question('q-1')]}), note: 'Calibration is stopped.'},
    {object: calibration({questions: []}), note: WAITING},
  ];
  for (const c of notes) {
    await script(engine, c.object);
    await p.tickUntil(1500, async () => (await seen(p)).note === c.note, `${JSON.stringify(c.object)}: ${c.note}`);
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

test('an answer sends the card\'s question with the worker it names; "Someone else" takes a suggestion or a plain id', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  const ANSWER = `${CALIBRATION}/answer`;
  const object = calibration({questions: [question('q-1'), question('q-2')]});
  await script(engine, object);
  await answerWith(engine, `${CALIBRATION}/workers`, [{workerId: 'W-2001', name: 'Asha Verma'}, {workerId: 'ext 7', name: 'Odd <Id>'}]);
  await answerWith(engine, ANSWER, object, {method: 'POST'});
  await openOnCamera(engine, p);
  await p.waitFor(() => p.eval(() => document.querySelectorAll('datalist option').length === 2), 'the suggestions');
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('datalist option')].map((o) => o.value)), ['Asha Verma (W-2001)', 'Odd <Id> (ext 7)']);
  assert.equal(await p.eval(() => document.querySelector('[data-q="q-1"] [data-other]').getAttribute('list')), 'calibWorkers-1');

  const cases = [
    {button: 'Asha Verma', body: {questionId: 'q-2', answer: 'yes', workerId: 'W-2001'}},
    {button: 'None of these', body: {questionId: 'q-2', answer: 'no'}},
    {button: 'Not sure', body: {questionId: 'q-2', answer: 'skip'}},
    {typed: 'Asha Verma (W-2001)', body: {questionId: 'q-2', answer: 'yes', workerId: 'W-2001'}},
    {typed: '  Odd <Id> (ext 7) ', body: {questionId: 'q-2', answer: 'yes', workerId: 'ext 7'}},
    {typed: 'w-17', body: {questionId: 'q-2', answer: 'yes', workerId: 'W-17'}},
    {typed: ' a_b-9 ', body: {questionId: 'q-2', answer: 'yes', workerId: 'A_B-9'}},
    {typed: 'Asha Verma', body: null},
    {typed: 'w-17!', body: null},
    {typed: '', body: null},
  ];
  for (const c of cases) {
    await engine.control('DELETE', 'requests');
    const card = p.page.locator('[data-q="q-2"]');
    if (c.button) {
      await card.getByRole('button', {name: c.button}).click();
    } else {
      await card.getByRole('combobox', {name: 'Someone else'}).fill(c.typed);
      await card.getByRole('button', {name: 'Save'}).click();
    }
    if (c.body) {
      await waitForCount(engine, ANSWER, 'POST', 1);
      assert.deepEqual(await bodiesTo(engine, ANSWER), [c.body], JSON.stringify(c));
      await p.waitFor(async () => (await p.eval(() => document.querySelector('[data-q="q-2"] button').disabled)) === false, 'the card redrawn');
      assert.equal((await seen(p)).msg, '');
    } else {
      await settle();
      assert.deepEqual(await bodiesTo(engine, ANSWER), [], JSON.stringify(c));
      assert.equal((await seen(p)).msg, 'Pick the worker from the list.');
    }
  }

  // A failed answer: its error, and the card's buttons work again.
  await engine.clearFaults();
  await answerWith(engine, CALIBRATION, object);
  await engine.fault({path: ANSWER, method: 'POST', status: 409, error: 'Calibration is not running for this camera.', times: 1});
  await p.page.locator('[data-q="q-1"]').getByRole('button', {name: 'Not sure'}).click();
  await p.waitFor(async () => (await seen(p)).msg === 'Calibration is not running for this camera.', 'the error');
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('[data-q="q-1"] button')].map((b) => b.disabled)), [false, false, false, false, false]);
  await closeDialog(p);
  p.noPageErrors();
});

test('question pictures are set through the DOM, and only from image sources', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  const cases = [
    {image: 'data:image/png;base64,iVBORw0KGgo=', shown: true},
    {image: 'https://cameras.example/face/7.jpg', shown: true},
    {image: 'blob:http://127.0.0.1/1c1f', shown: true},
    {image: 'javascript:window.__owned=1', shown: false},
    {image: 'data:text/html,<script>window.__owned=1</script>', shown: false},
    {image: '"><img src=x onerror="window.__owned=1">', shown: false},
    {image: '/etc/passwd', shown: false},
    {image: 42, shown: false},
    {image: '', shown: false},
  ];
  await script(engine, calibration({questions: cases.map((c, i) => question(`q-${i}`, {image: c.image}))}));
  await openOnCamera(engine, p);
  const cards = (await seen(p)).cards;
  cases.forEach((c, i) => assert.equal(cards[i].img, c.shown ? c.image : null, String(c.image)));
  assert.equal(await p.eval(() => document.querySelectorAll('.calib-q img').length), 3);
  assert.deepEqual(await p.eval(() => [...document.querySelectorAll('.calib-q img')].map((img) => img.alt)), Array(3).fill('Face seen by the camera'));
  assert.equal(await p.get('window.__owned'), undefined);
  await closeDialog(p);
  p.noPageErrors();
});

test('the result, "Apply cutoff" and "Use default cutoff" follow the calibration object', async () => {
  const {engine, page: p} = await shared();
  await freshDashboard(engine, p);
  const ready = {workers: 5, needWorkers: 5, yes: 9, no: 2, needYes: 8, ready: true, threshold: 0.585, currentThreshold: 0.62, recognised: 8, recognisedNow: 6, wrongAccepted: 0};
  const cases = [
    {name: 'nothing known yet', object: {},
      progress: ['Current cutoff: — (default)', 'Workers confirmed: 0 / 5', 'Answers: 0 yes · 0 no'],
      result: ['A cutoff is offered after 5 different workers and 8 confirmed faces. More answers (including "None of these") make it safer.'], box: null, apply: 'disabled', reset: 'hidden'},
    {name: 'running, not ready', object: calibration({cutoff: {threshold: 62.5, calibrated: true}, summary: {workers: 2, needWorkers: 4, yes: 3, no: 1, needYes: 6}}),
      progress: ['Current cutoff: 63% (calibrated)', 'Workers confirmed: 2 / 4', 'Answers: 3 yes · 1 no'],
      result: ['A cutoff is offered after 4 different workers and 6 confirmed faces. More answers (including "None of these") make it safer.'], box: null, apply: 'disabled', reset: 'shown'},
    {name: 'not ready, with look-alikes', object: calibration({summary: {hubs: [{name: 'Asha <b>Verma</b>', times: 3}, {name: 'Ravi', times: 2}], outranked: 2}}),
      result: ['A cutoff is offered after 5 different workers and 8 confirmed faces. More answers (including "None of these") make it safer.',
        'Asha <b>Verma</b> was suggested for 3 other people · Ravi was suggested for 2 other people.',
        'Their enrolment photo does not suit this camera. Re-enrol them with Manual enroll from this camera.',
        '2 confirmed face(s) were not the camera\'s first guess — no cutoff can recognise those until the worker is re-enrolled from this camera.'],
      box: 'calib-rec warn', apply: 'disabled', reset: 'hidden'},
    {name: 'not ready, outranked 0', object: calibration({summary: {hubs: [], outranked: 0}}),
      result: ['A cutoff is offered after 5 different workers and 8 confirmed faces. More answers (including "None of these") make it safer.'], box: null, apply: 'disabled', reset: 'hidden'},
    {name: 'ready', object: calibration({summary: ready}),
      result: ['Recommended cutoff: 59% (now 62%)', 'Confirmed faces recognised: 8 of 9 (now 6 of 9) · wrong names accepted in this test: 0'],
      box: 'calib-rec ok', apply: 'enabled', reset: 'hidden'},
    {name: 'ready with a warning, counts missing', object: calibration({summary: {...ready, yes: 0, recognised: undefined, recognisedNow: undefined, wrongAccepted: undefined, warning: 'Few <i>strangers</i> seen.', outranked: 1}}),
      result: ['Recommended cutoff: 59% (now 62%)', 'Confirmed faces recognised: of 0 (now 0 of 0) · wrong names accepted in this test:', 'Few <i>strangers</i> seen.',
        '1 confirmed face(s) were not the camera\'s first guess — no cutoff can recognise those until the worker is re-enrolled from this camera.'],
      box: 'calib-rec warn', apply: 'enabled', reset: 'hidden'},
    {name: 'ready but stopped', object: calibration({active: false, summary: ready, cutoff: {threshold: 58, calibrated: true}}),
      result: ['Recommended cutoff: 59% (now 62%)', 'Confirmed faces recognised: 8 of 9 (now 6 of 9) · wrong names accepted in this test: 0'],
      box: 'calib-rec ok', apply: 'disabled', reset: 'shown'},
  ];
  await script(engine, calibration());
  await openOnCamera(engine, p);
  for (const c of cases) {
    await script(engine, c.object);
    const shown = async () => {
      const now = await seen(p);
      return {progress: c.progress ? now.progress : undefined, result: now.result, box: now.box, apply: now.apply, reset: now.reset};
    };
    const expected = {progress: c.progress, result: c.result, box: c.box, apply: c.apply, reset: c.reset};
    await p.tickUntil(1500, async () => JSON.stringify(await shown()) === JSON.stringify(expected), c.name, 5).catch(() => {});
    assert.deepEqual(await shown(), expected, c.name);
  }
  assert.equal(await p.get('document.querySelectorAll(".calib-dialog i, .calib-dialog b b").length'), 0);

  // Apply: a confirmation that stands until the next poll; after a failure
  // the button waits for a drawing that enables it.
  await script(engine, calibration({summary: ready}));
  await answerWith(engine, `${CALIBRATION}/apply`, calibration({summary: ready, cutoff: {threshold: 58.5, calibrated: true}}), {method: 'POST', times: 1});
  await p.tickUntil(1500, async () => (await seen(p)).apply === 'enabled', 'Apply enabled');
  await p.page.getByRole('button', {name: 'Apply cutoff'}).click();
  await p.waitFor(async () => (await seen(p)).msg === 'Cutoff for this camera set to 59%.', 'the confirmation');
  assert.deepEqual([(await seen(p)).reset, (await seen(p)).progress[0]], ['shown', 'Current cutoff: 59% (calibrated)']);
  assert.deepEqual(await bodiesTo(engine, `${CALIBRATION}/apply`), [{}]);
  await p.tickUntil(1500, async () => (await seen(p)).msg === '', 'the next poll to clear it');

  await engine.fault({path: `${CALIBRATION}/apply`, method: 'POST', status: 409, error: 'Not enough answers for a cutoff yet.', times: 1});
  await p.page.getByRole('button', {name: 'Apply cutoff'}).click();
  await p.waitFor(async () => (await seen(p)).msg === 'Not enough answers for a cutoff yet.', 'the apply error');
  assert.equal((await seen(p)).apply, 'disabled');
  await p.tickUntil(1500, async () => (await seen(p)).apply === 'enabled', 'the next drawing to enable it');

  await script(engine, calibration({cutoff: {threshold: 58, calibrated: true}}));
  await answerWith(engine, `${CALIBRATION}/reset`, calibration({cutoff: {threshold: 62, calibrated: false}}), {method: 'POST', times: 1});
  await p.tickUntil(1500, async () => (await seen(p)).reset === 'shown', 'Use default cutoff shown');
  await p.page.getByRole('button', {name: 'Use default cutoff'}).click();
  await p.waitFor(async () => (await seen(p)).msg === 'This camera now uses the default cutoff.', 'the reset confirmation');
  assert.deepEqual([(await seen(p)).reset, (await seen(p)).progress[0]], ['hidden', 'Current cutoff: 62% (default)']);
  assert.deepEqual(await bodiesTo(engine, `${CALIBRATION}/reset`), [{}]);
  await closeDialog(p);
  p.noPageErrors();
});
