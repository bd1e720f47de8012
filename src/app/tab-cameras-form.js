// The Add camera card: the site choice with its slots, the stream test and saving a new camera.
// A stream test counts only for the form values it tested (see
// pageState.cameraForm).

function addCameraCard(s) {
  const {choices, firstAvailable, allSitesFull} = cameraSiteChoices(s);
  pageState.cameraForm.choices = choices;
  pageState.cameraForm.tested = false;
  pageState.cameraForm.round += 1;
  const options = choices.map((choice) => {
    const {site, capacity} = choice;
    const text = `${site.name || 'Employer site'} — ${capacity.used}/${capacity.limit} used (${capacity.remaining} left)`;
    return `<option value="${esc(siteOptionValue(site))}"${capacity.remaining <= 0 ? ' disabled' : ''}${choice === firstAvailable ? ' selected' : ''}>${esc(text)}</option>`;
  }).join('');
  let blocked = '';
  if (!choices.length) blocked = '<p class="note blocked">The employer must create a site before you can add a camera.</p>';
  else if (allSitesFull) blocked = '<p class="note blocked">All sites have reached their camera limit. Remove a camera or ask DPZ admin to raise the limit.</p>';
  return `
    <section class="card" data-panel="cameras" id="addCameraCard">
      <div class="cam-title"><h3>Add camera</h3><span class="pill muted">Test before saving</span></div>
      <p class="muted">Enter all details, test the RTSP connection, then save. Connection details cannot be edited after saving. Saving requires a live DPZ server connection so the camera is synced.</p>
      ${s.dpzConnected === true ? '' : '<p class="note blocked">DPZ server connection required to save a camera.</p>'}
      <div class="cam-form">
        <label>Site<select id="newCameraSite" data-action="camera-form-field">${options}</select></label>
        <label>Camera label<input id="newCameraLabel" data-action="camera-form-field" maxlength="120" placeholder="Main Gate"></label>
        <label>RTSP URL<input id="newCameraRtsp" data-action="camera-form-field" placeholder="rtsp://user:pass@ip/stream"></label>
      </div>
      <div class="row">
        <button type="button" id="testCameraBtn" class="btn" data-action="test-camera"${firstAvailable ? '' : ' disabled'}>Test RTSP</button>
        <button type="button" id="addCameraBtn" class="btn primary" data-action="save-camera" disabled>Save camera</button>
      </div>
      <p id="testCameraMsg" class="note"></p>
      ${blocked}
    </section>`;
}

const CAMERA_MESSAGE_COLOURS = {red: '--red', green: '--green', plain: null};

function setCameraMessage(text, colour) {
  const line = byId('testCameraMsg');
  if (!line) return;
  line.textContent = text;
  line.style.color = tokenColour(CAMERA_MESSAGE_COLOURS[colour]);
}

function resetTest() {
  pageState.cameraForm.tested = false;
  pageState.cameraForm.round += 1;
  const save = byId('addCameraBtn');
  if (save) save.disabled = true;
  setCameraMessage('', 'plain');
}

function readForm() {
  const value = (id) => (byId(id) ? byId(id).value : '');
  return {
    siteDpzId: value('newCameraSite'),
    label: value('newCameraLabel').trim(),
    rtsp: value('newCameraRtsp').trim(),
  };
}

function validateForm(form) {
  if (!form.label) return 'Enter a camera label.';
  const address = form.rtsp.toLowerCase();
  if (!address.startsWith('rtsp://') && !address.startsWith('rtsps://')) return 'Enter a valid RTSP URL.';
  return '';
}

// The form's values, or null after showing what is wrong with them.
function checkedForm() {
  const form = readForm();
  const problem = validateForm(form);
  if (!problem) return form;
  setCameraMessage(problem, 'red');
  return null;
}

// " — <width>×<height>" of a tested stream; nothing when the engine gave no size.
function streamSize(answer) {
  const width = figure(answer.width);
  const height = figure(answer.height);
  return width > 0 && height > 0 ? ` — ${width}×${height}` : '';
}

async function testCamera() {
  const form = checkedForm();
  if (!form) return;
  resetTest();
  const round = pageState.cameraForm.round;
  setCameraMessage('Connecting to the camera stream…', 'plain');
  await withBusyButton(byId('testCameraBtn'), 'Testing…', async () => {
    let result;
    try {
      result = await api('/api/test-rtsp', {method: 'POST', body: JSON.stringify({rtsp: form.rtsp})});
    } catch (err) {
      if (round === pageState.cameraForm.round) setCameraMessage(errorText(err), 'red');
      return;
    }
    if (round !== pageState.cameraForm.round) return; // the form changed while the test ran
    const answer = record(result);
    if (answer.ok === true) {
      pageState.cameraForm.tested = true;
      byId('addCameraBtn').disabled = false;
      setCameraMessage(`RTSP connected${streamSize(answer)}. You can save the camera.`, 'green');
    } else {
      setCameraMessage(answer.error ? String(answer.error) : 'RTSP test failed.', 'red');
    }
  });
}

async function saveCamera() {
  const form = checkedForm();
  if (!form) return;
  if (!pageState.cameraForm.tested) {
    setCameraMessage('Test the RTSP connection before saving.', 'red');
    return;
  }
  const choice = pageState.cameraForm.choices.find((c) => siteOptionValue(c.site) === String(form.siteDpzId));
  if (!choice || choice.capacity.remaining <= 0) {
    setCameraMessage('This site has no camera slots left.', 'red');
    return;
  }
  const round = pageState.cameraForm.round;
  const save = byId('addCameraBtn');
  save.disabled = true;
  try {
    const answer = await api('/api/cameras', {method: 'POST', body: JSON.stringify(form)});
    startFormAfresh('addCameraCard'); // the saved camera's values go with it
    await adoptAnswer(answer);
  } catch (err) {
    if (round !== pageState.cameraForm.round) return; // edited or redrawn meanwhile: that test no longer counts
    setCameraMessage(errorText(err), 'red');
    save.disabled = false;
  }
}

onActions({
  // Any edit of the form: the last test no longer counts.
  'camera-form-field': {input: resetTest, change: resetTest},
  'test-camera': {click: testCamera},
  'save-camera': {click: saveCamera},
});
