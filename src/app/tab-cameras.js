// The Cameras tab: cameras grouped by site with their slots, state pills, attendance mode and row actions.
function cameraInSite(camera, site) {
  return asText(camera.siteDpzId) === asText(site.dpzId) || Number(camera.siteId) === Number(site.id);
}

// The value of a site in the site list and in POST /api/cameras: its
// dpzId, or its id when it has none.
function siteOptionValue(site) {
  return asText(site.dpzId) || asText(site.id);
}

// The site groups of a status: one per site in order, then the cameras of
// no site. A camera can belong to two sites and then shows under both.
function groupCameras({sites, cameras}) {
  const collected = new Set();
  const grouped = sites.map((site) => {
    const own = cameras.filter((camera) => cameraInSite(camera, site));
    own.forEach((camera) => collected.add(camera.cameraId));
    return {site, cameras: own};
  });
  const unassigned = cameras.filter((camera) => !collected.has(camera.cameraId));
  if (unassigned.length) {
    grouped.push({site: {id: null, dpzId: '', name: 'Unassigned cameras'}, cameras: unassigned});
  }
  return grouped;
}

function siteCapacity(site, cameras) {
  const raw = site ? site.cameraLimit : undefined;
  let limit = raw === undefined || raw === null || raw === '' ? 5 : Number(raw);
  if (limit === 0 || Number.isNaN(limit)) limit = 5;
  if (limit < 1) limit = 1;
  const used = cameras && Number.isFinite(Number(cameras.length)) ? Number(cameras.length) : 0;
  return {limit, used, remaining: Math.max(0, limit - used)};
}

// The sites offered in the add-camera form, each with its capacity.
function cameraSiteChoices(status) {
  const grouped = groupCameras(status);
  const choices = status.sites.map((site, i) => ({site, capacity: siteCapacity(site, grouped[i].cameras)}));
  const firstAvailable = choices.find((choice) => choice.capacity.remaining > 0) || null;
  return {choices, firstAvailable, allSitesFull: choices.length > 0 && !firstAvailable};
}

const CAMERA_STATES = [
  [(c) => c.approvalStatus !== 'APPROVED', 'Removed by employer', 'muted'],
  [(c) => c.paused === true, 'Events paused locally', 'warn'],
  [(c) => c.ipWhitelisted !== true, 'IP whitelisting pending', 'warn'],
  [(c) => c.cameraOnline === true, 'Active · online', 'ok'],
  [() => true, 'Active · offline', 'muted'],
];

function cameraState(camera) {
  const [, label, cls] = CAMERA_STATES.find(([test]) => test(camera));
  return {label, cls};
}

const STREAM_PILLS = {
  ONLINE: ['Live', 'ok'],
  GPU_INITIALIZING: ['GPU initializing', 'warn'],
  GPU_REQUIRED_UNAVAILABLE: ['GPU unavailable', 'bad'],
  AUTH_FAILED: ['Reconnect needed', 'bad'],
  RECONNECTING: ['RECONNECTING', 'warn'],
};

function statusPill(c) {
  const stream = shownOr(c.status, null);
  let pill;
  if (stream === 'NO_RTSP') pill = ['No RTSP', 'warn'];
  else if (c.paused === true) pill = ['Events paused', 'warn'];
  else if (stream === null) pill = ['Unknown', 'muted'];
  else if (typeof stream === 'string' && Object.hasOwn(STREAM_PILLS, stream)) pill = STREAM_PILLS[stream];
  else pill = [String(stream), 'muted'];
  return `<span class="pill ${pill[1]}">${esc(pill[0])}</span>`;
}

function cutoffText(camera) {
  const {cutoff} = camera;
  if (!cutoff || typeof cutoff !== 'object') return '—';
  const threshold = Number(cutoff.threshold);
  let text = Number.isFinite(threshold) && cutoff.threshold !== null ? `${Math.round(threshold)}%` : '—';
  if (cutoff.calibrated === true) {
    text += cutoff.source === 'manual' ? ' · tuned' : ' · calibrated';
    if (cutoff.calibratedAt) text += ` ${when(cutoff.calibratedAt)}`;
  } else {
    text += ' · default';
  }
  return text;
}

const ATTENDANCE_MODES = [['FACE', 'Face'], ['QR', 'QR'], ['BOTH', 'Face + QR']];

