// Formatters of the machine's and the engine's figures: sizes by 1,024, rates by 1,000, "—" when not a number.

// Runs `format` on the figure, or answers "—" when there is none.
function withFigure(value, format) {
  const n = figure(value);
  return n === undefined ? '—' : format(n);
}

function resourceMb(value) {
  return withFigure(value, (n) => (Math.abs(n) >= 1024 ? `${(n / 1024).toFixed(1)} GB` : `${Math.round(n)} MB`));
}

function resourceGb(value) {
  return withFigure(value, (n) => `${(n / 1024).toFixed(1)} GB`);
}

function resourcePercent(value) {
  return withFigure(value, (n) => `${n.toFixed(1)}%`);
}

// Steps of 1,000: [threshold, divisor's unit] from the largest down.
function scaledRate(n, units, base) {
  for (const [step, unit] of units) {
    if (n >= step) return `${(n / step).toFixed(1)} ${unit}`;
  }
  return `${Math.round(n)} ${base}`;
}

function resourceBitRate(value) {
  return withFigure(value, (n) => scaledRate(n * 8, [[1e9, 'Gbps'], [1e6, 'Mbps'], [1e3, 'Kbps']], 'bps'));
}

function resourceDataRate(value) {
  return withFigure(value, (n) => scaledRate(n, [[1e9, 'GB/s'], [1e6, 'MB/s'], [1e3, 'KB/s']], 'B/s'));
}

function resourceDuration(value) {
  return withFigure(value, (n) => {
    const s = Math.max(0, Math.round(n));
    const d = Math.floor(s / 86400);
    const h = Math.floor((s % 86400) / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (d) return `${d}d ${h}h`;
    if (h) return `${h}h ${m}m`;
    if (m) return `${m}m`;
    return `${s}s`;
  });
}
