// The camera rows' actions: live view, calibration, tuning, pause/resume, removal and the attendance mode.
// A row's control acts on the camera of the status in force that its
// data-camera names: a camera listed under two sites has working controls
// in both rows.
function rowCamera(control) {
  return pageState.status.cameras.find((camera) => asText(camera.cameraId) === control.dataset.camera);
}

// Each opener is looked up when it is used, not when the script loads.
const CAMERA_ACTIONS = new Map([
  ['live', (camera) => openLiveView(camera)],
  ['calibrate', (camera) => openCalibration(camera)],
  ['tune', (camera) => openTuning(camera)],
  ['pause', (camera) => pauseCamera(camera)],
  ['remove', (camera) => removeCamera(camera)],
]);

onActions({
  camera: {
    click(button) {
      const action = CAMERA_ACTIONS.get(button.dataset.cameraAction);
      const camera = rowCamera(button);
      if (action && camera) action(camera);
    },
  },
  'attendance-mode': {
    change(select) {
      const camera = rowCamera(select);
      const selects = [...byId('app').querySelectorAll(`select[data-attendance-mode="${CSS.escape(select.dataset.camera)}"]`)];
      if (camera) changeAttendanceMode(camera, select, selects);
    },
  },
});

async function pauseCamera(camera) {
  const wanted = !(camera.paused === true);
  try {
    await adoptAnswer(await api(cameraPath(camera, '/pause'), {method: 'POST', body: JSON.stringify({paused: wanted})}));
  } catch (err) {
    await showAlert(wanted ? 'Could not pause events' : 'Could not resume events', errorText(err));
  }
}

async function removeCamera(camera) {
  const confirmed = await showDialog({
    title: 'Remove this camera?',
    body: `${camera.label ?? ''} will stop reporting and disappear from the employer dashboard. Past attendance is kept. DPZ must be online so the removal stays in sync.`,
    confirmLabel: 'Remove camera',
    danger: true,
  });
  if (!confirmed) return;
  try {
    await adoptAnswer(await api(cameraPath(camera), {method: 'DELETE'}));
  } catch (err) {
    await showAlert('Could not remove camera', errorText(err));
  }
}

// `select` is the one the operator changed; `selects` are every row's
// selector of the same camera, kept showing the same mode.
async function changeAttendanceMode(camera, select, selects) {
  const previous = camera.attendanceMode || 'BOTH';
  const chosen = select.value;
  const show = (value) => selects.forEach((el) => { el.value = value; });
  if (pageState.status.dpzConnected !== true) {
    show(previous);
    await showAlert('DPZ connection required', 'Camera attendance mode must be synced to DPZ.');
    return;
  }
  selects.forEach((el) => { el.disabled = true; });
  try {
    await api(cameraPath(camera, '/attendance-mode'), {method: 'POST', body: JSON.stringify({mode: chosen})});
  } catch (err) {
    show(previous);
    selects.forEach((el) => { el.disabled = false; });
    await showAlert('Could not change attendance mode', errorText(err));
    return;
  }
  // The engine has the new mode: from here on it is the camera's mode, even
  // when the status that would show it cannot be fetched now.
  camera.attendanceMode = chosen;
  show(chosen);
  try {
    await reloadStatus();
  } catch (_) {
    selects.forEach((el) => { el.disabled = false; });
  }
}