// One camera's row. A camera listed under two sites has two rows: only the
// first (`withIds`) carries the element ids; both carry the camera's id in
// data-camera, through which their controls find it (tab-cameras-actions.js).
function cameraRow(c, withIds = true) {
  const s = pageState.status;
  const key = asText(c.cameraId);
  const idOf = (prefix) => (withIds ? ` id="${esc(`${prefix}-${key}`)}"` : '');
  const mark = ` data-camera="${esc(key)}" data-action="camera"`;
  const previewable = c.rtspConfigured === true;
  const off = previewable ? '' : ' disabled';
  const cameraStateNow = cameraState(c);
  const mode = c.attendanceMode === undefined || c.attendanceMode === null ? 'BOTH' : c.attendanceMode;
  const options = ATTENDANCE_MODES.map(([value, text]) => `<option value="${value}"${value === mode ? ' selected' : ''}>${esc(text)}</option>`).join('');
  let manage;
  if (c.canRemove === true) {
    const pause = previewable
      ? `<button type="button" class="btn"${idOf('pause')}${mark} data-camera-action="pause">${c.paused === true ? 'Resume events' : 'Pause events'}</button>`
      : '';
    manage = `${pause}<button type="button" class="btn danger"${idOf('remove')}${mark} data-camera-action="remove">Remove</button>`;
  } else {
    manage = `<span class="note">Owned by ${esc(c.sourceDeviceName || 'another device')}</span>`;
  }
  return `<tr>
    <td><b>${esc(c.label)}</b><span class="table-sub mono">${esc(c.uid || '—')}</span></td>
    <td><div class="table-status">${statusPill(c)}<span class="pill ${cameraStateNow.cls}">${esc(cameraStateNow.label)}</span></div></td>
    <td><span class="table-owner">${esc(c.sourceDeviceName || s.deviceName || 'This device')}</span></td>
    <td><span class="mono table-ip">${esc(c.allowedIp || '—')}</span></td>
    <td>${previewable ? 'Configured' : 'No RTSP'}</td>
    <td><select data-attendance-mode="${esc(key)}" data-camera="${esc(key)}" data-action="attendance-mode" aria-label="Attendance mode"${s.dpzConnected === true ? '' : ' disabled'}>${options}</select></td>
    <td>${esc(when(c.lastEventAt))}<span class="table-sub">Cutoff ${esc(cutoffText(c))}</span></td>
    <td><div class="table-actions">
      <button type="button" class="btn primary"${idOf('live')}${mark} data-camera-action="live"${off}>See live</button>
      <button type="button" class="btn"${idOf('calib')}${mark} data-camera-action="calibrate"${off}>Calibrate</button>
      <button type="button" class="btn"${idOf('tune')}${mark} data-camera-action="tune"${off}>Tune</button>
      ${manage}
    </div></td>
  </tr>`;
}

function siteSection(g, cameras, rowIds = () => true) {
  const own = list(cameras);
  const capacity = siteCapacity(g, own);
  const pill = capacity.remaining > 0
    ? `<span class="pill ok">${esc(capacity.remaining)} slots left</span>`
    : '<span class="pill warn">Camera slots full</span>';
  const body = own.length
    ? `<div class="table-wrap"><table class="data-table">
        <thead><tr><th>Camera</th><th>Status</th><th>Owner</th><th>Allowed IP</th><th>RTSP</th><th>Attendance mode</th><th>Last event</th><th>Actions</th></tr></thead>
        <tbody>${own.map((camera) => cameraRow(camera, rowIds(camera))).join('')}</tbody>
      </table></div>`
    : '<div class="card empty">No cameras added for this site yet.</div>';
  return `
    <section class="site-group" data-panel="cameras">
      <div class="site-head">
        <div>
          <h3>${esc(g.name || 'Employer site')}</h3>
          <p>${esc(asText(g.dpzId) || 'No DPZ site ID')} · ${esc(capacity.used)} / ${esc(capacity.limit)} camera slots used · ${esc(capacity.remaining)} remaining</p>
        </div>
        <div class="site-meta">${pill}</div>
      </div>
      ${body}
    </section>`;
}

// The site sections, or the notice that shows on every tab when there is
// neither a site nor a camera.
function siteSections(status) {
  const grouped = groupCameras(status);
  if (!grouped.length) {
    return '<div class="card empty">No employer sites are available for this client yet. Ask the employer to create a site.</div>';
  }
  const withIds = new Set();
  const firstListing = (camera) => {
    const key = asText(camera.cameraId);
    if (withIds.has(key)) return false;
    withIds.add(key);
    return true;
  };
  return grouped.map((group) => siteSection(group.site, group.cameras, firstListing)).join('');
}

registerTab({
  id: 'cameras',
  label: 'Cameras',
  cards: {addCamera: addCameraCard, sites: siteSections},
  shape: (s) => s.cameras.map((cam) => [cam.cameraId, cam.approvalStatus, cam.status, cam.rtspConfigured,
    cam.sendAllowed, cam.cameraOnline, cam.ipWhitelisted, cam.canRemove, cam.sourceDeviceName]),
});
