// The Resources tab's five live panels (system, allocation, engine, GPU, workload), redrawn in place by the poll.
const GPU_BADGES = new Map([
  ['active', ['GPU detected · active', 'ok']],
  ['initializing', ['GPU initializing', 'warn']],
  ['detected_disabled', ['GPU detected · disabled', 'warn']],
  ['detected_unavailable', ['GPU detected · unavailable', 'warn']],
  ['not_detected', ['No GPU detected', 'muted']],
  ['required_unavailable', ['GPU required · unavailable', 'bad']],
]);
const GPU_BADGE_UNKNOWN = ['GPU detection unavailable', 'muted'];

function resRow(label, value, warn = false) {
  return `<div><span>${esc(label)}</span><b${warn ? ' class="res-warn"' : ''}>${esc(value)}</b></div>`;
}

function resPanel(title, rows) {
  return `<div class="res-panel"><h4>${esc(title)}</h4><div class="res-list">${rows.join('')}</div></div>`;
}

function gpuBadge(gpu) {
  const g = record(gpu);
  let stateName = g.state;
  if (stateName === undefined || stateName === null || stateName === '') {
    stateName = g.active === true ? 'active' : g.detected === true ? 'detected_unavailable' : 'unknown';
  }
  const [label, kind] = GPU_BADGES.get(String(stateName)) || GPU_BADGE_UNKNOWN;
  return `<span class="pill ${kind}">${esc(label)}</span>`;
}

function gpuDetailText(gpu) {
  if (gpu.telemetryAvailable === false) return 'Detailed GPU telemetry is unavailable for this provider.';
  if (gpu.detected === false) return 'No GPU hardware was detected.';
  return '';
}

function gpuHardwareLines(item) {
  const h = record(item);
  const name = h.name ? h.name : `GPU ${h.index ?? ''}`;
  const parts = [];
  const noMemory = h.memoryUsedMb == null && h.memoryTotalMb == null;
  parts.push(noMemory ? 'VRAM unavailable' : `${resourceMb(h.memoryUsedMb)} / ${resourceMb(h.memoryTotalMb)}`);
  if (h.utilizationPercent != null) parts.push(`${resourcePercent(h.utilizationPercent)} util`);
  if (h.temperatureC != null) parts.push(resourcePercent(h.temperatureC).replace('%', '°C'));
  const power = figure(h.powerW);
  if (power !== undefined) parts.push(`${power.toFixed(1)} W`);
  return `<div class="res-gpu-name">${esc(name)}</div><div class="res-sub">${esc(parts.join(' · '))}</div>`;
}

function gpuEngineMemoryLine(gpu, allocation) {
  const held = figure(gpu.engineProcessMemoryMb);
  if (held === undefined) return '<div class="res-sub res-engine-gpu">Engine GPU memory unavailable</div>';
  const target = figure(allocation.gpuMemoryMb);
  let text = `Engine ${resourceMb(held)}`;
  let warn = false;
  if (target) {
    text += ` · configured target ${resourceMb(target)}`;
    if (held > target) {
      text += ' (target exceeded)';
      warn = true;
    }
  } else {
    text += ' · no target';
  }
  return `<div class="res-sub res-engine-gpu${warn ? ' res-warn' : ''}">${esc(text)}</div>`;
}

function gpuPanelHtml(gpu, allocation) {
  const hardware = list(gpu.hardware);
  const sub = (text, warn = false) => `<div class="res-sub${warn ? ' res-warn' : ''}">${esc(text)}</div>`;
  const lines = [`<div class="res-badge">${gpuBadge(gpu)}</div>`];
  if (hardware.length) {
    hardware.forEach((item) => lines.push(gpuHardwareLines(item)));
    const totals = record(gpu.totals);
    lines.push(sub(totals.memoryUsedMb == null
      ? 'VRAM usage unavailable'
      : `${resourceMb(totals.memoryUsedMb)} / ${resourceMb(totals.memoryTotalMb)} · ${resourcePercent(totals.utilizationPercent)} util`));
  } else {
    lines.push(sub(gpu.message || gpuDetailText(gpu)));
  }
  lines.push(gpuEngineMemoryLine(gpu, allocation));
  if (gpu.driver) lines.push(sub(`Driver ${gpu.driver} · ${gpu.provider ?? ''}`));
  const providers = list(gpu.availableProviders);
  if (providers.length) lines.push(sub(`ORT providers: ${providers.join(', ')}`));
  if (gpu.requestedProvider) lines.push(sub(`Requested: ${gpu.requestedProvider}`));
  if (gpu.directmlDll) lines.push(sub(`DirectML.dll: ${gpu.directmlDllPresent ? 'found' : 'missing'}`));
  if (gpu.providerError) lines.push(sub(gpu.providerError, true));
  if (gpu.gpuState === 'initializing') lines.push(sub('Initializing GPU backend… this can take a few seconds on Windows.'));
  if (gpu.gpuState === 'failed') {
    const retry = figure(gpu.retryInSeconds);
    lines.push(sub(`Last GPU initialization took ${gpu.initElapsedSeconds ?? 0}s${retry ? ` · retry in ${retry}s` : ''}`, true));
  }
  if (hardware.length && gpuDetailText(gpu)) lines.push(sub(gpuDetailText(gpu)));
  return `<div class="res-panel"><h4>GPU</h4>${lines.join('')}</div>`;
}

