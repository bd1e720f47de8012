// Activation: mobile number, one-time password and device name.

function renderActivation() {
  clearOtpTimer();
  showSignedInActions(false);
  byId('app').innerHTML = `
    <section class="card activation">
      <div class="activation-head">
        <img class="activation-logo" src="${LOGO_SRC}" alt="${esc(LOGO_ALT)}">
        <div>
          <h2>Activate this client</h2>
          <p class="muted">Sign in with the employer owner's mobile. This device will be able to run cameras for every site of that employer.</p>
        </div>
      </div>
      <div class="step-pills">
        <span id="stepPill1" class="step-pill">1 · Mobile</span>
        <span id="stepPill2" class="step-pill">2 · OTP</span>
        <span id="stepPill3" class="step-pill">3 · Device</span>
      </div>
      <div id="phoneStep" class="step">
        <div class="step-title"><span class="step-num">1</span>Employer mobile number</div>
        <label>Employer owner mobile
          <input id="phone" data-action="press-on-enter" data-button="sendOtpBtn" inputmode="numeric" maxlength="10" autocomplete="tel" placeholder="10-digit mobile">
        </label>
        <div class="row"><button type="button" id="sendOtpBtn" class="btn primary" data-action="send-otp">Send OTP</button></div>
      </div>
      <div id="otpStep" class="step hidden">
        <div class="step-title"><span class="step-num">2</span>Verify OTP</div>
        <label>One-time password
          <input id="otp" data-action="press-on-enter" data-button="verifyOtpBtn" inputmode="numeric" maxlength="6" autocomplete="one-time-code" placeholder="6-digit OTP">
        </label>
        <div class="row">
          <button type="button" id="verifyOtpBtn" class="btn primary" data-action="verify-otp">Verify OTP</button>
          <button type="button" id="resendOtpBtn" class="btn" data-action="resend-otp">Resend OTP</button>
          <button type="button" id="changePhoneBtn" class="btn ghost" data-action="change-phone">Change number</button>
        </div>
        <div class="otp-meta">
          <span id="otpSentTo" class="note"></span>
          <span id="resendNote" class="note"></span>
        </div>
      </div>
      <div id="deviceStep" class="step hidden">
        <div class="step-title"><span class="step-num">3</span>Name this device</div>
        <label>Device name
          <input id="deviceName" data-action="press-on-enter" data-button="activateBtn" maxlength="120" placeholder="Site server">
        </label>
        <p class="note">Use a name your team will recognise. No site selection is needed.</p>
        <div class="row"><button type="button" id="activateBtn" class="btn orange" data-action="activate-device">Activate device</button></div>
      </div>
      <div id="activationMsg" class="msg"></div>
    </section>`;
  setStep(1);
}

onActions({
  'send-otp': {click: sendOtp},
  'verify-otp': {click: verifyOtp},
  'resend-otp': {click: resendOtp},
  'change-phone': {click: changePhone},
  'activate-device': {click: activateDevice},
  // Enter in a field presses its step's button.
  'press-on-enter': {
    keydown(field, event) {
      if (pressedKey(event) !== 'Enter') return;
      event.preventDefault();
      byId(field.dataset.button).click(); // a disabled button ignores it
    },
  },
});

function setStep(n) {
  ['phoneStep', 'otpStep', 'deviceStep'].forEach((id, i) => setHidden(id, i + 1 !== n));
  [1, 2, 3].forEach((step) => {
    const pill = byId(`stepPill${step}`);
    if (!pill) return;
    pill.classList.toggle('active', step === n);
    pill.classList.toggle('done', step < n);
  });
}

function otpTick() {
  const button = byId('resendOtpBtn');
  if (pageState.activation.seconds > 0) {
    if (button) button.disabled = true;
    setText('resendNote', `Resend available in ${pageState.activation.seconds}s`);
    pageState.activation.seconds -= 1;
  } else {
    if (button) button.disabled = false;
    setText('resendNote', 'You can resend the OTP now.');
    clearOtpTimer();
  }
}

function startOtpTimer() {
  clearOtpTimer();
  pageState.activation.seconds = 60;
  otpTick();
  if (pageState.activation.seconds > 0) pageState.activation.countdown = setInterval(otpTick, 1000);
}

function clearOtpTimer() {
  if (pageState.activation.countdown) clearInterval(pageState.activation.countdown);
  pageState.activation.countdown = null;
}

async function sendOtp() {
  const digits = String(byId('phone').value || '').replace(/\D/g, '');
  if (digits.length !== 10) {
    showMessage('activationMsg', 'Enter a valid 10-digit employer mobile number.');
    return;
  }
  await submitForm({button: byId('sendOtpBtn'), busyLabel: 'Sending OTP…', messageId: 'activationMsg'}, async () => {
    await api('/api/activate/request-otp', {method: 'POST', body: JSON.stringify({phone: digits})});
    pageState.activation.phone = digits;
    setText('otpSentTo', `OTP sent to ${digits.slice(0, 2)}••••••${digits.slice(-2)}`);
    hideMessage('activationMsg');
    setStep(2);
    startOtpTimer();
    const otp = byId('otp');
    if (otp) otp.focus();
  });
}

async function verifyOtp() {
  const otp = String(byId('otp').value || '').trim();
  if (!/^\d{4,8}$/.test(otp)) {
    showMessage('activationMsg', 'Enter the OTP sent to the employer mobile.');
    return;
  }
  await submitForm({button: byId('verifyOtpBtn'), busyLabel: 'Verifying…', messageId: 'activationMsg'}, async () => {
    const answer = await api('/api/activate/verify-otp', {method: 'POST', body: JSON.stringify({phone: pageState.activation.phone, otp})});
    pageState.activation.token = String((answer && answer.activationToken) ?? '');
    clearOtpTimer();
    setStep(3);
    hideMessage('activationMsg');
    const name = byId('deviceName');
    if (name) name.focus();
  });
}

async function resendOtp() {
  const button = byId('resendOtpBtn');
  button.disabled = true;
  try {
    await api('/api/activate/request-otp', {method: 'POST', body: JSON.stringify({phone: pageState.activation.phone})});
    startOtpTimer();
    showMessage('activationMsg', 'A new OTP has been sent.', true);
  } catch (err) {
    showMessage('activationMsg', errorText(err));
    button.disabled = false;
  }
}

function changePhone() {
  clearOtpTimer();
  pageState.activation.token = '';
  pageState.activation.phone = '';
  byId('phone').value = '';
  byId('otp').value = '';
  hideMessage('activationMsg');
  setStep(1);
  byId('phone').focus();
}

async function activateDevice() {
  const deviceName = String(byId('deviceName').value || '').trim();
  if (!deviceName) {
    showMessage('activationMsg', 'Enter a device name.');
    return;
  }
  await submitForm({button: byId('activateBtn'), busyLabel: 'Activating…', messageId: 'activationMsg'}, async () => {
    await adoptAnswer(await api('/api/activate/complete', {method: 'POST', body: JSON.stringify({activationToken: pageState.activation.token, deviceName})}));
    startPolling();
    checkForUpdates(false);
  });
}
