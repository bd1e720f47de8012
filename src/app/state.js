// Shared state of the page: the engine address, start-up counters, the status in force.
'use strict';
let BASE = 'http://127.0.0.1:8765';
const ENGINE_PORTS = Array.from({length: 20}, (_, i) => 8765 + i);
let engineAttempts = 0;
let startupLogText = '';
let startupLogLoading = false;
let timer = null;
let appVersion = '';
let state = null;
let activeTab = 'overview';

// Status answers can overtake each other: every status request takes a
// ticket when it starts, and an answer older than the status in force is
// dropped. Actions that answer with a status always win (see adoptStatus).
let statusTicket = 0;
let appliedTicket = 0;
// The one pending start-up retry, so that calls from several places never
// grow into parallel chains of attempts.
let refreshRetry = null;

const LOGO_SRC = 'dpz-original-logo.png';
const LOGO_ALT = 'Dunoth Pravik Zorvat';
