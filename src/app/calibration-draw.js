// Drawing a calibration object: progress, question cards (kept while the questions stay), result, hub text.

// A percentage as a whole number (halves upward) with "%"; "—" when there is
// no number. `fractionText` for a fraction from 0 to 1.
function percentText(value) {
  return typeof value === 'number' && Number.isFinite(value) ? `${Math.round(value)}%` : '—';
}

function fractionText(value) {
  return percentText(typeof value === 'number' ? value * 100 : NaN);
}

function drawCalibration(run, data) {
  const calibration = record(data);
  const summary = record(calibration.summary);
  const cutoff = record(calibration.cutoff);
  const {find} = run.dialog;

  find('data-calib-reset').classList.toggle('hidden', cutoff.calibrated !== true);
  find('data-calib-progress').innerHTML = [
    ['Current cutoff', `${percentText(cutoff.threshold)}${cutoff.calibrated === true ? ' (calibrated)' : ' (default)'}`],
    ['Workers confirmed', `${summary.workers ?? 0} / ${summary.needWorkers ?? 5}`],
    ['Answers', `${summary.yes ?? 0} yes · ${summary.no ?? 0} no`],
  ].map(([label, value]) => `<div><span>${esc(label)}</span><b>${esc(value)}</b></div>`).join('');
  drawQuestions(run, calibration);
  find('data-calib-result').innerHTML = calibrationResultHtml(summary);
  find('data-calib-apply').disabled = !(calibration.active === true && summary.ready === true);
}

// The cards are rebuilt only when the list on screen is marked as not drawn
// or the questions (or whether the calibration runs) changed, so that typed
// text, focus and pictures stay put on the polls. Typed text and the focus
// survive a rebuild for the questions that are still there, and so do the
// caret and the selection in the focused field.
function drawQuestions(run, calibration) {
  const active = calibration.active === true;
  const questions = calibrationQuestions(calibration);
  const key = JSON.stringify([active, questions.map((q) => String(q.id ?? ''))]);
  if (run.drawn !== null && run.drawn === key) return;

  const area = run.dialog.find('data-calib-questions');
  const typed = new Map();
  let focused = null;
  let caret = null;
  area.querySelectorAll('[data-q]').forEach((card) => {
    const field = card.querySelector('[data-other]');
    if (field.value !== '') typed.set(card.dataset.q, field.value);
    if (document.activeElement === field) {
      focused = card.dataset.q;
      caret = caretOf(field);
    }
  });

  run.drawn = key;
  if (!active) {
    area.innerHTML = '<p class="note">Calibration is stopped.</p>';
  } else if (!questions.length) {
    area.innerHTML = '<p class="note">Waiting for faces… ask a worker to look towards the camera.</p>';
  } else {
    area.innerHTML = questions.map((q) => questionCardHtml(run, q)).join('');
    // Pictures go in through the DOM, and only real image sources.
    area.querySelectorAll('[data-q]').forEach((card, i) => {
      const src = imageSource(questions[i].image);
      if (!src) return;
      const img = document.createElement('img');
      img.alt = 'Face seen by the camera';
      img.src = src;
      card.prepend(img);
    });
  }

  area.querySelectorAll('[data-q]').forEach((card) => {
    const field = card.querySelector('[data-other]');
    if (typed.has(card.dataset.q)) field.value = typed.get(card.dataset.q);
    if (focused !== null && card.dataset.q === focused) {
      field.focus();
      putCaret(field, caret);
    }
  });
}

// The open questions that can be answered: each needs an id to send back.
// A candidate needs a worker id for the same reason.
function calibrationQuestions(calibration) {
  return list(calibration.questions).map(record).filter((q) => shownOr(q.id, '') !== '');
}

function questionCardHtml(run, question) {
  const candidates = list(question.candidates).map(record).filter((c) => shownOr(c.workerId, '') !== '');
  const names = candidates.map((c) => `
    <button type="button" class="btn calib-name" data-answer="yes" data-worker="${esc(c.workerId ?? '')}">
      <b>${esc(c.name)}</b><small>${esc(c.workerId)}</small>
    </button>`).join('');
  return `
    <div class="calib-q" data-q="${esc(question.id)}">
      <div class="calib-q-text">Who is this?</div>
      <div class="calib-q-names">${names}</div>
      <div class="calib-q-other">
        <input type="text" data-other list="${esc(run.listId)}" placeholder="Someone else: type a name" aria-label="Someone else">
        <button type="button" class="btn" data-answer="other">Save</button>
      </div>
      <div class="calib-q-actions">
        <button type="button" class="btn" data-answer="no">None of these</button>
        <button type="button" class="btn" data-answer="skip">Not sure</button>
      </div>
    </div>`;
}

function calibrationResultHtml(summary) {
  const hubs = hubText(summary);
  if (summary.ready !== true) {
    const note = `A cutoff is offered after ${esc(summary.needWorkers ?? 5)} different workers and ${esc(summary.needYes ?? 8)} confirmed faces. `
      + 'More answers (including "None of these") make it safer.';
    return `<p class="note">${note}</p>${hubs ? `<div class="calib-rec warn">${hubs}</div>` : ''}`;
  }
  const total = count(summary.yes);
  const recommended = fractionText(summary.threshold);
  const now = fractionText(summary.currentThreshold);
  return `
    <div class="calib-rec ${summary.warning ? 'warn' : 'ok'}">
      <div><b>Recommended cutoff: ${esc(recommended)}</b> (now ${esc(now)})</div>
      <span>Confirmed faces recognised: ${esc(summary.recognised ?? '')} of ${esc(total)} (now ${esc(summary.recognisedNow ?? 0)} of ${esc(total)}) · wrong names accepted in this test: ${esc(summary.wrongAccepted ?? '')}</span>
      ${summary.warning ? `<span class="calib-warn">${esc(summary.warning)}</span>` : ''}
      ${hubs}
    </div>`;
}

// What the answers say about workers whose enrolment does not suit this
// camera; '' when there is nothing to say.
function hubText(s) {
  const summary = record(s);
  // A hub with no name says nothing; one with no count leaves the count out.
  const hubs = list(summary.hubs).map(record).filter((hub) => shownOr(hub.name, '') !== '');
  let out = '';
  if (hubs.length) {
    const named = hubs.map((hub) => {
      const times = figure(hub.times);
      return `${esc(hub.name)} was suggested for ${times === undefined ? '' : `${esc(times)} `}other people`;
    }).join(' · ');
    out += `<span class="calib-warn">${named}.</span>`
      + '<span>Their enrolment photo does not suit this camera. Re-enrol them with Manual enroll from this camera.</span>';
  }
  if (summary.outranked) {
    out += `<span>${esc(summary.outranked)} confirmed face(s) were not the camera's first guess — `
      + 'no cutoff can recognise those until the worker is re-enrolled from this camera.</span>';
  }
  return out;
}
