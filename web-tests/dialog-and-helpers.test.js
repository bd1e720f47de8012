'use strict';
// The modal dialog and the small helpers every screen uses.

const test = require('node:test');
const {setup, assert} = require('./support/harness');

const env = setup(test);

// One dashboard serves every test of this file.
let opened = null;
function dashboard() {
  opened ||= (async () => {
    const engine = await env.engine();
    await engine.reset('activated-1', {moving: false});
    const p = await env.open({engine});
    await p.dashboard();
    return p;
  })();
  return opened;
}

// Opens dialogs from the page; their outcomes land in window.__outcomes.
function open(p, ...dialogs) {
  return p.eval((list) => {
    window.__outcomes = list.map(() => 'open');
    list.forEach((options, i) => {
      const shown = options.alert ? showAlert(options.title, options.body) : showDialog(options);
      shown.then((value) => { window.__outcomes[i] = value; });
    });
  }, dialogs);
}

function outcomes(p) {
  return p.get('window.__outcomes');
}

async function settled(p, expected) {
  await p.waitFor(async () => JSON.stringify(await outcomes(p)) === JSON.stringify(expected), `outcomes ${JSON.stringify(expected)}`);
}

test('Enter presses the focused button, else confirms; Escape cancels', async () => {
  const p = await dashboard();
  const cases = [
    {key: 'Enter', focus: 'confirm', outcome: true},
    {key: 'Enter', focus: 'cancel', outcome: false},
    // Focus on the box itself, not on one of its buttons.
    {key: 'Enter', focus: 'box', outcome: true},
    {key: 'Escape', focus: 'confirm', outcome: false},
    {key: 'Escape', focus: 'cancel', outcome: false},
  ];
  for (const c of cases) {
    await open(p, {title: 'Remove camera?', body: 'It stops sending.'});
    assert.equal(await p.eval(() => document.activeElement.dataset.dialog), 'confirm', 'the confirm button has the focus at once');
    if (c.focus === 'cancel') await p.page.focus('[data-dialog="cancel"]');
    if (c.focus === 'box') await p.eval(() => { const box = document.querySelector('.dialog'); box.tabIndex = -1; box.focus(); });
    await p.page.keyboard.press(c.key);
    await settled(p, [c.outcome]);
    assert.deepEqual(await p.dialogs(), [], `${c.key} on ${c.focus}`);
  }
  // The page behind saw none of those keys as a click.
  assert.deepEqual(await p.alerts(), []);
  assert.deepEqual(await p.dialogs(), []);
});

test('one Escape closes every open dialog; Enter answers only the dialog on top', async () => {
  const p = await dashboard();
  await open(p, {title: 'First'}, {title: 'Second', danger: true});
  assert.deepEqual((await p.dialogs()).map((d) => d.title), ['First', 'Second']);
  await p.page.keyboard.press('Escape');
  await settled(p, [false, false]);
  assert.deepEqual(await p.dialogs(), []);

  await open(p, {title: 'First'}, {title: 'Second', danger: true});
  await p.page.keyboard.press('Enter');
  await settled(p, ['open', true]);
  assert.deepEqual((await p.dialogs()).map((d) => d.title), ['First']);
  // The focus is back in the dialog below, which the next Enter answers.
  assert.equal(await p.eval(() => document.activeElement.closest('.dialog').textContent.includes('First')), true);
  await p.page.keyboard.press('Enter');
  await settled(p, [true, true]);
  assert.deepEqual(await p.dialogs(), []);

  // A dialog asked for again while it is open is not shown twice.
  await open(p, {title: 'Stop?', body: 'Really.'}, {title: 'Stop?', body: 'Really.'});
  await settled(p, ['open', false]);
  assert.deepEqual((await p.dialogs()).map((d) => d.title), ['Stop?']);
  await p.page.keyboard.press('Escape');
  await settled(p, [false, false]);
});

test('buttons and the backdrop close the dialog once', async () => {
  const p = await dashboard();
  const cases = [
    {act: () => p.press('Confirm'), outcome: true},
    {act: () => p.press('Cancel'), outcome: false},
    {act: () => p.page.mouse.click(5, 5), outcome: false},
  ];
  for (const c of cases) {
    await open(p, {title: 'Pause events?', body: 'Events of this camera are kept.'});
    // A click inside the box is not a click on the backdrop.
    await p.page.click('.dialog p');
    assert.deepEqual(await outcomes(p), ['open']);
    await c.act();
    await settled(p, [c.outcome]);
    assert.deepEqual(await p.dialogs(), []);
    // Keys after the close change nothing.
    await p.page.keyboard.press(c.outcome ? 'Escape' : 'Enter');
    assert.deepEqual(await outcomes(p), [c.outcome]);
  }
});

