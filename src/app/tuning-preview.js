// The tuning preview: what the fields' values would do to the camera's recent faces and calibration answers.

// The median of the numbers among `values` (null, missing and NaN entries
// left out); null when there are none.
function median(values) {
  const numbers = list(values)
    .filter((v) => v !== null && v !== undefined && !Number.isNaN(Number(v)))
    .map(Number)
    .sort((a, b) => a - b);
  if (!numbers.length) return null;
  const middle = Math.floor(numbers.length / 2);
  return numbers.length % 2 ? numbers[middle] : (numbers[middle - 1] + numbers[middle]) / 2;
}

function isNumber(value) {
  return typeof value === 'number' && !Number.isNaN(value);
}

// One tip line: an optional red part that opens it, then the plain part.
function tipHtml(red, plain) {
  return red ? `<span class="calib-warn">${red}</span> ${plain}` : plain;
}

// The preview box for the field values `v` (percent, as the sliders give
// them) on the tuning object `tuning`, whose figures are fractions.
function tuningPreviewHtml(v, tuning) {
  const t = v.threshold / 100;
  const l = v.lead / 100;
  const D = record(tuning.defaults).threshold;
  const recent = list(tuning.recent).map(record);
  const answers = list(tuning.answers).map(record);
  const load = record(tuning.load);

  const scored = recent.filter((face) => face.score !== null && face.score !== undefined);
  const namedNow = scored.filter((face) => face.identified === true).length;
  const namedWith = scored.filter((face) => face.score >= t && isNumber(face.lead) && face.lead >= l).length;
  const widths = recent.map((face) => face.width).filter((w) => w !== 0 && w !== null && w !== undefined);
  const typicalWidth = median(widths);
  const ignored = widths.filter((w) => w < v.minFace).length;
  const typicalTime = median(recent.map((face) => face.secondsToId));

  const confirmed = answers.filter((a) => a.yes === true);
  const wrongScores = answers.flatMap((a) => [...(a.yes === true ? [] : [a.score]), ...list(a.others)]).filter(isNumber);
  const confirmedRecognised = confirmed.filter((a) => {
    const others = list(a.others).filter(isNumber);
    const nextBest = others.length ? Math.max(...others) : -1;
    return a.score >= t && a.score - nextBest >= l;
  }).length;
  const wrongAccepted = wrongScores.filter((score) => score >= t).length;
  const closestWrong = wrongScores.length ? Math.max(...wrongScores) : null;

  const oneFrameRisk = v.confirmFrames === 1 && v.threshold < D;
  const unchecked = closestWrong === null && v.threshold < D - 3;
  const tips = [];
  if (typicalWidth !== null && typicalWidth < 40) {
    tips.push(tipHtml(`Faces on this camera are small (typically ${esc(Math.round(typicalWidth))} px wide).`,
      'Below about 40 px different people look alike to the model, so no cutoff is both safe and quick. Zoom the camera in, mount it lower / closer to the entry point, or try Detection detail: High.'));
  }
  if (closestWrong !== null) {
    const keepAbove = Math.min(90, Math.max(50, Math.ceil(closestWrong * 100 + 5)));
    tips.push(tipHtml('', `Calibration answers: the closest wrong name scored ${esc(Math.round(closestWrong * 100))}%. Keep the cutoff at or above <b>${esc(keepAbove)}%</b>.`));
  }
  if (unchecked) {
    tips.push(tipHtml('No calibration answers yet,', 'so wrong names cannot be checked. Run Calibrate before lowering the cutoff this far.'));
  }
  if (wrongAccepted !== 0) {
    tips.push(tipHtml(`This cutoff would have accepted ${esc(wrongAccepted)} wrong name(s) seen during calibration.`, 'Raise it.'));
  }
  if (oneFrameRisk) {
    tips.push(tipHtml('1 frame to confirm with a cutoff below the default is risky:', 'a single blurry frame can name the wrong worker.'));
  }
  if (v.lead < 10) {
    tips.push(tipHtml('', 'A lead below 10% lets look-alike workers be confused.'));
  }
  if (ignored !== 0) {
    tips.push(tipHtml('', `${esc(ignored)} of the last ${esc(widths.length)} faces were narrower than ${esc(v.minFace)} px and would be ignored.`));
  }
  if (load.keepingUp === false) {
    tips.push(tipHtml('This PC is not keeping up:', `the camera is analysed every ${esc(orDash(load.analysisEverySeconds))} s instead of every ${esc(orDash(load.targetSeconds))} s, so recognition is slower. Add a GPU, analyse fewer cameras on this PC, or set Detection detail to Fast for cameras where people are close.`));
  }

  const safe = wrongAccepted === 0 && !oneFrameRisk && !unchecked;
  // A figure that is missing, zero or no number leaves its piece out.
  const [frameWidth, frameHeight] = [figure(load.frameWidth), figure(load.frameHeight)];
  const picture = frameWidth && frameHeight ? `${frameWidth}×${frameHeight}` : '—';
  const everySeconds = figure(load.analysisEverySeconds);
  const every = everySeconds ? `${everySeconds} s` : '—';
  const analysisMs = figure(load.analysisMs);
  const each = analysisMs ? `${Math.round(analysisMs)} ms each` : '—';
  const time = typicalTime === null ? '—' : `${typicalTime.toFixed(1)} s`;
  const detectSize = figure(tuning.detectSize);
  const size = detectSize ? `${detectSize} px` : 'full resolution';
  const detectMs = figure(tuning.detectMs);
  const perFrame = detectMs ? ` (${Math.round(detectMs)} ms per frame)` : '';
  const lines = [
    '<b>Preview on this camera</b>',
    esc(`Recent faces (last ${recent.length}): named now ${namedNow} · with these settings about ${namedWith}`
      + `${scored.length ? ` of ${scored.length}` : ''} (includes visitors who should stay Unknown)`),
    ...(confirmed.length ? [esc(`Calibration: ${confirmedRecognised} of ${confirmed.length} confirmed workers recognised · ${wrongAccepted} wrong names accepted`)] : []),
    esc(`Camera picture ${picture} · analysed every ${every} (${each}) · video decoding ${load.hwDecode === true ? 'hardware' : 'software'}`),
    esc(`Typical time to recognise: ${time} · detector ${orDash(tuning.detector)} @ ${size} on ${shownOr(tuning.device, 'CPU')}${perFrame} · analysing every ${shownOr(tuning.aiInterval, '')} s`),
    ...tips,
  ];
  return `<div class="calib-rec ${safe ? 'ok' : 'warn'}">${lines.map((line) => `<div>${line}</div>`).join('')}</div>`;
}
