'use strict';

// ---- shared state ----------------------------------------------------------
let BASE = 'http://127.0.0.1:8765';
const ENGINE_PORTS = Array.from({length: 20}, (_, i) => 8765 + i);
let appVersion = '';
let state = null;

// ---- helpers ---------------------------------------------------------------
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function qs(id) {
  return document.getElementById(id) || null;
}

function when(value) {
  if (!value) return 'Never';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return 'Never';
  return date.toLocaleString();
}

function showMessage(id, text, ok = false) {
  const el = qs(id);
  if (!el) return;
  el.textContent = text;
  el.className = ok ? 'msg ok' : 'msg error';
}

// ---- shell bridge (injected by the desktop client before this script) -------
function bridge() {
  const shell = window.__DPZ_SHELL__;
  if (shell && typeof shell.invoke === 'function') return shell;
  return null;
}

async function callClient(name, args) {
  const shell = bridge();
  if (!shell) throw new Error('The desktop client bridge is not available.');
  return shell.invoke(name, args);
}

// ---- start-up --------------------------------------------------------------
async function loadAppVersion() {
  if (!bridge()) return;
  try {
    appVersion = String((await bridge().invoke('app_version')) ?? '');
  } catch (_) {
    // Older clients may not answer; the version is only informational.
  }
}

loadAppVersion();