test('the dialog shows its texts as plain text and its style by kind', async () => {
  const p = await dashboard();
  await open(p,
    {title: '<b>Title</b>', body: 'Line one\n\nLine <i>three</i> & "more"', confirmLabel: 'Go <now>', cancelLabel: 'Stay'},
    {title: 'Danger', body: '', danger: true},
    {alert: true, title: 'Saved', body: 'All done.'});
  assert.deepEqual(await p.dialogs(), [
    {title: '<b>Title</b>', body: 'Line one\n\nLine <i>three</i> & "more"', buttons: ['Stay (btn)', 'Go <now> (btn primary)'], icon: '?'},
    {title: 'Danger', body: '', buttons: ['Cancel (btn)', 'Confirm (btn danger)'], icon: '!'},
    {title: 'Saved', body: 'All done.', buttons: ['OK (btn primary)'], icon: '?'},
  ]);
  const first = await p.eval(() => {
    const box = document.querySelector('.dialog');
    const para = box.querySelector('p');
    return {
      role: box.getAttribute('role'),
      modal: box.getAttribute('aria-modal'),
      labelled: document.getElementById(box.getAttribute('aria-labelledby')).textContent,
      markup: box.querySelectorAll('b, i').length,
      lines: para.getClientRects().length && Math.round(para.getBoundingClientRect().height / parseFloat(getComputedStyle(para).lineHeight)),
      danger: getComputedStyle(document.querySelectorAll('.dialog-icon')[1]).color,
      plain: getComputedStyle(document.querySelectorAll('.dialog-icon')[0]).backgroundColor,
    };
  });
  assert.deepEqual(first, {role: 'dialog', modal: 'true', labelled: '<b>Title</b>', markup: 0, lines: 3, danger: 'rgb(220, 38, 38)', plain: 'rgb(238, 244, 255)'});
  await p.press('OK');
  await settled(p, ['open', 'open', undefined]);
  await p.page.keyboard.press('Escape');
  await settled(p, [false, false, undefined]);
});

test('the helpers escape, format dates and show messages', async () => {
  const p = await dashboard();
  const escaped = await p.eval(() => [esc(null), esc(undefined), esc(0), esc(false), esc(`<a href="x">Tom & Jerry's</a>`)]);
  assert.deepEqual(escaped, ['', '', '0', 'false', '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;']);

  const dates = await p.eval(() => [when(''), when(null), when(undefined), when(false), when('not a date'), when('2026-03-01T10:00:00Z') === new Date('2026-03-01T10:00:00Z').toLocaleString()]);
  assert.deepEqual(dates, ['Never', 'Never', 'Never', 'Never', 'Never', true]);

  const messages = await p.eval(() => {
    const host = document.createElement('div');
    host.id = 'helperMsg';
    host.className = 'msg';
    document.body.appendChild(host);
    const seen = [];
    showMessage('helperMsg', '<b>bad</b>');
    seen.push([host.className, host.textContent, host.children.length, getComputedStyle(host).display]);
    showMessage('helperMsg', 'Saved.', true);
    seen.push([host.className, host.textContent, host.children.length, getComputedStyle(host).display]);
    host.className = 'msg';
    seen.push([host.className, host.textContent, host.children.length, getComputedStyle(host).display]);
    showMessage('noSuchElement', 'nothing happens');
    host.remove();
    return seen;
  });
  assert.deepEqual(messages, [
    ['msg error', '<b>bad</b>', 0, 'block'],
    ['msg ok', 'Saved.', 0, 'block'],
    ['msg', 'Saved.', 0, 'none'],
  ]);
  assert.deepEqual(await p.eval(() => [byId('app') === document.getElementById('app'), byId('nothing')]), [true, null]);
  // A client command's rejection is a plain string and is shown as it is.
  assert.deepEqual(await p.eval(() => [errorText('TARGET_HAS_DATA'), errorText(new Error('Disk full')), errorText({})]), ['TARGET_HAS_DATA', 'Disk full', '[object Object]']);
  p.noPageErrors();
});
