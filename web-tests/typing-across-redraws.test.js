'use strict';
// A poll that redraws the dashboard while someone types: what was typed,
// the focus and the caret stay, and the next keystrokes land where the
// operator expects them.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);
const shared = env.shared();

// A new event waiting to sync: the poll redraws the whole dashboard.
async function pollRedraw(p, engine) {
  await p.eval(() => { document.querySelector('.dashboard').dataset.old = '1'; });
  const outbox = (await engine.control('GET', 'state')).document.outbox || 0;
  await engine.patch({outbox: outbox + 1});
  await p.tickUntil(10000, () => p.eval(() => !document.querySelector('.dashboard').dataset.old), 'the redraw');
}

function fields(p, ids) {
  return p.eval((list) => ({
    values: list.map((id) => document.getElementById(id).value),
    focus: document.activeElement.id || document.activeElement.tagName,
    caret: [document.activeElement.selectionStart, document.activeElement.selectionEnd],
  }), ids);
}

test('typed text, focus and caret survive a poll\'s redraw, and typing goes on where it was', async () => {
  const {engine, page: p} = await shared();
  const cases = [
    {tab: 'Workers', typed: [['workerSearch', 'Asha Ve']], caret: [4, 4], more: 'x', after: ['Ashax Ve']},
    {tab: 'Workers', typed: [['workerSearch', ' dock ']], caret: [1, 5], more: 'y', after: [' y ']},
    {tab: 'Cameras', typed: [['newCameraLabel', 'Side Entr'], ['newCameraRtsp', 'rtsp://10.0.0.4']], caret: [15, 15], more: '1/live',
      after: ['Side Entr', 'rtsp://10.0.0.41/live']},
    {tab: 'Cameras', typed: [['newCameraRtsp', 'rtsp://cam/2'], ['newCameraLabel', 'Dock Gate']], caret: [0, 4], more: 'Back',
      after: ['rtsp://cam/2', 'Back Gate']},
  ];
  for (const c of cases) {
    // The last case's text goes: a redraw would keep it too.
    await p.eval(() => {
      pageState.workerSearchQuery = '';
      document.querySelectorAll('#app input').forEach((el) => { el.value = ''; });
    });
    await p.show(engine, 'activated-2');
    await p.dashboard();
    await p.page.getByRole('button', {name: c.tab, exact: true}).click();
    for (const [id, text] of c.typed) {
      await p.page.click(`#${id}`);
      await p.page.keyboard.type(text);
    }
    const [last] = c.typed[c.typed.length - 1];
    await p.eval(([id, caret]) => document.getElementById(id).setSelectionRange(...caret), [last, c.caret]);
    const ids = c.typed.map(([id]) => id).sort();
    const before = await fields(p, ids);

    await pollRedraw(p, engine);
    assert.deepEqual(await fields(p, ids), before, `${c.tab}: ${last}`);
    await p.page.keyboard.type(c.more);
    const order = c.typed.map(([id]) => id);
    assert.deepEqual(await p.eval((list) => list.map((id) => document.getElementById(id).value), order), c.after, `${c.tab}: ${last} typed on`);
  }
  p.noPageErrors();
});

test('a saved camera\'s form starts empty, while the other fields of the screen keep what was typed', async () => {
  const {engine, page: p} = await shared();
  await p.eval(() => { pageState.workerSearchQuery = ''; });
  await p.show(engine, 'activated-2');
  await p.dashboard();
  await p.page.getByRole('button', {name: 'Workers', exact: true}).click();
  await p.page.fill('#workerSearch', 'zz');
  await p.page.getByRole('button', {name: 'Cameras', exact: true}).click();
  await p.page.fill('#newCameraLabel', 'Side Entrance');
  await p.page.fill('#newCameraRtsp', 'rtsp://viewer:secret@10.0.0.41/720');
  await p.page.click('#testCameraBtn');
  await p.waitForText('#testCameraMsg', /^RTSP connected/);
  await p.page.click('#addCameraBtn');
  await p.waitFor(() => p.eval(() => list(pageState.status.cameras).some((c) => c.label === 'Side Entrance')), 'the saved camera');
  await p.waitFor(() => p.eval(() => document.getElementById('newCameraLabel').value === ''), 'the empty form');
  assert.deepEqual(await p.eval(() => ['newCameraLabel', 'newCameraRtsp', 'workerSearch'].map((id) => document.getElementById(id).value)),
    ['', '', 'zz']);
  p.noPageErrors();
});