function resourceLiveHtml(resources) {
  const r = record(resources);
  const detected = record(r.detected);
  const settings = record(r.settings);
  const allocation = record(r.allocation);
  const engine = record(r.engine);
  const workload = record(r.workload);
  const gpu = record(r.gpu);
  const total = figure(detected.cpuCores) ?? 1;
  const physical = figure(detected.cpuPhysicalCores);
  const load1 = figure(detected.load1);
  const effective = figure(allocation.cpuCoresEffective) ?? total;
  const cores = figure(allocation.cpuCores) || figure(allocation.cpuCoresConfigured) || 0;
  const interval = figure(settings.aiInterval);
  const threshold = figure(settings.matchThreshold);
  const gpuTarget = figure(allocation.gpuMemoryMb);
  const engineCpu = figure(engine.cpuPercent);

  const system = resPanel('System', [
    resRow('CPU', `${total} logical${physical ? ` · ${physical} physical` : ''}`),
    resRow('CPU load', `${resourcePercent(detected.cpuPercent)}${load1 !== undefined ? ` · ${load1.toFixed(2)} load` : ''}`),
    resRow('RAM', `${resourceMb(detected.memoryUsedMb)} / ${resourceGb(detected.memoryTotalMb)} · ${resourcePercent(detected.memoryPercent)}`),
    resRow('Swap', `${resourceMb(detected.swapUsedMb)} / ${resourceMb(detected.swapTotalMb)}`),
    resRow('Disk', `${resourceGb(detected.diskUsedMb)} / ${resourceGb(detected.diskTotalMb)} · ${resourcePercent(detected.diskPercent)}`),
    resRow('Disk free', resourceGb(detected.diskFreeMb)),
    resRow('Disk I/O', `${resourceDataRate(detected.diskReadRate)} read · ${resourceDataRate(detected.diskWriteRate)} write`),
    resRow('Network', `${resourceBitRate(detected.netRecvRate)} ↓ · ${resourceBitRate(detected.netSentRate)} ↑`),
  ]);
  const allocated = resPanel('Allocated to engine', [
    resRow('CPU', allocation.cpuCoresAutomatic === true
      ? `Automatic · ${effective} of ${total} cores`
      : `${cores} of ${total} cores · ${effective} effective`),
    resRow('AI workers', orDash(allocation.maxCameraWorkers)),
    resRow('AI frame interval', interval !== undefined ? `${interval.toFixed(1)}s` : '—'),
    resRow('Face match threshold', threshold !== undefined ? `${threshold.toFixed(0)}%` : '—'),
    resRow('GPU memory target', gpuTarget ? resourceMb(gpuTarget) : 'No target'),
    resRow('RAM', 'No cap'),
    resRow('Disk', 'No cap'),
  ]);
  const usage = resPanel('Engine usage', [
    resRow('CPU', engineCpu !== undefined ? `${engineCpu.toFixed(1)}% · ${(engineCpu / 100).toFixed(2)} cores` : '—'),
    resRow('Threads', orDash(engine.threads)),
    resRow('RAM', `${resourceMb(engine.memoryMb)} · ${resourcePercent(engine.memoryPercent)}`),
    resRow('Disk data', `${resourceMb(engine.storageMb)} (${resourceMb(engine.dataMb)} data + ${resourceMb(engine.modelsMb)} models)`),
    resRow('Disk I/O', `${resourceDataRate(engine.diskReadRate)} read · ${resourceDataRate(engine.diskWriteRate)} write`),
    resRow('Uptime', resourceDuration(engine.uptimeSeconds)),
  ]);
  const work = resPanel('Workload', [
    resRow('Cameras', orDash(workload.cameras)),
    resRow('Active workers', `${orDash(workload.activeWorkers)} / ${orDash(workload.maxWorkers)}`),
    resRow('Processing now', orDash(workload.processing)),
    resRow('FPS', orDash(workload.fps)),
    resRow('Faces now', orDash(workload.facesNow)),
    resRow('Frames processed', orDash(workload.framesProcessed)),
  ]);
  return `<div class="res-grid">${system}${allocated}${usage}${gpuPanelHtml(gpu, allocation)}${work}</div>`;
}

// The panels are replaced only when what they show changed: both sides are
// serialised by the browser, so equal text means an equal panel.
function updateResourceLive(resources) {
  const live = byId('resourceLive');
  if (!live) return;
  const next = document.createElement('template');
  next.innerHTML = resourceLiveHtml(resources);
  if (next.innerHTML !== live.innerHTML) live.innerHTML = next.innerHTML;
}
