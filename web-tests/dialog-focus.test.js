'use strict';
// Dialogs and the keyboard: focus goes into a dialog and stays there, goes
// back to its opener when it closes, Enter on a focused button presses that
// button, and no dialog opens twice.

const test = require('node:test');
const {setup, assert} = require('./support/harness');
const {settle} = require('./support/camera-dialogs');

const env = setup(test);
const shared = env.shared();

// Where the focus is, as a test reads it: which dialog holds it (its
// heading's id, or "page"), and the focused element's id or text.
function focusState(p) {
  return p.eval(() => {
    const el = document.activeElement;
    const box = el && el.closest('.dialog');
    return {
      dialog: box ? (box.querySelector('h3') || {}).id || 'dialog' : 'page',
      el: el === document.body ? 'body' : el.id || el.getAttribute('aria-label') || el.textContent.trim(),
      index: box ? focusables(box).indexOf(el) : -1,
      text: el.textContent.trim(),
      dialogs: document.querySelectorAll('.dialog-backdrop').length,
    };
  });
}

// Shift+Tab as WebKitGTK reports it (the keysym ISO_Left_Tab): no key name,
// the code and key code of Tab.
async function pressIsoLeftTab(p) {
  const cdp = await p.context.newCDPSession(p.page);
  const key = {modifiers: 8, key: 'Unidentified', code: 'Tab', windowsVirtualKeyCode: 9};
  await cdp.send('Input.dispatchKeyEvent', {type: 'rawKeyDown', ...key});
  await cdp.send('Input.dispatchKeyEvent', {type: 'keyUp', ...key});
  await cdp.detach();
}

async function dashboardOn(p, engine, tab) {
  await p.page.keyboard.press('Escape');
  await p.eval(() => document.querySelectorAll('.dialog-backdrop').forEach((el) => el.remove()));
  await p.show(engine, 'activated-2');
  await p.dashboard();
  await p.page.getByRole('button', {name: tab, exact: true}).click();
}

const CASES = [
  {name: 'See live', tab: 'Cameras', opener: '#live-1', title: 'liveTitle', close: 'Escape'},
  {name: 'Calibrate', tab: 'Cameras', opener: '#calib-1', title: 'calibTitle', close: 'Escape', once: '/api/cameras/1/calibration/start'},
  {name: 'Tune', tab: 'Cameras', opener: '#tune-1', title: 'tuneTitle', close: 'Escape'},
  {name: 'Manual enroll', tab: 'Workers', opener: '[data-manual-enroll="W-2002"]', title: 'manualEnrollTitle', close: 'Cancel',
    once: '/api/cameras/1/manual-enroll/start'},
  // The dangerous ones: Enter on the focused Cancel cancels.
  {name: 'Remove', tab: 'Cameras', opener: '#remove-1', title: 'dialogTitle', close: 'Cancel', never: ['/api/cameras/1', 'DELETE']},
  {name: 'Stop engine', tab: 'Overview', opener: '#stopEngineBtn', title: 'dialogTitle', close: 'Cancel', neverCall: 'stop_engine_now', enter: 'NumpadEnter'},
];

test('a dialog opened from the keyboard takes the focus, keeps it while open, gives it back, and opens once', async () => {
  const {engine, page: p} = await shared();
  for (const c of CASES) {
    await dashboardOn(p, engine, c.tab);
    await engine.control('DELETE', 'requests');
    await p.page.focus(c.opener);
    await p.page.keyboard.press('Enter');
    await p.waitFor(async () => (await focusState(p)).dialogs === 1, `${c.name}: the dialog`);
    assert.equal((await focusState(p)).dialog, c.title, `${c.name}: the focus moved into the dialog`);
    // A second Enter, and clicks that reach the opener behind the backdrop,
    // open nothing more.
    if (c.close === 'Escape') await p.page.keyboard.press('Enter');
    await p.page.locator(c.opener).dispatchEvent('click');
    await p.page.locator(c.opener).dispatchEvent('click');
    await settle();
    assert.equal((await focusState(p)).dialogs, 1, `${c.name}: one dialog`);
    if (c.once) assert.equal((await engine.requestsTo(c.once, 'POST')).length, 1, `${c.name}: one start`);

    // Tab and Shift+Tab go round the dialog's controls, never behind it.
    for (const key of ['Tab', 'Shift+Tab', 'ISO_Left_Tab']) {
      const seen = new Set();
      for (let i = 0; i < 12; i += 1) {
        await (key === 'ISO_Left_Tab' ? pressIsoLeftTab(p) : p.page.keyboard.press(key));
        const at = await focusState(p);
        assert.equal(at.dialog, c.title, `${c.name}: ${key} ${i}`);
        seen.add(at.index);
      }
      const controls = await p.eval(() => focusables(document.querySelector('.dialog')).length);
      assert.equal(seen.size, Math.min(controls, 12), `${c.name}: ${key} reaches every control`);
    }
    // Focus put behind the dialog by a script comes back into it.
    await p.eval(() => document.getElementById('refreshBtn').focus());
    assert.equal((await focusState(p)).dialog, c.title, `${c.name}: focus brought back`);

    if (c.close === 'Escape') {
      await p.page.keyboard.press('Escape');
    } else {
      for (let i = 0; i < 12 && (await focusState(p)).text !== 'Cancel'; i += 1) await p.page.keyboard.press('Tab');
      assert.equal((await focusState(p)).text, 'Cancel', `${c.name}: Cancel reached`);
      await p.page.keyboard.press(c.enter || 'Enter');
    }
    await p.waitFor(async () => (await focusState(p)).dialogs === 0, `${c.name}: the dialog to close`);
    assert.equal(await p.eval((selector) => document.activeElement === document.querySelector(selector), c.opener), true,
      `${c.name}: the focus is back on the opener`);
    await settle();
    if (c.never) assert.deepEqual(await engine.requestsTo(...c.never), [], `${c.name}: nothing done`);
    if (c.neverCall) assert.deepEqual(await p.calls(c.neverCall), [], `${c.name}: nothing done`);
  }
  p.noPageErrors();
});

test('a dialog whose opener was redrawn gives the focus to its new self, or to what surrounded it', async () => {
  const {engine, page: p} = await shared();
  const cases = [
    // The row is drawn again: the new See live button of the same camera.
    {name: 'redrawn', redraw: () => p.eval(() => render()), back: '#live-1'},
    // The camera is gone: the focus goes to the tab it was on.
    {name: 'gone', redraw: () => p.eval(() => { pageState.status = {...pageState.status, cameras: pageState.status.cameras.filter((c) => c.cameraId !== 1)}; render(); }), back: '.tabbtn.active'},
  ];
  for (const c of cases) {
    await dashboardOn(p, engine, 'Cameras');
    await p.page.focus('#live-1');
    await p.page.keyboard.press('Enter');
    await p.waitFor(async () => (await focusState(p)).dialogs === 1, `${c.name}: the dialog`);
    await c.redraw();
    await p.page.keyboard.press('Escape');
    await p.waitFor(async () => (await focusState(p)).dialogs === 0, `${c.name}: the dialog to close`);
    assert.equal(await p.eval((selector) => document.activeElement === document.querySelector(selector), c.back), true, c.name);
  }
  p.noPageErrors();
});
