// The page's shared mutable state, one object that the parts read and write: the engine, start-up, the status in force and each screen's own (a few parts keep their own bookkeeping: modal.js, keep-typing.js, deferred-rows.js).
'use strict';
const ENGINE_PORTS = Array.from({length: 20}, (_, i) => 8765 + i);

const LOGO_SRC = 'dpz-original-logo.png';
const LOGO_ALT = 'Dunoth Pravik Zorvat';

const pageState = {
  // The engine's address; discovery moves it to the port the engine has.
  engineBase: 'http://127.0.0.1:8765',
  appVersion: '',

  // Start-up: failed attempts so far, the engine log shown once they are
  // many, and the one pending retry, so that calls from several places never
  // grow into parallel chains of attempts.
  engineAttempts: 0,
  startupLogText: '',
  startupLogLoading: false,
  refreshRetry: null,
  pollTimer: null,

  // The status in force; null until the engine has given one.
  status: null,
  // Status answers can overtake each other: every status request takes a
  // ticket when it starts, and an answer older than the status in force is
  // dropped. Actions that answer with a status always win (see adoptStatus).
  statusTicket: 0,
  appliedTicket: 0,
  // The last shape worked out and the status it belongs to (see statusShape).
  knownShape: {status: undefined, shape: ''},

  activeTab: 'overview',

  // The first-run data folder gate, asked once per page load.
  dataSetupChecked: false,
  dataSetupRequired: false,

  // Activation: the number the code went to, the token it gave, the resend countdown.
  activation: {token: '', phone: '', countdown: null, seconds: 0},

  // The Add camera form: a stream test counts only for the form values it
  // tested, so every reset (an edit, a new test, a render) starts a new
  // round, and an answer that belongs to an older round is dropped.
  cameraForm: {tested: false, round: 0, choices: []},

  // The Workers search text, trimmed; kept across renders so that a redraw keeps the filter.
  workerSearchQuery: '',

  // The update banner's message on show, and an install under way.
  updateMessage: null,
  updateBusy: false,
};
